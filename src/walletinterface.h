// How the chain tells wallets about transactions and the best chain without depending on
// the wallet: a wallet implements CWalletInterface and registers itself; the chain fires
// the six notifications through g_signals. Delivery is synchronous on the sender's
// thread, with cs_main held by the sender, so a receiver takes its own locks after
// cs_main. The transactions of connected and disconnected blocks are announced once the
// index batch that records them has committed, in chain order; a discarded batch
// announces nothing. With no wallet registered every notification does nothing.
#ifndef QUARNEL_WALLETINTERFACE_H
#define QUARNEL_WALLETINTERFACE_H

#include <memory>

class CBlock;
class CBlockLocator;
class CTransaction;
class uint256;

// The receiver's side. The wallet implements it; the chain never reads a result.
class CWalletInterface
{
public:
    // A transaction entered the memory pool (no block, fConnect true), was connected in
    // pblock (fConnect true) or left the main chain with pblock (fConnect false).
    virtual void SyncTransaction(const CTransaction& tx, const CBlock* pblock, bool fConnect) = 0;
    // The transaction is to be forgotten (connected, but nothing sends it).
    virtual void EraseFromWallet(const uint256& hash) = 0;
    // A locator of the current best block, for the wallet to record.
    virtual void SetBestChain(const CBlockLocator& locator) = 0;
    // The state shown for this transaction may have changed.
    virtual void UpdatedTransaction(const uint256& hash) = 0;
    // A peer asked for, or announced, an item with this hash.
    virtual void Inventory(const uint256& hash) = 0;
    // A chance to rebroadcast unconfirmed transactions; with fForce, now. Sent very often
    // with false: the receiver decides whether enough time has passed.
    virtual void ResendWalletTransactions(bool fForce) = 0;

protected:
    // Not virtual: the chain never owns or deletes a wallet through this interface.
    ~CWalletInterface() = default;
};

// The chain's signal object. The six signals live in the source file (so that this
// header stays light) in the member order SyncTransaction, EraseFromWallet,
// UpdatedTransaction, SetBestChain, Inventory, ResendWalletTransactions; each operation
// below fires its signal, calling every connected wallet in the order of registration,
// and returns once all have handled it. Connecting and firing may happen on different
// threads at once.
class CMainSignals
{
public:
    CMainSignals();
    ~CMainSignals();
    CMainSignals(const CMainSignals&) = delete;
    CMainSignals& operator=(const CMainSignals&) = delete;

    void SyncTransaction(const CTransaction& tx, const CBlock* pblock, bool fConnect) const;
    void EraseFromWallet(const uint256& hash) const;
    void UpdatedTransaction(const uint256& hash) const;
    void SetBestChain(const CBlockLocator& locator) const;
    void Inventory(const uint256& hash) const;
    void ResendWalletTransactions(bool fForce) const;

private:
    struct Signals;
    std::unique_ptr<Signals> signals;

    friend void RegisterWallet(CWalletInterface* pwalletIn);
    friend void UnregisterWallet(CWalletInterface* pwalletIn);
    friend void UnregisterAllWallets();
};

// The one signal object, empty from static initialisation to exit. Senders inside the
// chain and the network layer fire through it (g_signals.Inventory(hash), ...).
extern CMainSignals g_signals;

// Connects the six operations of the wallet, which must outlive its registration. A
// wallet registered twice is told everything twice.
void RegisterWallet(CWalletInterface* pwalletIn);
// Disconnects every connection of this wallet, leaving other wallets connected.
void UnregisterWallet(CWalletInterface* pwalletIn);
// Disconnects every wallet; shutdown calls it before deleting its wallet.
void UnregisterAllWallets();

// Fires SyncTransaction.
void SyncWithWallets(const CTransaction& tx, const CBlock* pblock, bool fConnect);
// Fires ResendWalletTransactions.
void ResendWalletTransactions(bool fForce);

#endif // QUARNEL_WALLETINTERFACE_H
