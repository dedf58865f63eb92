// Ownership and amounts on a memory-only wallet: the range checks, the -mininput
// threshold, spent flags and the available-credit cache, sent and received entries with
// change, account amounts, address groupings, and which trust the time alone can change.
#include "wallet.h"

#include "core.h"
#include "key.h"
#include "main.h"
#include "script.h"
#include "standard.h"
#include "utiltime.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

class WalletBalanceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (int i = 0; i < 4; i++) {
            CKey key;
            key.MakeNewKey(true);
            LOCK(wallet.cs_wallet);
            ASSERT_TRUE(wallet.AddKeyPubKey(key, key.GetPubKey()));
            vPubKey.push_back(key.GetPubKey());
            vDest.push_back(key.GetPubKey().GetID());
            vScript.push_back(GetScriptForDestination(vDest.back()));
        }
        CKey keyOther;
        keyOther.MakeNewKey(true);
        destOther = keyOther.GetPubKey().GetID();
        scriptOther = GetScriptForDestination(destOther);
    }
    void TearDown() override { nMinimumInputValue = 0; }

    // A transaction entered directly (no chain involved) with inputs vPrevout and the
    // outputs; its entry.
    CWalletTx& Enter(const std::vector<COutPoint>& vPrevout, const std::vector<CTxOut>& vOut)
    {
        CTransaction tx;
        tx.nTime = 1700000000 + (uint32_t)wallet.mapWallet.size();
        for (const COutPoint& prevout : vPrevout)
            tx.vin.push_back(CTxIn(prevout));
        tx.vout = vOut;
        LOCK(wallet.cs_wallet);
        CWalletTx& wtx = wallet.mapWallet[tx.GetHash()];
        wtx = CWalletTx(&wallet, tx);
        return wtx;
    }
    // A funding transaction from outside paying each own script 10 coins.
    CWalletTx& Fund()
    {
        std::vector<CTxOut> vOut;
        for (const CScript& script : vScript)
            vOut.push_back(CTxOut(10 * COIN, script));
        return Enter({COutPoint(uint256(1 + wallet.mapWallet.size()), 0)}, vOut);
    }

    CWallet wallet;
    std::vector<CPubKey> vPubKey;
    std::vector<CTxDestination> vDest;
    std::vector<CScript> vScript;
    CTxDestination destOther;
    CScript scriptOther;
};

TEST_F(WalletBalanceTest, AmountsOutOfRangeThrow)
{
    struct Case {
        int64_t nValue;
        bool fThrows;
    } cases[] = {{-1, true}, {MAX_MONEY + 1, true}, {MAX_MONEY, false}, {0, false}};
    for (const Case& c : cases) {
        for (const CScript& script : {vScript[0], scriptOther}) {
            const CTxOut txout(c.nValue, script);
            if (c.fThrows) {
                EXPECT_THROW(wallet.GetCredit(txout), std::runtime_error) << c.nValue;
                EXPECT_THROW(wallet.GetChange(txout), std::runtime_error) << c.nValue;
            } else {
                EXPECT_EQ(wallet.GetCredit(txout), script == vScript[0] ? c.nValue : 0);
            }
        }
    }
    // Two outputs each in range, their sum not.
    CTransaction tx;
    tx.vout = {CTxOut(MAX_MONEY, vScript[0]), CTxOut(1, vScript[1])};
    try {
        wallet.GetCredit(tx);
        ADD_FAILURE() << "no throw";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "CWallet::GetCredit() : value out of range");
    }
}

TEST_F(WalletBalanceTest, TransactionIsMineFromTheMinimumInputValueOn)
{
    CTransaction tx;
    tx.vout = {CTxOut(5 * COIN, scriptOther), CTxOut(1000, vScript[0])};
    struct Case {
        int64_t nMinimum;
        bool fMine;
    } cases[] = {{0, true}, {1000, true}, {1001, false}};
    for (const Case& c : cases) {
        nMinimumInputValue = c.nMinimum;
        EXPECT_EQ(wallet.IsMine(tx), c.fMine) << c.nMinimum;
    }
}

TEST_F(WalletBalanceTest, SpentFlagsAndTheAvailableCreditCache)
{
    CWalletTx& wtx = Fund();
    wtx.vSpentFlags = {1};
    LOCK2(cs_main, wallet.cs_wallet);
    // Outputs beyond the flags count as unspent.
    EXPECT_TRUE(wtx.IsSpent(0));
    EXPECT_FALSE(wtx.IsSpent(3));
    EXPECT_THROW(wtx.IsSpent(4), std::runtime_error);
    EXPECT_THROW(wtx.MarkSpent(4), std::runtime_error);
    EXPECT_THROW(wtx.MarkUnspent(4), std::runtime_error);
    EXPECT_EQ(wtx.GetAvailableCredit(), 30 * COIN);

    wtx.MarkSpent(3);
    EXPECT_EQ(wtx.vSpentFlags.size(), 4u);
    EXPECT_EQ(wtx.GetAvailableCredit(), 20 * COIN);
    // Already spent: the cache stays valid.
    wtx.MarkSpent(3);
    EXPECT_TRUE(wtx.fAvailableCacheValid);
    wtx.MarkUnspent(0);
    EXPECT_FALSE(wtx.fAvailableCacheValid);
    EXPECT_EQ(wtx.GetAvailableCredit(), 30 * COIN);
    EXPECT_EQ(wtx.GetCredit(), 40 * COIN);
}

TEST_F(WalletBalanceTest, SentAndReceivedEntriesLeaveChangeOut)
{
    LOCK2(cs_main, wallet.cs_wallet);
    CWalletTx& wtxFund = Fund();
    const uint256 hashFund = wtxFund.GetHash();
    wallet.mapAddressBook[vDest[1]] = "savings";
    // Spends 20 coins: 3 to somebody, 4 to the labelled own address, 12 change, fee 1.
    CWalletTx& wtx = Enter({COutPoint(hashFund, 0), COutPoint(hashFund, 3)},
                           {CTxOut(3 * COIN, scriptOther), CTxOut(4 * COIN, vScript[1]), CTxOut(12 * COIN, vScript[2])});
    wtx.strSendingAccount = "bills";
    EXPECT_EQ(wtx.GetDebit(), 20 * COIN);
    EXPECT_EQ(wallet.GetChange(wtx), 12 * COIN);

    CWalletTx::AmountList listReceived, listSent;
    int64_t nFee;
    std::string strAccount;
    wtx.GetAmounts(listReceived, listSent, nFee, strAccount);
    EXPECT_EQ(nFee, COIN);
    EXPECT_EQ(strAccount, "bills");
    const CWalletTx::AmountList listSentExpected = {{destOther, 3 * COIN}, {vDest[1], 4 * COIN}};
    const CWalletTx::AmountList listReceivedExpected = {{vDest[1], 4 * COIN}};
    EXPECT_EQ(listSent, listSentExpected);
    EXPECT_EQ(listReceived, listReceivedExpected);

    struct Case {
        std::string strAccount;
        int64_t nReceived, nSent, nFee;
    } cases[] = {
        {"bills", 0, 7 * COIN, COIN},
        {"savings", 4 * COIN, 0, 0},
        {"", 0, 0, 0},
    };
    for (const Case& c : cases) {
        int64_t nReceived, nSent, nFeeAccount;
        wtx.GetAccountAmounts(c.strAccount, nReceived, nSent, nFeeAccount);
        EXPECT_EQ(nReceived, c.nReceived) << c.strAccount;
        EXPECT_EQ(nSent, c.nSent) << c.strAccount;
        EXPECT_EQ(nFeeAccount, c.nFee) << c.strAccount;
    }
    // What the funding paid to addresses outside the book counts for "" only.
    int64_t nReceived, nSent, nFeeFund;
    wtxFund.GetAccountAmounts("", nReceived, nSent, nFeeFund);
    EXPECT_EQ(nReceived, 30 * COIN);
    wtxFund.GetAccountAmounts("savings", nReceived, nSent, nFeeFund);
    EXPECT_EQ(nReceived, 10 * COIN);

    // Neither in the pool nor in a block, and without inputs: never trusted.
    EXPECT_EQ(wtxFund.GetDebit(), 0);
    EXPECT_FALSE(wtxFund.IsTrusted());
}

TEST_F(WalletBalanceTest, ChangeFollowsTheAddressBook)
{
    LOCK2(cs_main, wallet.cs_wallet);
    const uint256 hashFund = Fund().GetHash();
    // 3 coins to somebody, 6 and 1 back to two own addresses without a label.
    CWalletTx& wtx = Enter({COutPoint(hashFund, 0)},
                           {CTxOut(3 * COIN, scriptOther), CTxOut(6 * COIN, vScript[1]), CTxOut(COIN, vScript[2])});
    EXPECT_EQ(wtx.GetChange(), 7 * COIN);
    EXPECT_EQ(wtx.GetDebit(), 10 * COIN);

    // Labelling an own address makes its outputs payments to it, at once; taking the
    // label away makes them change again. The transaction's other amounts stay.
    struct Step {
        const char* pszWhat;
        int nDest;
        bool fLabel;
        int64_t nChange;
    } steps[] = {
        {"label 1", 1, true, COIN},
        {"label 2", 2, true, 0},
        {"unlabel 1", 1, false, 6 * COIN},
        {"unlabel 2", 2, false, 7 * COIN},
    };
    // Without a file the book changes in memory only (the calls answer false for that).
    for (const Step& step : steps) {
        if (step.fLabel)
            wallet.SetAddressBookName(vDest[step.nDest], "mine");
        else
            wallet.DelAddressBookName(vDest[step.nDest]);
        ASSERT_EQ(wallet.mapAddressBook.count(vDest[step.nDest]), step.fLabel ? 1u : 0u) << step.pszWhat;
        EXPECT_EQ(wtx.GetChange(), step.nChange) << step.pszWhat;
        EXPECT_EQ(wtx.GetChange(), wallet.GetChange(wtx)) << step.pszWhat;
        EXPECT_EQ(wtx.GetDebit(), 10 * COIN) << step.pszWhat;
        EXPECT_EQ(wtx.GetCredit(), 7 * COIN) << step.pszWhat;
    }
}

TEST_F(WalletBalanceTest, AddressGroupingsLinkCoinsSpentTogetherAndTheirChange)
{
    LOCK(wallet.cs_wallet);
    CWalletTx& wtxFund = Fund();
    const uint256 hashFund = wtxFund.GetHash();
    // Addresses 0 and 1 spent together, change to 2; address 3 only ever received.
    Enter({COutPoint(hashFund, 0), COutPoint(hashFund, 1)}, {CTxOut(15 * COIN, scriptOther), CTxOut(4 * COIN, vScript[2])});
    // An own first input whose coin (a bare multisig of an own key) has no destination,
    // and no change: an empty group.
    const CScript scriptMultisig = CScript() << OP_1 << vPubKey[0] << OP_1 << OP_CHECKMULTISIG;
    ASSERT_TRUE(wallet.IsMine(CTxOut(COIN, scriptMultisig)));
    CWalletTx& wtxBare = Enter({COutPoint(uint256(99), 0)}, {CTxOut(COIN, scriptMultisig)});
    Enter({COutPoint(wtxBare.GetHash(), 0), COutPoint(uint256(98), 0)}, {CTxOut(COIN, scriptOther)});

    const std::set<std::set<CTxDestination>> groupings = wallet.GetAddressGroupings();
    const std::set<std::set<CTxDestination>> expected = {
        {vDest[0], vDest[1], vDest[2]},
        {vDest[3]},
    };
    std::set<std::set<CTxDestination>> expectedWithEmpty = expected;
    expectedWithEmpty.insert(std::set<CTxDestination>());
    EXPECT_EQ(groupings, expectedWithEmpty);
}

// Whether a transaction's trust may change with the time alone, within one epoch: only a
// transaction that is not final yet may (a balance is then not kept for the epoch).
TEST_F(WalletBalanceTest, TrustThatTimeAloneCanChangeIsNotStable)
{
    const uint32_t nNow = (uint32_t)GetAdjustedTime();
    struct Case {
        const char* pszWhere;
        uint32_t nLockTime;
        uint32_t nSequence;
        int nDepth;
        bool fTrusted;
        bool fStable;
    } cases[] = {
        {"no lock time", 0, 0, 1, true, true},
        {"locked until later", nNow + 3600, 0, 1, false, false},
        {"locked until later, final inputs", nNow + 3600, 0xffffffff, 1, true, true},
        {"lock time passed", nNow - 3600, 0, 1, true, true},
        {"not in the chain or the pool", 0, 0, -1, false, true},
    };
    LOCK2(cs_main, wallet.cs_wallet);
    for (const Case& c : cases) {
        CTransaction tx;
        tx.nLockTime = c.nLockTime;
        tx.vin.push_back(CTxIn(COutPoint(uint256(77), 0)));
        tx.vin[0].nSequence = c.nSequence;
        tx.vout.push_back(CTxOut(COIN, vScript[0]));
        const CWalletTx wtx(&wallet, tx);
        bool fStable = true;
        EXPECT_EQ(wtx.IsTrusted(c.nDepth, fStable), c.fTrusted) << c.pszWhere;
        EXPECT_EQ(fStable, c.fStable) << c.pszWhere;
    }
}

} // namespace
