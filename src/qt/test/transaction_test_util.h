// A test-network chain whose wallet holds the harness key (the staking fixture), with
// helpers that put hand-made transactions into the wallet: own, labelled, foreign and
// multisignature scripts, and spends of the pre-mined coinbases. For the transaction
// rows, details, table and filter suites.
#ifndef QUARNEL_QT_TEST_TRANSACTION_TEST_UTIL_H
#define QUARNEL_QT_TEST_TRANSACTION_TEST_UTIL_H

#include "base58.h"
#include "main.h"
#include "standard.h"
#include "test/staking_test_util.h"
#include "utiltime.h"
#include "wallet.h"

#include <map>
#include <string>
#include <vector>

namespace qt_tx_test {

static const int64_t COIN_ = 100000000;

class TxChainTest : public staking_test::StakingChainTest
{
protected:
    // The models take cs_main themselves, and a test holds it on another thread.
    TxChainTest() { fHoldMainLock = false; }

    void SetUp() override
    {
        StakingChainTest::SetUp();
        MinePreminedTestNetChain();
    }

    // A fresh own key's pay-to-key-hash script, with an address-book entry when label
    // is given (an own address in the book is not change).
    CScript OwnScript(const char* label = nullptr)
    {
        return wallet_test::NewOwnScript(*wallet, label);
    }

    static CScript ForeignScript() { return wallet_test::NewForeignScript(); }

    static std::string AddressOf(const CScript& script)
    {
        CTxDestination dest;
        EXPECT_TRUE(ExtractDestination(script, dest));
        return CTovisanAddress(dest).ToString();
    }

    // Output 0 of the coinbase at nHeight: the wallet's own coin.
    COutPoint OwnCoin(int nHeight) { return COutPoint(CoinbaseAt(nHeight).GetHash(), 0); }
    int64_t OwnCoinValue(int nHeight) { return CoinbaseAt(nHeight).vout[0].nValue; }

    static CTransaction Tx(const std::vector<COutPoint>& ins, const std::vector<CTxOut>& outs, uint32_t nLockTime = 0)
    {
        CTransaction tx;
        tx.nTime = static_cast<uint32_t>(GetTime());
        for (const COutPoint& in : ins) {
            tx.vin.push_back(CTxIn(in));
            if (nLockTime)
                tx.vin.back().nSequence = 0;
        }
        tx.vout = outs;
        tx.nLockTime = nLockTime;
        return tx;
    }

    // Records tx in the wallet as received nAge seconds ago; in the pool when fPool.
    const CWalletTx& Add(const CTransaction& tx, const std::map<std::string, std::string>& extra = {}, bool fPool = false,
                         int64_t nAge = 0)
    {
        if (fPool)
            ToPoolUnchecked(tx);
        CWalletTx wtx(wallet.get(), tx);
        wtx.mapExtraValues = extra;
        LOCK2(cs_main, wallet->cs_wallet);
        EXPECT_TRUE(wallet->AddToWallet(wtx));
        CWalletTx& stored = wallet->mapWallet.at(tx.GetHash());
        stored.nReceivedTime = static_cast<unsigned int>(GetAdjustedTime() - nAge);
        stored.nSmartTime = stored.nReceivedTime;
        return stored;
    }

    const CWalletTx& Wtx(const uint256& hash)
    {
        LOCK(wallet->cs_wallet);
        return wallet->mapWallet.at(hash);
    }
};

} // namespace qt_tx_test

#endif
