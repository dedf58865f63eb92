// The node's own addresses: where it believes peers can reach it, each with a score
// saying how it was learned and how often peers confirmed it; the choice of the address
// to announce to a given peer; and two switches per network, limited (the user excluded
// it) and reachable (the node can reach peers on it).
//
// Sources: -externalip at start-up, the network interfaces and listening sockets, the
// UPnP gateway; peers confirm an address with SeenLocal. Entries are only added and their
// scores only raised, for the life of the process.
//
// Thread-safety: mapLocalHost, vfLimited and vfReachable are guarded by cs_mapLocalHost,
// a leaf lock; every function here takes it itself.
#ifndef QUARNEL_NETLOCAL_H
#define QUARNEL_NETLOCAL_H

#include "netbase.h"
#include "protocol.h"
#include "sync.h"

#include <cstdint>
#include <map>

class CNode;

// How a local address was learned; higher wins among equally reachable addresses.
// Scores grow beyond ADDR_SCORE_MANUAL as peers confirm an address.
enum {
    ADDR_SCORE_INTERFACE = 1, // a network interface's address
    ADDR_SCORE_BIND = 2,      // bound for listening
    ADDR_SCORE_UPNP = 3,      // reported by the UPnP gateway
    ADDR_SCORE_MANUAL = 4,    // given by the user (-externalip)
};

struct LocalServiceInfo {
    int nLocalScore;
    int nLocalPort;
};

// Local address (port ignored as a key) -> its score and port.
extern std::map<CNetAddr, LocalServiceInfo> mapLocalHost; // guarded by cs_mapLocalHost
extern bool vfLimited[NET_MAX];                           // guarded by cs_mapLocalHost
extern bool vfReachable[NET_MAX];                         // guarded by cs_mapLocalHost
extern CCriticalSection cs_mapLocalHost;

// Whether the node looks for its own addresses (-discover; start-up sets it). When false
// only manual addresses are accepted and a peer's view of our address is never adopted.
extern bool fDiscover;
// The services this node offers: a full node that serves blocks.
extern uint64_t nLocalServices;

// -port, or the network's default peer port.
unsigned short GetListenPort();

// Records an address of this node with a score; false when it is not routable, its
// network is limited, or discovery is off and the score below ADDR_SCORE_MANUAL. An
// address added again at a score at least its own gets that score + 1.
bool AddLocal(const CService& addr, int nScore);
// The same on the listening port.
bool AddLocal(const CNetAddr& addr, int nScore);
// A peer reported addr as ours: its score rises by 1. False when it is not ours.
bool SeenLocal(const CService& addr);
// The score of addr (port ignored); 0 when it is not ours.
int GetnScore(const CService& addr);
// Whether addr (port ignored) is one of ours.
bool IsLocal(const CService& addr);
// The address of ours that paddrPeer (may be null) can reach best, by reachability then
// score; false when there is none or the node does not listen.
bool GetLocal(CService& addr, const CNetAddr* paddrPeer = nullptr);
// The record to announce to paddrPeer: our best address for it (0.0.0.0 on the listen
// port when there is none), nLocalServices, and the adjusted time.
CAddress GetLocalAddress(const CNetAddr* paddrPeer = nullptr);
// Whether the address the peer says it sees us at may be adopted.
bool IsPeerAddrLocalGood(CNode* pnode);
// Queues our address to a peer that has completed the handshake; now and then the
// address the peer sees us at instead. Message-handling thread.
void AdvertizeLocal(CNode* pnode);

// A limited network is excluded from outbound use; NETWORK_UNROUTABLE cannot be limited.
void SetLimited(enum Network net, bool fLimited = true);
bool IsLimited(enum Network net);
bool IsLimited(const CNetAddr& addr);
// Making IPv6 reachable makes IPv4 reachable too.
void SetReachable(enum Network net, bool fFlag = true);
// Reachable and not limited.
bool IsReachable(const CNetAddr& addr);

#endif // QUARNEL_NETLOCAL_H
