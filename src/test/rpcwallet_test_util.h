// Test support for the wallet's RPC commands: a regression-test node (the block-chain
// harness) whose pwalletMain is a file-backed wallet that the command table sees, and
// the wallet globals the commands change put back afterwards.
#ifndef QUARNEL_TEST_RPCWALLET_TEST_UTIL_H
#define QUARNEL_TEST_RPCWALLET_TEST_UTIL_H

#include "rpcserver.h"
#include "sync.h"
#include "test/blockchain_harness.h"
#include "test/reset_hooks.h"
#include "test/rpc_command_util.h"
#include "util.h"
#include "wallet.h"
#include "walletdb.h"
#include "walletinterface.h"

#include <gtest/gtest.h>

#include <string>

namespace rpc_test {

class RPCWalletTest : public harness::BlockChainHarness
{
protected:
    void SetUp() override
    {
        BlockChainHarness::SetUp();
        ResetBitdbForTests();
        mapArgs["-keypool"] = "2"; // encryption makes a new pool: keep it quick
        pwalletMain = NewWallet("wallet.dat");
        RegisterWallet(pwalletMain);
        SetRPCWalletLock([]() -> CCriticalSection* { return pwalletMain ? &pwalletMain->cs_wallet : nullptr; });
    }

    void TearDown() override
    {
        SetRPCWalletLock(nullptr);
        UnregisterAllWallets();
        delete pwalletMain;
        pwalletMain = nullptr;
        ResetBitdbForTests();
        {
            LOCK(cs_nWalletUnlockTime);
            nWalletUnlockTime = 0;
        }
        fWalletUnlockStakingOnly = false;
        nReserveBalance = 0;
        fServer = false;
        fRequestShutdown = false;
        mapArgs.erase("-keypool");
        BlockChainHarness::TearDown();
    }

    // A wallet of a new file, neither loaded as the node's nor registered.
    static CWallet* NewWallet(const std::string& strFile)
    {
        {
            CWalletDB walletdb(strFile, "cr+");
        }
        return new CWallet(strFile);
    }

    // Encrypts the node's wallet with the passphrase (left locked).
    static void Encrypt(const std::string& strPassphrase)
    {
        ASSERT_TRUE(pwalletMain->EncryptWallet(SecureString(strPassphrase.c_str())));
        ASSERT_TRUE(pwalletMain->IsLocked());
    }

    static int64_t UnlockTime()
    {
        LOCK(cs_nWalletUnlockTime);
        return nWalletUnlockTime;
    }
};

// A JSON array of the values given.
template <typename... T>
json::Array Args(T... values)
{
    return json::Array{json::Value(values)...};
}

} // namespace rpc_test

#endif // QUARNEL_TEST_RPCWALLET_TEST_UTIL_H
