/*
 * Rebuilds the block index in memory from the database, checks the recent blocks against their
 * records on disk and starts a new chain when the index is empty. LoadBlockIndex takes cs_main for
 * the whole run: LoadBlockTree fills mapBlockIndex and the best-chain globals, then
 * VerifyBlockIndex walks back from pindexBest and, on a finding, has SetBestChain move the tip
 * below it. The genesis block is written only if the map is still empty after that. Entries point
 * at each other and at keys inside mapBlockIndex, so they depend on the map's nodes staying in
 * place. PrintBlockTree logs the finished tree, taking no lock.
 */
#include "blockload.h"

#include "addblock.h"
#include "bestchain.h"
#include "bignum.h"
#include "blockaccept.h"
#include "blockfile.h"
#include "chain.h"
#include "chainparams.h"
#include "checkpoints.h"
#include "kernel.h"
#include "txdb-leveldb.h"
#include "txvalidation.h"
#include "util.h"
#include "utilstrencodings.h"
#include "utiltime.h"

#include <boost/thread/thread.hpp>

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

// The entry filed under hash, created blank when missing; null for the zero hash.
static CBlockIndex* InsertBlockIndex(const uint256& hash) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    AssertLockHeld(cs_main);
    // A record without a predecessor or successor stores the zero hash; the null returned for it
    // is what ends a walk along pprev or pnext.
    if (hash == uint256())
        return nullptr;

    // One search serves both uses: lower_bound finds the entry if it exists and otherwise gives
    // the place where emplace_hint inserts it.
    std::map<uint256, CBlockIndex*>::iterator mi = mapBlockIndex.lower_bound(hash);
    if (mi != mapBlockIndex.end() && mi->first == hash)
        return mi->second;

    CBlockIndex* pindexNew = new CBlockIndex();
    mi = mapBlockIndex.emplace_hint(mi, hash, pindexNew);
    // The hash is stored once, as the map's key. A std::map node never moves, so this address
    // holds for as long as the entry stays in the map.
    pindexNew->phashKey = &mi->first;
    return pindexNew;
}

// Returns true for a database that holds no chain yet, leaving the map empty and pindexBest
// untouched; the caller tells that case apart by looking at both.
bool LoadBlockTree(CTxDB& txdb)
{
    AssertLockHeld(cs_main);
    if (!mapBlockIndex.empty())
        return true;

    // Block index keys share their length byte, so they form one run from the lowest.
    CDataStream ssStartKey(STREAM_DISK, CLIENT_VERSION);
    ssStartKey.reserve(64);
    ssStartKey << std::make_pair(std::string("blockindex"), uint256());
    const bool fOpen = txdb.ScanRecords(ssStartKey, "blockindex", [](CDataStream& ssValue) {
        AssertLockHeld(cs_main); // run by ScanRecords on this thread
        CDiskBlockIndex diskindex;
        ssValue >> diskindex;

        // The key's hash is not trusted: the entry is filed under the record's own.
        const uint256 blockHash = diskindex.GetBlockHash();

        // Records arrive in key order, not by height, so a block may be read before its parent.
        // The parent then gets a blank entry that pprev can already point to, and its own record
        // fills that same entry later. Heights and trust of neighbours therefore cannot be used
        // inside this callback.
        CBlockIndex* pindexNew = InsertBlockIndex(blockHash);
        pindexNew->pprev = InsertBlockIndex(diskindex.hashPrevBlock);
        pindexNew->pnext = InsertBlockIndex(diskindex.hashNextBlock);
        pindexNew->nFile = diskindex.nFile;
        pindexNew->nBlockPos = diskindex.nBlockPos;
        pindexNew->nHeight = diskindex.nHeight;
        pindexNew->nMint = diskindex.nMint;
        pindexNew->nMoneySupply = diskindex.nMoneySupply;
        pindexNew->nFlags = diskindex.nFlags;
        pindexNew->nStakeModifier = diskindex.nStakeModifier;
        pindexNew->nStakeModifierV2 = diskindex.nStakeModifierV2;
        pindexNew->prevoutStake = diskindex.prevoutStake;
        pindexNew->nStakeTime = diskindex.nStakeTime;
        pindexNew->hashProof = diskindex.hashProof;
        pindexNew->nVersion = diskindex.nVersion;
        pindexNew->hashMerkleRoot = diskindex.hashMerkleRoot;
        pindexNew->nTime = diskindex.nTime;
        pindexNew->nBits = diskindex.nBits;
        pindexNew->nNonce = diskindex.nNonce;

        if (pindexGenesisBlock == nullptr && blockHash == Params().GenesisHash())
            pindexGenesisBlock = pindexNew;

        // Side branches are included, since every stored proof-of-stake record passes here, not
        // just those of the best chain.
        if (pindexNew->IsProofOfStake())
            setStakeSeen.insert(std::make_pair(pindexNew->prevoutStake, pindexNew->nStakeTime));
    });
    if (!fOpen)
        return error("CTxDB::LoadBlockIndex() : database not open");
    boost::this_thread::interruption_point();

    // Cumulative trust in one pass from the lowest height up. Every walk back through
    // pprev relies on heights falling strictly; a record that breaks this (only a damaged
    // index can) would make such walks loop, so the load fails instead.
    std::vector<std::pair<int, CBlockIndex*>> vSortedByHeight;
    vSortedByHeight.reserve(mapBlockIndex.size());
    // This has to wait for the end of the scan, when parents have their real heights. Only the
    // direction is tested: a parent at 3 under a child at 5 passes, a parent at 5 under a child at
    // 5 fails.
    for (const std::pair<const uint256, CBlockIndex*>& item : mapBlockIndex) {
        CBlockIndex* pindex = item.second;
        if (pindex->pprev && pindex->pprev->nHeight >= pindex->nHeight)
            return error("CTxDB::LoadBlockIndex() : block %s at height %d follows a block at height %d",
                         item.first.ToString(), pindex->nHeight, pindex->pprev->nHeight);
        vSortedByHeight.push_back(std::make_pair(pindex->nHeight, pindex));
    }
    // Pairs sort by height first, then by pointer. The order within one height does not matter,
    // because the check above rules out a parent at the same height as its child.
    std::sort(vSortedByHeight.begin(), vSortedByHeight.end());
    for (const std::pair<int, CBlockIndex*>& item : vSortedByHeight) {
        CBlockIndex* pindex = item.second;
        // The parent's sum is final by now, as it sorts earlier. Block trusts of 10, 5 and 7 along
        // a branch give cumulative values of 10, 15 and 22.
        pindex->nCumulativeTrust = (pindex->pprev ? pindex->pprev->nCumulativeTrust : uint256()) + pindex->GetBlockTrust();
    }

    // No best-chain record is normal for a new database, which has no genesis entry either. With a
    // genesis entry present the index is incomplete and the load fails.
    if (!txdb.ReadHashBestChain(hashBestChain)) {
        if (pindexGenesisBlock == nullptr)
            return true;
        return error("CTxDB::LoadBlockIndex() : hashBestChain not loaded");
    }
    std::map<uint256, CBlockIndex*>::iterator mi = mapBlockIndex.find(hashBestChain);
    if (mi == mapBlockIndex.end())
        return error("CTxDB::LoadBlockIndex() : hashBestChain not found in the block index");
    // These globals are copied from the entry, so this must follow the trust pass; earlier,
    // nCumulativeTrust would not have been computed.
    pindexBest = mi->second;
    nBestHeight = pindexBest->nHeight;
    nBestChainTrust = pindexBest->nCumulativeTrust;

    LogPrintf("LoadBlockIndex(): hashBestChain=%s  height=%d  trust=%s  date=%s\n",
              hashBestChain.ToString(), nBestHeight, CBigNum(nBestChainTrust).ToString(),
              DateTimeStrFormat("%x %H:%M:%S", pindexBest->GetBlockTime()));

    CBigNum bnBestInvalidTrust;
    // The result is not tested: a database without this record does not stop the load.
    txdb.ReadBestInvalidTrust(bnBestInvalidTrust);
    nBestInvalidTrust = bnBestInvalidTrust.getuint256();
    return true;
}

// The levels add up: 1 runs CheckBlock, 2 and 3 compare transaction index records with the block
// files, 4 looks at recorded spends, 5 at the inputs' previous outputs, 6 reads the spending
// transactions, and 7 turns on CheckBlock's last argument. Findings do not make this fail; they
// choose the block the tip is moved back to.
bool VerifyBlockIndex(CTxDB& txdb)
{
    AssertLockHeld(cs_main);
    const int nCheckLevel = (int)GetArg("-checklevel", (int64_t)DEFAULT_CHECKLEVEL);
    int nCheckDepth = (int)GetArg("-checkblocks", (int64_t)DEFAULT_CHECKBLOCKS);
    if (nCheckDepth == 0)
        nCheckDepth = 1000000000;
    // With the tip at 500, a depth of 100 gives a lowest height of 400, which is still checked,
    // and a depth of 0 becomes 500 and reaches down to the genesis block. A negative depth passes
    // this cap, puts the lowest height above the tip and so checks nothing.
    if (nCheckDepth > nBestHeight)
        nCheckDepth = nBestHeight;
    LogPrintf("Verifying last %i blocks at level %i\n", nCheckDepth, nCheckLevel);

    // Widened: a depth near the negative limit would overflow the subtraction.
    const int64_t nLowestHeight = (int64_t)nBestHeight - nCheckDepth;

    CBlockIndex* pindexFork = nullptr;
    // Positions of the main-chain blocks visited so far: a recorded spend must lie in one.
    std::map<std::pair<unsigned int, unsigned int>, CBlockIndex*> mapBlockPos;

    // The genesis block is valid by definition and never checked.
    for (CBlockIndex* pindex = pindexBest; pindex && pindex->pprev; pindex = pindex->pprev) {
        boost::this_thread::interruption_point();
        if (pindex->nHeight < nLowestHeight)
            break;

        CBlock block;
        // An unreadable block ends the load, unlike one that can be read but is found wrong.
        if (!ReadBlockFromDisk(block, pindex))
            return error("LoadBlockIndex() : block.ReadFromDisk failed");

        // Everything found below leads to the same repair; the lowest finding wins because
        // the walk runs downwards.
        if (nCheckLevel > 0 && !CheckBlock(block, true, true, (nCheckLevel > 6))) {
            LogPrintf("LoadBlockIndex() : *** found bad block at %d, hash=%s\n", pindex->nHeight,
                      pindex->GetBlockHash().ToString());
            // The loop condition guarantees a parent. Findings at 480 and then 450 leave 449 here,
            // so both bad blocks end up above the new tip.
            pindexFork = pindex->pprev;
        }

        if (nCheckLevel <= 1)
            continue;

        // Entered before the transactions are examined, because an output may be spent within its
        // own block. Any other spender lies higher in the chain and was visited earlier in this
        // downward walk.
        mapBlockPos[std::make_pair(pindex->nFile, pindex->nBlockPos)] = pindex;
        for (const CTransaction& tx : block.vtx) {
            const uint256 hashTx = tx.GetHash();
            CTxIndex txindex;
            if (txdb.ReadTxIndex(hashTx, txindex)) {
                // At level 2 only records that name another block are read: a txid that also
                // occurs there passes, as does any record of a transaction really found there.
                if (nCheckLevel > 2 || pindex->nFile != txindex.pos.nFile || pindex->nBlockPos != txindex.pos.nBlockPos) {
                    CTransaction txFound;
                    if (!ReadTransactionFromDisk(txFound, txindex.pos)) {
                        LogPrintf("LoadBlockIndex() : *** cannot read mislocated transaction %s\n", hashTx.ToString());
                        pindexFork = pindex->pprev;
                    } else if (txFound.GetHash() != hashTx) {
                        LogPrintf("LoadBlockIndex(): *** invalid tx position for %s\n", hashTx.ToString());
                        pindexFork = pindex->pprev;
                    }

                    // From level 4 on the enclosing condition always holds, so the spends of every
                    // indexed transaction are examined, not only those of mislocated ones.
                    if (nCheckLevel > 3) {
                        for (unsigned int nOutput = 0; nOutput < txindex.vSpent.size(); nOutput++) {
                            // Slot n of vSpent belongs to output n and holds the position of the
                            // transaction spending it; a null position means unspent.
                            const CDiskTxPos& txpos = txindex.vSpent[nOutput];
                            if (txpos.IsNull())
                                continue;
                            if (!mapBlockPos.count(std::make_pair(txpos.nFile, txpos.nBlockPos))) {
                                LogPrintf("LoadBlockIndex(): *** found bad spend at %d, hashBlock=%s, hashTx=%s\n",
                                          pindex->nHeight, pindex->GetBlockHash().ToString(), hashTx.ToString());
                                pindexFork = pindex->pprev;
                            }
                            if (nCheckLevel > 5) {
                                CTransaction txSpend;
                                if (!ReadTransactionFromDisk(txSpend, txpos)) {
                                    LogPrintf("LoadBlockIndex(): *** cannot read spending transaction of %s:%i from disk\n",
                                              hashTx.ToString(), nOutput);
                                    pindexFork = pindex->pprev;
                                } else if (!CheckTransaction(txSpend)) {
                                    LogPrintf("LoadBlockIndex(): *** spending transaction of %s:%i is invalid\n",
                                              hashTx.ToString(), nOutput);
                                    pindexFork = pindex->pprev;
                                } else {
                                    // Both the hash and the output number must match: a
                                    // transaction that spends only output 0 does not justify a
                                    // spend recorded for output 1.
                                    bool fFound = false;
                                    for (const CTxIn& txin : txSpend.vin)
                                        if (txin.prevout.hash == hashTx && txin.prevout.n == nOutput)
                                            fFound = true;
                                    if (!fFound) {
                                        LogPrintf("LoadBlockIndex(): *** spending transaction of %s:%i does not spend it\n",
                                                  hashTx.ToString(), nOutput);
                                        pindexFork = pindex->pprev;
                                    }
                                }
                            }
                        }
                    }
                }
            }

            if (nCheckLevel > 4) {
                // The reverse of the spend test: each input must have left its mark in the
                // previous transaction's record. Inputs whose previous transaction is not indexed
                // are passed over, as with a coinbase input, which refers to none.
                for (const CTxIn& txin : tx.vin) {
                    CTxIndex txindexPrev;
                    if (!txdb.ReadTxIndex(txin.prevout.hash, txindexPrev))
                        continue;
                    // The range test comes first and protects the access after it. Output 2 of a
                    // record with two slots counts as unspent.
                    if (txin.prevout.n >= txindexPrev.vSpent.size() || txindexPrev.vSpent[txin.prevout.n].IsNull()) {
                        LogPrintf("LoadBlockIndex(): *** found unspent prevout %s:%i in %s\n", txin.prevout.hash.ToString(),
                                  txin.prevout.n, hashTx.ToString());
                        pindexFork = pindex->pprev;
                    }
                }
            }
        }
    }

    // Repair waits until the walk is over, so the tip moves once, to the lowest block chosen,
    // rather than once per finding.
    if (pindexFork) {
        boost::this_thread::interruption_point();
        LogPrintf("LoadBlockIndex() : *** moving best chain pointer back to block %d\n", pindexFork->nHeight);
        CBlock block;
        if (!ReadBlockFromDisk(block, pindexFork))
            return error("LoadBlockIndex() : block.ReadFromDisk failed");
        // A failed switch logs its own errors; loading goes on with whatever tip it left.
        CTxDB txdbRepair("r+");
        SetBestChain(block, txdbRepair, pindexFork);
    }
    return true;
}

bool LoadBlockIndex(bool fAllowNew)
{
    LOCK(cs_main);

    if (TestNet()) {
        nStakeMinConfirmations = 10;
        nCoinbaseMaturity = 10;
    }

    {
        CTxDB txdb("cr+");
        // Must be read before LoadBlockTree fills the map; afterwards a fresh load and a repeated
        // call look the same.
        const bool fAlreadyLoaded = !mapBlockIndex.empty();
        if (!LoadBlockTree(txdb))
            return false;
        // The recent blocks are checked once, right after the tree came from the index.
        if (!fAlreadyLoaded && pindexBest && !VerifyBlockIndex(txdb))
            return false;
    }

    if (mapBlockIndex.empty()) {
        if (!fAllowNew)
            return false;

        const CBlock& genesis = Params().GenesisBlock();
        unsigned int nFile = 0;
        unsigned int nBlockPos = 0;
        // The record goes to disk first because the index entry needs the file number and offset
        // that this call returns.
        if (!WriteBlockToDisk(genesis, nFile, nBlockPos, IsBlockFileSyncDue()))
            return error("LoadBlockIndex() : writing genesis block to disk failed");
        if (!AddToBlockIndex(genesis, nFile, nBlockPos, Params().GenesisHash()))
            return error("LoadBlockIndex() : genesis block not accepted");
    }

    return true;
}

// Unlocked by contract (start-up, before other threads run), so not analysed.
void PrintBlockTree() NO_THREAD_SAFETY_ANALYSIS
{
    // Entries know their parent but not all their children, so the links are inverted here. The
    // genesis block falls under the null key.
    std::map<CBlockIndex*, std::vector<CBlockIndex*>> mapNext;
    for (const std::pair<const uint256, CBlockIndex*>& item : mapBlockIndex)
        mapNext[item.second->pprev].push_back(item.second);

    if (pindexGenesisBlock == nullptr)
        return;

    // An explicit stack replaces recursion, which would otherwise go as deep as the chain is long.
    // Each item is a column and the block to print there.
    std::vector<std::pair<int, CBlockIndex*>> vStack;
    vStack.push_back(std::make_pair(0, pindexGenesisBlock));
    int nPrevCol = 0;
    while (!vStack.empty()) {
        const int nCol = vStack.back().first;
        CBlockIndex* pindex = vStack.back().second;
        vStack.pop_back();

        // A split opens a column; returning to a lower column closes the ones above it.
        if (nCol > nPrevCol) {
            // Opening column 2 prints one bar and then the fork, "| |\".
            for (int i = 0; i < nCol - 1; i++)
                LogPrintf("| ");
            LogPrintf("|\\\n");
        } else if (nCol < nPrevCol) {
            // Going back from column 2 to column 1 prints "| |", which leaves column 1 open and
            // drops the one to its right.
            for (int i = 0; i < nCol; i++)
                LogPrintf("| ");
            LogPrintf("|\n");
        }
        nPrevCol = nCol;

        for (int i = 0; i < nCol; i++)
            LogPrintf("| ");

        CBlock block;
        // A failed read still gives a line: height, position and mint come from the index entry,
        // the rest from the emptied block.
        if (!ReadBlockFromDisk(block, pindex))
            block.SetNull();
        LogPrintf("%d (%u,%u) %s  %08x  %s  mint %7s  tx %u\n", pindex->nHeight, pindex->nFile, pindex->nBlockPos,
                  block.GetHash().ToString(), block.nBits, DateTimeStrFormat("%x %H:%M:%S", block.GetBlockTime()),
                  FormatMoney(pindex->nMint), (unsigned int)block.vtx.size());

        // The main chain stays in its column; the stack is last-in first-out, so side
        // branches print before the main chain goes on.
        std::vector<CBlockIndex*>& vNext = mapNext[pindex];
        // The child moved to slot 0 inherits its parent's column. A block without children has an
        // empty list, so the next item popped is the nearest branch still waiting.
        for (unsigned int i = 0; i < vNext.size(); i++) {
            if (vNext[i]->pnext) {
                std::swap(vNext[0], vNext[i]);
                break;
            }
        }
        // Three children of a block in column 1 get columns 1, 2 and 3 and are popped as 3, 2, 1.
        for (unsigned int i = 0; i < vNext.size(); i++)
            vStack.push_back(std::make_pair(nCol + (int)i, vNext[i]));
    }
}
