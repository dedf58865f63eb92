#include "msgaddr.h"

#include "addrman.h"
#include "checkpoints.h"
#include "hash.h"
#include "net.h"
#include "netlocal.h"
#include "random.h"
#include "timedata.h"
#include "util.h"
#include "utiltime.h"

#include <boost/thread/thread.hpp>

#include <map>
#include <vector>

int nNodeLifespan = 0;

// Drawn once, on the first relay; distinct from the inventory trickle's salt.
static uint256 hashAddrRelaySalt; // guarded by cs_vNodes
// When every peer was last told our address (0: not yet).
static int64_t nLastRebroadcast = 0; // message thread

// Addresses with a time this old or older, or too far ahead, get one five days back.
static const int64_t ADDR_TIME_FLOOR = 100000000;
static const int64_t ADDR_FUTURE_SLACK = 10 * 60;
static const int64_t ADDR_DEFAULT_AGE = 5 * 24 * 60 * 60;
// Only addresses seen this recently are relayed.
static const int64_t ADDR_RELAY_MAX_AGE = 10 * 60;
// Stored addresses are taken as this much older than announced.
static const int64_t ADDR_TIME_PENALTY = 2 * 60 * 60;
static const int64_t ONE_DAY = 24 * 60 * 60;

bool ProcessAddrMessage(CNode* pfrom, CDataStream& vRecv, int64_t)
{
    std::vector<CAddress> vAddr;
    vRecv >> vAddr;
    if (vAddr.size() > MAX_ADDR_MESSAGE_SIZE) {
        pfrom->Misbehaving(20);
        return error("message addr size() = %u", vAddr.size());
    }

    std::vector<CAddress> vAddrOk;
    const int64_t nNow = GetAdjustedTime();
    const int64_t nSince = nNow - ADDR_RELAY_MAX_AGE;
    for (CAddress& addr : vAddr) {
        boost::this_thread::interruption_point();

        if ((int64_t)addr.nTime <= ADDR_TIME_FLOOR || (int64_t)addr.nTime > nNow + ADDR_FUTURE_SLACK)
            addr.nTime = nNow - ADDR_DEFAULT_AGE;
        pfrom->setAddrKnown.insert(addr);
        const bool fReachable = IsReachable(addr);
        // Only short unsolicited lists are news worth passing on; a getaddr answer is not.
        if ((int64_t)addr.nTime > nSince && !pfrom->fGetAddr && vAddr.size() <= MAX_ADDR_RELAY_LIST && addr.IsRoutable())
            RelayAddress(addr, fReachable);
        if (fReachable)
            vAddrOk.push_back(addr);
    }
    addrman.Add(vAddrOk, pfrom->addr, ADDR_TIME_PENALTY);
    if (vAddr.size() < MAX_ADDR_MESSAGE_SIZE)
        pfrom->fGetAddr = false;
    if (pfrom->fOneShot)
        pfrom->fDisconnect = true;
    return true;
}

bool ProcessGetAddrMessage(CNode* pfrom, CDataStream&, int64_t)
{
    // Only peers that came to us learn our addresses this way: an outbound peer could be
    // one the address manager chose for an attacker.
    if (!pfrom->fInbound)
        return true;

    const int64_t nCutOff = GetTime() - (int64_t)nNodeLifespan * ONE_DAY;
    pfrom->vAddrToSend.clear();
    for (const CAddress& addr : addrman.GetAddr())
        if ((int64_t)addr.nTime > nCutOff)
            pfrom->PushAddress(addr);
    return true;
}

void RelayAddress(const CAddress& addr, bool fReachable)
{
    LOCK(cs_vNodes);
    if (hashAddrRelaySalt == 0)
        hashAddrRelaySalt = GetRandHash();

    // The day's period starts at a different moment for each address.
    const uint64_t hashAddr = addr.GetHash();
    uint256 hashRand = hashAddrRelaySalt ^ uint256(hashAddr << 32) ^ uint256(((uint64_t)GetTime() + hashAddr) / ONE_DAY);
    hashRand = Hash(hashRand.begin(), hashRand.end());

    std::multimap<uint256, CNode*> mapMix;
    for (CNode* pnode : vNodes) {
        if (pnode->nVersion < CADDR_TIME_VERSION)
            continue;
        uint256 hashKey = hashRand ^ uint256((uint64_t)(uint32_t)(uintptr_t)pnode);
        hashKey = Hash(hashKey.begin(), hashKey.end());
        mapMix.insert(std::make_pair(hashKey, pnode));
    }

    int nRelayNodes = fReachable ? 2 : 1;
    for (std::multimap<uint256, CNode*>::iterator it = mapMix.begin(); it != mapMix.end() && nRelayNodes-- > 0; ++it)
        it->second->PushAddress(addr);
}

void SendLocalAddressRefresh(CNode*, bool)
{
    if (IsInitialBlockDownload() || GetTime() - nLastRebroadcast <= ONE_DAY)
        return;

    // The caller holds a peer's cs_vSend, which relaying threads take inside cs_vNodes:
    // waiting for cs_vNodes here could deadlock, so a busy list waits for a later pass.
    TRY_LOCK(cs_vNodes, lockNodes);
    if (!lockNodes)
        return;
    for (CNode* pnode : vNodes) {
        // The first refresh after start keeps what peers learnt since their handshake.
        if (nLastRebroadcast != 0)
            pnode->setAddrKnown.clear();
        AdvertizeLocal(pnode);
    }
    if (!vNodes.empty())
        nLastRebroadcast = GetTime();
}

void SendAddresses(CNode* pto, bool fSendTrickle)
{
    if (!fSendTrickle)
        return;
    std::vector<CAddress> vAddr;
    vAddr.reserve(std::min<size_t>(pto->vAddrToSend.size(), MAX_ADDR_MESSAGE_SIZE));
    for (const CAddress& addr : pto->vAddrToSend) {
        if (!pto->setAddrKnown.insert(addr))
            continue;
        vAddr.push_back(addr);
        if (vAddr.size() >= MAX_ADDR_MESSAGE_SIZE) {
            pto->PushMessage("addr", vAddr);
            vAddr.clear();
        }
    }
    pto->vAddrToSend.clear();
    if (!vAddr.empty())
        pto->PushMessage("addr", vAddr);
}

void ResetAddressRelayForTests()
{
    LOCK(cs_vNodes);
    hashAddrRelaySalt = 0;
    nLastRebroadcast = 0;
}
