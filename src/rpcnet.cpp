// Network commands: peers, added nodes, traffic, network state, pings and alerts.
//
// addnode, getaddednodeinfo and getnettotals run without the dispatcher's locks, so that
// a slow name lookup or connection attempt holds neither cs_main nor a wallet lock; they
// take the network layer's own locks, never two at a time. The others run under cs_main,
// inside which cs_vNodes is taken. sendalert lets ProcessAlert take the alert map's lock
// before it takes cs_vNodes to relay.
#include "rpcserver.h"

#include "alert.h"
#include "chainparams.h"
#include "hash.h"
#include "key.h"
#include "net.h"
#include "netbase.h"
#include "strprintf.h"
#include "timedata.h"
#include "utilstrencodings.h"
#include "utiltime.h"
#include "version.h"

#include <algorithm>
#include <stdexcept>

using namespace json;

Value getconnectioncount(const Array& params, bool fHelp)
{
    if (fHelp || params.size() != 0)
        throw std::runtime_error(
            "getconnectioncount\n"
            "Returns the number of connections to other nodes.");

    LOCK(cs_vNodes);
    // Inbound and outbound peers count alike, as the list is not filtered.
    return (int)vNodes.size();
}

Value ping(const Array& params, bool fHelp)
{
    if (fHelp || params.size() != 0)
        throw std::runtime_error(
            "ping\n"
            "Requests that a ping be sent to all other nodes, to measure ping time.\n"
            "Results provided in getpeerinfo, pingtime and pingwait fields are decimal seconds.\n"
            "Ping command is handled in queue with all other commands, so it measures processing backlog, not just network ping.");

    // The message thread sends the pings on its next pass.
    LOCK(cs_vNodes);
    // This just sets a flag on the peers connected now and returns at once. The measured times
    // show up later in getpeerinfo, and a peer that connects after this loop is not asked.
    for (CNode* pNode : vNodes)
        pNode->fPingQueued = true;

    return Value::null;
}

// Works in two steps: the figures are copied out of the peers under cs_vNodes, then the reply is
// built from the copies with that lock released, so formatting does not hold up the network
// threads.
Value getpeerinfo(const Array& params, bool fHelp)
{
    if (fHelp || params.size() != 0)
        throw std::runtime_error(
            "getpeerinfo\n"
            "Returns data about each connected network node.");

    std::vector<CNodeStats> vstats;
    {
        // The node pointers may be used just while this lock is held, so nothing but the copied
        // stats leaves the block.
        LOCK(cs_vNodes);
        vstats.reserve(vNodes.size());
        for (CNode* pnode : vNodes) {
            // The entry is created first and then filled in place, which saves copying a finished
            // record into the vector.
            vstats.emplace_back();
            pnode->copyStats(vstats.back());
        }
    }

    Array ret;
    ret.reserve(vstats.size());
    for (const CNodeStats& stats : vstats) {
        Object obj;
        obj.emplace_back("addr", stats.strAddrName);
        // Left out while no local address is recorded for this peer, so callers must not count on
        // the key.
        if (!stats.strAddrLocal.empty())
            obj.emplace_back("addrlocal", stats.strAddrLocal);
        // Hex text padded to at least eight digits: a services value of 5 is shown as "00000005".
        obj.emplace_back("services", strprintf("%08x", stats.nServices));
        obj.emplace_back("lastsend", stats.nLastSend);
        obj.emplace_back("lastrecv", stats.nLastRecv);
        obj.emplace_back("bytessent", stats.nBytesSent);
        obj.emplace_back("bytesrecv", stats.nBytesRecv);
        obj.emplace_back("conntime", stats.nConnTime);
        obj.emplace_back("timeoffset", stats.nPeerTimeOffset);
        obj.emplace_back("pingtime", stats.dPingTime);
        // Present just while the waiting time is above zero, so a missing key means that no wait
        // is recorded.
        if (stats.dPingWait > 0.0)
            obj.emplace_back("pingwait", stats.dPingWait);
        obj.emplace_back("version", stats.nVersion);
        obj.emplace_back("subver", stats.strSubVer);
        obj.emplace_back("inbound", stats.fInbound);
        obj.emplace_back("startingheight", stats.nStartingHeight);
        obj.emplace_back("banscore", stats.nMisbehavior);
        obj.emplace_back("syncnode", stats.fSyncNode);
        ret.emplace_back(std::move(obj));
    }
    return ret;
}

// Handles "onetry" on its own, without touching the list. "add" and "remove" share one search
// through vAddedNodes and then change the list under the same lock.
Value addnode(const Array& params, bool fHelp)
{
    // Read ahead of the usage check because that check tests the command word. With a wrong number
    // of parameters it stays empty, and the size test refuses the call.
    std::string strCommand;
    if (params.size() == 2)
        strCommand = params[1].get_str();
    if (fHelp || params.size() != 2 || (strCommand != "onetry" && strCommand != "add" && strCommand != "remove"))
        throw std::runtime_error(
            "addnode <node> <add|remove|onetry>\n"
            "Attempts add or remove <node> from the addnode list or try a connection to <node> once.");

    const std::string strNode = params[0].get_str();

    // Dealt with before cs_vAddedNodes is taken, so a slow connection attempt does not block other
    // users of the list.
    if (strCommand == "onetry") {
        // Blocks this worker for up to the connect time-out; a failure is not reported.
        // Opened as a network connection, the peer's reference backs its place in the peer
        // list: it keeps the socket thread from closing the peer as idle, and is dropped
        // when the peer disconnects, so the peer is freed. A name already connected is
        // left as it is.
        OpenNetworkConnection(CAddress(), nullptr, strNode.c_str());
        return Value::null;
    }

    // Held from the search to the change. Otherwise another thread could alter the vector in
    // between, leaving the iterator invalid or letting a name in twice.
    LOCK(cs_vAddedNodes);
    std::vector<std::string>::iterator it = vAddedNodes.begin();
    // Names are compared as plain text: "host" and "host:1234" are two different entries, and a
    // node must be removed under the exact text it was added with. The iterator ends at end() when
    // the name is absent, which both commands test.
    for (; it != vAddedNodes.end(); it++)
        if (strNode == *it)
            break;

    if (strCommand == "add") {
        if (it != vAddedNodes.end())
            throw JSONRPCError(RPC_CLIENT_NODE_ALREADY_ADDED, "Error: Node already added");
        vAddedNodes.push_back(strNode);
    } else if (strCommand == "remove") {
        if (it == vAddedNodes.end())
            throw JSONRPCError(RPC_CLIENT_NODE_NOT_ADDED, "Error: Node has not been added.");
        vAddedNodes.erase(it);
    }

    return Value::null;
}

// Copies the wanted names under cs_vAddedNodes, resolves them with no lock held, and then compares
// the addresses with the connected peers under cs_vNodes. The two locks are taken in separate
// scopes and so never overlap.
Value getaddednodeinfo(const Array& params, bool fHelp)
{
    if (fHelp || params.size() < 1 || params.size() > 2)
        throw std::runtime_error(
            "getaddednodeinfo <dns> [node]\n"
            "Returns information about the given added node, or all added nodes\n"
            "(note that onetry addnodes are not listed here)\n"
            "If dns is false, only a list of added nodes will be provided,\n"
            "otherwise connected information will also be available.");

    const bool fDns = params[0].get_bool();

    std::vector<std::string> laddedNodes;
    if (params.size() == 1) {
        LOCK(cs_vAddedNodes);
        // A copy, so that the lock ends with this block and the lookups below can take their time.
        // A node removed meanwhile may still appear in the reply.
        laddedNodes = vAddedNodes;
    } else {
        const std::string strNode = params[1].get_str();
        LOCK(cs_vAddedNodes);
        for (const std::string& strAddNode : vAddedNodes) {
            // Needs the exact text given to addnode. An unknown name is an error here, while an
            // empty list without a name gives an empty reply.
            if (strAddNode == strNode) {
                laddedNodes.push_back(strAddNode);
                break;
            }
        }
        if (laddedNodes.empty())
            throw JSONRPCError(RPC_CLIENT_NODE_NOT_ADDED, "Error: Node has not been added.");
    }

    // Without the dns flag neither a lookup nor the peer list is needed, and the reply is one
    // object rather than an array.
    if (!fDns) {
        // One "addednode" pair per name: the key repeats.
        Object ret;
        for (const std::string& strAddNode : laddedNodes)
            ret.emplace_back("addednode", strAddNode);
        return ret;
    }

    Array ret;

    // Names are resolved with no lock held; those that do not resolve come first.
    std::vector<std::pair<std::string, std::vector<CService>>> laddedAddreses;
    // Names that resolve are set aside for the pass under cs_vNodes, and the others go straight
    // into the reply. With a, b and c added and b not resolving, the reply lists b, a, c.
    for (const std::string& strAddNode : laddedNodes) {
        std::vector<CService> vservNode;
        if (Lookup(strAddNode.c_str(), vservNode, Params().DefaultPeerPort(), fNameLookup, 0)) {
            laddedAddreses.emplace_back(strAddNode, std::move(vservNode));
        } else {
            // Carries the same three keys as a resolved node, so callers can read both kinds
            // alike.
            Object obj;
            obj.emplace_back("addednode", strAddNode);
            obj.emplace_back("connected", false);
            obj.emplace_back("addresses", Array());
            ret.emplace_back(std::move(obj));
        }
    }

    // Taken after the last lookup and held to the end, because the loops below follow pointers in
    // vNodes.
    LOCK(cs_vNodes);
    for (const auto& item : laddedAddreses) {
        Object obj;
        obj.emplace_back("addednode", item.first);

        Array addresses;
        // True for the name as soon as one of its addresses has a peer, even if its other
        // addresses have none.
        bool fConnected = false;
        for (const CService& addrNode : item.second) {
            bool fFound = false;
            Object node;
            node.emplace_back("address", addrNode.ToString());
            for (CNode* pnode : vNodes) {
                // Compares address and port together, so a peer on the same host with another port
                // does not match. The first match decides the direction shown.
                if (pnode->addr == addrNode) {
                    fFound = true;
                    fConnected = true;
                    node.emplace_back("connected", pnode->fInbound ? "inbound" : "outbound");
                    break;
                }
            }
            // For a single address "connected" is text, one of "inbound", "outbound" or "false".
            // For the whole name, below, it is a boolean.
            if (!fFound)
                node.emplace_back("connected", "false");
            addresses.emplace_back(std::move(node));
        }
        obj.emplace_back("connected", fConnected);
        obj.emplace_back("addresses", std::move(addresses));
        ret.emplace_back(std::move(obj));
    }

    return ret;
}

Value getnettotals(const Array& params, bool fHelp)
{
    if (fHelp || params.size() > 0)
        throw std::runtime_error(
            "getnettotals\n"
            "Returns information about network traffic, including bytes in, bytes out,\n"
            "and current time.");

    Object obj;
    // The two totals and the time come from separate calls, so traffic arriving in between can
    // make them differ slightly. For a rate, take the difference of two replies and divide by the
    // difference of their timemillis.
    obj.emplace_back("totalbytesrecv", CNode::GetTotalBytesRecv());
    obj.emplace_back("totalbytessent", CNode::GetTotalBytesSent());
    obj.emplace_back("timemillis", GetTimeMillis());
    return obj;
}

namespace {

// The reply template of getnetworkinfo's help: one line per key, the descriptions
// aligned in one column.
std::string NetworkInfoHelp()
{
    // One row of the template. The indent is a number of blanks, and the placeholder includes any
    // comma or bracket that follows the value.
    struct Line {
        int nIndent;
        const char* pszKey;
        const char* pszPlaceholder;
        const char* pszDescription;
    };
    // Rows are printed in this order. The row "alerts" opens a bracket that is closed after the
    // loop, so the rows of the alert fields must stay last.
    static const Line lines[] = {
        {2, "version", "xxxxx,", "(numeric) the server version"},
        {2, "protocolversion", "xxxxx,", "(numeric) the protocol version"},
        {2, "timeoffset", "xxxxx,", "(numeric) the time offset"},
        {2, "connections", "xxxxx,", "(numeric) the number of connections"},
        {2, "proxy", "\"host:port\",", "(string, optional) the proxy used by the server"},
        {4, "address", "\"xxxx\",", "(string) network address"},
        {4, "port", "xxx,", "(numeric) network port"},
        {4, "score", "xxx", "(numeric) relative score"},
        {2, "alerts", "[,", "(array) list of alerts on network"},
        {4, "alertid", "\"xxx\",", "(numeric) the ID number for this alert"},
        {4, "priority", "xxx,", "(numeric) the alert priority"},
        {4, "minver", "xxx", "(numeric) the minimum protocal version this effects"},
        {4, "maxver", "xxx", "(numeric) the maximum protocal version this effects"},
        {4, "relayuntil", "xxx", "(numeric) relay this alert to other nodes until this time"},
        {4, "expiration", "xxx", "(numeric) when this alert will expire"},
        {4, "statusbar", "\"xxxx\",", "(string) status bar & tooltip string displayed"},
    };
    // Counted from the start of the line, indent included.
    static const size_t nColumn = 36;

    std::string str = "getnetworkinfo\n"
                      "Returns an object containing various state info regarding P2P networking.\n"
                      "\n"
                      "Result:\n"
                      "{\n";
    for (const Line& line : lines) {
        std::string strLine = std::string(line.nIndent, ' ') + "\"" + line.pszKey + "\": " + line.pszPlaceholder;
        // Pads up to the column and keeps at least one blank if a line is already longer. The
        // "version" line has 2 + 1 + 7 + 3 + 6 = 19 characters and so gets 17 blanks.
        strLine.resize(std::max(nColumn, strLine.size() + 1), ' ');
        str += strLine + line.pszDescription + "\n";
    }
    str += "  ]\n"
           "}\n"
           "\n"
           "Examples:\n";
    return str;
}

} // namespace

Value getnetworkinfo(const Array& params, bool fHelp)
{
    if (fHelp || params.size() != 0) {
        // Built on the first request for help and kept for later ones.
        static const std::string strHelp = NetworkInfoHelp();
        throw std::runtime_error(strHelp);
    }

    proxyType proxy;
    // Asks for the IPv4 proxy alone. If none is set, the "proxy" key is still there, with an empty
    // string.
    const bool fProxy = GetProxy(NETWORK_IPV4, proxy);

    Object obj;
    obj.emplace_back("version", CLIENT_VERSION);
    obj.emplace_back("protocolversion", PROTOCOL_VERSION);
    obj.emplace_back("timeoffset", GetTimeOffset());
    {
        // The block ends this lock before cs_mapAlerts is taken below, so the two are not nested
        // and no order between them has to be kept here.
        LOCK(cs_vNodes);
        obj.emplace_back("connections", (int)vNodes.size());
    }
    obj.emplace_back("proxy", fProxy ? proxy.ToStringIPPort() : std::string());

    Array alerts;
    {
        LOCK(cs_mapAlerts);
        // The const in the pair type matters: it matches the map's own element type. Without it
        // each step would build a temporary copy of the hash and the alert.
        for (const std::pair<const uint256, CAlert>& item : mapAlerts) {
            const CAlert& alert = item.second;
            Object a;
            a.emplace_back("AlertID", alert.nID);
            a.emplace_back("Priority", alert.nPriority);
            a.emplace_back("MinVer", alert.nMinVer);
            a.emplace_back("MaxVer", alert.nMaxVer);
            a.emplace_back("RelayUntil", alert.nRelayUntil);
            a.emplace_back("Expiration", alert.nExpiration);
            a.emplace_back("StatusBar", alert.strStatusBar);
            alerts.emplace_back(std::move(a));
        }
    }
    obj.emplace_back("alerts", std::move(alerts));
    return obj;
}

namespace {

// Hex text into key bytes held in locked memory, read as ParseHex reads: blanks between
// bytes are skipped, and the first character that is no hex digit ends the text.
CPrivKey ParsePrivKeyHex(const std::string& str)
{
    // Returned in the same locked type it is built in, so the key does not pass through an
    // ordinary vector on the way.
    CPrivKey vch;
    // A byte takes at least two characters, so this is always enough room and the buffer never has
    // to move while key bytes are in it.
    vch.reserve(str.size() / 2);
    const char* psz = str.c_str();
    while (true) {
        while (*psz == ' ' || *psz == '\t' || *psz == '\n' || *psz == '\v' || *psz == '\f' || *psz == '\r')
            ++psz;
        // The terminating zero is no hex digit either, so the loop ends there at the latest and
        // never reads beyond it.
        const signed char hi = HexDigit(*psz++);
        if (hi < 0)
            break;
        const signed char lo = HexDigit(*psz++);
        // A digit without a partner is dropped: "0a 1" gives the single byte 0x0a. Blanks are
        // skipped just before a high digit, so one inside a pair ends the text.
        if (lo < 0)
            break;
        // The first digit is the high half: "3f" gives 3 * 16 + 15 = 63.
        vch.push_back(static_cast<unsigned char>((hi << 4) | lo));
    }
    return vch;
}

} // namespace

// Fills in the alert, serializes it, signs those bytes, has the alert processed locally and then
// relays it to the peers. The order is fixed, since each step uses what the one before it
// produced.
Value sendalert(const Array& params, bool fHelp)
{
    if (fHelp || params.size() < 6)
        throw std::runtime_error(
            "sendalert <message> <privatekey> <minver> <maxver> <priority> <id> [cancelupto]\n"
            "<message> is the alert text message\n"
            "<privatekey> is hex string of alert master private key\n"
            "<minver> is the minimum applicable internal client version\n"
            "<maxver> is the maximum applicable internal client version\n"
            "<priority> is integer priority number\n"
            "<id> is the alert id\n"
            "[cancelupto] cancels all alert id's up to this number\n"
            "Returns true or false.");

    CAlert alert;
    alert.strStatusBar = params[0].get_str();
    alert.nMinVer = params[2].get_int();
    alert.nMaxVer = params[3].get_int();
    alert.nPriority = params[4].get_int();
    alert.nID = params[5].get_int();
    // Zero stands for a missing seventh parameter, and the reply then leaves the field out.
    alert.nCancel = params.size() > 6 ? params[6].get_int() : 0;
    alert.nVersion = PROTOCOL_VERSION;
    // 365 * 24 * 60 * 60 is 31,536,000 seconds, one year, which fits in an int. Relaying and
    // validity are both counted from the network-adjusted time.
    alert.nRelayUntil = GetAdjustedTime() + 365 * 24 * 60 * 60;
    alert.nExpiration = GetAdjustedTime() + 365 * 24 * 60 * 60;

    CDataStream sMsg(STREAM_NETWORK, PROTOCOL_VERSION);
    // The cast picks the unsigned part of the alert, which holds the fields set above. They must
    // be final here, because a later change would not be in the signed bytes.
    sMsg << (const CUnsignedAlert&)alert;
    alert.vchMsg.assign(sMsg.begin(), sMsg.end());

    {
        // The key lives in locked memory and is wiped when it goes; it is never logged.
        CKey key;
        key.SetPrivKey(ParsePrivKeyHex(params[1].get_str()), false);
        // The signature covers the hash of exactly the bytes kept in vchMsg, so these must not be
        // serialized anew afterwards.
        if (!key.Sign(Hash(alert.vchMsg.begin(), alert.vchMsg.end()), alert.vchSig))
            throw std::runtime_error("Unable to sign alert, check private key?\n");
    }
    // Runs before the relay loop and outside cs_vNodes: a failure throws, so the loop below is not
    // reached.
    if (!alert.ProcessAlert(true))
        throw std::runtime_error("Failed to process alert.\n");

    {
        // Held for the whole loop so that no peer leaves the list while its pointer is in use.
        LOCK(cs_vNodes);
        for (CNode* pnode : vNodes)
            alert.RelayTo(pnode);
    }

    Object result;
    result.emplace_back("strStatusBar", alert.strStatusBar);
    result.emplace_back("nVersion", alert.nVersion);
    result.emplace_back("nMinVer", alert.nMinVer);
    result.emplace_back("nMaxVer", alert.nMaxVer);
    result.emplace_back("nPriority", alert.nPriority);
    result.emplace_back("nID", alert.nID);
    // Zero or a negative number is not reported.
    if (alert.nCancel > 0)
        result.emplace_back("nCancel", alert.nCancel);
    return result;
}
