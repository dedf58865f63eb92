// The memory pool as a container: storing, recursive and plain removal, conflicts, the
// spender map, the id order of queryHashes and the change counter.
#include "txmempool.h"

#include "core.h"
#include "script.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace {

// A transaction spending the given outpoints into nOutputs outputs; nTag keeps otherwise
// equal transactions apart.
CTransaction MakeTx(const std::vector<COutPoint>& vPrevouts, unsigned int nOutputs = 1, int64_t nTag = 0)
{
    CTransaction tx;
    // The time is a constant rather than the clock, so equal arguments give equal transactions and
    // equal ids from one call to the next.
    tx.nTime = 1700000000;
    for (const COutPoint& prevout : vPrevouts)
        tx.vin.push_back(CTxIn(prevout));
    for (unsigned int i = 0; i < nOutputs; i++)
        tx.vout.push_back(CTxOut(COIN + nTag, CScript() << OP_TRUE));
    return tx;
}

// Makes up the id of a previous transaction from a small number. The fixed byte keeps the id from
// being zero even for n = 0, with which the loops below start.
uint256 Id(unsigned int n)
{
    uint256 hash(n);
    hash.begin()[31] = 0x5A;
    return hash;
}

class TxMemPoolTest : public ::testing::Test
{
protected:
    void Add(const CTransaction& tx) { pool.addUnchecked(tx.GetHash(), tx); }

    CTxMemPool pool;
};

TEST_F(TxMemPoolTest, StoresACopyAndItsSpenders)
{
    // The second input sits at position 1 but spends output 3, so the check of inpoint.n below can
    // tell the input's own index from that of the output it spends.
    const CTransaction tx = MakeTx({COutPoint(Id(1), 0), COutPoint(Id(2), 3)});
    const uint256 hash = tx.GetHash();
    EXPECT_TRUE(pool.addUnchecked(hash, tx));
    EXPECT_EQ(pool.GetTransactionsUpdated(), 1u);
    EXPECT_TRUE(pool.exists(hash));
    EXPECT_EQ(pool.size(), 1u);

    CTransaction txOut;
    ASSERT_TRUE(pool.lookup(hash, txOut));
    EXPECT_EQ(txOut, tx);

    // The spender entries point at the pool's own copy, with the input's index.
    ASSERT_EQ(pool.mapNextTx.size(), 2u);
    const CInPoint& inpoint = pool.mapNextTx.at(COutPoint(Id(2), 3));
    EXPECT_EQ(inpoint.ptx, &pool.mapTx.at(hash));
    EXPECT_EQ(inpoint.n, 1u);

    EXPECT_FALSE(pool.exists(Id(9)));
    EXPECT_FALSE(pool.lookup(Id(9), txOut));
}

TEST_F(TxMemPoolTest, DefaultInPointIsNull)
{
    CInPoint inpoint;
    EXPECT_TRUE(inpoint.IsNull());
    EXPECT_EQ(inpoint.ptx, nullptr);
    EXPECT_EQ(inpoint.n, 0xFFFFFFFFu);
    CTransaction tx;
    EXPECT_FALSE(CInPoint(&tx, 0).IsNull());
}

TEST_F(TxMemPoolTest, RecursiveRemovalTakesTheDescendants)
{
    const CTransaction txA = MakeTx({COutPoint(Id(1), 0)}, 2);
    const CTransaction txB = MakeTx({COutPoint(txA.GetHash(), 0)});
    // txC hangs on txA by two paths, directly through output 1 and by way of txB, so the recursion
    // can reach it twice.
    const CTransaction txC = MakeTx({COutPoint(txB.GetHash(), 0), COutPoint(txA.GetHash(), 1)});
    const CTransaction txOther = MakeTx({COutPoint(Id(2), 0)});
    Add(txA);
    Add(txB);
    Add(txC);
    Add(txOther);
    const unsigned int nBefore = pool.GetTransactionsUpdated();

    EXPECT_TRUE(pool.remove(txA, true));
    EXPECT_FALSE(pool.exists(txA.GetHash()));
    EXPECT_FALSE(pool.exists(txB.GetHash()));
    EXPECT_FALSE(pool.exists(txC.GetHash()));
    EXPECT_TRUE(pool.exists(txOther.GetHash()));
    // Three transactions went, so the counter moves by 3: reaching txC by a second path must not
    // count it again.
    EXPECT_EQ(pool.GetTransactionsUpdated(), nBefore + 3);
    // Only the unrelated transaction's spender entry is left.
    ASSERT_EQ(pool.mapNextTx.size(), 1u);
    EXPECT_EQ(pool.mapNextTx.begin()->first, COutPoint(Id(2), 0));
}

TEST_F(TxMemPoolTest, PlainRemovalLeavesTheChild)
{
    const CTransaction txA = MakeTx({COutPoint(Id(1), 0)});
    const CTransaction txB = MakeTx({COutPoint(txA.GetHash(), 0)});
    Add(txA);
    Add(txB);

    // Without the second argument the removal is not recursive, and txB stays although the
    // transaction it spends has left the pool.
    EXPECT_TRUE(pool.remove(txA));
    EXPECT_FALSE(pool.exists(txA.GetHash()));
    EXPECT_TRUE(pool.exists(txB.GetHash()));
    EXPECT_EQ(pool.mapNextTx.count(COutPoint(Id(1), 0)), 0u);
    ASSERT_EQ(pool.mapNextTx.count(COutPoint(txA.GetHash(), 0)), 1u);
    EXPECT_EQ(pool.mapNextTx.at(COutPoint(txA.GetHash(), 0)).ptx, &pool.mapTx.at(txB.GetHash()));
}

TEST_F(TxMemPoolTest, RemovingTheUnknownIsHarmless)
{
    Add(MakeTx({COutPoint(Id(1), 0)}));
    const unsigned int nBefore = pool.GetTransactionsUpdated();
    // Nothing is found, yet the result is true: it does not say that something was removed. That
    // shows in the counter and the size.
    EXPECT_TRUE(pool.remove(MakeTx({COutPoint(Id(7), 0)}), true));
    EXPECT_EQ(pool.GetTransactionsUpdated(), nBefore);
    EXPECT_EQ(pool.size(), 1u);
}

TEST_F(TxMemPoolTest, RemovingThePooledCopyItself)
{
    const CTransaction txA = MakeTx({COutPoint(Id(1), 0)});
    const CTransaction txB = MakeTx({COutPoint(txA.GetHash(), 0)});
    Add(txA);
    Add(txB);
    // Callers may hand in the pool's own copy (a spender entry's transaction).
    EXPECT_TRUE(pool.remove(*pool.mapNextTx.at(COutPoint(Id(1), 0)).ptx, true));
    // The argument was a reference into mapTx, so the removal destroys the very object it was
    // given. Whatever remove needs from the transaction, such as its outputs for finding the
    // child, has to be read before the entry is erased.
    EXPECT_EQ(pool.size(), 0u);
    EXPECT_TRUE(pool.mapNextTx.empty());
}

TEST_F(TxMemPoolTest, ConflictsGoWithTheirDescendants)
{
    const CTransaction txPooled = MakeTx({COutPoint(Id(1), 0), COutPoint(Id(1), 1)});
    const CTransaction txChild = MakeTx({COutPoint(txPooled.GetHash(), 0)});
    const CTransaction txUnrelated = MakeTx({COutPoint(Id(3), 0)});
    Add(txPooled);
    Add(txChild);
    Add(txUnrelated);

    // The same transaction is no conflict of itself.
    EXPECT_TRUE(pool.removeConflicts(txPooled));
    EXPECT_EQ(pool.size(), 3u);

    // A block transaction spending one of the same outpoints.
    const CTransaction txBlock = MakeTx({COutPoint(Id(2), 0), COutPoint(Id(1), 1)}, 1, 5);
    EXPECT_TRUE(pool.removeConflicts(txBlock));
    EXPECT_FALSE(pool.exists(txPooled.GetHash()));
    EXPECT_FALSE(pool.exists(txChild.GetHash()));
    EXPECT_TRUE(pool.exists(txUnrelated.GetHash()));
    // What is left belongs to txUnrelated. The entry for output 0 of Id(1) went too, although
    // txBlock does not spend it, because it belonged to the removed transaction.
    EXPECT_EQ(pool.mapNextTx.size(), 1u);
}

TEST_F(TxMemPoolTest, QueryHashesInIdOrder)
{
    std::vector<uint256> vExpected;
    for (int i = 0; i < 20; i++) {
        const CTransaction tx = MakeTx({COutPoint(Id(i), 0)}, 1, i);
        Add(tx);
        vExpected.push_back(tx.GetHash());
    }
    // The ids are hashes, so the order of insertion says nothing about theirs; sorting with
    // uint256's own comparison gives the order that queryHashes must keep.
    std::sort(vExpected.begin(), vExpected.end());

    std::vector<uint256> vHashes = {Id(99)}; // cleared first
    pool.queryHashes(vHashes);
    EXPECT_EQ(vHashes, vExpected);
}

TEST_F(TxMemPoolTest, CounterCountsEveryChange)
{
    EXPECT_EQ(pool.GetTransactionsUpdated(), 0u);
    pool.clear();
    // Clearing counts as one change even when the pool was empty.
    EXPECT_EQ(pool.GetTransactionsUpdated(), 1u);
    pool.AddTransactionsUpdated(5);
    EXPECT_EQ(pool.GetTransactionsUpdated(), 6u);
    const CTransaction tx = MakeTx({COutPoint(Id(1), 0)});
    Add(tx);
    pool.remove(tx);
    EXPECT_EQ(pool.GetTransactionsUpdated(), 8u);

    Add(tx);
    pool.clear();
    EXPECT_EQ(pool.size(), 0u);
    EXPECT_TRUE(pool.mapNextTx.empty());
    EXPECT_EQ(pool.GetTransactionsUpdated(), 10u);
}

TEST_F(TxMemPoolTest, LookupsFromOtherThreads)
{
    // Readers on other threads take the pool's own lock while the owner adds and removes.
    std::vector<CTransaction> vtx;
    for (int i = 0; i < 200; i++)
        vtx.push_back(MakeTx({COutPoint(Id(i), 0)}, 1, i));
    // What the reader finds depends on timing, so its results go unchecked. vtx is complete before
    // the thread starts and is not changed afterwards, so the two threads can share it without a
    // lock.
    std::thread reader([&]() {
        CTransaction tx;
        std::vector<uint256> vHashes;
        for (int i = 0; i < 200; i++) {
            pool.lookup(vtx[i].GetHash(), tx);
            pool.queryHashes(vHashes);
        }
    });
    for (const CTransaction& tx : vtx)
        Add(tx);
    for (const CTransaction& tx : vtx)
        pool.remove(tx, true);
    // The checks need a settled pool, and the thread must end before the locals it captured go out
    // of scope.
    reader.join();
    EXPECT_EQ(pool.size(), 0u);
    // 200 additions and 200 removals; the reader's lookups and queries leave the counter alone.
    EXPECT_EQ(pool.GetTransactionsUpdated(), 400u);
}

} // namespace
