/*
 * Carries each chain notification to the registered wallets through six Boost signals, kept behind
 * a pointer so that the header needs no Boost. RegisterWallet connects one lambda per signal and
 * files the six connections under the wallet's pointer, where UnregisterWallet finds them again.
 * Senders call g_signals or the two free functions at the end, and the call runs the connected
 * lambdas directly.
 */
#include "walletinterface.h"

#include "core.h"
#include "uint256.h"

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include <array>
#include <map>
#include <mutex>

struct CMainSignals::Signals {
    boost::signals2::signal<void(const CTransaction&, const CBlock*, bool)> SyncTransaction;
    boost::signals2::signal<void(const uint256&)> EraseFromWallet;
    boost::signals2::signal<void(const uint256&)> UpdatedTransaction;
    boost::signals2::signal<void(const CBlockLocator&)> SetBestChain;
    boost::signals2::signal<void(const uint256&)> Inventory;
    boost::signals2::signal<void(bool)> ResendWalletTransactions;

    // The six connections of each registration, in member order, so that one wallet can
    // be disconnected without touching the others.
    typedef std::array<boost::signals2::connection, 6> Connections;
    // Guards mapRegistrations alone: the signals do their own locking, so firing never waits for
    // this mutex.
    std::mutex mutexRegistrations;
    // A multimap, because one wallet may be registered twice: its pointer then has two entries,
    // twelve connections in all.
    std::multimap<CWalletInterface*, Connections> mapRegistrations;
};

CMainSignals g_signals;

CMainSignals::CMainSignals() : signals(new Signals()) {}

// Defined here, where Signals is complete, because unique_ptr must see the whole type to delete
// it.
CMainSignals::~CMainSignals() {}

void CMainSignals::SyncTransaction(const CTransaction& tx, const CBlock* pblock, bool fConnect) const
{
    // The member called here is the signal, not this method, so nothing recurses. A const method
    // may fire it because constness stops at the unique_ptr.
    signals->SyncTransaction(tx, pblock, fConnect);
}

void CMainSignals::EraseFromWallet(const uint256& hash) const
{
    signals->EraseFromWallet(hash);
}

void CMainSignals::UpdatedTransaction(const uint256& hash) const
{
    signals->UpdatedTransaction(hash);
}

void CMainSignals::SetBestChain(const CBlockLocator& locator) const
{
    signals->SetBestChain(locator);
}

void CMainSignals::Inventory(const uint256& hash) const
{
    signals->Inventory(hash);
}

void CMainSignals::ResendWalletTransactions(bool fForce) const
{
    signals->ResendWalletTransactions(fForce);
}

void RegisterWallet(CWalletInterface* pwalletIn)
{
    CMainSignals::Signals& s = *g_signals.signals;
    // A braced list is evaluated left to right, so the array follows member order. Each slot is
    // live once connected, so the wallet must be ready for notifications before this call.
    CMainSignals::Signals::Connections conns = {
        s.SyncTransaction.connect([pwalletIn](const CTransaction& tx, const CBlock* pblock, bool fConnect) {
            pwalletIn->SyncTransaction(tx, pblock, fConnect);
        }),
        s.EraseFromWallet.connect([pwalletIn](const uint256& hash) { pwalletIn->EraseFromWallet(hash); }),
        s.UpdatedTransaction.connect([pwalletIn](const uint256& hash) { pwalletIn->UpdatedTransaction(hash); }),
        s.SetBestChain.connect([pwalletIn](const CBlockLocator& locator) { pwalletIn->SetBestChain(locator); }),
        s.Inventory.connect([pwalletIn](const uint256& hash) { pwalletIn->Inventory(hash); }),
        s.ResendWalletTransactions.connect([pwalletIn](bool fForce) { pwalletIn->ResendWalletTransactions(fForce); }),
    };
    std::lock_guard<std::mutex> lock(s.mutexRegistrations);
    s.mapRegistrations.insert(std::make_pair(pwalletIn, conns));
}

void UnregisterWallet(CWalletInterface* pwalletIn)
{
    CMainSignals::Signals& s = *g_signals.signals;
    std::lock_guard<std::mutex> lock(s.mutexRegistrations);
    auto range = s.mapRegistrations.equal_range(pwalletIn);
    for (auto it = range.first; it != range.second; ++it) {
        // Last connected goes first. Destroying a connection object does not disconnect it, so
        // this must precede the erase. An unknown wallet gives an empty range and nothing happens.
        for (auto conn = it->second.rbegin(); conn != it->second.rend(); ++conn)
            conn->disconnect();
    }
    s.mapRegistrations.erase(range.first, range.second);
}

void UnregisterAllWallets()
{
    CMainSignals::Signals& s = *g_signals.signals;
    std::lock_guard<std::mutex> lock(s.mutexRegistrations);
    s.ResendWalletTransactions.disconnect_all_slots();
    s.Inventory.disconnect_all_slots();
    s.SetBestChain.disconnect_all_slots();
    s.UpdatedTransaction.disconnect_all_slots();
    s.EraseFromWallet.disconnect_all_slots();
    s.SyncTransaction.disconnect_all_slots();
    // The stored connections are dead by now; cleared under the same lock, the map agrees with the
    // signals.
    s.mapRegistrations.clear();
}

void SyncWithWallets(const CTransaction& tx, const CBlock* pblock, bool fConnect)
{
    g_signals.SyncTransaction(tx, pblock, fConnect);
}

void ResendWalletTransactions(bool fForce)
{
    g_signals.ResendWalletTransactions(fForce);
}
