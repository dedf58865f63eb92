// The connection manager: one CNode per connection with what the node knows about the
// peer, the framing of its outgoing and incoming messages, the process-wide peer list
// vNodes, the ban list and byte counters, and the threads that do all socket work:
// "net" (accept, read, write, time-outs), "msghand" (hands each peer's messages to
// message handling through CNodeSignals), "opencon" and "addcon" (outbound
// connections), "dnsseed" and "dumpaddr" (peers.dat every 15 minutes). StartNode starts
// them in a thread group of the caller's; the caller interrupts and joins that group
// before StopNode. Nothing here includes a chain header or calls the chain: the chain
// reaches peers through the relay functions at the end, and the network reaches message
// handling only through CNodeSignals.
//
// Lock order: cs_main, then cs_vNodes, then a peer's cs_vSend (which the relay and
// alert maps come before); a peer's cs_vRecvMsg before cs_main. Leaf locks: a peer's
// cs_inventory, the ban list, the byte counters, cs_mapAlreadyAskedFor, cs_vOneShots,
// cs_vAddedNodes, the ration of fault log lines (AllowPeerFaultLog) and the message
// thread's wake-up (WakeMessageHandler). The socket and message threads only try-lock peer
// locks.
//
// Sockets: a peer's socket is closed only by the "net" thread (or when the peer is
// freed). Other threads mark a peer with CloseSocketDisconnect, so a descriptor number
// is never reused by the system while some thread may still read or write it.
#ifndef QUARNEL_NET_H
#define QUARNEL_NET_H

#include "netbase.h"
#include "protocol.h"
#include "serialize.h"
#include "sync.h"
#include "uint256.h"

#include <atomic>
#include <cassert>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <boost/signals2/signal.hpp>

namespace boost
{
class thread_group;
} // namespace boost

class CBlockIndex;
class CNode;
class CTransaction;

// A new tip is announced to a peer whose starting height minus this is below it.
static const int BLOCK_ANNOUNCE_HEIGHT_MARGIN = 2000;
// A sync peer that has sent no block, and announced nothing we lacked, for this long
// (seconds) gives way to a candidate that announced more blocks than we have.
static const int64_t SYNC_PEER_STALL_SECONDS = 10;

// A peer whose misbehaviour reaches -banscore (default) is banned for -bantime seconds.
static const int DEFAULT_BANSCORE = 100;
static const int64_t DEFAULT_BANTIME = 60 * 60 * 24;
// An item requested from one peer is asked of the next no sooner than this after.
static const int64_t ASK_FOR_RETRY_MICROS = 2 * 60 * 1000000LL;
// Bounds on what peers can make the node remember: items scheduled for request per peer,
// and the process-wide map of items already requested (the oldest request is forgotten
// first).
static const size_t MAX_ASK_FOR = 50000;
static const size_t MAX_ALREADY_ASKED_FOR = 50000;
// Addresses remembered as known to one peer.
static const size_t MAX_ADDR_KNOWN = 5000;
// A loopback peer is never scored; it is disconnected after this many faults instead.
static const int MAX_LOCAL_PEER_FAULTS = 1000;
// Log lines about the faults of one address written in full per minute; the rest are
// counted and the count logged with the next minute's first line.
static const int FAULT_LOG_LINES_PER_MINUTE = 20;

// Connection limits: at most MAX_OUTBOUND_CONNECTIONS outbound peers (fewer when
// -maxconnections is lower); inbound peers are refused once -maxconnections minus that
// many are connected.
static const int DEFAULT_MAX_CONNECTIONS = 192;
static const int MAX_OUTBOUND_CONNECTIONS = 24;
// -maxsendbuffer and -maxreceivebuffer count units of 1000 bytes.
static const int DEFAULT_MAX_SEND_BUFFER = 1000;
static const int DEFAULT_MAX_RECEIVE_BUFFER = 5000;
// Port mapping with UPnP only when -upnp is given; in the desktop program, where it is on
// by default, start-up sets the option before the network starts.
static const bool DEFAULT_UPNP = false;
// peers.dat is written this often while the node runs.
static const int64_t DUMP_ADDRESSES_INTERVAL_MILLIS = 15 * 60 * 1000;

// The socket thread's limits and time-outs.
static const int SOCKET_POLL_TIMEOUT_MILLIS = 50;
static const size_t SOCKET_READ_CHUNK = 0x10000;
static const int LISTEN_BACKLOG = 128;
// Time-outs apply only to connections older than this (seconds).
static const int64_t CONNECTION_GRACE_SECONDS = 60;
static const int64_t SEND_TIMEOUT_SECONDS = 20 * 60;
static const int64_t RECEIVE_TIMEOUT_SECONDS = 20 * 60;
// Peers older than PROTOCOL_VERSION get longer to say something.
static const int64_t RECEIVE_TIMEOUT_OLD_PEER_SECONDS = 90 * 60;
static const int64_t PING_TIMEOUT_MICROS = 20 * 60 * 1000000LL;

// Send buffer limit in bytes: 1000 x -maxsendbuffer, a 32-bit product. Message
// processing for a peer stops while its queued bytes reach it.
unsigned int SendBufferSize();
// Receive flood limit in bytes: 1000 x -maxreceivebuffer, a 32-bit product. A peer whose
// unprocessed input exceeds it is disconnected.
unsigned int ReceiveFloodSize();

// A set that remembers at most nMaxSize elements (0: no bound); inserting into a full
// set first forgets the element inserted longest ago. Inserting a known element changes
// nothing, its age included.
template <typename T>
class mruset
{
public:
    explicit mruset(size_t nMaxSizeIn = 0) : nMaxSize(nMaxSizeIn) {}

    // true when x was new.
    bool insert(const T& x)
    {
        if (setItems.count(x))
            return false;
        if (nMaxSize != 0 && order.size() == nMaxSize) {
            setItems.erase(order.front());
            order.pop_front();
        }
        setItems.insert(x);
        order.push_back(x);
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
    // Forgets the oldest elements beyond the new bound.
    size_t max_size(size_t s)
    {
        while (s != 0 && order.size() > s) {
            setItems.erase(order.front());
            order.pop_front();
        }
        return nMaxSize = s;
    }

private:
    std::set<T> setItems;
    std::deque<T> order; // insertion order, oldest first
    size_t nMaxSize;
};

// A map that holds at most nMaxSize entries; inserting a new key into a full map first
// forgets the entry with the smallest value (for request times: the oldest request).
template <typename K, typename V>
class limitedmap
{
public:
    explicit limitedmap(size_t nMaxSizeIn) : nMaxSize(nMaxSizeIn) {}

    // The value of key, or false when it is not held.
    bool get(const K& key, V& value) const
    {
        typename std::map<K, V>::const_iterator it = mapItems.find(key);
        if (it == mapItems.end())
            return false;
        value = it->second;
        return true;
    }
    void set(const K& key, const V& value)
    {
        typename std::map<K, V>::iterator it = mapItems.find(key);
        if (it != mapItems.end()) {
            setByValue.erase(std::make_pair(it->second, key));
            it->second = value;
        } else {
            if (mapItems.size() >= nMaxSize && !setByValue.empty()) {
                mapItems.erase(setByValue.begin()->second);
                setByValue.erase(setByValue.begin());
            }
            mapItems.insert(std::make_pair(key, value));
        }
        setByValue.insert(std::make_pair(value, key));
    }
    void erase(const K& key)
    {
        typename std::map<K, V>::iterator it = mapItems.find(key);
        if (it == mapItems.end())
            return;
        setByValue.erase(std::make_pair(it->second, key));
        mapItems.erase(it);
    }
    size_t count(const K& key) const { return mapItems.count(key); }
    size_t size() const { return mapItems.size(); }
    size_t max_size() const { return nMaxSize; }
    void clear()
    {
        mapItems.clear();
        setByValue.clear();
    }

private:
    std::map<K, V> mapItems;
    std::set<std::pair<V, K>> setByValue;
    size_t nMaxSize;
};

// One incoming message being assembled from the bytes the socket thread reads: first the
// 24 header bytes, then as many payload bytes as the header states. The payload buffer
// grows in steps of 256 KiB as bytes arrive, never to the stated size at once, so a
// peer cannot make the node reserve memory it does not fill. Both buffers are wiped when
// freed.
class CNetMessage
{
public:
    bool fInData;           // the header is parsed; payload bytes follow
    CDataStream ssHeader;   // the 24 header bytes
    CMessageHeader hdr;     // the parsed header
    unsigned int nHeaderPos;
    CDataStream ssPayload;  // the payload so far; the message body once complete
    unsigned int nPayloadPos;
    int64_t nRecvTimeMicros; // when the message became complete; 0 before

    CNetMessage(int nTypeIn, int nVersionIn);

    bool IsComplete() const { return fInData && nPayloadPos == hdr.nMessageSize; }
    void SetVersion(int nVersionIn)
    {
        ssHeader.SetVersion(nVersionIn);
        ssPayload.SetVersion(nVersionIn);
    }

    // Copy up to nBytes of header, respectively payload, bytes; the number taken, or -1
    // for a header that does not parse or states more than MAX_SIZE bytes.
    int readHeader(const char* pch, unsigned int nBytes);
    int readData(const char* pch, unsigned int nBytes);

    // The memory the message occupies in a peer's receive queue: its slot in the queue
    // and its two buffers with the allocator's own bookkeeping. For an empty message that
    // is several times its 24 bytes on the wire.
    size_t GetMemoryUsage() const;
};

// A snapshot of one peer for getpeerinfo and the desktop program's peer list.
class CNodeStats
{
public:
    int nNodeId = 0;
    uint64_t nServices = 0;
    int64_t nLastSend = 0;
    int64_t nLastRecv = 0;
    int64_t nConnTime = 0;
    int64_t nPeerTimeOffset = 0;
    std::string strAddrName;
    int nVersion = 0;
    std::string strSubVer;
    bool fInbound = false;
    int nStartingHeight = -1;
    int nMisbehavior = 0;
    uint64_t nBytesSent = 0;
    uint64_t nBytesRecv = 0;
    bool fSyncNode = false;
    double dPingTime = 0;
    double dPingWait = 0;
    std::string strAddrLocal;
};

// The only way from the network layer up to message handling, which connects its
// handlers at start-up (RegisterNodeSignals). With no handler connected a signal returns
// no value.
struct CNodeSignals {
    // Processes what the peer sent; the caller holds the peer's cs_vRecvMsg. A peer is
    // disconnected unless a handler returns true.
    boost::signals2::signal<bool(CNode*)> ProcessMessages;
    // Queues what is due to the peer; the caller holds its cs_vSend. The flag marks the
    // pass's trickle peer. The result is ignored.
    boost::signals2::signal<bool(CNode*, bool)> SendMessages;
    // The best chain's height: the start height in our "version" message and the bar for
    // choosing the peer to download from. Without a handler no sync peer is chosen.
    boost::signals2::signal<int()> GetHeight;
    // Whether blocks are being imported from files (no sync peer is chosen meanwhile).
    boost::signals2::signal<bool()> IsImporting;
};

// The process's one instance; destroyed at exit, which disconnects every handler.
CNodeSignals& GetNodeSignals();

typedef int NodeId;

// One peer connection. Created inbound by the socket thread or outbound by ConnectNode,
// listed in vNodes, and reference counted while another thread works with it
// (AddRef/Release under cs_vNodes); the socket thread frees it once it is disconnected,
// unreferenced and none of its three locks is held. Fields without a named lock belong to
// the message thread (message handling and the chain code it calls); atomic fields are
// read by other threads too.
class CNode
{
public:
    uint64_t nServices; // from the peer's "version"
    // The connection; written only by the socket thread, with cs_vSend held.
    SOCKET hSocket;

    // Sending (cs_vSend): ssSend holds the message being built between BeginMessage and
    // EndMessage; whole messages wait in vSendMsg, nSendSize bytes in all, nSendOffset of
    // the first already on the socket.
    CDataStream ssSend;
    std::atomic<size_t> nSendSize;
    size_t nSendOffset;
    std::atomic<uint64_t> nBytesSent;
    std::deque<CSerializeData> vSendMsg;
    CCriticalSection cs_vSend;

    // Receiving (cs_vRecvMsg): getdata requests not yet served, and messages being
    // received or received and not yet processed.
    std::deque<CInv> vRecvGetData;
    std::deque<CNetMessage> vRecvMsg;
    CCriticalSection cs_vRecvMsg;
    std::atomic<uint64_t> nBytesRecv;
    // Serialization version given to each new incoming message (INIT_PROTO_VERSION until
    // the handshake raises it; SetRecvVersion).
    int nRecvVersion;

    // Unix seconds of the last successful write and read (0: never), and of the
    // connection.
    std::atomic<int64_t> nLastSend;
    std::atomic<int64_t> nLastRecv;
    std::atomic<int64_t> nConnTime;
    // The peer's clock minus ours, from its "version".
    int64_t nPeerTimeOffset;

    CAddress addr;
    // How the peer is named in logs and found by name: the name it was dialled by, or
    // "ip:port".
    std::string strAddrName;
    // Our address as the peer reported it in its version message; all zero until then.
    CService addrLocal;
    std::atomic<int> nVersion; // the peer's protocol version; 0 until its "version"
    std::string strSubVer;     // the user agent it announced

    bool fOneShot;       // dialled once to learn addresses, dropped after its first "addr"
    bool fClient;        // lacks NODE_NETWORK: serves no blocks
    bool fInbound;       // it connected to us
    bool fNetworkNode;   // opened by OpenNetworkConnection (cs_vNodes)
    bool fHandshakeDone; // its "version" was accepted
    // Set to have the socket thread close and remove the connection; never cleared.
    std::atomic<bool> fDisconnect;
    // Set by the socket thread when it passed the peer over because another thread held
    // its receive or send lock; the message thread clears it after its visit to the peer
    // and wakes the socket thread. While it is set the socket thread does not wait for the
    // peer's input: bytes it cannot take yet would end every wait at once.
    std::atomic<bool> fSocketWakeWanted;

    // The outbound slot this peer holds (cs_vNodes).
    CSemaphoreGrant grantOutbound;

    // Misbehaviour points so far; the message thread's (message handling and the chain
    // code it calls).
    int nMisbehavior;
    // Faults of a loopback peer, which is never scored (message thread).
    int nLocalFaults;

    // A block whose serving triggers a continuation "inv" (message handling).
    uint256 hashContinue;
    // The last "getblocks" sent, so that an identical one is not repeated (PushGetBlocks,
    // blockaccept.h). Guarded by cs_main.
    CBlockIndex* pindexLastGetBlocksBegin;
    uint256 hashLastGetBlocksEnd;
    // Best height the peer announced (-1 until its "version").
    std::atomic<int> nStartingHeight;
    // Chosen by the message thread to start the block download from; the sending step
    // starts it and clears the flag.
    bool fStartSync;
    // When the message thread chose the peer to download from (Unix seconds).
    std::atomic<int64_t> nSyncStartTime;
    // When the peer last sent a block, or announced an item we lacked (Unix seconds, 0:
    // never); message handling sets it, the message thread reads it to tell a sync peer
    // that stopped helping.
    std::atomic<int64_t> nLastNewDataTime;
    // A full "getblocks" batch the peer announced (message handling, cs_main): when the
    // block hashBatchTrigger arrives, the next batch is asked for from hashBatchEnd on, so
    // that it comes while the rest of this one is still being received.
    uint256 hashBatchTrigger;
    uint256 hashBatchEnd;

    // Addresses queued for the next "addr" message, and those the peer is known to have.
    std::vector<CAddress> vAddrToSend;
    mruset<CAddress> setAddrKnown;
    // We sent "getaddr" and wait for the answer.
    bool fGetAddr;
    // Alerts already relayed to this peer.
    std::set<uint256> setAlertKnown;

    // Inventory (cs_inventory): items the peer is known to have (SendBufferSize()/1000
    // of them at most), items queued for announcement, and items to request from it by
    // the time (micros) they are due.
    mruset<CInv> setInventoryKnown;
    std::vector<CInv> vInventoryToSend;
    std::multimap<int64_t, CInv> mapAskFor;
    CCriticalSection cs_inventory;

    // Keep-alive: nonce and send time (micros) of the outstanding ping (0: none), the
    // round trip of the last answered one, and a ping requested for the next send pass.
    std::atomic<uint64_t> nPingNonceSent;
    std::atomic<int64_t> nPingUsecStart;
    std::atomic<int64_t> nPingUsecTime;
    std::atomic<bool> fPingQueued;

    // A peer on hSocketIn (INVALID_SOCKET for none) at addrIn; addrNameIn defaults to the
    // address as "ip:port". An outbound peer with a socket queues our "version" before
    // the constructor returns, so that it is the first message of the connection.
    CNode(SOCKET hSocketIn, const CAddress& addrIn, const std::string& addrNameIn = "", bool fInboundIn = false);
    // Closes the socket if still open, returns the outbound slot.
    ~CNode();
    CNode(const CNode&) = delete;
    CNode& operator=(const CNode&) = delete;

    NodeId GetId() const { return id; }

    int GetRefCount() const
    {
        assert(nRefCount >= 0);
        return nRefCount;
    }
    CNode* AddRef()
    {
        nRefCount++;
        return this;
    }
    void Release()
    {
        nRefCount--;
        assert(nRefCount >= 0);
    }

    // The memory the messages in vRecvMsg occupy (CNetMessage::GetMemoryUsage), which the
    // receive flood limit bounds; the caller holds cs_vRecvMsg.
    size_t GetTotalRecvSize() const;
    // Cuts received bytes into messages at the end of vRecvMsg; false when a header is
    // refused (the connection is then closed). Socket thread, cs_vRecvMsg held.
    bool ReceiveMsgBytes(const char* pch, unsigned int nBytes);
    // Gives the version to new incoming messages and to those already queued; the caller
    // holds cs_vRecvMsg.
    void SetRecvVersion(int nVersionIn);

    // Queues the address for the next "addr" message when it is valid and not known to
    // the peer (the sending step checks again).
    void PushAddress(const CAddress& addr);
    // Notes that the peer has the item, so it is not announced to it (cs_inventory).
    void AddInventoryKnown(const CInv& inv);
    // Queues the item for announcement unless the peer is known to have it
    // (cs_inventory).
    void PushInventory(const CInv& inv);
    // Schedules a "getdata" for the item from this peer: now (strictly after the last
    // request scheduled in the process), but no sooner than ASK_FOR_RETRY_MICROS after
    // the item was last scheduled from any peer. At most MAX_ASK_FOR items wait per peer.
    void AskFor(const CInv& inv);

    // A message is built between BeginMessage and EndMessage (or AbortMessage), which
    // hold cs_vSend from the first to the last: BeginMessage takes it, EndMessage and
    // AbortMessage release it. Use PushMessage, which guarantees the release; write
    // fields into ssSend only in between. EndMessage frames the payload (size, checksum),
    // queues it and writes it at once when nothing else waits.
    void BeginMessage(const char* pszCommand);
    void EndMessage();
    void AbortMessage();

    // Queues one message: the header for pszCommand, then each argument in its wire
    // encoding with ssSend's type and version, all under cs_vSend. An exception while
    // encoding drops the half-built message, releases the lock and is raised again; the
    // queue is then as before.
    template <typename... Args>
    void PushMessage(const char* pszCommand, const Args&... args)
    {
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

    // Queues our "version": the peer's address as we see it, ours for it, a fresh nonce
    // (nLocalHostNonce), the user agent and our height.
    void PushVersion();

    // Adds howmuch to the misbehaviour score. At -banscore the address is banned for
    // -bantime seconds and the connection closed; true exactly then. A loopback peer is
    // not scored: its faults are counted, and at MAX_LOCAL_PEER_FAULTS it is disconnected
    // (not banned). The log lines below the ban go through AllowPeerFaultLog. Called on
    // the message thread.
    bool Misbehaving(int howmuch);

    // Marks the peer for disconnection: its received messages are dropped (when its
    // receive lock is free) and it stops being the sync peer. Any thread; the socket
    // thread closes the socket.
    void CloseSocketDisconnect();
    // Socket thread only, with cs_vSend held: closes the socket now.
    void CloseSocket();

    // Fills every field of the snapshot; reads without locks (callers hold cs_vNodes).
    void copyStats(CNodeStats& stats);

    // The ban list: address (any port) -> Unix time the ban ends. Never shortened, kept
    // for the life of the process.
    static std::map<CNetAddr, int64_t> setBanned; // guarded by cs_setBanned
    static CCriticalSection cs_setBanned;
    static bool IsBanned(const CNetAddr& ip);
    // Bans ip until now + -bantime unless it is banned longer already.
    static void Ban(const CNetAddr& ip);
    static void ClearBanned();

    // Bytes read and written over all peers since start.
    static void RecordBytesRecv(uint64_t bytes);
    static void RecordBytesSent(uint64_t bytes);
    static uint64_t GetTotalBytesRecv();
    static uint64_t GetTotalBytesSent();

private:
    static uint64_t nTotalBytesRecv; // guarded by cs_totalBytesRecv
    static uint64_t nTotalBytesSent; // guarded by cs_totalBytesSent
    static CCriticalSection cs_totalBytesRecv;
    static CCriticalSection cs_totalBytesSent;

    std::atomic<int> nRefCount;
    const NodeId id;
};

// The connected peers and the recursive lock that guards the list (taken inside cs_main).
extern std::vector<CNode*> vNodes; // guarded by cs_vNodes
extern CCriticalSection cs_vNodes;
// The peer the block download started from, or null. Only compared with peers, never
// used to reach one.
extern std::atomic<CNode*> pnodeSync;
// The nonce of our last "version", to recognise a connection to ourselves.
extern std::atomic<uint64_t> nLocalHostNonce;
// Listening sockets (BindListenPort); used by the socket thread once it runs.
extern std::vector<SOCKET> vhListenSocket;
// Item -> the latest time (micros) it was scheduled for request from any peer. Message
// handling erases an item when it arrives.
extern limitedmap<CInv, int64_t> mapAlreadyAskedFor; // guarded by cs_mapAlreadyAskedFor
extern CCriticalSection cs_mapAlreadyAskedFor;
// Free outbound slots; created by StartNode, never freed.
extern CountingSemaphore* semOutbound;
// Destinations to dial once (-seednode, DNS seeds through a name proxy).
extern std::deque<std::string> vOneShots; // guarded by cs_vOneShots
extern CCriticalSection cs_vOneShots;
// Destinations kept connected (-addnode, RPC addnode).
extern std::vector<std::string> vAddedNodes; // guarded by cs_vAddedNodes
extern CCriticalSection cs_vAddedNodes;

// Whether one more log line about a fault of the peer at ip (any port) may be written:
// FAULT_LOG_LINES_PER_MINUTE a minute, the lines left out counted and their number logged
// when the next minute's first line is allowed. Counted per address, not per connection,
// so that a peer does not refill its share by connecting again. Any thread; takes a leaf
// lock of its own.
bool AllowPeerFaultLog(const CNetAddr& ip);

// Wakes the message thread from its pause between passes: a peer's next message is
// complete. Any thread; takes a leaf lock of its own.
void WakeMessageHandler();

// Ends the socket thread's wait in poll early: a peer it passed over is free again, or a
// send queue it did not watch has bytes left. Any thread; takes no lock.
void WakeSocketHandler();

// Announces the transaction to every peer (an inventory item queued on each, for their
// next announcements). Takes cs_vNodes.
// relay.h declares it too, with the form that keeps the transaction in the relay map
// that answers the peers' getdata requests.
void RelayTransaction(const CTransaction& tx, const uint256& hash);

// Writes queued messages of the peer to its socket until the socket would block; the
// caller holds the peer's cs_vSend. Without a socket the messages stay queued.
void SocketSendData(CNode* pnode);

// Peers by address (any port), by name (strAddrName) and by address and port; null when
// none. Each takes cs_vNodes; the pointer is valid only while the caller holds it.
CNode* FindNode(const CNetAddr& ip);
CNode* FindNode(const std::string& strAddrName);
CNode* FindNode(const CService& addr);

// Connects to the address, or to pszDest by name, and lists the new peer; returns it
// with a reference for the caller (Release it under cs_vNodes), or null. An address
// already connected on that port gives the existing peer.
CNode* ConnectNode(CAddress addrConnect, const char* pszDest = nullptr);
// Dials a destination unless it is connected already, ours or banned; the new peer takes
// the outbound slot from grantOutbound. True when a peer was made.
bool OpenNetworkConnection(const CAddress& addrConnect, CSemaphoreGrant* grantOutbound = nullptr,
                           const char* strDest = nullptr, bool fOneShot = false);
// Queues a destination to dial once.
void AddOneShot(const std::string& strDest);
// Tells the address manager that the peer's address is in use now.
void AddressCurrentlyConnected(const CService& addr);

// Opens a non-blocking listening socket on addrBind and adds it to vhListenSocket; false
// with the reason in strError (also logged). Start-up, before StartNode.
bool BindListenPort(const CService& addrBind, std::string& strError);

// Thread bodies, started by StartNode; each runs until its thread is interrupted.
void ThreadSocketHandler();
void ThreadMessageHandler();
void ThreadOpenConnections();
void ThreadOpenAddedConnections();
// Runs once: fills the address manager from the DNS seeds (or queues the seed names as
// one-shots when a name proxy is set).
void ThreadDNSAddressSeed();

// Creates the outbound slots, registers the interfaces' addresses (when discovering) and
// starts "dnsseed" (unless -dnsseed=0), UPnP (-upnp), "net", "addcon", "opencon",
// "msghand" and "dumpaddr", in that order, in threadGroup.
void StartNode(boost::thread_group& threadGroup);
// After threadGroup was interrupted and joined: stops UPnP, frees any thread waiting for
// an outbound slot and writes peers.dat. Peers stay until the process ends.
bool StopNode();
// Writes the address manager to peers.dat.
void DumpAddresses();

// Waits of the connection threads in milliseconds. Fixed in the node; tests shorten them
// with SetNetWaitsForTests (test/reset_hooks.h) before starting the threads.
struct CNetWaits {
    int64_t nOpenConnectionsPass = 500;  // "opencon" between passes; -connect steps
    int64_t nAddedNodeAttempt = 500;     // "addcon" after each attempt
    int64_t nAddedNodePass = 120000;     // "addcon" between passes
    int64_t nDNSSeedDelay = 11000;       // "dnsseed" before counting peers
    int64_t nFixedSeedDelay = 60000;     // "opencon" before adding the fixed seeds
};

// Queues an announcement of the block to every peer whose announced starting height
// (less BLOCK_ANNOUNCE_HEIGHT_MARGIN), or nEstimate when unknown, lies below nBestHeight.
// Takes cs_vNodes and each peer's cs_inventory; callers may hold cs_main.
void RelayBlockInventory(const uint256& hash, int nBestHeight, int nEstimate);

#endif // QUARNEL_NET_H
