// Address messages: "addr" lists of peer addresses that go into the address manager and,
// when fresh, on to one or two peers chosen by the address; "getaddr" answered with
// recently seen addresses; and the sending steps that refresh our own address once a day
// and send each peer its queued addresses in batches on its trickle pass.
//
// Everything runs on the message thread: the handlers with the sender's cs_vRecvMsg
// held, the sending steps with the peer's cs_vSend and cs_main held. A peer's
// vAddrToSend, setAddrKnown and fGetAddr belong to that thread.
#ifndef QUARNEL_MSGADDR_H
#define QUARNEL_MSGADDR_H

#include <cstdint>

class CAddress;
class CDataStream;
class CNode;

// At most this many addresses in one "addr" message, received or sent.
static const unsigned int MAX_ADDR_MESSAGE_SIZE = 1000;
// Only lists of at most this many fresh addresses are relayed.
static const unsigned int MAX_ADDR_RELAY_LIST = 10;

// How many days an address counts as recent for a "getaddr" answer; 0 until start-up
// sets it from -addrlifespan.
extern int nNodeLifespan;

// "addr": stores the reachable addresses and relays fresh routable ones; false (scored
// 20) for more than MAX_ADDR_MESSAGE_SIZE entries. A one-shot peer is dropped after it.
bool ProcessAddrMessage(CNode* pfrom, CDataStream& vRecv, int64_t nTimeReceived);
// "getaddr" from an inbound peer: replaces its queued addresses by the address manager's
// sample seen within nNodeLifespan days. From an outbound peer it is ignored.
bool ProcessGetAddrMessage(CNode* pfrom, CDataStream& vRecv, int64_t nTimeReceived);

// Queues addr on the first one (two when fReachable) connected peers past their
// "version", in an order drawn from the address, a process-wide salt and the day, so
// that within a day an address goes to the same peers however often it arrives. Takes
// cs_vNodes.
void RelayAddress(const CAddress& addr, bool fReachable);

// Sending step: once a day (not during the initial download) every peer is told our
// address again, and from the second time on forgets which addresses it knows. Skipped
// for the pass while cs_vNodes is busy.
void SendLocalAddressRefresh(CNode* pto, bool fSendTrickle);
// Sending step, on the trickle pass only: the queued addresses the peer does not know
// yet, in "addr" messages of at most MAX_ADDR_MESSAGE_SIZE.
void SendAddresses(CNode* pto, bool fSendTrickle);

#endif // QUARNEL_MSGADDR_H
