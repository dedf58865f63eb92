// A test-network node with a loaded wallet, seen through the RPC command table: the
// staking fixture's wallet as pwalletMain (the dispatcher then takes its cs_wallet), the
// mining key reserved as start-up reserves it, and the work state of the mining commands
// forgotten between tests.
#ifndef QUARNEL_TEST_RPC_WALLET_TEST_UTIL_H
#define QUARNEL_TEST_RPC_WALLET_TEST_UTIL_H

#include "rpcserver.h"
#include "test/reset_hooks.h"
#include "test/rpc_command_util.h"
#include "test/staking_test_util.h"
#include "utilstrencodings.h"
#include "wallet.h"

#include <string>
#include <vector>

namespace rpc_test {

class RPCWalletChainTest : public staking_test::StakingChainTest
{
protected:
    static CCriticalSection* MainWalletLock() { return pwalletMain ? &pwalletMain->cs_wallet : nullptr; }

    void SetUp() override
    {
        StakingChainTest::SetUp();
        ResetRPCMiningForTests();
        LoadWallet();
    }

    void TearDown() override
    {
        UnloadWallet();
        ResetRPCMiningForTests();
        StakingChainTest::TearDown();
    }

    // The wallet as start-up would leave it (pwalletMain, the RPC seam, the mining key).
    void LoadWallet()
    {
        pwalletMain = wallet.get();
        SetRPCWalletLock(&MainWalletLock);
        InitRPCMining();
    }

    // As if the node ran without a wallet.
    void UnloadWallet()
    {
        ShutdownRPCMining();
        SetRPCWalletLock(nullptr);
        pwalletMain = nullptr;
    }

    // The wallet's stakeable outputs: on the staking chain, the unspent outputs of the
    // pre-mined block 1 (one of its four has been staked), in wallet order.
    std::vector<COutPoint> MatureOutputs() const
    {
        std::vector<COutput> vCoins;
        wallet->AvailableCoinsForStaking(vCoins);
        std::vector<COutPoint> v;
        for (const COutput& out : vCoins)
            v.emplace_back(out.ptxWallet->GetHash(), out.nOutIndex);
        return v;
    }

    // The wallet's transaction that holds out.
    CTransaction PrevTx(const COutPoint& out) const
    {
        LOCK(wallet->cs_wallet);
        return wallet->mapWallet.at(out.hash);
    }

    int64_t ValueOf(const COutPoint& out) const { return PrevTx(out).vout[out.n].nValue; }

    // Spends out (the harness key's) into one output of the key worth its value less nFee.
    CTransaction SpendOutput(const COutPoint& out, int64_t nFee) { return Spend(PrevTx(out), out.n, ValueOf(out) - nFee); }

    static std::string Hex(const CTransaction& tx)
    {
        CDataStream ss(STREAM_NETWORK, PROTOCOL_VERSION);
        ss << tx;
        return HexStr(ss.begin(), ss.end());
    }

    static std::string Hex(const CBlock& block)
    {
        CDataStream ss(STREAM_NETWORK, PROTOCOL_VERSION);
        ss << block;
        return HexStr(ss.begin(), ss.end());
    }

    template <typename T>
    static T Decode(const std::string& strHex)
    {
        CDataStream ss(ParseHex(strHex), STREAM_NETWORK, PROTOCOL_VERSION);
        T t;
        ss >> t;
        return t;
    }
};

} // namespace rpc_test

#endif // QUARNEL_TEST_RPC_WALLET_TEST_UTIL_H
