// Peer-to-peer messages through the node's own message handling: one in-process peer
// without a socket (inbound or outbound, before or after its handshake) on the small
// regression-test chain of chain_fixture.h. An input is a sequence of messages, each a
// command (one of the protocol's, or any text) and a payload; the target frames them,
// with a correct checksum unless the input asks otherwise, hands the bytes to the peer
// as the socket thread would, lets the message thread process them and run its sending
// pass. Everything an input changes (pools, orphans, bans, addresses, alerts, the chain
// when a block was accepted) is put back before the next.
#include "test/fuzz/fuzz.h"

#include "addrman.h"
#include "alert.h"
#include "chainparams.h"
#include "hash.h"
#include "main.h"
#include "msghandler.h"
#include "net.h"
#include "netlocal.h"
#include "protocol.h"
#include "relay.h"
#include "serialize.h"
#include "test/fuzz/chain_fixture.h"
#include "test/reset_hooks.h"
#include "timedata.h"
#include "util.h"
#include "version.h"

#include <arpa/inet.h>

namespace {

const char* const COMMANDS[] = {"version", "verack", "addr", "inv", "getdata", "getblocks", "getheaders", "tx",
                                "block", "getaddr", "mempool", "ping", "pong", "alert", "headers", "notfound"};
const size_t nCommands = sizeof(COMMANDS) / sizeof(COMMANDS[0]);

// At most this many messages per input, and this many payload bytes per message: enough
// for a block or an inventory of thousands of items.
const int MAX_MESSAGES = 24;
const size_t MAX_PAYLOAD = 1 << 20;

void Init()
{
    fuzz::StartChain();
    fDiscover = false;
    fNoListen = true;
    RegisterNodeSignals(GetNodeSignals());
}

std::vector<unsigned char> Frame(const std::string& strCommand, const std::vector<unsigned char>& vchPayload, uint8_t nDamage)
{
    CMessageHeader hdr(strCommand.c_str(), vchPayload.size());
    const uint256 hash = Hash(vchPayload.begin(), vchPayload.end());
    memcpy(&hdr.nChecksum, hash.begin(), sizeof(hdr.nChecksum));
    if (nDamage == 1)
        hdr.nChecksum ^= 1;
    if (nDamage == 2)
        hdr.chStart[0] ^= 1;
    CDataStream ss(STREAM_NETWORK, PROTOCOL_VERSION);
    ss << hdr;
    std::vector<unsigned char> vch(ss.begin(), ss.end());
    vch.insert(vch.end(), vchPayload.begin(), vchPayload.end());
    return vch;
}

void ResetNetworkState()
{
    ClearRelayForTests();
    ClearAlreadyAskedForForTests();
    ResetAddressRelayForTests();
    SetInventorySaltForTests(uint256(0));
    TestOnlyResetTimeData();
    CNode::ClearBanned();
    addrman.Clear();
    {
        LOCK(cs_mapAlerts);
        mapAlerts.clear();
    }
    strMiscWarning = "";
    fImporting = false;
}

} // namespace

FUZZ_TARGET_INIT(message, Init)
{
    fuzz::RestoreChain();
    ResetNetworkState();

    fuzz::Input in(data, size);
    const uint8_t nMode = in.Byte();
    struct in_addr ip;
    inet_pton(AF_INET, "5.6.7.8", &ip);
    CNode* pnode = new CNode(INVALID_SOCKET, CAddress(CService(ip, 18444)), "", /*fInboundIn=*/nMode & 1);
    pnode->fNetworkNode = !(nMode & 1);
    if (nMode & 2) {
        // Past the handshake, so every command is reachable at once.
        pnode->nVersion = PROTOCOL_VERSION;
        {
            LOCK(pnode->cs_vRecvMsg);
            pnode->SetRecvVersion(PROTOCOL_VERSION);
        }
        LOCK(pnode->cs_vSend);
        pnode->ssSend.SetVersion(PROTOCOL_VERSION);
    }
    {
        LOCK(cs_vNodes);
        vNodes.push_back(pnode);
    }

    for (int nMessage = 0; nMessage < MAX_MESSAGES && !in.Empty() && !pnode->fDisconnect; nMessage++) {
        const uint8_t nCommand = in.Byte();
        const uint8_t nDamage = in.Byte() % 16;
        std::string strCommand;
        if (nCommand < nCommands * 8)
            strCommand = COMMANDS[nCommand % nCommands];
        else
            strCommand = in.String(13);
        const std::vector<unsigned char> vchPayload = in.Bytes(MAX_PAYLOAD);
        const std::vector<unsigned char> vchMessage = Frame(strCommand, vchPayload, nDamage);
        {
            LOCK(pnode->cs_vRecvMsg);
            if (!pnode->ReceiveMsgBytes((const char*)vchMessage.data(), vchMessage.size()))
                break;
            // One visit of the message thread per message, and one for queued requests.
            for (int nVisit = 0; nVisit < 4 && (!pnode->vRecvMsg.empty() || !pnode->vRecvGetData.empty()); nVisit++)
                if (!ProcessMessages(pnode))
                    break;
        }
        {
            LOCK(pnode->cs_vSend);
            SendMessages(pnode, /*fSendTrickle=*/nDamage & 8);
            pnode->vSendMsg.clear();
            pnode->nSendSize = 0;
            pnode->nSendOffset = 0;
        }
    }

    {
        LOCK(cs_vNodes);
        vNodes.clear();
    }
    delete pnode;
}
