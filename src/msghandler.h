// Message handling: the chain side of the peer-to-peer protocol, connected to the
// network layer through CNodeSignals. ProcessMessages takes one whole message of a peer
// at a time from its receive queue, checks its header and checksum and hands it to the
// handler of its command in the command table; SendMessages runs the sending steps, in
// their table's order, on every pass of the message thread.
//
// A handler is `bool handler(CNode* pfrom, CDataStream& vRecv, int64_t nTimeReceived)`:
// vRecv holds the payload with the peer's receive version, nTimeReceived is when the
// message became complete (microseconds). It returns false when the message failed (the
// loop logs that); a payload shorter than its fields throws from the stream, which the
// loop logs too. It scores misbehaviour with CNode::Misbehaving and never answers it.
// Handlers live beside the subject they serve (msgaddr, msgping, msgalert, msginv,
// msgblock), are declared in that file's header and listed in the command table in
// msghandler.cpp.
//
// A sending step is `void step(CNode* pto, bool fSendTrickle)`; the steps run in the
// order of their table in msghandler.cpp, under cs_main and with pto's cs_vSend held,
// only for a peer whose "version" arrived. A step must not wait for cs_vNodes (another
// thread may hold it and wait for pto's cs_vSend): it try-locks it or leaves the work
// for a later pass.
//
// Threads and locks: everything here runs on the message thread, ProcessMessages with
// the peer's cs_vRecvMsg held (handlers take cs_main themselves where they touch the
// chain), SendMessages with the peer's cs_vSend held.
#ifndef QUARNEL_MSGHANDLER_H
#define QUARNEL_MSGHANDLER_H

#include "net.h"

#include <cstdint>
#include <string>

class CDataStream;

// The lowest protocol version a peer may announce; older peers are disconnected.
static const int MIN_PEER_PROTO_VERSION = 20001;
// A peer's user agent is kept to this many bytes, control characters removed.
static const unsigned int MAX_SUBVERSION_LENGTH = 256;

// Per-peer state statistics; this node keeps none beyond CNodeStats.
struct CNodeStateStats {
};

// Fills nothing and returns true.
bool GetNodeStateStats(NodeId nodeid, CNodeStateStats& stats);

// Connects message handling to the network layer: ProcessMessages, SendMessages and the
// chain's height and import state. Start-up calls it once with GetNodeSignals() before
// the network starts.
void RegisterNodeSignals(CNodeSignals& nodeSignals);
// Disconnects the same four.
void UnregisterNodeSignals(CNodeSignals& nodeSignals);

// Offers the wallets their rebroadcast chance, serves the peer's queued getdata requests
// and, when none are left, processes at most one received message; false only when a
// message carried another network's message start (the message thread then disconnects
// the peer). The caller holds pfrom->cs_vRecvMsg.
bool ProcessMessages(CNode* pfrom);
// Handles one message by its command: the frame common to every command and the
// dispatch through the command table. False when the message failed; a malformed payload
// throws from the stream. The caller holds pfrom->cs_vRecvMsg.
bool ProcessMessage(CNode* pfrom, const std::string& strCommand, CDataStream& vRecv, int64_t nTimeReceived);
// Runs the sending steps for the peer unless cs_main is busy or the peer's "version" has
// not arrived; always true. The caller holds pto->cs_vSend.
bool SendMessages(CNode* pto, bool fSendTrickle);

// The user agent as it is stored and logged: control characters removed, at most
// MAX_SUBVERSION_LENGTH bytes.
std::string CleanSubVersion(const std::string& str);

#endif // QUARNEL_MSGHANDLER_H
