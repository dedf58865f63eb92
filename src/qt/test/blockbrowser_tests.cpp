// The block explorer on the test network's pre-mined chain with one staked block: the
// form before any update, blocks by height (the best block for a height above it, signed
// 32-bit fields, 6-decimal difficulty, the hash rate), and transactions by id from the
// chain and from the memory pool (unknown ids, the coin-base and the coin-stake, outputs
// without address, general-notation amounts, the remark cases and their log lines).
#include "test_util.h"

#include "blockbrowser.h"
#include "guiutil.h"
#include "tovisanunits.h"

#include "test/blockchain_harness.h"
#include "test/log_capture.h"

#include "base58.h"
#include "chain.h"
#include "standard.h"
#include "txmempool.h"
#include "utiltime.h"

#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>

#include <cstring>

namespace {

const int64_t COIN_ = 100000000;

class ExplorerChain : public harness::BlockChainHarness
{
public:
    ExplorerChain() : BlockChainHarness(CChainParams::TEST_NETWORK) { fHoldMainLock = false; }

    bool Start()
    {
        LOCK(cs_main);
        SetUp();
        MinePreminedTestNetChain();
        pindexStaked = MinePoS(1);
        return pindexStaked && !::testing::Test::HasFailure();
    }

    void Stop()
    {
        LOCK(cs_main);
        mempool.clear();
        TearDown();
    }

    CBlockIndex* EntryAt(int nHeight)
    {
        LOCK(cs_main);
        CBlockIndex* pindex = Tip();
        while (pindex && pindex->nHeight > nHeight)
            pindex = pindex->pprev;
        return pindex;
    }

    const CBlock& BlockAt(int nHeight) { return mapBlocks.at(EntryAt(nHeight)->GetBlockHash()); }

    void TestBody() override {}

    CBlockIndex* pindexStaked = nullptr;
};

CScript PayTo(const CKeyID& id)
{
    CScript script;
    script.SetDestination(id);
    return script;
}

CKeyID NewKeyID()
{
    CKey key;
    key.MakeNewKey(true);
    return key.GetPubKey().GetID();
}

std::string AddressOf(const CKeyID& id)
{
    return CTovisanAddress(id).ToString();
}

CScript Remark(const std::string& str)
{
    return CScript() << OP_RETURN << std::vector<unsigned char>(str.begin(), str.end());
}

// Pooled unchecked, so that the page finds it as it finds any pooled transaction.
CTransaction Pool(const std::vector<CTxIn>& vin, const std::vector<CTxOut>& vout)
{
    CTransaction tx;
    tx.vin = vin;
    tx.vout = vout;
    mempool.addUnchecked(tx.GetHash(), tx);
    return tx;
}

} // namespace

class BlockBrowserTests : public QObject
{
    Q_OBJECT

    ExplorerChain chain;

    void Lookup(BlockBrowser& page, const QString& txid)
    {
        page.findChild<QLineEdit*>("txBox")->setText(txid);
        QTest::mouseClick(page.findChild<QToolButton*>("txButton"), Qt::LeftButton);
    }

    static QString Text(BlockBrowser& page, const char* name) { return page.findChild<QLabel*>(name)->text(); }

    static QString Hex(const CTransaction& tx) { return QString::fromStdString(tx.GetHash().GetHex()); }

private Q_SLOTS:
    void initTestCase() { QVERIFY(chain.Start()); }
    void cleanupTestCase() { chain.Stop(); }
    void cleanup()
    {
        LOCK(cs_main);
        mempool.clear();
    }

    void formBeforeAnyUpdate()
    {
        BlockBrowser page;
        QCOMPARE(page.windowTitle(), QString("Form"));
        // At least the form's size; it grows with the window.
        QCOMPARE(page.minimumSize(), QSize(400, 420));
        QVERIFY(page.maximumSize().width() > 400);
        QSpinBox* heightBox = page.findChild<QSpinBox*>("heightBox");
        QCOMPARE(heightBox->minimum(), 0);
        QCOMPARE(heightBox->maximum(), 99999999);
        QCOMPARE(heightBox->value(), 0);
        QCOMPARE(page.findChild<QToolButton*>("blockButton")->text(), QString("Jump to Block"));
        QCOMPARE(page.findChild<QToolButton*>("txButton")->text(), QString("Decode Transaction"));
        QVERIFY(page.findChild<QLineEdit*>("txBox")->placeholderText().isEmpty());
        QVERIFY(Text(page, "label_5").contains("Block Explorer"));
        const std::vector<std::pair<const char*, const char*>> texts = {
            {"heightLabel_2", "Block Height:"}, {"heightLabel", "0"}, {"hashLabel", "Block Hash:"}, {"hashBox", "0x0"},
            {"merkleLabel", "Block Merkle:"}, {"merkleBox", "0x0"}, {"nonceLabel", "Block nNonce:"}, {"nonceBox", "0"},
            {"bitsLabel", "Block nBits:"}, {"bitsBox", "0"}, {"timeLabel", "Block Timestamp:"}, {"timeBox", "0"},
            {"hardLabel", "Block Difficulty:"}, {"hardBox", "0.00"}, {"pawLabel", "Block Hashrate:"},
            {"pawBox", "0000 KH/s"}, {"txLabel", "Transaction ID:"}, {"txID", ""}, {"valueLabel", "Value out:"},
            {"valueBox", ""}, {"feesLabel", "Fees:"}, {"feesBox", ""}, {"inputLabel", "Inputs:"}, {"inputBox", ""},
            {"outputLabel", "Outputs:"}, {"outputBox", ""}, {"decLabel", "Decode:"}, {"opInfo", ""}};
        for (const auto& text : texts)
            QCOMPARE(Text(page, text.first), QString(text.second));
        // Room for a whole hash (wider than the form's 187 pixels).
        QVERIFY(page.findChild<QLabel*>("merkleBox")->minimumWidth() > 187);
        QVERIFY(page.findChild<QLabel*>("outputBox")->alignment() & Qt::AlignTop);
    }

    // Shown for the first time, the page shows the best block; at the size it has in a
    // 945 x 600 window the whole hash shows, every value is selectable, and no control
    // moves when a block is shown.
    void firstViewAndLayout()
    {
        BlockBrowser page;
        // A little narrower than the page's place beside the 220-pixel tool bar, in the
        // program's 8-point font.
        QFont font = page.font();
        font.setPointSize(8);
        page.setFont(font);
        page.resize(700, 520);
        QToolButton* jump = page.findChild<QToolButton*>("blockButton");
        QToolButton* decode = page.findChild<QToolButton*>("txButton");
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        const int best = chain.pindexStaked->nHeight;
        QCOMPARE(Text(page, "heightLabel"), QString::number(best));
        QCOMPARE(page.findChild<QSpinBox*>("heightBox")->value(), best);
        QLabel* hash = page.findChild<QLabel*>("hashBox");
        QCOMPARE(hash->text(), QString::fromStdString(chain.EntryAt(best)->GetBlockHash().GetHex()));
        QVERIFY(!Text(page, "pawBox").startsWith("0000"));
        QCOMPARE(Text(page, "txID"), QString());
        QCoreApplication::processEvents();
        for (const char* name : {"hashBox", "merkleBox"}) {
            QLabel* label = page.findChild<QLabel*>(name);
            QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <= label->contentsRect().width(),
                     qPrintable(QString("%1: %2 > %3").arg(name).arg(label->fontMetrics().horizontalAdvance(label->text())).arg(label->contentsRect().width())));
            QVERIFY(label->textInteractionFlags() & Qt::TextSelectableByMouse);
            QCOMPARE(label->toolTip(), label->text());
        }
        const QPoint jumpAt = jump->mapTo(&page, QPoint()), decodeAt = decode->mapTo(&page, QPoint());
        page.findChild<QSpinBox*>("heightBox")->setValue(0);
        Lookup(page, QString(64, 'e'));
        QCoreApplication::processEvents();
        QCOMPARE(jump->mapTo(&page, QPoint()), jumpAt);
        QCOMPARE(decode->mapTo(&page, QPoint()), decodeAt);
        // Shown again later: the user's choice stays.
        page.hide();
        page.show();
        QCOMPARE(Text(page, "heightLabel"), QString("0"));
    }

    void blockByHeight()
    {
        BlockBrowser page;
        QSpinBox* heightBox = page.findChild<QSpinBox*>("heightBox");
        const int best = chain.pindexStaked->nHeight;

        // Typing a height drives the update (valueChanged), a press repeats it.
        heightBox->setValue(2);
        const CBlockIndex* pindex = chain.EntryAt(2);
        QCOMPARE(Text(page, "heightLabel"), QString("2"));
        QCOMPARE(Text(page, "hashBox"), QString::fromStdString(pindex->GetBlockHash().GetHex()));
        QCOMPARE(Text(page, "merkleBox"), QString::fromStdString(chain.BlockAt(2).hashMerkleRoot.GetHex()));
        QCOMPARE(Text(page, "nonceBox"), QString::number(chain.BlockAt(2).nNonce));
        // A local date-time as the transaction list writes it; the Unix time in the tool tip.
        QCOMPARE(Text(page, "timeBox"), GUIUtil::dateTimeStr(static_cast<qint64>(chain.BlockAt(2).nTime)));
        QCOMPARE(page.findChild<QLabel*>("timeBox")->toolTip(), QString::number(chain.BlockAt(2).nTime));
        QCOMPARE(Text(page, "bitsBox"), QString::number(chain.BlockAt(2).nBits));

        // Above the best height: the best block, and the box set back.
        heightBox->setValue(best + 50);
        QCOMPARE(heightBox->value(), best);
        QCOMPARE(Text(page, "heightLabel"), QString::number(best));
        QCOMPARE(Text(page, "hashBox"), QString::fromStdString(chain.pindexStaked->GetBlockHash().GetHex()));

        // Heights 0 and 1 have no spacing: the rate is 0.
        for (int h : {0, 1}) {
            heightBox->setValue(h);
            QCOMPARE(Text(page, "pawBox"), QString("0.000 KH/s"));
        }
    }

    // Difficulty from nBits (public known answers) with 6 decimals; nBits, nonce and time
    // of 2^31 and more shown negative; the hash rate from difficulty and spacing.
    void blockFieldsAsSignedNumbers()
    {
        BlockBrowser page;
        CBlockIndex* pindex = chain.EntryAt(3);
        const CBlockIndex saved = *pindex;
        struct Case {
            unsigned int nBits;
            const char* difficulty;
        };
        for (const Case& c : {Case{0x1d00ffff, "1.000000"}, Case{0x1b0404cb, "16307.420939"}, Case{0x1e0fffff, "0.000244"}}) {
            {
                LOCK(cs_main);
                pindex->nBits = c.nBits;
            }
            page.findChild<QSpinBox*>("heightBox")->setValue(3);
            QTest::mouseClick(page.findChild<QToolButton*>("blockButton"), Qt::LeftButton);
            QCOMPARE(Text(page, "hardBox"), QString(c.difficulty));
        }
        {
            LOCK(cs_main);
            pindex->nBits = 0x8d00ffff;
            pindex->nNonce = 0xffffffff;
            pindex->nTime = 0x80000000;
        }
        QTest::mouseClick(page.findChild<QToolButton*>("blockButton"), Qt::LeftButton);
        QCOMPARE(Text(page, "bitsBox"), QString::number((int32_t)0x8d00ffff));
        QCOMPARE(Text(page, "nonceBox"), QString("-1"));
        // The time as a date (its 32 bits unsigned); the signed number in the tool tip.
        QCOMPARE(Text(page, "timeBox"), GUIUtil::dateTimeStr(qint64(0x80000000LL)));
        QCOMPARE(page.findChild<QLabel*>("timeBox")->toolTip(), QString("-2147483648"));
        {
            LOCK(cs_main);
            pindex->nBits = 0x1d00ffff;
            pindex->nTime = chain.EntryAt(1)->nTime + 2 * 1000;
        }
        // Difficulty 1 and 2000 s since block 1 over height 3: 2^32 / 666.67 s gives
        // 6442450 hashes per second.
        QTest::mouseClick(page.findChild<QToolButton*>("blockButton"), Qt::LeftButton);
        QCOMPARE(Text(page, "pawBox"), QString("6.442 KH/s"));
        QCOMPARE(getBlockHashrate(3), 6442450);
        {
            LOCK(cs_main);
            *pindex = saved;
        }
    }

    // Lookups outside the chain find nothing and never dereference a missing entry.
    void heightsOutsideTheChain()
    {
        for (int h : {-1, 1000}) {
            QVERIFY(getBlockIndex(h) == nullptr);
            QCOMPARE(getBlockHardness(h), 0.0);
            QCOMPARE(getBlockTime(h), 0);
            QCOMPARE(getBlocknBits(h), 0);
            QCOMPARE(getBlockNonce(h), 0);
            QCOMPARE(getBlockMerkle(h), std::string());
            QCOMPARE(getBlockDebug(h), std::string());
            QCOMPARE(getBlockHash(h).size(), size_t(66));
        }
        QCOMPARE(getBlockDebug(2), chain.EntryAt(2)->ToString());
        // Two hours after the best block: none in the last hour, the best one in the last
        // two, and every block (down to the time 0 below height 0) for a cutoff before 1970.
        SetMockTime(chain.pindexStaked->nTime + 7200);
        QCOMPARE(blocksInPastHours(1), 0);
        QCOMPARE(blocksInPastHours(2), 1);
        QCOMPARE(blocksInPastHours(500000), chain.pindexStaked->nHeight + 1);
        SetMockTime(chain.pindexStaked->nTime);
        QCOMPARE(convertCoins(150000000), 1.5);
    }

    void unknownTransaction()
    {
        BlockBrowser page;
        for (const QString& id : {QString(), QString("zz"), QString("0x") + QString(64, 'a'), QString("<i>id</i>")}) {
            Lookup(page, id);
            // No made-up figures for a transaction nobody knows.
            QCOMPARE(Text(page, "valueBox"), QString());
            QCOMPARE(Text(page, "feesBox"), QString());
            QCOMPARE(Text(page, "inputBox"), QString("fail"));
            QCOMPARE(Text(page, "outputBox"), QString("fail"));
            QCOMPARE(Text(page, "opInfo"), QString("fail"));
            QCOMPARE(Text(page, "txID"), id);
        }
        QCOMPARE(page.findChild<QLabel*>("txID")->textFormat(), Qt::PlainText);
    }

    void coinBaseAndCoinStake()
    {
        BlockBrowser page;
        const CTransaction& coinbase = chain.BlockAt(1).vtx[0];
        // Typed with blanks and a prefix, as the reader of ids allows.
        Lookup(page, "  0x" + Hex(coinbase));
        QCOMPARE(Text(page, "inputBox"), QString("fail"));
        QCOMPARE(Text(page, "feesBox"), QString("0.00 QNL"));
        int64_t nValue = 0;
        QString outputs;
        for (const CTxOut& out : coinbase.vout) {
            nValue += out.nValue;
            outputs += QString::fromStdString(AddressOf(harness::HarnessKey().GetPubKey().GetID())) + ": " +
                       TovisanUnits::formatWithUnit(TovisanUnits::QNL, out.nValue) + "\n";
        }
        QCOMPARE(Text(page, "valueBox"), TovisanUnits::formatWithUnit(TovisanUnits::QNL, nValue));
        QCOMPARE(Text(page, "outputBox"), outputs);

        // The coin-stake pays back more than it spends: a negative fee of the block's mint.
        const CBlock& staked = chain.BlockAt(chain.pindexStaked->nHeight);
        QVERIFY(staked.vtx[1].IsCoinStake());
        Lookup(page, Hex(staked.vtx[1]));
        QVERIFY(chain.pindexStaked->nMint > 0);
        QCOMPARE(Text(page, "feesBox"), TovisanUnits::formatWithUnit(TovisanUnits::QNL, -chain.pindexStaked->nMint));
        QVERIFY(Text(page, "inputBox").endsWith(" QNL\n"));
    }

    void inputsOutputsAndAmounts()
    {
        BlockBrowser page;
        const CKeyID a = NewKeyID(), b = NewKeyID();
        // Two outputs to one script: an input spending the second shows the first's value.
        const CTransaction prev = Pool({CTxIn(COutPoint(uint256(7), 0))},
                                       {CTxOut(150000000, PayTo(a)), CTxOut(1234567890000000LL, PayTo(a)), CTxOut(500000, PayTo(b))});
        const CTransaction tx = Pool({CTxIn(COutPoint(prev.GetHash(), 1)), CTxIn(COutPoint(prev.GetHash(), 2))},
                                     {CTxOut(150000000, PayTo(b)), CTxOut(1234567890000000LL, PayTo(a)), CTxOut(0, Remark("hi")),
                                      CTxOut(100000, CScript() << OP_1)});
        Lookup(page, Hex(tx));
        const QString qa = QString::fromStdString(AddressOf(a)), qb = QString::fromStdString(AddressOf(b));
        // The remark output is named as one; another output without address keeps the
        // empty address's text.
        // Every amount in the one form of the window (trailing zeros cut to two decimals).
        QCOMPARE(Text(page, "outputBox"), qb + ": 1.50 QNL\n" + qa + ": 12345678.90 QNL\nRemark: 0.00 QNL\n3QJmnh: 0.001 QNL\n");
        QCOMPARE(Text(page, "inputBox"), qa + ": 1.50 QNL\n" + qb + ": 0.005 QNL\n");
        QCOMPARE(Text(page, "valueBox"), QString("12345680.401 QNL"));
        // In: 1.5 + 0.005; out: 1.5 + 12345678.9 + 0.001.
        QCOMPARE(Text(page, "feesBox"), TovisanUnits::formatWithUnit(TovisanUnits::QNL, (150000000 + 500000) - 1234568040100000LL));

        // A previous transaction that is unknown: inputs "fail", fee 0, outputs still listed.
        const CTransaction orphan = Pool({CTxIn(COutPoint(prev.GetHash(), 0)), CTxIn(COutPoint(uint256(99), 0))},
                                         {CTxOut(100000000, PayTo(a))});
        Lookup(page, Hex(orphan));
        QCOMPARE(Text(page, "inputBox"), QString("fail"));
        QCOMPARE(Text(page, "feesBox"), QString("0.00 QNL"));
        QCOMPARE(Text(page, "outputBox"), qa + ": 1.00 QNL\n");
    }

    void remarks_data()
    {
        QTest::addColumn<QList<QByteArray>>("scripts");
        QTest::addColumn<QByteArray>("remark");
        auto script = [](const CScript& s) { return QByteArray(reinterpret_cast<const char*>(s.data()), (int)s.size()); };
        auto push = [](const char* psz) { return std::vector<unsigned char>(psz, psz + strlen(psz)); };
        QTest::newRow("text") << QList<QByteArray>{script(Remark("hello"))} << QByteArray("hello");
        QTest::newRow("markup shown as text") << QList<QByteArray>{script(Remark("<b>x</b>"))} << QByteArray("<b>x</b>");
        // "ab" is the number 25185 in the text form: pairs 25 and 18, the odd 5 dropped.
        QTest::newRow("short push garbled") << QList<QByteArray>{script(Remark("ab"))} << QByteArray("\x25\x18");
        QTest::newRow("cut at zero byte") << QList<QByteArray>{script(Remark(std::string("hi\0there", 8)))} << QByteArray("hi");
        QTest::newRow("two OP_RETURN") << QList<QByteArray>{script(CScript() << OP_RETURN << push("hello") << OP_RETURN)}
                                       << QByteArray();
        QTest::newRow("bare OP_RETURN") << QList<QByteArray>{script(CScript() << OP_RETURN)} << QByteArray();
        QTest::newRow("OP_RETURN inside a push") << QList<QByteArray>{script(CScript() << push("j-hello"))} << QByteArray();
        QTest::newRow("joined") << QList<QByteArray>{script(Remark("hello")), script(CScript() << OP_1), script(Remark("world"))}
                                << QByteArray("helloworld");
    }

    void remarks()
    {
        QFETCH(QList<QByteArray>, scripts);
        QFETCH(QByteArray, remark);
        std::vector<CTxOut> vout;
        for (const QByteArray& bytes : scripts)
            vout.push_back(CTxOut(0, CScript(reinterpret_cast<const unsigned char*>(bytes.constData()), reinterpret_cast<const unsigned char*>(bytes.constData()) + bytes.size())));
        const CTransaction tx = Pool({CTxIn(COutPoint(uint256(5), 0))}, vout);

        BlockBrowser page;
        LogCapture log;
        Lookup(page, Hex(tx));
        const std::string text = log.Text();
        QCOMPARE(Text(page, "opInfo"), QString::fromUtf8(remark));
        QCOMPARE(page.findChild<QLabel*>("opInfo")->textFormat(), Qt::PlainText);
        // One script line per output, whether or not debug logging is on.
        size_t n = 0;
        for (size_t pos = text.find("get OP_RETURN strOP="); pos != std::string::npos; pos = text.find("get OP_RETURN strOP=", pos + 1))
            ++n;
        QCOMPARE(n, vout.size());
    }

    void remarkLogLines()
    {
        const CTransaction tx = Pool({CTxIn(COutPoint(uint256(5), 0))}, {CTxOut(0, Remark("hello"))});
        LogCapture log;
        QCOMPARE(getOutputOP(tx.GetHash().GetHex()), std::string("hello"));
        const std::string text = log.Text();
        QVERIFY(text.find("get OP_RETURN strOP=OP_RETURN 68656c6c6f\n") != std::string::npos);
        QVERIFY(text.find("get OP_RETURN strCode=68656c6c6f\n") != std::string::npos);
        QVERIFY(text.find("get OP_RETURN itoascii=h\n") != std::string::npos);
        // The inputs and outputs of the form are plain text too.
        BlockBrowser page;
        QCOMPARE(page.findChild<QLabel*>("inputBox")->textFormat(), Qt::PlainText);
        QCOMPARE(page.findChild<QLabel*>("outputBox")->textFormat(), Qt::PlainText);
    }
};

QUARNEL_QT_TEST_SUITE(BlockBrowser, BlockBrowserTests);

#include "blockbrowser_tests.moc"
