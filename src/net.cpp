#include "net.h"

#include "hash.h"
#include "strprintf.h"
#include "util.h"
#include "utiltime.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <unistd.h>

std::vector<CNode*> vNodes;
CCriticalSection cs_vNodes;

// The ban list.
static std::map<CNetAddr, int64_t> setBanned;
static CCriticalSection cs_setBanned;

// Items requested from any peer, with the time (micros) of their latest request, and the
// same pairs by time so the oldest can be forgotten first. nLastAskFor keeps successive
// requests strictly ordered even within one clock tick.
static std::map<CInv, int64_t> mapAlreadyAskedFor;
static std::set<std::pair<int64_t, CInv>> setAlreadyAskedForByTime;
static int64_t nLastAskFor = 0;
static CCriticalSection cs_mapAlreadyAskedFor;

// Loopback (127.0.0.0/8 and ::1) and the unspecified IPv4 block 0.0.0.0/8: the node
// talking to itself, which is never banned.
static bool IsLocalAddress(const CNetAddr& addr)
{
    if (addr.IsIPv4())
        return addr.GetByte(3) == 127 || addr.GetByte(3) == 0;
    static const unsigned char pchLocal[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return memcmp(addr.GetRaw(), pchLocal, 16) == 0;
}

CNode::CNode(SOCKET hSocketIn, const CAddress& addrIn, const std::string& addrNameIn, bool fInboundIn)
    : hSocket(hSocketIn),
      ssSend(STREAM_NETWORK, PROTOCOL_VERSION),
      nSendSize(0),
      nSendOffset(0),
      nSendBytes(0),
      addr(addrIn),
      addrName(addrNameIn.empty() ? addrIn.ToStringIPPort() : addrNameIn),
      fInbound(fInboundIn),
      fDisconnect(false),
      nVersion(0),
      nStartingHeight(-1),
      nMisbehavior(0),
      pindexLastGetBlocksBegin(nullptr),
      setInventoryKnown(MAX_INVENTORY_KNOWN),
      nRefCount(0)
{
}

CNode::~CNode()
{
    if (hSocket != INVALID_SOCKET)
        close(hSocket);
}

void CNode::AddInventoryKnown(const CInv& inv)
{
    LOCK(cs_inventory);
    setInventoryKnown.insert(inv.hash);
}

void CNode::PushInventory(const CInv& inv)
{
    LOCK(cs_inventory);
    if (!setInventoryKnown.count(inv.hash))
        vInventoryToSend.push_back(inv);
}

void CNode::AskFor(const CInv& inv)
{
    int64_t nRequestTime;
    {
        LOCK(cs_mapAlreadyAskedFor);
        const int64_t nNow = std::max(GetTime() * 1000000, nLastAskFor + 1);
        nLastAskFor = nNow;

        nRequestTime = nNow;
        std::map<CInv, int64_t>::iterator it = mapAlreadyAskedFor.find(inv);
        if (it != mapAlreadyAskedFor.end()) {
            nRequestTime = std::max(it->second + ASK_FOR_RETRY_MICROS, nNow);
            setAlreadyAskedForByTime.erase(std::make_pair(it->second, inv));
            it->second = nRequestTime;
        } else {
            mapAlreadyAskedFor.insert(std::make_pair(inv, nRequestTime));
        }
        setAlreadyAskedForByTime.insert(std::make_pair(nRequestTime, inv));
        while (mapAlreadyAskedFor.size() > MAX_ALREADY_ASKED_FOR) {
            mapAlreadyAskedFor.erase(setAlreadyAskedForByTime.begin()->second);
            setAlreadyAskedForByTime.erase(setAlreadyAskedForByTime.begin());
        }
    }
    LogPrint("net", "askfor %s   %d\n", inv.ToString(), nRequestTime);

    LOCK(cs_inventory);
    if (mapAskFor.size() >= MAX_ASK_FOR) {
        LogPrint("net", "askfor %s dropped: %u requests pending from %s\n", inv.ToString(), mapAskFor.size(), addrName);
        return;
    }
    mapAskFor.insert(std::make_pair(nRequestTime, inv));
}

// Declared for tests in test/reset_hooks.h.
void ClearAlreadyAskedForForTests()
{
    LOCK(cs_mapAlreadyAskedFor);
    mapAlreadyAskedFor.clear();
    setAlreadyAskedForByTime.clear();
    nLastAskFor = 0;
}

void CNode::BeginMessage(const char* pszCommand)
{
    AssertLockHeld(cs_vSend);
    assert(ssSend.size() == 0);
    ssSend << CMessageHeader(pszCommand, 0);
}

void CNode::AbortMessage()
{
    AssertLockHeld(cs_vSend);
    ssSend.clear();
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
    assert(ssSend.size() >= (size_t)CMessageHeader::HEADER_SIZE);
    const unsigned int nSize = ssSend.size() - CMessageHeader::HEADER_SIZE;
    WriteLE32(&ssSend[CMessageHeader::MESSAGE_SIZE_OFFSET], nSize);
    const uint256 hash = Hash(ssSend.begin() + CMessageHeader::HEADER_SIZE, ssSend.end());
    memcpy(&ssSend[CMessageHeader::CHECKSUM_OFFSET], hash.begin(), CMessageHeader::CHECKSUM_SIZE);

    const std::string strCommand(&ssSend[CMessageHeader::MESSAGE_START_SIZE],
                                 strnlen(&ssSend[CMessageHeader::MESSAGE_START_SIZE], CMessageHeader::COMMAND_SIZE));
    LogPrint("net", "sending: %s (%d bytes) peer=%s\n", strCommand, nSize, addrName);

    std::deque<CSerializeData>::iterator it = vSendMsg.insert(vSendMsg.end(), CSerializeData());
    ssSend.GetAndClear(*it);
    nSendSize += it->size();

    // Only the first queued message goes out at once; later ones wait for the socket.
    if (it == vSendMsg.begin())
        SocketSendData(this);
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
            pnode->nSendBytes += nBytes;
            pnode->nSendOffset += nBytes;
            if (pnode->nSendOffset != data.size())
                break; // the socket took part of it; the rest waits
            pnode->nSendOffset = 0;
            pnode->nSendSize -= data.size();
            ++it;
        } else {
            if (nBytes < 0) {
                const int nErr = errno;
                if (nErr != EWOULDBLOCK && nErr != EAGAIN && nErr != EMSGSIZE && nErr != EINTR && nErr != EINPROGRESS) {
                    LogPrintf("socket send error %s\n", strerror(nErr));
                    pnode->CloseSocketDisconnect();
                }
            }
            break;
        }
    }
    pnode->vSendMsg.erase(pnode->vSendMsg.begin(), it);
}

void CNode::CloseSocketDisconnect()
{
    fDisconnect = true;
    LOCK(cs_vSend);
    if (hSocket != INVALID_SOCKET) {
        LogPrint("net", "disconnecting peer %s\n", addrName);
        close(hSocket);
        hSocket = INVALID_SOCKET;
    }
}

bool CNode::Misbehaving(int howmuch)
{
    if (IsLocalAddress(addr)) {
        LogPrintf("Warning: Local node %s misbehaving (delta: %d)!\n", addrName, howmuch);
        return false;
    }

    const int nBefore = nMisbehavior;
    nMisbehavior += howmuch;
    if (nMisbehavior < GetArg("-banscore", (int64_t)DEFAULT_BANSCORE)) {
        LogPrintf("Misbehaving: %s (%d -> %d)\n", addrName, nBefore, nMisbehavior);
        return false;
    }
    LogPrintf("Misbehaving: %s (%d -> %d) DISCONNECTING\n", addrName, nBefore, nMisbehavior);
    Ban(addr);
    CloseSocketDisconnect();
    return true;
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

void RelayBlockInventory(const uint256& hash, int nBestHeight, int nEstimate)
{
    LOCK(cs_vNodes);
    for (CNode* pnode : vNodes) {
        // A peer's starting height is its own claim: the margin is taken in 64 bits.
        const int64_t nThreshold = pnode->nStartingHeight == -1 ? (int64_t)nEstimate
                                                                : (int64_t)pnode->nStartingHeight - BLOCK_ANNOUNCE_HEIGHT_MARGIN;
        if (nBestHeight > nThreshold)
            pnode->PushInventory(CInv(MSG_BLOCK, hash));
    }
}
