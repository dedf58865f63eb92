/*
 * Keeps known peer addresses in two hash-slotted tables of ids and picks from them at random. An
 * address enters through Add_, which tries to give it a slot in the new table; Good_ hands it to
 * MakeTried, which moves it to the tried table and may push that slot's occupant back. Entries
 * live in mapInfo under an id, and mapIdByAddr, vRandom, both tables and the two counters must
 * change in step with it, which CheckInvariants verifies. Public calls such as Add and Select take
 * cs and pass the work to the underscore versions, which expect it held.
 */
#include "addrman.h"

#include "hash.h"
#include "random.h"
#include "strprintf.h"
#include "timedata.h"

#include <cassert>
#include <cmath>
#include <cstring>

CAddrMan addrman;

// The first 8 bytes of a digest, little-endian.
static uint64_t Low64(const uint256& hash)
{
    uint64_t n = 0;
    for (int i = 7; i >= 0; i--)
        n = (n << 8) | hash.begin()[i];
    return n;
}

// The first hash picks a number from 0 to 7 for the address, and the second mixes that number with
// the group alone. A first hash of 21 gives 21 % 8 = 5, and every address of the group that gets 5
// lands in the same one of the 256 buckets.
int CAddrInfo::GetTriedBucket(const uint256& nKey) const
{
    const uint64_t hash1 = Low64((CHashWriter(STREAM_HASH, 0) << nKey << GetKey()).GetHash());
    const uint64_t hash2 =
        Low64((CHashWriter(STREAM_HASH, 0) << nKey << GetGroup() << (hash1 % ADDRMAN_TRIED_BUCKETS_PER_GROUP)).GetHash());
    return hash2 % ADDRMAN_TRIED_BUCKET_COUNT;
}

// The address's own group enters only the first hash, which is reduced to 0..63; the second uses
// the source's group and that number. Addresses of one group reported by one source group
// therefore share a single bucket.
int CAddrInfo::GetNewBucket(const uint256& nKey, const CNetAddr& src) const
{
    const std::vector<unsigned char> vchSourceGroupKey = src.GetGroup();
    const uint64_t hash1 = Low64((CHashWriter(STREAM_HASH, 0) << nKey << GetGroup() << vchSourceGroupKey).GetHash());
    const uint64_t hash2 =
        Low64((CHashWriter(STREAM_HASH, 0) << nKey << vchSourceGroupKey << (hash1 % ADDRMAN_NEW_BUCKETS_PER_SOURCE_GROUP))
                  .GetHash());
    return hash2 % ADDRMAN_NEW_BUCKET_COUNT;
}

// The bucket number is hashed too, so an address has exactly one possible slot in each bucket.
// Good_ and MakeTried rely on this: they compute that slot instead of scanning all 64.
int CAddrInfo::GetBucketPosition(const uint256& nKey, bool fNew, int nBucket) const
{
    // key, 'N' or 'K', the bucket as int32, then GetKey() as a byte vector (its length
    // and 18 bytes): built in place, as loading peers.dat computes one per reference.
    unsigned char buf[32 + 1 + 4 + 1 + 18];
    memcpy(buf, nKey.begin(), 32);
    buf[32] = fNew ? 'N' : 'K';
    for (int i = 0; i < 4; i++)
        buf[33 + i] = ((uint32_t)nBucket >> (8 * i)) & 0xFF;
    buf[37] = 18;
    memcpy(buf + 38, ip, 16);
    buf[54] = port >> 8;
    buf[55] = port & 0xFF;
    return Low64(Hash(buf, buf + sizeof(buf))) % ADDRMAN_BUCKET_SIZE;
}

// The order matters: an attempt in the last minute shields the entry from every later test. An
// entry that never worked is given up at 3 tries; one that worked 6 days ago is not given up for
// 10 tries, but one that worked 8 days ago is.
bool CAddrInfo::IsTerrible(int64_t nNow) const
{
    // Just tried: give it the benefit of the doubt.
    if (nLastTried && nLastTried >= nNow - 60)
        return false;
    // Claims to come from the future.
    if ((int64_t)nTime > nNow + 10 * 60)
        return true;
    // Not seen for too long.
    if (nTime == 0 || nNow - (int64_t)nTime > ADDRMAN_HORIZON_DAYS * 24 * 60 * 60)
        return true;
    // Tried several times and never worked.
    if (nLastGood == 0 && nTries >= ADDRMAN_RETRIES)
        return true;
    // Many failures in the last week.
    if (nNow - nLastGood > ADDRMAN_MIN_FAIL_DAYS * 24 * 60 * 60 && nTries >= ADDRMAN_MAX_FAILURES)
        return true;
    return false;
}

double CAddrInfo::GetChance(int64_t nNow) const
{
    // Two failures give 0.66 * 0.66 = 0.4356, and from the eighth on the value stays at about
    // 0.036. An attempt within the last ten minutes then cuts 0.4356 to about 0.0044.
    double fChance = 1.0;
    // Each failed attempt makes the address less likely, down to a floor.
    fChance *= std::pow(0.66, std::min(nTries, 8));
    // Deprioritize very recent attempts.
    if (nNow - nLastTried < 60 * 10)
        fChance *= 0.01;
    return fChance;
}

CAddrMan::CAddrMan()
    : vvTried(ADDRMAN_TRIED_BUCKET_COUNT), vvNew(ADDRMAN_NEW_BUCKET_COUNT)
{
    // The table slots start out as 0, which is a valid id, so they must be set to -1 before use.
    Clear_();
}

CAddrMan::~CAddrMan()
{
    nBucketKey = uint256();
}

size_t CAddrMan::size() const
{
    LOCK(cs);
    return vRandom.size();
}

int CAddrMan::RandomInt(int nMax)
{
    return GetRandInt(nMax);
}

void CAddrMan::Clear()
{
    LOCK(cs);
    Clear_();
}

void CAddrMan::Clear_()
{
    std::vector<int>().swap(vRandom);
    // Each bucket and slot follows from this key, so it may change only together with emptying
    // both tables.
    nBucketKey = GetRandHash();
    for (auto& bucket : vvNew)
        bucket.fill(-1);
    for (auto& bucket : vvTried)
        bucket.fill(-1);
    nNextId = 0;
    nTried = 0;
    nNew = 0;
    mapInfo.clear();
    mapIdByAddr.clear();
}

// The lookup ignores the port, so a caller that needs the exact endpoint compares CService
// afterwards. pnId is left unset when the address is unknown. The pointer survives changes to
// other entries but dies when Delete erases this one.
CAddrInfo* CAddrMan::Find(const CNetAddr& addr, int* pnId)
{
    AssertLockHeld(cs);
    std::map<CNetAddr, int>::iterator it = mapIdByAddr.find(addr);
    if (it == mapIdByAddr.end())
        return nullptr;
    if (pnId)
        *pnId = it->second;
    std::map<int, CAddrInfo>::iterator it2 = mapInfo.find(it->second);
    if (it2 != mapInfo.end())
        return &it2->second;
    return nullptr;
}

// The new entry has no slot and is not yet counted in nNew. The caller must know that the address
// is absent, raise nNew, and then either place the entry or Delete it, as Add_ does.
CAddrInfo* CAddrMan::Create(const CAddress& addr, const CNetAddr& addrSource, int* pnId)
{
    AssertLockHeld(cs);
    const int nId = nNextId++;
    mapInfo[nId] = CAddrInfo(addr, addrSource);
    mapIdByAddr[addr] = nId;
    mapInfo[nId].nPosInRandom = vRandom.size();
    vRandom.push_back(nId);
    if (pnId)
        *pnId = nId;
    return &mapInfo[nId];
}

void CAddrMan::SwapRandom(unsigned int nRndPos1, unsigned int nRndPos2)
{
    AssertLockHeld(cs);
    if (nRndPos1 == nRndPos2)
        return;
    assert(nRndPos1 < vRandom.size() && nRndPos2 < vRandom.size());

    const int nId1 = vRandom[nRndPos1];
    const int nId2 = vRandom[nRndPos2];
    assert(mapInfo.count(nId1) == 1);
    assert(mapInfo.count(nId2) == 1);

    // vRandom and nPosInRandom must stay inverse to each other. With ids 7, 9, 4, swapping
    // positions 0 and 2 gives 4, 9, 7, and ids 7 and 4 now record positions 2 and 0.
    mapInfo[nId1].nPosInRandom = nRndPos2;
    mapInfo[nId2].nPosInRandom = nRndPos1;
    vRandom[nRndPos1] = nId2;
    vRandom[nRndPos2] = nId1;
}

void CAddrMan::Delete(int nId)
{
    AssertLockHeld(cs);
    assert(mapInfo.count(nId) != 0);
    CAddrInfo& info = mapInfo[nId];
    assert(!info.fInTried);
    assert(info.nRefCount == 0);

    // Moving the entry to the end first lets pop_back remove it without shifting the others, whose
    // recorded positions would otherwise be wrong.
    SwapRandom(info.nPosInRandom, vRandom.size() - 1);
    vRandom.pop_back();
    // A duplicate record from a damaged file shares its address with another entry,
    // whose mapping stays.
    std::map<CNetAddr, int>::iterator it = mapIdByAddr.find(info);
    if (it != mapIdByAddr.end() && it->second == nId)
        mapIdByAddr.erase(it);
    mapInfo.erase(nId);
    nNew--;
}

// Drops one reference and deletes the entry when it was the last, so a pointer to the old occupant
// may be dead afterwards.
void CAddrMan::ClearNew(int nUBucket, int nUBucketPos)
{
    AssertLockHeld(cs);
    if (vvNew[nUBucket][nUBucketPos] == -1)
        return;
    const int nIdDelete = vvNew[nUBucket][nUBucketPos];
    CAddrInfo& infoDelete = mapInfo[nIdDelete];
    assert(infoDelete.nRefCount > 0);
    infoDelete.nRefCount--;
    vvNew[nUBucket][nUBucketPos] = -1;
    if (infoDelete.nRefCount == 0)
        Delete(nIdDelete);
}

void CAddrMan::MakeTried(CAddrInfo& info, int nId)
{
    AssertLockHeld(cs);
    // Out of every new bucket that refers to it.
    for (int bucket = 0; bucket < ADDRMAN_NEW_BUCKET_COUNT; bucket++) {
        const int pos = info.GetBucketPosition(nBucketKey, true, bucket);
        if (vvNew[bucket][pos] == nId) {
            // ClearNew is not used here because it would Delete the entry along with its last
            // reference.
            vvNew[bucket][pos] = -1;
            info.nRefCount--;
        }
    }
    nNew--;
    assert(info.nRefCount == 0);

    const int nKBucket = info.GetTriedBucket(nBucketKey);
    const int nKBucketPos = info.GetBucketPosition(nBucketKey, false, nKBucket);

    // The occupant of the tried slot goes back to the new table, into the slot its own
    // source selects.
    if (vvTried[nKBucket][nKBucketPos] != -1) {
        const int nIdEvict = vvTried[nKBucket][nKBucketPos];
        assert(mapInfo.count(nIdEvict) == 1);
        CAddrInfo& infoOld = mapInfo[nIdEvict];

        infoOld.fInTried = false;
        vvTried[nKBucket][nKBucketPos] = -1;
        nTried--;

        const int nUBucket = infoOld.GetNewBucket(nBucketKey);
        const int nUBucketPos = infoOld.GetBucketPosition(nBucketKey, true, nUBucket);
        // info has left the new table and infoOld has not entered it yet, so this can delete
        // neither of them, only a third entry.
        ClearNew(nUBucket, nUBucketPos);
        assert(vvNew[nUBucket][nUBucketPos] == -1);

        infoOld.nRefCount = 1;
        vvNew[nUBucket][nUBucketPos] = nIdEvict;
        nNew++;
    }
    assert(vvTried[nKBucket][nKBucketPos] == -1);

    vvTried[nKBucket][nKBucketPos] = nId;
    nTried++;
    info.fInTried = true;
}

bool CAddrMan::Add_(const CAddress& addr, const CNetAddr& source, int64_t nTimePenalty)
{
    AssertLockHeld(cs);
    if (!addr.IsRoutable())
        return false;

    bool fNew = false;
    int nId;
    CAddrInfo* pinfo = Find(addr, &nId);

    if (pinfo) {
        // Periodic updates of a known address's time are rate-limited: hourly for one seen
        // in the last day, daily otherwise.
        const bool fCurrentlyOnline = (GetAdjustedTime() - (int64_t)addr.nTime < 24 * 60 * 60);
        const int64_t nUpdateInterval = (fCurrentlyOnline ? 60 * 60 : 24 * 60 * 60);
        // With a one-hour interval and a penalty of 7200, the stored time must be more than 10800
        // seconds behind the reported one, and then becomes the reported time less 7200. The floor
        // of 0 keeps a small time from wrapping.
        if (addr.nTime && (!pinfo->nTime || (int64_t)pinfo->nTime < (int64_t)addr.nTime - nUpdateInterval - nTimePenalty))
            pinfo->nTime = (uint32_t)std::max((int64_t)0, (int64_t)addr.nTime - nTimePenalty);

        pinfo->nServices |= addr.nServices;

        // Nothing new to say, or no room for another reference.
        if (!addr.nTime || (pinfo->nTime && addr.nTime <= pinfo->nTime))
            return false;
        if (pinfo->fInTried)
            return false;
        if (pinfo->nRefCount == ADDRMAN_NEW_BUCKETS_PER_ADDRESS)
            return false;

        // Each further reference is twice as hard to get as the one before.
        const int nFactor = 1 << pinfo->nRefCount;
        // One reference gives a factor of 2 and a chance of one in two; 3 give 8 and one in eight;
        // 7 give 128.
        if (nFactor > 1 && RandomInt(nFactor) != 0)
            return false;
    } else {
        pinfo = Create(addr, source, &nId);
        pinfo->nTime = (uint32_t)std::max((int64_t)0, (int64_t)pinfo->nTime - nTimePenalty);
        nNew++;
        fNew = true;
    }

    // The present source is used, not the first one stored in the entry, so reports from other
    // source groups can earn a known address further buckets.
    const int nUBucket = pinfo->GetNewBucket(nBucketKey, source);
    const int nUBucketPos = pinfo->GetBucketPosition(nBucketKey, true, nUBucket);
    if (vvNew[nUBucket][nUBucketPos] != nId) {
        bool fInsert = vvNew[nUBucket][nUBucketPos] == -1;
        if (!fInsert) {
            const CAddrInfo& infoExisting = mapInfo[vvNew[nUBucket][nUBucketPos]];
            // A stale occupant, or one that is referenced elsewhere too, gives way.
            if (infoExisting.IsTerrible(GetAdjustedTime()) || (infoExisting.nRefCount > 1 && pinfo->nRefCount == 0))
                fInsert = true;
        }
        if (fInsert) {
            ClearNew(nUBucket, nUBucketPos);
            pinfo->nRefCount++;
            vvNew[nUBucket][nUBucketPos] = nId;
        } else if (pinfo->nRefCount == 0) {
            // A fresh entry that won no slot must go, since each new entry needs at least one
            // reference. pinfo is not used after this.
            Delete(nId);
        }
    }
    return fNew;
}

bool CAddrMan::Add(const CAddress& addr, const CNetAddr& source, int64_t nTimePenalty)
{
    bool fRet;
    int nTriedNow, nNewNow;
    {
        LOCK(cs);
        fRet = Add_(addr, source, nTimePenalty);
        nTriedNow = nTried;
        nNewNow = nNew;
    }
    if (fRet)
        LogPrint("addrman", "Added %s from %s: %i tried, %i new\n", addr.ToStringIPPort(), source.ToString(), nTriedNow, nNewNow);
    return fRet;
}

bool CAddrMan::Add(const std::vector<CAddress>& vAddr, const CNetAddr& source, int64_t nTimePenalty)
{
    int nAdd = 0;
    int nTriedNow, nNewNow;
    {
        LOCK(cs);
        for (const CAddress& addr : vAddr)
            nAdd += Add_(addr, source, nTimePenalty) ? 1 : 0;
        nTriedNow = nTried;
        nNewNow = nNew;
    }
    if (nAdd)
        LogPrint("addrman", "Added %i addresses from %s: %i tried, %i new\n", nAdd, source.ToString(), nTriedNow, nNewNow);
    return nAdd > 0;
}

void CAddrMan::Good_(const CService& addr, int64_t nTime)
{
    AssertLockHeld(cs);
    int nId;
    CAddrInfo* pinfo = Find(addr, &nId);
    if (!pinfo)
        return;
    CAddrInfo& info = *pinfo;
    // Another port of the same IP is not the address that worked.
    if ((const CService&)info != addr)
        return;

    info.nLastGood = nTime;
    info.nLastTried = nTime;
    info.nTime = (uint32_t)nTime;
    info.nTries = 0;

    if (info.fInTried)
        return;

    // Any new-table slot that refers to it will do; start at a random bucket.
    const int nRnd = RandomInt(ADDRMAN_NEW_BUCKET_COUNT);
    int nUBucket = -1;
    for (int n = 0; n < ADDRMAN_NEW_BUCKET_COUNT; n++) {
        // Wraps round so that each bucket is visited at most once: from a start of 1000, n = 30
        // gives 1030 % 1024 = 6. The bucket found only proves that the entry has a slot; MakeTried
        // clears all of them itself.
        const int nB = (n + nRnd) % ADDRMAN_NEW_BUCKET_COUNT;
        const int nBpos = info.GetBucketPosition(nBucketKey, true, nB);
        if (vvNew[nB][nBpos] == nId) {
            nUBucket = nB;
            break;
        }
    }
    if (nUBucket == -1)
        return;

    LogPrint("addrman", "Moving %s to tried\n", addr.ToString());
    MakeTried(info, nId);
}

void CAddrMan::Good(const CService& addr, int64_t nTime)
{
    LOCK(cs);
    Good_(addr, nTime);
}

void CAddrMan::Attempt_(const CService& addr, int64_t nTime)
{
    AssertLockHeld(cs);
    CAddrInfo* pinfo = Find(addr);
    if (!pinfo || (const CService&)*pinfo != addr)
        return;
    pinfo->nLastTried = nTime;
    pinfo->nTries++;
}

void CAddrMan::Attempt(const CService& addr, int64_t nTime)
{
    LOCK(cs);
    Attempt_(addr, nTime);
}

void CAddrMan::Connected_(const CService& addr, int64_t nTime)
{
    AssertLockHeld(cs);
    CAddrInfo* pinfo = Find(addr);
    if (!pinfo || (const CService&)*pinfo != addr)
        return;
    // Refreshed at most every 20 minutes, so a long connection does not rewrite it all
    // the time.
    const int64_t nUpdateInterval = 20 * 60;
    // A gap of 1200 seconds changes nothing, 1201 does. The signed difference also keeps a time
    // older than the stored one from overwriting it.
    if (nTime - (int64_t)pinfo->nTime > nUpdateInterval)
        pinfo->nTime = (uint32_t)nTime;
}

void CAddrMan::Connected(const CService& addr, int64_t nTime)
{
    LOCK(cs);
    Connected_(addr, nTime);
}

CAddress CAddrMan::Select_()
{
    AssertLockHeld(cs);
    if (vRandom.empty())
        return CAddress();

    // An empty table is never chosen: with both filled it is an even draw, otherwise the filled
    // one is taken. That guarantees an occupied slot, without which the search below would not
    // end.
    const bool fTried = nTried > 0 && (nNew == 0 || RandomInt(2) == 0);
    const int nBuckets = fTried ? ADDRMAN_TRIED_BUCKET_COUNT : ADDRMAN_NEW_BUCKET_COUNT;
    const std::vector<std::array<int, ADDRMAN_BUCKET_SIZE>>& vvTable = fTried ? vvTried : vvNew;

    // Every rejection makes the next candidate more likely to be taken, so even entries
    // with a tiny chance are chosen after a bounded number of rounds.
    double fChanceFactor = 1.0;
    while (true) {
        uint32_t nKBucket = RandomInt(nBuckets);
        uint32_t nKBucketPos = RandomInt(ADDRMAN_BUCKET_SIZE);
        // Empty slots are skipped with the cheap generator.
        while (vvTable[nKBucket][nKBucketPos] == -1) {
            nKBucket = (uint32_t)(((uint64_t)nKBucket + insecure_rand_next()) % nBuckets);
            nKBucketPos = (uint32_t)(((uint64_t)nKBucketPos + insecure_rand_next()) % ADDRMAN_BUCKET_SIZE);
        }
        const int nId = vvTable[nKBucket][nKBucketPos];
        assert(mapInfo.count(nId) == 1);
        const CAddrInfo& info = mapInfo[nId];
        // An entry with chance 1 is taken at once. The lowest chance, about 0.036 * 0.01 =
        // 0.00036, becomes a certainty after 44 rejections, when the factor is about 3048 and the
        // product exceeds 1.
        if (RandomInt(1 << 30) < fChanceFactor * info.GetChance(GetAdjustedTime()) * (1 << 30))
            return info;
        fChanceFactor *= 1.2;
    }
}

CAddress CAddrMan::Select()
{
    LOCK(cs);
    return Select_();
}

std::vector<CAddress> CAddrMan::GetAddr_()
{
    AssertLockHeld(cs);
    std::vector<CAddress> vAddr;
    // Integer division rounds down: 1000 entries allow 230, 4 entries allow none, and 20000 would
    // allow 4600 and are cut to 2500.
    unsigned int nNodes = ADDRMAN_GETADDR_MAX_PCT * vRandom.size() / 100;
    if (nNodes > (unsigned int)ADDRMAN_GETADDR_MAX)
        nNodes = ADDRMAN_GETADDR_MAX;

    // A partial Fisher-Yates shuffle of vRandom; terrible entries are skipped, not removed.
    for (unsigned int n = 0; n < vRandom.size(); n++) {
        if (vAddr.size() >= nNodes)
            break;
        // Draws only from positions not yet settled, so no entry comes up twice: with 5 entries
        // and n = 2 the result is 2, 3 or 4.
        const int nRndPos = RandomInt(vRandom.size() - n) + n;
        SwapRandom(n, nRndPos);
        assert(mapInfo.count(vRandom[n]) == 1);
        const CAddrInfo& ai = mapInfo[vRandom[n]];
        if (!ai.IsTerrible(GetAdjustedTime()))
            vAddr.push_back(ai);
    }
    return vAddr;
}

std::vector<CAddress> CAddrMan::GetAddr()
{
    LOCK(cs);
    return GetAddr_();
}

std::string CAddrMan::CheckInvariants() const
{
    LOCK(cs);
    // Equal sizes here, together with the per-entry checks in the last loop, prove that neither
    // index holds an extra or stale id.
    if (vRandom.size() != mapInfo.size())
        return strprintf("vRandom holds %u ids for %u entries", vRandom.size(), mapInfo.size());
    if (mapIdByAddr.size() != mapInfo.size())
        return strprintf("mapIdByAddr holds %u addresses for %u entries", mapIdByAddr.size(), mapInfo.size());

    std::map<int, int> mapNewRefs;
    for (int bucket = 0; bucket < ADDRMAN_NEW_BUCKET_COUNT; bucket++) {
        for (int pos = 0; pos < ADDRMAN_BUCKET_SIZE; pos++) {
            const int nId = vvNew[bucket][pos];
            if (nId == -1)
                continue;
            std::map<int, CAddrInfo>::const_iterator it = mapInfo.find(nId);
            if (it == mapInfo.end())
                return strprintf("new slot %d/%d holds the unknown id %d", bucket, pos, nId);
            // Good_ and MakeTried look only at the computed slot, so an entry anywhere else would
            // never be found.
            if (it->second.GetBucketPosition(nBucketKey, true, bucket) != pos)
                return strprintf("id %d sits in new slot %d/%d, not at its position", nId, bucket, pos);
            mapNewRefs[nId]++;
        }
    }
    std::map<int, int> mapTriedRefs;
    for (int bucket = 0; bucket < ADDRMAN_TRIED_BUCKET_COUNT; bucket++) {
        for (int pos = 0; pos < ADDRMAN_BUCKET_SIZE; pos++) {
            const int nId = vvTried[bucket][pos];
            if (nId == -1)
                continue;
            std::map<int, CAddrInfo>::const_iterator it = mapInfo.find(nId);
            if (it == mapInfo.end())
                return strprintf("tried slot %d/%d holds the unknown id %d", bucket, pos, nId);
            if (it->second.GetTriedBucket(nBucketKey) != bucket || it->second.GetBucketPosition(nBucketKey, false, bucket) != pos)
                return strprintf("id %d sits in tried slot %d/%d, not at its place", nId, bucket, pos);
            mapTriedRefs[nId]++;
        }
    }

    int nCountNew = 0, nCountTried = 0;
    for (const auto& item : mapInfo) {
        const int nId = item.first;
        const CAddrInfo& info = item.second;
        if (nId >= nNextId)
            return strprintf("id %d is not below nNextId %d", nId, nNextId);
        if (info.nPosInRandom < 0 || (size_t)info.nPosInRandom >= vRandom.size() || vRandom[info.nPosInRandom] != nId)
            return strprintf("id %d is not at its position %d in vRandom", nId, info.nPosInRandom);
        std::map<CNetAddr, int>::const_iterator itAddr = mapIdByAddr.find(info);
        if (itAddr == mapIdByAddr.end() || itAddr->second != nId)
            return strprintf("the address of id %d does not map to it", nId);
        if (info.fInTried) {
            // Indexing with [] adds a zero for a missing id, so count() is used where the id must
            // be absent.
            if (info.nRefCount != 0 || mapTriedRefs[nId] != 1 || mapNewRefs.count(nId))
                return strprintf("tried id %d: %d references, %d tried slots", nId, info.nRefCount, mapTriedRefs[nId]);
            nCountTried++;
        } else {
            if (info.nRefCount < 1 || info.nRefCount > ADDRMAN_NEW_BUCKETS_PER_ADDRESS || mapNewRefs[nId] != info.nRefCount ||
                mapTriedRefs.count(nId))
                return strprintf("new id %d: reference count %d, %d new slots", nId, info.nRefCount, mapNewRefs[nId]);
            nCountNew++;
        }
    }
    if (nCountNew != nNew || nCountTried != nTried)
        return strprintf("counts %d new, %d tried; tables hold %d new, %d tried", nNew, nTried, nCountNew, nCountTried);
    return "";
}
