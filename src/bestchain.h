// Moving the best chain. Connecting a block checks every transaction against the outputs
// it spends, enforces the reward limits, records mint and money supply and writes the
// transaction index; disconnecting undoes those index changes. SetBestChain extends the
// tip, or reorganises to a branch with more trust (disconnect and connect in one index
// batch), and then updates the chain globals, tells the wallets and runs -blocknotify.
//
// Everything here runs under cs_main. Index changes reach the database only when the
// caller's batch commits; in-memory pnext links change only after a commit.
#ifndef QUARNEL_BESTCHAIN_H
#define QUARNEL_BESTCHAIN_H

class CBlock;
class CBlockIndex;
class CTxDB;

// Connects block, described by pindex (written at pindex->nFile/nBlockPos, pprev set),
// inside txdb's open batch: the spent marks and records of its transactions, pindex's
// record with nMint and nMoneySupply (also set in memory) and the parent's record
// pointing forward to it; the wallets hear of each transaction once the batch commits
// (CTxDB::OnCommit). On false the batch holds partial changes and must be discarded;
// block.nDoSScore carries the score. The input scripts run on the script threads when
// there are any (txvalidation.h); the outcome, the message and the scores are those of
// checking every input in order on this thread.
bool ConnectBlock(const CBlock& block, CTxDB& txdb, CBlockIndex* pindex);

// The reverse inside txdb's open batch: releases the inputs (last transaction first),
// erases the block's transaction records, clears the parent's forward hash; the wallets
// hear of each transaction once the batch commits. On false the batch must be discarded.
bool DisconnectBlock(const CBlock& block, CTxDB& txdb, CBlockIndex* pindex);

// Extends the tip by block, whose parent is the tip, inside txdb's open batch and
// commits it; takes the block's transactions and their conflicts out of the memory
// pool. On a failed connect the batch is discarded and the chain recorded as invalid.
// The chain globals are left to SetBestChain.
bool SetBestChainInner(const CBlock& block, CTxDB& txdb, CBlockIndex* pindexNew);

// Makes pindexNew (the entry of block) the tip: stores the genesis block's hash, extends
// the tip, or reorganises. txdb must have no open batch. On false the database and the
// chain globals still name the old tip, except when a block after the reorganisation
// proper fails: the tip is then the last block that connected, in memory and on disk.
bool SetBestChain(const CBlock& block, CTxDB& txdb, CBlockIndex* pindexNew);

#endif // QUARNEL_BESTCHAIN_H
