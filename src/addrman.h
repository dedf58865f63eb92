// The address manager: every peer address the node has heard of, and the choice of
// addresses for outbound connections.
//
// Addresses live in two bucketed tables: "new" (heard of from peers or seeds, never
// connected to) and "tried" (an outbound connection succeeded). Bucket and slot come from
// a secret key, the address's group and the group of the peer that reported it, so one
// source or one network operator can fill only a few buckets, and an address can land in
// only a few key-dependent slots, where new information competes with what is there.
//
// One process-wide instance, addrman: filled from peers.dat at start-up (CAddrDB), fed by
// address messages and seeding, asked by the outbound-connection thread, written back by
// the dump thread. Every public operation takes cs, a leaf lock apart from the debug log.
#ifndef QUARNEL_ADDRMAN_H
#define QUARNEL_ADDRMAN_H

#include "netbase.h"
#include "protocol.h"
#include "serialize.h"
#include "sync.h"
#include "uint256.h"
#include "util.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

// A known address with what the manager remembers of it.
class CAddrInfo : public CAddress
{
public:
    // The peer or seed that reported the address first.
    CNetAddr addrSource;
    // Unix time of the last successful connection; 0 = never.
    int64_t nLastGood;
    // Connection attempts since the last success.
    int nTries;

    // Memory only: new-table slots that refer to the entry (0 while tried), whether it is
    // in the tried table, and its index in vRandom (-1 before it is placed).
    int nRefCount;
    bool fInTried;
    int nPosInRandom;

    CAddrInfo(const CAddress& addrIn, const CNetAddr& addrSourceIn) : CAddress(addrIn), addrSource(addrSourceIn) { Init(); }
    CAddrInfo() : CAddress(), addrSource() { Init(); }

    // The peers.dat record: the disk form of the address record, the source, nLastGood
    // and nTries (62 bytes).
    IMPLEMENT_SERIALIZE(
        READWRITE(*(CAddress*)this);
        READWRITE(addrSource);
        READWRITE(nLastGood);
        READWRITE(nTries);)

    // The tried bucket (0..255) of the address under nKey.
    int GetTriedBucket(const uint256& nKey) const;
    // The new bucket (0..1023) of the address as reported by src under nKey; the second
    // form takes addrSource.
    int GetNewBucket(const uint256& nKey, const CNetAddr& src) const;
    int GetNewBucket(const uint256& nKey) const { return GetNewBucket(nKey, addrSource); }
    // The slot (0..63) of the address in a bucket of the new (fNew) or tried table.
    int GetBucketPosition(const uint256& nKey, bool fNew, int nBucket) const;

    // Whether the entry is worth forgetting at nNow: not seen for 30 days, a time in the
    // future, or too many failed attempts.
    bool IsTerrible(int64_t nNow) const;
    // The relative chance of choosing this entry at nNow: lower after failed attempts,
    // much lower just after an attempt.
    double GetChance(int64_t nNow) const;

private:
    void Init()
    {
        nLastTried = 0;
        nLastGood = 0;
        nTries = 0;
        nRefCount = 0;
        fInTried = false;
        nPosInRandom = -1;
    }
};

// Table sizes and limits.
static const int ADDRMAN_TRIED_BUCKET_COUNT = 256;
static const int ADDRMAN_NEW_BUCKET_COUNT = 1024;
static const int ADDRMAN_BUCKET_SIZE = 64;
// Tried buckets one address group can reach.
static const int ADDRMAN_TRIED_BUCKETS_PER_GROUP = 8;
// New buckets one source group can reach.
static const int ADDRMAN_NEW_BUCKETS_PER_SOURCE_GROUP = 64;
// New-table slots one address may be referenced from.
static const int ADDRMAN_NEW_BUCKETS_PER_ADDRESS = 8;
// Staleness: not seen for this many days; this many failures without any success; this
// many failures with no success for ADDRMAN_MIN_FAIL_DAYS.
static const int64_t ADDRMAN_HORIZON_DAYS = 30;
static const int ADDRMAN_RETRIES = 3;
static const int ADDRMAN_MAX_FAILURES = 10;
static const int64_t ADDRMAN_MIN_FAIL_DAYS = 7;
// A getaddr answer holds this share of the entries, and at most this many.
static const int ADDRMAN_GETADDR_MAX_PCT = 23;
static const int ADDRMAN_GETADDR_MAX = 2500;

class CAddrMan
{
public:
    CAddrMan();
    virtual ~CAddrMan();
    CAddrMan(const CAddrMan&) = delete;
    CAddrMan& operator=(const CAddrMan&) = delete;

    // Number of entries.
    size_t size() const;

    // Records an address heard from source, its time set back by nTimePenalty seconds;
    // true when a new entry was created.
    bool Add(const CAddress& addr, const CNetAddr& source, int64_t nTimePenalty = 0);
    // Adds each in order; true when at least one new entry was created.
    bool Add(const std::vector<CAddress>& vAddr, const CNetAddr& source, int64_t nTimePenalty = 0);
    // A connection to addr succeeded: it moves to the tried table.
    void Good(const CService& addr, int64_t nTime);
    // A connection to addr is being attempted.
    void Attempt(const CService& addr, int64_t nTime);
    // addr is currently connected: its time is refreshed (at most every 20 minutes).
    void Connected(const CService& addr, int64_t nTime);
    // An address to try next; the default CAddress when the manager is empty.
    CAddress Select();
    // A random sample of the entries that are not terrible, for a getaddr answer.
    std::vector<CAddress> GetAddr();
    // Forgets every entry and draws a new bucket key.
    void Clear();

    // Checks every invariant of the tables; "" when they hold, else what is broken.
    std::string CheckInvariants() const;

    // The peers.dat body (see addrdb.h); both hold cs throughout. Reading clears the
    // manager first; a read that fails part-way leaves it empty and consistent.
    template <typename Stream>
    void Serialize(Stream& s, int nType, int nVersion) const;
    template <typename Stream>
    void Unserialize(Stream& s, int nType, int nVersion);

protected:
    mutable CCriticalSection cs;
    // The secret key of the bucket hashes.
    uint256 nBucketKey;          // guarded by cs
    int nNextId;                 // guarded by cs
    std::map<int, CAddrInfo> mapInfo; // guarded by cs
    // One entry per IP address, whatever the port.
    std::map<CNetAddr, int> mapIdByAddr; // guarded by cs
    // Every id once, in an order that sampling keeps shuffled.
    std::vector<int> vRandom; // guarded by cs
    int nTried;               // guarded by cs
    std::vector<std::array<int, ADDRMAN_BUCKET_SIZE>> vvTried; // guarded by cs; -1 = empty
    int nNew;                 // guarded by cs
    std::vector<std::array<int, ADDRMAN_BUCKET_SIZE>> vvNew; // guarded by cs; -1 = empty

    // Uniform in [0, nMax); the cryptographic generator. Tests replace it to replay a run.
    virtual int RandomInt(int nMax);

    // The internal operations; the caller holds cs.
    CAddrInfo* Find(const CNetAddr& addr, int* pnId = nullptr);
    CAddrInfo* Create(const CAddress& addr, const CNetAddr& addrSource, int* pnId = nullptr);
    void SwapRandom(unsigned int nRndPos1, unsigned int nRndPos2);
    void Delete(int nId);
    void ClearNew(int nUBucket, int nUBucketPos);
    void MakeTried(CAddrInfo& info, int nId);
    bool Add_(const CAddress& addr, const CNetAddr& source, int64_t nTimePenalty);
    void Good_(const CService& addr, int64_t nTime);
    void Attempt_(const CService& addr, int64_t nTime);
    void Connected_(const CService& addr, int64_t nTime);
    CAddress Select_();
    std::vector<CAddress> GetAddr_();
    // Clear() without the lock; also empties mapInfo and mapIdByAddr. The constructor
    // calls it before any other thread can see the object, so it asserts nothing.
    void Clear_();
};

// The order of CNetAddr (its 16 bytes, first most significant) as two 64-bit compares,
// for sorting many addresses at once.
inline int CompareAddrBytes(const CNetAddr& a, const CNetAddr& b)
{
    uint64_t a0, a1, b0, b1;
    memcpy(&a0, a.GetRaw(), 8);
    memcpy(&a1, a.GetRaw() + 8, 8);
    memcpy(&b0, b.GetRaw(), 8);
    memcpy(&b1, b.GetRaw() + 8, 8);
    a0 = __builtin_bswap64(a0);
    b0 = __builtin_bswap64(b0);
    if (a0 != b0)
        return a0 < b0 ? -1 : 1;
    a1 = __builtin_bswap64(a1);
    b1 = __builtin_bswap64(b1);
    if (a1 != b1)
        return a1 < b1 ? -1 : 1;
    return 0;
}

// The process-wide address manager.
extern CAddrMan addrman;

//
// The peers.dat body, all integers little-endian:
//   uint8 format version (1), uint8 key size (32), the bucket key, int32 nNew,
//   int32 nTried, int32 new-bucket count XOR 2^30;
//   nNew entries of the new table, then nTried of the tried table, each in ascending id
//   order (CAddrInfo records);
//   for each new bucket: int32 n, then n int32 indexes into the new entries as written,
//   one per occupied slot in slot order.
// A file of another format version or bucket count is still read: its new entries are
// placed by their own source and its bucket lists skipped.
//
template <typename Stream>
void CAddrMan::Serialize(Stream& s, int nType, int nVersion) const
{
    LOCK(cs);

    const unsigned char nFormat = 1;
    s << nFormat;
    s << (unsigned char)32;
    s << nBucketKey;
    s << nNew;
    s << nTried;
    const int nUBuckets = ADDRMAN_NEW_BUCKET_COUNT ^ (1 << 30);
    s << nUBuckets;

    std::map<int, int> mapUnkIds;
    int nIds = 0;
    for (const auto& item : mapInfo) {
        mapUnkIds[item.first] = nIds;
        const CAddrInfo& info = item.second;
        if (info.nRefCount) {
            assert(nIds != nNew); // "nIds != nNew": no more new entries than counted
            ::SerializeInto(s, info, nType, nVersion);
            nIds++;
        }
    }
    nIds = 0;
    for (const auto& item : mapInfo) {
        const CAddrInfo& info = item.second;
        if (info.fInTried) {
            assert(nIds != nTried); // "nIds != nTried"
            ::SerializeInto(s, info, nType, nVersion);
            nIds++;
        }
    }
    for (int bucket = 0; bucket < ADDRMAN_NEW_BUCKET_COUNT; bucket++) {
        int nSize = 0;
        for (int i = 0; i < ADDRMAN_BUCKET_SIZE; i++) {
            if (vvNew[bucket][i] != -1)
                nSize++;
        }
        s << nSize;
        for (int i = 0; i < ADDRMAN_BUCKET_SIZE; i++) {
            if (vvNew[bucket][i] != -1) {
                const int nIndex = mapUnkIds[vvNew[bucket][i]];
                s << nIndex;
            }
        }
    }
}

template <typename Stream>
void CAddrMan::Unserialize(Stream& s, int nType, int nVersion)
{
    LOCK(cs);
    try {
        Clear_();

        unsigned char nFormat;
        s >> nFormat;
        unsigned char nKeySize;
        s >> nKeySize;
        if (nKeySize != 32)
            throw stream_failure("Incorrect keysize in addrman deserialization");
        s >> nBucketKey;
        int nNewCount = 0, nTriedCount = 0, nUBuckets = 0;
        s >> nNewCount;
        s >> nTriedCount;
        s >> nUBuckets;
        if (nFormat != 0)
            nUBuckets ^= (1 << 30);
        // Counts the tables could never hold are refused before anything is built from
        // them.
        if (nNewCount < 0 || nNewCount > ADDRMAN_NEW_BUCKET_COUNT * ADDRMAN_BUCKET_SIZE || nTriedCount < 0 ||
            nTriedCount > ADDRMAN_TRIED_BUCKET_COUNT * ADDRMAN_BUCKET_SIZE || nUBuckets < 0)
            throw stream_failure("Impossible counts in addrman deserialization");
        const bool fUsable = nFormat == 1 && nUBuckets == ADDRMAN_NEW_BUCKET_COUNT;

        // Ids of new entries are their positions in the file, so they go in at the end of
        // mapInfo and are found again by position, not by a search of the map.
        std::vector<CAddrInfo*> vNewInfo;
        vNewInfo.reserve(nNewCount);
        vRandom.reserve(nNewCount + nTriedCount);
        for (int n = 0; n < nNewCount; n++) {
            CAddrInfo& info = mapInfo.emplace_hint(mapInfo.end(), n, CAddrInfo())->second;
            ::UnserializeFrom(s, info, nType, nVersion);
            info.nPosInRandom = vRandom.size();
            vRandom.push_back(n);
            vNewInfo.push_back(&info);
        }

        // The address index, built from the sorted addresses. A record whose address
        // repeats an earlier one keeps its id (the bucket lists count by position) but is
        // never placed, so it goes with the unreferenced ones at the end.
        std::vector<bool> vfDuplicate(nNewCount, false);
        {
            std::vector<std::pair<CNetAddr, int>> vByAddr;
            vByAddr.reserve(nNewCount);
            for (int n = 0; n < nNewCount; n++)
                vByAddr.emplace_back(*vNewInfo[n], n);
            std::sort(vByAddr.begin(), vByAddr.end(), [](const std::pair<CNetAddr, int>& a, const std::pair<CNetAddr, int>& b) {
                const int nCmp = CompareAddrBytes(a.first, b.first);
                return nCmp < 0 || (nCmp == 0 && a.second < b.second);
            });
            for (size_t i = 0; i < vByAddr.size(); i++) {
                if (i > 0 && vByAddr[i].first == vByAddr[i - 1].first)
                    vfDuplicate[vByAddr[i].second] = true;
                else
                    mapIdByAddr.emplace_hint(mapIdByAddr.end(), vByAddr[i].first, vByAddr[i].second);
            }
        }

        // Without a usable layout each entry is placed by its own source, first come first
        // served.
        if (!fUsable) {
            for (int n = 0; n < nNewCount; n++) {
                if (vfDuplicate[n])
                    continue;
                CAddrInfo& info = *vNewInfo[n];
                const int nUBucket = info.GetNewBucket(nBucketKey);
                const int nUBucketPos = info.GetBucketPosition(nBucketKey, true, nUBucket);
                if (vvNew[nUBucket][nUBucketPos] == -1) {
                    vvNew[nUBucket][nUBucketPos] = n;
                    info.nRefCount++;
                }
            }
        }
        nNextId = nNewCount;
        nNew = nNewCount;

        int nLostTried = 0;
        for (int n = 0; n < nTriedCount; n++) {
            CAddrInfo info;
            ::UnserializeFrom(s, info, nType, nVersion);
            const int nKBucket = info.GetTriedBucket(nBucketKey);
            const int nKBucketPos = info.GetBucketPosition(nBucketKey, false, nKBucket);
            if (vvTried[nKBucket][nKBucketPos] == -1 && !mapIdByAddr.count(info)) {
                info.nPosInRandom = vRandom.size();
                info.fInTried = true;
                vRandom.push_back(nNextId);
                mapInfo.emplace_hint(mapInfo.end(), nNextId, info);
                mapIdByAddr[info] = nNextId;
                vvTried[nKBucket][nKBucketPos] = nNextId;
                nNextId++;
            } else {
                nLostTried++;
            }
        }
        nTried = nTriedCount - nLostTried;

        for (int bucket = 0; bucket < nUBuckets; bucket++) {
            int nSize = 0;
            s >> nSize;
            if (nSize < 0 || nSize > ADDRMAN_BUCKET_SIZE)
                throw stream_failure("Impossible bucket size in addrman deserialization");
            for (int n = 0; n < nSize; n++) {
                int nIndex = 0;
                s >> nIndex;
                if (nIndex >= 0 && nIndex < nNewCount && fUsable && !vfDuplicate[nIndex]) {
                    CAddrInfo& info = *vNewInfo[nIndex];
                    const int nUBucketPos = info.GetBucketPosition(nBucketKey, true, bucket);
                    if (vvNew[bucket][nUBucketPos] == -1 && info.nRefCount < ADDRMAN_NEW_BUCKETS_PER_ADDRESS) {
                        info.nRefCount++;
                        vvNew[bucket][nUBucketPos] = nIndex;
                    }
                }
            }
        }

        // Only new entries can be unreferenced; tried ones came in with their slot.
        int nLostUnk = 0;
        for (int n = 0; n < nNewCount; n++) {
            if (vNewInfo[n]->nRefCount == 0) {
                Delete(n);
                nLostUnk++;
            }
        }
        if (nLostUnk > 0 || nLostTried > 0)
            LogPrint("addrman", "addrman lost %i new and %i tried addresses due to collisions\n", nLostUnk, nLostTried);
    } catch (...) {
        // Whatever was read so far is dropped: the caller goes on with an empty manager.
        Clear_();
        throw;
    }
}

#endif // QUARNEL_ADDRMAN_H
