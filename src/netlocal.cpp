/*
 * Keeps the table of this node's own addresses and the per-network switches, and picks the address
 * each peer is told about. AddLocal fills the table and SeenLocal raises scores in it; GetLocal
 * ranks the entries for one peer, GetLocalAddress turns the winner into a record and
 * AdvertizeLocal queues that record. Table and switches share one lock, which AddLocal still holds
 * when it calls SetReachable, so the lock has to be recursive.
 */
#include "netlocal.h"

#include "chainparams.h"
#include "net.h"
#include "random.h"
#include "timedata.h"
#include "util.h"

std::map<CNetAddr, LocalServiceInfo> mapLocalHost;
bool vfLimited[NET_MAX] = {};
bool vfReachable[NET_MAX] = {};
CCriticalSection cs_mapLocalHost;

bool fDiscover = true;
uint64_t nLocalServices = NODE_NETWORK;

unsigned short GetListenPort()
{
    return (unsigned short)GetArg("-port", (int64_t)Params().DefaultPeerPort());
}

bool AddLocal(const CService& addr, int nScore)
{
    if (!addr.IsRoutable())
        return false;
    if (!fDiscover && nScore < ADDR_SCORE_MANUAL)
        return false;
    if (IsLimited(addr))
        return false;

    LogPrintf("AddLocal(%s,%i)\n", addr.ToString(), nScore);

    {
        LOCK(cs_mapLocalHost);
        std::map<CNetAddr, LocalServiceInfo>::iterator it = mapLocalHost.find(addr);
        if (it == mapLocalHost.end()) {
            mapLocalHost[addr] = LocalServiceInfo{nScore, addr.GetPort()};
        } else if (nScore >= it->second.nLocalScore) {
            // An address held at 1 and added at 4 goes to 5 and takes the new port. Added again at
            // 4 it keeps score and port, since 4 is below 5.
            it->second.nLocalScore = nScore + 1;
            it->second.nLocalPort = addr.GetPort();
        }
        // Runs even when the entry kept its old score: having an address on a network is what
        // marks that network reachable.
        SetReachable(addr.GetNetwork());
    }
    return true;
}

bool AddLocal(const CNetAddr& addr, int nScore)
{
    return AddLocal(CService(addr, GetListenPort()), nScore);
}

bool SeenLocal(const CService& addr)
{
    LOCK(cs_mapLocalHost);
    std::map<CNetAddr, LocalServiceInfo>::iterator it = mapLocalHost.find(addr);
    if (it == mapLocalHost.end())
        return false;
    it->second.nLocalScore++;
    return true;
}

int GetnScore(const CService& addr)
{
    LOCK(cs_mapLocalHost);
    std::map<CNetAddr, LocalServiceInfo>::const_iterator it = mapLocalHost.find(addr);
    if (it == mapLocalHost.end())
        return 0;
    return it->second.nLocalScore;
}

bool IsLocal(const CService& addr)
{
    LOCK(cs_mapLocalHost);
    return mapLocalHost.count(addr) > 0;
}

bool GetLocal(CService& addr, const CNetAddr* paddrPeer)
{
    if (fNoListen)
        return false;

    // Both start below zero so that a first entry with reachability 0 and score 0 still wins.
    // Reachability decides first: an entry at reachability 4 and score 1 beats one at 3 and score
    // 9.
    int nBestScore = -1;
    int nBestReachability = -1;
    {
        LOCK(cs_mapLocalHost);
        for (const auto& item : mapLocalHost) {
            const int nScore = item.second.nLocalScore;
            const int nReachability = item.first.GetReachabilityFrom(paddrPeer);
            // Strictly better only: among complete ties the lowest address stays.
            if (nReachability > nBestReachability || (nReachability == nBestReachability && nScore > nBestScore)) {
                addr = CService(item.first, item.second.nLocalPort);
                nBestReachability = nReachability;
                nBestScore = nScore;
            }
        }
    }
    // With an empty table the score is still -1, and addr was never written.
    return nBestScore >= 0;
}

CAddress GetLocalAddress(const CNetAddr* paddrPeer)
{
    struct in_addr any;
    any.s_addr = INADDR_ANY;
    // The fallback address is not routable, which is how AdvertizeLocal notices that nothing
    // better was found.
    CAddress ret(CService(any, GetListenPort()), 0);
    CService addr;
    if (GetLocal(addr, paddrPeer))
        ret = CAddress(addr);
    // Set after the choice, so it replaces both the 0 of the fallback and the constructor's
    // default for a found address.
    ret.nServices = nLocalServices;
    ret.nTime = (uint32_t)GetAdjustedTime();
    return ret;
}

bool IsPeerAddrLocalGood(CNode* pnode)
{
    return fDiscover && pnode->addr.IsRoutable() && pnode->addrLocal.IsRoutable() && !IsLimited(pnode->addrLocal.GetNetwork());
}

// An unroutable address of ours always gives way to the peer's view, if that is good. Otherwise
// the odds depend on the score: one in 2 at a score of 4, one in 8 from 5 on.
void AdvertizeLocal(CNode* pnode)
{
    if (fNoListen || !pnode->fHandshakeDone)
        return;

    CAddress addrLocal = GetLocalAddress(&pnode->addr);
    // Now and then try the address the peer sees us at, in case ours is wrong or
    // unknown; less often the better confirmed ours is.
    if (IsPeerAddrLocalGood(pnode) &&
        (!addrLocal.IsRoutable() || GetRand((GetnScore(addrLocal) > ADDR_SCORE_MANUAL) ? 8 : 2) == 0))
        addrLocal.SetIP(pnode->addrLocal);
    if (addrLocal.IsRoutable())
        pnode->PushAddress(addrLocal);
}

void SetLimited(enum Network net, bool fLimited)
{
    if (net == NETWORK_UNROUTABLE)
        return;
    LOCK(cs_mapLocalHost);
    vfLimited[net] = fLimited;
}

bool IsLimited(enum Network net)
{
    LOCK(cs_mapLocalHost);
    return vfLimited[net];
}

bool IsLimited(const CNetAddr& addr)
{
    return IsLimited(addr.GetNetwork());
}

// The coupling works one way: switching IPv6 off leaves IPv4 as it was.
void SetReachable(enum Network net, bool fFlag)
{
    LOCK(cs_mapLocalHost);
    vfReachable[net] = fFlag;
    // A host with IPv6 connectivity is assumed to reach IPv4 too.
    if (net == NETWORK_IPV6 && fFlag)
        vfReachable[NETWORK_IPV4] = true;
}

bool IsReachable(const CNetAddr& addr)
{
    LOCK(cs_mapLocalHost);
    const enum Network net = addr.GetNetwork();
    return vfReachable[net] && !vfLimited[net];
}

// Declared for tests in test/reset_hooks.h.
void ResetLocalAddressesForTests()
{
    LOCK(cs_mapLocalHost);
    mapLocalHost.clear();
    for (int n = 0; n < NET_MAX; n++) {
        vfLimited[n] = false;
        vfReachable[n] = false;
    }
    fDiscover = true;
}
