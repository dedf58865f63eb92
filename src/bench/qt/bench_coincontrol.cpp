// Coin control with 5,000 coins: opening the dialog against the coin listing alone, select
// all, and the figures for 500 chosen coins. The coins' transactions sit in block index
// entries made here as the main chain, so no chain or data directory is needed.
#include "coincontroldialog.h"
#include "optionsmodel.h"
#include "walletmodel.h"

#include "chain.h"
#include "coincontrol.h"
#include "coinselection.h"
#include "key.h"
#include "standard.h"
#include "wallet.h"

#include <benchmark/benchmark.h>

#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <map>
#include <memory>
#include <vector>

namespace {

// A wallet of nCoins confirmed coins over nAddresses own keys, one transaction each, and
// a main chain of index entries (one block per transaction, its merkle root the
// transaction's hash) ending at the best block; put back by the destructor.
struct ConfirmedCoins {
    std::unique_ptr<CWallet> wallet;
    std::vector<CBlockIndex> vIndex;
    std::vector<uint256> vBlockHash;
    std::vector<uint256> vTxHash;
    CBlockIndex* savedBest;
    int savedHeight;

    ConfirmedCoins(int nCoins, int nAddresses) : wallet(new CWallet()), vIndex(nCoins)
    {
        LOCK2(cs_main, wallet->cs_wallet);
        std::vector<CScript> vScripts;
        for (int i = 0; i < nAddresses; i++) {
            CKey key;
            key.MakeNewKey(true);
            wallet->AddKeyPubKey(key, key.GetPubKey());
            vScripts.push_back(GetScriptForDestination(key.GetPubKey().GetID()));
        }
        for (int i = 0; i < nCoins; i++) {
            CTransaction tx;
            tx.vin.push_back(CTxIn(COutPoint(uint256(i + 1), 0)));
            tx.vout.push_back(CTxOut(1000000 + 1000 * i, vScripts[i % nAddresses]));
            const uint256 hashTx = tx.GetHash();
            CWalletTx wtx(wallet.get(), tx);
            const uint256 hashBlock = uint256(1000000 + i);
            wtx.hashBlock = hashBlock;
            wtx.nIndex = 0;
            wallet->mapWallet.insert(std::make_pair(hashTx, wtx));
            vIndex[i].nHeight = i + 1;
            vIndex[i].hashMerkleRoot = hashTx;
            vIndex[i].nTime = (unsigned int)GetTime() - nCoins + i;
            if (i > 0)
                vIndex[i - 1].pnext = &vIndex[i];
            mapBlockIndex[hashBlock] = &vIndex[i];
            vBlockHash.push_back(hashBlock);
            vTxHash.push_back(hashTx);
        }
        savedBest = pindexBest;
        savedHeight = nBestHeight;
        pindexBest = &vIndex.back();
        nBestHeight = nCoins;
    }
    ~ConfirmedCoins()
    {
        LOCK(cs_main);
        for (const uint256& hash : vBlockHash)
            mapBlockIndex.erase(hash);
        pindexBest = savedBest;
        nBestHeight = savedHeight;
    }
};

struct Models {
    OptionsModel options;
    WalletModel model;
    explicit Models(CWallet* wallet) : model(wallet, &options)
    {
        for (QTimer* timer : model.findChildren<QTimer*>())
            timer->stop();
    }
};

typedef std::chrono::steady_clock Clock;

double Seconds(Clock::time_point t0, Clock::time_point t1)
{
    return std::chrono::duration<double>(t1 - t0).count();
}

} // namespace

// Opening: a new dialog and its setModel (view and figures), against listCoins alone in
// the same run; the ratio is a counter.
static void BM_CoinControlOpen5000(benchmark::State& state)
{
    ConfirmedCoins coins(5000, 500);
    Models m(coins.wallet.get());
    CoinControlDialog::coinControl->SetNull();
    {
        std::map<QString, std::vector<COutput>> mapCoins;
        m.model.listCoins(mapCoins);
        if (mapCoins.size() != 500)
            state.SkipWithError("the coins are not listed");
    }
    double openSeconds = 0, listSeconds = 0;
    for (auto _ : state) {
        const Clock::time_point t0 = Clock::now();
        {
            CoinControlDialog dialog;
            dialog.setModel(&m.model);
        }
        const Clock::time_point t1 = Clock::now();
        std::map<QString, std::vector<COutput>> mapCoins;
        m.model.listCoins(mapCoins);
        const Clock::time_point t2 = Clock::now();
        benchmark::DoNotOptimize(mapCoins);
        openSeconds += Seconds(t0, t1);
        listSeconds += Seconds(t1, t2);
    }
    state.counters["open_ms"] = 1000 * openSeconds / state.iterations();
    state.counters["listCoins_ms"] = 1000 * listSeconds / state.iterations();
    state.counters["ratio"] = openSeconds / listSeconds;
}
BENCHMARK(BM_CoinControlOpen5000)->Unit(benchmark::kMillisecond)->Iterations(5);

// Select all over 5,000 coins (tree mode: 500 address rows), then unselect all; each
// click computes the figures once.
static void BM_CoinControlSelectAll5000(benchmark::State& state)
{
    ConfirmedCoins coins(5000, 500);
    Models m(coins.wallet.get());
    CoinControlDialog::coinControl->SetNull();
    CoinControlDialog dialog;
    dialog.setModel(&m.model);
    QPushButton* button = dialog.findChild<QPushButton*>("pushButtonSelectAll");
    QLabel* quantity = dialog.findChild<QLabel*>("labelCoinControlQuantity");
    for (auto _ : state) {
        button->click(); // all chosen
        if (quantity->text() != "5000")
            state.SkipWithError("not all chosen");
        button->click(); // none chosen
    }
    CoinControlDialog::coinControl->SetNull();
}
BENCHMARK(BM_CoinControlSelectAll5000)->Unit(benchmark::kMillisecond)->Iterations(5);

// The figures for 500 chosen coins and two payment entries.
static void BM_CoinControlFigures500(benchmark::State& state)
{
    ConfirmedCoins coins(5000, 500);
    Models m(coins.wallet.get());
    CoinControlDialog::coinControl->SetNull();
    for (unsigned int i = 0; i < 500; i++)
        CoinControlDialog::coinControl->Choose(COutPoint(coins.vTxHash[i * 10], 0));
    CoinControlDialog::payAmounts = {100000000, 50000000};
    CoinControlDialog dialog;
    QLabel* quantity = dialog.findChild<QLabel*>("labelCoinControlQuantity");
    for (auto _ : state) {
        CoinControlDialog::updateLabels(&m.model, &dialog);
        if (quantity->text() != "500")
            state.SkipWithError("not 500 chosen");
    }
    CoinControlDialog::coinControl->SetNull();
    CoinControlDialog::payAmounts.clear();
}
BENCHMARK(BM_CoinControlFigures500)->Unit(benchmark::kMillisecond);
