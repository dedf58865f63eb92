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
inline CKey HarnessKey() { return fixturechain::FixtureKey(); }

// The same DER signature with S replaced by n - S: as valid, but not low-S.
inline std::vector<unsigned char> HighS(const std::vector<unsigned char>& vchDER)
{
    const size_t nLenR = vchDER[3];
    const size_t nLenS = vchDER[5 + nLenR];
    CBigNum bnS;
    {
        std::vector<unsigned char> vchS(vchDER.begin() + 6 + nLenR, vchDER.begin() + 6 + nLenR + nLenS);
        BN_bin2bn(vchS.data(), (int)vchS.size(), bnS.get());
    }
    CBigNum bnOrder;
    bnOrder.SetHex("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141");
    const CBigNum bnHighS = bnOrder - bnS;
    std::vector<unsigned char> vchHighS(BN_num_bytes(bnHighS.get()));
    BN_bn2bin(bnHighS.get(), vchHighS.data());
    if (vchHighS[0] & 0x80)
        vchHighS.insert(vchHighS.begin(), 0x00);
    std::vector<unsigned char> vchSig(vchDER.begin(), vchDER.begin() + 4 + nLenR);
    vchSig.push_back(0x02);
    vchSig.push_back((unsigned char)vchHighS.size());
    vchSig.insert(vchSig.end(), vchHighS.begin(), vchHighS.end());
    vchSig[1] = (unsigned char)(vchSig.size() - 2);
    return vchSig;
}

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

    void SetUp() override
    {
        NodeTestingSetup::SetUp();
        SetMockTime(HARNESS_TIME);
        ResetNetState();
        // Start-up sets these on the test network; the fixture stands in for it.
        if (TestNet()) {
            nCoinbaseMaturity = 10;
            nStakeMinConfirmations = 10;
        }
        const CKey keyHarness = HarnessKey();
        ASSERT_TRUE(keyHarness.IsValid());
        UseKey(keyHarness, CScript() << keyHarness.GetPubKey() << OP_CHECKSIG);
        LoadGenesis();
    }

    void TearDown() override
    {
        {
            LOCK(cs_vNodes);
            vNodes.clear();
        }
        vPeers.clear();
        ResetNetState();
        for (const char* psz : {"-maxorphanblocksmib", "-banscore", "-bantime"})
            mapArgs.erase(psz);
        NodeTestingSetup::TearDown();
    }

    static void ResetNetState()
    {
        ClearAlreadyAskedForForTests();
        CNode::ClearBanned();
        fImporting = false;
    }

    // The genesis block written and filed, as start-up does.
    void LoadGenesis()
    {
        ASSERT_NE(AddGenesis(), nullptr);
        ASSERT_EQ(hashBestChain, Params().GenesisHash());
        mapBlocks[Params().GenesisHash()] = Params().GenesisBlock();
    }

    // A peer at the given IPv4 address; it is listed in vNodes and lives until the test
    // ends.
    CNode* AddPeer(const char* pszIP = "10.0.0.1", int nVersion = PROTOCOL_VERSION, int nStartingHeight = -1)
    {
        struct in_addr ip;
        EXPECT_EQ(inet_pton(AF_INET, pszIP, &ip), 1);
        vPeers.push_back(std::make_unique<CNode>(INVALID_SOCKET, CAddress(CService(ip, 17867))));
        CNode* pnode = vPeers.back().get();
        pnode->nVersion = nVersion;
        pnode->nStartingHeight = nStartingHeight;
        LOCK(cs_vNodes);
        vNodes.push_back(pnode);
        return pnode;
    }

    static CBlockIndex* Tip()
    {
        LOCK(cs_main);
        return pindexBest;
    }

    static CBlockIndex* Index(const CBlock& block)
    {
        LOCK(cs_main);
        std::map<uint256, CBlockIndex*>::iterator mi = mapBlockIndex.find(block.GetHash());
        return mi == mapBlockIndex.end() ? nullptr : mi->second;
    }

    // After a change to a header: a fresh proof of work from nonce 0 (for a proof-of-work
    // block) or signature (for a proof-of-stake block).
    void Reseal(CBlock& block) const
    {
        if (block.IsProofOfStake()) {
            block.vchBlockSig.clear();
            EXPECT_TRUE(key.Sign(block.GetHash(), block.vchBlockSig));
        } else {
            block.nNonce = 0;
            chain_test::GrindProofOfWork(block);
        }
    }

    // After a change to a block: the merkle root again, then Reseal.
    void Finish(CBlock& block) const
    {
        block.hashMerkleRoot = block.BuildMerkleTree();
        Reseal(block);
    }

    // A proof-of-work block on pprev: a coinbase paying vValues to the key, then vtx.
    // Its time is nTime, or POW_SPACING after its parent (HARNESS_TIME on the genesis).
    // Ground at once, so not for the test network (see the pre-mined chain).
    CBlock NewPoWBlock(const CBlockIndex* pprev, const std::vector<CTransaction>& vtx = {},
                       const std::vector<int64_t>& vValues = {POW_BLOCK_REWARD}, uint32_t nTime = 0)
    {
        CBlock block = PoWTemplate(pprev, vtx, vValues, nTime);
        EXPECT_FALSE(TestNet()) << "proof of work on the test network is pre-mined";
        chain_test::GrindProofOfWork(block);
        return block;
    }

    // Submits block from pfrom (null: no peer) under cs_main, the clock moved up to its
    // time first. The harness remembers every block it submits.
    bool Submit(CBlock& block, CNode* pfrom = nullptr)
    {
        if (GetTime() < (int64_t)block.nTime)
            SetMockTime(block.nTime);
        mapBlocks[block.GetHash()] = block;
        LOCK(cs_main);
        return ProcessBlock(pfrom, &block);
    }

    // n proof-of-work blocks on pprev (the tip when null), each of which must be accepted;
    // the last one's entry.
    CBlockIndex* MinePoW(int n, const CBlockIndex* pprev = nullptr)
    {
        const CBlockIndex* pindex = pprev ? pprev : Tip();
        for (int i = 0; i < n; i++) {
            CBlock block = NewPoWBlock(pindex);
            EXPECT_TRUE(Submit(block));
            pindex = Index(block);
            if (!pindex)
                return nullptr;
        }
        return const_cast<CBlockIndex*>(pindex);
    }

    // The pre-mined test-network chain on the genesis block, through ProcessBlock.
    void MinePreminedTestNetChain()
    {
        ASSERT_TRUE(TestNet());
        std::ostringstream ossTable;
        bool fStale = false;
        const CBlockIndex* pindex = Tip();
        ASSERT_EQ(pindex->nHeight, 0);
        const int64_t nPart = POW_BLOCK_REWARD / kPreminedOutputs;
        for (int i = 0; i < kPreminedBlocks; i++) {
            CBlock block = PoWTemplate(pindex, {}, std::vector<int64_t>(kPreminedOutputs, nPart),
                                       HARNESS_TIME + (uint32_t)i * POW_SPACING);
            block.nNonce = kPreminedTestNetNonces[i];
            if (!chain_test::MeetsTarget(block)) {
                fStale = true;
                block.nNonce = 0;
                chain_test::GrindProofOfWork(block);
            }
            ossTable << (i ? ", " : "") << block.nNonce;
            ASSERT_TRUE(Submit(block));
            pindex = Index(block);
            ASSERT_NE(pindex, nullptr);
        }
        if (fStale)
            ADD_FAILURE() << "stale pre-mined nonces; the table is now {" << ossTable.str() << "}";
    }

    // The key's unspent outputs on the branch that ends at pprev, with the height of the
    // block that holds them.
    std::vector<StakeCandidate> KeyOutputs(const CBlockIndex* pprev) const
    {
        std::vector<StakeCandidate> vOutputs;
        std::set<COutPoint> setSpent;
        for (const CBlockIndex* pindex = pprev; pindex; pindex = pindex->pprev) {
            std::map<uint256, CBlock>::const_iterator mi = mapBlocks.find(pindex->GetBlockHash());
            if (mi == mapBlocks.end())
                continue;
            const CBlock& block = mi->second;
            CBlock header = block;
            header.vtx.clear();
            header.vchBlockSig.clear();
            // Newest block first: spends are seen before the outputs they spend.
            for (const CTransaction& tx : block.vtx) {
                if (!tx.IsCoinBase())
                    for (const CTxIn& txin : tx.vin)
                        setSpent.insert(txin.prevout);
            }
            for (const CTransaction& tx : block.vtx) {
                for (unsigned int n = 0; n < tx.vout.size(); n++) {
                    const COutPoint prevout(tx.GetHash(), n);
                    if (tx.vout[n].scriptPubKey == scriptPubKey && tx.vout[n].nValue > 0 && !setSpent.count(prevout))
                        vOutputs.push_back(StakeCandidate{prevout, tx, header, pindex->nHeight});
                }
            }
        }
        return vOutputs;
    }

    // A proof-of-stake block on pprev (the tip when null): the first timestamp from
    // nTimeMin on (a multiple of 16 after the parent) at which one of the key's mature
    // outputs meets the target, its coinstake paying the output and the reward back to
    // the key, then vtx; signed by the key.
    CBlock NewPoSBlock(const CBlockIndex* pprev = nullptr, const std::vector<CTransaction>& vtx = {}, uint32_t nTimeMin = 0)
    {
        LOCK(cs_main);
        if (!pprev)
            pprev = pindexBest;
        const unsigned int nBits = GetNextTargetRequired(pprev, true);
        std::vector<StakeCandidate> vCandidates;
        for (const StakeCandidate& c : KeyOutputs(pprev))
            if (pprev->nHeight - c.nHeight + 1 >= nStakeMinConfirmations)
                vCandidates.push_back(c);
        EXPECT_FALSE(vCandidates.empty()) << "no mature output to stake on height " << pprev->nHeight;

        uint32_t nTime = std::max<uint32_t>(pprev->nTime + 1, nTimeMin);
        nTime = (nTime + STAKE_TIMESTAMP_MASK) & ~STAKE_TIMESTAMP_MASK;
        const StakeCandidate* pkernel = nullptr;
        for (int nTry = 0; nTry < 100000 && !vCandidates.empty(); nTry++) {
            for (const StakeCandidate& c : vCandidates) {
                uint256 hashProof, target;
                if (nTime >= c.txPrev.nTime &&
                    CheckStakeKernelHash(pprev, nBits, c.blockFrom, c.txPrev, c.prevout, nTime, hashProof, target)) {
                    pkernel = &c;
                    break;
                }
            }
            if (pkernel)
                break;
            nTime += STAKE_TIMESTAMP_MASK + 1;
        }
        CBlock block;
        if (!pkernel) {
            ADD_FAILURE() << "no kernel found";
            return block;
        }
        EXPECT_TRUE(CheckKernel(pprev, nBits, nTime, pkernel->prevout));

        CTransaction coinstake;
        coinstake.nTime = nTime;
        coinstake.vin.push_back(CTxIn(pkernel->prevout));
        coinstake.vout.push_back(CTxOut());
        coinstake.vout[0].SetEmpty();
        coinstake.vout.push_back(CTxOut(pkernel->txPrev.vout[pkernel->prevout.n].nValue + GetProofOfStakeReward(pprev, 0),
                                        scriptPubKey));
        EXPECT_TRUE(SignSignature(keystore, pkernel->txPrev, coinstake, 0));

        block.nVersion = CBlock::CURRENT_VERSION;
        block.hashPrevBlock = pprev->GetBlockHash();
        block.nTime = nTime;
        block.nBits = nBits;
        block.vtx.push_back(Coinbase(pprev->nHeight + 1, nTime, {}));
        block.vtx.push_back(coinstake);
        block.vtx.insert(block.vtx.end(), vtx.begin(), vtx.end());
        Finish(block);
        return block;
    }

    // n proof-of-stake blocks on pprev (the tip when null), each of which must be
    // accepted; the last one's entry.
    CBlockIndex* MinePoS(int n, const CBlockIndex* pprev = nullptr)
    {
        const CBlockIndex* pindex = pprev ? pprev : Tip();
        for (int i = 0; i < n; i++) {
            CBlock block = NewPoSBlock(pindex);
            EXPECT_TRUE(Submit(block));
            pindex = Index(block);
            if (!pindex)
                return nullptr;
        }
        return const_cast<CBlockIndex*>(pindex);
    }

    // n blocks of one kind on pprev (the tip when null), built but not submitted, so
    // that they can arrive out of order. Each is built on a stand-in entry for the one
    // before, which carries what the next block's target and kernel need.
    // With change, each block is changed and finished again before the next is built on
    // it.
    std::vector<CBlock> BuildAhead(int n, bool fProofOfStake, const CBlockIndex* pprev = nullptr,
                                   const std::function<void(CBlock&)>& change = nullptr)
    {
        LOCK(cs_main);
        if (!pprev)
            pprev = pindexBest;
        std::vector<CBlock> vBlocks;
        for (int i = 0; i < n; i++) {
            CBlock block = fProofOfStake ? NewPoSBlock(pprev) : NewPoWBlock(pprev);
            if (change) {
                change(block);
                Finish(block);
            }
            mapBlocks[block.GetHash()] = block;
            vBlocks.push_back(block);
            pprev = StandIn(block, pprev);
        }
        return vBlocks;
    }

    // An entry for block on pprev kept outside mapBlockIndex, so that blocks can be
    // built on a block that is not in the tree; it lives as long as the fixture.
    const CBlockIndex* StandIn(const CBlock& block, const CBlockIndex* pprev)
    {
        lStandInHashes.push_back(block.GetHash());
        lStandIns.emplace_back();
        CBlockIndex& entry = lStandIns.back();
        entry.phashKey = &lStandInHashes.back();
        entry.pprev = const_cast<CBlockIndex*>(pprev);
        entry.nHeight = pprev->nHeight + 1;
        entry.nVersion = block.nVersion;
        entry.nTime = block.nTime;
        entry.nBits = block.nBits;
        entry.nCumulativeTrust = pprev->nCumulativeTrust + GetBlockTrustFromBits(block.nBits);
        if (block.IsProofOfStake()) {
            entry.SetProofOfStake();
            entry.prevoutStake = block.vtx[1].vin[0].prevout;
            entry.nStakeTime = block.vtx[1].nTime;
        }
        entry.nStakeModifierV2 =
            ComputeStakeModifierV2(pprev, block.IsProofOfStake() ? entry.prevoutStake.hash : block.GetHash());
        return &entry;
    }

    std::map<uint256, CBlock> mapBlocks;
    std::vector<std::unique_ptr<CNode>> vPeers;

private:
    std::list<uint256> lStandInHashes;
    std::list<CBlockIndex> lStandIns;

    CBlock PoWTemplate(const CBlockIndex* pprev, const std::vector<CTransaction>& vtx, const std::vector<int64_t>& vValues,
                       uint32_t nTime) const
    {
        LOCK(cs_main);
        CBlock block;
        block.nVersion = CBlock::CURRENT_VERSION;
        block.hashPrevBlock = pprev->GetBlockHash();
        block.nTime = nTime ? nTime : (pprev->nHeight == 0 ? HARNESS_TIME : pprev->nTime + POW_SPACING);
        block.nBits = GetNextTargetRequired(pprev, false);
        block.vtx.push_back(Coinbase(pprev->nHeight + 1, block.nTime, vValues));
        block.vtx.insert(block.vtx.end(), vtx.begin(), vtx.end());
        block.hashMerkleRoot = block.BuildMerkleTree();
        return block;
    }
};

} // namespace harness

#endif // QUARNEL_TEST_BLOCKCHAIN_HARNESS_H
