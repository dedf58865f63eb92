// The transaction table: columns, roles, texts, colours and icons, and the row cache's
// changes as the wallet reports them.
#include "transactiontablemodel.h"
#include "qt/test/test_util.h"

#include "optionsmodel.h"
#include "tovisanunits.h"
#include "qt/test/node_state.h"
#include "qt/test/transaction_test_util.h"
#include "transactiondescdialog.h"
#include "transactionfilterproxy.h"
#include "transactionrecord.h"
#include "walletmodel.h"

#include <QColor>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTextEdit>
#include <QCoreApplication>
#include <QDateTime>
#include <QIcon>
#include <QImage>
#include <QSignalSpy>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>

using namespace qt_tx_test;

namespace {

// Qt takes its message handler as a plain function pointer that can carry no state, so the
// captured texts go to namespace scope. The list outlives a single test, so a test that reads it
// has to clear it first.
QStringList qtMessages;
// Keeps the text and drops the severity and context, so checks on the list compare wording alone.
// While this is installed, messages are not passed on to the earlier handler.
void CollectMessage(QtMsgType, const QMessageLogContext&, const QString& msg)
{
    qtMessages << msg;
}

// QIcon has no equality operator, so both icons are rendered at 32x32 and compared pixel by pixel.
// A value that cannot become an icon counts as different.
bool SameIcon(const QVariant& value, const QString& path)
{
    if (!value.canConvert<QIcon>())
        return false;
    return value.value<QIcon>().pixmap(32, 32).toImage() == QIcon(path).pixmap(32, 32).toImage();
}

// Puts an OptionsModel and a WalletModel on top of the chain and wallet of TxChainTest, and drives
// the table that the wallet model hands out. Tests look rows up by transaction hash, and can
// overwrite the cached status of a row to reach states the small chain does not produce by itself.
class TransactionTableModelTest : public TxChainTest
{
protected:
    // The base class goes first because the wallet model is built on its wallet. The organization
    // and application names come before the options, since a default-constructed QSettings picks
    // its storage by them.
    void SetUp() override
    {
        TxChainTest::SetUp();
        QCoreApplication::setOrganizationName("QuarnelTest");
        QCoreApplication::setApplicationName("Quarnel-Qt-tx-tests");
        options = std::make_unique<OptionsModel>();
        // Amount texts in the tests assume display unit 0, where 150000000 reads as "1.50".
        options->setData(options->index(OptionsModel::RowDisplayUnit), 0);
        // The theme flag is a global, so it is set to a known value here and again in TearDown;
        // otherwise one test's theme would change the colours and icons expected by the next.
        fUseBlackTheme = false;
        walletModel = std::make_unique<WalletModel>(wallet.get(), options.get());
        // Counted from the chain and not from the table, so that comparing it with rowCount() is
        // an independent check.
        nCoinbaseRows = table0Rows();
        table = qobject_cast<TransactionTableModel*>(walletModel->getTransactionTableModel());
        ASSERT_NE(table, nullptr);
    }
    // Takes things down in the reverse order of SetUp: the wallet model was given raw pointers to
    // the options and the wallet, so it has to go before either of them. After this, table must
    // not be used.
    void TearDown() override
    {
        walletModel.reset();
        options.reset();
        fUseBlackTheme = false;
        TxChainTest::TearDown();
    }

    // Finds a row by scanning for the id text, which is the hash plus the ordinal of the row
    // within its transaction, such as "-000" for the first. Returns -1 if there is no such row. A
    // result holds only until the next insertion or removal, which can shift rows.
    int RowOf(const uint256& hash, int nSub = 0)
    {
        for (int r = 0; r < table->rowCount(); ++r) {
            const QModelIndex i = table->index(r, 0);
            if (i.data(TransactionTableModel::TxIdTextRole).toString() == TransactionRecord::formatSubTxId(hash, nSub))
                return r;
        }
        return -1;
    }
    // The cached record behind a row, to give it a status of a test's choosing.
    TransactionRecord* Record(int row) { return static_cast<TransactionRecord*>(table->index(row, 0).internalPointer()); }
    // Writes a status straight into the cached record and stamps it with the current best height,
    // so that the next read takes it as up to date and does not compute the real one over it.
    // Passing false for counts marks the amount as left out of the balance.
    void Pin(TransactionRecord* rec, TransactionRecordStatus::Code code, qint64 depth, int toMaturity = 0, bool counts = true)
    {
        rec->recordStatus.code = code;
        rec->recordStatus.depthInChain = depth;
        rec->recordStatus.blocksToMaturity = toMaturity;
        rec->recordStatus.countsTowardBalance = counts;
        // nBestHeight belongs to the chain state, so it is read under cs_main.
        LOCK(cs_main);
        rec->recordStatus.heightAtUpdate = nBestHeight;
    }
    // Only a strictly smaller hash after a larger one fails. Equal neighbours are allowed, because
    // a transaction with several rows repeats its hash in each of them.
    bool SortedByHash()
    {
        for (int r = 1; r < table->rowCount(); ++r)
            if (Record(r)->txHash < Record(r - 1)->txHash)
                return false;
        return true;
    }

    // Declared before walletModel, so that even without TearDown the members would be destroyed in
    // the right order: wallet model first, options after.
    std::unique_ptr<OptionsModel> options;
    std::unique_ptr<WalletModel> walletModel;
    // Not owned here: the pointer comes from walletModel and is good only as long as that lives.
    TransactionTableModel* table = nullptr;
    int nCoinbaseRows = 0;

private:
    // One row per own output of the pre-mined coinbases.
    int table0Rows()
    {
        int n = 0;
        // Adds up all outputs without asking whose they are, so the count matches the table only
        // while every output in these ten coinbases pays the wallet.
        for (int h = 1; h <= 10; ++h)
            n += CoinbaseAt(h).vout.size();
        return n;
    }
};

// Checks the fixed frame of the table: titles, tool tips and alignment per column, and what is
// returned just outside the valid range.
TEST_F(TransactionTableModelTest, ColumnsAndHeaders)
{
    EXPECT_EQ(table->columnCount(), 5);
    const char* titles[] = {"", "Date", "Type", "Address", "Amount"};
    const char* tips[] = {"Transaction status. Hover over this field to show number of confirmations.",
                          "Date and time that the transaction was received.", "Type of transaction.",
                          "Destination address of transaction.", "Amount removed from or added to balance."};
    for (int c = 0; c < 5; ++c) {
        EXPECT_EQ(table->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(), titles[c]);
        EXPECT_EQ(table->headerData(c, Qt::Horizontal, Qt::ToolTipRole).toString(), tips[c]);
        // These are Qt alignment flags added up: 128 for vertical centre, plus 1 for left or 2 for
        // right. Only the amount, column 4, is aligned right.
        EXPECT_EQ(table->headerData(c, Qt::Horizontal, Qt::TextAlignmentRole).toInt(), c == 4 ? 130 : 129);
    }
    // Column 5 is the first one past the end and has to give an invalid value instead of reading
    // beyond the titles.
    EXPECT_FALSE(table->headerData(5, Qt::Horizontal, Qt::ToolTipRole).isValid());
    EXPECT_FALSE(table->headerData(0, Qt::Vertical, Qt::DisplayRole).isValid());
    // The pre-mined chain's ten coinbases, by hash.
    EXPECT_EQ(table->rowCount(), nCoinbaseRows);
    EXPECT_TRUE(SortedByHash());
    // Valid rows run from 0 to the row count minus one, so the count itself is the first row that
    // must be refused.
    EXPECT_FALSE(table->index(nCoinbaseRows, 0).isValid());
    EXPECT_FALSE(table->index(-1, 0).isValid());
}

// Follows one incoming payment through the roles of its row, showing which roles carry text for
// display and which carry raw values for sorting and filtering.
TEST_F(TransactionTableModelTest, RolesOfAReceivedRow)
{
    const CScript labelled = OwnScript("Dave");
    // The input does not refer to a coin of the wallet, so the transaction is a pure receipt and
    // its whole output of 150000000 is credit.
    const CWalletTx& wtx = Add(Tx({COutPoint(uint256(9), 0)}, {CTxOut(150000000, labelled)}), {}, true);
    table->updateTransaction(QString::fromStdString(wtx.GetHash().GetHex()), CT_NEW);
    const int row = RowOf(wtx.GetHash());
    ASSERT_GE(row, 0);
    const QModelIndex i = table->index(row, 3);
    const QString address = QString::fromStdString(AddressOf(labelled));
    EXPECT_EQ(i.data(TransactionTableModel::KindRole).toInt(), TransactionRecord::KindReceivedWithAddress);
    EXPECT_EQ(i.data(TransactionTableModel::DateTimeRole).toDateTime().toTime_t(), wtx.GetTxTime());
    EXPECT_EQ(i.data(TransactionTableModel::AddressTextRole).toString(), address);
    EXPECT_EQ(i.data(TransactionTableModel::AddressLabelRole).toString(), "Dave");
    EXPECT_EQ(i.data(TransactionTableModel::AmountValueRole).toLongLong(), 150000000);
    EXPECT_EQ(i.data(TransactionTableModel::TxIdTextRole).toString(), wtx.GetHash().GetHex().c_str() + QString("-000"));
    EXPECT_EQ(i.data(TransactionTableModel::StatusCodeRole).toInt(), TransactionRecordStatus::StatusUnconfirmed);
    EXPECT_TRUE(i.data(TransactionTableModel::DetailsHtmlRole).toString().contains("<b>Credit:</b> 1.50 QNL<br>"));
    // Label and a space in the list; label, space and address in brackets in the edit
    // role and the tool tip.
    EXPECT_EQ(i.data(Qt::DisplayRole).toString(), "Dave ");
    EXPECT_EQ(i.data(Qt::EditRole).toString(), "Dave (" + address + ")");
    EXPECT_EQ(i.data(Qt::ToolTipRole).toString(), "Unconfirmed\nReceived with Dave (" + address + ")");
    EXPECT_EQ(table->index(row, 2).data().toString(), "Received with");
    // The date column's edit role gives plain seconds, so sorting by it is numeric and does not
    // depend on the date format.
    EXPECT_EQ(table->index(row, 1).data(Qt::EditRole).toLongLong(), wtx.GetTxTime());
    EXPECT_FALSE(table->index(row, 0).data(Qt::DisplayRole).isValid());
    // The sort key of the status column. Its first field is the largest 32-bit signed integer when
    // the transaction is in no block, which places it after every real height. The time is padded
    // to ten digits because keys compare as text: unpadded, "999" would sort after "1000", while
    // "0000000999" sorts before "0000001000".
    EXPECT_EQ(table->index(row, 0).data(Qt::EditRole).toString().toStdString(), strprintf("2147483647-0-%010u-000", wtx.nReceivedTime));
    EXPECT_EQ(table->index(row, 4).data(Qt::TextAlignmentRole).toInt(), 130);
    EXPECT_EQ(table->index(row, 2).data(Qt::TextAlignmentRole).toInt(), 129);
    // Unconfirmed from others: not counted, so grey and bracketed in the list only.
    EXPECT_FALSE(i.data(TransactionTableModel::CountsTowardBalanceRole).toBool());
    // The brackets belong to the display text alone. AmountTextRole leaves them out and the edit
    // role is the bare number, so neither changes when the row starts to count.
    EXPECT_EQ(table->index(row, 4).data().toString(), "[1.50]");
    EXPECT_EQ(table->index(row, 4).data(TransactionTableModel::AmountTextRole).toString(), "1.50");
    EXPECT_EQ(table->index(row, 4).data(Qt::EditRole).toLongLong(), 150000000);
    for (int c = 0; c < 5; ++c)
        EXPECT_EQ(table->index(row, c).data(Qt::ForegroundRole).value<QColor>(), QColor(128, 128, 128));
    EXPECT_TRUE(SameIcon(table->index(row, 3).data(Qt::DecorationRole), ":/icons/tx_input"));
    EXPECT_FALSE(table->index(row, 2).data(Qt::DecorationRole).isValid());
}

// Checks how status, direction, label and theme decide the look of a row. The first part uses one
// received and one sent row that count; the table of cases then runs the received row through the
// other states.
TEST_F(TransactionTableModelTest, ColoursStatusTextsAndIcons)
{
    const CScript unlabelled = OwnScript();
    const CWalletTx& in = Add(Tx({COutPoint(uint256(10), 0)}, {CTxOut(2 * COIN_, unlabelled)}), {}, true);
    // Spends an own coin and pays its full value to a foreign script, leaving no change output, so
    // the transaction shows as a plain send.
    const CWalletTx& out = Add(Tx({OwnCoin(3)}, {CTxOut(OwnCoinValue(3), ForeignScript())}), {}, true);
    table->updateTransaction(QString::fromStdString(in.GetHash().GetHex()), CT_NEW);
    table->updateTransaction(QString::fromStdString(out.GetHash().GetHex()), CT_NEW);
    // Both rows are looked up after both insertions, since adding the second transaction may move
    // the first.
    const int rIn = RowOf(in.GetHash()), rOut = RowOf(out.GetHash());
    ASSERT_GE(rIn, 0);
    ASSERT_GE(rOut, 0);

    // Counted rows: green received amount (black theme: brighter), red sent, grey
    // unlabelled address, brackets gone.
    Pin(Record(rIn), TransactionRecordStatus::StatusConfirming, 7);
    Pin(Record(rOut), TransactionRecordStatus::StatusConfirmed, 12);
    EXPECT_EQ(table->index(rIn, 4).data(Qt::ForegroundRole).value<QColor>(), QColor(0, 128, 0));
    EXPECT_EQ(table->index(rOut, 4).data(Qt::ForegroundRole).value<QColor>(), QColor(231, 76, 60));
    // The grey of an unlabelled address reads at 4.5:1 or more on white (WCAG AA).
    const QColor grey = table->index(rIn, 3).data(Qt::ForegroundRole).value<QColor>();
    EXPECT_EQ(grey, QColor(117, 117, 117));
    // Worked out: 117 of 255 has a relative luminance of about 0.178, so the contrast with white
    // is 1.05 / 0.228, about 4.6. There is little room to make the grey lighter.
    EXPECT_GE(QuarnelQtTest::Contrast(grey, Qt::white), 4.5);
    EXPECT_EQ(table->index(rIn, 3).data().toString(), "(" + QString::fromStdString(AddressOf(unlabelled)) + ")");
    EXPECT_FALSE(table->index(rIn, 1).data(Qt::ForegroundRole).isValid());
    EXPECT_EQ(table->index(rIn, 4).data().toString(), "2.00");
    // The tool tip holds the status on its first line and the type and address below, so only the
    // part before the first line break is compared.
    EXPECT_EQ(table->index(rIn, 0).data(Qt::ToolTipRole).toString().section('\n', 0, 0),
              "Confirming (7 of 10 recommended confirmations)");
    // Depth 7 shows picture 5, whereas depths 1 and 4 in the cases below show pictures 1 and 4.
    EXPECT_TRUE(SameIcon(table->index(rIn, 0).data(Qt::DecorationRole), ":/icons/transaction_5"));
    EXPECT_EQ(table->index(rOut, 0).data(Qt::ToolTipRole).toString().section('\n', 0, 0), "Confirmed (12 confirmations)");
    EXPECT_TRUE(SameIcon(table->index(rOut, 0).data(Qt::DecorationRole), ":/icons/transaction_confirmed"));
    EXPECT_TRUE(SameIcon(table->index(rOut, 3).data(Qt::DecorationRole), ":/icons/tx_output"));
    // Nothing is rebuilt or announced after the switch: colours and icons have to follow the flag
    // at the moment the data is read.
    fUseBlackTheme = true;
    EXPECT_EQ(table->index(rIn, 4).data(Qt::ForegroundRole).value<QColor>(), QColor(46, 204, 113));
    EXPECT_TRUE(SameIcon(table->index(rOut, 0).data(Qt::DecorationRole), ":/icons/black/transaction_confirmed"));
    EXPECT_TRUE(SameIcon(table->index(rIn, 3).data(Qt::DecorationRole), ":/icons/black/tx_input"));
    fUseBlackTheme = false;

    // One status to pin on the received row, with the first line of its tool tip and its
    // decoration.
    struct Case {
        TransactionRecordStatus::Code code;
        qint64 depth;
        int toMaturity;
        QString text;
        QVariant decoration; // a colour, or an icon path
    };
    // For immature rows the height of availability is depth plus blocks left: 30 + 91 and 100 + 21
    // both give 121. Their picture follows the share already reached, about a quarter for picture
    // 1 and over four fifths for picture 4, not the plain depth as in the confirming rows.
    const QList<Case> cases = {
        {TransactionRecordStatus::StatusImmature, 30, 91, "Immature (30 confirmations, will be available after 121)", ":/icons/transaction_1"},
        {TransactionRecordStatus::StatusImmature, 100, 21, "Immature (100 confirmations, will be available after 121)", ":/icons/transaction_4"},
        {TransactionRecordStatus::StatusConfirming, 1, 0, "Confirming (1 of 10 recommended confirmations)", ":/icons/transaction_1"},
        {TransactionRecordStatus::StatusConfirming, 4, 0, "Confirming (4 of 10 recommended confirmations)", ":/icons/transaction_4"},
        {TransactionRecordStatus::StatusUnconfirmed, 0, 0, "Unconfirmed", ":/icons/transaction_0"},
        {TransactionRecordStatus::StatusOffline, 0, 0, "Offline", QColor(192, 192, 192)},
        {TransactionRecordStatus::StatusOpenForBlocks, 0, 0, "Open for 0 more block(s)", QColor(64, 64, 255)},
        {TransactionRecordStatus::StatusConflicted, -1, 0, "Conflicted", ":/icons/transaction_conflicted"},
        {TransactionRecordStatus::StatusImmatureUnseen, 2, 0,
         "This block was not received by any other nodes and will probably not be accepted!", ":/icons/transaction_0"},
        {TransactionRecordStatus::StatusNotAccepted, 0, 0, "Generated but not accepted", ":/icons/transaction_0"},
    };
    for (const Case& c : cases) {
        // Every case is pinned as not counted, so whatever colour the amount keeps comes from the
        // status code and not from the balance flag.
        Pin(Record(rIn), c.code, c.depth, c.toMaturity, false);
        const QVariant decoration = table->index(rIn, 0).data(Qt::DecorationRole);
        EXPECT_EQ(table->index(rIn, 0).data(Qt::ToolTipRole).toString().section('\n', 0, 0), c.text);
        // The type of the stored value picks the comparison: a colour is compared directly, a
        // string is taken as an icon path.
        if (c.decoration.type() == QVariant::Color)
            EXPECT_EQ(decoration.value<QColor>(), c.decoration.value<QColor>()) << c.text.toStdString();
        else
            EXPECT_TRUE(SameIcon(decoration, c.decoration.toString())) << c.text.toStdString();
        // Immature rows keep their colours; other uncounted rows are grey.
        const QVariant colour = table->index(rIn, 4).data(Qt::ForegroundRole);
        if (c.code == TransactionRecordStatus::StatusImmature)
            EXPECT_EQ(colour.value<QColor>(), QColor(0, 128, 0));
        else
            EXPECT_EQ(colour.value<QColor>(), QColor(128, 128, 128));
    }
}

// Feeds wallet notifications to the table and watches three things together: the row signals, the
// rows themselves and the logged reasoning of the model.
TEST_F(TransactionTableModelTest, RowsFollowTheWallet)
{
    qtMessages.clear();
    // The message handler is shared by the whole process, so the former one is kept in order to be
    // put back.
    const QtMessageHandler previous = qInstallMessageHandler(CollectMessage);
    QSignalSpy inserted(table, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(table, &QAbstractItemModel::rowsRemoved);

    // A two-row transaction lands between its neighbours by hash.
    const CWalletTx& two = Add(Tx({OwnCoin(4)}, {CTxOut(COIN_, ForeignScript()), CTxOut(2 * COIN_, ForeignScript())}), {}, true);
    const QString hash = QString::fromStdString(two.GetHash().GetHex());
    table->updateTransaction(hash, CT_NEW);
    ASSERT_EQ(inserted.size(), 1);
    // The arguments of rowsInserted are parent, first row and last row, so index 1 is the first
    // row and index 2 the last, inclusive.
    const int first = inserted[0][1].toInt();
    // Both rows have to arrive in one signal as a block, in the order of their ordinals, because
    // views update by that range.
    EXPECT_EQ(inserted[0][2].toInt(), first + 1);
    EXPECT_EQ(table->rowCount(), nCoinbaseRows + 2);
    EXPECT_EQ(RowOf(two.GetHash(), 0), first);
    EXPECT_EQ(RowOf(two.GetHash(), 1), first + 1);
    EXPECT_TRUE(SortedByHash());
    // The number at the end is the notification as an integer; CT_NEW prints as 0.
    EXPECT_TRUE(qtMessages.contains("TransactionTablePriv::updateWallet : " + hash + " 0"));

    // Contradictions change nothing and say so.
    table->updateTransaction(hash, CT_NEW);
    // A well-formed hash that neither the wallet nor the table knows, so the new and the deleted
    // notification each meet a different contradiction.
    table->updateTransaction(QString(64, '7'), CT_NEW);
    table->updateTransaction(QString(64, '7'), CT_DELETED);
    EXPECT_TRUE(qtMessages.contains("TransactionTablePriv::updateWallet : Warning: Got CT_NEW, but transaction is already in model"));
    EXPECT_TRUE(qtMessages.contains("TransactionTablePriv::updateWallet : Warning: Got CT_NEW, but transaction is not in wallet"));
    EXPECT_TRUE(qtMessages.contains("TransactionTablePriv::updateWallet : Warning: Got CT_DELETED, but transaction is not in model"));
    EXPECT_EQ(inserted.size(), 1);
    EXPECT_EQ(removed.size(), 0);
    EXPECT_EQ(table->rowCount(), nCoinbaseRows + 2);

    // Every row of the transaction goes at once.
    table->updateTransaction(hash, CT_DELETED);
    ASSERT_EQ(removed.size(), 1);
    EXPECT_EQ(removed[0][1].toInt(), first);
    EXPECT_EQ(removed[0][2].toInt(), first + 1);
    EXPECT_EQ(RowOf(two.GetHash()), -1);

    // A coinbase leaving the main chain loses its row; back in the chain it has it again.
    const uint256 coinbase = CoinbaseAt(5).GetHash();
    uint256 hashBlock;
    {
        // The lock covers only the edit of the wallet entry and is released again before the table
        // is told about it.
        LOCK(wallet->cs_wallet);
        hashBlock = wallet->mapWallet.at(coinbase).hashBlock;
        // Names a block that is not part of the chain, which is enough for the coinbase to no
        // longer count as being in the main chain.
        wallet->mapWallet.at(coinbase).hashBlock = uint256(4242);
    }
    table->updateTransaction(QString::fromStdString(coinbase.GetHex()), CT_UPDATED);
    EXPECT_EQ(RowOf(coinbase), -1);
    // The wallet reported an update, but a row that exists and should no longer be shown is
    // handled as a deletion, logged as 2. In the opposite case further down, a missing row that
    // should be shown is handled as new, logged as 0.
    EXPECT_TRUE(qtMessages.last().endsWith("showTransaction=0 derivedStatus=2"));
    {
        LOCK(wallet->cs_wallet);
        wallet->mapWallet.at(coinbase).hashBlock = hashBlock;
    }
    table->updateTransaction(QString::fromStdString(coinbase.GetHex()), CT_UPDATED);
    EXPECT_GE(RowOf(coinbase), 0);
    EXPECT_TRUE(SortedByHash());
    // The two filters run one after the other, so a single message has to contain both parts.
    EXPECT_TRUE(qtMessages.filter("   inWallet=1 inModel=0 Index=").filter("showTransaction=1 derivedStatus=0").size() >= 1);
    // Updated and shown: nothing to announce.
    const int nInserted = inserted.size();
    table->updateTransaction(QString::fromStdString(coinbase.GetHex()), CT_UPDATED);
    EXPECT_EQ(inserted.size(), nInserted);
    qInstallMessageHandler(previous);
}

// Reading a row while another holder has the chain lock must return the cached status at once, so
// that painting the table never waits for block processing.
TEST_F(TransactionTableModelTest, BusyChainLockKeepsTheCachedStatus)
{
    TransactionRecord* rec = Record(0);
    // Offline is not what this coinbase would get from the chain, so seeing it proves that the
    // cached value was used, and seeing Immature later proves a real refresh.
    Pin(rec, TransactionRecordStatus::StatusOffline, 0);
    // No block has height -1, so the cached status differs from any current height and a refresh
    // is due on the next read.
    rec->recordStatus.heightAtUpdate = -1; // stale
    {
        QuarnelQtTest::LockHeldElsewhere busy(cs_main);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(table->index(0, 0).data(TransactionTableModel::StatusCodeRole).toInt(), TransactionRecordStatus::StatusOffline);
        EXPECT_EQ(table->index(0, 0).data(Qt::ToolTipRole).toString().section('\n', 0, 0), "Offline");
        // Waiting for the lock would never end while it is held here.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    }
    // Free again, once the rows read under the busy lock are let go: the coinbase's own status.
    QCoreApplication::processEvents();
    EXPECT_EQ(table->index(0, 0).data(TransactionTableModel::StatusCodeRole).toInt(), TransactionRecordStatus::StatusImmature);
}

// Checks how long a status that has been read stays fixed: until the event loop runs or
// updateConfirmations() is called, even if the best height changes in between.
TEST_F(TransactionTableModelTest, ARowReadKeepsItsStatusUntilTheEventLoopRuns)
{
    // Lets go of any status held from earlier reads, so that the first one below is taken fresh.
    QCoreApplication::processEvents();
    const int row = 0;
    const std::string before = table->index(row, 0).data(Qt::ToolTipRole).toString().toStdString();
    ASSERT_FALSE(before.empty());
    {
        // A block connected by the core while the GUI is still working on one event.
        int height;
        {
            LOCK(cs_main);
            height = nBestHeight;
        }
        QuarnelQtTest::BestBlock best(height + 3, 0);
        EXPECT_EQ(table->index(row, 0).data(Qt::ToolTipRole).toString().toStdString(), before);
        QCoreApplication::processEvents();
        const std::string after = table->index(row, 0).data(Qt::ToolTipRole).toString().toStdString();
        // Row 0 is a coinbase whose tool tip states its number of confirmations, so three more
        // blocks must change the text.
        EXPECT_NE(after, before);
        // Announced new confirmations are read at once.
        best.set(height + 5, 0);
        // The read just above fixed the status again, so two further blocks stay unseen until the
        // explicit call that follows.
        EXPECT_EQ(table->index(row, 0).data(Qt::ToolTipRole).toString().toStdString(), after);
        table->updateConfirmations();
        EXPECT_NE(table->index(row, 0).data(Qt::ToolTipRole).toString().toStdString(), after);
    }
}

// A sort compares each row several times; the rows' keys must not move in between, even
// while blocks arrive (as when blocks are imported behind the window).
class KeyWatchingProxy : public TransactionFilterProxy
{
public:
    // Runs during the first comparison, after the keys of both rows have been noted.
    std::function<void()> onFirstCompare;
    // Distinct keys by source row, since lessThan() receives source indexes. A row whose key held
    // still has exactly one entry.
    std::map<int, QStringList> keysSeen;

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override
    {
        note(left);
        note(right);
        if (onFirstCompare) {
            // Moved to a local and cleared before the call, so that the hook cannot run twice,
            // even if it were to cause another comparison. The casts are needed because lessThan()
            // is const.
            const std::function<void()> once = std::move(const_cast<KeyWatchingProxy*>(this)->onFirstCompare);
            const_cast<KeyWatchingProxy*>(this)->onFirstCompare = nullptr;
            once();
        }
        return TransactionFilterProxy::lessThan(left, right);
    }

private:
    // Reads the same role the test sorts by and adds the key only if it is new for that row, so a
    // changed key shows up as a second entry.
    void note(const QModelIndex& index) const
    {
        QStringList& keys = const_cast<KeyWatchingProxy*>(this)->keysSeen[index.row()];
        const QString key = index.data(Qt::EditRole).toString();
        if (!keys.contains(key))
            keys << key;
    }
};

TEST_F(TransactionTableModelTest, SortKeysHoldStillWhileBlocksArrive)
{
    // Sorting three rows takes at least two comparisons, which is four reads over three rows, so
    // some row is read more than once. With two rows a single comparison could do, and a moving
    // key would go unnoticed.
    ASSERT_GE(table->rowCount(), 3);
    QCoreApplication::processEvents();
    int height;
    {
        LOCK(cs_main);
        height = nBestHeight;
    }
    QuarnelQtTest::BestBlock best(height, 0);
    std::map<uint256, uint256> savedBlocks;
    KeyWatchingProxy proxy;
    proxy.setSourceModel(table);
    proxy.setSortRole(Qt::EditRole);
    // Everything is captured by reference, which holds because sort() runs the hook before the
    // surrounding locals go away. The original block hashes are saved so that the wallet can be
    // put back afterwards.
    proxy.onFirstCompare = [&] {
        // The chain moves on and every wallet transaction leaves the known blocks.
        LOCK2(cs_main, wallet->cs_wallet);
        for (auto& item : wallet->mapWallet) {
            savedBlocks[item.first] = item.second.hashBlock;
            item.second.hashBlock = uint256();
        }
        best.set(height + 1, 0);
    };
    // The status column is the one whose key contains the block position, so it is the key that
    // the hook makes out of date.
    proxy.sort(TransactionTableModel::StatusColumn, Qt::AscendingOrder);
    // The moved keys are read in the next pass.
    QCoreApplication::processEvents();
    // Shows that the hook really moved the keys. Without this, stable keys could just mean that
    // nothing had changed.
    const QString movedKey = table->index(0, 0).data(Qt::EditRole).toString();
    {
        // The wallet is restored before the checks, so that a fatal one cannot leave the entries
        // without their blocks.
        LOCK2(cs_main, wallet->cs_wallet);
        for (const auto& saved : savedBlocks)
            wallet->mapWallet[saved.first].hashBlock = saved.second;
    }
    EXPECT_TRUE(movedKey.startsWith("2147483647-")) << movedKey.toStdString();
    // Guards against an empty pass: with no saved block the hook changed nothing, and with no
    // recorded key the loop below would check nothing.
    ASSERT_FALSE(savedBlocks.empty());
    ASSERT_FALSE(proxy.keysSeen.empty());
    for (const auto& row : proxy.keysSeen)
        EXPECT_EQ(row.second.size(), 1) << "row " << row.first << ": " << row.second.join(", ").toStdString();
}

// Checks that a change is announced only for the columns it affects, over all rows, so that views
// repaint no more than needed.
TEST_F(TransactionTableModelTest, ConfirmationsAndUnitAnnounceOneColumn)
{
    QSignalSpy changed(table, &QAbstractItemModel::dataChanged);
    table->updateConfirmations();
    ASSERT_EQ(changed.size(), 2);
    const int last = table->rowCount() - 1;
    // New confirmations touch the status column and the address column, each in a signal of its
    // own and in this order.
    const int columns[] = {0, 3};
    for (int n = 0; n < 2; ++n) {
        const QModelIndex tl = changed[n][0].toModelIndex(), br = changed[n][1].toModelIndex();
        EXPECT_EQ(tl.row(), 0);
        EXPECT_EQ(br.row(), last);
        EXPECT_EQ(tl.column(), columns[n]);
        EXPECT_EQ(br.column(), columns[n]);
    }
    // Drops the two signals from above, so that the unit change is counted by itself.
    changed.clear();
    const int row = 0;
    const QString before = table->index(row, 4).data(TransactionTableModel::AmountTextRole).toString();
    options->setData(options->index(OptionsModel::RowDisplayUnit), 1); // mQNL
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0][0].toModelIndex().column(), 4);
    EXPECT_EQ(changed[0][1].toModelIndex().column(), 4);
    EXPECT_EQ(changed[0][1].toModelIndex().row(), last);
    // The edit role keeps the amount in base units whatever the display unit, so it can be
    // formatted with unit 1 to get the expected text.
    const qint64 amount = table->index(row, 4).data(Qt::EditRole).toLongLong();
    EXPECT_EQ(table->index(row, 4).data(TransactionTableModel::AmountTextRole).toString(), TovisanUnits::format(1, amount));
    EXPECT_NE(table->index(row, 4).data(TransactionTableModel::AmountTextRole).toString(), before);
}

// Opens the details dialog on an index of the type column and checks its text, its size and how it
// closes.
TEST_F(TransactionTableModelTest, DetailsDialogShowsTheRowOnce)
{
    const QModelIndex idx = table->index(0, 2);
    TransactionDescDialog dialog(idx);
    EXPECT_EQ(dialog.windowTitle(), "Transaction details");
    EXPECT_EQ(dialog.size(), QSize(620, 250));
    QTextEdit* text = dialog.findChild<QTextEdit*>("detailText");
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->isReadOnly());
    EXPECT_EQ(text->toolTip(), "This pane shows a detailed description of the transaction");
    // The bare hash: the row's ordinal is no part of the transaction's id.
    const QString id = idx.data(TransactionTableModel::TxHashRole).toString();
    EXPECT_EQ(id.size(), 64);
    // The line break straight after the hash makes sure that no ordinal such as "-000" follows it.
    EXPECT_TRUE(text->toPlainText().contains("Transaction ID: " + id + "\n"));
    EXPECT_TRUE(text->toPlainText().contains("Source: Generated"));
    QDialogButtonBox* buttons = dialog.findChild<QDialogButtonBox*>("buttonBox");
    ASSERT_NE(buttons, nullptr);
    EXPECT_EQ(buttons->standardButtons(), QDialogButtonBox::Close);
    dialog.show();
    buttons->button(QDialogButtonBox::Close)->click();
    // Close has the reject role in a button box. Rejected is also the result of a dialog nobody
    // has answered, so it is the visibility check after it that shows the click closed the window,
    // which is why the dialog is shown first.
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(dialog.isVisible());
}

} // namespace
