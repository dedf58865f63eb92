// Keep-alive pings: this node pings every peer that stays quiet for PING_INTERVAL_MICROS
// after its last ping (or at once when the RPC layer queued one) and matches the
// answering "pong" to measure the round trip; it answers every "ping" with a "pong".
// A pong that does not fit is only logged, never scored. The socket thread drops a
// peer whose ping stays unanswered too long.
//
// All on the message thread. The ping fields of CNode are atomics: the statistics
// snapshot reads them and RPC threads set fPingQueued.
#ifndef QUARNEL_MSGPING_H
#define QUARNEL_MSGPING_H

#include <cstdint>

class CDataStream;
class CNode;

static const int64_t PING_INTERVAL_MICROS = 2 * 60 * 1000000LL;

// "ping": answered with a "pong" carrying the same nonce.
bool ProcessPingMessage(CNode* pfrom, CDataStream& vRecv, int64_t nTimeReceived);
// "pong": finishes the outstanding ping and records its round trip, or logs the problem.
bool ProcessPongMessage(CNode* pfrom, CDataStream& vRecv, int64_t nTimeReceived);

// Sending step: a ping with a fresh non-zero nonce when one was queued, or when none is
// outstanding and the last one went out more than PING_INTERVAL_MICROS ago.
void SendPing(CNode* pto, bool fSendTrickle);

#endif // QUARNEL_MSGPING_H
