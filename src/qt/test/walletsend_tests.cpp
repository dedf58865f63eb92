// The wallet model's three sending operations on a real chain with file-backed wallets:
// the checks in their order, remark outputs, labels, hex-only payments, quick payments,
// the fee question (asked with no lock held, no changes nothing, a coin spent while it
// was open) and coin control.
#include "test_util.h"
#include "wallet_chain.h"

#include "test/failing_writes.h"
#include "test/log_capture.h"
#include "test/reset_hooks.h"
#include "test/rpc_command_util.h"

#include "walletmodel.h"

#include "base58.h"
#include "coincontrol.h"
#include "interpreter.h"
#include "serialize.h"
#include "standard.h"
#include "ui_interface.h"
#include "utilstrencodings.h"
#include "walletkeys.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

using QuarnelQtTest::WalletChain;

namespace {

const qint64 COIN_ = 100000000;

// Answers the fee question for as long as it lives, counting the questions.
struct FeeAnswer {
    int nAsked = 0;
    int64_t nLastFee = -1;
    std::string strCaption;
    std::function<bool()> fnAnswer;
    boost::signals2::scoped_connection conn;
    explicit FeeAnswer(std::function<bool()> fn) : fnAnswer(std::move(fn))
    {
        conn = uiInterface.ThreadSafeAskFee.connect([this](int64_t nFee, const std::string& strCaptionIn) {
            ++nAsked;
            nLastFee = nFee;
            strCaption = strCaptionIn;
            return fnAnswer();
        });
    }
};

// Counts the wallet's address-book changes: each write of a label announces one.
struct BookWrites {
    int n = 0;
    boost::signals2::scoped_connection conn;
    explicit BookWrites(CWallet& wallet)
        : conn(wallet.NotifyAddressBookChanged.connect(
              [this](CWallet*, const CTxDestination&, const std::string&, bool, ChangeType) { ++n; }))
    {
    }
};

// True when another thread can take cs_main and the wallet's lock right now.
bool LocksFreeElsewhere(CWallet& wallet)
{
    std::atomic<bool> fFree{false};
    std::thread t([&] {
        TRY_LOCK(cs_main, lockMain);
        if (!lockMain)
            return;
        TRY_LOCK(wallet.cs_wallet, lockWallet);
        fFree = (bool)lockWallet;
    });
    t.join();
    return fFree;
}

QString NewAddressOf(CWallet& wallet)
{
    LOCK(wallet.cs_wallet);
    return QString::fromStdString(CTovisanAddress(wallet.GenerateNewKey().GetID()).ToString());
}

SendCoinsRecipient Recipient(const QString& address, qint64 amount, const QString& label = QString(),
                             const QString& payInfo = QString())
{
    SendCoinsRecipient rcp;
    rcp.address = address;
    rcp.amount = amount;
    rcp.label = label;
    rcp.payInfo = payInfo;
    return rcp;
}

CWalletTx WalletTx(CWallet& wallet, const QString& hex)
{
    LOCK(wallet.cs_wallet);
    uint256 hash;
    hash.SetHex(hex.toStdString());
    auto it = wallet.mapWallet.find(hash);
    return it == wallet.mapWallet.end() ? CWalletTx() : it->second;
}

// A wallet with one confirmed coin of nValue paid by the miner.
struct Funded {
    wallet_test::TestWallet* wallet;
    QString address;
};

Funded FundNewWallet(WalletChain& chain, CWallet& miner, const std::string& strFile, std::vector<qint64> vValues)
{
    Funded f;
    f.wallet = chain.NewWallet(strFile, false);
    f.address = NewAddressOf(*f.wallet);
    for (qint64 nValue : vValues) {
        CWalletTx wtx;
        const std::string strError =
            miner.SendMoneyToDestination(CTovisanAddress(f.address.toStdString()).Get(), nValue, wtx);
        if (!strError.empty())
            qWarning("funding failed: %s", strError.c_str());
    }
    chain.MinePool();
    return f;
}

// What most cases start from: a chain of four blocks mined to the miner's wallet, a
// payer's wallet that the miner paid coins of the given values (confirmed), and the
// payer's model. Start is false when the chain could not be started or mined.
struct SendSetUp {
    WalletChain chain;
    wallet_test::TestWallet* miner = nullptr;
    Funded payer{};
    std::unique_ptr<WalletModel> model;

    bool Start(std::vector<qint64> vValues)
    {
        if (!chain.Start())
            return false;
        miner = chain.NewWallet("miner.dat", true);
        if (!chain.Mine(4))
            return false;
        payer = FundNewWallet(chain, *miner, "payer.dat", std::move(vValues));
        model = std::make_unique<WalletModel>(payer.wallet, nullptr);
        return true;
    }
};

} // namespace

class WalletSendTests : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { nTransactionFee = 10000; }
    void cleanup() { nTransactionFee = 10000; }

    void checksRunInTheirOrder()
    {
        SendSetUp s;
        QVERIFY(s.Start({5 * COIN_}));
        const QString to = NewAddressOf(*s.miner);
        const QString bad = to.left(33) + (to.endsWith('z') ? "y" : "z");
        QCOMPARE(s.model->getBalance(), 5 * COIN_);
        FeeAnswer yes([] { return true; });

        struct Case {
            const char* name;
            QList<SendCoinsRecipient> recipients;
            int status;
            qint64 fee;
            const char* word;
        };
        const std::vector<Case> cases = {
            {"zero amount before a bad address", {Recipient(to, 0), Recipient(bad, COIN_)}, WalletModel::InvalidAmount, 0,
             "InvalidAmount"},
            {"bad address before its zero amount", {Recipient(bad, 0)}, WalletModel::InvalidAddress, 0, "InvalidAddress"},
            {"negative amount", {Recipient(to, -1)}, WalletModel::InvalidAmount, 0, "InvalidAmount"},
            {"duplicate", {Recipient(to, COIN_), Recipient(to, COIN_)}, WalletModel::DuplicateAddress, 0,
             "DuplicateAddress"},
            {"over balance", {Recipient(to, 5 * COIN_ + 1)}, WalletModel::AmountExceedsBalance, 0,
             "AmountExceedsBalance"},
            {"total beyond 64 bits", {Recipient(to, std::numeric_limits<qint64>::max()), Recipient(NewAddressOf(*s.miner), 2)},
             WalletModel::AmountExceedsBalance, 0, "AmountExceedsBalance"},
            {"with the fee", {Recipient(to, 5 * COIN_ - 9999)}, WalletModel::AmountWithFeeExceedsBalance, 10000,
             "AmountWithFeeExceedsBalance"},
            // Covers amount and fee, not the remark's 1000000 units: the creation fails
            // with a fee that still fits, so it is no fee failure.
            {"remark beyond the balance", {Recipient(to, 5 * COIN_ - 20000, "", "abc")},
             WalletModel::TransactionCreationFailed, 0, "TransactionCreationFailed"},
        };
        for (const Case& c : cases) {
            const WalletModel::SendCoinsReturn r = s.model->sendCoins(c.recipients, nullptr);
            QVERIFY2(r.status == c.status, c.name);
            QVERIFY2(r.fee == c.fee, c.name);
            QVERIFY2(r.hex.isEmpty(), c.name);
            QVERIFY2(s.model->hashCoins(c.recipients, nullptr) == QString(c.word), c.name);
        }
        QCOMPARE(yes.nAsked, 0);

        // An empty list: success that sends nothing.
        const WalletModel::SendCoinsReturn empty = s.model->sendCoins({}, nullptr);
        QCOMPARE(empty.status, (int)WalletModel::SendSucceeded);
        QCOMPARE(empty.fee, 0LL);
        QVERIFY(empty.hex.isEmpty());
        QCOMPARE(s.model->hashCoins({}, nullptr), QString("Empty"));

        // The fee setting is what the check returns.
        nTransactionFee = 30000;
        const WalletModel::SendCoinsReturn withFee = s.model->sendCoins({Recipient(to, 5 * COIN_ - 29999)}, nullptr);
        QCOMPARE(withFee.status, (int)WalletModel::AmountWithFeeExceedsBalance);
        QCOMPARE(withFee.fee, 30000LL);

        // Creation that fails for want of the fee: the wallet's fee comes back.
        nTransactionFee = 0;
        const WalletModel::SendCoinsReturn byFee = s.model->sendCoins({Recipient(to, 5 * COIN_ - 1)}, nullptr);
        QCOMPARE(byFee.status, (int)WalletModel::AmountWithFeeExceedsBalance);
        QCOMPARE(byFee.fee, 10000LL);
        QCOMPARE(s.model->hashCoins({Recipient(to, 5 * COIN_ - 1)}, nullptr), QString("AmountWithFeeExceedsBalance"));
        nTransactionFee = 10000;

        // A locked wallet cannot sign: creation fails, not for the fee.
        QVERIFY(s.payer.wallet->EncryptStore());
        const WalletModel::SendCoinsReturn locked = s.model->sendCoins({Recipient(to, COIN_)}, nullptr);
        QCOMPARE(locked.status, (int)WalletModel::TransactionCreationFailed);
        QCOMPARE(locked.fee, 0LL);
        QCOMPARE(yes.nAsked, 0);
        QCOMPARE(s.model->getBalance(), 5 * COIN_);
    }

    void remarkOutputLabelsAndLogLines()
    {
        SendSetUp s;
        QVERIFY(s.Start({20 * COIN_}));
        const QString fresh = NewAddressOf(*s.miner);
        const QString same = NewAddressOf(*s.miner);
        const QString other = NewAddressOf(*s.miner);
        s.payer.wallet->SetAddressBookName(CTovisanAddress(same.toStdString()).Get(), "Shop");
        s.payer.wallet->SetAddressBookName(CTovisanAddress(other.toStdString()).Get(), "Old");
        FeeAnswer yes([] { return true; });
        BookWrites writes(*s.payer.wallet);

        LogCapture log;
        const WalletModel::SendCoinsReturn r = s.model->sendCoins(
            {Recipient(fresh, COIN_, QString(), "abc"), Recipient(same, 2 * COIN_, "Shop"),
             Recipient(other, 3 * COIN_, QString::fromUtf8("Caf\xc3\xa9"), QString::fromUtf8("\xc3\xa9x\0yz", 5))},
            nullptr);
        const std::string strLog = log.Text();
        QCOMPARE(r.status, (int)WalletModel::SendSucceeded);
        QCOMPARE(r.fee, 0LL);
        QCOMPARE(r.hex.size(), 64);
        QCOMPARE(yes.nAsked, 1);
        QCOMPARE(yes.strCaption, std::string("Sending..."));
        QCOMPARE(yes.nLastFee, 10000LL);

        const CWalletTx wtx = WalletTx(*s.payer.wallet, r.hex);
        QCOMPARE(QString::fromStdString(wtx.GetHash().GetHex()), r.hex);
        // Recipient, remark, recipient, recipient, remark, and the change somewhere.
        QCOMPARE((int)wtx.vout.size(), 6);
        std::vector<CTxOut> vPaid;
        for (const CTxOut& out : wtx.vout)
            if (!s.payer.wallet->IsChange(out))
                vPaid.push_back(out);
        QCOMPARE((int)vPaid.size(), 5);
        CScript scriptFresh;
        scriptFresh.SetDestination(CTovisanAddress(fresh.toStdString()).Get());
        QVERIFY(vPaid[0].scriptPubKey == scriptFresh);
        QCOMPARE(vPaid[0].nValue, COIN_);
        QCOMPARE(HexStr(vPaid[1].scriptPubKey), std::string("6a03616263"));
        QCOMPARE(vPaid[1].nValue, (int64_t)1000000);
        QCOMPARE(vPaid[3].nValue, 3 * COIN_);
        // The remark's UTF-8 bytes, cut at the zero byte.
        QCOMPARE(HexStr(vPaid[4].scriptPubKey), std::string("6a03c3a978"));
        QCOMPARE(vPaid[4].nValue, (int64_t)1000000);
        QVERIFY(strLog.find("insert scriptP=" + vPaid[1].scriptPubKey.ToString() + "\n") != std::string::npos);
        QVERIFY(strLog.find("insert scriptP=" + vPaid[4].scriptPubKey.ToString() + "\n") != std::string::npos);

        // Labels: the new address with an empty label, the changed one; not the same one.
        QCOMPARE(writes.n, 2);
        std::map<std::string, std::string> names = QuarnelQtTest::AddressBookInFile("payer.dat");
        QCOMPARE(names.count(fresh.toStdString()), (size_t)1);
        QCOMPARE(names[fresh.toStdString()], std::string());
        QCOMPARE(names[same.toStdString()], std::string("Shop"));
        QCOMPARE(names[other.toStdString()], std::string("Caf\xc3\xa9"));

        // The payment went into the pool and reaches the chain.
        QVERIFY(s.chain.MinePool());
        LOCK(cs_main);
        QCOMPARE(WalletTx(*s.payer.wallet, r.hex).GetDepthInMainChain(), 1);
    }

    // The wallet file refuses one write of the payment after another, up to its commit:
    // each time the send fails as a failed commit, and the payee is neither in the book
    // nor in the file nor announced. Then the disk takes writes and the payee is filed.
    void aPaymentTheFileRefusesFilesNoPayee()
    {
        SendSetUp s;
        QVERIFY(s.Start({5 * COIN_}));
        // A key no wallet here holds: only the payer's file is written.
        CKey keyPayee;
        keyPayee.MakeNewKey(true);
        const CTxDestination destPayee = keyPayee.GetPubKey().GetID();
        const QString to = QString::fromStdString(CTovisanAddress(destPayee).ToString());
        FeeAnswer yes([] { return true; });
        BookWrites writes(*s.payer.wallet);
        const size_t nTransactions = s.payer.wallet->mapWallet.size();
        const std::map<std::string, std::string> namesBefore = QuarnelQtTest::AddressBookInFile("payer.dat");
        {
            // A full key pool: the payment's change key then costs no write before its commit.
            CReserveKey reservekey(s.payer.wallet);
            CPubKey pubkey;
            QVERIFY(reservekey.GetReservedKey(pubkey));
        }

        WalletModel::SendCoinsReturn r;
        int nAfter = 0;
        for (;; nAfter++) {
            r = db_test::WithWritesFailingAfter(nAfter, [&] { return s.model->sendCoins({Recipient(to, COIN_, "Payee")}, nullptr); });
            if (r.status != WalletModel::CommitFailed)
                break;
            QVERIFY(r.hex.isEmpty());
            QCOMPARE(s.payer.wallet->mapWallet.size(), nTransactions);
            QCOMPARE(s.payer.wallet->mapAddressBook.count(destPayee), (size_t)0);
            QCOMPARE(writes.n, 0);
            QVERIFY(QuarnelQtTest::AddressBookInFile("payer.dat") == namesBefore);
            QVERIFY(nAfter < 20);
        }
        // At least the payment, its coin, the label and the commit were refused in turn.
        QVERIFY(nAfter >= 4);
        QCOMPARE(r.status, (int)WalletModel::SendSucceeded);
        QCOMPARE(writes.n, 1);
        QCOMPARE(s.payer.wallet->mapAddressBook.at(destPayee), std::string("Payee"));
        QCOMPARE(QuarnelQtTest::AddressBookInFile("payer.dat").at(to.toStdString()), std::string("Payee"));
        QCOMPARE(s.payer.wallet->mapWallet.size(), nTransactions + 1);
        LOCK(cs_main);
        QVERIFY(mempool.exists(WalletTx(*s.payer.wallet, r.hex).GetHash()));
    }

    void hashCoinsCommitsNothing()
    {
        SendSetUp s;
        QVERIFY(s.Start({7 * COIN_}));
        const QString to = NewAddressOf(*s.miner);
        bool fLocksFree = false;
        FeeAnswer yes([&] {
            fLocksFree = LocksFreeElsewhere(*s.payer.wallet);
            return true;
        });
        BookWrites writes(*s.payer.wallet);
        const size_t nTransactions = s.payer.wallet->mapWallet.size();
        const std::set<int64_t> setPool = s.payer.wallet->setKeyPool;

        LogCapture log;
        const QString hex = s.model->hashCoins({Recipient(to, 2 * COIN_, "label")}, nullptr);
        const std::string strLog = log.Text();
        QVERIFY(fLocksFree); // the question was asked with cs_main and cs_wallet free
        QVERIFY(hex.size() > 64);
        QVERIFY(!hex.contains(QRegularExpression("[^0-9a-f]")));
        const std::vector<unsigned char> vch = ParseHex(hex.toStdString());
        CDataStream ss(vch, STREAM_NETWORK, 20001);
        CTransaction tx;
        ss >> tx;
        QVERIFY(ss.empty());
        QVERIFY(strLog.find("hashCoins, strTxID = " + tx.GetHash().GetHex() + "\n") != std::string::npos);
        QVERIFY(strLog.find("hashCoins, 1...strTxHash = " + hex.toStdString() + "\n") != std::string::npos);

        // Signed over the payer's coin.
        QCOMPARE((int)tx.vin.size(), 1);
        const CWalletTx coin = WalletTx(*s.payer.wallet, QString::fromStdString(tx.vin[0].prevout.hash.GetHex()));
        QVERIFY(!coin.IsNull());
        QVERIFY(VerifySignature(coin, tx, 0, 0, 0));
        QVERIFY(!coin.IsSpent(tx.vin[0].prevout.n));
        // Nothing stored, nothing marked, no label; the change key is back in the pool.
        QCOMPARE(s.payer.wallet->mapWallet.size(), nTransactions);
        QVERIFY(std::includes(s.payer.wallet->setKeyPool.begin(), s.payer.wallet->setKeyPool.end(), setPool.begin(),
                              setPool.end()));
        QCOMPARE(writes.n, 0);
        QCOMPARE(s.model->getBalance(), 7 * COIN_);
        // The change pays to the key the pool hands out next.
        CTxDestination change;
        for (const CTxOut& out : tx.vout)
            if (out.nValue != 2 * COIN_)
                QVERIFY(ExtractDestination(out.scriptPubKey, change));
        {
            CReserveKey next(s.payer.wallet);
            CPubKey pubkey;
            QVERIFY(next.GetReservedKey(pubkey));
            QVERIFY(CTxDestination(pubkey.GetID()) == change);
        }

        // A second call may build another transaction over the same coin.
        const QString hex2 = s.model->hashCoins({Recipient(to, 2 * COIN_, "label")}, nullptr);
        QVERIFY(hex2.size() > 64);
        QCOMPARE(s.payer.wallet->mapWallet.size(), nTransactions);
    }

    void noAtTheFeeQuestionChangesNothing()
    {
        SendSetUp s;
        QVERIFY(s.Start({3 * COIN_, 4 * COIN_}));
        const QString to = NewAddressOf(*s.miner);
        FeeAnswer no([] { return false; });
        BookWrites writes(*s.payer.wallet);
        const size_t nTransactions = s.payer.wallet->mapWallet.size();
        const std::set<int64_t> setPool = s.payer.wallet->setKeyPool;

        const WalletModel::SendCoinsReturn r = s.model->sendCoins({Recipient(to, 2 * COIN_, "x")}, nullptr);
        QCOMPARE(r.status, (int)WalletModel::Aborted);
        QVERIFY(r.hex.isEmpty());
        QCOMPARE(s.model->hashCoins({Recipient(to, 2 * COIN_)}, nullptr), QString("Aborted"));
        const WalletModel::SendCoinsReturn q = s.model->quickCoins(to.toStdString(), 5 * COIN_, nullptr);
        QCOMPARE(q.status, (int)WalletModel::Aborted);
        QCOMPARE(no.nAsked, 3);
        QCOMPARE(s.payer.wallet->mapWallet.size(), nTransactions);
        QVERIFY(std::includes(s.payer.wallet->setKeyPool.begin(), s.payer.wallet->setKeyPool.end(), setPool.begin(),
                              setPool.end()));
        QCOMPARE(writes.n, 0);
        QCOMPARE(s.model->getBalance(), 7 * COIN_);
        for (const auto& item : s.payer.wallet->mapWallet)
            for (unsigned int n = 0; n < item.second.vout.size(); n++)
                QVERIFY(!item.second.IsSpent(n));
    }

    // While the user reads the fee question no lock is held, so another payment can
    // spend the same coin; the answer yes must then store nothing.
    void coinSpentWhileAskingStoresNothing()
    {
        SendSetUp s;
        QVERIFY(s.Start({5 * COIN_}));
        const CTxDestination elsewhere = CTovisanAddress(NewAddressOf(*s.miner).toStdString()).Get();
        const QString to = NewAddressOf(*s.miner);
        std::string strOther;
        uint256 hashOther;
        FeeAnswer spendFirst([&] {
            CWalletTx wtx;
            strOther = s.payer.wallet->SendMoneyToDestination(elsewhere, COIN_, wtx);
            hashOther = wtx.GetHash();
            return true;
        });
        BookWrites writes(*s.payer.wallet);
        const size_t nTransactions = s.payer.wallet->mapWallet.size();

        const WalletModel::SendCoinsReturn r = s.model->sendCoins({Recipient(to, 2 * COIN_, "late")}, nullptr);
        QCOMPARE(strOther, std::string());
        QCOMPARE(r.status, (int)WalletModel::TransactionCreationFailed);
        QVERIFY(r.hex.isEmpty());
        // Only the other payment is stored; no label was written for the refused one.
        QCOMPARE(s.payer.wallet->mapWallet.size(), nTransactions + 1);
        QVERIFY(s.payer.wallet->mapWallet.count(hashOther));
        QCOMPARE(writes.n, 0);

        // The quick payment checks the same.
        Funded quick = FundNewWallet(s.chain, *s.miner, "quick.dat", {COIN_, COIN_});
        WalletModel quickModel(quick.wallet, nullptr);
        spendFirst.fnAnswer = [&] {
            CWalletTx wtx;
            strOther = quick.wallet->SendMoneyToDestination(elsewhere, 15 * COIN_ / 10, wtx);
            return true;
        };
        const size_t nQuick = quick.wallet->mapWallet.size();
        const WalletModel::SendCoinsReturn q = quickModel.quickCoins(to.toStdString(), 2 * COIN_, nullptr);
        QCOMPARE(strOther, std::string());
        QCOMPARE(q.status, (int)WalletModel::TransactionCreationFailed);
        QCOMPARE(quick.wallet->mapWallet.size(), nQuick + 1);
    }

    void quickCoinsGathersSmallCoins()
    {
        SendSetUp s;
        QVERIFY(s.Start({COIN_, COIN_, COIN_, COIN_, COIN_}));
        const QString to = NewAddressOf(*s.miner);
        FeeAnswer yes([] { return true; });
        BookWrites writes(*s.payer.wallet);

        struct Case {
            std::string address;
            qint64 amount;
            int status;
            const char* line;
        };
        const std::vector<Case> refusals = {
            {"not an address", COIN_, WalletModel::InvalidAddress, nullptr},
            {to.toStdString(), 0, WalletModel::InvalidAmount, "quickCoins dbAmount<=0......\n"},
            {to.toStdString(), 5 * COIN_ + 1, WalletModel::AmountExceedsBalance, "quickCoins dbAmount > nBalance......\n"},
        };
        for (const Case& c : refusals) {
            LogCapture log;
            const WalletModel::SendCoinsReturn r = s.model->quickCoins(c.address, c.amount, nullptr);
            QCOMPARE(r.status, c.status);
            if (c.line)
                QVERIFY(log.Contains(c.line));
        }
        LogCapture log;
        const WalletModel::SendCoinsReturn r = s.model->quickCoins(to.toStdString(), 35 * COIN_ / 10, nullptr);
        const std::string strLog = log.Text();
        QCOMPARE(r.status, (int)WalletModel::SendSucceeded);
        // Three whole coins fit in 3.5; the fee of 10000 comes out of them.
        QCOMPARE(r.fee, 3 * COIN_ - 10000);
        QCOMPARE(yes.nLastFee, 10000LL);
        QVERIFY(strLog.find(strprintf("quickCoins fCreated = 1,dbAmount=%d, txValue=%d, nFeeRequired=10000\n",
                                      35 * COIN_ / 10, 3 * COIN_ - 10000)) != std::string::npos);
        QVERIFY(strLog.find("quickCoins CommitTransaction......\n") != std::string::npos);
        const CWalletTx wtx = WalletTx(*s.payer.wallet, r.hex);
        QCOMPARE((int)wtx.vin.size(), 3);
        QCOMPARE((int)wtx.vout.size(), 1);
        QCOMPARE(wtx.vout[0].nValue, 3 * COIN_ - 10000);
        QCOMPARE(writes.n, 0); // no address-book entry
        QCOMPARE(s.model->getBalance(), 2 * COIN_);

        // Nothing to gather under the amount: creation fails; not for the fee.
        LogCapture failed;
        const WalletModel::SendCoinsReturn none = s.model->quickCoins(to.toStdString(), COIN_ / 2, nullptr);
        QCOMPARE(none.status, (int)WalletModel::TransactionCreationFailed);
        QVERIFY(failed.Contains("quickCoins fCreated = 0,"));
        QVERIFY(failed.Contains("quickCoins Transaction Creation Failed......\n"));
    }

    void coinControlSpendsExactlyTheChosenCoins()
    {
        SendSetUp s;
        QVERIFY(s.Start({COIN_, 2 * COIN_, 3 * COIN_, 4 * COIN_}));
        const QString to = NewAddressOf(*s.miner);
        FeeAnswer yes([] { return true; });

        std::vector<COutPoint> vAll;
        {
            LOCK(s.payer.wallet->cs_wallet);
            for (const auto& item : s.payer.wallet->mapWallet)
                for (unsigned int n = 0; n < item.second.vout.size(); n++)
                    if (s.payer.wallet->IsMine(item.second.vout[n]))
                        vAll.push_back(COutPoint(item.first, n));
        }
        QCOMPARE((int)vAll.size(), 4);
        CCoinControl coinControl;
        coinControl.Choose(vAll[0]);
        coinControl.Choose(vAll[2]);
        const qint64 nChosen = s.model->getBalance(&coinControl);
        // More than the chosen coins hold: refused although the wallet has enough.
        QCOMPARE(s.model->sendCoins({Recipient(to, nChosen)}, &coinControl).status,
                 (int)WalletModel::AmountWithFeeExceedsBalance);
        const WalletModel::SendCoinsReturn r = s.model->sendCoins({Recipient(to, COIN_ / 2)}, &coinControl);
        QCOMPARE(r.status, (int)WalletModel::SendSucceeded);
        const CWalletTx wtx = WalletTx(*s.payer.wallet, r.hex);
        std::set<COutPoint> setSpent;
        for (const CTxIn& txin : wtx.vin)
            setSpent.insert(txin.prevout);
        QCOMPARE(setSpent, (std::set<COutPoint>{vAll[0], vAll[2]}));

        // The node's own answer over the command table, from the pool and then the chain.
        for (int nPass = 0; nPass < 2; nPass++) {
            const rpc_test::Reply reply = rpc_test::Call("getrawtransaction", {json::Value(r.hex.toStdString()), 1});
            QCOMPARE(reply.nCode, 0);
            std::set<COutPoint> setRpc;
            for (const json::Value& in : json::find_value(reply.result.get_obj(), "vin").get_array()) {
                uint256 hash;
                hash.SetHex(json::find_value(in.get_obj(), "txid").get_str());
                setRpc.insert(COutPoint(hash, json::find_value(in.get_obj(), "vout").get_int()));
            }
            QCOMPARE(setRpc, setSpent);
            QVERIFY(s.chain.MinePool());
        }
    }

    // Speed, reported and not asserted: sendCoins with 10 recipients against the wallet's
    // own creation and commit of the same payments, taking turns on one wallet.
    void sendCoinsAgainstCreateAndCommit()
    {
        SendSetUp s;
        QVERIFY(s.Start(std::vector<qint64>(24, 10 * COIN_)));
        FeeAnswer yes([] { return true; });
        QList<SendCoinsRecipient> recipients;
        std::vector<std::pair<CScript, int64_t>> vecSend;
        for (int i = 0; i < 10; i++) {
            const QString address = NewAddressOf(*s.miner);
            recipients << Recipient(address, COIN_ / 10 + i, "payee");
            CScript script;
            script.SetDestination(CTovisanAddress(address.toStdString()).Get());
            vecSend.push_back(std::make_pair(script, COIN_ / 10 + i));
        }
        // The labels are written once, by the first send.
        QCOMPARE(s.model->sendCoins(recipients, nullptr).status, (int)WalletModel::SendSucceeded);
        QElapsedTimer timer;
        qint64 nModelNs = 0, nWalletNs = 0;
        for (int i = 0; i < 8; i++) {
            timer.start();
            const WalletModel::SendCoinsReturn r = s.model->sendCoins(recipients, nullptr);
            nModelNs += timer.nsecsElapsed();
            QCOMPARE(r.status, (int)WalletModel::SendSucceeded);
            timer.start();
            {
                LOCK2(cs_main, s.payer.wallet->cs_wallet);
                CWalletTx wtx;
                CReserveKey reservekey(s.payer.wallet);
                int64_t nFee = 0;
                QVERIFY(s.payer.wallet->CreateTransaction(vecSend, wtx, reservekey, nFee));
                QVERIFY(s.payer.wallet->CommitTransaction(wtx, reservekey));
            }
            nWalletNs += timer.nsecsElapsed();
        }
        qInfo("sendCoins with 10 recipients: %.2f ms, create and commit alone: %.2f ms, ratio %.2f",
              nModelNs / 8e6, nWalletNs / 8e6, (double)nModelNs / nWalletNs);
    }
};

QUARNEL_QT_TEST_SUITE(WalletSend, WalletSendTests);
#include "walletsend_tests.moc"
