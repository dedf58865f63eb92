// A node in a test: a fresh data directory and index with the network's genesis block
// loaded, the clock mocked, and a staking key; blocks are built here and go in through
// ProcessBlock, as a peer's or the staker's would. Proof-of-work blocks are ground at the
// network's target; proof-of-stake blocks find their kernel by trying timestamps over
// the key's mature outputs on the branch they extend, carry a signed coinstake and are
// signed with the key.
//
// The test network's easiest proof-of-work target costs about 65536 scrypt hashes per
// block, too slow to grind in every test; its first blocks are therefore pre-mined: a
// fixed key, fixed times and the nonces in kPreminedTestNetNonces (fixturechain.h). A change to how
// those blocks are built makes the nonces stale; the fixture then grinds the blocks
// itself, fails the test and prints the new table.
#ifndef QUARNEL_TEST_BLOCKCHAIN_HARNESS_H
#define QUARNEL_TEST_BLOCKCHAIN_HARNESS_H

#include "addblock.h"
#include "bignum.h"
#include "blockaccept.h"
#include "fixturechain.h"
#include "key.h"
#include "keystore.h"
#include "main.h"
#include "net.h"
#include "sign.h"
#include "test/chain_test_util.h"
#include "test/reset_hooks.h"
#include "txdb-leveldb.h"
#include "utiltime.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace harness {

// The fixed time, spacing, key and pre-mined test-network nonces are the fixture
// tool's (fixturechain.h), so that its chains and the harness's are the same blocks.
static const uint32_t HARNESS_TIME = fixturechain::FIXTURE_TIME;
using fixturechain::POW_SPACING;
using fixturechain::kPreminedBlocks;
using fixturechain::kPreminedOutputs;
using fixturechain::kPreminedTestNetNonces;

// The harness's key: the fixtures' fixed key, so that the pre-mined blocks never change.
CKey HarnessKey();

// The same DER signature with S replaced by n - S: as valid, but not low-S.
std::vector<unsigned char> HighS(const std::vector<unsigned char>& vchDER);

// An output of the harness key that may stake: where it is and what holds it.
struct StakeCandidate {
    COutPoint prevout;
    CTransaction txPrev;
    CBlock blockFrom; // header only
    int nHeight;
};

class BlockChainHarness : public chain_test::NodeTestingSetup
{
protected:
    explicit BlockChainHarness(CChainParams::Network network = CChainParams::REGTEST_NETWORK) : NodeTestingSetup(network) {}

    void SetUp() override;

    void TearDown() override;

    static void ResetNetState();

    // The genesis block written and filed, as start-up does.
    void LoadGenesis();

    // A peer at the given IPv4 address; it is listed in vNodes and lives until the test
    // ends.
    CNode* AddPeer(const char* pszIP = "10.0.0.1", int nVersion = PROTOCOL_VERSION, int nStartingHeight = -1);

    static CBlockIndex* Tip();

    static CBlockIndex* Index(const CBlock& block);

    // After a change to a header: a fresh proof of work from nonce 0 (for a proof-of-work
    // block) or signature (for a proof-of-stake block).
    void Reseal(CBlock& block) const;

    // After a change to a block: the merkle root again, then Reseal.
    void Finish(CBlock& block) const;

    // A proof-of-work block on pprev: a coinbase paying vValues to the key, then vtx.
    // Its time is nTime, or POW_SPACING after its parent (HARNESS_TIME on the genesis).
    // Ground at once, so not for the test network (see the pre-mined chain).
    CBlock NewPoWBlock(const CBlockIndex* pprev, const std::vector<CTransaction>& vtx = {},
                       const std::vector<int64_t>& vValues = {POW_BLOCK_REWARD}, uint32_t nTime = 0);

    // Submits block from pfrom (null: no peer) under cs_main, the clock moved up to its
    // time first. The harness remembers every block it submits.
    bool Submit(CBlock& block, CNode* pfrom = nullptr);

    // n proof-of-work blocks on pprev (the tip when null), each of which must be accepted;
    // the last one's entry.
    CBlockIndex* MinePoW(int n, const CBlockIndex* pprev = nullptr);

    // The pre-mined test-network chain on the genesis block, through ProcessBlock.
    void MinePreminedTestNetChain();

    // The key's unspent outputs on the branch that ends at pprev, with the height of the
    // block that holds them.
    std::vector<StakeCandidate> KeyOutputs(const CBlockIndex* pprev) const;

    // A proof-of-stake block on pprev (the tip when null): the first timestamp from
    // nTimeMin on (a multiple of 16 after the parent) at which one of the key's mature
    // outputs meets the target, its coinstake paying the output and the reward back to
    // the key, then vtx; signed by the key.
    CBlock NewPoSBlock(const CBlockIndex* pprev = nullptr, const std::vector<CTransaction>& vtx = {}, uint32_t nTimeMin = 0);

    // n proof-of-stake blocks on pprev (the tip when null), each of which must be
    // accepted; the last one's entry.
    CBlockIndex* MinePoS(int n, const CBlockIndex* pprev = nullptr);

    // n blocks of one kind on pprev (the tip when null), built but not submitted, so
    // that they can arrive out of order. Each is built on a stand-in entry for the one
    // before, which carries what the next block's target and kernel need.
    // With change, each block is changed and finished again before the next is built on
    // it.
    std::vector<CBlock> BuildAhead(int n, bool fProofOfStake, const CBlockIndex* pprev = nullptr,
                                   const std::function<void(CBlock&)>& change = nullptr);

    // An entry for block on pprev kept outside mapBlockIndex, so that blocks can be
    // built on a block that is not in the tree; it lives as long as the fixture.
    const CBlockIndex* StandIn(const CBlock& block, const CBlockIndex* pprev);

    std::map<uint256, CBlock> mapBlocks;
    std::vector<std::unique_ptr<CNode>> vPeers;

private:
    std::list<uint256> lStandInHashes;
    std::list<CBlockIndex> lStandIns;

    CBlock PoWTemplate(const CBlockIndex* pprev, const std::vector<CTransaction>& vtx, const std::vector<int64_t>& vValues,
                       uint32_t nTime) const;
};

} // namespace harness

#endif // QUARNEL_TEST_BLOCKCHAIN_HARNESS_H
