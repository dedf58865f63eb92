// The table behind every transaction view: a cache of transaction rows mirroring the
// wallet, changed row by row as the wallet reports changes, answering texts, colours,
// icons, tool tips and the custom roles from it. Owned by the wallet model (its Qt
// parent), which forwards the wallet's transaction notifications to updateTransaction.
//
// GUI thread only. Loading and changes take cs_main then cs_wallet blocking; reading a
// row only try-locks them to refresh a stale status, so a busy core never stalls a view.
#ifndef QUARNEL_QT_TRANSACTIONTABLEMODEL_H
#define QUARNEL_QT_TRANSACTIONTABLEMODEL_H

#include <QAbstractTableModel>
#include <QStringList>

#include <string>

class CWallet;
class TransactionRecord;
class TransactionTablePriv;
class WalletModel;

class TransactionTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit TransactionTableModel(CWallet* wallet, WalletModel* parent);
    ~TransactionTableModel();

    enum Column {
        StatusColumn = 0,
        DateColumn = 1,
        TypeColumn = 2,
        AddressColumn = 3,
        AmountColumn = 4,
    };

    // Each answers the same value in every column.
    enum DataRole {
        KindRole = Qt::UserRole,  // 256: TransactionRecord::Kind as int
        DateTimeRole,             // QDateTime
        DetailsHtmlRole,          // the details text in the display unit
        AddressTextRole,          // QString
        AddressLabelRole,         // the address book's label, empty when none
        AmountValueRole,          // qint64 credit + debit
        TxIdTextRole,             // hash, "-", sub-index: one text per row
        CountsTowardBalanceRole,  // bool
        AmountTextRole,           // amount text without brackets
        StatusCodeRole,           // 265: TransactionRecordStatus::Code as int
        TxHashRole,               // the hash alone: what the node's commands know it by
        DateSecondsRole,          // qint64 seconds since 1970: the instant DateTimeRole shows
    };

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // The record's index (its status refreshed when stale and the locks are free), or an
    // invalid index past the end.
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;

public Q_SLOTS:
    // hash: 64 hex digits; status: CT_NEW, CT_UPDATED or CT_DELETED.
    void updateTransaction(const QString& hash, int status);
    // Status and address columns of every row announced as changed (new height).
    void updateConfirmations();
    // Amount column of every row announced as changed.
    void updateDisplayUnit();

private:
    CWallet* sourceWallet;
    WalletModel* ownerWalletModel;
    QStringList columnTitles;
    TransactionTablePriv* rowCache;

    int displayUnit() const;
    QString labelForAddress(const std::string& address) const;
    QString lookupAddress(const std::string& address, bool tooltip) const;
    QVariant addressColor(const TransactionRecord* wtx) const;
    QString formatTxStatus(const TransactionRecord* wtx) const;
    QString formatTxDate(const TransactionRecord* wtx) const;
    QString formatTxType(const TransactionRecord* wtx) const;
    QString formatTxToAddress(const TransactionRecord* wtx, bool tooltip) const;
    QString formatTxAmount(const TransactionRecord* wtx, bool showUnconfirmed = true) const;
    QString formatTooltip(const TransactionRecord* rec) const;
    QVariant txStatusDecoration(const TransactionRecord* wtx) const;
    QVariant txAddressDecoration(const TransactionRecord* wtx) const;

    friend class TransactionTablePriv;
};

#endif
