// The chain subsystem's umbrella header: cs_main, the block tree and its globals, the
// difficulty and reward rules, checkpoints and the initial-download test, and the block
// files. Each component declares its own names in its own header; this file gathers
// them, and each later component of the chain adds its header in a section below. The
// index database (txdb-leveldb.h) stays out: include it where records are read.
#ifndef QUARNEL_MAIN_H
#define QUARNEL_MAIN_H

// Block index and chain state: cs_main, CBlockIndex, CDiskBlockIndex, mapBlockIndex,
// pindexBest, nBestHeight, FindBlockByHeight, the locator's lookups.
#include "chain.h"
// Targets, proof of work, block trust, rewards.
#include "pow.h"
// Hard and sync checkpoints, IsInitialBlockDownload.
#include "checkpoints.h"
// Block files, CDiskTxPos, reading and writing blocks, CheckDiskSpace.
#include "blockfile.h"

// The memory pool: CTxMemPool, CInPoint, mempool.
#include "txmempool.h"
// Transaction checks, standardness, fees, sig-op counts, fetching, connecting and
// releasing inputs: MapPrevTx, CheckTransaction, FetchInputs, ConnectInputs, ...
#include "txvalidation.h"
// Wallet notifications: CWalletInterface, RegisterWallet, SyncWithWallets, g_signals.
#include "walletinterface.h"
// AcceptToMemoryPool and the orphan transactions.
#include "mempoolaccept.h"
// CMerkleTx, the depth of index entries, GetTransaction.
#include "merkletx.h"
// The proof-of-stake kernel: stake modifiers, CheckProofOfStake, CheckKernel, the
// coinstake timestamp rule, nStakeMinAge and nStakeMinConfirmations.
#include "kernel.h"
// Block checks and acceptance: ProcessBlock, CheckBlock, AcceptBlock, the orphan blocks,
// fImporting.
#include "blockaccept.h"
// Connecting and disconnecting blocks, extending the tip and reorganising: ConnectBlock,
// DisconnectBlock, SetBestChain.
#include "bestchain.h"
// Filing a written block in the block tree with its stake data: AddToBlockIndex.
#include "addblock.h"
// Start-up loading of the block tree with the genesis block and the check and repair of
// recent blocks: LoadBlockIndex, PrintBlockTree.
#include "blockload.h"
// Importing block files on their own thread: LoadExternalBlockFile, ThreadImport.
#include "blockimport.h"

#endif // QUARNEL_MAIN_H
