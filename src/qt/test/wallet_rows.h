// A wallet with one transaction row of each state the pages tell apart, on the regtest
// chain of WalletChain (coinbases mature after two blocks): two confirmed rows (+2 QNL to
// the labelled "alice" address, then -0.50 QNL paid away from it, no fee), one still
// confirming (+3), one waiting in the pool (+1), three in neither (conflicted: +4, +0.30,
// +0.125) and an own coinstake off the chain (Mined, not accepted, +0.25). Each row's
// time is set to a fixed date (the dates straddle month, week and day edges around
// January 2015), so the date filters can be checked against a mocked "today".
#ifndef QUARNEL_QT_TEST_WALLET_ROWS_H
#define QUARNEL_QT_TEST_WALLET_ROWS_H

#include "wallet_chain.h"

#include "keystore.h"
#include "main.h"
#include "sign.h"
#include "standard.h"

#include <QDateTime>

#include <map>
#include <vector>

namespace QuarnelQtTest {

static const int64_t QNL = 100000000;

struct WalletRows {
    WalletChain chain;
    wallet_test::TestWallet* wallet = nullptr;
    // Row amounts (base units) to their wallet transaction.
    std::map<int64_t, uint256> txByAmount;
    QString aliceAddress;

    static int64_t Utc(const char* iso)
    {
        return QDateTime::fromString(QString(iso), Qt::ISODate).toSecsSinceEpoch();
    }

    CScript OwnScript(const char* label)
    {
        return wallet_test::NewOwnScript(*wallet, label);
    }

    static CScript ForeignScript() { return wallet_test::NewForeignScript(); }

    const CTransaction& CoinbaseAt(int nHeight)
    {
        const CBlockIndex* pindex;
        {
            LOCK(cs_main);
            pindex = FindBlockByHeight(nHeight);
        }
        return chain.BlockOf(pindex).vtx[0];
    }

    // Spends output 0 of the harness coinbase at nHeight: nValue to script, the rest back
    // to the harness key (no fee).
    CTransaction FromCoinbase(int nHeight, const CScript& script, int64_t nValue)
    {
        const CTransaction& prev = CoinbaseAt(nHeight);
        CBasicKeyStore keystore;
        keystore.AddKey(chain.HarnessKeyForTests());
        CTransaction tx;
        tx.nTime = (uint32_t)GetTime();
        tx.vin.push_back(CTxIn(prev.GetHash(), 0));
        tx.vout.push_back(CTxOut(nValue, script));
        tx.vout.push_back(CTxOut(prev.vout[0].nValue - nValue,
                                 GetScriptForDestination(chain.HarnessKeyForTests().GetPubKey().GetID())));
        if (!SignSignature(keystore, prev, tx, 0))
            ADD_FAILURE() << "could not sign the harness coin";
        return tx;
    }

    // A receipt from nowhere the node knows (an input of a random transaction).
    static CTransaction FromNowhere(const CScript& script, int64_t nValue)
    {
        CTransaction tx;
        tx.nTime = (uint32_t)GetTime();
        tx.vin.push_back(CTxIn(COutPoint(GetRandHash(), 0)));
        tx.vout.push_back(CTxOut(nValue, script));
        return tx;
    }

    void AddLoose(const CTransaction& tx, bool fPool)
    {
        if (fPool) {
            LOCK2(cs_main, mempool.cs);
            mempool.addUnchecked(tx.GetHash(), tx);
        }
        CWalletTx wtx(wallet, tx);
        LOCK2(cs_main, wallet->cs_wallet);
        if (!wallet->AddToWallet(wtx))
            ADD_FAILURE() << "not added";
    }

    void SetTime(int64_t nAmount, const char* iso)
    {
        LOCK(wallet->cs_wallet);
        CWalletTx& wtx = wallet->mapWallet.at(txByAmount.at(nAmount));
        wtx.nReceivedTime = wtx.nSmartTime = (unsigned int)Utc(iso);
    }

    bool Build()
    {
        if (!chain.Start())
            return false;
        wallet = chain.NewWallet("rows.dat", false);
        chain.Mine(3);

        const CScript alice = OwnScript("alice");
        aliceAddress = QString::fromStdString(CTovisanAddress(wallet_rows_dest(alice)).ToString());
        const CTransaction tx1 = FromCoinbase(1, alice, 2 * QNL);
        chain.MineWith({tx1});

        // 0.50 to someone else, 1.50 back as change (an own address outside the book).
        CTransaction tx2;
        tx2.nTime = (uint32_t)GetTime();
        tx2.vin.push_back(CTxIn(tx1.GetHash(), 0));
        tx2.vout.push_back(CTxOut(QNL / 2, ForeignScript()));
        tx2.vout.push_back(CTxOut(3 * QNL / 2, OwnScript(nullptr)));
        if (!SignSignature(*wallet, tx1, tx2, 0))
            ADD_FAILURE() << "could not sign alice's coin";
        chain.MineWith({tx2});
        chain.Mine(10);

        const CTransaction tx3 = FromCoinbase(2, OwnScript(nullptr), 3 * QNL);
        chain.MineWith({tx3});

        const CTransaction pooled = FromNowhere(OwnScript(nullptr), QNL);
        AddLoose(pooled, true);
        std::vector<CTransaction> conflicted;
        for (int64_t nValue : {4 * QNL, 3 * QNL / 10, QNL / 8}) {
            conflicted.push_back(FromNowhere(OwnScript(nullptr), nValue));
            AddLoose(conflicted.back(), false);
        }

        // An own coinstake that never made it into a block: spends the change of tx2.
        CTransaction stake;
        stake.nTime = (uint32_t)GetTime();
        stake.vin.push_back(CTxIn(tx2.GetHash(), 1));
        stake.vout.push_back(CTxOut(0, CScript()));
        stake.vout.push_back(CTxOut(3 * QNL / 2 + QNL / 4, tx2.vout[1].scriptPubKey));
        AddLoose(stake, false);

        txByAmount = {{2 * QNL, tx1.GetHash()},
                      {-QNL / 2, tx2.GetHash()},
                      {3 * QNL, tx3.GetHash()},
                      {QNL, pooled.GetHash()},
                      {4 * QNL, conflicted[0].GetHash()},
                      {QNL / 4, stake.GetHash()},
                      {3 * QNL / 10, conflicted[1].GetHash()},
                      {QNL / 8, conflicted[2].GetHash()}};
        SetTime(2 * QNL, "2014-11-30T23:59:59Z");
        SetTime(-QNL / 2, "2014-12-01T00:00:00Z");
        SetTime(3 * QNL, "2014-12-31T23:59:59Z");
        SetTime(QNL, "2015-01-01T00:00:00Z");
        SetTime(4 * QNL, "2015-01-11T23:59:59Z");
        SetTime(QNL / 4, "2015-01-12T00:00:00Z");
        SetTime(3 * QNL / 10, "2015-02-10T12:00:00Z");
        SetTime(QNL / 8, "2015-03-01T00:00:00Z");
        return !::testing::Test::HasFailure();
    }

private:
    static CTxDestination wallet_rows_dest(const CScript& script)
    {
        CTxDestination dest;
        ExtractDestination(script, dest);
        return dest;
    }
};

} // namespace QuarnelQtTest

#endif
