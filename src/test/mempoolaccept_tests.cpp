// Admission to the memory pool against prior transactions in the block files and index:
// every refusal with its text and score, fees at and below the minimum, mandatory against
// policy script rules, the wallet notification, and the orphan store with its caps.
#include "mempoolaccept.h"

#include "hash.h"
#include "merkletx.h"
#include "test/txvalidation_test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace txtest;

namespace {

// Gives the script as plain bytes, which << pushes as one data element, as a pay-to-script-hash
// spend needs.
std::vector<unsigned char> ScriptBytes(const CScript& script)
{
    return std::vector<unsigned char>(script.begin(), script.end());
}

// Notes each transaction it is told about, and whether the pool held it by then.
class PoolWatcher : public CWalletInterface
{
public:
    struct Seen {
        uint256 hash;
        const CBlock* pblock;
        bool fConnect;
        bool fPooled;
    };
    std::vector<Seen> vSeen;

    // Asks the pool during the callback itself, so fPooled shows whether the transaction was added
    // before the wallets were told. pblock is kept only to compare with null.
    void SyncTransaction(const CTransaction& tx, const CBlock* pblock, bool fConnect) override
    {
        vSeen.push_back({tx.GetHash(), pblock, fConnect, mempool.exists(tx.GetHash())});
    }
    void EraseFromWallet(const uint256&) override {}
    void SetBestChain(const CBlockLocator&) override {}
    void UpdatedTransaction(const uint256&) override {}
    void Inventory(const uint256&) override {}
    void ResendWalletTransactions(bool) override {}
};

// Drives admission through Accept, which leaves the log of the latest call in strLog; read it
// before the next Accept overwrites it.
class MempoolAcceptTest : public TxChainSetup
{
protected:
    explicit MempoolAcceptTest(CChainParams::Network network = CChainParams::REGTEST_NETWORK) : TxChainSetup(network) {}

    // AcceptToMemoryPool into the node's pool, as the network layer calls it, with the
    // log of the call.
    bool Accept(const CTransaction& tx, bool fLimitFree = false, bool* pfMissingInputs = nullptr)
    {
        // One capture at a time: Accept must not be called inside WithDebugLog, which holds a
        // capture of its own.
        LogCapture log;
        LOCK(cs_main);
        const bool fResult = AcceptToMemoryPool(mempool, tx, fLimitFree, pfMissingInputs);
        strLog = log.Text();
        return fResult;
    }

    // The pool's state, to check that a refusal changed nothing.
    std::string PoolState() const
    {
        // The result lists each hash followed by a semicolon, then the number of spent outputs on
        // record: a single pooled transaction with one input gives its hash, a semicolon and 1.
        // The count exposes a leftover spend that the hashes would not show.
        std::vector<uint256> vHashes;
        mempool.queryHashes(vHashes);
        std::string str;
        for (const uint256& hash : vHashes)
            str += hash.ToString() + ";";
        LOCK(mempool.cs);
        return str + std::to_string(mempool.mapNextTx.size());
    }

    std::string strLog;
};

TEST_F(MempoolAcceptTest, AcceptedTransactionIsPooledAndAnnounced)
{
    PoolWatcher watcher;
    RegisterWallet(&watcher);
    const CTransaction txFund = Fund();
    const CTransaction tx = Spend(txFund, 0);
    const unsigned int nUpdated = mempool.GetTransactionsUpdated();

    std::string strMempoolLog = WithDebugLog("mempool", [&]() {
        LOCK(cs_main);
        // Starts true, so the expectation below proves that the call clears it.
        bool fMissingInputs = true;
        EXPECT_TRUE(AcceptToMemoryPool(mempool, tx, false, &fMissingInputs));
        EXPECT_FALSE(fMissingInputs);
    });
    EXPECT_EQ(strMempoolLog, "AcceptToMemoryPool : accepted " + tx.GetHash().ToString() + " (poolsz 1)\n");
    EXPECT_TRUE(mempool.exists(tx.GetHash()));
    EXPECT_EQ(mempool.GetTransactionsUpdated(), nUpdated + 1);
    {
        LOCK(mempool.cs);
        ASSERT_EQ(mempool.mapNextTx.count(tx.vin[0].prevout), 1u);
        // Compares addresses: the spend record must point at the pool's own copy, not at the
        // caller's tx.
        EXPECT_EQ(mempool.mapNextTx[tx.vin[0].prevout].ptx, &mempool.mapTx[tx.GetHash()]);
    }
    ASSERT_EQ(watcher.vSeen.size(), 1u);
    EXPECT_EQ(watcher.vSeen[0].hash, tx.GetHash());
    EXPECT_EQ(watcher.vSeen[0].pblock, nullptr);
    EXPECT_TRUE(watcher.vSeen[0].fConnect);
    EXPECT_TRUE(watcher.vSeen[0].fPooled);
    EXPECT_EQ(tx.nDoSScore, 0);

    // A child of a pooled transaction finds its input in the pool.
    const CTransaction txChild = Spend(tx, 0);
    EXPECT_TRUE(Accept(txChild));
    EXPECT_EQ(watcher.vSeen.size(), 2u);

    // After UnregisterAllWallets nobody hears of the next one.
    UnregisterAllWallets();
    EXPECT_TRUE(Accept(Spend(txChild, 0)));
    EXPECT_EQ(watcher.vSeen.size(), 2u);
}

TEST_F(MempoolAcceptTest, DuplicateConflictAndKnownAreSilent)
{
    const CTransaction txFund = Fund();
    const CTransaction tx = Spend(txFund, 0);
    ASSERT_TRUE(Accept(tx));
    const std::string strState = PoolState();

    // The same transaction again.
    EXPECT_FALSE(Accept(tx));
    EXPECT_EQ(strLog, "");
    EXPECT_EQ(tx.nDoSScore, 0);

    // Another spend of the same output, paying a higher fee: no replacement.
    const CTransaction txConflict = Spend(txFund, 0, 5 * MIN_TX_FEE);
    bool fMissingInputs = true;
    EXPECT_FALSE(Accept(txConflict, false, &fMissingInputs));
    EXPECT_FALSE(fMissingInputs);
    EXPECT_EQ(strLog, "");
    EXPECT_EQ(txConflict.nDoSScore, 0);

    // A transaction already in a block.
    const CTransaction txConfirmed = Fund();
    EXPECT_FALSE(Accept(txConfirmed));
    EXPECT_EQ(strLog, "");
    EXPECT_EQ(txConfirmed.nDoSScore, 0);
    EXPECT_EQ(PoolState(), strState);
}

TEST_F(MempoolAcceptTest, MissingAndInvalidInputs)
{
    const CTransaction txFund = Fund();
    const CTransaction txParent = Spend(txFund, 0);
    const CTransaction tx = Spend(txParent, 0); // the parent is neither pooled nor indexed
    // Starts false here, so that true can only come from the call. A missing parent may still
    // arrive, and the refusal carries no score.
    bool fMissingInputs = false;
    EXPECT_FALSE(Accept(tx, false, &fMissingInputs));
    EXPECT_TRUE(fMissingInputs);
    EXPECT_EQ(tx.nDoSScore, 0);
    EXPECT_EQ(strLog.find("AcceptToMemoryPool"), std::string::npos);
    EXPECT_FALSE(Accept(tx)); // no flag to set: still a plain refusal

    CTransaction txRange = Spend(txFund, 0);
    // The parent is known but has no output 1, which no later transaction can cure: the score is
    // 100 and the input does not count as missing. The signature no longer fits either, but the
    // inputs are fetched before scripts are checked.
    txRange.vin[0].prevout.n = 1;
    EXPECT_FALSE(Accept(txRange, false, &fMissingInputs));
    EXPECT_FALSE(fMissingInputs);
    EXPECT_EQ(txRange.nDoSScore, 100);
    EXPECT_NE(strLog.find("ERROR: AcceptToMemoryPool : FetchInputs found invalid tx " + txRange.GetHash().ToString() + "\n"),
              std::string::npos);
    EXPECT_EQ(mempool.size(), 0u);
}

TEST_F(MempoolAcceptTest, CoinbaseAndCoinstakeOnlyInBlocks)
{
    const CTransaction coinbase = Coinbase(5);
    EXPECT_FALSE(Accept(coinbase));
    EXPECT_EQ(strLog, "ERROR: AcceptToMemoryPool : coinbase as individual tx\n");
    EXPECT_EQ(coinbase.nDoSScore, 100);

    const CTransaction txFund = Fund();
    CTransaction coinstake;
    coinstake.vin.push_back(CTxIn(txFund.GetHash(), 0));
    coinstake.vout.push_back(CTxOut());
    // An empty first output followed by a real one marks a coinstake. Signing comes after the
    // outputs are complete, because the signature covers them.
    coinstake.vout[0].SetEmpty();
    coinstake.vout.push_back(CTxOut(2 * COIN, scriptPubKey));
    ASSERT_TRUE(SignSignature(keystore, txFund, coinstake, 0));
    EXPECT_FALSE(Accept(coinstake));
    EXPECT_EQ(strLog, "ERROR: AcceptToMemoryPool : coinstake as individual tx\n");
    EXPECT_EQ(coinstake.nDoSScore, 100);

    // The context-free check comes first and keeps its own score.
    CTransaction txEmpty;
    EXPECT_FALSE(Accept(txEmpty));
    // With no inputs, CheckTransaction logs its own line and sets 10, and the caller adds a line
    // without raising the score.
    EXPECT_EQ(strLog, "ERROR: CTransaction::CheckTransaction() : vin empty\nERROR: AcceptToMemoryPool : CheckTransaction failed\n");
    EXPECT_EQ(txEmpty.nDoSScore, 10);
    EXPECT_EQ(mempool.size(), 0u);
}

TEST_F(MempoolAcceptTest, FeeFloorAndRelayFee)
{
    // Many outputs so that a spend of each is its own test.
    const CTransaction txFund = Fund(8, COIN);
    // Without fLimitFree only the flat floor applies, so the large transaction passes at
    // MIN_TX_FEE although its relay minimum is 20000. With fLimitFree the size counts: 30 extra
    // outputs add 30 * 34 = 1020 bytes, which takes it past 1000 bytes and doubles the minimum
    // from 10000 to 20000.
    const struct {
        const char* name;
        unsigned int nPadding; // extra outputs of 34 bytes each
        bool fLimitFree;
        int64_t nFee;
        int64_t nRelayMin;
        bool fAccepted;
    } cases[] = {
        {"below the floor", 0, false, MIN_TX_FEE - 1, 10000, false},
        {"at the floor", 0, false, MIN_TX_FEE, 10000, true},
        {"large, at the floor", 30, false, MIN_TX_FEE, 20000, true},
        {"large, below the relay fee", 30, true, 2 * MIN_TX_FEE - 1, 20000, false},
        {"large, at the relay fee", 30, true, 2 * MIN_TX_FEE, 20000, true},
        {"small, at the relay fee", 0, true, MIN_TX_FEE, 10000, true},
    };
    unsigned int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CTransaction tx;
        tx.vin.push_back(CTxIn(txFund.GetHash(), n));
        // The outputs add up to COIN - nFee whatever the padding: with 30 extra outputs the first
        // gives up 30 * CENT and they take CENT each. So the fee is exactly nFee.
        tx.vout.push_back(CTxOut(COIN - c.nFee - c.nPadding * CENT, scriptPubKey));
        for (unsigned int i = 0; i < c.nPadding; i++)
            tx.vout.push_back(CTxOut(CENT, scriptPubKey));
        ASSERT_TRUE(SignSignature(keystore, txFund, tx, 0));
        const unsigned int nSize = tx.GetSerializeSize(STREAM_NETWORK, PROTOCOL_VERSION);
        ASSERT_EQ(GetMinFee(tx, 1000, GMF_RELAY, nSize), c.nRelayMin) << nSize;
        EXPECT_EQ(Accept(tx, c.fLimitFree), c.fAccepted);
        if (!c.fAccepted) {
            EXPECT_EQ(strLog, strprintf("ERROR: AcceptToMemoryPool : not enough fees %s, %d < %d\n", tx.GetHash().ToString(),
                                        c.nFee, c.nRelayMin));
        }
        EXPECT_EQ(tx.nDoSScore, 0);
        // Moves on after refusals too, so no case spends an output that an earlier accepted one
        // has taken; six of the eight are used.
        n++;
    }
}

TEST_F(MempoolAcceptTest, PolicyAgainstMandatoryScriptRules)
{
    // Valid under the mandatory rules, refused by the relay policy's reserved no-ops.
    const CScript redeem = CScript() << OP_NOP1 << OP_TRUE;
    // The output commits to the hash of redeem, and the input below satisfies it by pushing those
    // bytes alone. No signature is involved, so the no-op is the only thing to refuse.
    const CTransaction txFund = Fund(1, COIN, CScript() << OP_HASH160 << Hash160(ScriptBytes(redeem)) << OP_EQUAL);
    CTransaction tx;
    tx.vin.push_back(CTxIn(txFund.GetHash(), 0, CScript() << ScriptBytes(redeem)));
    tx.vout.push_back(CTxOut(COIN - MIN_TX_FEE, scriptPubKey));
    EXPECT_FALSE(Accept(tx));
    EXPECT_EQ(strLog, "ERROR: ConnectInputs() : " + tx.GetHash().ToString() +
                          " non-mandatory VerifySignature failed\nERROR: AcceptToMemoryPool : ConnectInputs failed " +
                          tx.GetHash().ToString() + "\n");
    EXPECT_EQ(tx.nDoSScore, 0);

    // A signature that does not sign this transaction breaks the mandatory rules.
    CTransaction txBad = Spend(Fund(), 0);
    // Changed after signing, so the signature no longer matches. Lowering the value adds 1 to the
    // fee, which keeps the fee check out of the way.
    txBad.vout[0].nValue -= 1;
    EXPECT_FALSE(Accept(txBad));
    EXPECT_NE(strLog.find("ERROR: ConnectInputs() : " + txBad.GetHash().ToString() + " VerifySignature failed\n"
                          "ERROR: AcceptToMemoryPool : ConnectInputs failed " + txBad.GetHash().ToString() + "\n"),
              std::string::npos);
    EXPECT_EQ(txBad.nDoSScore, 100);
    EXPECT_EQ(mempool.size(), 0u);
}

TEST_F(MempoolAcceptTest, ImmatureSpendScoresNothing)
{
    CBlockIndex* pindexCoinbase = MineBlock();
    const CTransaction coinbase = ReadBlock(pindexCoinbase).vtx[0];
    // The coinbase sits in the tip block, hence depth 0 in the message. Its immaturity passes with
    // more blocks, and the refusal carries no score.
    const CTransaction tx = Spend(coinbase, 0);
    EXPECT_FALSE(Accept(tx));
    EXPECT_NE(strLog.find("ERROR: ConnectInputs() : tried to spend coinbase at depth 0\n"), std::string::npos);
    EXPECT_EQ(tx.nDoSScore, 0);
}

TEST_F(MempoolAcceptTest, NonstandardTransactionsAndInputs)
{
    const CTransaction txFund = Fund(3);
    CTransaction txVersion = Spend(txFund, 0);
    // This also breaks the signature, but the version is refused first and is the only thing
    // logged.
    txVersion.nVersion = 2;
    EXPECT_FALSE(Accept(txVersion));
    EXPECT_EQ(strLog, "ERROR: AcceptToMemoryPool : nonstandard transaction: version\n");
    EXPECT_EQ(txVersion.nDoSScore, 0);

    // An input spending an output of no known template.
    const CTransaction txOdd = Fund(1, COIN, CScript() << OP_TRUE);
    CTransaction tx;
    // OP_TRUE alone would let any input pass, and the new output is standard, so the refusal can
    // only come from the template of the output being spent.
    tx.vin.push_back(CTxIn(txOdd.GetHash(), 0, CScript() << OP_1));
    tx.vout.push_back(CTxOut(COIN - MIN_TX_FEE, scriptPubKey));
    EXPECT_FALSE(Accept(tx));
    EXPECT_EQ(strLog, "ERROR: AcceptToMemoryPool : nonstandard transaction input\n");
    EXPECT_EQ(tx.nDoSScore, 0);
}

TEST_F(MempoolAcceptTest, TooManySignatureOperations)
{
    const CTransaction txFund = Fund();
    CTransaction tx;
    tx.vin.push_back(CTxIn(txFund.GetHash(), 0));
    // Bare 1-of-1 multisig outputs count 20 each without regard to their key count.
    CKey keyOther;
    keyOther.MakeNewKey(true);
    const CScript scriptMulti = CScript() << OP_1 << keyOther.GetPubKey() << OP_1 << OP_CHECKMULTISIG;
    // 201 * 20 = 4020 operations, one output more than the limit of 4000 allows.
    for (int i = 0; i < 201; i++)
        tx.vout.push_back(CTxOut(COIN / 1000, scriptMulti));
    ASSERT_TRUE(SignSignature(keystore, txFund, tx, 0));
    const unsigned int nSigOps = GetLegacySigOpCount(tx);
    ASSERT_EQ(nSigOps, 201u * 20);
    EXPECT_FALSE(Accept(tx));
    EXPECT_EQ(strLog, strprintf("ERROR: AcceptToMemoryPool : too many sigops %s, %d > %d\n", tx.GetHash().ToString(),
                                nSigOps, MAX_TX_SIGOPS));
    EXPECT_EQ(tx.nDoSScore, 0);

    // 200 such outputs reach the limit and stay within it.
    tx.vout.resize(200);
    // Dropping an output invalidates the earlier signature, so the input is signed again. 200 * 20
    // = 4000 is accepted, as only a count above the limit is refused.
    ASSERT_TRUE(SignSignature(keystore, txFund, tx, 0));
    EXPECT_TRUE(Accept(tx));
}

TEST_F(MempoolAcceptTest, MerkleTransactionSubmitsToTheNodesPool)
{
    CMerkleTx wtx(Spend(Fund(), 0));
    {
        LOCK(cs_main);
        // The call names no pool, so the check below looks in the node's global one. cs_main is
        // taken here by the caller.
        EXPECT_TRUE(wtx.AcceptToMemoryPool(false));
    }
    EXPECT_TRUE(mempool.exists(wtx.GetHash()));
}

class MempoolAcceptTestNetTest : public MempoolAcceptTest
{
protected:
    MempoolAcceptTestNetTest() : MempoolAcceptTest(CChainParams::TEST_NETWORK) {}
};

TEST_F(MempoolAcceptTestNetTest, StandardnessIsNotAskedOnTheTestNetwork)
{
    nCoinbaseMaturity = 10;
    const CTransaction txOdd = Fund(1, COIN, CScript() << OP_TRUE);
    CTransaction tx;
    // Version 2, an input of no known template and a bare OP_TRUE output: the first two are
    // refused on the default network in NonstandardTransactionsAndInputs. Nothing needs signing,
    // since the spent script is OP_TRUE.
    tx.nVersion = 2;
    tx.vin.push_back(CTxIn(txOdd.GetHash(), 0, CScript() << OP_1));
    tx.vout.push_back(CTxOut(COIN - MIN_TX_FEE, CScript() << OP_TRUE));
    EXPECT_TRUE(Accept(tx));
}

// ---------------------------------------------------------------------------------------
// Orphans

// A small transaction spending (hashPrev, n).
CTransaction OrphanTx(const uint256& hashPrev, uint32_t n, unsigned int nScriptBytes = 1)
{
    CTransaction tx;
    // A fixed time makes the hash depend on the arguments alone, so equal arguments give the same
    // transaction.
    tx.nTime = (uint32_t)TEST_TIME;
    tx.vin.push_back(CTxIn(hashPrev, n, CScript() << std::vector<unsigned char>(nScriptBytes, 1)));
    tx.vout.push_back(CTxOut(COIN, CScript() << OP_TRUE));
    return tx;
}

// The orphan maps are global, and these tests count on finding them empty, as the exact sizes they
// expect show.
class OrphanTest : public MempoolAcceptTest
{
};

TEST_F(OrphanTest, StoredAndErasedWithTheirPrevIndex)
{
    // Both spend from transaction 1, and tx2 from 2 as well, so the index has one shared set and
    // one that belongs to tx2 alone.
    const CTransaction tx1 = OrphanTx(uint256(1), 0);
    CTransaction tx2 = OrphanTx(uint256(1), 1);
    tx2.vin.push_back(CTxIn(uint256(2), 0));

    const std::string strLog = WithDebugLog("mempool", [&]() {
        EXPECT_TRUE(AddOrphanTx(tx1));
        EXPECT_TRUE(AddOrphanTx(tx2));
        EXPECT_FALSE(AddOrphanTx(tx2)); // once only
    });
    EXPECT_EQ(strLog, "stored orphan tx " + tx1.GetHash().ToString() + " (mapsz 1)\nstored orphan tx " +
                          tx2.GetHash().ToString() + " (mapsz 2)\n");
    EXPECT_EQ(mapOrphanTransactions.size(), 2u);
    EXPECT_EQ(mapOrphanTransactionsByPrev[uint256(1)], (std::set<uint256>{tx1.GetHash(), tx2.GetHash()}));
    EXPECT_EQ(mapOrphanTransactionsByPrev[uint256(2)], (std::set<uint256>{tx2.GetHash()}));

    EraseOrphanTx(tx2.GetHash());
    EXPECT_EQ(mapOrphanTransactions.size(), 1u);
    // Uses count, because operator[] would insert an empty set and spoil the final empty check.
    // Erasing the last orphan under a hash must drop the whole entry.
    EXPECT_EQ(mapOrphanTransactionsByPrev.count(uint256(2)), 0u);
    EXPECT_EQ(mapOrphanTransactionsByPrev[uint256(1)], (std::set<uint256>{tx1.GetHash()}));
    EraseOrphanTx(tx2.GetHash()); // unknown: nothing happens
    EraseOrphanTx(tx1.GetHash());
    EXPECT_TRUE(mapOrphanTransactions.empty());
    EXPECT_TRUE(mapOrphanTransactionsByPrev.empty());
}

TEST_F(OrphanTest, SizeCap)
{
    // A one-input orphan whose encoded size is exactly nSize.
    auto OfSize = [](unsigned int nSize) {
        // Measures a transaction with a 1000-byte push, then lengthens the push by the difference.
        // For a target of 5000 and a measured 1000 + h bytes, the push becomes 5000 - h. This is
        // exact because both length prefixes, of the push and of the script, keep their width from
        // 1000 bytes up to these sizes.
        CTransaction tx = OrphanTx(uint256(9), 0, 1000);
        const unsigned int nBase = tx.GetSerializeSize(STREAM_NETWORK, PROTOCOL_VERSION);
        tx.vin[0].scriptSig = CScript() << std::vector<unsigned char>(1000 + nSize - nBase, 1);
        EXPECT_EQ(tx.GetSerializeSize(STREAM_NETWORK, PROTOCOL_VERSION), nSize);
        return tx;
    };
    const CTransaction txLargest = OfSize(MAX_ORPHAN_TX_SIZE);
    const CTransaction txTooLarge = OfSize(MAX_ORPHAN_TX_SIZE + 1);
    const std::string strLog = WithDebugLog("mempool", [&]() {
        EXPECT_TRUE(AddOrphanTx(txLargest));
        EXPECT_FALSE(AddOrphanTx(txTooLarge));
    });
    // 5001 is one above MAX_ORPHAN_TX_SIZE, so 5000 is the largest size still stored.
    EXPECT_NE(strLog.find("ignoring large orphan tx (size: 5001, hash: " + txTooLarge.GetHash().ToString() + ")\n"),
              std::string::npos);
    EXPECT_EQ(mapOrphanTransactions.size(), 1u);
    EXPECT_EQ(mapOrphanTransactions.count(txLargest.GetHash()), 1u);
}

TEST_F(OrphanTest, CountCapEvictsAtRandom)
{
    std::vector<uint256> vHashes;
    // Runs one past the cap, since AddOrphanTx does not enforce it; LimitOrphanTxSize does, when
    // called.
    for (unsigned int i = 0; i <= MAX_ORPHAN_TRANSACTIONS; i++) {
        // Up to four orphans share a previous hash: i = 5 spends output 1 of hash 2. Evictions can
        // therefore shrink shared sets as well as remove whole entries.
        const CTransaction tx = OrphanTx(uint256(1 + i / 4), i % 4);
        ASSERT_TRUE(AddOrphanTx(tx));
        vHashes.push_back(tx.GetHash());
    }
    ASSERT_EQ(mapOrphanTransactions.size(), MAX_ORPHAN_TRANSACTIONS + 1);
    // The return value is the number evicted, so a second call at the same cap gives 0.
    EXPECT_EQ(LimitOrphanTxSize(MAX_ORPHAN_TRANSACTIONS), 1u);
    EXPECT_EQ(mapOrphanTransactions.size(), MAX_ORPHAN_TRANSACTIONS);
    EXPECT_EQ(LimitOrphanTxSize(MAX_ORPHAN_TRANSACTIONS), 0u);

    // The by-prev index holds exactly the remaining orphans.
    size_t nIndexed = 0;
    for (const auto& entry : mapOrphanTransactionsByPrev) {
        EXPECT_FALSE(entry.second.empty());
        for (const uint256& hash : entry.second)
            EXPECT_EQ(mapOrphanTransactions.count(hash), 1u);
        // Each orphan here has one input and so appears in one set; the sum equals the number of
        // orphans.
        nIndexed += entry.second.size();
    }
    EXPECT_EQ(nIndexed, MAX_ORPHAN_TRANSACTIONS);

    EXPECT_EQ(LimitOrphanTxSize(10), MAX_ORPHAN_TRANSACTIONS - 10);
    EXPECT_EQ(mapOrphanTransactions.size(), 10u);
    EXPECT_EQ(LimitOrphanTxSize(0), 10u);
    EXPECT_TRUE(mapOrphanTransactionsByPrev.empty());
}

TEST_F(OrphanTest, ReleasedWhenTheParentArrives)
{
    const CTransaction txFund = Fund();
    const CTransaction txParent = Spend(txFund, 0);
    const CTransaction txChild = Spend(txParent, 0);

    // The child comes first and waits; the caller keeps it as an orphan.
    bool fMissingInputs = false;
    EXPECT_FALSE(Accept(txChild, true, &fMissingInputs));
    ASSERT_TRUE(fMissingInputs);
    ASSERT_TRUE(AddOrphanTx(txChild));
    EXPECT_EQ(LimitOrphanTxSize(MAX_ORPHAN_TRANSACTIONS), 0u);

    // The parent arrives: the orphans that spend it are tried again and leave the store.
    ASSERT_TRUE(Accept(txParent, true));
    // A copy, because EraseOrphanTx changes the index while the loop runs over these hashes.
    const std::set<uint256> setWaiting = mapOrphanTransactionsByPrev[txParent.GetHash()];
    ASSERT_EQ(setWaiting, (std::set<uint256>{txChild.GetHash()}));
    for (const uint256& hash : setWaiting) {
        const CTransaction txOrphan = mapOrphanTransactions[hash];
        EXPECT_TRUE(Accept(txOrphan, true, &fMissingInputs));
        EraseOrphanTx(hash);
    }
    EXPECT_TRUE(mempool.exists(txChild.GetHash()));
    EXPECT_TRUE(mapOrphanTransactions.empty());
    EXPECT_TRUE(mapOrphanTransactionsByPrev.empty());
}

} // namespace
