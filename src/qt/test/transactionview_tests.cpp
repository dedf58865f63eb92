// The transaction list page over a wallet with a row of each state (wallet_rows.h) and a
// mocked "today": every date choice (month, week and year edges, the range panel with its
// whole end day), the type masks, the minimum amount in the display unit, the total of
// the confirmed rows, the context menu's entries and clipboard texts, "Edit label" modes,
// details, broadcast, focus from the dashboard, and the CSV export.
#include "message_boxes.h"
#include "test_util.h"
#include "wallet_rows.h"

#include "optionsmodel.h"
#include "transactionfilterproxy.h"
#include "transactiontablemodel.h"
#include "transactionview.h"
#include "walletmodel.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFile>
#include <QFileDialog>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QValidator>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <utility>
#include <vector>

using QuarnelQtTest::BoxAnswerer;
using QuarnelQtTest::DialogCloser;
using QuarnelQtTest::QNL;
using QuarnelQtTest::WalletRows;

namespace {

// Each row by its amount, as named in wallet_rows.h.
const qint64 R1 = 2 * QNL, R2 = -QNL / 2, R3 = 3 * QNL, R4 = QNL, R5 = 4 * QNL, R6 = QNL / 4, R7 = 3 * QNL / 10,
             R8 = QNL / 8;

struct Page {
    WalletRows rows;
    std::unique_ptr<OptionsModel> options;
    std::unique_ptr<WalletModel> model;
    std::unique_ptr<TransactionView> view;

    // Builds the page with "today" at the given local (UTC) date-time, after moving the
    // rows named (by amount) to the UTC times given.
    bool Open(const char* today, const std::vector<std::pair<qint64, const char*>>& times = {})
    {
        if (!rows.Build())
            return false;
        for (const auto& t : times)
            rows.SetTime(t.first, t.second);
        options.reset(new OptionsModel);
        options->setData(options->index(OptionsModel::RowDisplayUnit), 0, Qt::EditRole); // QNL, whatever was saved
        model.reset(new WalletModel(rows.wallet, options.get()));
        SetMockTime(WalletRows::Utc(today));
        view.reset(new TransactionView);
        view->setModel(model.get());
        return true;
    }
    ~Page()
    {
        view.reset();
        model.reset();
    }

    QTableView* Table() { return view->findChild<QTableView*>(); }
    QComboBox* DateBox() { return view->findChildren<QComboBox*>().at(0); }
    QComboBox* TypeBox() { return view->findChildren<QComboBox*>().at(1); }
    QLineEdit* Search() { return view->findChildren<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly).at(0); }
    QLineEdit* MinAmount() { return view->findChildren<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly).at(1); }
    QString Total() { return view->findChild<QLabel*>("totalLabel")->text(); }

    // The rows shown, by amount, sorted.
    QList<qint64> Shown()
    {
        QList<qint64> amounts;
        QAbstractItemModel* proxy = Table()->model();
        for (int r = 0; r < proxy->rowCount(); ++r)
            amounts << proxy->index(r, 0).data(TransactionTableModel::AmountValueRole).toLongLong();
        std::sort(amounts.begin(), amounts.end());
        return amounts;
    }
    void ChooseDate(int idx)
    {
        DateBox()->setCurrentIndex(idx);
        QVERIFY(QMetaObject::invokeMethod(DateBox(), "activated", Q_ARG(int, idx)));
    }
    void ChooseType(int idx)
    {
        TypeBox()->setCurrentIndex(idx);
        QVERIFY(QMetaObject::invokeMethod(TypeBox(), "activated", Q_ARG(int, idx)));
    }
    // Selects the row with that amount; its proxy index.
    QModelIndex Select(qint64 amount)
    {
        QAbstractItemModel* proxy = Table()->model();
        for (int r = 0; r < proxy->rowCount(); ++r) {
            if (proxy->index(r, 0).data(TransactionTableModel::AmountValueRole).toLongLong() == amount) {
                Table()->selectRow(r);
                return proxy->index(r, 0);
            }
        }
        return QModelIndex();
    }
    QAction* MenuAction(const QString& text)
    {
        for (QAction* a : view->findChild<QMenu*>()->actions())
            if (a->text() == text)
                return a;
        return nullptr;
    }
};

// The process's time zone for one scope; the suite runs in UTC otherwise.
struct TimeZone {
    explicit TimeZone(const char* zone)
    {
        setenv("TZ", zone, 1);
        tzset();
    }
    ~TimeZone()
    {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

QList<qint64> Sorted(QList<qint64> list)
{
    std::sort(list.begin(), list.end());
    return list;
}

} // namespace

class TransactionViewTests : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { SetMockTime(0); }

    void formAndMenu()
    {
        TransactionView bare;
        QLabel* total = bare.findChild<QLabel*>("totalLabel");
        QCOMPARE(total->text(), QString("Total:"));
        // Filters before a model change nothing and say nothing.
        bare.chooseDate(1);
        bare.changedPrefix("x");
        QCOMPARE(total->text(), QString("Total:"));

        Page page;
        QVERIFY(page.Open("2015-01-15T12:00:00Z"));
        QStringList dates, types;
        for (int i = 0; i < page.DateBox()->count(); ++i)
            dates << page.DateBox()->itemText(i) + "=" + page.DateBox()->itemData(i).toString();
        QCOMPARE(dates, QStringList({"All=0", "Today=1", "This week=2", "This month=3", "Last month=4", "This year=5",
                                     "Range...=6"}));
        for (int i = 0; i < page.TypeBox()->count(); ++i)
            types << page.TypeBox()->itemText(i) + "=" + QString::number(page.TypeBox()->itemData(i).toUInt());
        QCOMPARE(types, QStringList({"All=4294967295", "Received with=48", "Sent to=12", "To yourself=64", "Mined=2",
                                     "Other=1"}));
        QCOMPARE(page.DateBox()->width(), 120);
        QCOMPARE(page.Search()->placeholderText(), QString("Enter address or label to search"));
        QCOMPARE(page.MinAmount()->placeholderText(), QString("Min amount"));
        QCOMPARE(page.MinAmount()->maximumWidth(), 100);

        QStringList entries;
        for (QAction* a : page.view->findChild<QMenu*>()->actions()) {
            entries << (a->isSeparator() ? QString("-") : a->text());
            QVERIFY(a->isEnabled());
        }
        QCOMPARE(entries, QStringList({"Copy address", "Copy label", "Copy amount", "Copy transaction ID", "Edit label",
                                       "Show transaction details", "-", "Show transaction total",
                                       "Export all transactions", "Broadcast this transaction"}));

        QTableView* table = page.Table();
        QVERIFY(!table->verticalHeader()->isVisible() || table->verticalHeader()->isHidden());
        QCOMPARE(table->selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(table->selectionMode(), QAbstractItemView::ExtendedSelection);
        QCOMPARE(table->horizontalHeader()->sortIndicatorSection(), (int)TransactionTableModel::DateColumn);
        QCOMPARE(table->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
        QCOMPARE(table->horizontalHeader()->sectionSize(TransactionTableModel::StatusColumn), 23);
        QCOMPARE(table->horizontalHeader()->sectionSize(TransactionTableModel::AmountColumn), 100);
        QCOMPARE(table->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        // Newest first.
        QCOMPARE(table->model()->index(0, 0).data(TransactionTableModel::AmountValueRole).toLongLong(), R8);
    }

    void dateChoices()
    {
        struct {
            const char* today;
            int choice;
            QList<qint64> rows;
        } const cases[] = {
            {"2015-01-15T12:00:00Z", TransactionView::All, {R1, R2, R3, R4, R5, R6, R7, R8}},
            {"2015-01-15T12:00:00Z", TransactionView::Today, {R7, R8}},
            {"2015-01-15T12:00:00Z", TransactionView::ThisWeek, {R6, R7, R8}},
            {"2015-01-18T12:00:00Z", TransactionView::ThisWeek, {R6, R7, R8}}, // a Sunday: from Monday the 12th
            {"2015-01-12T08:00:00Z", TransactionView::ThisWeek, {R6, R7, R8}}, // a Monday: from that day
            {"2015-01-15T12:00:00Z", TransactionView::ThisMonth, {R4, R5, R6, R7, R8}},
            {"2015-01-15T12:00:00Z", TransactionView::LastMonth, {R2, R3, R4}}, // December 2014
            {"2015-03-15T12:00:00Z", TransactionView::LastMonth, {R7, R8}},     // February 2015
            {"2015-01-15T12:00:00Z", TransactionView::ThisYear, {R4, R5, R6, R7, R8}},
            {"2015-01-15T12:00:00Z", TransactionView::Range, {R5, R6}}, // 8 to 15 January
        };
        for (const auto& c : cases) {
            Page page;
            QVERIFY(page.Open(c.today));
            page.ChooseDate(c.choice);
            QCOMPARE(page.Shown(), Sorted(c.rows));
            QCOMPARE(page.view->findChild<QFrame*>("dateRangeWidget")->isVisibleTo(page.view.get()), c.choice == TransactionView::Range);
        }

        // The range panel: its whole end day counts; another choice hides it and keeps
        // its dates.
        Page page;
        QVERIFY(page.Open("2015-01-15T12:00:00Z"));
        page.ChooseDate(TransactionView::Range);
        QList<QDateTimeEdit*> edits = page.view->findChildren<QDateTimeEdit*>();
        QCOMPARE(edits.size(), 2);
        QCOMPARE(edits[0]->date(), QDate(2015, 1, 8));
        QCOMPARE(edits[1]->date(), QDate(2015, 1, 15));
        QCOMPARE(edits[0]->displayFormat(), QString("dd/MM/yy"));
        edits[1]->setDate(QDate(2015, 1, 11));
        edits[0]->setDate(QDate(2015, 1, 11));
        QCOMPARE(page.Shown(), Sorted({R5, R6})); // the end is the 12th at 00:00
        edits[0]->setDate(QDate(2015, 1, 13));    // after the end: nothing
        QCOMPARE(page.Shown(), QList<qint64>());
        page.ChooseDate(TransactionView::All);
        QVERIFY(!page.view->findChild<QFrame*>("dateRangeWidget")->isVisibleTo(page.view.get()));
        QCOMPARE(edits[0]->date(), QDate(2015, 1, 13));
        QCOMPARE(page.Shown().size(), 8);
    }

    // Local days in a zone with summer time: 29 March 2015 lasted 23 hours in Berlin and
    // 25 October 2015 lasted 25, so each day's bounds are its own local midnights, and the
    // rows show the local times they were filtered by.
    void dateRangeAcrossSummerTime()
    {
        TimeZone berlin("Europe/Berlin");
        Page page;
        QVERIFY(page.Open("2015-11-01T12:00:00Z", {{R1, "2015-03-28T22:59:59Z"},    // 28 March 23:59:59 CET
                                                   {R2, "2015-03-28T23:00:00Z"},    // 29 March 00:00 CET
                                                   {R3, "2015-03-29T21:59:59Z"},    // 29 March 23:59:59 CEST
                                                   {R4, "2015-03-29T22:00:01Z"},    // 30 March 00:00:01 CEST
                                                   {R5, "2015-10-24T21:59:59Z"},    // 24 October 23:59:59 CEST
                                                   {R6, "2015-10-24T22:00:00Z"},    // 25 October 00:00 CEST
                                                   {R7, "2015-10-25T22:59:59Z"},    // 25 October 23:59:59 CET
                                                   {R8, "2015-10-25T23:00:01Z"}})); // 26 October 00:00:01 CET
        page.ChooseDate(TransactionView::Range);
        QList<QDateTimeEdit*> edits = page.view->findChildren<QDateTimeEdit*>();
        QCOMPARE(edits.size(), 2);
        const struct {
            QDate from, to;
            QList<qint64> rows;
        } cases[] = {
            {QDate(2015, 3, 29), QDate(2015, 3, 29), {R2, R3}},
            {QDate(2015, 3, 28), QDate(2015, 3, 28), {R1, R2}}, // the end bound (next midnight) counts
            {QDate(2015, 3, 30), QDate(2015, 10, 24), {R4, R5, R6}},
            {QDate(2015, 3, 28), QDate(2015, 3, 30), {R1, R2, R3, R4}},
            {QDate(2015, 10, 25), QDate(2015, 10, 25), {R6, R7}}, // 25 hours, the stake row once
            {QDate(2015, 10, 24), QDate(2015, 10, 26), {R5, R6, R7, R8}},
        };
        for (const auto& c : cases) {
            edits[0]->setDate(QDate(2000, 1, 1));
            edits[1]->setDate(c.to);
            edits[0]->setDate(c.from);
            QCOMPARE(page.Shown(), Sorted(c.rows));
        }

        // The date column in local time, as before.
        page.ChooseDate(TransactionView::All);
        const struct {
            qint64 row;
            QDate day;
            const char* time;
        } shown[] = {
            {R1, QDate(2015, 3, 28), "23:59"}, {R2, QDate(2015, 3, 29), "00:00"}, {R3, QDate(2015, 3, 29), "23:59"},
            {R4, QDate(2015, 3, 30), "00:00"}, {R5, QDate(2015, 10, 24), "23:59"}, {R6, QDate(2015, 10, 25), "00:00"},
            {R7, QDate(2015, 10, 25), "23:59"}, {R8, QDate(2015, 10, 26), "00:00"},
        };
        QAbstractItemModel* proxy = page.Table()->model();
        for (const auto& s : shown) {
            QString text;
            for (int r = 0; r < proxy->rowCount(); ++r)
                if (proxy->index(r, 0).data(TransactionTableModel::AmountValueRole).toLongLong() == s.row)
                    text = proxy->index(r, TransactionTableModel::DateColumn).data(Qt::DisplayRole).toString();
            QCOMPARE(text, QLocale::system().toString(s.day, QLocale::ShortFormat) + " " + s.time);
        }
    }

    void typesAmountsAndTotals()
    {
        Page page;
        QVERIFY(page.Open("2015-01-15T12:00:00Z"));
        // Only the two confirmed rows count: +2.00 and -0.50.
        QCOMPARE(page.Total(), QString("Date:All Type:All Total of confirmed rows:1.50 QNL"));

        struct {
            int type;
            QList<qint64> rows;
            const char* total;
        } const types[] = {
            {1, {R1, R3, R4, R5, R7, R8}, "Date:All Type:Received with Total of confirmed rows:2.00 QNL"},
            {2, {R2}, "Date:All Type:Sent to Total of confirmed rows:-0.50 QNL"},
            {3, {}, "Date:All Type:To yourself Total of confirmed rows:0.00 QNL"},
            {4, {R6}, "Date:All Type:Mined Total of confirmed rows:0.00 QNL"},
            {5, {}, "Date:All Type:Other Total of confirmed rows:0.00 QNL"},
            {0, {R1, R2, R3, R4, R5, R6, R7, R8}, "Date:All Type:All Total of confirmed rows:1.50 QNL"},
        };
        for (const auto& t : types) {
            page.ChooseType(t.type);
            QCOMPARE(page.Shown(), Sorted(t.rows));
            QCOMPARE(page.Total(), QString(t.total));
        }

        // The search box: address or label, any case.
        page.Search()->setText("ALI");
        QCOMPARE(page.Shown(), QList<qint64>({R1}));
        QCOMPARE(page.Total(), QString("Date:All Type:All Total of confirmed rows:2.00 QNL"));
        page.Search()->setText(page.rows.aliceAddress.mid(3, 8));
        QCOMPARE(page.Shown(), QList<qint64>({R1}));
        page.Search()->clear();

        // The minimum amount, in the display unit; what does not parse filters nothing.
        struct {
            int unit;
            const char* text;
            int shown;
        } const minimums[] = {
            {0, "1.5", 3},      // 2, 3 and 4 QNL
            {0, "0.5", 5},      // -0.50 counts by its size
            {1, "1.5", 8},      // 1.5 mQNL: every row
            {1, "299.5", 6},    // 0.2995 QNL: all but 0.25 and 0.125
            {1, "300.5", 5},    // 0.3005 QNL: not 0.30 either
            {2, "1.234", 8},    // three decimals in μQNL: does not parse
            {0, "", 8},
        };
        for (const auto& m : minimums) {
            page.options->setData(page.options->index(OptionsModel::RowDisplayUnit), m.unit, Qt::EditRole);
            page.MinAmount()->setText(m.text);
            QCOMPARE(page.Shown().size(), m.shown);
        }
        // The validator takes 8 decimals and no more.
        int pos = 0;
        QString nine = "1.123456789", eight = "1.12345678";
        QVERIFY(page.MinAmount()->validator()->validate(nine, pos) == QValidator::Invalid);
        QVERIFY(page.MinAmount()->validator()->validate(eight, pos) == QValidator::Acceptable);

        page.options->setData(page.options->index(OptionsModel::RowDisplayUnit), 1, Qt::EditRole);
        QVERIFY(QMetaObject::invokeMethod(page.view.get(), "showTotal"));
        QCOMPARE(page.Total(), QString("Date:All Type:All Total of confirmed rows:1500.00 mQNL"));
    }

    // No filter changes: the total follows the rows as they confirm, and is computed again
    // when the page is shown.
    void totalFollowsTheRows()
    {
        Page page;
        QVERIFY(page.Open("2015-01-15T12:00:00Z"));
        QCOMPARE(page.Total(), QString("Date:All Type:All Total of confirmed rows:1.50 QNL"));
        // The +3 row reaches its tenth confirmation.
        QVERIFY(page.rows.chain.Mine(9));
        QTRY_COMPARE_WITH_TIMEOUT(page.Total(), QString("Date:All Type:All Total of confirmed rows:4.50 QNL"), 10000);
        page.view->findChild<QLabel*>("totalLabel")->setText("stale");
        page.view->show();
        QCOMPARE(page.Total(), QString("Date:All Type:All Total of confirmed rows:4.50 QNL"));
    }

    void menuActions()
    {
        Page page;
        QVERIFY(page.Open("2015-01-15T12:00:00Z"));
        QClipboard* clipboard = QApplication::clipboard();
        DialogCloser closer;
        BoxAnswerer boxes;

        // Nothing selected: every action does nothing.
        clipboard->setText("unchanged");
        for (QAction* a : page.view->findChild<QMenu*>()->actions())
            if (!a->isSeparator() && a->text() != "Export all transactions" && a->text() != "Show transaction total")
                a->trigger();
        QCOMPARE(clipboard->text(), QString("unchanged"));
        QVERIFY(closer.titles.isEmpty());

        const QModelIndex alice = page.Select(R1);
        QVERIFY(alice.isValid());
        // The bare hash: the row's ordinal is no part of a transaction's id.
        const QString id = QString::fromStdString(page.rows.txByAmount.at(R1).GetHex());
        struct {
            const char* action;
            QString text;
        } const copies[] = {
            {"Copy address", page.rows.aliceAddress},
            {"Copy label", "alice"},
            {"Copy amount", "2.00"},
            {"Copy transaction ID", id},
        };
        for (const auto& c : copies) {
            page.MenuAction(c.action)->trigger();
            QCOMPARE(clipboard->text(), c.text);
        }

        // Edit label: alice's address is a receiving entry; the payee is unknown.
        QString dialogAddress;
        closer.onDialog = [&](QDialog* dlg) {
            if (QLineEdit* address = dlg->findChild<QLineEdit*>("addressEdit"))
                dialogAddress = address->text();
        };
        page.MenuAction("Edit label")->trigger();
        QCOMPARE(closer.titles.last(), QString("Edit receiving address"));
        QCOMPARE(dialogAddress, page.rows.aliceAddress);
        page.Select(R2);
        const QString payee = page.Table()->model()->index(page.Table()->currentIndex().row(), 0)
                                  .data(TransactionTableModel::AddressTextRole).toString();
        page.MenuAction("Edit label")->trigger();
        QCOMPARE(closer.titles.last(), QString("New sending address"));
        QCOMPARE(dialogAddress, page.Select(R2).data(TransactionTableModel::AddressTextRole).toString());
        QVERIFY(!dialogAddress.isEmpty());
        Q_UNUSED(payee);

        // Details, and the raw dialog on the row's transaction (found in its block).
        QString shown;
        closer.onDialog = [&](QDialog* dlg) {
            if (QTextEdit* text = dlg->findChild<QTextEdit*>("detailText"))
                shown = text->toPlainText();
        };
        page.Select(R1);
        page.MenuAction("Show transaction details")->trigger();
        QCOMPARE(closer.titles.last(), QString("Transaction details"));
        QVERIFY(shown.contains(id));
        page.MenuAction("Broadcast this transaction")->trigger();
        QCOMPARE(closer.titles.last(), QString("Broadcast Data"));
        CTransaction tx1;
        uint256 hashBlock;
        QVERIFY(GetTransaction(page.rows.txByAmount.at(R1), tx1, hashBlock));
        CDataStream ss(STREAM_NETWORK, PROTOCOL_VERSION);
        ss << tx1;
        QCOMPARE(shown, QString::fromStdString(HexStr(ss.begin(), ss.end())));
        QVERIFY(boxes.boxes.isEmpty());

        // The table's double click comes out as the page's signal, with the proxy's index.
        QSignalSpy doubled(page.view.get(), &TransactionView::doubleClicked);
        Q_EMIT page.Table()->doubleClicked(alice);
        QCOMPARE(doubled.count(), 1);
        QCOMPARE(doubled.at(0).at(0).value<QModelIndex>(), alice);

        // The context menu opens on a row, not below the last one.
        page.view->resize(900, 600);
        page.view->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.view.get()));
        QTableView* table = page.Table();
        Q_EMIT table->customContextMenuRequested(table->visualRect(table->model()->index(0, 1)).center());
        QCOMPARE(closer.popups, 1);
        Q_EMIT table->customContextMenuRequested(QPoint(10, table->viewport()->height() - 5));
        QCOMPARE(closer.popups, 1);

        // Focus from the dashboard: a table index becomes the current row.
        const QModelIndex source = static_cast<QAbstractProxyModel*>(table->model())->mapToSource(page.Select(R6));
        table->clearSelection();
        table->setCurrentIndex(table->model()->index(0, 0));
        page.view->focusTransaction(source);
        QCOMPARE(table->currentIndex().data(TransactionTableModel::AmountValueRole).toLongLong(), R6);
    }

    void exporting()
    {
        Page page;
        QVERIFY(page.Open("2015-01-15T12:00:00Z"));
        QTemporaryDir dir;
        QString target;
        DialogCloser closer;
        closer.onDialog = [&](QDialog* dlg) {
            if (QFileDialog* fd = qobject_cast<QFileDialog*>(dlg)) {
                fd->selectFile(target);
                static_cast<QDialog*>(fd)->accept();
            }
        };
        BoxAnswerer boxes;
        boxes.answers = {QMessageBox::Abort};

        // Only mined rows while "Mined" is chosen.
        page.ChooseType(4);
        target = dir.filePath("mined.csv");
        page.view->exportClicked();
        QCOMPARE(closer.titles.last(), QString("Export Transaction Data"));
        QFile f(target);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = f.readAll().split('\n');
        QCOMPARE(lines.size(), 3); // header, one row, nothing after the last line feed
        QCOMPARE(lines[0], QByteArray("\"Confirmed\",\"Date\",\"Type\",\"Label\",\"Address\",\"Amount\",\"ID\""));
        const QModelIndex mined = page.Select(R6);
        const QString expected = QString("\"false\",\"%1\",\"%2\",\"\",\"%3\",\"%4\",\"%5\"")
                                     .arg(mined.data(TransactionTableModel::DateTimeRole).toString())
                                     .arg(page.Table()->model()->index(mined.row(), TransactionTableModel::TypeColumn)
                                              .data(Qt::EditRole).toString())
                                     .arg(mined.data(TransactionTableModel::AddressTextRole).toString())
                                     .arg(mined.data(TransactionTableModel::AmountTextRole).toString())
                                     .arg(mined.data(TransactionTableModel::TxHashRole).toString());
        QCOMPARE(QString::fromUtf8(lines[1]), expected);
        QVERIFY(boxes.boxes.isEmpty());

        // All rows, in the table's order.
        page.ChooseType(0);
        target = dir.filePath("all.csv");
        page.view->exportClicked();
        QFile all(target);
        QVERIFY(all.open(QIODevice::ReadOnly));
        const QList<QByteArray> allLines = all.readAll().split('\n');
        QCOMPARE(allLines.size(), 10);
        QVERIFY(allLines[1].endsWith(QString("\"%1\"").arg(page.Table()->model()->index(0, 0)
                                                               .data(TransactionTableModel::TxHashRole)
                                                               .toString()).toUtf8()));
        QVERIFY(allLines[1].startsWith("\"false\"")); // 0.125 QNL, conflicted, newest

        // A file that cannot be written: the message, nothing else.
        target = dir.filePath("missing/dir/x.csv");
        closer.onDialog = [&](QDialog* dlg) {
            if (QFileDialog* fd = qobject_cast<QFileDialog*>(dlg)) {
                // The dialog refuses a missing directory; the name is handed over as is.
                fd->setOption(QFileDialog::DontConfirmOverwrite);
                fd->selectFile(target);
                static_cast<QDialog*>(fd)->done(QDialog::Accepted);
            }
        };
        page.view->exportClicked();
        QCOMPARE(boxes.boxes.size(), 1);
        QCOMPARE(boxes.boxes[0].title, QString("Error exporting"));
        // The name as the file dialog returned it.
        QVERIFY(boxes.boxes[0].text.startsWith("Could not write to file /"));
        QVERIFY(boxes.boxes[0].text.endsWith("/missing/dir/x.csv."));
        QCOMPARE(boxes.boxes[0].icon, QMessageBox::Critical);
        QCOMPARE(boxes.boxes[0].buttons, QMessageBox::StandardButtons(QMessageBox::Abort));
    }
};

QUARNEL_QT_TEST_SUITE(TransactionView, TransactionViewTests);
#include "transactionview_tests.moc"
