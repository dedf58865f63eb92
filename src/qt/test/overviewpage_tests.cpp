// The dashboard: its form before any model, the balances in each unit with the immature
// row shown only when there are immature coins, the banner, the out-of-sync markers, the
// six most recent active rows (a new one pushes the oldest out; conflicted and
// not-accepted rows never show), the delegate's texts and colours (recorded from its
// painting and probed in a grab of the page) and the index a click emits.
#include "test_util.h"
#include "wallet_rows.h"

#include "guiutil.h"
#include "optionsmodel.h"
#include "overviewpage.h"
#include "transactiontablemodel.h"
#include "walletmodel.h"

#include <QBrush>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QPaintEngine>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

using QuarnelQtTest::QNL;
using QuarnelQtTest::WalletRows;

namespace {

// A paint device that records the texts drawn on it with the pen they were drawn with.
class TextRecorder : public QPaintDevice
{
public:
    struct Text {
        QString text;
        QColor color;
    };
    QList<Text> texts;

    TextRecorder() : engine(this) {}
    QPaintEngine* paintEngine() const override { return const_cast<Engine*>(&engine); }

protected:
    int metric(PaintDeviceMetric m) const override
    {
        switch (m) {
        case PdmWidth: return 400;
        case PdmHeight: return 400;
        case PdmDepth: return 32;
        case PdmDpiX: case PdmDpiY: case PdmPhysicalDpiX: case PdmPhysicalDpiY: return 96;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return 1 * QPaintDevice::devicePixelRatioFScale();
        default: return 1;
        }
    }

private:
    class Engine : public QPaintEngine
    {
    public:
        explicit Engine(TextRecorder* rec) : QPaintEngine(QPaintEngine::AllFeatures), rec(rec) {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override {}
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawTextItem(const QPointF&, const QTextItem& item) override
        {
            rec->texts << Text{item.text(), painter()->pen().color()};
        }
        Type type() const override { return QPaintEngine::User; }

    private:
        TextRecorder* rec;
    };
    Engine engine;
};

QStringList Labels(OverviewPage& page)
{
    QStringList texts;
    for (const char* name : {"labelBalance", "labelStake", "labelUnconfirmed", "labelImmature", "labelTotal"})
        texts << page.findChild<QLabel*>(name)->text();
    return texts;
}

bool Shown(OverviewPage& page, const char* name)
{
    return page.findChild<QWidget*>(name)->isVisibleTo(&page);
}

// The row amounts the recent list shows, in its order.
QList<qint64> Recent(OverviewPage& page)
{
    QList<qint64> amounts;
    QAbstractItemModel* list = page.findChild<QListView*>("listTransactions")->model();
    for (int r = 0; r < list->rowCount(); ++r)
        amounts << list->index(r, 0).data(TransactionTableModel::AmountValueRole).toLongLong();
    return amounts;
}

bool HasPixel(const QImage& image, const QRect& area, const QColor& color)
{
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixelColor(x, y).rgb() == color.rgb())
                return true;
    return false;
}

} // namespace

class OverviewPageTests : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void formBeforeAnyModel()
    {
        OverviewPage page;
        QCOMPARE(page.findChild<QLabel*>("label_5")->text(), QString("Wallet"));
        QCOMPARE(page.findChild<QLabel*>("label")->text(), QString("Spendable:"));
        QCOMPARE(page.findChild<QLabel*>("label_6")->text(), QString("Stake:"));
        QCOMPARE(page.findChild<QLabel*>("label_3")->text(), QString("Unconfirmed:"));
        QCOMPARE(page.findChild<QLabel*>("labelImmatureText")->text(), QString("Immature:"));
        QCOMPARE(page.findChild<QLabel*>("labelTotalText")->text(), QString("Total:"));
        QCOMPARE(page.findChild<QLabel*>("label_4")->text(), QString("<b>Recent transactions</b>"));
        QCOMPARE(Labels(page), QStringList({"0 QNL", "0 QNL", "0 QNL", "0 QNL", "0 QNL"}));
        QCOMPARE(page.findChild<QLabel*>("labelBalance")->toolTip(), QString("Your current spendable balance"));
        QCOMPARE(page.findChild<QLabel*>("labelTotal")->toolTip(), QString("Your current total balance"));
        for (const char* name : {"labelWalletStatus", "labelTransactionsStatus"}) {
            QLabel* status = page.findChild<QLabel*>(name);
            QCOMPARE(status->text(), QString("(out of sync)"));
            QCOMPARE(status->styleSheet(), QString("QLabel { color: red; }"));
            QVERIFY(status->toolTip().startsWith("The displayed information may be out of date."));
            QVERIFY(Shown(page, name));
        }
        QVERIFY(!Shown(page, "labelAlerts"));
        auto* list = page.findChild<QListView*>("listTransactions");
        QCOMPARE(list->minimumHeight(), 396);
        QCOMPARE(list->iconSize(), QSize(64, 64));
        QVERIFY(!list->model());

        // The markers follow the window; the banner follows the warnings.
        page.showOutOfSyncWarning(false);
        QVERIFY(!Shown(page, "labelWalletStatus") && !Shown(page, "labelTransactionsStatus"));
        page.showOutOfSyncWarning(true);
        QVERIFY(Shown(page, "labelWalletStatus") && Shown(page, "labelTransactionsStatus"));
        QVERIFY(QMetaObject::invokeMethod(&page, "updateAlerts", Q_ARG(QString, "Warning: disk space is low")));
        QVERIFY(Shown(page, "labelAlerts"));
        QCOMPARE(page.findChild<QLabel*>("labelAlerts")->text(), QString("Warning: disk space is low"));
        QVERIFY(QMetaObject::invokeMethod(&page, "updateAlerts", Q_ARG(QString, "")));
        QVERIFY(!Shown(page, "labelAlerts"));

        // The red marker shows red on screen.
        page.resize(573, 342);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QLabel* status = page.findChild<QLabel*>("labelWalletStatus");
        QVERIFY(HasPixel(status->grab().toImage(), status->rect(), QColor(255, 0, 0)));
    }

    void balancesAndUnits()
    {
        WalletRows rows;
        QVERIFY(rows.Build());
        OptionsModel options;
        options.setData(options.index(OptionsModel::RowDisplayUnit), 0, Qt::EditRole); // QNL, whatever was saved
        fUseBlackTheme = false; // the options' default is the black theme
        WalletModel model(rows.wallet, &options);
        OverviewPage page;
        page.setWalletModel(&model);

        page.setBalance(100000000, 50000000, 0, 0);
        QCOMPARE(Labels(page), QStringList({"1.00 QNL", "0.50 QNL", "0.00 QNL", "0.00 QNL", "1.50 QNL"}));
        QVERIFY(!Shown(page, "labelImmature") && !Shown(page, "labelImmatureText"));
        page.setBalance(100000000, 50000000, 0, 1);
        QCOMPARE(page.findChild<QLabel*>("labelImmature")->text(), QString("0.00000001 QNL"));
        QVERIFY(Shown(page, "labelImmature") && Shown(page, "labelImmatureText"));

        // mQNL reformats all five; the stake is read anew (this wallet has none).
        options.setData(options.index(OptionsModel::RowDisplayUnit), 1, Qt::EditRole);
        QCOMPARE(Labels(page),
                 QStringList({"1000.00 mQNL", "0.00 mQNL", "0.00 mQNL", "0.00001 mQNL", "1000.00001 mQNL"}));

        // The wallet model's announcements reach the labels.
        Q_EMIT model.balanceChanged(2 * QNL, 0, QNL / 4, 0);
        QCOMPARE(page.findChild<QLabel*>("labelBalance")->text(), QString("2000.00 mQNL"));
        QCOMPARE(page.findChild<QLabel*>("labelTotal")->text(), QString("2250.00 mQNL"));
        QVERIFY(!Shown(page, "labelImmature"));
    }

    void recentRows()
    {
        WalletRows rows;
        QVERIFY(rows.Build());
        OptionsModel options;
        options.setData(options.index(OptionsModel::RowDisplayUnit), 0, Qt::EditRole); // QNL, whatever was saved
        fUseBlackTheme = false; // the options' default is the black theme
        WalletModel model(rows.wallet, &options);
        OverviewPage page;
        page.setWalletModel(&model);

        // Active rows only (the pooled one first: it has no block yet), newest block first;
        // the conflicted and the not-accepted ones never.
        QCOMPARE(Recent(page), QList<qint64>({QNL, 3 * QNL, -QNL / 2, 2 * QNL}));

        // Three more pooled receipts, one by one: the seventh active row pushes the oldest
        // (alice's receipt) out.
        QList<qint64> added;
        for (int64_t nValue : {5 * QNL, 6 * QNL, 7 * QNL}) {
            SetMockTime(GetTime() + 10);
            rows.AddLoose(WalletRows::FromNowhere(rows.OwnScript(nullptr), nValue), true);
            QCoreApplication::processEvents();
            added.prepend(nValue);
        }
        QCOMPARE(Recent(page), added + QList<qint64>({QNL, 3 * QNL, -QNL / 2}));

        // A click emits the row's index in the transaction table.
        QSignalSpy clicked(&page, &OverviewPage::transactionClicked);
        auto* list = page.findChild<QListView*>("listTransactions");
        page.resize(573, 500);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        list->doItemsLayout();
        QTest::qWait(50);
        const QModelIndex third = list->model()->index(2, TransactionTableModel::AddressColumn);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualRect(third).center());
        QCOMPARE(clicked.count(), 1);
        const QModelIndex source = clicked.at(0).at(0).value<QModelIndex>();
        QCOMPARE(source.model(), model.getTransactionTableModel());
        QCOMPARE(source.data(TransactionTableModel::AmountValueRole).toLongLong(), 5 * QNL);
    }

    void delegateTextsAndColours()
    {
        WalletRows rows;
        QVERIFY(rows.Build());
        OptionsModel options;
        options.setData(options.index(OptionsModel::RowDisplayUnit), 0, Qt::EditRole); // QNL, whatever was saved
        fUseBlackTheme = false; // the options' default is the black theme
        WalletModel model(rows.wallet, &options);
        OverviewPage page;
        page.setWalletModel(&model);
        auto* list = page.findChild<QListView*>("listTransactions");
        QAbstractItemModel* recent = list->model();
        QCOMPARE(list->itemDelegate()->sizeHint(QStyleOptionViewItem(), recent->index(0, 0)), QSize(64, 64));

        const auto record = [&](int row) {
            TextRecorder device;
            QPainter painter(&device);
            QStyleOptionViewItem option;
            option.rect = QRect(0, 0, 400, 64);
            option.palette = list->palette();
            list->itemDelegate()->paint(&painter, option, recent->index(row, TransactionTableModel::AddressColumn));
            painter.end();
            return device.texts;
        };
        const QColor text = list->palette().color(QPalette::Text);
        // Row 0: the pooled +1 (not counted yet): grey in brackets. Row 2: -0.50, red.
        // Row 3: alice's +2, confirmed: the text colour, the address in its foreground.
        struct {
            int row;
            QString amount;
            QColor colour;
        } const cases[] = {
            {0, "[+1.00 QNL]", QColor(128, 128, 128)},
            {2, "-0.50 QNL", QColor(231, 76, 60)},
            {3, "+2.00 QNL", text},
        };
        // The texts come in drawing order: the address (when the row has one), the
        // amount, the date.
        for (const auto& c : cases) {
            auto texts = record(c.row);
            const QModelIndex idx = recent->index(c.row, TransactionTableModel::AddressColumn);
            const QString address = idx.data(Qt::DisplayRole).toString();
            QVERIFY(!address.isEmpty());
            QCOMPARE(texts.size(), 3);
            QCOMPARE(texts.takeFirst().text, address);
            QCOMPARE(texts.size(), 2);
            QCOMPARE(texts[0].text, c.amount);
            QCOMPARE(texts[0].color.rgba(), c.colour.rgba());
            QCOMPARE(texts[1].text,
                     GUIUtil::dateTimeStr(idx.data(TransactionTableModel::DateTimeRole).toDateTime()));
            QCOMPARE(texts[1].color.rgba(), text.rgba());
        }
        // Alice's row: her label, in the address column's foreground.
        const auto aliceTexts = record(3);
        QCOMPARE(aliceTexts[0].text, QString("alice ")); // the table's label text
        QCOMPARE(aliceTexts[0].color.rgba(),
                 recent->index(3, TransactionTableModel::AddressColumn).data(Qt::ForegroundRole).value<QColor>().rgba());

        // The unit follows the options at once.
        options.setData(options.index(OptionsModel::RowDisplayUnit), 1, Qt::EditRole);
        QCOMPARE(record(0).at(1).text, QString("[+1000.00 mQNL]"));
        options.setData(options.index(OptionsModel::RowDisplayUnit), 0, Qt::EditRole);

        // On screen: grey and red amounts in the rows' upper halves.
        page.resize(800, 500);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        list->doItemsLayout();
        QImage shot = list->viewport()->grab().toImage();
        const int column = TransactionTableModel::AddressColumn;
        const QRect grey = list->visualRect(recent->index(0, column)).adjusted(72, 6, 0, -32);
        const QRect red = list->visualRect(recent->index(2, column)).adjusted(72, 6, 0, -32);
        QVERIFY(grey.isValid() && red.isValid());
        QVERIFY(HasPixel(shot, grey, QColor(128, 128, 128)));
        QVERIFY(!HasPixel(shot, grey, QColor(231, 76, 60)));
        QVERIFY(HasPixel(shot, red, QColor(231, 76, 60)));

        // The black theme: every text black, the amounts keep their text.
        fUseBlackTheme = true;
        for (int row : {0, 2}) {
            const auto texts = record(row);
            for (const auto& t : texts)
                QCOMPARE(t.color.rgba(), QColor(Qt::black).rgba());
        }
        const auto blackTexts = record(2);
        QVERIFY(std::any_of(blackTexts.begin(), blackTexts.end(),
                            [](const TextRecorder::Text& t) { return t.text == "-0.50 QNL"; }));
        list->viewport()->repaint();
        shot = list->viewport()->grab().toImage();
        QVERIFY(!HasPixel(shot, red, QColor(231, 76, 60)));
        QVERIFY(!HasPixel(shot, grey, QColor(128, 128, 128)));
        {
            OverviewPage blackPage;
            QCOMPARE(blackPage.findChild<QLabel*>("labelTotal")->styleSheet(), QString("QLabel { color: black; }"));
        }
        fUseBlackTheme = false;
    }
};

QUARNEL_QT_TEST_SUITE(OverviewPage, OverviewPageTests);
#include "overviewpage_tests.moc"
