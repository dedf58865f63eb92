// The wallet's commands while its own payments wait for a block: a regression-test wallet
// whose one mature coin starts a chain of N unconfirmed self-payments (each spends the
// previous one's output and carries its unconfirmed ancestors, as a payment made with
// sendtoaddress does), with getbalance, getinfo and sendtoaddress (to an own address)
// run through the command table at N = 100 and N = 1,000 in one run.
//
// Targets at 1,000 pending payments: getbalance and getinfo each at most 10 ms,
// sendtoaddress at most 50 ms; from 100 to 1,000 each call at most twice as costly.
#include "bench/bench_util.h"
#include "bench/bench_wallet_util.h"
#include "base58.h"
#include "key.h"
#include "rpcserver.h"
#include "sign.h"
#include "standard.h"
#include "txvalidation.h"
#include "wallet.h"
#include "walletdb.h"
#include "walletinterface.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

const uint32_t nTimeFirst = 1700000000;
const int64_t CHAIN_FEE = 10 * MIN_TX_FEE;

CCriticalSection* PendingWalletLock()
{
    return pwalletMain ? &pwalletMain->cs_wallet : nullptr;
}

// Built once for the process; grown by Extend.
struct PendingWallet {
    std::unique_ptr<ScratchDataDir> pdir;
    std::unique_ptr<CWallet> pwallet;
    CKey key;
    // The newest payment of the chain.
    uint256 hashTip;
    int nPending = 0;
    // Whether sendtoaddress has paid from the wallet.
    bool fSent = false;
    std::string strOwnAddress;

    PendingWallet()
    {
        key.MakeNewKey(true);
        pdir = std::make_unique<ScratchDataDir>(CChainParams::REGTEST_NETWORK, true);
        StartRegTestNode(pdir->path, nTimeFirst);
        const CScript scriptKey = GetScriptForDestination(key.GetPubKey().GetID());
        // The first coinbase is mature once the chain is one block past its maturity.
        MineRegTestChain(nCoinbaseMaturity + 1, scriptKey, nTimeFirst);
        pwallet = OpenKeyWallet(key);
        SetRPCWalletLock(&PendingWalletLock);
        mapArgs["-staking"] = "0";
        mapArgs["-keypool"] = "10";
        strOwnAddress = tableRPC.execute("getnewaddress", json::Array()).get_str();

        LOCK2(cs_main, pwallet->cs_wallet);
        for (const std::pair<const uint256, CWalletTx>& item : pwallet->mapWallet)
            if (item.second.IsCoinBase() && item.second.GetBlocksToMaturity() == 0)
                hashTip = item.first;
        if (hashTip == 0)
            throw std::runtime_error("no mature coin");
    }

    ~PendingWallet()
    {
        SetRPCWalletLock(nullptr);
        pwalletMain = nullptr;
        UnregisterAllWallets();
        pwallet.reset();
        bitdb.Flush(true);
        bitdb.Close();
        pdir.reset();
    }

    // Adds payments to the chain until nTarget are pending. Each is made here rather than
    // by sendtoaddress so that building the chain costs the same whatever the wallet's
    // speed; what it records is what sendtoaddress records.
    void Extend(int nTarget)
    {
        const CScript scriptKey = GetScriptForDestination(key.GetPubKey().GetID());
        while (nPending < nTarget) {
            LOCK2(cs_main, pwallet->cs_wallet);
            const CWalletTx& prev = pwallet->mapWallet.at(hashTip);
            const unsigned int nOut = 0;
            CTransaction tx;
            tx.nTime = (unsigned int)GetAdjustedTime();
            tx.vin.push_back(CTxIn(hashTip, nOut));
            tx.vout.push_back(CTxOut(prev.vout[nOut].nValue - CHAIN_FEE, scriptKey));
            if (!SignSignature(*pwallet, prev, tx, 0))
                throw std::runtime_error("cannot sign a payment");
            CWalletTx wtx(pwallet.get(), tx);
            wtx.vSupportTx = prev.vSupportTx;
            wtx.vSupportTx.push_back(static_cast<const CMerkleTx&>(prev));
            wtx.fFromThisWallet = true;
            wtx.fReceivedAtTxTime = true;
            CReserveKey reservekey(pwallet.get());
            if (!pwallet->CommitTransaction(wtx, reservekey))
                throw std::runtime_error("payment refused");
            hashTip = wtx.GetHash();
            nPending++;
        }
    }
};

// The wallet of n pending payments: the one already built when its chain can grow to n,
// else a new one (payments made by the sendtoaddress runs end the chain Extend grows).
PendingWallet& Wallet(int n)
{
    static std::unique_ptr<PendingWallet> pwallet;
    if (pwallet && (pwallet->fSent || pwallet->nPending > n))
        pwallet.reset();
    if (!pwallet)
        pwallet = std::make_unique<PendingWallet>();
    pwallet->Extend(n);
    return *pwallet;
}

// range(0): pending payments; range(1): 0 getbalance, 1 getinfo, 2 sendtoaddress.
void PendingWalletCommand(benchmark::State& state)
{
    PendingWallet& wallet = Wallet((int)state.range(0));
    static const char* const pszMethods[] = {"getbalance", "getinfo", "sendtoaddress"};
    const std::string strMethod = pszMethods[state.range(1)];
    json::Array params;
    if (state.range(1) == 2)
        params = json::Array{json::Value(wallet.strOwnAddress), json::Value(0.01)};
    state.SetLabel(strMethod);
    for (auto _ : state) {
        json::Value result = tableRPC.execute(strMethod, params);
        benchmark::DoNotOptimize(result);
        if (state.range(1) == 2)
            wallet.fSent = true;
    }
}

BENCHMARK(PendingWalletCommand)
    ->Args({100, 0})
    ->Args({100, 1})
    ->Args({100, 2})
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Args({1000, 2})
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

} // namespace
