/*
 * Builds blocks for tests and feeds them to the node's own ProcessBlock. SetUp resets process-wide
 * state and loads the genesis block. The builders then extend any index entry, and Submit hands
 * over the result. mapBlocks ties the steps together: genesis, submitted and built-ahead blocks
 * are filed there by hash, and KeyOutputs walks a branch through it to find coins to stake. A
 * block must be final before it is filed or built upon, since its hash is both its key there and
 * its child's link.
 */
#include "test/blockchain_harness.h"

namespace harness {

CKey HarnessKey()
{
    return fixturechain::FixtureKey();
}

// The input is read as 0x30, total length, 0x02, length of R, R, 0x02, length of S, S, with
// one-byte lengths and no bounds checks. With a 33-byte R, the length of S is at index 38 and S
// starts at 39.
std::vector<unsigned char> HighS(const std::vector<unsigned char>& vchDER)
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
    // DER integers are signed, so a leading byte of 0x80 or more needs a zero in front or the
    // number would read as negative.
    if (vchHighS[0] & 0x80)
        vchHighS.insert(vchHighS.begin(), 0x00);
    // Keeps the first 4 + nLenR bytes, that is everything through R; the total length copied with
    // them is corrected at the end, once the new S is in.
    std::vector<unsigned char> vchSig(vchDER.begin(), vchDER.begin() + 4 + nLenR);
    vchSig.push_back(0x02);
    vchSig.push_back((unsigned char)vchHighS.size());
    vchSig.insert(vchSig.end(), vchHighS.begin(), vchHighS.end());
    vchSig[1] = (unsigned char)(vchSig.size() - 2);
    return vchSig;
}

void BlockChainHarness::SetUp()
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

void BlockChainHarness::TearDown()
{
    {
        // vNodes holds bare pointers to nodes that vPeers owns, so it is emptied before vPeers
        // destroys them.
        LOCK(cs_vNodes);
        vNodes.clear();
    }
    vPeers.clear();
    ResetNetState();
    for (const char* psz : {"-maxorphanblocksmib", "-banscore", "-bantime"})
        mapArgs.erase(psz);
    NodeTestingSetup::TearDown();
}

// Runs at both ends of a test because this state belongs to the process, not the fixture: bans or
// pending requests would otherwise carry over into the next test.
void BlockChainHarness::ResetNetState()
{
    ClearAlreadyAskedForForTests();
    CNode::ClearBanned();
    fImporting = false;
}

void BlockChainHarness::LoadGenesis()
{
    ASSERT_NE(AddGenesis(), nullptr);
    ASSERT_EQ(hashBestChain, Params().GenesisHash());
    mapBlocks[Params().GenesisHash()] = Params().GenesisBlock();
}

CNode* BlockChainHarness::AddPeer(const char* pszIP, int nVersion, int nStartingHeight)
{
    struct in_addr ip;
    EXPECT_EQ(inet_pton(AF_INET, pszIP, &ip), 1);
    // The node has no socket, and its version and starting height are assigned directly below
    // rather than learned from a handshake.
    vPeers.push_back(std::make_unique<CNode>(INVALID_SOCKET, CAddress(CService(ip, 17867))));
    CNode* pnode = vPeers.back().get();
    pnode->nVersion = nVersion;
    pnode->nStartingHeight = nStartingHeight;
    LOCK(cs_vNodes);
    vNodes.push_back(pnode);
    return pnode;
}

CBlockIndex* BlockChainHarness::Tip()
{
    LOCK(cs_main);
    return pindexBest;
}

// Returns null for a block that has no entry in mapBlockIndex; MinePoW and MinePoS stop on that.
CBlockIndex* BlockChainHarness::Index(const CBlock& block)
{
    LOCK(cs_main);
    std::map<uint256, CBlockIndex*>::iterator mi = mapBlockIndex.find(block.GetHash());
    return mi == mapBlockIndex.end() ? nullptr : mi->second;
}

// A new nonce changes the block's hash, while a new signature does not, as the signature lies
// outside the hashed header. After a proof-of-work reseal, anything that refers to the old hash no
// longer matches.
void BlockChainHarness::Reseal(CBlock& block) const
{
    if (block.IsProofOfStake()) {
        block.vchBlockSig.clear();
        EXPECT_TRUE(key.Sign(block.GetHash(), block.vchBlockSig));
    } else {
        block.nNonce = 0;
        chain_test::GrindProofOfWork(block);
    }
}

void BlockChainHarness::Finish(CBlock& block) const
{
    // The root is part of the header, so it has to be set before Reseal signs or grinds that
    // header.
    block.hashMerkleRoot = block.BuildMerkleTree();
    Reseal(block);
}

CBlock BlockChainHarness::NewPoWBlock(const CBlockIndex* pprev, const std::vector<CTransaction>& vtx, const std::vector<int64_t>& vValues, uint32_t nTime)
{
    CBlock block = PoWTemplate(pprev, vtx, vValues, nTime);
    EXPECT_FALSE(TestNet()) << "proof of work on the test network is pre-mined";
    chain_test::GrindProofOfWork(block);
    return block;
}

bool BlockChainHarness::Submit(CBlock& block, CNode* pfrom)
{
    // The clock only moves forward here; a block older than the mocked time leaves it alone.
    if (GetTime() < (int64_t)block.nTime)
        SetMockTime(block.nTime);
    // Filed before processing, so a block that ProcessBlock refuses is remembered too.
    mapBlocks[block.GetHash()] = block;
    LOCK(cs_main);
    return ProcessBlock(pfrom, &block);
}

CBlockIndex* BlockChainHarness::MinePoW(int n, const CBlockIndex* pprev)
{
    // With n of 0 the starting entry itself comes back.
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

void BlockChainHarness::MinePreminedTestNetChain()
{
    ASSERT_TRUE(TestNet());
    std::ostringstream ossTable;
    bool fStale = false;
    const CBlockIndex* pindex = Tip();
    // The nonces fit one exact chain, so it has to start directly on the genesis block.
    ASSERT_EQ(pindex->nHeight, 0);
    // Splitting the reward gives each block several outputs, each a stake candidate of its own.
    const int64_t nPart = POW_BLOCK_REWARD / kPreminedOutputs;
    for (int i = 0; i < kPreminedBlocks; i++) {
        CBlock block = PoWTemplate(pindex, {}, std::vector<int64_t>(kPreminedOutputs, nPart),
                                   HARNESS_TIME + (uint32_t)i * POW_SPACING);
        block.nNonce = kPreminedTestNetNonces[i];
        // One changed block changes its hash and thus every later header, so the loop carries on
        // after a miss to collect a complete table.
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

std::vector<StakeCandidate> BlockChainHarness::KeyOutputs(const CBlockIndex* pprev) const
{
    std::vector<StakeCandidate> vOutputs;
    std::set<COutPoint> setSpent;
    // An output created at height 5 and spent at height 8 is left out when pprev is at height 8 or
    // above, but still listed when pprev is at height 7. Blocks absent from mapBlocks are skipped,
    // along with their outputs and spends.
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

CBlock BlockChainHarness::NewPoSBlock(const CBlockIndex* pprev, const std::vector<CTransaction>& vtx, uint32_t nTimeMin)
{
    LOCK(cs_main);
    if (!pprev)
        pprev = pindexBest;
    const unsigned int nBits = GetNextTargetRequired(pprev, true);
    std::vector<StakeCandidate> vCandidates;
    // The + 1 counts the holding block as a confirmation. With a minimum of 10 and pprev at height
    // 19, an output at height 10 has exactly 10 and qualifies; one at height 11 has 9 and does
    // not.
    for (const StakeCandidate& c : KeyOutputs(pprev))
        if (pprev->nHeight - c.nHeight + 1 >= nStakeMinConfirmations)
            vCandidates.push_back(c);
    EXPECT_FALSE(vCandidates.empty()) << "no mature output to stake on height " << pprev->nHeight;

    uint32_t nTime = std::max<uint32_t>(pprev->nTime + 1, nTimeMin);
    // Rounds up to the next multiple of 16: a parent at 1000 gives 1001, then 1008. A parent at
    // 1008 gives 1024, so the result is later than the parent even when that is already aligned.
    nTime = (nTime + STAKE_TIMESTAMP_MASK) & ~STAKE_TIMESTAMP_MASK;
    const StakeCandidate* pkernel = nullptr;
    for (int nTry = 0; nTry < 100000 && !vCandidates.empty(); nTry++) {
        for (const StakeCandidate& c : vCandidates) {
            uint256 hashProof, target;
            if (nTime >= c.txPrev.nTime &&
                CheckStakeKernelHash(pprev, nBits, c.blockFrom, c.txPrev, c.prevout, nTime, hashProof, target)) {
                // Points into vCandidates, which must not change from here on.
                pkernel = &c;
                break;
            }
        }
        if (pkernel)
            break;
        // A full step keeps the masked low bits clear.
        nTime += STAKE_TIMESTAMP_MASK + 1;
    }
    CBlock block;
    // ADD_FAILURE does not end the function, so the caller gets a default block.
    if (!pkernel) {
        ADD_FAILURE() << "no kernel found";
        return block;
    }
    EXPECT_TRUE(CheckKernel(pprev, nBits, nTime, pkernel->prevout));

    CTransaction coinstake;
    coinstake.nTime = nTime;
    coinstake.vin.push_back(CTxIn(pkernel->prevout));
    coinstake.vout.push_back(CTxOut());
    // The empty first output is what marks the transaction as a coinstake.
    coinstake.vout[0].SetEmpty();
    coinstake.vout.push_back(CTxOut(pkernel->txPrev.vout[pkernel->prevout.n].nValue + GetProofOfStakeReward(pprev, 0),
                                    scriptPubKey));
    // Signed after both outputs are in place, because the signature covers them.
    EXPECT_TRUE(SignSignature(keystore, pkernel->txPrev, coinstake, 0));

    block.nVersion = CBlock::CURRENT_VERSION;
    block.hashPrevBlock = pprev->GetBlockHash();
    block.nTime = nTime;
    block.nBits = nBits;
    // The coinbase comes first and the coinstake second; StandIn reads the stake from vtx[1].
    block.vtx.push_back(Coinbase(pprev->nHeight + 1, nTime, {}));
    block.vtx.push_back(coinstake);
    block.vtx.insert(block.vtx.end(), vtx.begin(), vtx.end());
    Finish(block);
    return block;
}

CBlockIndex* BlockChainHarness::MinePoS(int n, const CBlockIndex* pprev)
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

std::vector<CBlock> BlockChainHarness::BuildAhead(int n, bool fProofOfStake, const CBlockIndex* pprev, const std::function<void(CBlock&)>& change)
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
        // Filed although not submitted, so that KeyOutputs can see this block's outputs and spends
        // when the next one is built.
        mapBlocks[block.GetHash()] = block;
        vBlocks.push_back(block);
        pprev = StandIn(block, pprev);
    }
    return vBlocks;
}

const CBlockIndex* BlockChainHarness::StandIn(const CBlock& block, const CBlockIndex* pprev)
{
    // Entries point at their hash and at each other, so both containers are lists: adding to a
    // list never moves its existing elements.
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
    // Comes after prevoutStake is set, since a proof-of-stake block's modifier is computed from
    // that hash and a proof-of-work block's from its own.
    entry.nStakeModifierV2 =
        ComputeStakeModifierV2(pprev, block.IsProofOfStake() ? entry.prevoutStake.hash : block.GetHash());
    return &entry;
}

// Leaves the nonce to the caller: NewPoWBlock grinds for it, MinePreminedTestNetChain takes it
// from the table.
CBlock BlockChainHarness::PoWTemplate(const CBlockIndex* pprev, const std::vector<CTransaction>& vtx, const std::vector<int64_t>& vValues, uint32_t nTime) const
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

} // namespace harness
