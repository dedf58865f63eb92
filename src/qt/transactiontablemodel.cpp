/*
 * Presents the wallet's transactions as a table in which one transaction may take several rows. A
 * cache sorted by transaction hash is filled from the wallet once at construction and then kept in
 * step by updateTransaction, one hash at a time. index() hands out pointers to cached records and
 * refreshes their status on the way; data() turns such a record into text, icons, colors or raw
 * values depending on the role. Where both core locks are needed, cs_main is taken before
 * cs_wallet. Loading, updating and the details text wait for the locks, while reading a row only
 * tries them.
 */
#include "transactiontablemodel.h"

#include "addresstablemodel.h"
#include "base58.h"
#include "guiutil.h"
#include "main.h"
#include "optionsmodel.h"
#include "tovisanunits.h"
#include "transactiondesc.h"
#include "transactionrecord.h"
#include "ui_interface.h"
#include "wallet.h"
#include "walletmodel.h"

#include <QColor>
#include <QDateTime>
#include <QDebug>
#include <QIcon>
#include <QList>

#include <algorithm>
#include <string>
#include <unordered_map>

namespace {

// Indexed by column number, like the tooltips below and the titles set in the constructor. A new
// column needs an entry in all three, and the bound of 5 in data() and headerData() has to follow.
const int column_alignments[] = {
    Qt::AlignLeft | Qt::AlignVCenter,  // status
    Qt::AlignLeft | Qt::AlignVCenter,  // date
    Qt::AlignLeft | Qt::AlignVCenter,  // type
    Qt::AlignLeft | Qt::AlignVCenter,  // address
    Qt::AlignRight | Qt::AlignVCenter, // amount
};

// The macro only marks the texts for translation; headerData translates them when asked. The
// context must be the class name, because that is where tr() looks them up.
const char* const column_tooltips[] = {
    QT_TRANSLATE_NOOP("TransactionTableModel", "Transaction status. Hover over this field to show number of confirmations."),
    QT_TRANSLATE_NOOP("TransactionTableModel", "Date and time that the transaction was received."),
    QT_TRANSLATE_NOOP("TransactionTableModel", "Type of transaction."),
    QT_TRANSLATE_NOOP("TransactionTableModel", "Destination address of transaction."),
    QT_TRANSLATE_NOOP("TransactionTableModel", "Amount removed from or added to balance."),
};

// An icon of the plain set, or of the black set under the black theme.
QIcon ThemeIcon(const QString& name)
{
    return QIcon((fUseBlackTheme ? ":/icons/black/" : ":/icons/") + name);
}

// Two forms are needed: std::lower_bound calls the comparison with the record first,
// std::upper_bound with the hash first.
struct HashBelow {
    bool operator()(const TransactionRecord& a, const uint256& b) const { return a.txHash < b; }
    bool operator()(const uint256& a, const TransactionRecord& b) const { return a < b.txHash; }
};

} // namespace

// The row cache: the records of every shown wallet transaction, ordered by hash with the
// rows of one transaction together in the order they were made.
class TransactionTablePriv
{
public:
    TransactionTablePriv(CWallet* wallet, TransactionTableModel* parent) : sourceWallet(wallet), ownerModel(parent) {}

    CWallet* sourceWallet;
    TransactionTableModel* ownerModel;
    // Must stay sorted by hash, since updateWallet finds rows by binary search. Model indexes
    // carry the address of a record in this list, so a record must not move or go away while an
    // index to it is in use, except through the row signals.
    QList<TransactionRecord> cachedRows;
    // A pass lasts until control is back in the event loop. A row read in a pass keeps the
    // status it showed for the rest of that pass: a sort compares every row many times, and
    // a key that moves between two comparisons (a block connected meanwhile) breaks the
    // sort's ordering, which can carry it past the ends of its row list.
    quint64 currentPass = 1;
    // Set while the end of the pass is waiting in the event queue, so that reading thousands of
    // rows posts one event and not thousands.
    bool passEndQueued = false;
    // Each row's address text decoded once: a search, a paint or an export asks for the
    // labels of thousands of rows, and decoding an address costs more than the rest.
    std::unordered_map<std::string, CTxDestination> decodedAddresses;

    // Returns a reference into the map, which stays valid when later addresses are added. Nothing
    // removes entries, and a text that yields no destination is remembered too, so it is not
    // decoded again.
    const CTxDestination& destinationOf(const std::string& address)
    {
        std::unordered_map<std::string, CTxDestination>::iterator it = decodedAddresses.find(address);
        if (it == decodedAddresses.end())
            it = decodedAddresses.emplace(address, CTovisanAddress(address).Get()).first;
        return it->second;
    }

    // Sends no model signals, so it suits only the constructor, when no view is attached yet.
    // Walking the map in key order and appending each transaction's records gives the hash order
    // the cache needs.
    void refreshWallet()
    {
        qDebug().noquote() << "TransactionTablePriv::refreshWallet";
        cachedRows.clear();
        LOCK2(cs_main, sourceWallet->cs_wallet);
        for (const auto& item : sourceWallet->mapWallet) {
            if (TransactionRecord::showTransaction(item.second))
                cachedRows.append(TransactionRecord::decomposeTransaction(sourceWallet, item.second));
        }
    }

    // Brings the rows of one transaction in line with the wallet. The announced status is only a
    // hint: what happens depends on whether the transaction is in the wallet, whether it is to be
    // shown, and whether it already has rows.
    void updateWallet(const uint256& hash, int status)
    {
        qDebug().noquote() << "TransactionTablePriv::updateWallet : " + QString::fromStdString(hash.ToString()) + " " + QString::number(status);
        LOCK2(cs_main, sourceWallet->cs_wallet);

        const std::map<uint256, CWalletTx>::iterator mi = sourceWallet->mapWallet.find(hash);
        const bool inWallet = mi != sourceWallet->mapWallet.end();
        // The two searches enclose the rows of this hash. With cached hashes 1, 4, 4, 9, looking
        // for 4 gives indexes 1 and 3; looking for 6 gives 3 and 3, which is no row and at the
        // same time the place to insert it.
        const QList<TransactionRecord>::iterator lower = std::lower_bound(cachedRows.begin(), cachedRows.end(), hash, HashBelow());
        const QList<TransactionRecord>::iterator upper = std::upper_bound(cachedRows.begin(), cachedRows.end(), hash, HashBelow());
        const int lowerIndex = lower - cachedRows.begin();
        const int upperIndex = upper - cachedRows.begin();
        const bool inModel = lower != upper;
        const bool showTransaction = inWallet && TransactionRecord::showTransaction(mi->second);

        // An update can change whether a transaction is shown at all. One that becomes visible is
        // then handled as new and one that no longer is as deleted; otherwise its rows stay as
        // they are.
        if (status == CT_UPDATED) {
            if (showTransaction && !inModel)
                status = CT_NEW;
            if (!showTransaction && inModel)
                status = CT_DELETED;
        }

        qDebug().noquote() << "   inWallet=" + QString::number(inWallet) + " inModel=" + QString::number(inModel) +
                        " Index=" + QString::number(lowerIndex) + "-" + QString::number(upperIndex) +
                        " showTransaction=" + QString::number(showTransaction) + " derivedStatus=" + QString::number(status);

        switch (status) {
        case CT_NEW: {
            if (inModel) {
                qDebug().noquote() << "TransactionTablePriv::updateWallet : Warning: Got CT_NEW, but transaction is already in model";
                break;
            }
            if (!inWallet) {
                qDebug().noquote() << "TransactionTablePriv::updateWallet : Warning: Got CT_NEW, but transaction is not in wallet";
                break;
            }
            // Hidden transactions are announced as well, so this is no anomaly and is not logged.
            if (!showTransaction)
                break;
            const QList<TransactionRecord> toInsert = TransactionRecord::decomposeTransaction(sourceWallet, mi->second);
            if (toInsert.isEmpty())
                break;
            // The last row is inclusive: three records going in at 5 are announced as 5 to 7. The
            // announcement has to come before the list changes and the end call after it, or
            // attached views and proxies lose track of their rows.
            ownerModel->beginInsertRows(QModelIndex(), lowerIndex, lowerIndex + toInsert.size() - 1);
            // Moves on with each record, so the rows keep the order in which decomposeTransaction
            // made them, directly before the next greater hash.
            int insertAt = lowerIndex;
            for (const TransactionRecord& rec : toInsert)
                cachedRows.insert(insertAt++, rec);
            ownerModel->endInsertRows();
            break;
        }
        case CT_DELETED:
            if (!inModel) {
                qDebug().noquote() << "TransactionTablePriv::updateWallet : Warning: Got CT_DELETED, but transaction is not in model";
                break;
            }
            // upperIndex is one past the last row, hence the minus 1 for the signal and none for
            // erase. The wallet is not consulted, as the transaction may be gone from it already.
            ownerModel->beginRemoveRows(QModelIndex(), lowerIndex, upperIndex - 1);
            cachedRows.erase(cachedRows.begin() + lowerIndex, cachedRows.begin() + upperIndex);
            ownerModel->endRemoveRows();
            break;
        default:
            // CT_UPDATED: the status is refreshed when the rows are read next.
            break;
        }
    }

    int size() const { return cachedRows.size(); }

    // Makes the status of every row due for a new look at once, without touching the rows: their
    // stored pass number no longer matches.
    void startPass() { ++currentPass; }

    // The record of a row as it stands, not counted as a read.
    TransactionRecord* peek(int idx) { return idx < 0 || idx >= cachedRows.size() ? nullptr : &cachedRows[idx]; }

    // Gives the record of a row, or null outside the list, and on the first read in a pass tries
    // to refresh its status. Further reads in the same pass return at once, without any lock.
    TransactionRecord* index(int idx)
    {
        if (idx < 0 || idx >= cachedRows.size())
            return nullptr;
        TransactionRecord* rec = &cachedRows[idx];
        if (rec->recordStatus.readPass == currentPass)
            return rec;
        // Marked before the locks are tried. If they are busy, the row keeps its old status for
        // the rest of this pass and gets its next chance in a later one.
        rec->recordStatus.readPass = currentPass;
        if (!passEndQueued) {
            passEndQueued = true;
            // The queued call runs when control returns to the event loop, which is what ends the
            // pass. With the model as context, Qt drops the call if the model is destroyed first,
            // so the lambda does not run on a deleted cache.
            QMetaObject::invokeMethod(
                ownerModel, [this] {
                    ++currentPass;
                    passEndQueued = false;
                },
                Qt::QueuedConnection);
        }
        // Never wait for the core here: a busy lock keeps the cached status.
        TRY_LOCK(cs_main, lockMain);
        if (lockMain) {
            TRY_LOCK(sourceWallet->cs_wallet, lockWallet);
            if (lockWallet && rec->statusUpdateNeeded()) {
                // A transaction that has left the wallet keeps the last status it had until
                // updateWallet removes its rows.
                const std::map<uint256, CWalletTx>::const_iterator mi = sourceWallet->mapWallet.find(rec->txHash);
                if (mi != sourceWallet->mapWallet.end())
                    rec->updateStatus(mi->second);
            }
        }
        return rec;
    }

    // Waits for both locks, unlike index(), and can therefore hold up the interface while the core
    // is busy. Gives an empty string if the transaction is no longer in the wallet.
    QString describe(TransactionRecord* rec, int unit)
    {
        LOCK2(cs_main, sourceWallet->cs_wallet);
        const std::map<uint256, CWalletTx>::iterator mi = sourceWallet->mapWallet.find(rec->txHash);
        if (mi == sourceWallet->mapWallet.end())
            return QString();
        return TransactionDesc::toHTML(sourceWallet, mi->second, rec, unit);
    }
};

// Loads all rows before anything can be connected to the model. Without an owner or options model
// nothing is connected, and displayUnit falls back to a fixed unit.
TransactionTableModel::TransactionTableModel(CWallet* wallet, WalletModel* parent)
    : QAbstractTableModel(parent), sourceWallet(wallet), ownerWalletModel(parent),
      rowCache(new TransactionTablePriv(wallet, this))
{
    // The number of titles is also the column count. The status column has an empty title, as it
    // shows only an icon.
    columnTitles << QString() << tr("Date") << tr("Type") << tr("Address") << tr("Amount");
    rowCache->refreshWallet();
    if (ownerWalletModel && ownerWalletModel->getOptionsModel())
        connect(ownerWalletModel->getOptionsModel(), &OptionsModel::displayUnitChanged, this, &TransactionTableModel::updateDisplayUnit);
}

TransactionTableModel::~TransactionTableModel()
{
    // The cache is a plain class and not a child object, so Qt does not delete it along with the
    // model.
    delete rowCache;
}

void TransactionTableModel::updateTransaction(const QString& hash, int status)
{
    uint256 updated;
    updated.SetHex(hash.toStdString());
    rowCache->updateWallet(updated, status);
}

// Announces that statuses may have changed, without working out which. Readers that ask again pass
// through index(), which does the actual refresh; a report page over this table hears it through
// its proxy and schedules new totals.
void TransactionTableModel::updateConfirmations()
{
    // With no rows, last would be -1 and the announced range invalid.
    if (rowCache->size() == 0)
        return;
    // The readers this announcement is for see the new statuses, even within the pass that
    // read the old ones; the corners name the range only, without reading it.
    rowCache->startPass();
    const int last = rowCache->size() - 1;
    Q_EMIT dataChanged(createIndex(0, StatusColumn, rowCache->peek(0)), createIndex(last, StatusColumn, rowCache->peek(last)));
    Q_EMIT dataChanged(createIndex(0, AddressColumn, rowCache->peek(0)), createIndex(last, AddressColumn, rowCache->peek(last)));
}

// Only the amount texts depend on the unit. The records hold plain amounts, so nothing is
// recalculated and no new pass is started.
void TransactionTableModel::updateDisplayUnit()
{
    if (rowCache->size() == 0)
        return;
    const int last = rowCache->size() - 1;
    Q_EMIT dataChanged(createIndex(0, AmountColumn, rowCache->peek(0)), createIndex(last, AmountColumn, rowCache->peek(last)));
}

int TransactionTableModel::rowCount(const QModelIndex&) const
{
    return rowCache->size();
}

int TransactionTableModel::columnCount(const QModelIndex&) const
{
    return columnTitles.size();
}

int TransactionTableModel::displayUnit() const
{
    return ownerWalletModel && ownerWalletModel->getOptionsModel() ? ownerWalletModel->getOptionsModel()->getDisplayUnit() : TovisanUnits::QNL;
}

// The label comes from the wallet model's address table if there is one, otherwise from the
// wallet's address book. An empty string means no label, and callers rely on that to fall back to
// the address or to gray.
QString TransactionTableModel::labelForAddress(const std::string& address) const
{
    const CTxDestination& dest = rowCache->destinationOf(address);
    if (ownerWalletModel && ownerWalletModel->getAddressTableModel())
        return ownerWalletModel->getAddressTableModel()->labelForDestination(dest);
    // A table without a wallet model (tests, benchmarks) reads the address book itself.
    if (std::holds_alternative<CNoDestination>(dest))
        return QString();
    LOCK(sourceWallet->cs_wallet);
    const std::map<CTxDestination, std::string>::const_iterator it = sourceWallet->mapAddressBook.find(dest);
    return it == sourceWallet->mapAddressBook.end() ? QString() : QString::fromStdString(it->second);
}

// For an address ABC labeled Shop this gives "Shop " with the trailing space in the table and
// "Shop (ABC)" in a tooltip. Without a label both give "(ABC)".
QString TransactionTableModel::lookupAddress(const std::string& address, bool tooltip) const
{
    const QString label = labelForAddress(address);
    QString description;
    if (!label.isEmpty())
        description += label + QString(" ");
    if (label.isEmpty() || tooltip)
        description += QString("(") + QString::fromStdString(address) + QString(")");
    return description;
}

// Words the cached status and does not refresh it. The meaning of openUntil depends on the code: a
// time for StatusOpenUntilTime, a number of blocks for StatusOpenForBlocks.
QString TransactionTableModel::formatTxStatus(const TransactionRecord* wtx) const
{
    const TransactionRecordStatus& s = wtx->recordStatus;
    switch (s.code) {
    case TransactionRecordStatus::StatusConfirmed:
        return tr("Confirmed (%1 confirmations)").arg(s.depthInChain);
    case TransactionRecordStatus::StatusOpenUntilTime:
        return tr("Open until %1").arg(GUIUtil::dateTimeStr(s.openUntil));
    case TransactionRecordStatus::StatusOpenForBlocks:
        return tr("Open for %n more block(s)", "", static_cast<int>(s.openUntil));
    case TransactionRecordStatus::StatusOffline:
        return tr("Offline");
    case TransactionRecordStatus::StatusUnconfirmed:
        return tr("Unconfirmed");
    case TransactionRecordStatus::StatusConfirming:
        return tr("Confirming (%1 of %2 recommended confirmations)").arg(s.depthInChain).arg(TransactionRecord::RECOMMENDED_CONFIRMATIONS);
    case TransactionRecordStatus::StatusConflicted:
        return tr("Conflicted");
    case TransactionRecordStatus::StatusImmature:
        // The second number is the depth at which the coins mature, not the blocks still missing:
        // 20 confirmations with 100 to go reads "20 confirmations, will be available after 120".
        return tr("Immature (%1 confirmations, will be available after %2)").arg(s.depthInChain).arg(s.depthInChain + s.blocksToMaturity);
    case TransactionRecordStatus::StatusImmatureUnseen:
        return tr("This block was not received by any other nodes and will probably not be accepted!");
    case TransactionRecordStatus::StatusNotAccepted:
        return tr("Generated but not accepted");
    }
    return QString();
}

QString TransactionTableModel::formatTxDate(const TransactionRecord* wtx) const
{
    return wtx->txTime ? GUIUtil::dateTimeStr(wtx->txTime) : QString();
}

// Also the sort key of the type column and the group key of the report page. Both kinds of sending
// share one text and so one group, while remarks get their own; kinds not listed give an empty
// text.
QString TransactionTableModel::formatTxType(const TransactionRecord* wtx) const
{
    switch (wtx->kind) {
    case TransactionRecord::KindGenerated:
        return tr("Mined");
    case TransactionRecord::KindSentToAddress:
        return tr("Sent to");
    case TransactionRecord::KindSentToOther:
        return wtx->isRemark ? tr("Remark") : tr("Sent to");
    case TransactionRecord::KindReceivedWithAddress:
        return tr("Received with");
    case TransactionRecord::KindReceivedFromOther:
        return tr("Received from");
    case TransactionRecord::KindPaymentToSelf:
        return tr("Payment to yourself");
    default:
        return QString();
    }
}

// Labels are looked up only for kinds whose text is handled as an address. The "other" kinds show
// their stored text as it is, a remark in quotes, and the rest, such as a payment to yourself,
// show "(n/a)".
QString TransactionTableModel::formatTxToAddress(const TransactionRecord* wtx, bool tooltip) const
{
    switch (wtx->kind) {
    case TransactionRecord::KindSentToOther:
        if (wtx->isRemark)
            return QString("\"%1\"").arg(QString::fromStdString(wtx->addressText));
        return QString::fromStdString(wtx->addressText);
    case TransactionRecord::KindReceivedFromOther:
        return QString::fromStdString(wtx->addressText);
    case TransactionRecord::KindGenerated:
    case TransactionRecord::KindSentToAddress:
    case TransactionRecord::KindReceivedWithAddress:
        return lookupAddress(wtx->addressText, tooltip);
    default:
        return tr("(n/a)");
    }
}

// The net of credit and debit in the display unit. Square brackets mark an amount that does not
// count toward the balance; AmountTextRole asks for the text without them.
QString TransactionTableModel::formatTxAmount(const TransactionRecord* wtx, bool showUnconfirmed) const
{
    QString str = TovisanUnits::format(displayUnit(), wtx->creditAmount + wtx->debitAmount);
    if (showUnconfirmed && !wtx->recordStatus.countsTowardBalance)
        str = QString("[") + str + QString("]");
    return str;
}

// The first line is the status, the second the type. The address is added only for sent and
// received rows, and always in the long form, so a label does not hide the address.
QString TransactionTableModel::formatTooltip(const TransactionRecord* rec) const
{
    QString tooltip = formatTxStatus(rec) + QString("\n") + formatTxType(rec);
    if (rec->kind == TransactionRecord::KindSentToAddress || rec->kind == TransactionRecord::KindSentToOther ||
        rec->kind == TransactionRecord::KindReceivedWithAddress || rec->kind == TransactionRecord::KindReceivedFromOther)
        tooltip += QString(" ") + formatTxToAddress(rec, true);
    return tooltip;
}

// Returns an icon or a plain color, both of which a view accepts as decoration.
QVariant TransactionTableModel::txStatusDecoration(const TransactionRecord* wtx) const
{
    const TransactionRecordStatus& s = wtx->recordStatus;
    switch (s.code) {
    case TransactionRecordStatus::StatusConfirmed:
        return ThemeIcon("transaction_confirmed");
    case TransactionRecordStatus::StatusOpenUntilTime:
    case TransactionRecordStatus::StatusOpenForBlocks:
        return QColor(64, 64, 255);
    case TransactionRecordStatus::StatusOffline:
        return QColor(192, 192, 192);
    case TransactionRecordStatus::StatusUnconfirmed:
        return ThemeIcon("transaction_0");
    case TransactionRecordStatus::StatusConfirming:
        switch (s.depthInChain) {
        case 1:
            return ThemeIcon("transaction_1");
        case 2:
            return ThemeIcon("transaction_2");
        case 3:
            return ThemeIcon("transaction_3");
        case 4:
            return ThemeIcon("transaction_4");
        // Confirming rows have one icon per depth from 1 to 4; any other depth shares the fifth.
        default:
            return ThemeIcon("transaction_5");
        }
    case TransactionRecordStatus::StatusConflicted:
        return ThemeIcon("transaction_conflicted");
    case TransactionRecordStatus::StatusImmature: {
        const qint64 total = s.depthInChain + s.blocksToMaturity;
        // Quarters of the way to maturity, counted from 1: depth 30 with 90 blocks to go is 30 * 4
        // / 120 + 1 = 2. The integer division rounds down, so the icon changes only when a quarter
        // is complete. A total of 0 takes the first icon instead of dividing by zero.
        const qint64 part = total > 0 ? s.depthInChain * 4 / total + 1 : 1;
        return ThemeIcon(QString("transaction_%1").arg(part));
    }
    case TransactionRecordStatus::StatusImmatureUnseen:
    case TransactionRecordStatus::StatusNotAccepted:
        return ThemeIcon("transaction_0");
    }
    return QColor(0, 0, 0);
}

QVariant TransactionTableModel::txAddressDecoration(const TransactionRecord* wtx) const
{
    switch (wtx->kind) {
    case TransactionRecord::KindGenerated:
        return ThemeIcon("tx_mined");
    case TransactionRecord::KindSentToAddress:
    case TransactionRecord::KindSentToOther:
        return ThemeIcon("tx_output");
    case TransactionRecord::KindReceivedWithAddress:
    case TransactionRecord::KindReceivedFromOther:
        return ThemeIcon("tx_input");
    default:
        return ThemeIcon("tx_inout");
    }
}

// Gray marks rows that have no label or no address of their own. An empty QVariant leaves the
// choice to the view's palette.
QVariant TransactionTableModel::addressColor(const TransactionRecord* wtx) const
{
    switch (wtx->kind) {
    case TransactionRecord::KindGenerated:
    case TransactionRecord::KindSentToAddress:
    case TransactionRecord::KindReceivedWithAddress: {
        if (labelForAddress(wtx->addressText).isEmpty())
            return QColor(117, 117, 117); // 4.6:1 on white
        break;
    }
    case TransactionRecord::KindPaymentToSelf:
        return QColor(117, 117, 117); // 4.6:1 on white
    default:
        break;
    }
    return QVariant();
}

// Works on the record the index points to and not on the row number, so it takes no lock for the
// status and shows what index() last stored. Labels and the details text are still fetched on each
// call.
QVariant TransactionTableModel::data(const QModelIndex& index, int role) const
{
    // Corners built from a null record and default indexes carry no pointer and end here.
    if (index.row() < 0 || index.column() < 0 || !index.internalPointer())
        return QVariant();
    const TransactionRecord* rec = static_cast<const TransactionRecord*>(index.internalPointer());
    const int column = index.column();
    const qint64 amount = rec->creditAmount + rec->debitAmount;

    switch (role) {
    case Qt::DecorationRole:
        if (column == StatusColumn)
            return txStatusDecoration(rec);
        if (column == AddressColumn)
            return txAddressDecoration(rec);
        return QVariant();
    case Qt::DisplayRole:
        switch (column) {
        case DateColumn:
            return formatTxDate(rec);
        case TypeColumn:
            return formatTxType(rec);
        case AddressColumn:
            return formatTxToAddress(rec, false);
        case AmountColumn:
            return formatTxAmount(rec, true);
        default:
            return QVariant();
        }
    case Qt::EditRole:
        // The views sort by this role.
        switch (column) {
        case StatusColumn:
            // Sorting uses values made for comparison rather than the visible text: a prepared key
            // for the status here, the raw time for the date and the raw number for the amount.
            return QString::fromStdString(rec->recordStatus.orderKey);
        case DateColumn:
            return rec->txTime;
        case TypeColumn:
            return formatTxType(rec);
        case AddressColumn:
            // The long form puts the label first and the address after it, so rows with the same
            // label are ordered by address.
            return formatTxToAddress(rec, true);
        case AmountColumn:
            return amount;
        default:
            return QVariant();
        }
    case Qt::ToolTipRole:
        return formatTooltip(rec);
    case Qt::TextAlignmentRole:
        return column < 5 ? column_alignments[column] : QVariant();
    case Qt::ForegroundRole:
        // Comes before the column rules, so such a row is gray in all its columns. Immature rows
        // are excepted and keep the normal colors although they do not count yet.
        if (!rec->recordStatus.countsTowardBalance && rec->recordStatus.code != TransactionRecordStatus::StatusImmature)
            return QColor(128, 128, 128);
        if (column == AmountColumn) {
            if (amount < 0)
                return QColor(231, 76, 60);
            // Mined and zero amounts keep the view's default color; only other incoming amounts
            // turn green.
            if (rec->kind == TransactionRecord::KindGenerated || amount == 0)
                return QVariant();
            return fUseBlackTheme ? QColor(46, 204, 113) : QColor(0, 128, 0);
        }
        if (column == AddressColumn)
            return addressColor(rec);
        return QVariant();
    case KindRole:
        return static_cast<int>(rec->kind);
    case DateTimeRole:
        return QDateTime::fromTime_t(static_cast<uint>(rec->txTime));
    case DateSecondsRole:
        // The same narrowing to uint as in DateTimeRole, so both roles name the same second.
        return static_cast<qint64>(static_cast<uint>(rec->txTime));
    case DetailsHtmlRole:
        // The cast is needed because describe takes a pointer to a non-const record. This is the
        // one role that waits for cs_main.
        return rowCache->describe(const_cast<TransactionRecord*>(rec), displayUnit());
    case AddressTextRole:
        return QString::fromStdString(rec->addressText);
    case AddressLabelRole:
        return labelForAddress(rec->addressText);
    case AmountValueRole:
        // Independent of the display unit, so it can be summed or compared; the report page adds
        // up its totals from this role.
        return amount;
    case TxIdTextRole:
        return rec->getTxID();
    case TxHashRole:
        return QString::fromStdString(rec->txHash.GetHex());
    case CountsTowardBalanceRole:
        return rec->recordStatus.countsTowardBalance;
    case AmountTextRole:
        return formatTxAmount(rec, false);
    case StatusCodeRole:
        // The status as a number, for readers that select rows by it, as the report page does when
        // it keeps only confirmed ones.
        return static_cast<int>(rec->recordStatus.code);
    default:
        return QVariant();
    }
}

QVariant TransactionTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return QVariant();
    if (role == Qt::DisplayRole)
        return section >= 0 && section < columnTitles.size() ? QVariant(columnTitles[section]) : QVariant();
    // The title list checks its own size above; this check protects the two fixed arrays below.
    if (section < 0 || section >= 5)
        return QVariant();
    if (role == Qt::TextAlignmentRole)
        return column_alignments[section];
    if (role == Qt::ToolTipRole)
        return tr(column_tooltips[section]);
    return QVariant();
}

// Making an index counts as reading the row, so the status is refreshed here and data() can stay a
// plain lookup. A row outside the cache gives an invalid index. The refresh sends no signal of its
// own.
QModelIndex TransactionTableModel::index(int row, int column, const QModelIndex&) const
{
    TransactionRecord* data = rowCache->index(row);
    if (data)
        return createIndex(row, column, data);
    return QModelIndex();
}
