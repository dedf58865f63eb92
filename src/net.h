// Peers: one CNode per connection with what the node knows about the peer (address,
// version, starting height, misbehaviour, the inventory it knows and is owed), the queue
// of encoded messages waiting for its socket, and the process-wide peer list vNodes with
// its lock. The connection manager's threads, framing of received messages and message
// handling build on these, and the chain reaches peers only through the relay functions
// at the end. Nothing here includes a chain header or calls the chain.
//
// Lock order: cs_main, then cs_vNodes, then a peer's cs_vSend; a peer's cs_inventory,
// the ban list and the request map are leaf locks.
#ifndef QUARNEL_NET_H
#define QUARNEL_NET_H

#include "protocol.h"
#include "serialize.h"
#include "sync.h"
#include "uint256.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

class CBlockIndex;

typedef int SOCKET;
static const SOCKET INVALID_SOCKET = -1;

// A new tip is announced to a peer whose starting height minus this is below it.
static const int BLOCK_ANNOUNCE_HEIGHT_MARGIN = 2000;

// A peer whose misbehaviour reaches -banscore (default) is banned for -bantime seconds.
static const int DEFAULT_BANSCORE = 100;
static const int64_t DEFAULT_BANTIME = 60 * 60 * 24;
// An item requested from one peer is asked of the next no sooner than this after.
static const int64_t ASK_FOR_RETRY_MICROS = 2 * 60 * 1000000LL;
// Bounds on what peers can make the node remember: items known per peer, items
// scheduled per peer, and the process-wide map of items already requested.
static const size_t MAX_INVENTORY_KNOWN = 50000;
static const size_t MAX_ASK_FOR = 50000;
static const size_t MAX_ALREADY_ASKED_FOR = 50000;

// A set that remembers at most nMaxSize elements; inserting into a full set forgets the
// element inserted longest ago.
template <typename T>
class mruset
{
public:
    explicit mruset(size_t nMaxSizeIn) : nMaxSize(nMaxSizeIn) {}

    // true when x was new.
    bool insert(const T& x)
    {
        if (!setItems.insert(x).second)
            return false;
        order.push_back(x);
        if (setItems.size() > nMaxSize) {
            setItems.erase(order.front());
            order.pop_front();
        }
        return true;
    }
    size_t count(const T& x) const { return setItems.count(x); }
    size_t size() const { return setItems.size(); }
    bool empty() const { return setItems.empty(); }
    void clear()
    {
        setItems.clear();
        order.clear();
    }
    size_t max_size() const { return nMaxSize; }

private:
    std::set<T> setItems;
    std::deque<T> order;
    size_t nMaxSize;
};

// One peer connection. Created by the connection manager, listed in vNodes, and
// reference counted while another thread works with it (AddRef/Release); it is deleted
// only when it is disconnected and unreferenced. Fields without a named lock belong to
// the message-handling thread, except where noted.
class CNode
{
public:
    // Sending (cs_vSend): ssSend holds the message being built; whole messages wait in
    // vSendMsg, nSendSize bytes in all, nSendOffset of the first already on the socket.
    SOCKET hSocket;
    CDataStream ssSend;
    size_t nSendSize;
    size_t nSendOffset;
    uint64_t nSendBytes;
    std::deque<CSerializeData> vSendMsg;
    CCriticalSection cs_vSend;

    CAddress addr;
    std::string addrName;
    bool fInbound;
    // Set to have the connection manager close the connection.
    std::atomic<bool> fDisconnect;

    // From the peer's version message: protocol version (0 until handled), user agent,
    // and the best height it announced (-1 when not known).
    int nVersion;
    std::string strSubVer;
    int nStartingHeight;

    // Misbehaviour points so far; the message thread's (message handling and the chain
    // code it calls).
    int nMisbehavior;

    // The last "getblocks" sent, so that an identical one is not repeated (PushGetBlocks,
    // blockaccept.h). Guarded by cs_main.
    CBlockIndex* pindexLastGetBlocksBegin;
    uint256 hashLastGetBlocksEnd;

    // Inventory (cs_inventory): hashes the peer is known to have, items queued for
    // announcement, and items to request from it by the time they are due (micros).
    mruset<uint256> setInventoryKnown;
    std::vector<CInv> vInventoryToSend;
    std::multimap<int64_t, CInv> mapAskFor;
    CCriticalSection cs_inventory;

    // A peer on hSocketIn (INVALID_SOCKET for none) at addrIn; addrNameIn defaults to
    // the address text.
    CNode(SOCKET hSocketIn, const CAddress& addrIn, const std::string& addrNameIn = "", bool fInboundIn = false);
    ~CNode();
    CNode(const CNode&) = delete;
    CNode& operator=(const CNode&) = delete;

    int GetRefCount() const { return nRefCount; }
    CNode* AddRef()
    {
        nRefCount++;
        return this;
    }
    void Release() { nRefCount--; }

    // Notes that the peer has the item, so it is not announced to it.
    void AddInventoryKnown(const CInv& inv);
    // Queues the item for announcement unless the peer is known to have it.
    void PushInventory(const CInv& inv);
    // Schedules a "getdata" for the item from this peer: now (strictly after the last
    // request scheduled in the process), but no sooner than ASK_FOR_RETRY_MICROS after
    // the item was last requested from any peer.
    void AskFor(const CInv& inv);

    // Queues one message: the header for pszCommand, then each argument in its wire
    // encoding, sending at once when nothing else waits. All of it under cs_vSend; an
    // exception while encoding drops the half-built message and is raised again.
    template <typename... Args>
    void PushMessage(const char* pszCommand, const Args&... args)
    {
        LOCK(cs_vSend);
        BeginMessage(pszCommand);
        try {
            if constexpr (sizeof...(args) > 0)
                (ssSend << ... << args);
            EndMessage();
        } catch (...) {
            AbortMessage();
            throw;
        }
    }

    // Adds howmuch to the misbehaviour score (a local peer is only warned about). At
    // -banscore the address is banned for -bantime seconds and the connection closed;
    // true exactly then. Called on the message thread.
    bool Misbehaving(int howmuch);

    // Marks the peer for disconnection and closes its socket.
    void CloseSocketDisconnect();

    // The ban list: address -> Unix time the ban ends. Leaf lock of its own.
    static bool IsBanned(const CNetAddr& ip);
    // Bans ip until now + -bantime unless it is banned longer already.
    static void Ban(const CNetAddr& ip);
    static void ClearBanned();

private:
    // cs_vSend held; ssSend must be empty.
    void BeginMessage(const char* pszCommand);
    void EndMessage();
    void AbortMessage();

    std::atomic<int> nRefCount;
};

// The connected peers and the recursive lock that guards the list (taken inside cs_main).
extern std::vector<CNode*> vNodes;
extern CCriticalSection cs_vNodes;

// Writes queued messages of the peer to its socket until the socket would block; the
// caller holds the peer's cs_vSend. Without a socket the messages stay queued.
void SocketSendData(CNode* pnode);

// Queues an announcement of the block to every peer whose announced starting height
// (less BLOCK_ANNOUNCE_HEIGHT_MARGIN), or nEstimate when unknown, lies below nBestHeight.
// Takes cs_vNodes and each peer's cs_inventory; callers may hold cs_main.
void RelayBlockInventory(const uint256& hash, int nBestHeight, int nEstimate);

#endif // QUARNEL_NET_H
