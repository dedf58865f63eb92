// The wallet file's part of committing a payment. A payment that spends two coins writes
// the change key's removal from the pool, the order counter, its own "tx" record and the
// two coins' records. Compared in one run, chunk by chunk in turn (so both ways see the
// same load of the machine), over a wallet file of 2,000 coins and 2,000 pool entries:
//   separate: each record through a handle of its own, committed on its own, while a
//             read handle stays open, as the commit wrote them before (the coins twice:
//             once as spent by the recorded payment, once by the commit itself);
//   one transaction: the same records in one database transaction of one handle, as
//             the commit writes them now (each coin once);
// and, for what the whole commit of the wallet costs, CWallet::RecordPayment itself
// (memory work included) on a wallet holding the same coins.
// Argument 0 puts the data directory on tmpfs (/dev/shm), 1 on the disk.
#include "bench/bench_util.h"
#include "db.h"
#include "main.h"
#include "sync.h"
#include "util.h"
#include "wallet.h"
#include "walletdb.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const int nCoins = 2000;
const int nChunk = 50;

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A coin of the wallet: one output of 2 coins' worth to scriptPubKey, unspent.
CWalletTx Coin(uint32_t n, const CScript& scriptPubKey)
{
    CTransaction tx;
    tx.nTime = 1546400000 + n;
    tx.vin.push_back(CTxIn(uint256((uint64_t)n + 1), 0));
    tx.vout.push_back(CTxOut(200000000, scriptPubKey));
    CWalletTx wtx(nullptr, tx);
    wtx.nReceivedTime = 1546400000 + n;
    wtx.nOrderIndex = n;
    wtx.vSpentFlags = {0};
    return wtx;
}

// Payment n: coins 2n and 2n + 1 to a foreign script, change to scriptPubKey.
CWalletTx Payment(uint32_t n, const std::vector<CWalletTx>& vCoins, const CScript& scriptPubKey)
{
    CTransaction tx;
    tx.nTime = 1546500000 + n;
    for (uint32_t i = 2 * n; i < 2 * n + 2; i++)
        tx.vin.push_back(CTxIn(vCoins[i].GetHash(), 0));
    tx.vout.push_back(CTxOut(300000000, CScript() << OP_RETURN));
    tx.vout.push_back(CTxOut(99990000, scriptPubKey));
    CWalletTx wtx(nullptr, tx);
    wtx.fFromThisWallet = 1;
    wtx.fReceivedAtTxTime = 1;
    return wtx;
}

struct Fixture {
    std::vector<CWalletTx> vCoins;
    std::vector<CWalletTx> vPayments;
    CScript scriptPubKey;
    CKey key;
};

Fixture MakeFixture()
{
    Fixture f;
    f.key.MakeNewKey(true);
    f.scriptPubKey = GetScriptForDestination(f.key.GetPubKey().GetID());
    for (int i = 0; i < nCoins; i++)
        f.vCoins.push_back(Coin(i, f.scriptPubKey));
    for (int i = 0; i < nCoins / 2; i++)
        f.vPayments.push_back(Payment(i, f.vCoins, f.scriptPubKey));
    return f;
}

// A wallet file with the coins and pool entries 1..nCoins, detached.
void WriteWalletFile(const std::string& strFile, const Fixture& f)
{
    {
        CWalletDB walletdb(strFile, "cr+");
        if (!walletdb.TxnBegin())
            throw std::runtime_error("TxnBegin failed");
        for (int i = 0; i < nCoins; i++) {
            if (!walletdb.WriteTx(f.vCoins[i].GetHash(), f.vCoins[i]) ||
                !walletdb.WritePool(i + 1, CKeyPool(f.key.GetPubKey())))
                throw std::runtime_error("write failed");
        }
        if (!walletdb.TxnCommit())
            throw std::runtime_error("TxnCommit failed");
    }
    bitdb.Flush(false);
}

// Payment n's records as the commit wrote them before: a handle per record.
void CommitSeparately(const std::string& strFile, const Fixture& f, int n)
{
    CWalletDB walletdbRead(strFile, "r");
    const CWalletTx& wtx = f.vPayments[n];
    bool fOk = CWalletDB(strFile).ErasePool(n + 1);
    fOk = CWalletDB(strFile).WriteOrderPosNext(nCoins + n + 1) && fOk;
    fOk = CWalletDB(strFile).WriteTx(wtx.GetHash(), wtx) && fOk;
    for (int nPass = 0; nPass < 2; nPass++) {
        for (int i = 2 * n; i < 2 * n + 2; i++) {
            CWalletTx coin = f.vCoins[i];
            coin.vSpentFlags = {1};
            fOk = CWalletDB(strFile).WriteTx(coin.GetHash(), coin) && fOk;
        }
    }
    if (!fOk)
        throw std::runtime_error("a separate write failed");
}

// The same records in one database transaction.
void CommitInOneTransaction(const std::string& strFile, const Fixture& f, int n)
{
    CWalletDB walletdb(strFile);
    const CWalletTx& wtx = f.vPayments[n];
    bool fOk = walletdb.TxnBegin();
    fOk = fOk && walletdb.ErasePool(n + 1);
    fOk = fOk && walletdb.WriteOrderPosNext(nCoins + n + 1);
    fOk = fOk && walletdb.WriteTx(wtx.GetHash(), wtx);
    for (int i = 2 * n; i < 2 * n + 2 && fOk; i++) {
        CWalletTx coin = f.vCoins[i];
        coin.vSpentFlags = {1};
        fOk = walletdb.WriteTx(coin.GetHash(), coin);
    }
    if (!fOk || !walletdb.TxnCommit())
        throw std::runtime_error("the transaction failed");
}

void BM_PaymentCommitRecords(benchmark::State& state)
{
    static const Fixture f = MakeFixture();
    double nSeparate = 0, nOneTxn = 0;
    int64_t nPayments = 0;
    for (auto _ : state) {
        WalletScratchDir dir(state.range(0) == 1);
        WriteWalletFile("separate.dat", f);
        WriteWalletFile("onetxn.dat", f);
        for (int nFirst = 0; nFirst < nCoins / 2; nFirst += nChunk) {
            for (int nWay = 0; nWay < 2; nWay++) {
                const bool fSeparate = (nWay == 0) == ((nFirst / nChunk) % 2 == 0);
                const auto start = std::chrono::steady_clock::now();
                for (int n = nFirst; n < nFirst + nChunk; n++) {
                    if (fSeparate)
                        CommitSeparately("separate.dat", f, n);
                    else
                        CommitInOneTransaction("onetxn.dat", f, n);
                }
                (fSeparate ? nSeparate : nOneTxn) += Seconds(start);
            }
        }
        nPayments += nCoins / 2;
    }
    state.counters["separate_us/payment"] = nSeparate / nPayments * 1e6;
    state.counters["one_txn_us/payment"] = nOneTxn / nPayments * 1e6;
    state.counters["one_txn/separate"] = nOneTxn / nSeparate;
}
BENCHMARK(BM_PaymentCommitRecords)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);

// CWallet::RecordPayment on a wallet holding the coins (memory work, a batch of its own,
// its records); the records written separately as above for comparison, in turn.
void BM_RecordPayment(benchmark::State& state)
{
    static const Fixture f = MakeFixture();
    double nRecord = 0, nSeparate = 0;
    int64_t nPayments = 0;
    for (auto _ : state) {
        WalletScratchDir dir(state.range(0) == 1);
        WriteWalletFile("wallet.dat", f);
        WriteWalletFile("separate.dat", f);
        CWallet wallet("wallet.dat");
        {
            LOCK2(cs_main, wallet.cs_wallet);
            wallet.AddKeyPubKey(f.key, f.key.GetPubKey());
            for (const CWalletTx& coin : f.vCoins) {
                CWalletTx wtx = coin;
                wtx.BindToWallet(&wallet);
                wallet.mapWallet[coin.GetHash()] = wtx;
            }
            for (int i = 1; i <= nCoins; i++)
                wallet.setKeyPool.insert(i);
            wallet.nNextOrderPos = nCoins;
        }
        for (int nFirst = 0; nFirst < nCoins / 2; nFirst += nChunk) {
            for (int nWay = 0; nWay < 2; nWay++) {
                const bool fSeparate = (nWay == 0) == ((nFirst / nChunk) % 2 == 0);
                const auto start = std::chrono::steady_clock::now();
                for (int n = nFirst; n < nFirst + nChunk; n++) {
                    if (fSeparate) {
                        CommitSeparately("separate.dat", f, n);
                        continue;
                    }
                    CWalletTx wtx = f.vPayments[n];
                    CReserveKey reservekey(&wallet);
                    CPubKey pubkey;
                    std::string strError;
                    LOCK2(cs_main, wallet.cs_wallet);
                    if (!reservekey.GetReservedKey(pubkey) || !wallet.RecordPayment(wtx, reservekey, strError))
                        throw std::runtime_error("RecordPayment failed: " + strError);
                }
                (fSeparate ? nSeparate : nRecord) += Seconds(start);
            }
        }
        nPayments += nCoins / 2;
    }
    state.counters["separate_us/payment"] = nSeparate / nPayments * 1e6;
    state.counters["record_us/payment"] = nRecord / nPayments * 1e6;
    state.counters["record/separate"] = nRecord / nSeparate;
}
BENCHMARK(BM_RecordPayment)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
