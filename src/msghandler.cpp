#include "msghandler.h"

#include "addrman.h"
#include "alert.h"
#include "chainparams.h"
#include "hash.h"
#include "msgaddr.h"
#include "msgalert.h"
#include "msgblock.h"
#include "msginv.h"
#include "msgping.h"
#include "netlocal.h"
#include "random.h"
#include "timedata.h"
#include "util.h"
#include "utiltime.h"
#include "version.h"

#include "main.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <ios>

#include <boost/thread/thread.hpp>

typedef bool (*MessageHandler)(CNode* pfrom, CDataStream& vRecv, int64_t nTimeReceived);

struct CMessageHandlerEntry {
    const char* pszCommand;
    MessageHandler handler;
    // After the handler succeeded for an outbound network peer, the address manager
    // hears that its address is in use. (The "version" handler does this itself: it
    // also succeeds on a self-connection, whose address must not be refreshed.)
    bool fRefreshesAddress;
};

typedef void (*SendStep)(CNode* pto, bool fSendTrickle);

static bool ProcessVersionMessage(CNode* pfrom, CDataStream& vRecv, int64_t nTimeReceived);
static bool ProcessVerackMessage(CNode* pfrom, CDataStream& vRecv, int64_t nTimeReceived);

// Every command this node understands; anything else is ignored. Only "version" is
// taken before the peer's "version" has arrived.
static const CMessageHandlerEntry vMessageHandlers[] = {
    {"version", ProcessVersionMessage, false},
    {"verack", ProcessVerackMessage, false},
    {"addr", ProcessAddrMessage, true},
    {"inv", ProcessInvMessage, true},
    {"getdata", ProcessGetDataMessage, true},
    {"getblocks", ProcessGetBlocksMessage, false},
    {"getheaders", ProcessGetHeadersMessage, false},
    {"tx", ProcessTxMessage, false},
    {"block", ProcessBlockMessage, false},
    {"getaddr", ProcessGetAddrMessage, false},
    {"mempool", ProcessMempoolMessage, false},
    {"ping", ProcessPingMessage, true},
    {"pong", ProcessPongMessage, false},
    {"alert", ProcessAlertMessage, false},
};

// What is sent to a peer on each pass, in this order.
static const SendStep vSendSteps[] = {
    SendPing,
    SendStartSync,
    SendLocalAddressRefresh,
    SendAddresses,
    SendInventory,
    SendGetDataRequests,
};

static const CMessageHandlerEntry* FindMessageHandler(const std::string& strCommand)
{
    for (const CMessageHandlerEntry& entry : vMessageHandlers)
        if (strCommand == entry.pszCommand)
            return &entry;
    return nullptr;
}

// Bytes a peer chose, made safe to store and log: no control characters.
static std::string StripControlCharacters(const std::string& str)
{
    std::string strResult;
    strResult.reserve(str.size());
    for (char c : str)
        if ((unsigned char)c >= 0x20 && (unsigned char)c != 0x7f)
            strResult.push_back(c);
    return strResult;
}

std::string CleanSubVersion(const std::string& str)
{
    std::string strResult = StripControlCharacters(str);
    if (strResult.size() > MAX_SUBVERSION_LENGTH)
        strResult.resize(MAX_SUBVERSION_LENGTH);
    return strResult;
}

// Whether OpenNetworkConnection opened the peer; it sets the flag under cs_vNodes after
// the peer was listed.
static bool IsNetworkNode(CNode* pnode)
{
    LOCK(cs_vNodes);
    return pnode->fNetworkNode;
}

//
// The version handshake
//

static bool ProcessVersionMessage(CNode* pfrom, CDataStream& vRecv, int64_t)
{
    // One version message per connection.
    if (pfrom->nVersion != 0) {
        pfrom->Misbehaving(1);
        return false;
    }

    // The version counts first: a message that fails on a later field still ends the
    // stage in which only "version" is taken.
    int nVersion;
    vRecv >> nVersion;
    pfrom->nVersion = nVersion;
    uint64_t nServices;
    vRecv >> nServices;
    pfrom->nServices = nServices;
    int64_t nTime;
    CAddress addrMe;
    vRecv >> nTime >> addrMe;

    if (nVersion < MIN_PEER_PROTO_VERSION) {
        LogPrintf("partner %s using obsolete version %i; disconnecting\n", pfrom->addr.ToString(), nVersion);
        pfrom->fDisconnect = true;
        return false;
    }

    // Older peers stop after the receiver's address.
    CAddress addrFrom;
    uint64_t nNonce = 1;
    std::string strSubVer;
    bool fSubVer = false;
    if (!vRecv.empty())
        vRecv >> addrFrom >> nNonce;
    if (!vRecv.empty()) {
        vRecv >> strSubVer;
        fSubVer = true;
    }
    if (fSubVer) {
        // Other threads read the text (statistics, alert relay) under cs_vNodes.
        LOCK(cs_vNodes);
        pfrom->strSubVer = CleanSubVersion(strSubVer);
    }
    if (!vRecv.empty()) {
        int nStartingHeight;
        vRecv >> nStartingHeight;
        pfrom->nStartingHeight = nStartingHeight;
    }

    if (nNonce == nLocalHostNonce && nNonce > 1) {
        LogPrintf("connected to self at %s, disconnecting\n", pfrom->addr.ToString());
        pfrom->fDisconnect = true;
        return true;
    }

    {
        LOCK(cs_vNodes);
        pfrom->addrLocal = addrMe;
    }
    if (pfrom->fInbound) {
        if (addrMe.IsRoutable())
            SeenLocal(addrMe);
        // An inbound peer hears our version only after it sent its own.
        pfrom->PushVersion();
    }

    pfrom->fClient = !(pfrom->nServices & NODE_NETWORK);

    pfrom->PushMessage("verack");
    {
        LOCK(pfrom->cs_vSend);
        pfrom->ssSend.SetVersion(std::min(nVersion, PROTOCOL_VERSION));
    }

    if (!pfrom->fInbound) {
        // Tell the peer where to reach us: our best address for it, or failing that the
        // address it sees us at.
        if (!fNoListen && !IsInitialBlockDownload()) {
            CAddress addr = GetLocalAddress(&pfrom->addr);
            if (addr.IsRoutable()) {
                pfrom->PushAddress(addr);
            } else if (IsPeerAddrLocalGood(pfrom)) {
                addr.SetIP(pfrom->addrLocal);
                pfrom->PushAddress(addr);
            }
        }
        pfrom->PushMessage("getaddr");
        pfrom->fGetAddr = true;
        addrman.Good(pfrom->addr, GetAdjustedTime());
    } else if ((CNetAddr)pfrom->addr == (CNetAddr)addrFrom) {
        // It told us the address it connects from: it listens there.
        addrman.Add(addrFrom, addrFrom);
        addrman.Good(addrFrom, GetAdjustedTime());
    }

    RelayAlertsTo(pfrom);

    pfrom->fHandshakeDone = true;

    LogPrintf("receive version message: version %d, blocks=%d, us=%s, them=%s, peer=%s\n", nVersion,
              pfrom->nStartingHeight.load(), addrMe.ToString(), addrFrom.ToString(), pfrom->addr.ToString());

    const int64_t nTimeOffset = nTime - GetTime();
    pfrom->nPeerTimeOffset = nTimeOffset;
    if (GetBoolArg("-synctime", true))
        AddTimeData(pfrom->addr, nTimeOffset);

    if (IsNetworkNode(pfrom))
        AddressCurrentlyConnected(pfrom->addr);
    return true;
}

static bool ProcessVerackMessage(CNode* pfrom, CDataStream&, int64_t)
{
    pfrom->SetRecvVersion(std::min(pfrom->nVersion.load(), PROTOCOL_VERSION));
    return true;
}

//
// Dispatch
//

bool ProcessMessage(CNode* pfrom, const std::string& strCommand, CDataStream& vRecv, int64_t nTimeReceived)
{
    AssertLockHeld(pfrom->cs_vRecvMsg);
    RandAddSeedPerfmon();
    LogPrint("net", "received: %s (%u bytes)\n", strCommand, vRecv.size());
    if (mapArgs.count("-dropmessagestest") && GetRand(GetArg("-dropmessagestest", (int64_t)0)) == 0) {
        LogPrintf("dropmessagestest DROPPING RECV MESSAGE\n");
        return true;
    }

    if (strCommand != "version" && pfrom->nVersion == 0) {
        pfrom->Misbehaving(1);
        return false;
    }

    const CMessageHandlerEntry* pentry = FindMessageHandler(strCommand);
    if (pentry == nullptr)
        return true;
    if (!pentry->handler(pfrom, vRecv, nTimeReceived))
        return false;
    if (pentry->fRefreshesAddress && IsNetworkNode(pfrom))
        AddressCurrentlyConnected(pfrom->addr);
    return true;
}

// An exception that a peer's bytes can provoke is logged in the report form, but never
// becomes the warning the user sees: a peer must not be able to set the status bar.
static void LogPeerException(const CNode* pfrom, const std::exception* pex, const char* pszPlace)
{
    if (AllowPeerFaultLog(pfrom->addr))
        LogPrintf("\n\n************************\n%s\n", FormatException(pex, pszPlace));
}

// The wallets' chance to rebroadcast, offered on every visit of a peer past its
// "version", as the sending pass would. It is offered here, where the peer's receive lock
// is held, rather than in the sending pass: a rebroadcast relays to every peer and takes
// cs_vNodes, which must not be waited for while a peer's cs_vSend is held.
static void OfferWalletRebroadcast(CNode* pfrom)
{
    if (pfrom->nVersion == 0 || fImporting)
        return;
    TRY_LOCK(cs_main, lockMain);
    if (!lockMain || IsInitialBlockDownload())
        return;
    g_signals.ResendWalletTransactions(false);
}

bool ProcessMessages(CNode* pfrom)
{
    AssertLockHeld(pfrom->cs_vRecvMsg);
    OfferWalletRebroadcast(pfrom);

    // Requests already received come first; no new message is taken while some remain.
    if (!pfrom->vRecvGetData.empty())
        ProcessGetData(pfrom);
    if (!pfrom->vRecvGetData.empty())
        return true;

    bool fOk = true;
    while (!pfrom->fDisconnect && !pfrom->vRecvMsg.empty()) {
        // Leave the rest until the peer has read what we queued for it.
        if (pfrom->nSendSize >= SendBufferSize())
            break;
        if (!pfrom->vRecvMsg.front().IsComplete())
            break;

        // The message leaves the queue whatever happens to it. It is handled from here,
        // so that a handler that drops the peer (and with it the queue) cannot pull it
        // away from under itself.
        CNetMessage msg(std::move(pfrom->vRecvMsg.front()));
        pfrom->vRecvMsg.pop_front();

        const CMessageHeader& hdr = msg.hdr;
        if (memcmp(hdr.chStart, Params().NetMagic(), CMessageHeader::MESSAGE_START_SIZE) != 0) {
            LogPrintf("\n\nPROCESSMESSAGE: INVALID MESSAGESTART\n\n");
            fOk = false;
            break;
        }
        // The faults below are the peer's: each is scored like other misbehaviour, and
        // the lines about them are rationed per peer, so that a stream of them fills
        // neither the disk nor the log.
        const std::string strCommand = StripControlCharacters(hdr.GetCommand());
        if (!hdr.IsValid()) {
            if (AllowPeerFaultLog(pfrom->addr))
                LogPrintf("\n\nPROCESSMESSAGE: ERRORS IN HEADER %s\n\n\n", strCommand);
            pfrom->Misbehaving(1);
            continue;
        }

        const unsigned int nMessageSize = hdr.nMessageSize;
        CDataStream& vRecv = msg.ssPayload;
        const uint256 hash = Hash(vRecv.begin(), vRecv.begin() + nMessageSize);
        uint32_t nChecksum;
        memcpy(&nChecksum, hash.begin(), sizeof(nChecksum));
        if (nChecksum != hdr.nChecksum) {
            if (AllowPeerFaultLog(pfrom->addr))
                LogPrintf("ProcessMessages(%s, %u bytes) : CHECKSUM ERROR nChecksum=%08x hdr.nChecksum=%08x\n", strCommand,
                          nMessageSize, nChecksum, hdr.nChecksum);
            pfrom->Misbehaving(1);
            continue;
        }

        bool fRet = false;
        try {
            fRet = ProcessMessage(pfrom, strCommand, vRecv, msg.nRecvTimeMicros);
            boost::this_thread::interruption_point();
        } catch (const boost::thread_interrupted&) {
            throw;
        } catch (const std::ios_base::failure& e) {
            // A payload that does not parse as its command's.
            if (!strstr(e.what(), "end of data") && !strstr(e.what(), "size too large")) {
                LogPeerException(pfrom, &e, "ProcessMessages()");
            } else if (AllowPeerFaultLog(pfrom->addr)) {
                if (strstr(e.what(), "end of data"))
                    LogPrintf("ProcessMessages(%s, %u bytes) : Exception '%s' caught, normally caused by a message being "
                              "shorter than its stated length\n",
                              strCommand, nMessageSize, e.what());
                else
                    LogPrintf("ProcessMessages(%s, %u bytes) : Exception '%s' caught\n", strCommand, nMessageSize, e.what());
            }
            pfrom->Misbehaving(1);
        } catch (const std::exception& e) {
            LogPeerException(pfrom, &e, "ProcessMessages()");
        } catch (...) {
            LogPeerException(pfrom, nullptr, "ProcessMessages()");
        }

        if (!fRet && AllowPeerFaultLog(pfrom->addr))
            LogPrintf("ProcessMessage(%s, %u bytes) FAILED\n", strCommand, nMessageSize);
        break;
    }
    return fOk;
}

//
// Sending
//

bool SendMessages(CNode* pto, bool fSendTrickle)
{
    AssertLockHeld(pto->cs_vSend);
    // A long chain operation elsewhere delays this peer to a later pass instead of
    // holding up the message thread.
    TRY_LOCK(cs_main, lockMain);
    if (!lockMain)
        return true;
    // Nothing goes out before the peer's "version".
    if (pto->nVersion == 0)
        return true;
    for (SendStep step : vSendSteps)
        step(pto, fSendTrickle);
    return true;
}

//
// Registration
//

bool GetNodeStateStats(NodeId, CNodeStateStats&)
{
    return true;
}

static int GetChainHeight()
{
    LOCK(cs_main);
    return nBestHeight;
}

static bool IsImportingBlocks()
{
    return fImporting;
}

void RegisterNodeSignals(CNodeSignals& nodeSignals)
{
    nodeSignals.ProcessMessages.connect(&ProcessMessages);
    nodeSignals.SendMessages.connect(&SendMessages);
    nodeSignals.GetHeight.connect(&GetChainHeight);
    nodeSignals.IsImporting.connect(&IsImportingBlocks);
}

void UnregisterNodeSignals(CNodeSignals& nodeSignals)
{
    nodeSignals.ProcessMessages.disconnect(&ProcessMessages);
    nodeSignals.SendMessages.disconnect(&SendMessages);
    nodeSignals.GetHeight.disconnect(&GetChainHeight);
    nodeSignals.IsImporting.disconnect(&IsImportingBlocks);
}
