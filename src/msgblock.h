// Block download and the chain's traffic: "getblocks" (up to MAX_GETBLOCKS_SZ block
// items announced after a locator, the last one remembered in the peer's hashContinue so
// that serving it prompts the next batch), "getheaders" (up to MAX_HEADERS_RESULTS
// headers from the block index), and the received "tx" and "block", which go to the
// memory pool and the chain. An accepted transaction is relayed, and so is every orphan
// transaction it made valid. The chain's denial-of-service score of a refused
// transaction or block is added to the sender's misbehaviour.
//
// All on the message thread, under cs_main for the chain work; the download starts from
// the sending step SendStartSync.
#ifndef QUARNEL_MSGBLOCK_H
#define QUARNEL_MSGBLOCK_H

#include <cstdint>

class CDataStream;
class CNode;

// Block items announced per "getblocks", and headers per "headers".
static const int MAX_GETBLOCKS_SZ = 500;
static const unsigned int MAX_HEADERS_RESULTS = 2000;

bool ProcessGetBlocksMessage(CNode* pfrom, CDataStream& vRecv, int64_t nTimeReceived);
bool ProcessGetHeadersMessage(CNode* pfrom, CDataStream& vRecv, int64_t nTimeReceived);
bool ProcessTxMessage(CNode* pfrom, CDataStream& vRecv, int64_t nTimeReceived);
// Ignored (true) while a block import runs.
bool ProcessBlockMessage(CNode* pfrom, CDataStream& vRecv, int64_t nTimeReceived);

// Sending step: when the message thread chose the peer to download from (fStartSync)
// and no import runs, asks it for the blocks after our best block.
void SendStartSync(CNode* pto, bool fSendTrickle);

// Asks the peer for the batch after the full batch it announced last (pfrom->hashBatchEnd),
// while that one is still arriving; clears the trigger. The caller holds cs_main.
void PushGetBlocksAfterBatch(CNode* pfrom);

#endif // QUARNEL_MSGBLOCK_H
