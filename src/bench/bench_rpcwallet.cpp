// The wallet's everyday commands on a wallet of 20,000 transactions (a regression-test
// chain of 10,120 blocks whose coinbases pay the wallet's key and, from block 121 on, each
// holding a signed spend of the coinbase that has just matured back to the key; 50
// labelled addresses), run through the command table as a request would: a page of 10 and of
// 1,000 history entries, the balance, the account listing, and one payment to 500
// addresses.
//
// Targets: listtransactions of 10 entries, getbalance and listaccounts each under 50 ms;
// 1,000 entries under 5 times the 10-entry time; sendmany to 500 addresses under 1 s.
#include "bench/bench_util.h"
#include "bench/bench_wallet_util.h"
#include "base58.h"
#include "key.h"
#include "keystore.h"
#include "sign.h"
#include "txvalidation.h"
#include "rpcserver.h"
#include "standard.h"
#include "wallet.h"
#include "walletdb.h"
#include "walletinterface.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

const uint32_t nTimeFirst = 1700000000;
// Each block holds two of the wallet's transactions (from block 121 on): its coinbase and
// a spend.
const int WALLET_BLOCKS = 10120;
const int64_t SPEND_FEE = 1000000;

// Blocks on the tip through ProcessBlock, each with its coinbase to the key and, once a
// coinbase has matured, a spend of it back to the key.
void MineWalletChain(int nBlocks, const CKey& key)
{
    CBasicKeyStore keystore;
    keystore.AddKey(key);
    const CScript scriptPubKey = GetScriptForDestination(key.GetPubKey().GetID());
    std::vector<CTransaction> vCoinbases;
    for (int i = 0; i < nBlocks; i++) {
        LOCK(cs_main);
        const int nHeight = nBestHeight + 1;
        CBlock block;
        block.nVersion = CBlock::CURRENT_VERSION;
        block.hashPrevBlock = hashBestChain;
        block.nTime = pindexBest->nHeight == 0 ? nTimeFirst : pindexBest->nTime + nTargetSpacing;
        block.nBits = GetNextTargetRequired(pindexBest, false);
        CTransaction coinbase;
        coinbase.nTime = block.nTime;
        coinbase.vin.push_back(CTxIn());
        coinbase.vin[0].scriptSig = CScript() << nHeight << OP_0;
        coinbase.vout.push_back(CTxOut(POW_BLOCK_REWARD, scriptPubKey));
        block.vtx.push_back(coinbase);
        vCoinbases.push_back(coinbase);
        const int nFrom = nHeight - nCoinbaseMaturity;
        if (nFrom >= 1) {
            const CTransaction& txFrom = vCoinbases[nFrom - 1];
            CTransaction tx;
            tx.nTime = block.nTime;
            tx.vin.push_back(CTxIn(txFrom.GetHash(), 0));
            tx.vout.push_back(CTxOut(txFrom.vout[0].nValue - SPEND_FEE, scriptPubKey));
            if (!SignSignature(keystore, txFrom, tx, 0))
                throw std::runtime_error("cannot sign a spend");
            block.vtx.push_back(tx);
        }
        block.hashMerkleRoot = block.BuildMerkleTree();
        while (!CheckProofOfWork(block.GetPoWHash(), block.nBits))
            block.nNonce++;
        SetMockTime(block.nTime);
        if (!ProcessBlock(nullptr, &block) || hashBestChain != block.GetHash())
            throw std::runtime_error("generated block refused");
    }
}

CCriticalSection* BenchWalletLock()
{
    return pwalletMain ? &pwalletMain->cs_wallet : nullptr;
}

// Built once for every benchmark of this file and kept for the process.
struct WalletNode {
    std::unique_ptr<ScratchDataDir> pdir;
    std::unique_ptr<CWallet> pwallet;
    std::vector<std::string> vPayees;

    WalletNode()
    {
        CKey key;
        key.MakeNewKey(true);
        pdir = std::make_unique<ScratchDataDir>(CChainParams::REGTEST_NETWORK, true);
        StartRegTestNode(pdir->path, nTimeFirst);
        MineWalletChain(WALLET_BLOCKS, key);
        pwallet = OpenKeyWallet(key);
        SetRPCWalletLock(&BenchWalletLock);
        mapArgs["-enableaccounts"] = "1";
        mapArgs["-staking"] = "0";
        mapArgs["-keypool"] = "10";
        for (int i = 0; i < 50; i++)
            tableRPC.execute("getnewaddress", json::Array{json::Value("account" + std::to_string(i % 10))});
        for (int i = 0; i < 500; i++) {
            CKey payee;
            payee.MakeNewKey(true);
            vPayees.push_back(CTovisanAddress(payee.GetPubKey().GetID()).ToString());
        }
    }

    // The wallet and its database environment go before the directory does.
    ~WalletNode()
    {
        SetRPCWalletLock(nullptr);
        pwalletMain = nullptr;
        UnregisterAllWallets();
        pwallet.reset();
        bitdb.Flush(true);
        bitdb.Close();
        pdir.reset();
    }
};

WalletNode& Node()
{
    static WalletNode node;
    return node;
}

void Run(benchmark::State& state, const std::string& strMethod, const json::Array& params)
{
    Node();
    for (auto _ : state) {
        json::Value result = tableRPC.execute(strMethod, params);
        benchmark::DoNotOptimize(result);
    }
}

void RPCListTransactions(benchmark::State& state)
{
    Run(state, "listtransactions", json::Array{json::Value("*"), json::Value((int)state.range(0))});
}

void RPCGetBalance(benchmark::State& state)
{
    Run(state, "getbalance", json::Array());
}

void RPCListAccounts(benchmark::State& state)
{
    Run(state, "listaccounts", json::Array());
}

void RPCSendMany500(benchmark::State& state)
{
    WalletNode& node = Node();
    json::Object sendTo;
    for (const std::string& strPayee : node.vPayees)
        sendTo.push_back(json::Pair(strPayee, 0.01));
    const json::Array params{json::Value(""), json::Value(sendTo)};
    for (auto _ : state) {
        json::Value result = tableRPC.execute("sendmany", params);
        benchmark::DoNotOptimize(result);
    }
}

BENCHMARK(RPCListTransactions)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(RPCGetBalance)->Unit(benchmark::kMillisecond);
BENCHMARK(RPCListAccounts)->Unit(benchmark::kMillisecond);
BENCHMARK(RPCSendMany500)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace
