// The one door into the memory pool for a loose transaction, and the store of orphan
// transactions: those that spend outputs of transactions not yet known, kept until their
// parents arrive. The orphan store has no lock of its own; every user holds cs_main.
#ifndef QUARNEL_MEMPOOLACCEPT_H
#define QUARNEL_MEMPOOLACCEPT_H

#include "core.h"
#include "uint256.h"

#include <map>
#include <set>

class CTxMemPool;

// Signature operations a pooled transaction may carry.
static const unsigned int MAX_TX_SIGOPS = 4000;
// Largest encoded size of a transaction kept as an orphan.
static const unsigned int MAX_ORPHAN_TX_SIZE = 5000;
// How many orphans the peer-to-peer layer lets the store hold.
static const unsigned int MAX_ORPHAN_TRANSACTIONS = 10000;

// Runs every check on a loose transaction and on success stores it in pool, tells the
// wallets (SyncTransaction with no block) and logs it. The caller holds cs_main. On
// false the pool is unchanged and the reason is logged; *pfMissingInputs (when given)
// is set when the transaction may become valid once its inputs arrive, and tx.nDoSScore
// holds what the refusal scored. fLimitFree asks for the relay fee (GetMinFee for a
// block of 1000 bytes) instead of the flat MIN_TX_FEE floor.
bool AcceptToMemoryPool(CTxMemPool& pool, const CTransaction& tx, bool fLimitFree, bool* pfMissingInputs);

// Orphans by id.
extern std::map<uint256, CTransaction> mapOrphanTransactions;
// For each transaction id, the ids of the orphans spending one of its outputs.
extern std::map<uint256, std::set<uint256>> mapOrphanTransactionsByPrev;

// Keeps a copy of tx as an orphan; false when it is one already or larger than
// MAX_ORPHAN_TX_SIZE.
bool AddOrphanTx(const CTransaction& tx);
// Forgets the orphan with this id, if any.
void EraseOrphanTx(const uint256& hash);
// Evicts orphans at random until at most nMaxOrphans remain; the number evicted.
unsigned int LimitOrphanTxSize(unsigned int nMaxOrphans);

#endif // QUARNEL_MEMPOOLACCEPT_H
