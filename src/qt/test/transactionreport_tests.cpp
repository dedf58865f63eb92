// The transaction report over a stand-in transaction table (the real table's columns and
// roles, rows generated on the fly): the nine date choices' ranges, sums and counts per
// shown address text and per type, only confirmed rows counted, no confirmed row, a
// count of a million, a selection that recomputes and clears, the filters, and the CSV
// of the address groups with the message of its outcome.
#include "test_util.h"

#include "transactionfilterproxy.h"
#include "transactionrecord.h"
#include "transactionreport.h"
#include "transactiontablemodel.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFrame>
#include <QHeaderView>
#include <QScrollBar>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <vector>

namespace {

// Drives the report page from a small in-memory table and reads the results back from its summary
// models, its tables and the exported file. Each test fills a StandInTable, hands it to a
// TransactionReport and compares whole rows of text through RowTexts. The helpers Received and
// Sent date their rows NOW, so the date filters can be tested against the current day. Amounts are
// kept in units of 1/100000000 coin, while the report shows coins with two decimals. The order
// matters in several tests, because the page recomputes at once on some calls and only later,
// through the event loop, when the table changes.
const qint64 COIN_ = 100000000;

// One transaction as the table presents it. The amount is signed, negative for money that leaves
// the wallet. The shown text and the address are separate, so that grouping by one can be told
// from grouping by the other.
struct Row {
    int status;
    int kind;
    qint64 amount;
    QString shown;  // the address column's text: label or address
    QString type;   // the type column's text
    QString address;
    QDateTime date;
};

// The transaction table's columns and roles for a list of rows, repeated up to a row
// count when asked (rows are computed, not stored).
class StandInTable : public QAbstractTableModel
{
public:
    // Public, so a test can fill it directly before the page is attached. Writing to it later
    // sends no signal; use set when the page is to notice.
    std::vector<Row> rows;
    // When not 0, the reported number of rows; rows must then hold at least one entry, because
    // data takes the row number modulo its size.
    int repeatTo = 0;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override
    {
        // A valid parent has no children, as for any flat table.
        return parent.isValid() ? 0 : (repeatTo ? repeatTo : static_cast<int>(rows.size()));
    }
    int columnCount(const QModelIndex& parent = QModelIndex()) const override { return parent.isValid() ? 0 : 5; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        // Wraps around the stored rows: with one stored row and repeatTo at 1000000, every row
        // number maps to row 0.
        const Row& r = rows[index.row() % rows.size()];
        switch (role) {
        case TransactionTableModel::StatusCodeRole:
            return r.status;
        case TransactionTableModel::KindRole:
            return r.kind;
        case TransactionTableModel::DateTimeRole:
            return r.date;
        case TransactionTableModel::DateSecondsRole:
            return r.date.toSecsSinceEpoch();
        case TransactionTableModel::AmountValueRole:
            return r.amount;
        case TransactionTableModel::AddressTextRole:
            return r.address;
        case TransactionTableModel::AddressLabelRole:
            // The label is always empty, so a text search can match only the address.
            return QString();
        case Qt::DisplayRole:
            if (index.column() == TransactionTableModel::AddressColumn)
                return r.shown;
            if (index.column() == TransactionTableModel::TypeColumn)
                return r.type;
            // Other columns have no display text; the report has to take date and amount from
            // their roles.
            return QVariant();
        default:
            return QVariant();
        }
    }
    void set(const std::vector<Row>& newRows)
    {
        // The rows are replaced inside a model reset, so that attached proxies and views drop
        // their old indexes and read everything again.
        beginResetModel();
        rows = newRows;
        endResetModel();
    }
};

const int CONFIRMED = TransactionRecordStatus::StatusConfirmed;
const int RECEIVED = TransactionRecord::KindReceivedWithAddress;
const int SENT = TransactionRecord::KindSentToAddress;
// Taken once at program start, so all rows of a run carry the same time.
const QDateTime NOW = QDateTime::currentDateTime();

Row Received(qint64 amount, const QString& shown, int status = CONFIRMED)
{
    return Row{status, RECEIVED, amount, shown, "Received with", shown, NOW};
}

Row Sent(qint64 amount, const QString& shown, int status = CONFIRMED)
{
    // Takes a positive amount and stores it negated: Sent(COIN_ / 2, ...) becomes -50000000.
    return Row{status, SENT, -amount, shown, "Sent to", shown, NOW};
}

QStringList RowTexts(QStandardItemModel* model, int row)
{
    // Reads the display text of each column, so one comparison checks group, date caption, type
    // caption, sum and count.
    QStringList texts;
    for (int column = 0; column < model->columnCount(); column++)
        texts << model->index(row, column).data().toString();
    return texts;
}

} // namespace

// Each private slot is one test run by Qt Test, and a slot ending in _data supplies the rows for
// the test of the same name. As the class has Q_OBJECT and lives in a .cpp file, the generated
// .moc file must be included at the end.
class TransactionReportTests : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void dateChoices_data()
    {
        // The column names and types must match the QFETCH calls in dateChoices exactly, since
        // they are looked up by name at run time.
        QTest::addColumn<int>("choice");
        QTest::addColumn<QDate>("today");
        QTest::addColumn<QDateTime>("from");
        QTest::addColumn<QDateTime>("to");
        const QDateTime MAX = TransactionFilterProxy::MAX_DATE;
        // Midnight in local time at the start of the day. An end of range is given as the midnight
        // that opens the next period, and periods still running end at MAX_DATE.
        auto day = [](int y, int m, int d) { return QDateTime(QDate(y, m, d), QTime(0, 0)); };
        // 15 March 2015 was a Sunday.
        QTest::newRow("All") << 0 << QDate(2015, 3, 15) << TransactionFilterProxy::MIN_DATE << MAX;
        QTest::newRow("Today") << 1 << QDate(2015, 3, 15) << day(2015, 3, 15) << MAX;
        QTest::newRow("Yesterday") << 2 << QDate(2015, 3, 15) << day(2015, 3, 14) << day(2015, 3, 15);
        // 2015 was not a leap year, so the day before 1 March is 28 February.
        QTest::newRow("Yesterday on the 1st") << 2 << QDate(2015, 3, 1) << day(2015, 2, 28) << day(2015, 3, 1);
        // Weeks start on Monday, so a Sunday is the last day of its week: 15 March goes back six
        // days to the 9th. A Monday is its own start, as the next row shows.
        QTest::newRow("This week on a Sunday") << 3 << QDate(2015, 3, 15) << day(2015, 3, 9) << MAX;
        QTest::newRow("This week on a Monday") << 3 << QDate(2015, 3, 16) << day(2015, 3, 16) << MAX;
        QTest::newRow("Last week on a Sunday") << 4 << QDate(2015, 3, 15) << day(2015, 3, 2) << day(2015, 3, 9);
        QTest::newRow("Last week on a Monday") << 4 << QDate(2015, 3, 16) << day(2015, 3, 9) << day(2015, 3, 16);
        QTest::newRow("This month") << 5 << QDate(2015, 3, 15) << day(2015, 3, 1) << MAX;
        // The month before January lies in the previous year, so the year must step back as well.
        QTest::newRow("Last month in January") << 6 << QDate(2015, 1, 15) << day(2014, 12, 1) << day(2015, 1, 1);
        QTest::newRow("Last month in March") << 6 << QDate(2015, 3, 15) << day(2015, 2, 1) << day(2015, 3, 1);
        QTest::newRow("This year") << 7 << QDate(2015, 3, 15) << day(2015, 1, 1) << MAX;
    }

    void dateChoices()
    {
        QFETCH(int, choice);
        QFETCH(QDate, today);
        QFETCH(QDateTime, from);
        QFETCH(QDateTime, to);
        QDateTime gotFrom, gotTo;
        // The return value tells whether the choice has a range of its own; only then are the two
        // dates compared.
        QVERIFY(TransactionReport::dateRange(choice, today, gotFrom, gotTo));
        QCOMPARE(gotFrom, from);
        QCOMPARE(gotTo, to);
    }

    void pageBeforeAndAfterTheModel()
    {
        QDateTime from, to;
        // "Range..." takes its dates from the panel and not from the calendar, so there is nothing
        // to compute. An unknown number such as 99 is refused in the same way.
        QVERIFY(!TransactionReport::dateRange(TransactionReport::Range, QDate(2015, 3, 15), from, to));
        QVERIFY(!TransactionReport::dateRange(99, QDate(2015, 3, 15), from, to));

        TransactionReport page;
        QComboBox* dates = page.findChild<QComboBox*>("dateWidget");
        QStringList captions;
        for (int i = 0; i < dates->count(); i++) {
            captions << dates->itemText(i);
            // Each entry's data equals its position, so the numbers passed to chooseDate elsewhere
            // are also positions in this box.
            QCOMPARE(dates->itemData(i).toInt(), i);
        }
        QCOMPARE(captions, QStringList({"All", "Today", "Yesterday", "This week", "Last week", "This month", "Last month",
                                        "This year", "Range..."}));
        QComboBox* types = page.findChild<QComboBox*>("typeWidget");
        QCOMPARE(types->count(), 6);
        // The data of the type box are bit masks: 48 is 16 + 32 and 12 is 4 + 8, so each of these
        // two entries covers two kinds.
        QCOMPARE(types->itemData(1).toUInt(), 48u);
        QCOMPARE(types->itemData(2).toUInt(), 12u);
        QCOMPARE(page.findChild<QLineEdit*>("addressWidget")->placeholderText(), QString("Enter address or label to search"));
        QCOMPARE(page.findChild<QLineEdit*>("amountWidget")->placeholderText(), QString("Min amount"));
        // Before the model the filters change nothing and nothing is exported.
        QVERIFY(page.addressSummary() == nullptr);
        page.chooseDate(8);
        QVERIFY(page.findChild<QFrame*>("dateRangeWidget")->isHidden());
        // The spy must be connected before the export, otherwise a message sent during the call
        // would be missed.
        QSignalSpy messages(&page, &TransactionReport::message);
        page.exportTo(QDir::temp().filePath("never-written.csv"));
        QCOMPARE(messages.count(), 0);
        QVERIFY(!QFile::exists(QDir::temp().filePath("never-written.csv")));
    }

    // 1 and 2 QNL to one address, 0.5 paid to another; rows that are not confirmed pass
    // the filter but count nowhere.
    // At the page's size in a 945 x 600 window: every header whole, no horizontal scroll
    // bar, the three tables' columns one under the other, the total row whole.
    void layoutAtTheDefaultWindowSize()
    {
        // The page only gets a pointer to the table. Declaring the table first makes it outlive
        // the page; the other tests keep the same order.
        StandInTable table;
        const QString address = "WmA5nR2kYqZ7tX3vJdL9eHs4BcG8uFpN6w";
        // A nine-digit sum, a long address and the long type text for a payment to oneself make
        // the cells wide enough to put the layout under strain.
        table.rows = {Received(123456789 * COIN_, address), Sent(COIN_ / 2, "Bob"),
                      Row{CONFIRMED, TransactionRecord::KindPaymentToSelf, -COIN_ / 100, "(n/a)", "Payment to yourself",
                          "", NOW}};
        // In the program's 8-point font, a little narrower than the page's place beside
        // the 220-pixel tool bar.
        QFont font = QApplication::font();
        // The font belongs to the whole application, so it is kept here and put back on the last
        // line for the tests that follow.
        const QFont saved = font;
        font.setPointSize(8);
        QApplication::setFont(font);
        TransactionReport page;
        page.setTransactionModel(&table, nullptr);
        page.resize(700, 520);
        page.show();
        // Sizes are final only once the window has been laid out. Waiting for it to be exposed and
        // then handling the pending events keeps the checks below from measuring early geometry.
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QCoreApplication::processEvents();
        const QList<QTableView*> views = {page.mainTable(), page.typeTable(), page.totalTable()};
        for (QTableView* view : views) {
            // With no scroll bar visible, the five columns together must also fit into the
            // viewport, whose width excludes the frame and any vertical scroll bar.
            QVERIFY(!view->horizontalScrollBar()->isVisible());
            int sum = 0;
            for (int column = 0; column < 5; column++)
                sum += view->columnWidth(column);
            QVERIFY2(sum <= view->viewport()->width(), qPrintable(QString("%1 > %2").arg(sum).arg(view->viewport()->width())));
            // The columns line up with the main table's.
            for (int column = 0; column < 5; column++) {
                // A column position is relative to its own viewport, so both are mapped to the
                // page before they are compared. Equal widths alone would not show that the tables
                // start at the same place.
                QCOMPARE(view->viewport()->mapTo(&page, QPoint(view->columnViewportPosition(column), 0)).x(),
                         page.mainTable()->viewport()->mapTo(&page, QPoint(page.mainTable()->columnViewportPosition(column), 0)).x());
            }
        }
        QHeaderView* header = page.mainTable()->horizontalHeader();
        for (int column = 0; column < 5; column++) {
            const QString text = page.addressSummary()->headerData(column, Qt::Horizontal).toString();
            // The 8 pixels leave room for the margins around the header text.
            QVERIFY2(header->fontMetrics().horizontalAdvance(text) + 8 <= header->sectionSize(column), qPrintable(text));
        }
        // Every figure of the summaries fits its cell.
        for (QTableView* view : views) {
            // The views show the summary models directly. If a proxy were put between them, this
            // cast would give null and the loop would fail.
            QStandardItemModel* model = qobject_cast<QStandardItemModel*>(view->model());
            for (int row = 0; row < model->rowCount(); row++)
                for (int column = 1; column < 5; column++)
                    QVERIFY(view->fontMetrics().horizontalAdvance(model->item(row, column)->text()) < view->columnWidth(column));
        }
        QTableView* total = page.totalTable();
        QCOMPARE(total->model()->rowCount(), 1);
        // Top edge at or below 0 and bottom edge within the viewport together mean that the total
        // row is seen without scrolling.
        QVERIFY(total->rowViewportPosition(0) >= 0);
        QVERIFY2(total->rowViewportPosition(0) + total->rowHeight(0) <= total->viewport()->height(),
                 qPrintable(QString("%1 > %2").arg(total->rowHeight(0)).arg(total->viewport()->height())));
        QVERIFY(total->rowHeight(0) >= total->fontMetrics().height());
        QApplication::setFont(saved);
    }

    // Rows that arrive or confirm after the page got its table show without any filter
    // change; showing the page computes the summaries again.
    void summariesFollowTheRows()
    {
        StandInTable table;
        table.rows = {Received(COIN_, "Alice")};
        TransactionReport page;
        page.setTransactionModel(&table, nullptr);
        QCOMPARE(RowTexts(page.totalSummary(), 0), QStringList({"Total", "All", "All", "1.00", "1"}));
        table.set({Received(COIN_, "Alice"), Received(2 * COIN_, "Bob")});
        // The reset reaches the summaries only through the event loop. QTRY_COMPARE keeps running
        // the loop until the texts match or its time is up, where a plain QCOMPARE would still see
        // the old sum.
        QTRY_COMPARE(RowTexts(page.totalSummary(), 0), QStringList({"Total", "All", "All", "3.00", "2"}));
        // Written straight into the vector without a signal, so only the show call below can bring
        // the new status into the sums. The check after it does not wait, so the page must compute
        // while it is being shown.
        table.rows[1].status = TransactionRecordStatus::StatusConfirming;
        page.show();
        QCOMPARE(RowTexts(page.totalSummary(), 0), QStringList({"Total", "All", "All", "1.00", "1"}));
    }

    void sumsAndCountsOfConfirmedRows()
    {
        StandInTable table;
        // The last four rows are worth 7 coins each and are all under "Carol". If one were counted
        // by mistake, a third group would appear and the total would be off by 7.
        table.rows = {Received(1 * COIN_, "Alice"),
                      Received(2 * COIN_, "Alice"),
                      Sent(COIN_ / 2, "Bob"),
                      Received(7 * COIN_, "Carol", TransactionRecordStatus::StatusUnconfirmed),
                      Received(7 * COIN_, "Carol", TransactionRecordStatus::StatusConfirming),
                      Row{TransactionRecordStatus::StatusImmature, TransactionRecord::KindGenerated, 7 * COIN_, "Carol", "Mined", "c", NOW},
                      Received(7 * COIN_, "Carol", TransactionRecordStatus::StatusConflicted)};
        TransactionReport page;
        page.setTransactionModel(&table, nullptr);

        QStandardItemModel* addresses = page.addressSummary();
        QCOMPARE(addresses->rowCount(), 2);
        QCOMPARE(RowTexts(addresses, 0), QStringList({"Alice", "All", "All", "3.00", "2"}));
        QCOMPARE(RowTexts(addresses, 1), QStringList({"Bob", "All", "All", "-0.50", "1"}));
        QStandardItemModel* types = page.typeSummary();
        QCOMPARE(types->rowCount(), 2);
        QCOMPARE(RowTexts(types, 0), QStringList({"Received with", "All", "All", "3.00", "2"}));
        QCOMPARE(RowTexts(types, 1), QStringList({"Sent to", "All", "All", "-0.50", "1"}));
        QCOMPARE(types->item(0, 3)->textAlignment(), Qt::AlignCenter);
        QStandardItemModel* total = page.totalSummary();
        QCOMPARE(total->rowCount(), 1);
        // The total is the signed sum 1 + 2 - 0.5 = 2.50 over three confirmed rows.
        QCOMPARE(RowTexts(total, 0), QStringList({"Total", "All", "All", "2.50", "3"}));
        // One font family throughout; the total in bold.
        QCOMPARE(page.totalTable()->font().family(), page.mainTable()->font().family());
        QVERIFY(page.totalTable()->font().bold());
        // The bold type comes from the view's font. The items carry no font of their own, which
        // would override the view's.
        QVERIFY(!total->item(0, 0)->data(Qt::FontRole).isValid());
        QCOMPARE(addresses->headerData(3, Qt::Horizontal).toString(), QString("Payment amount"));

        // The filter's captions go into the rows; a type filter keeps only those rows.
        QComboBox* typesBox = page.findChild<QComboBox*>("typeWidget");
        // The box and the page get the same index, so that the caption on display and the filter
        // agree.
        typesBox->setCurrentIndex(2);
        page.chooseType(2);
        QCOMPARE(addresses->rowCount(), 1);
        QCOMPARE(RowTexts(addresses, 0), QStringList({"Bob", "All", "Sent to", "-0.50", "1"}));
        QCOMPARE(RowTexts(total, 0), QStringList({"Total", "All", "Sent to", "-0.50", "1"}));
        typesBox->setCurrentIndex(0);
        page.chooseType(0);
        // Minimum amount: 1.5 QNL keeps the 2 QNL receipt only; text that does not parse is 0.
        page.changedAmount("1.5");
        // The bound is 150000000. Alice's receipt of 1 coin and Bob's payment of 0.5 fall below
        // it, which leaves 2.00 from one row.
        QCOMPARE(RowTexts(total, 0), QStringList({"Total", "All", "All", "2.00", "1"}));
        page.changedAmount("1.5.5");
        QCOMPARE(RowTexts(total, 0), QStringList({"Total", "All", "All", "2.50", "3"}));
        // The search ignores case, so "bo" finds "Bob" through the address, which Sent fills with
        // the shown text.
        page.changedPrefix("bo");
        QCOMPARE(RowTexts(total, 0), QStringList({"Total", "All", "All", "-0.50", "1"}));
        page.changedPrefix(QString());
        // "Range..." shows the panel (last 7 days to the end of today), another choice hides it.
        page.chooseDate(8);
        QVERIFY(!page.findChild<QFrame*>("dateRangeWidget")->isHidden());
        // The rows are dated NOW and so lie inside the panel's default range, hence the full sum.
        // Under "Yesterday" below they all drop out and the total goes to 0.00.
        QCOMPARE(RowTexts(total, 0)[3], QString("2.50"));
        page.chooseDate(2);
        QVERIFY(page.findChild<QFrame*>("dateRangeWidget")->isHidden());
        QCOMPARE(RowTexts(total, 0)[3], QString("0.00"));
    }

    void groupsByShownText()
    {
        StandInTable table;
        // The first two share a shown text but not an address and must merge into one group. The
        // third differs only in case and must stay apart, so the key is the exact shown text.
        Row a = Received(COIN_, "Dave"), b = Received(COIN_, "Dave"), c = Received(COIN_, "dave");
        a.address = "address one";
        b.address = "address two";
        table.rows = {a, b, c};
        TransactionReport page;
        page.setTransactionModel(&table, nullptr);
        QCOMPARE(page.addressSummary()->rowCount(), 2);
        QCOMPARE(RowTexts(page.addressSummary(), 0), QStringList({"Dave", "All", "All", "2.00", "2"}));
        QCOMPARE(RowTexts(page.addressSummary(), 1), QStringList({"dave", "All", "All", "1.00", "1"}));
    }

    void noConfirmedRow()
    {
        StandInTable table;
        table.rows = {Received(COIN_, "Erin", TransactionRecordStatus::StatusUnconfirmed)};
        TransactionReport page;
        page.setTransactionModel(&table, nullptr);
        QCOMPARE(page.addressSummary()->rowCount(), 0);
        QCOMPARE(page.typeSummary()->rowCount(), 0);
        // Without any counted row the two group tables are empty, but the total keeps its one row
        // with zeros.
        QCOMPARE(RowTexts(page.totalSummary(), 0), QStringList({"Total", "All", "All", "0.00", "0"}));
    }

    void aMillionPayments()
    {
        StandInTable table;
        table.rows = {Received(1, "Frank")};
        // The rows are computed on request, so a million of them need the memory of one.
        table.repeatTo = 1000000;
        TransactionReport page;
        page.setTransactionModel(&table, nullptr);
        // The group counts are shown with six significant digits, as for a floating-point number,
        // so 1000000 turns into "1e+06". The total count is written as a whole number.
        QCOMPARE(RowTexts(page.addressSummary(), 0)[4], QString("1e+06"));
        QCOMPARE(RowTexts(page.typeSummary(), 0)[4], QString("1e+06"));
        QCOMPARE(RowTexts(page.totalSummary(), 0)[4], QString("1000000"));
    }

    void selectionRecomputesAndClears()
    {
        StandInTable table;
        table.rows = {Received(COIN_, "Gina"), Received(COIN_, "Hal")};
        TransactionReport page;
        page.setTransactionModel(&table, nullptr);
        QCOMPARE(page.addressSummary()->rowCount(), 2);
        // Rows that arrive are not shown until something recomputes the report.
        std::vector<Row> more = table.rows;
        more.push_back(Received(COIN_, "Ivy"));
        table.set(more);
        // No event has been handled since the reset, so the page still holds the two old groups.
        QCOMPARE(page.addressSummary()->rowCount(), 2);
        // Selecting a row recomputes within the call, which brings in the third group. The
        // selection does not survive it, as the last check shows.
        page.mainTable()->selectRow(1);
        QCOMPARE(page.addressSummary()->rowCount(), 3);
        QVERIFY(page.mainTable()->selectionModel()->selectedRows().isEmpty());
    }

    void csvOfTheAddressGroups()
    {
        StandInTable table;
        // The names cover both cases that need care in CSV: a quote inside a field is doubled, and
        // a comma is kept by the quotes around the field. The two equal names also show that
        // groups are exported, not single transactions.
        table.rows = {Received(COIN_, "Jo \"JJ\""), Received(COIN_, "Jo \"JJ\""), Sent(COIN_ / 4, "Kim, K.")};
        TransactionReport page;
        page.setTransactionModel(&table, nullptr);
        // Deletes the directory and the report in it at the end of the test. The file object is
        // declared later, so it is closed before that.
        QTemporaryDir dir;
        const QString filename = dir.filePath("report.csv");
        QSignalSpy messages(&page, &TransactionReport::message);
        page.exportTo(filename);
        QFile file(filename);
        // Opened without text mode, so the bytes are compared as written, line ends included.
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("\"AddressLabel\",\"DateRange\",\"Type\",\"Payment amount\",\"Number of payments\"\n"
                                            "\"Jo \"\"JJ\"\"\",\"All\",\"All\",\"2.00\",\"2\"\n"
                                            "\"Kim, K.\",\"All\",\"All\",\"-0.25\",\"1\"\n"));
        QCOMPARE(messages.count(), 1);
        QCOMPARE(messages[0][0].toString(), QString("Exporting Successful"));
        QCOMPARE(messages[0][1].toString(), QString("The transaction history was successfully saved to %1.").arg(filename));
        QCOMPARE(messages[0][2].toUInt(), 0x400u);

        // A directory cannot be written as a file.
        page.exportTo(dir.path());
        // The spy collects over both exports, so the failure is the second entry. It is reported
        // through the same signal, with its own title and text.
        QCOMPARE(messages.count(), 2);
        QCOMPARE(messages[1][0].toString(), QString("Exporting Failed"));
        QCOMPARE(messages[1][1].toString(), QString("There was an error trying to save the transaction history to %1.").arg(dir.path()));
        QCOMPARE(messages[1][2].toUInt(), 0x10000402u);
    }
};

QUARNEL_QT_TEST_SUITE(TransactionReport, TransactionReportTests);

#include "transactionreport_tests.moc"
