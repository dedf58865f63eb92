// The transaction table against the wallet's own listing: a staked chain, a payment to
// two payees, and the rows compared with listtransactions through the command table; and
// a wallet a real node kept, compared with that node's listing over RPC.
#include "transactiontablemodel.h"

#include "json.h"
#include "optionsmodel.h"
#include "rpcserver.h"
#include "test/rpc_wallet_test_util.h"
#include "test/reset_hooks.h"
#include "transactionrecord.h"
#include "util.h"
#include "walletinit.h"
#include "walletmodel.h"
#include "walletinterface.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace {

class TransactionTableModelRPCTest : public rpc_test::RPCWalletChainTest
{
protected:
    TransactionTableModelRPCTest() { fHoldMainLock = false; }
};

struct Sums {
    int64_t amount = 0;
    int count = 0;
    int kind = -1; // the rows' kind (the last one read)
    int sends = 0, receives = 0; // listed entries by category
    int64_t sent = 0, received = 0;
};

// Every output but a stake's empty marker pays the wallet.
bool AllOutputsOwn(const CWallet& wallet, const std::string& id)
{
    LOCK(wallet.cs_wallet);
    const std::map<uint256, CWalletTx>::const_iterator it = wallet.mapWallet.find(uint256(id));
    if (it == wallet.mapWallet.end())
        return false;
    for (const CTxOut& txout : it->second.vout)
        if (!txout.IsEmpty() && !wallet.IsMine(txout)) // a stake's empty first output
            return false;
    return true;
}

// Rows and listed entries compared per transaction id. Each listed transaction has one
// row per listed entry, and its rows add up to its listed amounts with the fee (which the
// first payee's row carries), except a payment to the wallet's own addresses: the listing
// gives a send and a receive for each such payee, the table one "payment to yourself" row.
// A transaction the listing leaves out must return every output to the wallet (the
// listing counts unlabelled own outputs as change: stakes, the spends of the fixture
// chain) and have one row. Returns the rows' sums by id.
std::map<std::string, Sums> ExpectRowsMatchListing(const TransactionTableModel& table, const json::Array& list,
                                                   const CWallet& wallet)
{
    std::map<std::string, Sums> rows, listed;
    for (int r = 0; r < table.rowCount(); ++r) {
        const QModelIndex i = table.index(r, 0);
        const std::string id = i.data(TransactionTableModel::TxIdTextRole).toString().toStdString().substr(0, 64);
        rows[id].amount += i.data(TransactionTableModel::AmountValueRole).toLongLong();
        rows[id].count++;
        rows[id].kind = i.data(TransactionTableModel::KindRole).toInt();
    }
    std::map<std::string, int64_t> fees;
    for (const json::Value& entry : list) {
        const json::Object& obj = entry.get_obj();
        const std::string id = json::find_value(obj, "txid").get_str();
        const int64_t amount = std::llround(json::find_value(obj, "amount").get_real() * 1e8);
        const std::string category = json::find_value(obj, "category").get_str();
        Sums& sums = listed[id];
        sums.amount += amount;
        sums.count++;
        if (category == "send") {
            sums.sends++;
            sums.sent += amount;
        } else if (category == "receive") {
            sums.receives++;
            sums.received += amount;
        }
        const json::Value& fee = json::find_value(obj, "fee");
        if (fee.type() != json::null_type)
            fees[id] = std::llround(fee.get_real() * 1e8);
    }
    for (const auto& item : rows) {
        if (listed.count(item.first))
            continue;
        EXPECT_TRUE(AllOutputsOwn(wallet, item.first)) << "not listed: " << item.first;
        EXPECT_EQ(item.second.count, 1) << "not listed: " << item.first;
    }
    for (const auto& item : listed) {
        const std::string& id = item.first;
        const Sums& entries = item.second;
        EXPECT_TRUE(rows.count(id)) << id;
        if (!rows.count(id))
            continue;
        const Sums& row = rows.at(id);
        EXPECT_EQ(row.amount, entries.amount + (fees.count(id) ? fees.at(id) : 0)) << id;
        const bool fToSelf = entries.sends > 0 && entries.sends + entries.receives == entries.count &&
                             entries.received == -entries.sent;
        if (fToSelf) {
            EXPECT_EQ(row.count, 1) << id;
            EXPECT_EQ(row.kind, TransactionRecord::KindPaymentToSelf) << id;
        } else {
            EXPECT_EQ(row.count, entries.count) << id;
        }
    }
    return rows;
}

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

    json::Array params;
    params.push_back(json::Value("*"));
    params.push_back(json::Value(1000));
    const json::Value list = tableRPC.execute("listtransactions", params);
    const std::map<std::string, Sums> rows = ExpectRowsMatchListing(*table, list.get_array(), *wallet);
    ASSERT_GE(rows.size(), 12u); // ten coinbases, the stake and the payment
    // The stake is one row with the reward.
    ASSERT_TRUE(rows.count(strStake));
    EXPECT_EQ(rows.at(strStake).count, 1);
    EXPECT_GT(rows.at(strStake).amount, 0);
    ASSERT_TRUE(rows.count(wtx.GetHash().GetHex()));
    EXPECT_EQ(rows.at(wtx.GetHash().GetHex()).count, 2);
    EXPECT_EQ(rows.at(wtx.GetHash().GetHex()).amount, -(3000 * 100000000LL + nFee));
}

// A wallet a real node kept, read as the desktop program reads it at start. Run by the
// functional test qt_transaction_rows, which stops its node and names the node's data
// directory (QUARNEL_TX_DATADIR) and the node's listtransactions reply over RPC, saved as
// JSON (QUARNEL_TX_LISTING). Without them there is nothing to compare.
TEST(TransactionRowsOfANodeWallet, RowsMatchTheNodesListing)
{
    const char* pszDataDir = std::getenv("QUARNEL_TX_DATADIR");
    const char* pszListing = std::getenv("QUARNEL_TX_LISTING");
    if (!pszDataDir || !pszListing)
        GTEST_SKIP() << "run by the functional test qt_transaction_rows";
    std::ifstream file(pszListing);
    ASSERT_TRUE(file.good()) << pszListing;
    std::stringstream text;
    text << file.rdbuf();
    json::Value listing;
    ASSERT_TRUE(json::read_string(text.str(), listing));
    ASSERT_EQ(listing.type(), json::array_type);

    mapArgs["-datadir"] = pszDataDir;
    SelectParams(CChainParams::REGTEST_NETWORK);
    ClearDatadirCache();
    ASSERT_TRUE(VerifyWalletDatabase(GetDataDir().string(), "wallet.dat"));
    ASSERT_TRUE(LoadBlockIndex(false));
    std::string strErrors;
    const WalletLoadStatus nStatus = LoadWalletAtStartup("wallet.dat", strErrors);
    {
        QCoreApplication::setOrganizationName("QuarnelTest");
        QCoreApplication::setApplicationName("Quarnel-Qt-tx-tests");
        OptionsModel options;
        std::unique_ptr<WalletModel> walletModel;
        if (nStatus == WALLET_LOAD_OK)
            walletModel = std::make_unique<WalletModel>(pwalletMain, &options);
        EXPECT_EQ(nStatus, WALLET_LOAD_OK) << strErrors;
        if (walletModel) {
            TransactionTableModel* table = qobject_cast<TransactionTableModel*>(walletModel->getTransactionTableModel());
            ASSERT_NE(table, nullptr);
            const std::map<std::string, Sums> rows = ExpectRowsMatchListing(*table, listing.get_array(), *pwalletMain);
            // The fixture chain's coinbases and spends and the node's own payments: one to
            // two payees, payments to itself.
            EXPECT_GE(rows.size(), 100u);
            int nSplit = 0, nToSelf = 0;
            for (const auto& item : rows) {
                nSplit += item.second.count == 2;
                nToSelf += item.second.kind == TransactionRecord::KindPaymentToSelf;
            }
            EXPECT_GE(nSplit, 1);
            EXPECT_GE(nToSelf, 2);
        }
    }
    UnregisterAllWallets();
    delete pwalletMain;
    pwalletMain = nullptr;
    bitdb.Flush(true);
    CloseTxDBForTests();
    UnloadBlockIndexForTests();
    mapArgs.erase("-datadir");
    SelectParams(CChainParams::MAIN_NETWORK);
    ClearDatadirCache();
}

} // namespace
