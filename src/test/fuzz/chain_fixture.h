// A small regression-test node for the targets that need a chain (message handling,
// RPC): a data directory of its own, block files and index, the genesis block and a
// few proof-of-work blocks whose coinbases pay an anyone-can-spend output (OP_TRUE), so
// that an input can spend them without a key. Coinbases mature after
// FIXTURE_MATURITY blocks here, so the early ones are spendable.
#ifndef QUARNEL_TEST_FUZZ_CHAIN_FIXTURE_H
#define QUARNEL_TEST_FUZZ_CHAIN_FIXTURE_H

#include "core.h"

#include <vector>

namespace fuzz {

static const int FIXTURE_BLOCKS = 12;
static const int FIXTURE_MATURITY = 4;

// Builds the node (again, from nothing, when it was built before). Selects the
// regression-test network and mocks the clock at the tip's time.
void StartChain();

// The fixture's blocks in height order, genesis first.
const std::vector<CBlock>& ChainBlocks();

// Puts back what an input may have changed: the memory pool and orphan pools, the
// clock; and the whole chain when a block was added to it.
void RestoreChain();

} // namespace fuzz

#endif // QUARNEL_TEST_FUZZ_CHAIN_FIXTURE_H
