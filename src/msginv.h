// Inventory: blocks and transactions announced by their items in "inv", requested with
// "getdata" and delivered as "block" and "tx", or answered with "notfound". The "inv"
// handler schedules requests on the peer (CNode::AskFor); the sending steps here turn the
// peer's queues into this node's own "inv" announcements (transactions trickle) and its
// "getdata" requests. Requests a peer makes of us wait in its vRecvGetData and are served
// by ProcessGetData: at most one block per call, none while the peer's send queue is at
// its limit, so a slow reader cannot make the node buffer without bound.
//
// All on the message thread. The handlers and ProcessGetData hold cs_main while they work
// (ProcessGetData takes cs_mapRelay inside it and queues answers inside both); the
// sending steps run under cs_main with the peer's cs_vSend held and take only the peer's
// leaf cs_inventory.
#ifndef QUARNEL_MSGINV_H
#define QUARNEL_MSGINV_H

#include <cstddef>
#include <cstdint>

class CDataStream;
class CInv;
class CNode;
class CTxDB;

// Most items a peer may send in one "inv" or "getdata", and most ids one "mempool"
// answer announces.
static const unsigned int MAX_INV_SZ = 50000;
// Most entries in one "inv" or "getdata" this node builds.
static const size_t MAX_SEND_INV_BATCH = 1000;

// Whether the item needs no request: a pooled, orphan or indexed transaction, or a block
// in the block tree or the orphan pool; an item of unknown type always counts as had.
// The caller holds cs_main.
bool AlreadyHave(CTxDB& txdb, const CInv& inv);

// "inv": each item is noted as known to the peer and, when new, requested (not during a
// block import); a known orphan block or the last known block of the batch asks the
// peer for the blocks that follow.
bool ProcessInvMessage(CNode* pfrom, CDataStream& vRecv, int64_t nTimeReceived);
// "getdata": the items join the peer's vRecvGetData, which is then served.
bool ProcessGetDataMessage(CNode* pfrom, CDataStream& vRecv, int64_t nTimeReceived);
// "mempool": one "inv" of the first MAX_INV_SZ pooled transaction ids.
bool ProcessMempoolMessage(CNode* pfrom, CDataStream& vRecv, int64_t nTimeReceived);

// Serves the peer's queued requests from the front: blocks from the block files,
// transactions from the relay map or the memory pool, "notfound" for unknown
// transactions. Stops after one block or when the peer's send queue reaches its limit.
// A stored block that cannot be read back intact is skipped with a log line. The caller
// holds pfrom->cs_vRecvMsg.
void ProcessGetData(CNode* pfrom);

// Sending step: the queued announcements not known to the peer, in "inv" messages of at
// most MAX_SEND_INV_BATCH items. Outside the trickle pass a transaction goes out only
// when its salted hash has its two lowest bits clear; the rest wait for the peer's
// trickle pass.
void SendInventory(CNode* pto, bool fSendTrickle);
// Sending step: "getdata" for every scheduled request that is due and not had by now.
void SendGetDataRequests(CNode* pto, bool fSendTrickle);

#endif // QUARNEL_MSGINV_H
