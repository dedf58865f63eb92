// A node with a chain and file-backed wallets for the wallet suites of the desktop
// program: the block-chain harness of the node's tests (fresh data directory, genesis,
// proof-of-work blocks paying the harness key), driven by hand from a Qt Test suite. The
// test thread does not hold cs_main, so other threads can; calls into the chain take it.
// Coinbases mature after two blocks. Qt messages can be captured.
#ifndef QUARNEL_QT_TEST_WALLET_CHAIN_H
#define QUARNEL_QT_TEST_WALLET_CHAIN_H

#include "test/blockchain_harness.h"
#include "test/reset_hooks.h"
#include "test/wallet_test_util.h"

#include "base58.h"
#include "txmempool.h"
#include "wallet.h"
#include "walletinterface.h"

#include <QStringList>
#include <QtGlobal>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace QuarnelQtTest {

class WalletChain : public harness::BlockChainHarness
{
public:
    WalletChain() { fHoldMainLock = false; }
    ~WalletChain() override { Stop(); }

    // False when the harness reported a failure (it prints it).
    bool Start()
    {
        {
            LOCK(cs_main);
            BlockChainHarness::SetUp();
        }
        ResetBitdbForTests();
        nCoinbaseMaturity = 2;
        fStarted = true;
        return !::testing::Test::HasFailure();
    }

    void Stop()
    {
        if (!fStarted)
            return;
        fStarted = false;
        pwalletMain = nullptr;
        UnregisterAllWallets();
        vWallets.clear();
        ResetBitdbForTests();
        fWalletUnlockStakingOnly = false;
        LOCK(cs_main);
        BlockChainHarness::TearDown();
    }

    // A registered wallet of a new file; with fHarnessKey it holds the key the blocks
    // pay, labelled "mined" so its outputs are no change.
    wallet_test::TestWallet* NewWallet(const std::string& strFile, bool fHarnessKey)
    {
        {
            CWalletDB walletdb(strFile, "cr+");
        }
        vWallets.push_back(std::make_unique<wallet_test::TestWallet>(strFile));
        wallet_test::TestWallet* pwallet = vWallets.back().get();
        if (fHarnessKey) {
            {
                LOCK(pwallet->cs_wallet);
                pwallet->AddKeyPubKey(key, key.GetPubKey());
            }
            pwallet->SetAddressBookName(key.GetPubKey().GetID(), "mined");
        }
        RegisterWallet(pwallet);
        return pwallet;
    }

    CBlockIndex* Mine(int n)
    {
        LOCK(cs_main);
        return MinePoW(n);
    }

    CBlockIndex* MineWith(const std::vector<CTransaction>& vtx)
    {
        LOCK(cs_main);
        CBlock block = NewPoWBlock(Tip(), vtx);
        if (!Submit(block))
            return nullptr;
        return Index(block);
    }

    // A block of every memory-pool transaction, parents before children.
    CBlockIndex* MinePool()
    {
        LOCK(cs_main);
        std::map<uint256, CTransaction> mapLeft;
        {
            LOCK(mempool.cs);
            mapLeft = mempool.mapTx;
        }
        std::vector<CTransaction> vtx;
        while (!mapLeft.empty()) {
            const size_t nBefore = mapLeft.size();
            for (auto it = mapLeft.begin(); it != mapLeft.end();) {
                bool fParentLeft = false;
                for (const CTxIn& txin : it->second.vin)
                    fParentLeft |= mapLeft.count(txin.prevout.hash) > 0;
                if (fParentLeft) {
                    ++it;
                } else {
                    vtx.push_back(it->second);
                    it = mapLeft.erase(it);
                }
            }
            if (mapLeft.size() == nBefore)
                return nullptr;
        }
        CBlock block = NewPoWBlock(Tip(), vtx);
        if (!Submit(block))
            return nullptr;
        return Index(block);
    }

    const CKey& HarnessKeyForTests() const { return key; }

    // A peer listed in vNodes until the chain stops: relays show in its inventory.
    using BlockChainHarness::AddPeer;
    // A block the harness mined or submitted.
    const CBlock& BlockOf(const CBlockIndex* pindex) const { return mapBlocks.at(pindex->GetBlockHash()); }

    std::string MinedAddress() const { return CTovisanAddress(key.GetPubKey().GetID()).ToString(); }

    void TestBody() override {}

private:
    bool fStarted = false;
    std::vector<std::unique_ptr<wallet_test::TestWallet>> vWallets;
};

using wallet_test::AddressBookInFile;

// Qt's messages (qDebug and the rest) while it lives, as formatted text.
class QtMessages
{
public:
    QtMessages() : previous(qInstallMessageHandler(Handler)) { current = this; }
    ~QtMessages()
    {
        qInstallMessageHandler(previous);
        current = nullptr;
    }
    bool contains(const QString& line) const
    {
        std::lock_guard<std::mutex> lock(m);
        return lines.contains(line);
    }
    QStringList all() const
    {
        std::lock_guard<std::mutex> lock(m);
        return lines;
    }

private:
    static inline QtMessages* current = nullptr;
    mutable std::mutex m;
    QStringList lines;
    QtMessageHandler previous;
    static void Handler(QtMsgType, const QMessageLogContext&, const QString& msg)
    {
        if (!current)
            return;
        std::lock_guard<std::mutex> lock(current->m);
        current->lines << msg;
    }
};

} // namespace QuarnelQtTest

#endif
