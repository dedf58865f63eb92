// Relay of transactions and inventory to every peer. A relayed transaction's serialized
// form is kept in the relay map for RELAY_EXPIRY_SECONDS, and getdata requests for it are
// served from there (message handling holds cs_mapRelay while it queues the answer, so
// the requesting peer's cs_vSend is taken inside it). Expired items leave only when a
// later relay runs. Defined with the other network globals in net.cpp; any thread may
// relay.
#ifndef QUARNEL_RELAY_H
#define QUARNEL_RELAY_H

#include "net.h"
#include "protocol.h"
#include "serialize.h"
#include "sync.h"

#include <cstdint>
#include <deque>
#include <map>
#include <utility>

class CTransaction;
class uint256;

static const int64_t RELAY_EXPIRY_SECONDS = 15 * 60;

extern std::map<CInv, CDataStream> mapRelay; // guarded by cs_mapRelay
// (expiry time in Unix seconds, item), in the order the items were relayed.
extern std::deque<std::pair<int64_t, CInv>> vRelayExpiration; // guarded by cs_mapRelay
extern CCriticalSection cs_mapRelay;

// Keeps tx's network form (version PROTOCOL_VERSION) in the relay map and announces it to
// every peer (also declared in net.h). Takes cs_mapRelay, then, after releasing it,
// cs_vNodes.
void RelayTransaction(const CTransaction& tx, const uint256& hash);
// The same with the serialized form given: ss is stored under the item (a copy already
// stored is kept) and tx is not read.
void RelayTransaction(const CTransaction& tx, const uint256& hash, const CDataStream& ss);
// Queues the item for announcement on every peer not known to have it. Takes cs_vNodes
// and each peer's cs_inventory; never a peer's cs_vSend.
void RelayInventory(const CInv& inv);

#endif // QUARNEL_RELAY_H
