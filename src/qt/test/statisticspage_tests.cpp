// The statistics page on a regression-test chain with the miner's wallet as the node's
// wallet: the form, the first update, the phase around height 300, rises and falls of the
// connections, money supply and difficulty, the reward and the stake weights, and a
// second press with nothing new.
#include "test_util.h"
#include "wallet_chain.h"

#include "clientmodel.h"
#include "statisticspage.h"

#include "chain.h"
#include "sync.h"
#include "net.h"
#include "pow.h"
#include "wallet.h"

#include <QLabel>
#include <QTest>
#include <QToolButton>

#include <algorithm>

using QuarnelQtTest::WalletChain;

namespace {

// Base units in one coin: 150000000 units show as 1.50 QNL.
const int64_t COIN_ = 100000000;

// The exact markup of a figure that rose since the previous update. An unchanged figure has no
// markup, so comparing with a bare string also checks that it was not marked.
QString Green(const QString& s)
{
    return "<b><font color=\"green\">" + s + "</font></b>";
}

// The same markup for a figure that fell.
QString Red(const QString& s)
{
    return "<b><font color=\"red\">" + s + "</font></b>";
}

// The order matters: formBeforeAnyUpdate pairs these names by index with its list of first texts.
const char* const VALUE_BOXES[] = {"heightBox", "cBox", "connectionBox", "diffBox2", "volumeBox", "rewardBox", "minBox", "maxBox"};

} // namespace

// One chain serves the whole class and only grows, and Qt Test runs the functions in the order
// they are declared. The first update expects height 0, the phase test mines from there to 301,
// and the stake weights need those blocks. A test that mines must not be put ahead of the phase
// test.
class StatisticsPageTests : public QObject
{
    Q_OBJECT

    WalletChain chain;
    // Holds the key the blocks pay, so it follows them from the first one on.
    wallet_test::TestWallet* minerWallet = nullptr;

    static QString Text(StatisticsPage& page, const char* name) { return page.findChild<QLabel*>(name)->text(); }

    static void Press(StatisticsPage& page) { QTest::mouseClick(page.findChild<QToolButton*>("startButton"), Qt::LeftButton); }

    // Both colours begin with the bold tag, so its absence means that no box counts as changed.
    static void ExpectAllPlain(StatisticsPage& page)
    {
        for (const char* name : VALUE_BOXES)
            QVERIFY2(!Text(page, name).startsWith("<b>"), name);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(chain.Start());
        minerWallet = chain.NewWallet("statistics.dat", true);
    }
    void cleanupTestCase()
    {
        // The reserve is a global. It is reset here too because a failed check in stakeWeights
        // returns before that test's own reset.
        nReserveBalance = 0;
        chain.Stop();
    }

    void formBeforeAnyUpdate()
    {
        StatisticsPage page;
        QCOMPARE(page.windowTitle(), QString("Digging"));
        QCOMPARE(page.size(), QSize(400, 420));
        // Equal minimum and maximum sizes mean that the window cannot be resized.
        QCOMPARE(page.minimumSize(), page.maximumSize());
        QCOMPARE(page.styleSheet(), QString("color:#505050;\nfont-family:'Open Sans,sans-serif';"));
        QVERIFY(Text(page, "label_5").contains("General Information"));
        const std::vector<std::pair<const char*, const char*>> captions = {
            {"label_14", "Block Height"}, {"label_15", "Mining Phase"}, {"label1_2", "Connections:"}, {"label_9", "POS difficulty"},
            {"label_8", "Total Volume:"}, {"label", "Stake Reward:"}, {"label_10", "Your stake weight"}, {"label_11", "Network stake weight"}};
        for (const auto& c : captions) {
            QVERIFY2(Text(page, c.first).contains(c.second), c.first);
            QVERIFY(Text(page, c.first).contains("font-weight:600"));
        }
        // These are the form's own placeholder texts, not figures read from the chain: the first
        // update turns "00000" into "0", for example.
        const char* const first[] = {"00000", "POW-POS", "0", "0.0002", "250", "2", "0", "0"};
        for (int i = 0; i < 8; ++i)
            QCOMPARE(Text(page, VALUE_BOXES[i]), QString(first[i]));
        QToolButton* button = page.findChild<QToolButton*>("startButton");
        QCOMPARE(button->text(), QString("Update Statistics"));
        QCOMPARE(button->focusPolicy(), Qt::NoFocus);
        QCOMPARE(button->toolButtonStyle(), Qt::ToolButtonTextOnly);
        QVERIFY(button->minimumWidth() >= 120 && button->minimumHeight() >= 40);
        QVERIFY(button->font().bold());
        QCOMPARE(button->styleSheet(), QString("background-color: #178924; color: #FFFFFF"));
    }

    // No client model and no wallet: the page still updates, with no connections and no
    // weight; the first update marks no number and shows the phase in green.
    void firstUpdateWithoutModelOrWallet()
    {
        // Creating the miner's wallet does not make it the node's wallet. Tests that need one set
        // this pointer themselves and put it back to null.
        QVERIFY(pwalletMain == nullptr);
        StatisticsPage page;
        // Setting the model, even a null one, runs an update at once; no press has happened yet.
        page.setModel(nullptr);
        QCOMPARE(Text(page, "heightBox"), QString("0"));
        QCOMPARE(Text(page, "cBox"), Green("POW - POS"));
        QCOMPARE(Text(page, "connectionBox"), QString("0"));
        QCOMPARE(Text(page, "minBox"), QString("0"));
        QCOMPARE(Text(page, "maxBox"), QString("0"));
        QVERIFY(!Text(page, "volumeBox").startsWith("<b>"));
        QVERIFY(!Text(page, "diffBox2").startsWith("<b>"));
        // Nothing changed between the two updates, so the phase loses its green as well.
        Press(page);
        ExpectAllPlain(page);
    }

    void phaseAroundHeight300()
    {
        // The boundary belongs to the earlier phase: 300 is its last height and 301 the first of
        // the next.
        QCOMPARE(StatisticsPage::phaseText(299), QString("POW - POS"));
        QCOMPARE(StatisticsPage::phaseText(300), QString("POW - POS"));
        QCOMPARE(StatisticsPage::phaseText(301), QString("POS"));

        StatisticsPage page;
        // Counted from the genesis block, so this reaches exactly 299 only if nothing was mined
        // before.
        QVERIFY(chain.Mine(299));
        page.setModel(nullptr);
        QCOMPARE(Text(page, "heightBox"), QString("299"));
        QCOMPARE(Text(page, "cBox"), Green("POW - POS"));
        QVERIFY(chain.Mine(1));
        Press(page);
        QCOMPARE(Text(page, "heightBox"), Green("300"));
        // The height moved but the phase text stayed the same, so only the height is coloured.
        QCOMPARE(Text(page, "cBox"), QString("POW - POS"));
        QVERIFY(chain.Mine(1));
        Press(page);
        QCOMPARE(Text(page, "heightBox"), Green("301"));
        QCOMPARE(Text(page, "cBox"), Green("POS"));
        Press(page);
        QCOMPARE(Text(page, "cBox"), QString("POS"));
        ExpectAllPlain(page);
    }

    void connectionsRiseAndFall()
    {
        std::vector<CNode*> peers;
        for (int i = 0; i < 8; ++i)
            peers.push_back(chain.AddPeer(QString("10.0.0.%1").arg(i + 1).toLatin1().constData()));
        ClientModel model(nullptr);
        StatisticsPage page;
        page.setModel(&model);
        QCOMPARE(Text(page, "connectionBox"), QString("8"));
        {
            // The two nodes are only taken off the list, not deleted, so the pointers kept in
            // peers can be put back below.
            LOCK(cs_vNodes);
            vNodes.erase(std::remove_if(vNodes.begin(), vNodes.end(), [&](CNode* p) { return p == peers[0] || p == peers[1]; }),
                         vNodes.end());
        }
        Press(page);
        QCOMPARE(Text(page, "connectionBox"), Red("6"));
        {
            LOCK(cs_vNodes);
            vNodes.push_back(peers[0]);
            vNodes.push_back(peers[1]);
        }
        Press(page);
        QCOMPARE(Text(page, "connectionBox"), Green("8"));
        Press(page);
        QCOMPARE(Text(page, "connectionBox"), QString("8"));
        // The page lets go of the model before either is destroyed, and emptying the list leaves
        // later tests with no connections.
        page.setModel(nullptr);
        LOCK(cs_vNodes);
        vNodes.clear();
    }

    // The tip's money supply and mint, and the difficulty of the newest proof-of-stake
    // entry (the genesis block on this chain), changed in place.
    void supplyRewardAndDifficulty()
    {
        StatisticsPage page;
        page.setModel(nullptr);
        CBlockIndex* pindexTip;
        CBlockIndex* pindexStakeDiff;
        int64_t nSupplySaved, nMintSaved;
        unsigned int nBitsSaved;
        {
            LOCK(cs_main);
            pindexTip = pindexBest;
            // The lookup returns a const entry, and the cast allows its difficulty bits to be
            // changed. The entries belong to the shared chain, so the values are saved first and
            // restored at the end.
            pindexStakeDiff = const_cast<CBlockIndex*>(GetLastBlockIndex(pindexBest, true));
            nSupplySaved = pindexTip->nMoneySupply;
            nMintSaved = pindexTip->nMint;
            nBitsSaved = pindexStakeDiff->nBits;
            // In base units this is 123,456,789,000,000 plus 99. The box must show 1,234,567: the
            // fraction of .89 is cut off, not rounded up.
            pindexTip->nMoneySupply = 123456789 * (COIN_ / 100) + 99; // 1,234,567.89 coins
            pindexTip->nMint = 150000000;
            pindexStakeDiff->nBits = 0x1d00ffff;
        }
        Press(page);
        QCOMPARE(Text(page, "rewardBox"), QString("1.50 QNL"));
        const QString volume = Text(page, "volumeBox");
        // The supply before the change is whatever the earlier mining produced, so either
        // direction is accepted here. The later steps start from known values and demand one
        // colour.
        QVERIFY2(volume == Green("1,234,567 QNL") || volume == Red("1,234,567 QNL"), qPrintable(volume));
        {
            LOCK(cs_main);
            pindexTip->nMoneySupply = 1234568 * COIN_;
            // The difficulty is the ratio of the target for 0x1d00ffff to this one. The mantissa
            // 0x0404cb is 263371 and the exponent is two bytes lower, so 65535 / 263371 x 65536
            // gives about 16307.42.
            pindexStakeDiff->nBits = 0x1b0404cb;
        }
        Press(page);
        QCOMPARE(Text(page, "volumeBox"), Green("1,234,568 QNL"));
        QCOMPARE(Text(page, "diffBox2"), Green("16307.420939"));
        {
            LOCK(cs_main);
            pindexTip->nMoneySupply = 1000 * COIN_;
            pindexStakeDiff->nBits = 0x1d00ffff;
        }
        Press(page);
        QCOMPARE(Text(page, "volumeBox"), Red("1,000 QNL"));
        QCOMPARE(Text(page, "diffBox2"), Red("1.000000"));
        Press(page);
        QCOMPARE(Text(page, "volumeBox"), QString("1,000 QNL"));
        QCOMPARE(Text(page, "diffBox2"), QString("1.000000"));
        // Held to the end of the function, so the three values are restored together.
        LOCK(cs_main);
        pindexTip->nMoneySupply = nSupplySaved;
        pindexTip->nMint = nMintSaved;
        pindexStakeDiff->nBits = nBitsSaved;
    }

    // The miner's wallet stakes its old coinbases; a reserve at its balance leaves nothing.
    void stakeWeights()
    {
        wallet_test::TestWallet* wallet = minerWallet;
        pwalletMain = wallet;
        const int64_t nWeight = wallet->GetStakeWeight();
        QVERIFY(nWeight > 0);
        StatisticsPage page;
        page.setModel(nullptr);
        // The weight is in base units and the box shows whole coins, cut by integer division.
        QCOMPARE(Text(page, "minBox"), QString::number(nWeight / COIN_));
        // No proof-of-stake block on this chain: the network estimate is 0.
        QCOMPARE(Text(page, "maxBox"), QString("0"));
        nReserveBalance = wallet->GetBalance();
        Press(page);
        QCOMPARE(Text(page, "minBox"), QString("0"));
        nReserveBalance = 0;
        pwalletMain = nullptr;
    }

    // Given its model at start-up, before the chain is loaded, the page shows the figures
    // of the moment it comes into view, without a press.
    void showingThePageUpdatesIt()
    {
        StatisticsPage page;
        page.setModel(nullptr);
        int height = 0;
        {
            // Read from the chain instead of written as a number, so the test does not depend on
            // how many blocks earlier tests mined.
            LOCK(cs_main);
            height = pindexBest->nHeight;
        }
        QCOMPARE(Text(page, "heightBox"), QString::number(height));
        QVERIFY(chain.Mine(2));
        // Mining alone leaves the page as it was; an update needs a press, a new model or the page
        // being shown.
        QCOMPARE(Text(page, "heightBox"), QString::number(height));
        // The show event is handled before show() returns, so the new height can be checked
        // without waiting. It is green because it is compared with the figure from setModel.
        page.show();
        QCOMPARE(Text(page, "heightBox"), Green(QString::number(height + 2)));
        // Every figure can be selected and copied.
        for (const char* name : VALUE_BOXES)
            QVERIFY2(page.findChild<QLabel*>(name)->textInteractionFlags() & Qt::TextSelectableByKeyboard, name);
    }
};

QUARNEL_QT_TEST_SUITE(StatisticsPage, StatisticsPageTests);

#include "statisticspage_tests.moc"
