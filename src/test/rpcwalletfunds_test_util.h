// Test support for the wallet's RPC commands: a regression-test node whose blocks pay
// the harness key, held by the node's wallet (pwalletMain, file "wallet.dat",
// registered for the chain's notifications and seen by the command table), with a
// small key pool; other wallets with keys of their own stand for other people.
// Coinbases mature after two blocks (the wallet counts one more). The options the tests
// set are restored afterwards.
#ifndef QUARNEL_TEST_RPCWALLETFUNDS_TEST_UTIL_H
#define QUARNEL_TEST_RPCWALLETFUNDS_TEST_UTIL_H

#include "base58.h"
#include "rpcserver.h"
#include "test/blockchain_harness.h"
#include "test/reset_hooks.h"
#include "test/rpc_command_util.h"
#include "test/wallet_test_util.h"
#include "util.h"
#include "wallet.h"
#include "walletdb.h"
#include "walletinterface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace rpcwallet_test {

using rpc_test::Call;
using rpc_test::Reply;

// The result of a call that must succeed.
inline json::Value Ok(const std::string& strMethod, const json::Array& params = json::Array())
{
    const Reply reply = Call(strMethod, params);
    EXPECT_EQ(reply.nCode, 0) << strMethod << ": " << reply.strMessage;
    return reply.result;
}

inline CCriticalSection* MainWalletLock()
{
    return pwalletMain ? &pwalletMain->cs_wallet : nullptr;
}

class RPCWalletTest : public harness::BlockChainHarness
{
protected:
    void SetUp() override
    {
        BlockChainHarness::SetUp();
        mapArgsSaved = mapArgs;
        mapArgs["-keypool"] = "3";
        ResetBitdbForTests();
        nCoinbaseMaturity = 2;
        {
            CWalletDB walletdb("wallet.dat", "cr+");
        }
        wallet = std::make_unique<wallet_test::TestWallet>("wallet.dat");
        {
            LOCK(wallet->cs_wallet);
            ASSERT_TRUE(wallet->AddKeyPubKey(key, key.GetPubKey()));
        }
        RegisterWallet(wallet.get());
        pwalletMain = wallet.get();
        SetRPCWalletLock(&MainWalletLock);
    }

    void TearDown() override
    {
        SetRPCWalletLock(nullptr);
        pwalletMain = nullptr;
        UnregisterAllWallets();
        vOthers.clear();
        wallet.reset();
        ResetBitdbForTests();
        fWalletUnlockStakingOnly = false;
        nTransactionFee = 10000;
        mapArgs = mapArgsSaved;
        BlockChainHarness::TearDown();
    }

    // A registered wallet of a new file with one key of its own; its address.
    std::string NewOtherWallet(const std::string& strFile, wallet_test::TestWallet** ppwallet = nullptr)
    {
        {
            CWalletDB walletdb(strFile, "cr+");
        }
        vOthers.push_back(std::make_unique<wallet_test::TestWallet>(strFile));
        wallet_test::TestWallet* pwallet = vOthers.back().get();
        CPubKey pubkey;
        {
            LOCK(pwallet->cs_wallet);
            pubkey = pwallet->GenerateNewKey();
        }
        RegisterWallet(pwallet);
        if (ppwallet)
            *ppwallet = pwallet;
        return CTovisanAddress(pubkey.GetID()).ToString();
    }

    // A block holding the transactions of the memory pool the tests name.
    CBlockIndex* MineWith(const std::vector<CTransaction>& vtx)
    {
        CBlock block = NewPoWBlock(Tip(), vtx);
        EXPECT_TRUE(Submit(block));
        return Index(block);
    }

    CTransaction WalletTx(const std::string& strTxid)
    {
        LOCK(wallet->cs_wallet);
        uint256 hash;
        hash.SetHex(strTxid);
        const auto it = wallet->mapWallet.find(hash);
        return it == wallet->mapWallet.end() ? CTransaction() : CTransaction(it->second);
    }

    void EnableAccounts()
    {
        mapArgs["-enableaccounts"] = "1";
        mapArgs["-staking"] = "0";
    }

    std::unique_ptr<wallet_test::TestWallet> wallet;
    std::vector<std::unique_ptr<wallet_test::TestWallet>> vOthers;

private:
    std::map<std::string, std::string> mapArgsSaved;
};

// An array of the given values.
template <typename... T>
json::Array Params(T&&... values)
{
    return json::Array{json::Value(std::forward<T>(values))...};
}

// A reply's amount in base units (negative amounts too).
inline int64_t Amount(const json::Value& v)
{
    return std::llround(v.get_real() * 100000000.0);
}

} // namespace rpcwallet_test

#endif // QUARNEL_TEST_RPCWALLETFUNDS_TEST_UTIL_H
