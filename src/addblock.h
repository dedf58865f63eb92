// Filing a block that is already in the block files in the block tree: its entry with
// height, cumulative trust, proof-of-stake data, entropy bit, proof hash and both stake
// modifiers, the entry's stored record, and the switch of the best chain to it when its
// branch has gained the most trust.
#ifndef QUARNEL_ADDBLOCK_H
#define QUARNEL_ADDBLOCK_H

class CBlock;
class uint256;

// Adds block, written to block file nFile at nBlockPos, to mapBlockIndex (and its stake
// to setStakeSeen), stores its record in its own index batch and calls SetBestChain when
// its cumulative trust exceeds nBestChainTrust. Callers: block acceptance, and start-up
// for the genesis block; both hold cs_main. A known hash or a failing stake modifier
// changes nothing; a failed commit or chain switch returns false with the entry kept.
// Whenever the block became the tip, the wallets hear UpdatedTransaction for the
// coinbase of the block that became the tip before it here (zero the first time).
bool AddToBlockIndex(const CBlock& block, unsigned int nFile, unsigned int nBlockPos, const uint256& hashProof);

#endif // QUARNEL_ADDBLOCK_H
