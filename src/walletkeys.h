// A key reserved from a wallet's key pool for one operation (CReserveKey), and the
// key pool's size setting. The wallet's own key and key-pool operations are declared
// with CWallet (wallet.h) and implemented in walletkeys.cpp.
#ifndef QUARNEL_WALLETKEYS_H
#define QUARNEL_WALLETKEYS_H

#include "key.h"

#include <cstdint>

class CWallet;

// Entries the key pool is kept at when -keypool is not given.
static const int64_t DEFAULT_KEYPOOL_SIZE = 100;

// The pool's target: -keypool, negative values counting as 0.
unsigned int GetKeyPoolTarget();

// Holds at most one pool entry of the wallet, taken on the first GetReservedKey and
// returned to the pool when the object ends unless kept first. The wallet must outlive
// the object. Not shared between threads.
class CReserveKey
{
protected:
    CWallet* pwalletOwner;
    // The reserved entry; -1 = none (also while the default key stands in).
    int64_t nPoolIndex;
    CPubKey pubkeyReserved;

public:
    explicit CReserveKey(CWallet* pwalletIn) : pwalletOwner(pwalletIn), nPoolIndex(-1) {}
    ~CReserveKey() { ReturnKey(); }
    // A copy would return the same entry twice.
    CReserveKey(const CReserveKey&) = delete;
    CReserveKey& operator=(const CReserveKey&) = delete;

    // The reserved key, reserving one first when none is held. With an empty pool the
    // wallet's default key stands in (logged; nothing reserved, so the next call tries
    // the pool again); false when that is invalid too. Throws what the reservation
    // throws.
    bool GetReservedKey(CPubKey& pubkey);
    // The entry is used for good; the object holds nothing afterwards. False when its
    // record could not be erased: the object still holds it and returns it to the pool.
    bool KeepKey();
    // The entry whose record the caller's committed batch erased is used for good; the
    // object holds nothing afterwards.
    void KeptInFile();
    // The reserved entry's index; -1 when none is held.
    int64_t GetPoolIndex() const { return nPoolIndex; }
    // The entry goes back into the pool; the object holds nothing afterwards.
    void ReturnKey();
};

#endif // QUARNEL_WALLETKEYS_H
