// The transaction table against the wallet's own listing: a staked chain, a payment to
// two payees, and the rows compared with listtransactions through the command table.
#include "transactiontablemodel.h"

#include "json.h"
#include "optionsmodel.h"
#include "rpcserver.h"
#include "test/rpc_wallet_test_util.h"
#include "transactionrecord.h"
#include "walletmodel.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace {

class TransactionTableModelRPCTest : public rpc_test::RPCWalletChainTest
{
protected:
    TransactionTableModelRPCTest() { fHoldMainLock = false; }
};

struct Sums {
    int64_t amount = 0;
    int count = 0;
};

TEST_F(TransactionTableModelRPCTest, RowsMatchListTransactions)
{
    MineStakeableChain(1);
    std::string strStake;
    {
        LOCK(cs_main);
        strStake = mapBlocks.at(pindexBest->GetBlockHash()).vtx[1].GetHash().GetHex();
    }
    CKey a, b;
    a.MakeNewKey(true);
    b.MakeNewKey(true);
    CWalletTx wtx;
    CReserveKey reservekey(wallet.get());
    int64_t nFee = 0;
    const std::vector<std::pair<CScript, int64_t>> vecSend = {
        {GetScriptForDestination(a.GetPubKey().GetID()), 1000 * 100000000LL},
        {GetScriptForDestination(b.GetPubKey().GetID()), 2000 * 100000000LL}};
    ASSERT_TRUE(wallet->CreateTransaction(vecSend, wtx, reservekey, nFee, nullptr));
    ASSERT_TRUE(wallet->CommitTransaction(wtx, reservekey));

    QCoreApplication::setOrganizationName("QuarnelTest");
    QCoreApplication::setApplicationName("Quarnel-Qt-tx-tests");
    OptionsModel options;
    WalletModel walletModel(wallet.get(), &options);
    TransactionTableModel* table = qobject_cast<TransactionTableModel*>(walletModel.getTransactionTableModel());
    ASSERT_NE(table, nullptr);

    std::map<std::string, Sums> rows, listed;
    for (int r = 0; r < table->rowCount(); ++r) {
        const QModelIndex i = table->index(r, 0);
        const std::string id = i.data(TransactionTableModel::TxIdTextRole).toString().toStdString().substr(0, 64);
        rows[id].amount += i.data(TransactionTableModel::AmountValueRole).toLongLong();
        rows[id].count++;
    }
    json::Array params;
    params.push_back(json::Value("*"));
    params.push_back(json::Value(1000));
    const json::Value list = tableRPC.execute("listtransactions", params);
    std::map<std::string, int64_t> fees;
    for (const json::Value& entry : list.get_array()) {
        const json::Object& obj = entry.get_obj();
        const std::string id = json::find_value(obj, "txid").get_str();
        listed[id].amount += std::llround(json::find_value(obj, "amount").get_real() * 1e8);
        listed[id].count++;
        const json::Value& fee = json::find_value(obj, "fee");
        if (fee.type() != json::null_type)
            fees[id] = std::llround(fee.get_real() * 1e8);
    }
    // The listing leaves the stake out (its outputs pay unlabelled own keys, which it
    // counts as change); the table shows it as one row with the reward.
    ASSERT_TRUE(rows.count(strStake));
    EXPECT_EQ(rows.at(strStake).count, 1);
    EXPECT_GT(rows.at(strStake).amount, 0);
    if (!listed.count(strStake))
        rows.erase(strStake);
    for (const auto& item : rows)
        EXPECT_TRUE(listed.count(item.first)) << item.first;
    ASSERT_EQ(rows.size(), listed.size());
    ASSERT_GE(rows.size(), 11u); // ten coinbases and the payment
    for (const auto& item : listed) {
        ASSERT_TRUE(rows.count(item.first)) << item.first;
        const Sums& row = rows.at(item.first);
        // The fee is carried by the first payee's row.
        EXPECT_EQ(row.amount, item.second.amount + (fees.count(item.first) ? fees.at(item.first) : 0)) << item.first;
        // One row per listed entry; the stake is one row for its whole reward.
        EXPECT_EQ(row.count, item.first == strStake ? 1 : item.second.count) << item.first;
    }
    EXPECT_EQ(rows.at(wtx.GetHash().GetHex()).count, 2);
    EXPECT_EQ(rows.at(wtx.GetHash().GetHex()).amount, -(3000 * 100000000LL + nFee));
}

} // namespace
