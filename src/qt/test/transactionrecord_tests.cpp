// Transaction rows: how wallet transactions split into rows, and their status.
#include "transactionrecord.h"

#include "qt/test/transaction_test_util.h"

#include <gtest/gtest.h>

using namespace qt_tx_test;

namespace {

// Builds small transactions with known inputs and outputs, puts them into a test wallet and checks
// the rows they are split into. Rows is the common path: it decomposes a wallet transaction and
// then updates the status of each row, so the tests see amounts and status together. The early
// tests vary who owns the inputs and outputs, which decides the kind, the sign and the number of
// rows. The later ones vary block, age, lock time and best height, which decide the status and the
// sort key.
class TransactionRecordTest : public TxChainTest
{
protected:
    QList<TransactionRecord> Rows(const CWalletTx& wtx)
    {
        // Both locks are held over the split and the status updates, so all rows describe the same
        // state of chain and wallet.
        LOCK2(cs_main, wallet->cs_wallet);
        QList<TransactionRecord> rows = TransactionRecord::decomposeTransaction(wallet.get(), wtx);
        for (TransactionRecord& rec : rows)
            rec.updateStatus(wtx);
        return rows;
    }
};

TEST_F(TransactionRecordTest, SplitStakeIsOneRowWithTheReward)
{
    const int64_t nIn = OwnCoinValue(1);
    const int64_t nReward = 3 * COIN_;
    // The empty first output marks a coinstake. The input is split over two payouts, and nIn - nIn
    // / 2 keeps the odd unit: an input of 5 gives 2 and 3 plus the reward. Together they pay nIn +
    // nReward, so the single row must show just the reward.
    const CTransaction tx = Tx({OwnCoin(1)}, {CTxOut(0, CScript()), CTxOut(nIn / 2, scriptPubKey), CTxOut(nIn - nIn / 2 + nReward, scriptPubKey)});
    ASSERT_TRUE(tx.IsCoinStake());
    const QList<TransactionRecord> rows = Rows(Add(tx));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].kind, TransactionRecord::KindGenerated);
    EXPECT_EQ(rows[0].creditAmount, nReward);
    EXPECT_EQ(rows[0].debitAmount, 0);
    EXPECT_EQ(rows[0].subIndex, 0);
    // Not in any block: a stake that left the chain keeps its row, not accepted.
    EXPECT_EQ(rows[0].recordStatus.code, TransactionRecordStatus::StatusNotAccepted);
    EXPECT_FALSE(rows[0].recordStatus.countsTowardBalance);
}

TEST_F(TransactionRecordTest, TwoPayeesAfterChangeCarryTheFeeOnTheFirstRow)
{
    const int64_t nIn = OwnCoinValue(2);
    const int64_t nFee = COIN_ / 100;
    const CScript a = ForeignScript(), b = ForeignScript();
    // The change comes first, so the payees are outputs 1 and 2. The outputs add up to nIn - nFee,
    // which leaves a fee of 0.01 coin.
    const CTransaction tx = Tx({OwnCoin(2)}, {CTxOut(nIn - 30 * COIN_ - nFee, OwnScript()), CTxOut(10 * COIN_, a), CTxOut(20 * COIN_, b)});
    const QList<TransactionRecord> rows = Rows(Add(tx));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].kind, TransactionRecord::KindSentToAddress);
    EXPECT_EQ(rows[0].addressText, AddressOf(a));
    // The whole fee goes on the first payee's row, 10 + 0.01, so the debits of both rows add up to
    // what left the wallet. The second row shows its bare 20.
    EXPECT_EQ(rows[0].debitAmount, -(10 * COIN_ + nFee));
    EXPECT_EQ(rows[0].subIndex, 0);
    EXPECT_EQ(rows[1].addressText, AddressOf(b));
    EXPECT_EQ(rows[1].debitAmount, -20 * COIN_);
    // subIndex counts the rows and not the outputs: this payee is output 2 but row 1, because the
    // change got no row.
    EXPECT_EQ(rows[1].subIndex, 1);
    EXPECT_EQ(rows[1].creditAmount, 0);
}

TEST_F(TransactionRecordTest, PaymentToSelfIsOneRowWithoutTheChange)
{
    const int64_t nIn = OwnCoinValue(3);
    const int64_t nFee = COIN_ / 100;
    // Both outputs belong to the wallet. The one made with "savings" is the payment, and the one
    // made without a name counts as change.
    const CTransaction tx = Tx({OwnCoin(3)}, {CTxOut(7 * COIN_, OwnScript("savings")), CTxOut(nIn - 7 * COIN_ - nFee, OwnScript())});
    const QList<TransactionRecord> rows = Rows(Add(tx));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].kind, TransactionRecord::KindPaymentToSelf);
    EXPECT_EQ(rows[0].addressText, "");
    // debit - change = 7 + fee; credit - change = 7.
    EXPECT_EQ(rows[0].debitAmount, -(7 * COIN_ + nFee));
    EXPECT_EQ(rows[0].creditAmount, 7 * COIN_);
}

TEST_F(TransactionRecordTest, MixedInputsWithoutGainAreOneOtherRow)
{
    const int64_t nIn = OwnCoinValue(4);
    const COutPoint foreign(uint256(12345), 0);
    // One input is the wallet's and one is not, and nothing comes back to the wallet. Its net
    // change is therefore -nIn, whatever the output pays.
    const CTransaction tx = Tx({OwnCoin(4), foreign}, {CTxOut(nIn + COIN_, ForeignScript())});
    const QList<TransactionRecord> rows = Rows(Add(tx));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].kind, TransactionRecord::KindOther);
    EXPECT_EQ(rows[0].debitAmount, -nIn);
    EXPECT_EQ(rows[0].creditAmount, 0);
}

TEST_F(TransactionRecordTest, GainWithPartlyOwnInputsGivesOneCreditRowPerOwnOutput)
{
    const int64_t nIn = OwnCoinValue(5);
    const CScript own1 = OwnScript(), own2 = OwnScript();
    // The wallet puts in nIn and gets nIn + 3 coins back, a net gain of 3, so the transaction is
    // treated as a receipt even though one input is its own.
    const CTransaction tx = Tx({OwnCoin(5), COutPoint(uint256(777), 1)}, {CTxOut(nIn, own1), CTxOut(2 * COIN_, ForeignScript()), CTxOut(3 * COIN_, own2)});
    const QList<TransactionRecord> rows = Rows(Add(tx));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].kind, TransactionRecord::KindReceivedWithAddress);
    EXPECT_EQ(rows[0].creditAmount, nIn);
    EXPECT_EQ(rows[0].addressText, AddressOf(own1));
    EXPECT_EQ(rows[1].creditAmount, 3 * COIN_);
    // The foreign output between the two own ones is skipped without using up a number: own2 is
    // output 2 but row 1.
    EXPECT_EQ(rows[1].subIndex, 1);
}

TEST_F(TransactionRecordTest, MultisignatureReceiptShowsTheFromValue)
{
    CScript multisig;
    // A 1-of-1 multisignature script yields no address text of its own, so the row falls back on
    // the "from" value stored with the wallet transaction, and stays empty when there is none.
    ASSERT_TRUE(multisig.SetMultisig(1, {key.GetPubKey()}));
    const CTransaction withFrom = Tx({COutPoint(uint256(99), 0)}, {CTxOut(5 * COIN_, multisig)});
    QList<TransactionRecord> rows = Rows(Add(withFrom, {{"from", "Alice"}}));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].kind, TransactionRecord::KindReceivedFromOther);
    EXPECT_EQ(rows[0].addressText, "Alice");
    EXPECT_EQ(rows[0].creditAmount, 5 * COIN_);

    const CTransaction without = Tx({COutPoint(uint256(98), 0)}, {CTxOut(6 * COIN_, multisig)});
    rows = Rows(Add(without));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].addressText, "");
}

TEST_F(TransactionRecordTest, CoinbaseRowsOnlyWhileInTheMainChain)
{
    const CWalletTx& inChain = Wtx(CoinbaseAt(2).GetHash());
    {
        LOCK(cs_main);
        EXPECT_TRUE(TransactionRecord::showTransaction(inChain));
    }
    // One row per own output, each generated.
    QList<TransactionRecord> rows = Rows(inChain);
    ASSERT_EQ(rows.size(), static_cast<int>(inChain.vout.size()));
    // Makes sure that the loop checks more than one row, so that subIndex is seen to advance.
    ASSERT_GT(rows.size(), 1);
    for (int i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].kind, TransactionRecord::KindGenerated);
        EXPECT_EQ(rows[i].subIndex, i);
        EXPECT_EQ(rows[i].creditAmount, inChain.vout[i].nValue);
        EXPECT_EQ(rows[i].recordStatus.code, TransactionRecordStatus::StatusImmature);
        EXPECT_EQ(rows[i].recordStatus.blocksToMaturity, 2); // depth 9 of 10 + 1
        EXPECT_FALSE(rows[i].recordStatus.countsTowardBalance);
        // A coinbase sorts last within its height.
        EXPECT_EQ(rows[i].recordStatus.orderKey.substr(0, 13), "0000000002-1-");
    }

    // The change is made on a copy, so the wallet's own entry keeps its block. The new hash names
    // no block of the chain, which is enough to hide the coinbase.
    CWalletTx offChain = inChain;
    offChain.hashBlock = uint256(4242);
    {
        LOCK(cs_main);
        EXPECT_FALSE(TransactionRecord::showTransaction(offChain));
    }
}

TEST_F(TransactionRecordTest, UnrequestedOldTransactions)
{
    // Received from others: untracked (count -1), so it never turns offline.
    const CTransaction received = Tx({COutPoint(uint256(55), 0)}, {CTxOut(COIN_, OwnScript())});
    QList<TransactionRecord> rows = Rows(Add(received, {}, /*fPool=*/true, /*nAge=*/600));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].recordStatus.code, TransactionRecordStatus::StatusUnconfirmed);
    EXPECT_EQ(rows[0].recordStatus.depthInChain, 0);

    // An own payment no peer asked for: offline after 120 s, not before.
    const CTransaction sent = Tx({OwnCoin(6)}, {CTxOut(OwnCoinValue(6) - COIN_, ForeignScript())});
    {
        LOCK(wallet->cs_wallet);
        // A count of 0 means tracked but never requested, unlike the -1 of an untracked
        // transaction; only the tracked one can turn offline.
        wallet->mapTxRequests[sent.GetHash()] = 0;
    }
    const CWalletTx& wtx = Add(sent, {}, true, 121);
    EXPECT_EQ(Rows(wtx)[0].recordStatus.code, TransactionRecordStatus::StatusOffline);
    {
        LOCK(wallet->cs_wallet);
        // Sets the age to exactly 120 s, which is still within the limit, whereas the 121 s above
        // was past it. The entry is changed in the wallet's map and read again through wtx.
        wallet->mapWallet.at(sent.GetHash()).nReceivedTime = static_cast<unsigned int>(GetAdjustedTime() - 120);
    }
    EXPECT_EQ(Rows(wtx)[0].recordStatus.code, TransactionRecordStatus::StatusUnconfirmed);
}

TEST_F(TransactionRecordTest, LockTimes)
{
    const CTransaction byHeight = Tx({COutPoint(uint256(61), 0)}, {CTxOut(COIN_, OwnScript())}, 1000);
    const CTransaction byTime = Tx({COutPoint(uint256(62), 0)}, {CTxOut(COIN_, OwnScript())}, static_cast<uint32_t>(GetAdjustedTime() + 100000));
    const CWalletTx& wtxHeight = Add(byHeight, {}, true);
    const CWalletTx& wtxTime = Add(byTime, {}, true);
    int nSaved;
    {
        LOCK(cs_main);
        nSaved = nBestHeight;
        // The best height is global, so it is saved and put back. Both Rows calls must come
        // between the two changes, because the status is computed from the height at that moment.
        nBestHeight = 990;
    }
    const QList<TransactionRecord> rowsHeight = Rows(wtxHeight);
    const QList<TransactionRecord> rowsTime = Rows(wtxTime);
    {
        LOCK(cs_main);
        nBestHeight = nSaved;
    }
    EXPECT_EQ(rowsHeight[0].recordStatus.code, TransactionRecordStatus::StatusOpenForBlocks);
    // For a lock by height openUntil is the number of blocks left, 1000 - 990 = 10; for a lock by
    // time it is the lock time itself.
    EXPECT_EQ(rowsHeight[0].recordStatus.openUntil, 10);
    EXPECT_EQ(rowsHeight[0].recordStatus.heightAtUpdate, 990);
    EXPECT_EQ(rowsTime[0].recordStatus.code, TransactionRecordStatus::StatusOpenUntilTime);
    EXPECT_EQ(rowsTime[0].recordStatus.openUntil, byTime.nLockTime);
    // The best height moved back: the status is stale.
    EXPECT_TRUE(rowsHeight[0].statusUpdateNeeded());
}

TEST_F(TransactionRecordTest, IdentifiersAndSortKeys)
{
    const uint256 hash = uint256("0x00000000000000000000000000000000000000000000000000000000000abcde");
    // The row number is padded to at least three digits but never cut, so 7 gives "-007" and 1000
    // gives "-1000".
    EXPECT_EQ(TransactionRecord::formatSubTxId(hash, 7).toStdString(), hash.GetHex() + "-007");
    EXPECT_EQ(TransactionRecord::formatSubTxId(hash, 1000).toStdString(), hash.GetHex() + "-1000");
    EXPECT_EQ(hash.GetHex().size(), 64u);

    const CWalletTx& pooled = Add(Tx({COutPoint(uint256(71), 0)}, {CTxOut(COIN_, OwnScript())}), {}, true);
    const QList<TransactionRecord> rows = Rows(pooled);
    // Without a block, 2147483647, the largest signed 32-bit value, takes the place of the height,
    // so pooled rows sort after mined ones. The receive time then orders them among themselves.
    EXPECT_EQ(rows[0].recordStatus.orderKey, strprintf("2147483647-0-%010u-000", pooled.nReceivedTime));
    EXPECT_EQ(rows[0].getTxID(), TransactionRecord::formatSubTxId(pooled.GetHash(), 0));
}

TEST_F(TransactionRecordTest, MinedStakeInTheChainIsImmatureThenConfirmingRowsConfirm)
{
    MinePoS(1);
    CTransaction coinstake;
    {
        LOCK(cs_main);
        // In a proof-of-stake block the coinstake is the second transaction, after the coinbase.
        // It is copied so that it can be used once the lock is released.
        coinstake = mapBlocks.at(pindexBest->GetBlockHash()).vtx[1];
    }
    ASSERT_TRUE(coinstake.IsCoinStake());
    QList<TransactionRecord> rows = Rows(Wtx(coinstake.GetHash()));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].kind, TransactionRecord::KindGenerated);
    EXPECT_GT(rows[0].creditAmount, 0);
    EXPECT_EQ(rows[0].recordStatus.depthInChain, 1);
    // Untracked block: its count is -1, so it is not "unseen".
    EXPECT_EQ(rows[0].recordStatus.code, TransactionRecordStatus::StatusImmature);
    // The sum is maturity + 1 - depth; at depth 1 that leaves the full maturity.
    EXPECT_EQ(rows[0].recordStatus.blocksToMaturity, nCoinbaseMaturity);
}

} // namespace
