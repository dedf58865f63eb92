/*
 * Measures a peer's round trip with a random nonce kept in the peer object. SendPing stores the
 * start time and nonce; ProcessPongMessage compares the echoed nonce and clears the stored one
 * once the ping is over. A stored nonce of 0 means none is outstanding.
 */
#include "msgping.h"

#include "net.h"
#include "random.h"
#include "serialize.h"
#include "util.h"
#include "utiltime.h"

#include <string>

bool ProcessPingMessage(CNode* pfrom, CDataStream& vRecv, int64_t)
{
    uint64_t nNonce = 0;
    vRecv >> nNonce;
    pfrom->PushMessage("pong", nNonce);
    return true;
}

bool ProcessPongMessage(CNode* pfrom, CDataStream& vRecv, int64_t nTimeReceived)
{
    const size_t nAvail = vRecv.size();
    const uint64_t nNonceSent = pfrom->nPingNonceSent;
    uint64_t nNonce = 0;
    bool fPingFinished = false;
    std::string strProblem;

    if (nAvail >= sizeof(nNonce)) {
        vRecv >> nNonce;
        if (nNonceSent != 0) {
            if (nNonce == nNonceSent) {
                fPingFinished = true;
                const int64_t nPingUsecTime = nTimeReceived - pfrom->nPingUsecStart;
                // On zero or less the ping still ends, but the previous round trip stays recorded.
                if (nPingUsecTime > 0)
                    pfrom->nPingUsecTime = nPingUsecTime;
                else
                    strProblem = "Timing mishap"; // the clock went back meanwhile
            } else if (nNonce == 0) {
                // A peer that cannot echo nonces answers with 0; waiting longer helps
                // nothing.
                fPingFinished = true;
                strProblem = "Nonce zero";
            } else {
                // Perhaps the answer to an older ping: the current one stays outstanding.
                strProblem = "Nonce mismatch";
            }
        } else {
            strProblem = "Unsolicited pong without ping";
        }
    } else {
        fPingFinished = true;
        strProblem = "Short payload";
    }

    if (!strProblem.empty())
        LogPrint("net", "pong %s %s: %s, %x expected, %x received, %zu bytes\n", pfrom->addr.ToString(), pfrom->strSubVer,
                 strProblem, nNonceSent, nNonce, nAvail);
    // The start time stays, so an automatic ping is spaced from the last sending: after one sent
    // at 0 s and answered at 1 s, the next is due past 120 s, not 121.
    if (fPingFinished)
        pfrom->nPingNonceSent = 0;
    return true;
}

void SendPing(CNode* pto, bool)
{
    // An automatic ping never replaces an outstanding one; a queued one does.
    const bool fDue = pto->fPingQueued ||
                      (pto->nPingNonceSent == 0 && pto->nPingUsecStart + PING_INTERVAL_MICROS < GetTimeMicros());
    if (!fDue)
        return;
    uint64_t nNonce = 0;
    // Zero is drawn again, since it would read as no ping outstanding.
    while (nNonce == 0)
        GetRandBytes((unsigned char*)&nNonce, sizeof(nNonce));
    pto->fPingQueued = false;
    // Stored before the nonce: CheckTimeouts reads the nonce first, so it cannot pair a new nonce
    // with an old start and drop the peer at once.
    pto->nPingUsecStart = GetTimeMicros();
    pto->nPingNonceSent = nNonce;
    pto->PushMessage("ping", nNonce);
}
