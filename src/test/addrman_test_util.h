// Addresses for the address-manager and peers.dat tests: numbered public IPv4 addresses
// and the search for two of them that land in one slot.
#ifndef QUARNEL_TEST_ADDRMAN_TEST_UTIL_H
#define QUARNEL_TEST_ADDRMAN_TEST_UTIL_H

#include "addrman.h"

#include <arpa/inet.h>

#include <cstdint>

// The mock time the tests run at.
static const int64_t ADDRMAN_TEST_NOW = 1700000000;

// IPv4 1.0.0.0 + n (routable for n below 0x09000000), seen 100 s before the test time.
inline CAddress AddrN(uint32_t n, unsigned short nPort = 7867)
{
    struct in_addr a;
    a.s_addr = htonl(0x01000000u + n);
    CAddress addr(CService(a, nPort));
    addr.nTime = ADDRMAN_TEST_NOW - 100;
    return addr;
}

// A numbered address, other than AddrN(0), that takes the same slot under nKey as
// AddrN(0) reported by source: in the tried table, or (fNew) in the new table by its own
// source. An invalid address when none is found.
inline CAddress FindSlotCollider(const uint256& nKey, const CNetAddr& source, bool fNew)
{
    const CAddrInfo first(AddrN(0), source);
    const int nBucket = fNew ? first.GetNewBucket(nKey) : first.GetTriedBucket(nKey);
    const int nPos = first.GetBucketPosition(nKey, fNew, nBucket);
    for (uint32_t n = 1; n < 200000; n++) {
        const CAddrInfo candidate(AddrN(n), source);
        const int b = fNew ? candidate.GetNewBucket(nKey) : candidate.GetTriedBucket(nKey);
        if (b == nBucket && candidate.GetBucketPosition(nKey, fNew, b) == nPos)
            return AddrN(n);
    }
    return CAddress();
}

#endif // QUARNEL_TEST_ADDRMAN_TEST_UTIL_H
