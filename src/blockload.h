// Bringing the block tree into memory at start-up: the index database is opened and
// loaded, a new node writes and files its network's genesis block, and the most recent
// main-chain blocks are checked against the block files and the transaction index. When
// that check finds damage, the best chain moves back below the lowest damaged block, so
// the node fetches and connects the chain again from there.
#ifndef QUARNEL_BLOCKLOAD_H
#define QUARNEL_BLOCKLOAD_H

class CTxDB;

// Defaults of -checklevel (how thorough the check of each recent block is; levels are
// cumulative, 0 only reads the blocks, 7 adds block signatures) and -checkblocks (how
// many blocks below the tip are checked; 0 means the whole chain).
static const int DEFAULT_CHECKLEVEL = 1;
static const int DEFAULT_CHECKBLOCKS = 500;

// Start-up's one call into the chain: takes cs_main, sets the test network's coinbase
// maturity and stake confirmations to 10, opens the index ("cr+"), loads it, checks the
// recent blocks and, on an empty index with fAllowNew, writes and files the genesis
// block. False is fatal for start-up. Errors opening or reading the database (a LevelDB
// read error on the version record among them) are thrown, not returned.
bool LoadBlockIndex(bool fAllowNew = true);

// Builds the block tree from the index's block records (each entry filed under its
// record's own hash, blank entries for hashes a record names but none holds), sums the
// trust from the lowest height up and restores the best chain and the highest invalid
// trust. The caller holds cs_main. True at once when the tree is already loaded, and true
// with no best chain for an index that has none and no genesis block; a record that does
// not decode throws. Its errors are logged as "CTxDB::LoadBlockIndex()".
bool LoadBlockTree(CTxDB& txdb);

// Run by LoadBlockIndex(bool) once the tree is loaded with a best chain: checks the
// blocks from the tip down to -checkblocks below it at -checklevel and, on damage, moves
// the best chain back through a second, writing access object. False only when a block
// of the walk or the block to move back to cannot be read. The caller holds cs_main; a
// pending thread interruption is raised from it.
bool VerifyBlockIndex(CTxDB& txdb);

// Writes the whole block tree, side branches indented, to the debug log. Reads the tree
// without a lock: only for start-up, before other threads change it.
void PrintBlockTree();

#endif // QUARNEL_BLOCKLOAD_H
