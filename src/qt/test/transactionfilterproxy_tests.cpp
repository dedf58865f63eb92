// The transaction filter over a stand-in table that answers the transaction roles.
#include "transactionfilterproxy.h"

#include "transactionrecord.h"
#include "transactiontablemodel.h"

#include <QDateTime>
#include <QStandardItemModel>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Checks which rows the filter lets through, in which order, by comparing address lists. SetUp
// fills a one-column model from kRows and puts the proxy on it; Shown then reads the addresses
// back through the proxy, so source, proxy and roles are exercised together. The first test runs a
// table of settings over one shared proxy and resets every filter before each case. The second
// changes the row limit on a grown table and checks the date constants and the bit arithmetic of
// the kind mask.
struct Row {
    const char* name; // the address text
    const char* label;
    int kind;
    qint64 time;
    qint64 amount;
    int status;
};

// Each row is chosen to fall on a different side of some filter: amounts of both signs, two
// inactive states, one unseen stake, and a time of 4294967295, which equals MAX_DATE. The expected
// lists below depend on this order.
const Row kRows[] = {
    {"QaBcDeF", "", TransactionRecord::KindReceivedWithAddress, 1000, 50000000, TransactionRecordStatus::StatusConfirmed},
    {"Qxyz", "Shop ABC", TransactionRecord::KindSentToAddress, 2000, -150000000, TransactionRecordStatus::StatusConfirmed},
    {"Qconflict", "", TransactionRecord::KindSentToAddress, 3000, -200000000, TransactionRecordStatus::StatusConflicted},
    {"Qstake", "", TransactionRecord::KindGenerated, 4000, 100000000, TransactionRecordStatus::StatusNotAccepted},
    {"Qunseen", "", TransactionRecord::KindGenerated, 5000, 100000000, TransactionRecordStatus::StatusImmatureUnseen},
    {"Qself", "", TransactionRecord::KindPaymentToSelf, 4294967295LL, -100000, TransactionRecordStatus::StatusConfirmed},
};

class TransactionFilterProxyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const Row& r : kRows) {
            // The model takes ownership of the item in appendRow, so nothing is deleted here.
            QStandardItem* item = new QStandardItem(r.name);
            item->setData(r.kind, TransactionTableModel::KindRole);
            item->setData(QDateTime::fromSecsSinceEpoch(r.time), TransactionTableModel::DateTimeRole);
            item->setData(r.time, TransactionTableModel::DateSecondsRole);
            item->setData(QString(r.name), TransactionTableModel::AddressTextRole);
            item->setData(QString(r.label), TransactionTableModel::AddressLabelRole);
            item->setData(r.amount, TransactionTableModel::AmountValueRole);
            item->setData(r.status, TransactionTableModel::StatusCodeRole);
            source.appendRow(item);
        }
        proxy.setSourceModel(&source);
    }
    QStringList Shown() const
    {
        QStringList names;
        for (int r = 0; r < proxy.rowCount(); ++r)
            names << proxy.index(r, 0).data(TransactionTableModel::AddressTextRole).toString();
        return names;
    }

    // Declared before the proxy, so the proxy is destroyed first and never outlives its source.
    QStandardItemModel source;
    TransactionFilterProxy proxy;
};

TEST_F(TransactionFilterProxyTest, Filters)
{
    const QStringList all = {"QaBcDeF", "Qxyz", "Qconflict", "Qstake", "Qunseen", "Qself"};
    struct Case {
        const char* name;
        std::function<void(TransactionFilterProxy&)> set;
        QStringList shown;
    };
    // The minimum compares the size of the amount without its sign: with 100000000, Qxyz at
    // -150000000 stays while QaBcDeF at 50000000 and Qself at -100000 go. Hiding inactive rows
    // drops the conflicted and the not accepted row but keeps the immature unseen one.
    const QList<Case> cases = {
        {"nothing set", [](TransactionFilterProxy&) {}, all},
        {"search inside the address, any case", [](TransactionFilterProxy& p) { p.setAddressPrefix("bcd"); }, {"QaBcDeF"}},
        {"search the label only", [](TransactionFilterProxy& p) { p.setAddressPrefix("shop a"); }, {"Qxyz"}},
        {"search at the start", [](TransactionFilterProxy& p) { p.setAddressPrefix("qA"); }, {"QaBcDeF"}},
        {"minimum 1 QNL", [](TransactionFilterProxy& p) { p.setMinAmount(100000000); }, {"Qxyz", "Qconflict", "Qstake", "Qunseen"}},
        {"inactive hidden", [](TransactionFilterProxy& p) { p.setShowInactive(false); }, {"QaBcDeF", "Qxyz", "Qunseen", "Qself"}},
        {"mask 0", [](TransactionFilterProxy& p) { p.setTypeFilter(0); }, {}},
        {"all kinds", [](TransactionFilterProxy& p) { p.setTypeFilter(TransactionFilterProxy::ALL_KINDS); }, all},
        {"mined and to self",
         [](TransactionFilterProxy& p) {
             p.setTypeFilter(TransactionFilterProxy::kindBit(TransactionRecord::KindGenerated) |
                             TransactionFilterProxy::kindBit(TransactionRecord::KindPaymentToSelf));
         },
         {"Qstake", "Qunseen", "Qself"}},
        {"inclusive bounds",
         [](TransactionFilterProxy& p) { p.setDateRange(QDateTime::fromSecsSinceEpoch(2000), QDateTime::fromSecsSinceEpoch(4000)); },
         {"Qxyz", "Qconflict", "Qstake"}},
        {"the largest time is inside MAX_DATE",
         [](TransactionFilterProxy& p) { p.setDateRange(QDateTime::fromSecsSinceEpoch(4294967295LL), TransactionFilterProxy::MAX_DATE); },
         {"Qself"}},
        {"limit 3 of 6", [](TransactionFilterProxy& p) { p.setLimit(3); }, {"QaBcDeF", "Qxyz", "Qconflict"}},
        {"limit above the accepted rows",
         [](TransactionFilterProxy& p) {
             // The limit is a ceiling, not a promise: only Qconflict, with 200000000, reaches the
             // minimum of 150000001, so one row is shown although six are allowed.
             p.setLimit(6);
             p.setMinAmount(150000001);
         },
         {"Qconflict"}},
    };
    for (const Case& c : cases) {
        // The proxy keeps its settings from one case to the next, so all six are put back to
        // neutral values first; a new filter needs its reset here too. A limit of -1 means no
        // limit.
        proxy.setAddressPrefix(QString());
        proxy.setMinAmount(0);
        proxy.setShowInactive(true);
        proxy.setTypeFilter(TransactionFilterProxy::ALL_KINDS);
        proxy.setDateRange(TransactionFilterProxy::MIN_DATE, TransactionFilterProxy::MAX_DATE);
        proxy.setLimit(-1);
        c.set(proxy);
        EXPECT_EQ(Shown(), c.shown) << c.name;
    }
}

TEST_F(TransactionFilterProxyTest, LimitTakesEffectAtTheNextCountAndMaskBitsWrap)
{
    // Four copies of the first row make 6 + 4 = 10 rows, enough for a limit of 6 to cut some off.
    for (int i = 0; i < 4; ++i)
        source.appendRow(source.item(0)->clone());
    EXPECT_EQ(proxy.rowCount(), 10);
    proxy.setLimit(6);
    EXPECT_EQ(proxy.rowCount(), 6);
    proxy.setLimit(-1);
    EXPECT_EQ(proxy.rowCount(), 10);
    // The shift count wraps at 32: 33 becomes 1, and 1 << 1 is 2.
    EXPECT_EQ(TransactionFilterProxy::kindBit(33), 2u);
    EXPECT_EQ(TransactionFilterProxy::MIN_DATE.toSecsSinceEpoch(), 0);
    EXPECT_EQ(TransactionFilterProxy::MAX_DATE.toSecsSinceEpoch(), 4294967295LL);
}

} // namespace
