#include "net.h"

#include "addrdb.h"
#include "addrman.h"
#include "chainparams.h"
#include "core.h"
#include "hash.h"
#include "netlocal.h"
#include "random.h"
#include "relay.h"
#include "strprintf.h"
#include "threading.h"
#include "timedata.h"
#include "ui_interface.h"
#include "upnp.h"
#include "util.h"
#include "utiltime.h"
#include "version.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include <boost/chrono/duration.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/tcp.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

std::vector<CNode*> vNodes;
CCriticalSection cs_vNodes;
std::atomic<CNode*> pnodeSync(nullptr);
std::atomic<uint64_t> nLocalHostNonce(0);
std::vector<SOCKET> vhListenSocket;
limitedmap<CInv, int64_t> mapAlreadyAskedFor(MAX_ALREADY_ASKED_FOR);
CCriticalSection cs_mapAlreadyAskedFor;
CountingSemaphore* semOutbound = nullptr;
std::deque<std::string> vOneShots;
CCriticalSection cs_vOneShots;
std::vector<std::string> vAddedNodes;
CCriticalSection cs_vAddedNodes;

std::map<CNetAddr, int64_t> CNode::setBanned;
CCriticalSection CNode::cs_setBanned;
uint64_t CNode::nTotalBytesRecv = 0;
uint64_t CNode::nTotalBytesSent = 0;
CCriticalSection CNode::cs_totalBytesRecv;
CCriticalSection CNode::cs_totalBytesSent;

// Peers taken out of vNodes and not yet freed; the socket thread's alone.
static std::list<CNode*> vNodesDisconnected;
// Keeps successive AskFor times strictly increasing (cs_mapAlreadyAskedFor).
static int64_t nLastAskForTime = 0;
// The peer each item of mapAlreadyAskedFor was last scheduled on (cs_mapAlreadyAskedFor),
// so that what a peer leaves unanswered when it goes is not held back from the next
// one: a node that reconnects to its only peer would otherwise wait the whole retry time
// (ASK_FOR_RETRY_MICROS) for every block the lost connection still owed it. The pointer
// is compared only, never followed; a peer's items go before it is freed. Items that
// mapAlreadyAskedFor forgot are dropped here too whenever this map grows to twice its
// bound.
static std::map<CInv, const CNode*> mapAskedOf;

static void NoteAskedOf(const CInv& inv, const CNode* pnode)
{
    AssertLockHeld(cs_mapAlreadyAskedFor);
    mapAskedOf[inv] = pnode;
    if (mapAskedOf.size() <= 2 * MAX_ALREADY_ASKED_FOR)
        return;
    for (std::map<CInv, const CNode*>::iterator it = mapAskedOf.begin(); it != mapAskedOf.end();) {
        if (mapAlreadyAskedFor.count(it->first))
            ++it;
        else
            it = mapAskedOf.erase(it);
    }
}

// Forgets the requests that were scheduled on the peer and that no other peer took over
// since, so that the next announcement of each is asked for at once.
static void ForgetRequestsOf(const CNode* pnode)
{
    LOCK(cs_mapAlreadyAskedFor);
    for (std::map<CInv, const CNode*>::iterator it = mapAskedOf.begin(); it != mapAskedOf.end();) {
        if (it->second == pnode) {
            mapAlreadyAskedFor.erase(it->first);
            it = mapAskedOf.erase(it);
        } else {
            ++it;
        }
    }
}
// Identifiers handed to peers, in creation order.
static std::atomic<NodeId> nLastNodeId(0);
static CNetWaits netWaits;

// The message thread's pause between passes, cut short when a message completes.
static boost::mutex mutexMsgProc;
static boost::condition_variable condMsgProc;
static bool fMsgProcWake = false; // guarded by mutexMsgProc

// Fault log lines per address in the current minute.
struct CFaultLogWindow {
    int64_t nStart = 0;
    int nLogged = 0;
    int64_t nLeftOut = 0;
};
static std::map<CNetAddr, CFaultLogWindow> mapFaultLog; // guarded by cs_mapFaultLog
static CCriticalSection cs_mapFaultLog;
// Addresses whose fault lines are counted at once; the oldest window goes first.
static const size_t MAX_FAULT_LOG_ADDRESSES = 1000;

// The socket thread's wake-up: a byte written to the pipe ends its wait in poll. Made on
// first use and kept for the life of the process (a descriptor closed while a late thread
// still wrote to it could by then name another file). Both ends are -1 when no pipe could
// be made; the socket thread then waits as long as without one.
struct CSocketWake {
    int fd[2] = {-1, -1};
    CSocketWake()
    {
        if (pipe2(fd, O_NONBLOCK | O_CLOEXEC) != 0)
            fd[0] = fd[1] = -1;
    }
};

static const CSocketWake& SocketWake()
{
    static const CSocketWake wake;
    return wake;
}

static void MilliSleep(int64_t nMilliseconds)
{
    boost::this_thread::sleep_for(boost::chrono::milliseconds(nMilliseconds));
}

CNodeSignals& GetNodeSignals()
{
    static CNodeSignals signals;
    return signals;
}

unsigned int SendBufferSize()
{
    return 1000u * (unsigned int)GetArg("-maxsendbuffer", (int64_t)DEFAULT_MAX_SEND_BUFFER);
}

unsigned int ReceiveFloodSize()
{
    return 1000u * (unsigned int)GetArg("-maxreceivebuffer", (int64_t)DEFAULT_MAX_RECEIVE_BUFFER);
}

//
// Incoming messages
//

CNetMessage::CNetMessage(int nTypeIn, int nVersionIn)
    : fInData(false),
      ssHeader(nTypeIn, nVersionIn),
      nHeaderPos(0),
      ssPayload(nTypeIn, nVersionIn),
      nPayloadPos(0),
      nRecvTimeMicros(0)
{
    ssHeader.resize(CMessageHeader::HEADER_SIZE);
}

int CNetMessage::readHeader(const char* pch, unsigned int nBytes)
{
    const unsigned int nCopy = std::min((unsigned int)CMessageHeader::HEADER_SIZE - nHeaderPos, nBytes);
    memcpy(&ssHeader[nHeaderPos], pch, nCopy);
    nHeaderPos += nCopy;
    if (nHeaderPos < (unsigned int)CMessageHeader::HEADER_SIZE)
        return nCopy;

    try {
        ssHeader >> hdr;
    } catch (const std::exception&) {
        return -1;
    }
    if (hdr.nMessageSize > CMessageHeader::MAX_SIZE)
        return -1;
    fInData = true;
    return nCopy;
}

// What a heap block of n bytes costs with the C library's allocator on this platform: an
// 8-byte header, 16-byte granularity, 32 bytes at least.
static size_t HeapBlockSize(size_t n)
{
    return n == 0 ? 0 : (std::max<size_t>(n + 8, 32) + 15) & ~(size_t)15;
}

size_t CNetMessage::GetMemoryUsage() const
{
    // The queue (a deque) keeps its messages in blocks of 512 bytes, or one message per
    // block when a message is larger; each message pays its share of a block.
    static const size_t nPerBlock = sizeof(CNetMessage) < 512 ? 512 / sizeof(CNetMessage) : 1;
    static const size_t nSlot = HeapBlockSize(nPerBlock * sizeof(CNetMessage)) / nPerBlock + sizeof(void*);
    // The header buffer keeps its 24 bytes after it was parsed (the stream then reads as
    // empty); the payload is whole until the message is processed.
    return nSlot + HeapBlockSize(CMessageHeader::HEADER_SIZE) + HeapBlockSize(ssPayload.size());
}

int CNetMessage::readData(const char* pch, unsigned int nBytes)
{
    const unsigned int nCopy = std::min(hdr.nMessageSize - nPayloadPos, nBytes);
    if (nCopy == 0)
        return 0;
    // Grow with what arrives, 256 KiB ahead at most, never past the stated size.
    if (ssPayload.size() < (size_t)nPayloadPos + nCopy)
        ssPayload.resize(std::min<size_t>(hdr.nMessageSize, (size_t)nPayloadPos + nCopy + 256 * 1024));
    memcpy(&ssPayload[nPayloadPos], pch, nCopy);
    nPayloadPos += nCopy;
    return nCopy;
}

//
// The peer
//

CNode::CNode(SOCKET hSocketIn, const CAddress& addrIn, const std::string& addrNameIn, bool fInboundIn)
    : nServices(0),
      hSocket(hSocketIn),
      ssSend(STREAM_NETWORK, INIT_PROTO_VERSION),
      nSendSize(0),
      nSendOffset(0),
      nBytesSent(0),
      nBytesRecv(0),
      nRecvVersion(INIT_PROTO_VERSION),
      nLastSend(0),
      nLastRecv(0),
      nConnTime(GetTime()),
      nPeerTimeOffset(0),
      addr(addrIn),
      strAddrName(addrNameIn.empty() ? addrIn.ToStringIPPort() : addrNameIn),
      nVersion(0),
      fOneShot(false),
      fClient(false),
      fInbound(fInboundIn),
      fNetworkNode(false),
      fHandshakeDone(false),
      fDisconnect(false),
      fSocketWakeWanted(false),
      nMisbehavior(0),
      nLocalFaults(0),
      pindexLastGetBlocksBegin(nullptr),
      nStartingHeight(-1),
      fStartSync(false),
      nSyncStartTime(0),
      nLastNewDataTime(0),
      setAddrKnown(MAX_ADDR_KNOWN),
      fGetAddr(false),
      setInventoryKnown(SendBufferSize() / 1000),
      nPingNonceSent(0),
      nPingUsecStart(0),
      nPingUsecTime(0),
      fPingQueued(false),
      nRefCount(0),
      id(++nLastNodeId)
{
    // Our "version" is the first message of every outbound connection.
    if (hSocket != INVALID_SOCKET && !fInbound)
        PushVersion();
}

CNode::~CNode()
{
    ForgetRequestsOf(this);
    if (hSocket != INVALID_SOCKET)
        close(hSocket);
}

size_t CNode::GetTotalRecvSize() const
{
    AssertLockHeld(cs_vRecvMsg);
    size_t nTotal = 0;
    for (const CNetMessage& msg : vRecvMsg)
        nTotal += msg.GetMemoryUsage();
    return nTotal;
}

bool CNode::ReceiveMsgBytes(const char* pch, unsigned int nBytes)
{
    AssertLockHeld(cs_vRecvMsg);
    while (nBytes > 0) {
        // A chunk never adds to a message that is complete already.
        if (vRecvMsg.empty() || vRecvMsg.back().IsComplete())
            vRecvMsg.push_back(CNetMessage(STREAM_NETWORK, nRecvVersion));

        CNetMessage& msg = vRecvMsg.back();
        const int nHandled = msg.fInData ? msg.readData(pch, nBytes) : msg.readHeader(pch, nBytes);
        if (nHandled < 0)
            return false;
        pch += nHandled;
        nBytes -= nHandled;
        if (msg.IsComplete())
            msg.nRecvTimeMicros = GetTimeMicros();
    }
    return true;
}

void CNode::SetRecvVersion(int nVersionIn)
{
    AssertLockHeld(cs_vRecvMsg);
    nRecvVersion = nVersionIn;
    for (CNetMessage& msg : vRecvMsg)
        msg.SetVersion(nVersionIn);
}

void CNode::PushAddress(const CAddress& addrIn)
{
    if (addrIn.IsValid() && !setAddrKnown.count(addrIn))
        vAddrToSend.push_back(addrIn);
}

void CNode::AddInventoryKnown(const CInv& inv)
{
    LOCK(cs_inventory);
    setInventoryKnown.insert(inv);
}

void CNode::PushInventory(const CInv& inv)
{
    LOCK(cs_inventory);
    if (!setInventoryKnown.count(inv))
        vInventoryToSend.push_back(inv);
}

//
// Relay
//

std::map<CInv, CDataStream> mapRelay;
std::deque<std::pair<int64_t, CInv>> vRelayExpiration;
CCriticalSection cs_mapRelay;

void RelayInventory(const CInv& inv)
{
    LOCK(cs_vNodes);
    for (CNode* pnode : vNodes)
        pnode->PushInventory(inv);
}

void RelayTransaction(const CTransaction& tx, const uint256& hash)
{
    CDataStream ss(STREAM_NETWORK, PROTOCOL_VERSION);
    ss.reserve(10000);
    ss << tx;
    RelayTransaction(tx, hash, ss);
}

void RelayTransaction(const CTransaction&, const uint256& hash, const CDataStream& ss)
{
    const CInv inv(MSG_TX, hash);
    {
        LOCK(cs_mapRelay);
        const int64_t nNow = GetTime();
        while (!vRelayExpiration.empty() && vRelayExpiration.front().first < nNow) {
            mapRelay.erase(vRelayExpiration.front().second);
            vRelayExpiration.pop_front();
        }
        mapRelay.insert(std::make_pair(inv, ss));
        vRelayExpiration.push_back(std::make_pair(nNow + RELAY_EXPIRY_SECONDS, inv));
    }
    RelayInventory(inv);
}

// Declared for tests in test/reset_hooks.h.
void ClearRelayForTests()
{
    LOCK(cs_mapRelay);
    mapRelay.clear();
    vRelayExpiration.clear();
}

void CNode::AskFor(const CInv& inv)
{
    int64_t nRequestTime;
    {
        LOCK(cs_mapAlreadyAskedFor);
        int64_t nLastRequest = 0;
        mapAlreadyAskedFor.get(inv, nLastRequest);
        LogPrint("net", "askfor %s   %d (%s)\n", inv.ToString(), nLastRequest,
                 DateTimeStrFormat("%H:%M:%S", nLastRequest / 1000000));

        // One second back, so that the request is due at once; strictly after the last
        // one scheduled, so that requests go out in the order they were made.
        const int64_t nNow = std::max((GetTime() - 1) * 1000000, nLastAskForTime + 1);
        nLastAskForTime = nNow;
        nRequestTime = std::max(nLastRequest + ASK_FOR_RETRY_MICROS, nNow);
        mapAlreadyAskedFor.set(inv, nRequestTime);
        NoteAskedOf(inv, this);
    }

    LOCK(cs_inventory);
    if (mapAskFor.size() >= MAX_ASK_FOR) {
        LogPrint("net", "askfor %s dropped: %u requests pending from %s\n", inv.ToString(), mapAskFor.size(), strAddrName);
        return;
    }
    mapAskFor.insert(std::make_pair(nRequestTime, inv));
}

// Declared for tests in test/reset_hooks.h.
void ClearAlreadyAskedForForTests()
{
    LOCK(cs_mapAlreadyAskedFor);
    mapAlreadyAskedFor.clear();
    mapAskedOf.clear();
    nLastAskForTime = 0;
}

//
// Framing of outgoing messages
//

void CNode::BeginMessage(const char* pszCommand)
{
    ENTER_CRITICAL_SECTION(cs_vSend);
    try {
        assert(ssSend.size() == 0);
        ssSend << CMessageHeader(pszCommand, 0);
        LogPrint("net", "sending: %s ", pszCommand);
    } catch (...) {
        ssSend.clear();
        LEAVE_CRITICAL_SECTION(cs_vSend);
        throw;
    }
}

void CNode::AbortMessage()
{
    AssertLockHeld(cs_vSend);
    ssSend.clear();
    LEAVE_CRITICAL_SECTION(cs_vSend);
    LogPrint("net", "(aborted)\n");
}

// Little-endian, as every integer of the protocol.
static void WriteLE32(char* p, uint32_t n)
{
    for (int i = 0; i < 4; i++)
        p[i] = (char)((n >> (8 * i)) & 0xFF);
}

void CNode::EndMessage()
{
    AssertLockHeld(cs_vSend);
    // For testing: drop about one message in N.
    if (mapArgs.count("-dropmessagestest") && GetRand(GetArg("-dropmessagestest", (int64_t)2)) == 0) {
        LogPrint("net", "dropmessages DROPPING SEND MESSAGE\n");
        AbortMessage();
        return;
    }

    assert(ssSend.size() >= CMessageHeader::CHECKSUM_OFFSET + sizeof(uint32_t));
    const unsigned int nSize = ssSend.size() - CMessageHeader::HEADER_SIZE;
    WriteLE32(&ssSend[CMessageHeader::MESSAGE_SIZE_OFFSET], nSize);
    const uint256 hash = Hash(ssSend.begin() + CMessageHeader::HEADER_SIZE, ssSend.end());
    memcpy(&ssSend[CMessageHeader::CHECKSUM_OFFSET], hash.begin(), CMessageHeader::CHECKSUM_SIZE);
    LogPrint("net", "(%d bytes)\n", nSize);

    std::deque<CSerializeData>::iterator it = vSendMsg.insert(vSendMsg.end(), CSerializeData());
    ssSend.GetAndClear(*it);
    nSendSize += it->size();

    // Only a message that waits for no other goes out at once. What the socket does not
    // take now is left to the socket thread, which may be waiting without watching this
    // peer's output: it is woken.
    if (it == vSendMsg.begin()) {
        SocketSendData(this);
        if (!vSendMsg.empty())
            WakeSocketHandler();
    }

    LEAVE_CRITICAL_SECTION(cs_vSend);
}

void SocketSendData(CNode* pnode)
{
    AssertLockHeld(pnode->cs_vSend);
    std::deque<CSerializeData>::iterator it = pnode->vSendMsg.begin();
    while (it != pnode->vSendMsg.end() && pnode->hSocket != INVALID_SOCKET) {
        const CSerializeData& data = *it;
        assert(data.size() > pnode->nSendOffset);
        const ssize_t nBytes = send(pnode->hSocket, &data[pnode->nSendOffset], data.size() - pnode->nSendOffset,
                                    MSG_NOSIGNAL | MSG_DONTWAIT);
        if (nBytes > 0) {
            pnode->nLastSend = GetTime();
            pnode->nBytesSent += nBytes;
            pnode->nSendOffset += nBytes;
            CNode::RecordBytesSent(nBytes);
            if (pnode->nSendOffset != data.size())
                break; // the socket took part of it; the rest waits
            pnode->nSendOffset = 0;
            pnode->nSendSize -= data.size();
            ++it;
        } else {
            if (nBytes < 0) {
                const int nErr = errno;
                if (nErr != EWOULDBLOCK && nErr != EAGAIN && nErr != EMSGSIZE && nErr != EINTR && nErr != EINPROGRESS) {
                    LogPrintf("socket send error %d\n", nErr);
                    pnode->CloseSocketDisconnect();
                }
            }
            break;
        }
    }

    if (it == pnode->vSendMsg.end()) {
        assert(pnode->nSendOffset == 0);
        assert(pnode->nSendSize == 0);
    }
    pnode->vSendMsg.erase(pnode->vSendMsg.begin(), it);
}

void CNode::PushVersion()
{
    const int64_t nTime = fInbound ? GetAdjustedTime() : GetTime();
    // A proxy's address would tell the peer nothing about us.
    const CAddress addrYou = (addr.IsRoutable() && !IsProxy(addr)) ? addr : CAddress(CService("0.0.0.0", 0));
    const CAddress addrMe = GetLocalAddress(&addr);
    uint64_t nNonce;
    GetRandBytes((unsigned char*)&nNonce, sizeof(nNonce));
    nLocalHostNonce = nNonce;
    const int nBestHeight = GetNodeSignals().GetHeight().value_or(0);
    LogPrint("net", "send version message: version %d, blocks=%d, us=%s, them=%s, peer=%s\n", PROTOCOL_VERSION, nBestHeight,
             addrMe.ToString(), addrYou.ToString(), addr.ToString());
    PushMessage("version", PROTOCOL_VERSION, nLocalServices, nTime, addrYou, addrMe, nNonce,
                FormatSubVersion(CLIENT_NAME, CLIENT_VERSION, std::vector<std::string>()), nBestHeight);
}

void CNode::CloseSocketDisconnect()
{
    fDisconnect = true;
    {
        TRY_LOCK(cs_vRecvMsg, lockRecv);
        if (lockRecv)
            vRecvMsg.clear();
    }
    CNode* pnodeThis = this;
    pnodeSync.compare_exchange_strong(pnodeThis, nullptr);
}

void CNode::CloseSocket()
{
    AssertLockHeld(cs_vSend);
    if (hSocket == INVALID_SOCKET)
        return;
    LogPrint("net", "disconnecting node %s\n", strAddrName);
    close(hSocket);
    hSocket = INVALID_SOCKET;
}

bool CNode::Misbehaving(int howmuch)
{
    // The node talking to itself (loopback, 0.0.0.0/8) is never banned; a local peer that
    // keeps failing is only let go.
    if (addr.IsLocal()) {
        nLocalFaults++;
        if (AllowPeerFaultLog(addr))
            LogPrintf("Warning: Local node %s misbehaving (delta: %d)!\n", strAddrName, howmuch);
        if (nLocalFaults >= MAX_LOCAL_PEER_FAULTS && !fDisconnect) {
            LogPrintf("Local node %s: %d faults, disconnecting\n", strAddrName, nLocalFaults);
            CloseSocketDisconnect();
        }
        return false;
    }

    const int nBefore = nMisbehavior;
    nMisbehavior += howmuch;
    if (nMisbehavior < GetArg("-banscore", (int64_t)DEFAULT_BANSCORE)) {
        if (AllowPeerFaultLog(addr))
            LogPrintf("Misbehaving: %s (%d -> %d)\n", addr.ToString(), nBefore, nMisbehavior);
        return false;
    }
    LogPrintf("Misbehaving: %s (%d -> %d) DISCONNECTING\n", addr.ToString(), nBefore, nMisbehavior);
    Ban(addr);
    CloseSocketDisconnect();
    return true;
}

bool AllowPeerFaultLog(const CNetAddr& ip)
{
    const int64_t nNow = GetTime();
    int64_t nLeftOut = 0;
    bool fAllow;
    {
        LOCK(cs_mapFaultLog);
        std::map<CNetAddr, CFaultLogWindow>::iterator it = mapFaultLog.find(ip);
        if (it == mapFaultLog.end()) {
            if (mapFaultLog.size() >= MAX_FAULT_LOG_ADDRESSES) {
                std::map<CNetAddr, CFaultLogWindow>::iterator itOldest = mapFaultLog.begin();
                for (std::map<CNetAddr, CFaultLogWindow>::iterator i = mapFaultLog.begin(); i != mapFaultLog.end(); ++i)
                    if (i->second.nStart < itOldest->second.nStart)
                        itOldest = i;
                mapFaultLog.erase(itOldest);
            }
            it = mapFaultLog.insert(std::make_pair(ip, CFaultLogWindow())).first;
            it->second.nStart = nNow;
        }
        CFaultLogWindow& window = it->second;
        if (nNow - window.nStart >= 60 || nNow < window.nStart) {
            nLeftOut = window.nLeftOut;
            window = CFaultLogWindow();
            window.nStart = nNow;
        }
        fAllow = window.nLogged < FAULT_LOG_LINES_PER_MINUTE;
        if (fAllow)
            window.nLogged++;
        else
            window.nLeftOut++;
    }
    if (nLeftOut > 0)
        LogPrintf("%d more log lines about faults of %s left out in the last minute\n", nLeftOut, ip.ToString());
    return fAllow;
}

// Declared for tests in test/reset_hooks.h.
void ClearPeerFaultLogForTests()
{
    LOCK(cs_mapFaultLog);
    mapFaultLog.clear();
}

void WakeMessageHandler()
{
    {
        boost::lock_guard<boost::mutex> lock(mutexMsgProc);
        fMsgProcWake = true;
    }
    condMsgProc.notify_one();
}

void WakeSocketHandler()
{
    const int hWrite = SocketWake().fd[1];
    if (hWrite < 0)
        return;
    // A full pipe already holds a wake-up.
    const char c = 0;
    ssize_t nIgnored = write(hWrite, &c, 1);
    (void)nIgnored;
}

// Empties the pipe after a wake-up, so that the next wait lasts again.
static void DrainSocketWake()
{
    char buf[64];
    while (read(SocketWake().fd[0], buf, sizeof(buf)) > 0) {
    }
}

bool CNode::IsBanned(const CNetAddr& ip)
{
    LOCK(cs_setBanned);
    std::map<CNetAddr, int64_t>::const_iterator it = setBanned.find(ip);
    return it != setBanned.end() && GetTime() < it->second;
}

void CNode::Ban(const CNetAddr& ip)
{
    const int64_t nBanUntil = GetTime() + GetArg("-bantime", DEFAULT_BANTIME);
    LOCK(cs_setBanned);
    int64_t& nUntil = setBanned[ip];
    if (nUntil < nBanUntil)
        nUntil = nBanUntil;
}

void CNode::ClearBanned()
{
    LOCK(cs_setBanned);
    setBanned.clear();
}

void CNode::RecordBytesRecv(uint64_t bytes)
{
    LOCK(cs_totalBytesRecv);
    nTotalBytesRecv += bytes;
}

void CNode::RecordBytesSent(uint64_t bytes)
{
    LOCK(cs_totalBytesSent);
    nTotalBytesSent += bytes;
}

uint64_t CNode::GetTotalBytesRecv()
{
    LOCK(cs_totalBytesRecv);
    return nTotalBytesRecv;
}

uint64_t CNode::GetTotalBytesSent()
{
    LOCK(cs_totalBytesSent);
    return nTotalBytesSent;
}

void CNode::copyStats(CNodeStats& stats)
{
    stats.nNodeId = id;
    stats.nServices = nServices;
    stats.nLastSend = nLastSend;
    stats.nLastRecv = nLastRecv;
    stats.nConnTime = nConnTime;
    stats.nPeerTimeOffset = nPeerTimeOffset;
    stats.strAddrName = strAddrName;
    stats.nVersion = nVersion;
    stats.strSubVer = strSubVer;
    stats.fInbound = fInbound;
    stats.nStartingHeight = nStartingHeight;
    stats.nMisbehavior = nMisbehavior;
    stats.nBytesSent = nBytesSent;
    stats.nBytesRecv = nBytesRecv;
    stats.fSyncNode = (this == pnodeSync);
    stats.dPingTime = (double)nPingUsecTime / 1e6;
    const int64_t nPingStart = nPingUsecStart;
    stats.dPingWait = (nPingNonceSent != 0 && nPingStart != 0) ? (double)(GetTimeMicros() - nPingStart) / 1e6 : 0;
    stats.strAddrLocal = addrLocal.IsValid() ? addrLocal.ToString() : "";
}

//
// Finding peers
//

CNode* FindNode(const CNetAddr& ip)
{
    LOCK(cs_vNodes);
    for (CNode* pnode : vNodes)
        if ((CNetAddr)pnode->addr == ip)
            return pnode;
    return nullptr;
}

CNode* FindNode(const std::string& strAddrName)
{
    LOCK(cs_vNodes);
    for (CNode* pnode : vNodes)
        if (pnode->strAddrName == strAddrName)
            return pnode;
    return nullptr;
}

CNode* FindNode(const CService& addr)
{
    LOCK(cs_vNodes);
    for (CNode* pnode : vNodes)
        if ((CService)pnode->addr == addr)
            return pnode;
    return nullptr;
}

// Holds a reference on each peer of a snapshot of vNodes, dropped however the scope
// ends (a thread interruption included).
class CNodeSnapshot
{
public:
    CNodeSnapshot()
    {
        LOCK(cs_vNodes);
        vNodesCopy = vNodes;
        for (CNode* pnode : vNodesCopy)
            pnode->AddRef();
    }
    ~CNodeSnapshot()
    {
        LOCK(cs_vNodes);
        for (CNode* pnode : vNodesCopy)
            pnode->Release();
    }
    CNodeSnapshot(const CNodeSnapshot&) = delete;
    CNodeSnapshot& operator=(const CNodeSnapshot&) = delete;

    const std::vector<CNode*>& Nodes() const { return vNodesCopy; }

private:
    std::vector<CNode*> vNodesCopy;
};

//
// The socket thread
//

// Takes peers that are marked, or unreferenced and idle, out of vNodes; they wait in
// vNodesDisconnected until nothing holds them.
static void RemoveDisconnectedNodes()
{
    LOCK(cs_vNodes);
    const std::vector<CNode*> vNodesCopy = vNodes;
    for (CNode* pnode : vNodesCopy) {
        bool fRemove = pnode->fDisconnect;
        if (!fRemove && pnode->GetRefCount() <= 0) {
            // Idle only when nothing waits in either direction; busy locks mean not idle.
            TRY_LOCK(pnode->cs_vRecvMsg, lockRecv);
            TRY_LOCK(pnode->cs_vSend, lockSend);
            fRemove = lockRecv && lockSend && pnode->vRecvMsg.empty() && pnode->nSendSize == 0 && pnode->ssSend.empty();
        }
        if (!fRemove)
            continue;

        vNodes.erase(std::remove(vNodes.begin(), vNodes.end(), pnode), vNodes.end());
        pnode->grantOutbound.Release();
        pnode->CloseSocketDisconnect();
        {
            // When another thread is building a message, the socket closes when the
            // peer is freed instead.
            TRY_LOCK(pnode->cs_vSend, lockSend);
            if (lockSend)
                pnode->CloseSocket();
        }
        if (pnode->fNetworkNode || pnode->fInbound)
            pnode->Release();
        // Before the peer is freed, which waits for every thread to let go of it: a
        // reconnection may be announcing the same items by then.
        ForgetRequestsOf(pnode);
        vNodesDisconnected.push_back(pnode);
    }
}

static void DeleteDisconnectedNodes()
{
    const std::list<CNode*> vNodesDisconnectedCopy = vNodesDisconnected;
    for (CNode* pnode : vNodesDisconnectedCopy) {
        if (pnode->GetRefCount() > 0)
            continue;
        bool fDelete = false;
        {
            TRY_LOCK(pnode->cs_vSend, lockSend);
            if (lockSend) {
                TRY_LOCK(pnode->cs_vRecvMsg, lockRecv);
                if (lockRecv) {
                    TRY_LOCK(pnode->cs_inventory, lockInv);
                    if (lockInv)
                        fDelete = true;
                }
            }
        }
        if (fDelete) {
            vNodesDisconnected.remove(pnode);
            delete pnode;
        }
    }
}

// Peers' messages are whole records written at once: Nagle's algorithm only holds a small
// one (a verack after a version, a getdata at a batch's end) until the other side's
// delayed acknowledgement, tens of milliseconds per exchange.
static void SetNoDelay(SOCKET hSocket)
{
    const int nOne = 1;
    if (setsockopt(hSocket, IPPROTO_TCP, TCP_NODELAY, &nOne, sizeof(nOne)) != 0)
        LogPrint("net", "setsockopt(TCP_NODELAY) failed, error %d\n", errno);
}

static void AcceptConnection(SOCKET hListenSocket)
{
    struct sockaddr_storage sockaddr;
    socklen_t len = sizeof(sockaddr);
    const SOCKET hSocket = accept4(hListenSocket, (struct sockaddr*)&sockaddr, &len, SOCK_CLOEXEC);
    const int nErr = errno;
    CAddress addr;
    if (hSocket != INVALID_SOCKET && !addr.SetSockAddr((const struct sockaddr*)&sockaddr))
        LogPrintf("Warning: Unknown socket family\n");

    int nInbound = 0;
    {
        LOCK(cs_vNodes);
        for (const CNode* pnode : vNodes)
            if (pnode->fInbound)
                nInbound++;
    }

    if (hSocket == INVALID_SOCKET) {
        if (nErr != EWOULDBLOCK && nErr != EAGAIN)
            LogPrintf("socket error accept failed: %d\n", nErr);
    } else if (nInbound >= GetArg("-maxconnections", (int64_t)DEFAULT_MAX_CONNECTIONS) - MAX_OUTBOUND_CONNECTIONS) {
        close(hSocket);
    } else if (CNode::IsBanned(addr)) {
        LogPrintf("connection from %s dropped (banned)\n", addr.ToString());
        close(hSocket);
    } else {
        LogPrint("net", "accepted connection %s\n", addr.ToString());
        SetNoDelay(hSocket);
        CNode* pnode = new CNode(hSocket, addr, "", true);
        pnode->AddRef();
        LOCK(cs_vNodes);
        vNodes.push_back(pnode);
    }
}

// Reads what the peer sent into its receive queue; closes on end of stream, errors,
// framing errors and floods. False when the receive queue was busy and nothing was read.
static bool ReceiveFromNode(CNode* pnode, std::vector<char>& vchBuf)
{
    // Asked for before the attempt: the message thread, holding the lock now, sees it
    // when it lets go.
    pnode->fSocketWakeWanted = true;
    TRY_LOCK(pnode->cs_vRecvMsg, lockRecv);
    if (!lockRecv)
        return false;
    pnode->fSocketWakeWanted = false;

    // Counted at what the queue occupies, not at its bytes on the wire.
    const size_t nRecvSize = pnode->GetTotalRecvSize();
    const size_t nLimit = ReceiveFloodSize();
    if (nRecvSize > nLimit) {
        if (!pnode->fDisconnect)
            LogPrintf("socket recv flood control disconnect (%u bytes)\n", nRecvSize);
        pnode->CloseSocketDisconnect();
        return true;
    }
    // Near the limit a read takes no more than the room left would hold as empty
    // messages, which occupy up to nine times their bytes on the wire; so a flood of them
    // stops at the limit rather than a chunk's worth beyond it.
    const size_t nRead = std::min(vchBuf.size(), std::max<size_t>(CMessageHeader::HEADER_SIZE, (nLimit - nRecvSize) / 9));

    const ssize_t nBytes = recv(pnode->hSocket, vchBuf.data(), nRead, MSG_DONTWAIT);
    if (nBytes > 0) {
        if (!pnode->ReceiveMsgBytes(vchBuf.data(), nBytes))
            pnode->CloseSocketDisconnect();
        else if (!pnode->vRecvMsg.empty() && pnode->vRecvMsg.front().IsComplete())
            WakeMessageHandler();
        pnode->nLastRecv = GetTime();
        pnode->nBytesRecv += nBytes;
        CNode::RecordBytesRecv(nBytes);
    } else if (nBytes == 0) {
        if (!pnode->fDisconnect)
            LogPrint("net", "socket closed\n");
        pnode->CloseSocketDisconnect();
    } else {
        const int nErr = errno;
        if (nErr != EWOULDBLOCK && nErr != EAGAIN && nErr != EMSGSIZE && nErr != EINTR && nErr != EINPROGRESS) {
            if (!pnode->fDisconnect)
                LogPrintf("socket recv error %d\n", nErr);
            pnode->CloseSocketDisconnect();
        }
    }
    return true;
}

// Marks a peer that stayed silent too long; only after the grace period.
static void CheckTimeouts(CNode* pnode)
{
    const int64_t nTime = GetTime();
    if (nTime - pnode->nConnTime <= CONNECTION_GRACE_SECONDS)
        return;

    const int64_t nLastRecv = pnode->nLastRecv, nLastSend = pnode->nLastSend;
    const int64_t nPingNonce = pnode->nPingNonceSent, nPingStart = pnode->nPingUsecStart;
    const int64_t nRecvTimeout = pnode->nVersion < PROTOCOL_VERSION ? RECEIVE_TIMEOUT_OLD_PEER_SECONDS : RECEIVE_TIMEOUT_SECONDS;
    if (nLastRecv == 0 || nLastSend == 0) {
        LogPrint("net", "socket no message in first 60 seconds, %d %d\n", nLastRecv != 0, nLastSend != 0);
        pnode->fDisconnect = true;
    } else if (nTime - nLastSend > SEND_TIMEOUT_SECONDS) {
        LogPrintf("socket sending timeout: %ds\n", nTime - nLastSend);
        pnode->fDisconnect = true;
    } else if (nTime - nLastRecv > nRecvTimeout) {
        LogPrintf("socket receive timeout: %ds\n", nTime - nLastRecv);
        pnode->fDisconnect = true;
    } else if (nPingNonce != 0 && nPingStart + PING_TIMEOUT_MICROS < GetTimeMicros()) {
        LogPrintf("ping timeout: %fs\n", 0.000001 * (GetTimeMicros() - nPingStart));
        pnode->fDisconnect = true;
    }
}

void ThreadSocketHandler()
{
    unsigned int nPrevNodeCount = 0;
    std::vector<char> vchBuf(SOCKET_READ_CHUNK);
    // Peers whose receive queue was busy in the last pass. Their unread input would end
    // every wait at once while the message thread works on them, so the next pass does not
    // wait for it; the message thread wakes this one when it is done with the peer
    // (fSocketWakeWanted), and the pass after that waits for the input again in any case.
    std::unordered_set<const CNode*> setRecvBusy;
    while (true) {
        RemoveDisconnectedNodes();
        DeleteDisconnectedNodes();

        size_t nNodeCount;
        {
            LOCK(cs_vNodes);
            nNodeCount = vNodes.size();
        }
        if (nNodeCount != nPrevNodeCount) {
            nPrevNodeCount = nNodeCount;
            uiInterface.NotifyNumConnectionsChanged(nNodeCount);
        }

        // poll, not select: descriptors at or above FD_SETSIZE are watched like any
        // other. A peer with data to send is not read from until its queue drains.
        // A peer whose lock another thread holds is not waited for: the message thread
        // wakes this one when it is done with the peer. Without the wake-up pipe, the
        // peer's input is waited for regardless.
        const bool fWakeable = SocketWake().fd[0] >= 0;
        std::vector<struct pollfd> vpfd;
        std::unordered_map<const CNode*, size_t> mapPollIndex;
        for (SOCKET hListenSocket : vhListenSocket)
            vpfd.push_back({hListenSocket, POLLIN, 0});
        const size_t nListenSockets = vpfd.size();
        vpfd.push_back({SocketWake().fd[0], POLLIN, 0});
        {
            LOCK(cs_vNodes);
            for (CNode* pnode : vNodes) {
                if (pnode->hSocket == INVALID_SOCKET || pnode->fDisconnect)
                    continue;
                TRY_LOCK(pnode->cs_vSend, lockSend);
                if (!lockSend) {
                    pnode->fSocketWakeWanted = true;
                    continue;
                }
                short nEvents = pnode->vSendMsg.empty() ? POLLIN : POLLOUT;
                if (nEvents == POLLIN && fWakeable && pnode->fSocketWakeWanted && setRecvBusy.count(pnode))
                    nEvents = 0;
                mapPollIndex[pnode] = vpfd.size();
                vpfd.push_back({pnode->hSocket, nEvents, 0});
            }
        }

        const int nSelect = poll(vpfd.data(), vpfd.size(), SOCKET_POLL_TIMEOUT_MILLIS);
        boost::this_thread::interruption_point();
        if (nSelect < 0) {
            const int nErr = errno;
            if (!vpfd.empty()) {
                LogPrintf("socket select error %d\n", nErr);
                // Try every socket for reading; none for writing.
                for (struct pollfd& pfd : vpfd)
                    pfd.revents = POLLIN;
            }
            MilliSleep(SOCKET_POLL_TIMEOUT_MILLIS);
        }

        if (nSelect > 0 && vpfd[nListenSockets].revents & POLLIN)
            DrainSocketWake();
        for (size_t i = 0; i < nListenSockets; i++)
            if (vpfd[i].revents & POLLIN)
                AcceptConnection(vpfd[i].fd);

        setRecvBusy.clear();
        CNodeSnapshot snapshot;
        for (CNode* pnode : snapshot.Nodes()) {
            boost::this_thread::interruption_point();
            if (pnode->hSocket == INVALID_SOCKET || pnode->fDisconnect)
                continue;
            std::unordered_map<const CNode*, size_t>::const_iterator itPoll = mapPollIndex.find(pnode);
            const short revents = itPoll == mapPollIndex.end() ? 0 : vpfd[itPoll->second].revents;

            if (revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) {
                if (!ReceiveFromNode(pnode, vchBuf))
                    setRecvBusy.insert(pnode);
            }
            if (pnode->fDisconnect)
                continue;

            if (revents & POLLOUT) {
                TRY_LOCK(pnode->cs_vSend, lockSend);
                if (lockSend)
                    SocketSendData(pnode);
            }

            CheckTimeouts(pnode);
        }
    }
}

bool BindListenPort(const CService& addrBind, std::string& strError)
{
    strError = "";
    struct sockaddr_storage sockaddr;
    socklen_t len = sizeof(sockaddr);
    if (!addrBind.GetSockAddr((struct sockaddr*)&sockaddr, &len)) {
        strError = strprintf("Error: bind address family for %s not supported", addrBind.ToString());
        LogPrintf("%s\n", strError);
        return false;
    }

    SOCKET hListenSocket = socket(((struct sockaddr*)&sockaddr)->sa_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (hListenSocket == INVALID_SOCKET) {
        strError = strprintf("Error: Couldn't open socket for incoming connections (socket returned error %d)", errno);
        LogPrintf("%s\n", strError);
        return false;
    }

    // A restarted node binds again while old connections linger in TIME_WAIT.
    int nOne = 1;
    setsockopt(hListenSocket, SOL_SOCKET, SO_REUSEADDR, (void*)&nOne, sizeof(int));

    const int nFlags = fcntl(hListenSocket, F_GETFL, 0);
    if (nFlags == -1 || fcntl(hListenSocket, F_SETFL, nFlags | O_NONBLOCK) == -1) {
        strError = strprintf("Error: Couldn't set properties on socket for incoming connections (error %d)", errno);
        LogPrintf("%s\n", strError);
        close(hListenSocket);
        return false;
    }

    // An IPv6 socket takes only IPv6, so that the IPv4 wildcard can be bound beside it.
    if (addrBind.IsIPv6())
        setsockopt(hListenSocket, IPPROTO_IPV6, IPV6_V6ONLY, (void*)&nOne, sizeof(int));

    if (::bind(hListenSocket, (struct sockaddr*)&sockaddr, len) == -1) {
        const int nErr = errno;
        if (nErr == EADDRINUSE)
            strError = strprintf(_("Unable to bind to %s on this computer. Quarnel is probably already running."), addrBind.ToString());
        else
            strError = strprintf(_("Unable to bind to %s on this computer (bind returned error %d, %s)"), addrBind.ToString(), nErr,
                                 strerror(nErr));
        LogPrintf("%s\n", strError);
        close(hListenSocket);
        return false;
    }
    LogPrintf("Bound to %s\n", addrBind.ToString());

    if (listen(hListenSocket, LISTEN_BACKLOG) == -1) {
        strError = strprintf("Error: Listening for incoming connections failed (listen returned error %d)", errno);
        LogPrintf("%s\n", strError);
        close(hListenSocket);
        return false;
    }

    vhListenSocket.push_back(hListenSocket);
    if (addrBind.IsRoutable() && fDiscover)
        AddLocal(addrBind, ADDR_SCORE_BIND);
    return true;
}

//
// The message thread
//

// Whether the peer may be downloaded from: it serves blocks, finished the handshake, was
// not dialled only for addresses, is staying, and is not far behind us.
static bool IsSyncCandidate(const CNode* pnode, int nBestHeight)
{
    // The starting height is the peer's claim: compared in 64 bits.
    return !pnode->fClient && !pnode->fOneShot && !pnode->fDisconnect && pnode->fHandshakeDone &&
           (int64_t)pnode->nStartingHeight >= (int64_t)nBestHeight - 143;
}

// Unix seconds since the sync peer last helped: since it was chosen, or since it last
// sent a block or announced something we lacked.
static int64_t SecondsWithoutHelp(const CNode* pnode)
{
    return GetTime() - std::max<int64_t>(pnode->nSyncStartTime, pnode->nLastNewDataTime);
}

// Picks the peer to start the block download from, when there is none, or when the one
// there is has stalled: nothing new from it for SYNC_PEER_STALL_SECONDS while another
// candidate announced more blocks than we have. (Without that, an empty peer chosen
// before any other was connected, when nobody had more blocks, would stay the sync peer,
// and the node at its height, for as long as it stayed connected.) A candidate that
// announced more blocks than we have goes before one that did not; then the one heard
// from last, on equal times the first listed.
static void StartSync(const std::vector<CNode*>& vNodesCopy)
{
    CNode* pnodeCurrent = pnodeSync;
    if (std::find(vNodesCopy.begin(), vNodesCopy.end(), pnodeCurrent) == vNodesCopy.end())
        pnodeCurrent = nullptr;
    if (pnodeCurrent && SecondsWithoutHelp(pnodeCurrent) < SYNC_PEER_STALL_SECONDS)
        return;
    if (GetNodeSignals().IsImporting().value_or(false))
        return;
    const boost::optional<int> nBestHeight = GetNodeSignals().GetHeight();
    if (!nBestHeight)
        return;

    CNode* pnodeNewSync = nullptr;
    bool fNewAhead = false;
    int64_t nBestScore = 0;
    for (CNode* pnode : vNodesCopy) {
        if (pnode == pnodeCurrent || !IsSyncCandidate(pnode, *nBestHeight))
            continue;
        const bool fAhead = pnode->nStartingHeight > *nBestHeight;
        const int64_t nScore = pnode->nLastRecv;
        if (pnodeNewSync == nullptr || (fAhead && !fNewAhead) || (fAhead == fNewAhead && nScore > nBestScore)) {
            pnodeNewSync = pnode;
            fNewAhead = fAhead;
            nBestScore = nScore;
        }
    }
    // A sync peer gives way only to one with more blocks than we have.
    if (!pnodeNewSync || (pnodeCurrent && !fNewAhead))
        return;
    if (pnodeCurrent) {
        LogPrintf("sync peer %s sent nothing new for %d s; downloading from %s (height %d) instead\n",
                  pnodeCurrent->strAddrName, SecondsWithoutHelp(pnodeCurrent), pnodeNewSync->strAddrName,
                  pnodeNewSync->nStartingHeight.load());
        pnodeCurrent->fStartSync = false;
    }
    pnodeNewSync->nSyncStartTime = GetTime();
    pnodeNewSync->fStartSync = true;
    pnodeSync = pnodeNewSync;
}

void ThreadMessageHandler()
{
    // Below the other threads: message handling may wait, the sockets should not.
    setpriority(PRIO_PROCESS, (id_t)syscall(SYS_gettid), 2);

    while (true) {
        bool fSleep = true;
        {
            CNodeSnapshot snapshot;
            const std::vector<CNode*>& vNodesCopy = snapshot.Nodes();

            StartSync(vNodesCopy);

            const CNode* pnodeTrickle = vNodesCopy.empty() ? nullptr : vNodesCopy[GetRand(vNodesCopy.size())];

            for (CNode* pnode : vNodesCopy) {
                if (pnode->fDisconnect)
                    continue;

                {
                    TRY_LOCK(pnode->cs_vRecvMsg, lockRecv);
                    if (lockRecv) {
                        const boost::optional<bool> fProcessed = GetNodeSignals().ProcessMessages(pnode);
                        if (!fProcessed || !*fProcessed)
                            pnode->CloseSocketDisconnect();
                        if (pnode->nSendSize < SendBufferSize()) {
                            if (!pnode->vRecvGetData.empty() || (!pnode->vRecvMsg.empty() && pnode->vRecvMsg[0].IsComplete()))
                                fSleep = false;
                        }
                    }
                }
                boost::this_thread::interruption_point();

                {
                    TRY_LOCK(pnode->cs_vSend, lockSend);
                    if (lockSend)
                        GetNodeSignals().SendMessages(pnode, pnode == pnodeTrickle);
                }
                // The socket thread passed the peer over while we held it.
                if (pnode->fSocketWakeWanted.exchange(false))
                    WakeSocketHandler();
                boost::this_thread::interruption_point();
            }
        }

        if (fSleep) {
            // Until a peer's next message is complete, 100 ms at most.
            boost::unique_lock<boost::mutex> lock(mutexMsgProc);
            if (!fMsgProcWake)
                condMsgProc.wait_for(lock, boost::chrono::milliseconds(100));
        }
        {
            boost::lock_guard<boost::mutex> lock(mutexMsgProc);
            fMsgProcWake = false;
        }
    }
}

//
// Outbound connections
//

void AddOneShot(const std::string& strDest)
{
    LOCK(cs_vOneShots);
    vOneShots.push_back(strDest);
}

void AddressCurrentlyConnected(const CService& addr)
{
    addrman.Connected(addr, GetAdjustedTime());
}

CNode* ConnectNode(CAddress addrConnect, const char* pszDest)
{
    if (pszDest == nullptr) {
        if (IsLocal(addrConnect))
            return nullptr;
        LOCK(cs_vNodes);
        CNode* pnode = FindNode((CService)addrConnect);
        if (pnode) {
            pnode->AddRef();
            return pnode;
        }
    }

    LogPrint("net", "trying connection %s lastseen=%.1fhrs\n", pszDest ? pszDest : addrConnect.ToString(),
             pszDest ? 0.0 : (double)(GetAdjustedTime() - addrConnect.nTime) / 3600.0);

    SOCKET hSocket = INVALID_SOCKET;
    bool fProxyConnectFailed = false;
    const bool fConnected =
        pszDest ? ConnectSocketByName(addrConnect, hSocket, pszDest, Params().DefaultPeerPort(), nConnectTimeout, &fProxyConnectFailed)
                : ConnectSocket(addrConnect, hSocket, nConnectTimeout, &fProxyConnectFailed);
    // A proxy that cannot be reached says nothing about the address.
    if (!fConnected) {
        if (!fProxyConnectFailed)
            addrman.Attempt(addrConnect, GetAdjustedTime());
        return nullptr;
    }
    addrman.Attempt(addrConnect, GetAdjustedTime());
    LogPrint("net", "connected %s\n", pszDest ? pszDest : addrConnect.ToString());

    const int nFlags = fcntl(hSocket, F_GETFL, 0);
    if (nFlags == -1 || fcntl(hSocket, F_SETFL, nFlags | O_NONBLOCK) == -1)
        LogPrintf("ConnectSocket() : fcntl non-blocking setting failed, error %d\n", errno);
    SetNoDelay(hSocket);

    CNode* pnode = new CNode(hSocket, addrConnect, pszDest ? pszDest : "", false);
    pnode->AddRef();
    {
        LOCK(cs_vNodes);
        vNodes.push_back(pnode);
    }
    pnode->nConnTime = GetTime();
    return pnode;
}

bool OpenNetworkConnection(const CAddress& addrConnect, CSemaphoreGrant* grantOutbound, const char* strDest, bool fOneShot)
{
    boost::this_thread::interruption_point();
    if (strDest == nullptr) {
        if (IsLocal(addrConnect) || FindNode((CNetAddr)addrConnect) || CNode::IsBanned(addrConnect) ||
            FindNode(addrConnect.ToStringIPPort()))
            return false;
    } else if (FindNode(std::string(strDest))) {
        return false;
    }

    CNode* pnode = ConnectNode(addrConnect, strDest);
    boost::this_thread::interruption_point();
    if (!pnode)
        return false;

    // Under cs_vNodes, so that the socket thread sees the slot and the flag together.
    LOCK(cs_vNodes);
    if (pnode->fNetworkNode || pnode->fInbound) {
        // An existing peer came back (another thread connected it meanwhile): it has
        // its own backing reference already.
        pnode->Release();
        return false;
    }
    if (grantOutbound)
        grantOutbound->MoveTo(pnode->grantOutbound);
    pnode->fNetworkNode = true;
    if (fOneShot)
        pnode->fOneShot = true;
    // Removed from vNodes before it was marked: the socket thread left our reference,
    // which no longer backs anything.
    if (std::find(vNodes.begin(), vNodes.end(), pnode) == vNodes.end())
        pnode->Release();
    return true;
}

static void ProcessOneShot()
{
    std::string strDest;
    {
        LOCK(cs_vOneShots);
        if (vOneShots.empty())
            return;
        strDest = vOneShots.front();
        vOneShots.pop_front();
    }
    CAddress addr;
    CSemaphoreGrant grant(*semOutbound, true);
    if (grant) {
        if (!OpenNetworkConnection(addr, &grant, strDest.c_str(), true))
            AddOneShot(strDest);
    }
}

void ThreadOpenConnections()
{
    // -connect: only the destinations named, again and again, more slowly as passes go
    // by; these hold no outbound slot.
    const std::map<std::string, std::vector<std::string>>::const_iterator itConnect = mapMultiArgs.find("-connect");
    if (mapArgs.count("-connect") && itConnect != mapMultiArgs.end() && !itConnect->second.empty()) {
        const std::vector<std::string> vConnect = itConnect->second;
        for (int64_t nLoop = 0;; nLoop++) {
            ProcessOneShot();
            for (const std::string& strAddr : vConnect) {
                CAddress addr;
                OpenNetworkConnection(addr, nullptr, strAddr.c_str());
                for (int i = 0; i < 10 && i < nLoop; i++)
                    MilliSleep(netWaits.nOpenConnectionsPass);
            }
            MilliSleep(netWaits.nOpenConnectionsPass);
        }
    }

    static bool fFixedSeedsAdded = false;
    const int64_t nStart = GetTimeMillis();
    while (true) {
        ProcessOneShot();
        MilliSleep(netWaits.nOpenConnectionsPass);

        CSemaphoreGrant grant(*semOutbound);
        boost::this_thread::interruption_point();

        if (addrman.size() == 0 && GetTimeMillis() - nStart > netWaits.nFixedSeedDelay && !fFixedSeedsAdded) {
            LogPrintf("Adding fixed seed nodes as DNS doesn't seem to be available.\n");
            addrman.Add(Params().FixedSeeds(), CNetAddr("127.0.0.1"));
            fFixedSeedsAdded = true;
        }

        // One outbound peer per network group, so that no single operator can surround
        // the node.
        std::set<std::vector<unsigned char>> setConnected;
        {
            LOCK(cs_vNodes);
            for (const CNode* pnode : vNodes)
                if (!pnode->fInbound)
                    setConnected.insert(pnode->addr.GetGroup());
        }

        const int64_t nANow = GetAdjustedTime();
        CAddress addrConnect;
        int nTries = 0;
        while (true) {
            const CAddress addr = addrman.Select();
            if (!addr.IsValid() || setConnected.count(addr.GetGroup()) || IsLocal(addr))
                break;
            nTries++;
            if (nTries > 100)
                break;
            if (IsLimited(addr))
                continue;
            // Recently tried addresses and unusual ports only when nothing else turns up.
            if (nANow - addr.nLastTried < 600 && nTries < 30)
                continue;
            if (addr.GetPort() != Params().DefaultPeerPort() && nTries < 50)
                continue;
            addrConnect = addr;
            break;
        }

        if (addrConnect.IsValid())
            OpenNetworkConnection(addrConnect, &grant);
    }
}

void ThreadOpenAddedConnections()
{
    {
        LOCK(cs_vAddedNodes);
        const std::map<std::string, std::vector<std::string>>::const_iterator it = mapMultiArgs.find("-addnode");
        vAddedNodes = it != mapMultiArgs.end() ? it->second : std::vector<std::string>();
    }

    if (HaveNameProxy()) {
        while (true) {
            std::vector<std::string> vAddedNodesCopy;
            {
                LOCK(cs_vAddedNodes);
                vAddedNodesCopy = vAddedNodes;
            }
            for (const std::string& strAddNode : vAddedNodesCopy) {
                CAddress addr;
                CSemaphoreGrant grant(*semOutbound);
                OpenNetworkConnection(addr, &grant, strAddNode.c_str());
                MilliSleep(netWaits.nAddedNodeAttempt);
            }
            MilliSleep(netWaits.nAddedNodePass);
        }
    }

    for (unsigned int nLoop = 0;; nLoop++) {
        std::vector<std::string> vAddedNodesCopy;
        {
            LOCK(cs_vAddedNodes);
            vAddedNodesCopy = vAddedNodes;
        }

        std::list<std::vector<CService>> lservAddressesToAdd;
        for (const std::string& strAddNode : vAddedNodesCopy) {
            std::vector<CService> vservNode;
            if (Lookup(strAddNode.c_str(), vservNode, Params().DefaultPeerPort(), fNameLookup, 0))
                lservAddressesToAdd.push_back(vservNode);
        }

        // An entry any of whose addresses is connected is left alone.
        {
            LOCK(cs_vNodes);
            for (const CNode* pnode : vNodes) {
                for (std::list<std::vector<CService>>::iterator it = lservAddressesToAdd.begin(); it != lservAddressesToAdd.end();) {
                    if (std::find(it->begin(), it->end(), (CService)pnode->addr) != it->end())
                        it = lservAddressesToAdd.erase(it);
                    else
                        ++it;
                }
            }
        }

        for (const std::vector<CService>& vserv : lservAddressesToAdd) {
            CSemaphoreGrant grant(*semOutbound);
            OpenNetworkConnection(CAddress(vserv[nLoop % vserv.size()]), &grant);
            MilliSleep(netWaits.nAddedNodeAttempt);
        }
        MilliSleep(netWaits.nAddedNodePass);
    }
}

//
// Seeding from DNS
//

void ThreadDNSAddressSeed()
{
    // With addresses from peers.dat, seed only when the peers they gave stay away.
    if (addrman.size() > 0 && !GetBoolArg("-forcednsseed", false)) {
        MilliSleep(netWaits.nDNSSeedDelay);
        LOCK(cs_vNodes);
        if (vNodes.size() >= 2) {
            LogPrintf("P2P peers available. Skipped DNS seeding.\n");
            return;
        }
    }

    LogPrintf("Loading addresses from DNS seeds (could take a while)\n");
    int found = 0;
    for (const CDNSSeedData& seed : Params().SeedHosts()) {
        if (HaveNameProxy()) {
            // The proxy resolves the name when the one-shot connects.
            AddOneShot(seed.strHost);
            continue;
        }
        std::vector<CNetAddr> vIPs;
        std::vector<CAddress> vAdd;
        if (LookupHost(seed.strHost.c_str(), vIPs, 0, true)) {
            for (const CNetAddr& ip : vIPs) {
                CAddress addr(CService(ip, Params().DefaultPeerPort()));
                // Between three and seven days old, so that addresses peers report win.
                addr.nTime = GetTime() - 3 * 24 * 60 * 60 - GetRand(4 * 24 * 60 * 60);
                vAdd.push_back(addr);
                found++;
            }
        }
        addrman.Add(vAdd, CNetAddr(seed.strName, true));
    }
    LogPrintf("%d addresses found from DNS seeds\n", found);
}

//
// Start and stop
//

// Adds the addresses of the interfaces that are up, loopback aside.
static void Discover()
{
    struct ifaddrs* myaddrs;
    if (getifaddrs(&myaddrs) != 0)
        return;
    for (struct ifaddrs* ifa = myaddrs; ifa != nullptr; ifa = ifa->ifa_next) {
        if (ifa->ifa_addr == nullptr || (ifa->ifa_flags & IFF_UP) == 0)
            continue;
        if (strcmp(ifa->ifa_name, "lo") == 0 || strcmp(ifa->ifa_name, "lo0") == 0)
            continue;
        if (ifa->ifa_addr->sa_family == AF_INET) {
            const CNetAddr addr(((struct sockaddr_in*)ifa->ifa_addr)->sin_addr);
            if (AddLocal(addr, ADDR_SCORE_INTERFACE))
                LogPrintf("IPv4 %s: %s\n", ifa->ifa_name, addr.ToString());
        } else if (ifa->ifa_addr->sa_family == AF_INET6) {
            const CNetAddr addr(((struct sockaddr_in6*)ifa->ifa_addr)->sin6_addr);
            if (AddLocal(addr, ADDR_SCORE_INTERFACE))
                LogPrintf("IPv6 %s: %s\n", ifa->ifa_name, addr.ToString());
        }
    }
    freeifaddrs(myaddrs);
}

void DumpAddresses()
{
    const int64_t nStart = GetTimeMillis();
    CAddrDB adb;
    adb.Write(addrman);
    LogPrint("net", "Flushed %d addresses to peers.dat  %dms\n", addrman.size(), GetTimeMillis() - nStart);
}

void StartNode(boost::thread_group& threadGroup)
{
    if (semOutbound == nullptr) {
        const int nMaxOutbound =
            (int)std::min<int64_t>(MAX_OUTBOUND_CONNECTIONS, (int32_t)GetArg("-maxconnections", (int64_t)DEFAULT_MAX_CONNECTIONS));
        semOutbound = new CountingSemaphore(nMaxOutbound);
    }

    if (fDiscover)
        Discover();

    if (!GetBoolArg("-dnsseed", true))
        LogPrintf("DNS seeding disabled\n");
    else
        threadGroup.create_thread([] { TraceThread("dnsseed", &ThreadDNSAddressSeed); });

    MapPort(GetBoolArg("-upnp", DEFAULT_UPNP));

    threadGroup.create_thread([] { TraceThread("net", &ThreadSocketHandler); });
    threadGroup.create_thread([] { TraceThread("addcon", &ThreadOpenAddedConnections); });
    threadGroup.create_thread([] { TraceThread("opencon", &ThreadOpenConnections); });
    threadGroup.create_thread([] { TraceThread("msghand", &ThreadMessageHandler); });
    threadGroup.create_thread([] { LoopForever("dumpaddr", &DumpAddresses, DUMP_ADDRESSES_INTERVAL_MILLIS); });
}

bool StopNode()
{
    LogPrintf("StopNode()\n");
    MapPort(false);
    if (semOutbound)
        for (int i = 0; i < MAX_OUTBOUND_CONNECTIONS; i++)
            semOutbound->post();
    DumpAddresses();
    return true;
}

// Closes the sockets still open when the process ends; peers are not freed.
class CNetCleanup
{
public:
    CNetCleanup() {}
    ~CNetCleanup()
    {
        for (CNode* pnode : vNodes)
            if (pnode->hSocket != INVALID_SOCKET) {
                close(pnode->hSocket);
                pnode->hSocket = INVALID_SOCKET;
            }
        for (SOCKET hListenSocket : vhListenSocket)
            if (hListenSocket != INVALID_SOCKET && close(hListenSocket) != 0)
                LogPrintf("closesocket(hListenSocket) failed with error %d\n", errno);
    }
};
static CNetCleanup instance_of_cnetcleanup;

void RelayBlockInventory(const uint256& hash, int nBestHeight, int nEstimate)
{
    LOCK(cs_vNodes);
    for (CNode* pnode : vNodes) {
        // A peer's starting height is its own claim: the margin is taken in 64 bits.
        const int nStartingHeight = pnode->nStartingHeight;
        const int64_t nThreshold = nStartingHeight == -1 ? (int64_t)nEstimate
                                                         : (int64_t)nStartingHeight - BLOCK_ANNOUNCE_HEIGHT_MARGIN;
        if (nBestHeight > nThreshold)
            pnode->PushInventory(CInv(MSG_BLOCK, hash));
    }
}

// Declared for tests in test/reset_hooks.h.
void SetNetWaitsForTests(const CNetWaits& waits)
{
    netWaits = waits;
}

// Declared for tests in test/reset_hooks.h.
void ResetNetForTests()
{
    {
        LOCK(cs_vNodes);
        for (CNode* pnode : vNodes)
            delete pnode;
        vNodes.clear();
    }
    for (CNode* pnode : vNodesDisconnected)
        delete pnode;
    vNodesDisconnected.clear();
    for (SOCKET hListenSocket : vhListenSocket)
        close(hListenSocket);
    vhListenSocket.clear();
    delete semOutbound;
    semOutbound = nullptr;
    {
        LOCK(cs_vOneShots);
        vOneShots.clear();
    }
    {
        LOCK(cs_vAddedNodes);
        vAddedNodes.clear();
    }
    pnodeSync = nullptr;
    nLocalHostNonce = 0;
    ClearPeerFaultLogForTests();
    CNode::ClearBanned();
    ClearAlreadyAskedForForTests();
    netWaits = CNetWaits();
}
