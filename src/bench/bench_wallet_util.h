// The wallet of the wallet benchmarks' regression-test nodes: a new wallet file holding one
// key, scanned over the node's chain and registered as the node's wallet.
#ifndef QUARNEL_BENCH_BENCH_WALLET_UTIL_H
#define QUARNEL_BENCH_BENCH_WALLET_UTIL_H

#include "key.h"
#include "main.h"
#include "wallet.h"
#include "walletdb.h"
#include "walletinterface.h"

#include <memory>

inline std::unique_ptr<CWallet> OpenKeyWallet(const CKey& key)
{
    {
        CWalletDB walletdb("wallet.dat", "cr+");
    }
    auto pwallet = std::make_unique<CWallet>("wallet.dat");
    {
        LOCK(pwallet->cs_wallet);
        pwallet->AddKeyPubKey(key, key.GetPubKey());
    }
    int nUnread = 0;
    pwallet->ScanForWalletTransactions(pindexGenesisBlock, true, nUnread);
    RegisterWallet(pwallet.get());
    pwalletMain = pwallet.get();
    return pwallet;
}

#endif // QUARNEL_BENCH_BENCH_WALLET_UTIL_H
