/*
 * Builds real, signed blocks and transactions for best-chain tests, records what wallets hear, and
 * reads back what the index database stores. SetUp fixes the clock, coinbase maturity and key
 * before a test builds anything. PowBlock and StakeBlock advance the clock, assemble the
 * transactions and hand them to NewBlock, which fills in the header; storing the result is left to
 * the caller. Recorded events compare directly with the lists from SyncEvents.
 */
#include "test/bestchain_test_util.h"

namespace bestchain_test {

std::ostream& operator<<(std::ostream& os, const WalletEvent& event)
{
    // Indexed by event.kind, so the order must match the Kind enum.
    static const char* const names[] = {"SYNC", "ERASE", "UPDATED", "BEST_CHAIN"};
    return os << names[event.kind] << "(" << event.hash.ToString() << ", " << event.hashBlock.ToString() << ", "
              << event.fConnect << ")";
}

void RecordingWallet::SyncTransaction(const CTransaction& tx, const CBlock* pblock, bool fConnect)
{
    vEvents.push_back({WalletEvent::SYNC, tx.GetHash(), pblock ? pblock->GetHash() : uint256(), fConnect});
}

void RecordingWallet::SetBestChain(const CBlockLocator& locator)
{
    // front() needs a locator with at least one hash. The event keeps just that hash; the whole
    // locator goes to vLocators at the same position among BEST_CHAIN events.
    vEvents.push_back({WalletEvent::BEST_CHAIN, locator.vBlockHashes.front(), uint256(), false});
    vLocators.push_back(locator);
}

std::vector<WalletEvent> RecordingWallet::OfKind(WalletEvent::Kind kind) const
{
    std::vector<WalletEvent> v;
    for (const WalletEvent& event : vEvents) {
        if (event.kind == kind)
            v.push_back(event);
    }
    return v;
}

std::vector<WalletEvent> SyncEvents(const CBlock& block, bool fConnect)
{
    std::vector<WalletEvent> v;
    for (const CTransaction& tx : block.vtx)
        v.push_back({WalletEvent::SYNC, tx.GetHash(), block.GetHash(), fConnect});
    return v;
}

CKey FixedKey()
{
    std::vector<unsigned char> vchSecret(32, 0x11);
    CKey key;
    key.SetFromSecret(vchSecret.begin(), vchSecret.end(), true);
    return key;
}

CScript FixedScript()
{
    return GetScriptForDestination(FixedKey().GetPubKey().GetID());
}

CBlock TestNetFundingBlock(uint32_t nNonce)
{
    // Every value below feeds the merkle root or the header, so changing one, or the fixed key,
    // calls for a new FUNDING_BLOCK_NONCE.
    CTransaction coinbase;
    coinbase.nTime = FUNDING_BLOCK_TIME;
    coinbase.vin.push_back(CTxIn());
    coinbase.vin[0].scriptSig = CScript() << (int64_t)1 << OP_0;
    for (unsigned int i = 0; i < FUNDING_OUTPUTS; i++)
        coinbase.vout.push_back(CTxOut(FUNDING_VALUE, FixedScript()));

    CBlock block;
    block.nVersion = 7;
    block.hashPrevBlock = Params().GenesisHash();
    block.nTime = FUNDING_BLOCK_TIME;
    block.nBits = Params().EasiestTarget().GetCompact();
    block.nNonce = nNonce;
    block.vtx.push_back(coinbase);
    block.hashMerkleRoot = block.BuildMerkleTree();
    return block;
}

void BestChainSetup::SetUp()
{
    NodeTestingSetup::SetUp();
    // On the test network the first default Tick gives 1546887599 + 64 = 1546887663, past the
    // reward switch.
    nClock = TestNet() ? FUNDING_BLOCK_TIME : 1700000000;
    SetMockTime(nClock);
    nCoinbaseMaturity = 1;
    UseKey(FixedKey(), FixedScript());
}

void BestChainSetup::TearDown()
{
    // mapArgs is global: a command left here would carry over into later tests.
    mapArgs.erase("-blocknotify");
    NodeTestingSetup::TearDown();
}

uint32_t BestChainSetup::Tick(int64_t nSeconds)
{
    nClock += nSeconds;
    SetMockTime(nClock);
    return (uint32_t)nClock;
}

CBlock BestChainSetup::NewBlock(const CBlockIndex* pprev, const std::vector<CTransaction>& vtx, uint32_t nTime, int nVersion) const
{
    CBlock block;
    block.nVersion = nVersion;
    block.hashPrevBlock = pprev->GetBlockHash();
    block.nTime = nTime;
    block.vtx = vtx;
    // The kind of block is judged from its transactions, so vtx must be filled first. The merkle
    // root must also precede grinding, because the proof of work covers it.
    block.nBits = block.IsProofOfStake() ? bnProofOfStakeLimitV2.GetCompact() : Params().EasiestTarget().GetCompact();
    block.hashMerkleRoot = block.BuildMerkleTree();
    if (block.IsProofOfWork())
        chain_test::GrindProofOfWork(block);
    return block;
}

CBlock BestChainSetup::PowBlock(const CBlockIndex* pprev, const std::vector<CTransaction>& vtx, const std::vector<int64_t>& vCoinbaseValues)
{
    // Transactions passed in from Spend were timed before this tick, so they are 64 seconds older
    // than the block.
    const uint32_t nTime = Tick();
    std::vector<CTransaction> vtxBlock{Coinbase(pprev->nHeight + 1, nTime, vCoinbaseValues)};
    vtxBlock.insert(vtxBlock.end(), vtx.begin(), vtx.end());
    return NewBlock(pprev, vtxBlock, nTime);
}

CBlock BestChainSetup::StakeBlock(const CBlockIndex* pprev, const CTransaction& txStake, unsigned int n, int64_t nReward, const std::vector<CTransaction>& vtx, int nVersion)
{
    const uint32_t nTime = Tick();
    CTransaction coinstake;
    coinstake.nTime = nTime;
    coinstake.vin.push_back(CTxIn(txStake.GetHash(), n));
    coinstake.vout.push_back(CTxOut());
    // The empty first output marks the transaction as a coinstake; the payment follows at index 1.
    coinstake.vout[0].SetEmpty();
    // The reward is not checked, so tests can overclaim: a 100-coin output with a 2-coin reward
    // pays 102.
    coinstake.vout.push_back(CTxOut(txStake.vout[n].nValue + nReward, scriptPubKey));
    // Signing comes last because the signature covers the outputs.
    EXPECT_TRUE(SignSignature(keystore, txStake, coinstake, 0));

    std::vector<CTransaction> vtxBlock{Coinbase(pprev->nHeight + 1, nTime, {}), coinstake};
    vtxBlock.insert(vtxBlock.end(), vtx.begin(), vtx.end());
    return NewBlock(pprev, vtxBlock, nTime, nVersion);
}

CTransaction BestChainSetup::Spend(const CTransaction& txFrom, unsigned int n, int64_t nFee) const
{
    CTransaction tx;
    tx.nTime = (uint32_t)nClock;
    tx.vin.push_back(CTxIn(txFrom.GetHash(), n));
    // Spending one output with two different fees gives two conflicting transactions with
    // different hashes.
    tx.vout.push_back(CTxOut(txFrom.vout[n].nValue - nFee, scriptPubKey));
    EXPECT_TRUE(SignSignature(keystore, txFrom, tx, 0));
    return tx;
}

CTxIndex BestChainSetup::TxIndexOf(const uint256& hash)
{
    CTxDB txdb("r");
    CTxIndex txindex;
    // The result is ignored because a missing record is a valid answer here, unlike in
    // StoredRecord, where it fails the test.
    txdb.ReadTxIndex(hash, txindex);
    return txindex;
}

CDiskBlockIndex BestChainSetup::StoredRecord(const uint256& hash)
{
    CTxDB txdb("r");
    CDiskBlockIndex diskindex;
    EXPECT_TRUE(txdb.Read(std::make_pair(std::string("blockindex"), hash), diskindex)) << hash.ToString();
    return diskindex;
}

uint256 BestChainSetup::StoredBestChain()
{
    CTxDB txdb("r");
    uint256 hash;
    txdb.ReadHashBestChain(hash);
    return hash;
}

} // namespace bestchain_test
