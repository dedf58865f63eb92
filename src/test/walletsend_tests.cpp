// Paying from a wallet on a regression-test node: the spendable listing and coin
// control, a payment with its fee, change and receiver, the fee that follows the size,
// the quick send's input cap and fee, every text of the one-call sends, a refused
// commit, and a process killed right after a commit.
#include "wallet.h"

#include "base58.h"
#include "coincontrol.h"
#include "mempoolaccept.h"
#include "test/blockchain_harness.h"
#include "test/db_test_util.h"
#include "test/failing_writes.h"
#include "test/log_capture.h"
#include "test/reset_hooks.h"
#include "test/wallet_test_util.h"
#include "ui_interface.h"
#include "util.h"
#include "utiltime.h"
#include "walletdb.h"
#include "walletinterface.h"

#include <gtest/gtest.h>

#include <memory>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <set>
#include <string>
#include <vector>

using harness::BlockChainHarness;

namespace {

const int64_t COIN_ = 100000000;
const int64_t CENT_ = 1000000;
const int64_t REWARD = POW_BLOCK_REWARD;

// A node whose blocks pay the harness key, held by the registered wallet "a.dat"; more
// wallets, each with a fresh key of its own, on request. Coinbases mature after two
// blocks.
class WalletSendTest : public BlockChainHarness
{
protected:
    void SetUp() override
    {
        BlockChainHarness::SetUp();
        ResetBitdbForTests();
        nCoinbaseMaturity = 2;
        walletA = NewWallet("a.dat");
        {
            LOCK(walletA->cs_wallet);
            ASSERT_TRUE(walletA->AddKeyPubKey(key, key.GetPubKey()));
        }
    }

    void TearDown() override
    {
        UnregisterAllWallets();
        vWallets.clear();
        ResetBitdbForTests();
        fWalletUnlockStakingOnly = false;
        nTransactionFee = 10000;
        nMinimumInputValue = 0;
        BlockChainHarness::TearDown();
    }

    // A registered wallet of a new file with one key of its own (its destination).
    wallet_test::TestWallet* NewWallet(const std::string& strFile, CTxDestination* pdest = nullptr)
    {
        {
            CWalletDB walletdb(strFile, "cr+");
        }
        vWallets.push_back(std::make_unique<wallet_test::TestWallet>(strFile));
        wallet_test::TestWallet* pwallet = vWallets.back().get();
        {
            LOCK(pwallet->cs_wallet);
            const CPubKey pubkey = pwallet->GenerateNewKey();
            if (pdest)
                *pdest = pubkey.GetID();
        }
        RegisterWallet(pwallet);
        return pwallet;
    }

    CBlockIndex* MineWith(const std::vector<CTransaction>& vtx)
    {
        CBlock block = NewPoWBlock(Tip(), vtx);
        EXPECT_TRUE(Submit(block));
        return Index(block);
    }

    // A new wallet "e.dat", funded with one coin by walletA, that believes a coin unspent
    // which the memory pool knows spent (a copy of the file paid it to destB): prevout.
    // Its next payment over that coin is refused by the pool. Null on failure.
    wallet_test::TestWallet* WalletWithACoinSpentInACopy(const CTxDestination& destB, COutPoint& prevout)
    {
        CTxDestination destE;
        wallet_test::TestWallet* walletE = NewWallet("e.dat", &destE);
        CWalletTx wtxFund;
        if (walletA->SendMoneyToDestination(destE, 5 * COIN_, wtxFund, false) != "")
            return nullptr;
        MineWith({wtxFund});
        CWalletTx wtxFirst;
        if (walletE->SendMoneyToDestination(destB, COIN_, wtxFirst, false) != "")
            return nullptr;
        prevout = wtxFirst.vin[0].prevout;
        LOCK(walletE->cs_wallet);
        walletE->mapWallet.at(prevout.hash).MarkUnspent(prevout.n);
        return walletE;
    }

    static int64_t ValueIn(const CWallet& wallet, const CTransaction& tx)
    {
        LOCK(wallet.cs_wallet);
        int64_t n = 0;
        for (const CTxIn& txin : tx.vin)
            n += wallet.mapWallet.at(txin.prevout.hash).vout[txin.prevout.n].nValue;
        return n;
    }

    wallet_test::TestWallet* walletA;
    std::vector<std::unique_ptr<wallet_test::TestWallet>> vWallets;
};

TEST_F(WalletSendTest, OneCoinPaysTheFeeGetsChangeAnywhereAndReachesTheReceiver)
{
    CTxDestination destB;
    wallet_test::TestWallet* walletB = NewWallet("b.dat", &destB);
    ASSERT_NE(MinePoW(12), nullptr);
    const CScript scriptB = GetScriptForDestination(destB);

    // Created but not committed: the change lands before and after the payment.
    std::set<int> setChangePositions;
    for (int i = 0; i < 20; i++) {
        CWalletTx wtx;
        CReserveKey reservekey(walletA);
        int64_t nFee = 0;
        ASSERT_TRUE(walletA->CreateTransaction(scriptB, COIN_, wtx, reservekey, nFee));
        EXPECT_EQ(nFee, 10000);
        ASSERT_EQ(wtx.vin.size(), 1u);
        ASSERT_EQ(wtx.vout.size(), 2u);
        const int nPay = wtx.vout[0].scriptPubKey == scriptB ? 0 : 1;
        EXPECT_EQ(wtx.vout[nPay].nValue, COIN_);
        EXPECT_EQ(wtx.vout[1 - nPay].nValue, REWARD - COIN_ - 10000);
        EXPECT_EQ(ValueIn(*walletA, wtx) - wtx.GetValueOut(), 10000);
        EXPECT_LE(wtx.nLockTime, (uint32_t)nBestHeight);
        setChangePositions.insert(1 - nPay);
    }
    EXPECT_EQ(setChangePositions, (std::set<int>{0, 1}));

    CWalletTx wtx;
    ASSERT_EQ(walletA->SendMoneyToDestination(destB, COIN_, wtx, false), "");
    {
        LOCK(cs_main);
        EXPECT_TRUE(mempool.exists(wtx.GetHash()));
    }
    EXPECT_EQ(walletB->mapWallet.count(wtx.GetHash()), 1u);
    EXPECT_EQ(walletA->mapWallet.count(wtx.GetHash()), 1u);
    const COutPoint prevout = wtx.vin[0].prevout;
    EXPECT_TRUE(walletA->mapWallet.at(prevout.hash).IsSpent(prevout.n));

    MineWith({wtx});
    EXPECT_EQ(walletB->GetBalance(), COIN_);
}

TEST_F(WalletSendTest, AThousandToTwoThousandBytesPayTwiceTheFee)
{
    CTxDestination destB;
    NewWallet("b.dat", &destB);
    ASSERT_NE(MinePoW(12), nullptr);
    std::vector<std::pair<CScript, int64_t>> vecSend;
    for (int i = 0; i < 40; i++)
        vecSend.emplace_back(GetScriptForDestination(destB), CENT_);

    CWalletTx wtx;
    CReserveKey reservekey(walletA);
    int64_t nFee = 0;
    ASSERT_TRUE(walletA->CreateTransaction(vecSend, wtx, reservekey, nFee));
    const unsigned int nBytes = ::GetSerializeSize(*(const CTransaction*)&wtx, STREAM_NETWORK, PROTOCOL_VERSION);
    EXPECT_GE(nBytes, 1000u);
    EXPECT_LT(nBytes, 2000u);
    EXPECT_EQ(nFee, 20000);
    EXPECT_EQ(ValueIn(*walletA, wtx) - wtx.GetValueOut(), 20000);
}

TEST_F(WalletSendTest, QuickSendTakesTheFirst53OutputsAndPaysNineFees)
{
    CTxDestination destB, destC;
    NewWallet("b.dat", &destB);
    wallet_test::TestWallet* walletC = NewWallet("c.dat", &destC);
    ASSERT_NE(MinePoW(12), nullptr);

    // Sixty outputs of one coin each for C, confirmed.
    std::vector<std::pair<CScript, int64_t>> vecSend(60, {GetScriptForDestination(destC), COIN_});
    CWalletTx wtxFund;
    {
        CReserveKey reservekey(walletA);
        int64_t nFee = 0;
        ASSERT_TRUE(walletA->CreateTransaction(vecSend, wtxFund, reservekey, nFee));
        ASSERT_TRUE(walletA->CommitTransaction(wtxFund, reservekey));
    }
    MineWith({wtxFund});
    std::vector<unsigned int> vOwned;
    for (unsigned int n = 0; n < wtxFund.vout.size(); n++)
        if (wtxFund.vout[n].scriptPubKey == GetScriptForDestination(destC))
            vOwned.push_back(n);
    ASSERT_EQ(vOwned.size(), 60u);

    CWalletTx wtx;
    CReserveKey reservekey(walletC);
    int64_t nFeeRequired = 0, nValueSent = 0;
    LogCapture log;
    ASSERT_TRUE(walletC->CreateQuickTransaction(CTovisanAddress(destB).ToString(), 100 * COIN_, {}, wtx, reservekey,
                                                nFeeRequired, nValueSent));
    EXPECT_TRUE(log.Contains("CreateQuickTransaction,1.1 vCoins.size = 60\n"));
    EXPECT_TRUE(log.Contains("txSize = 8070\n"));
    ASSERT_EQ(wtx.vin.size(), 53u);
    for (size_t i = 0; i < 53; i++) {
        EXPECT_EQ(wtx.vin[i].prevout.hash, wtxFund.GetHash());
        EXPECT_EQ(wtx.vin[i].prevout.n, vOwned[i]);
    }
    EXPECT_EQ(nFeeRequired, 9 * 10000);
    // 53 coins are more than 2^32 units: all of it goes, less the fee.
    EXPECT_EQ(nValueSent, 53 * COIN_ - 90000);
    ASSERT_EQ(wtx.vout.size(), 1u);
    EXPECT_EQ(wtx.vout[0].nValue, nValueSent);
    EXPECT_EQ(wtx.vout[0].scriptPubKey, GetScriptForDestination(destB));
    EXPECT_EQ(wtx.nLockTime, 500000000u);

    // An address that does not decode sends nothing.
    EXPECT_FALSE(walletC->CreateQuickTransaction("not an address", 100 * COIN_, {}, wtx, reservekey, nFeeRequired,
                                                 nValueSent));
}

TEST_F(WalletSendTest, EveryTextOfTheOneCallSends)
{
    CTxDestination destB;
    NewWallet("b.dat", &destB);
    ASSERT_NE(MinePoW(12), nullptr);
    const CScript scriptB = GetScriptForDestination(destB);
    const int64_t nBalance = walletA->GetBalance();
    ASSERT_GT(nBalance, 0);

    CWalletTx wtx;
    EXPECT_EQ(walletA->SendMoneyToDestination(destB, 0, wtx, false), "Invalid amount");
    EXPECT_EQ(walletA->SendMoneyToDestination(destB, -COIN_, wtx, false), "Invalid amount");
    EXPECT_EQ(walletA->SendMoneyToDestination(destB, nBalance, wtx, false), "Insufficient funds");
    EXPECT_EQ(walletA->SendMoney(scriptB, nBalance, wtx, false),
              "Error: This transaction requires a transaction fee of at least 0.0001 because of its amount, "
              "complexity, or use of recently received funds!");

    // A negative amount among the recipients is refused, and nothing is recorded or kept.
    const size_t nTransactions = walletA->mapWallet.size();
    const std::set<int64_t> setPool = walletA->setKeyPool;
    EXPECT_EQ(walletA->SendMoney(scriptB, -COIN_, wtx, false), "Error: Transaction creation failed!");
    {
        CWalletTx wtxMixed;
        CReserveKey reservekey(walletA);
        int64_t nFee = 0;
        EXPECT_FALSE(walletA->CreateTransaction({{scriptB, 2 * COIN_}, {scriptB, -COIN_}}, wtxMixed, reservekey, nFee));
    }
    EXPECT_EQ(walletA->mapWallet.size(), nTransactions);
    EXPECT_EQ(walletA->setKeyPool, setPool);

    fWalletUnlockStakingOnly = true;
    EXPECT_EQ(walletA->SendMoney(scriptB, COIN_, wtx, false),
              "Error: Wallet unlocked for staking only, unable to create transaction.");
    fWalletUnlockStakingOnly = false;

    // The fee question answered no.
    {
        boost::signals2::scoped_connection conn =
            uiInterface.ThreadSafeAskFee.connect([](int64_t nFee, const std::string& strCaption) {
                EXPECT_EQ(nFee, 10000);
                EXPECT_EQ(strCaption, "Sending...");
                return false;
            });
        EXPECT_EQ(walletA->SendMoney(scriptB, COIN_, wtx, true), "ABORTED");
        EXPECT_EQ(walletA->mapWallet.size(), nTransactions);
    }

    EXPECT_EQ(walletA->SendMoney(scriptB, COIN_, wtx, false), "");

    // A locked wallet does not touch its coins.
    ASSERT_TRUE(walletA->EncryptStore());
    EXPECT_EQ(walletA->SendMoney(scriptB, COIN_, wtx, false),
              "Error: Wallet locked, unable to create transaction!");
}

// A wallet that believes a coin unspent which the memory pool knows spent (a copy of
// the file spent it): the pool refuses, yet the payment stays recorded and its coin
// spent.
TEST_F(WalletSendTest, ARefusedCommitStaysRecordedWithItsInputsSpent)
{
    CTxDestination destB;
    NewWallet("b.dat", &destB);
    ASSERT_NE(MinePoW(12), nullptr);
    COutPoint prevout;
    wallet_test::TestWallet* walletE = WalletWithACoinSpentInACopy(destB, prevout);
    ASSERT_NE(walletE, nullptr);

    CWalletTx wtxSecond;
    EXPECT_EQ(walletE->SendMoneyToDestination(destB, COIN_, wtxSecond, false),
              "Error: The transaction was rejected! This might happen if some of the coins in your wallet were "
              "already spent, such as if you used a copy of wallet.dat and coins were spent in the copy but not "
              "marked as spent here.");
    ASSERT_EQ(wtxSecond.vin.size(), 1u);
    EXPECT_EQ(wtxSecond.vin[0].prevout, prevout);
    EXPECT_EQ(walletE->mapWallet.count(wtxSecond.GetHash()), 1u);
    EXPECT_TRUE(walletE->mapWallet.at(prevout.hash).IsSpent(prevout.n));
    LOCK(cs_main);
    EXPECT_FALSE(mempool.exists(wtxSecond.GetHash()));
}

// The file refuses the payment's records at each place in turn, as a full disk would:
// every time the payment is nowhere (file, memory, pool), its coins are free, the change
// key is back in the pool with its record, and the error says why; once the disk takes
// writes again the same payment goes through.
TEST_F(WalletSendTest, APaymentTheFileRefusesIsNotSentAndLeavesNothing)
{
    CTxDestination destB;
    NewWallet("b.dat", &destB);
    ASSERT_NE(MinePoW(12), nullptr);
    // A full pool: making a payment writes no new entry before its commit.
    mapArgs["-keypool"] = "3";
    {
        LOCK(walletA->cs_wallet);
        ASSERT_TRUE(walletA->TopUpKeyPool());
    }

    // The records of a payment: its change key's pool entry, its order position, its
    // own record, its coin's record, and the commit; each fails in turn.
    for (int nAfter = 0; nAfter < 5; nAfter++) {
        SCOPED_TRACE(nAfter);
        const auto vRecordsBefore = db_test::RecordsDetached("a.dat");
        const size_t nTransactions = walletA->mapWallet.size();
        const std::set<int64_t> setPool = walletA->setKeyPool;
        const int64_t nOrderPos = walletA->nNextOrderPos;
        const int64_t nBalance = walletA->GetBalance();

        CWalletTx wtx;
        const std::string strError =
            db_test::WithWritesFailingAfter(nAfter, [&] { return walletA->SendMoneyToDestination(destB, COIN_, wtx, false); });
        EXPECT_EQ(strError, "Error: The transaction could not be written to the wallet file (No space left on "
                            "device); it was not sent.");
        EXPECT_EQ(walletA->mapWallet.count(wtx.GetHash()), 0u);
        EXPECT_EQ(walletA->mapWallet.size(), nTransactions);
        EXPECT_EQ(walletA->setKeyPool, setPool);
        EXPECT_EQ(walletA->nNextOrderPos, nOrderPos);
        EXPECT_EQ(walletA->GetBalance(), nBalance);
        for (const CTxIn& txin : wtx.vin)
            EXPECT_FALSE(walletA->mapWallet.at(txin.prevout.hash).IsSpent(txin.prevout.n));
        {
            LOCK(cs_main);
            EXPECT_FALSE(mempool.exists(wtx.GetHash()));
        }
        EXPECT_EQ(vWallets[1]->mapWallet.count(wtx.GetHash()), 0u);
        EXPECT_TRUE(db_test::RecordsDetached("a.dat") == vRecordsBefore);
    }

    CWalletTx wtx;
    ASSERT_EQ(walletA->SendMoneyToDestination(destB, COIN_, wtx, false), "");
    mapArgs.erase("-keypool");
    {
        LOCK(cs_main);
        EXPECT_TRUE(mempool.exists(wtx.GetHash()));
    }
    CWalletTx wtxStored;
    ASSERT_TRUE(CWalletDB("a.dat", "r").Read(std::make_pair(std::string("tx"), wtx.GetHash()), wtxStored));
    for (const CTxIn& txin : wtx.vin) {
        CWalletTx wtxCoin;
        ASSERT_TRUE(CWalletDB("a.dat", "r").Read(std::make_pair(std::string("tx"), txin.prevout.hash), wtxCoin));
        EXPECT_TRUE(wtxCoin.vSpentFlags.at(txin.prevout.n));
    }
}

namespace {

// What the wallet announced of its address book.
struct BookNotices {
    struct Notice {
        CTxDestination dest;
        std::string strLabel;
        ChangeType status;
        bool operator==(const Notice& other) const
        {
            return dest == other.dest && strLabel == other.strLabel && status == other.status;
        }
    };
    std::vector<Notice> vNotices;
    boost::signals2::scoped_connection conn;
    explicit BookNotices(CWallet& wallet)
        : conn(wallet.NotifyAddressBookChanged.connect(
              [this](CWallet*, const CTxDestination& dest, const std::string& strLabel, bool, ChangeType status) {
                  vNotices.push_back(Notice{dest, strLabel, status});
              }))
    {
    }
};

} // namespace

// A payment to three payees (a new one, one whose label changes, one whose label stays)
// that the file refuses at each write in turn, the commit last: no label reaches the
// file, the book or anyone listening unless the payment does. Then it goes through: the
// two labels are in the file and the book, announced once each.
TEST_F(WalletSendTest, APaymentsLabelsAreWrittenWithItsRecordsOrNotAtAll)
{
    CTxDestination destB, destC, destD;
    NewWallet("b.dat", &destB);
    NewWallet("c.dat", &destC);
    NewWallet("d.dat", &destD);
    ASSERT_NE(MinePoW(12), nullptr);
    // A full pool: making a payment writes no new entry before its commit.
    mapArgs["-keypool"] = "3";
    {
        LOCK(walletA->cs_wallet);
        ASSERT_TRUE(walletA->TopUpKeyPool());
    }
    ASSERT_TRUE(walletA->SetAddressBookName(destC, "Old"));
    ASSERT_TRUE(walletA->SetAddressBookName(destD, "Same"));
    const CWallet::PaymentLabels vLabels = {{destB, ""}, {destC, "New"}, {destD, "Same"}};
    std::vector<std::pair<CScript, int64_t>> vecSend;
    for (const auto& label : vLabels)
        vecSend.emplace_back(GetScriptForDestination(label.first), COIN_);
    const std::map<CTxDestination, std::string> mapBookBefore = walletA->mapAddressBook;
    BookNotices notices(*walletA);

    // The change key's pool entry, the order position, the payment, its coin, the two
    // labels, then the commit.
    const int nWrites = 7;
    for (int nAfter = 0; nAfter < nWrites; nAfter++) {
        SCOPED_TRACE(nAfter);
        const auto vRecordsBefore = db_test::RecordsDetached("a.dat");
        CWalletTx wtx;
        CReserveKey reservekey(walletA);
        int64_t nFee = 0;
        ASSERT_TRUE(walletA->CreateTransaction(vecSend, wtx, reservekey, nFee));
        std::string strError;
        const bool fCommitted = db_test::WithWritesFailingAfter(
            nAfter, [&] { return walletA->CommitTransaction(wtx, reservekey, &strError, &vLabels); });
        EXPECT_FALSE(fCommitted);
        EXPECT_EQ(strError, "No space left on device");
        EXPECT_EQ(walletA->mapWallet.count(wtx.GetHash()), 0u);
        EXPECT_TRUE(walletA->mapAddressBook == mapBookBefore);
        EXPECT_TRUE(notices.vNotices.empty());
        EXPECT_TRUE(db_test::RecordsDetached("a.dat") == vRecordsBefore);
    }

    CWalletTx wtx;
    CReserveKey reservekey(walletA);
    int64_t nFee = 0;
    ASSERT_TRUE(walletA->CreateTransaction(vecSend, wtx, reservekey, nFee));
    ASSERT_TRUE(walletA->CommitTransaction(wtx, reservekey, nullptr, &vLabels));
    mapArgs.erase("-keypool");
    {
        LOCK(cs_main);
        EXPECT_TRUE(mempool.exists(wtx.GetHash()));
    }
    const std::map<std::string, std::string> mapNames = wallet_test::AddressBookInFile("a.dat");
    bitdb.Flush(false);
    EXPECT_EQ(mapNames.at(CTovisanAddress(destB).ToString()), "");
    EXPECT_EQ(mapNames.at(CTovisanAddress(destC).ToString()), "New");
    EXPECT_EQ(mapNames.at(CTovisanAddress(destD).ToString()), "Same");
    EXPECT_EQ(walletA->mapAddressBook.at(destB), "");
    EXPECT_EQ(walletA->mapAddressBook.at(destC), "New");
    EXPECT_EQ(walletA->mapAddressBook.at(destD), "Same");
    const std::vector<BookNotices::Notice> vExpected = {{destB, "", CT_NEW}, {destC, "New", CT_UPDATED}};
    EXPECT_TRUE(notices.vNotices == vExpected);
}

// The memory pool refuses a payment that was recorded (its coin is spent elsewhere): the
// payment stays, its labels do not, in the book or the file, and nobody hears of them.
TEST_F(WalletSendTest, ARefusedCommitTakesItsLabelsBack)
{
    CTxDestination destB, destC;
    NewWallet("b.dat", &destB);
    NewWallet("c.dat", &destC);
    ASSERT_NE(MinePoW(12), nullptr);
    COutPoint prevout;
    wallet_test::TestWallet* walletE = WalletWithACoinSpentInACopy(destB, prevout);
    ASSERT_NE(walletE, nullptr);
    ASSERT_TRUE(walletE->SetAddressBookName(destC, "Old"));
    const std::map<std::string, std::string> mapNamesBefore = wallet_test::AddressBookInFile("e.dat");
    bitdb.Flush(false);
    const std::map<CTxDestination, std::string> mapBookBefore = walletE->mapAddressBook;
    BookNotices notices(*walletE);

    const CWallet::PaymentLabels vLabels = {{destB, "Bob"}, {destC, "New"}};
    std::vector<std::pair<CScript, int64_t>> vecSend;
    for (const auto& label : vLabels)
        vecSend.emplace_back(GetScriptForDestination(label.first), COIN_);
    CWalletTx wtx;
    CReserveKey reservekey(walletE);
    int64_t nFee = 0;
    ASSERT_TRUE(walletE->CreateTransaction(vecSend, wtx, reservekey, nFee));
    std::string strError;
    EXPECT_FALSE(walletE->CommitTransaction(wtx, reservekey, &strError, &vLabels));
    EXPECT_EQ(strError, "");
    EXPECT_EQ(walletE->mapWallet.count(wtx.GetHash()), 1u);
    EXPECT_TRUE(walletE->mapAddressBook == mapBookBefore);
    EXPECT_TRUE(wallet_test::AddressBookInFile("e.dat") == mapNamesBefore);
    EXPECT_TRUE(notices.vNotices.empty());
}

TEST_F(WalletSendTest, CoinControlSpendsExactlyTheChosenTrustedOutputsAndChangeGoesWhereAsked)
{
    CTxDestination destB, destChange;
    NewWallet("b.dat", &destB);
    {
        CKey keyChange;
        keyChange.MakeNewKey(true);
        destChange = keyChange.GetPubKey().GetID();
    }
    ASSERT_NE(MinePoW(14), nullptr);
    std::vector<COutput> vCoins;
    walletA->AvailableCoins(vCoins, true, nullptr);
    ASSERT_GE(vCoins.size(), 3u);

    CCoinControl coinControl;
    coinControl.Choose(COutPoint(vCoins[0].ptxWallet->GetHash(), vCoins[0].nOutIndex));
    coinControl.Choose(COutPoint(vCoins[2].ptxWallet->GetHash(), vCoins[2].nOutIndex));
    coinControl.destCustomChange = destChange;

    std::vector<COutput> vChosen;
    walletA->AvailableCoins(vChosen, true, &coinControl);
    EXPECT_EQ(vChosen.size(), 2u);

    // Both are spent although one would do; change goes to the chosen destination.
    CWalletTx wtx;
    CReserveKey reservekey(walletA);
    int64_t nFee = 0;
    ASSERT_TRUE(walletA->CreateTransaction(GetScriptForDestination(destB), COIN_, wtx, reservekey, nFee, &coinControl));
    ASSERT_EQ(wtx.vin.size(), 2u);
    for (const CTxIn& txin : wtx.vin)
        EXPECT_TRUE(coinControl.IsChosen(txin.prevout.hash, txin.prevout.n));
    bool fChangeSeen = false;
    for (const CTxOut& txout : wtx.vout)
        fChangeSeen |= txout.scriptPubKey == GetScriptForDestination(destChange) && txout.nValue == 2 * REWARD - COIN_ - nFee;
    EXPECT_TRUE(fChangeSeen);

    // Chosen outputs that do not reach the amount fail; an output below -mininput is
    // never listed.
    EXPECT_FALSE(walletA->CreateTransaction(GetScriptForDestination(destB), 3 * REWARD, wtx, reservekey, nFee,
                                            &coinControl));
    nMinimumInputValue = REWARD + 1;
    walletA->AvailableCoins(vCoins, true, nullptr);
    EXPECT_TRUE(vCoins.empty());
}

// A child commits a payment, reports it and is killed at once: the file holds the
// payment and the spent flag of its coin.
// The child of a fork cannot take a lock the parent's thread held at the fork: the body
// takes cs_main only where it calls the chain.
class WalletSendKillTest : public WalletSendTest
{
protected:
    WalletSendKillTest() { fHoldMainLock = false; }
};

TEST_F(WalletSendKillTest, KilledRightAfterACommitLosesNothing)
{
    CTxDestination destB;
    NewWallet("b.dat", &destB);
    {
        LOCK(cs_main);
        ASSERT_NE(MinePoW(12), nullptr);
    }
    // Every handle is closed before the fork; the child opens its own environment.
    ResetBitdbForTests();

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        CWalletTx wtx;
        if (walletA->SendMoneyToDestination(destB, COIN_, wtx, false) != "")
            _exit(5);
        // The payment's hash; the kill follows as soon as it is read.
        const uint256 hash = wtx.GetHash();
        if (write(fds[1], hash.begin(), 32) != 32)
            _exit(4);
        while (true)
            pause();
    }
    close(fds[1]);
    uint256 hash;
    const ssize_t nRead = read(fds[0], hash.begin(), 32);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(fds[0]);
    ASSERT_EQ(nRead, 32);
    ASSERT_TRUE(WIFSIGNALED(status));

    ResetBitdbForTests();
    CWalletTx wtxStored;
    ASSERT_TRUE(CWalletDB("a.dat", "r").Read(std::make_pair(std::string("tx"), hash), wtxStored));
    ASSERT_EQ(wtxStored.vin.size(), 1u);
    CWalletTx wtxSpent;
    const COutPoint prevout = wtxStored.vin[0].prevout;
    ASSERT_TRUE(CWalletDB("a.dat", "r").Read(std::make_pair(std::string("tx"), prevout.hash), wtxSpent));
    EXPECT_TRUE(prevout.n < wtxSpent.vSpentFlags.size() && wtxSpent.vSpentFlags[prevout.n]);
}

} // namespace
