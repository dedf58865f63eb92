// The "alert" message: an alert received from a peer is checked and stored by the chain
// (CAlert::ProcessAlert) and, when accepted, offered to every connected peer; a refused
// one scores the sender. CAlert::RelayTo, the offer to one peer, is defined here.
//
// On the message thread, with the sender's cs_vRecvMsg held; relaying holds cs_vNodes,
// then cs_mapAlerts for the peer's known set, then that peer's cs_vSend.
#ifndef QUARNEL_MSGALERT_H
#define QUARNEL_MSGALERT_H

#include <cstdint>

class CDataStream;
class CNode;

// Misbehaviour score of an alert that ProcessAlert refuses.
static const int ALERT_REFUSED_SCORE = 10;

// "alert": ignored when already exchanged with this peer; otherwise processed, and
// relayed when accepted or scored when refused. Always true.
bool ProcessAlertMessage(CNode* pfrom, CDataStream& vRecv, int64_t nTimeReceived);

// Offers every stored alert to a peer that just finished its handshake. Takes
// cs_mapAlerts.
void RelayAlertsTo(CNode* pnode);

#endif // QUARNEL_MSGALERT_H
