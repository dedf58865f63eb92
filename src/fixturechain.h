// The fixed parts of the project's fixture chains, shared by the fixture tool
// (quarnel-fixture) and the unit tests' block-chain harness, so that both build the same
// blocks: a fixed key, fixed block times, and the nonces of the test network's
// pre-mined proof-of-work blocks (its easiest target costs about 65536 scrypt hashes per
// block, too slow to grind for every test). A change to how those blocks are built makes
// the nonces stale; the harness then grinds them itself and prints the new table.
#ifndef QUARNEL_FIXTURECHAIN_H
#define QUARNEL_FIXTURECHAIN_H

#include "key.h"

#include <cstdint>

namespace fixturechain {

// Time of the first block above the genesis block; after every protocol switch.
static const uint32_t FIXTURE_TIME = 1700000000;
// Header times of consecutive proof-of-work blocks are this far apart.
static const uint32_t POW_SPACING = 64;

// The pre-mined test-network chain: heights 1 to 10, each block's coinbase paying
// kPreminedOutputs equal parts of the proof-of-work reward to FixtureKey's public key
// (pay-to-public-key); block h has time FIXTURE_TIME + (h - 1) * POW_SPACING.
static const int kPreminedBlocks = 10;
static const int kPreminedOutputs = 4;
static const uint32_t kPreminedTestNetNonces[kPreminedBlocks] = {47288, 335419, 27803, 44569, 1212,
                                                                  2761,  7687,   25661, 326815, 103831};

// The fixtures' key: a fixed secret (bytes 1 to 32), so that their blocks never change.
// Known to everyone: never for real coins.
inline CKey FixtureKey()
{
    unsigned char vch[32];
    for (int i = 0; i < 32; i++)
        vch[i] = (unsigned char)(i + 1);
    CKey key;
    key.SetFromSecret(vch, vch + 32, true);
    return key;
}

} // namespace fixturechain

#endif // QUARNEL_FIXTURECHAIN_H
