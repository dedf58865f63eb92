// The wallet's address book as a table: a label and an address column, one row per
// entry, sorted by address text; sending entries (addresses of others) and receiving
// entries (the wallet's own). It is the window's only way to change the book: every edit
// goes to the wallet, the wallet announces it, and the announcement (updateEntry, queued
// by the wallet model) changes the rows. The model never writes its cache when it edits.
//
// GUI thread only. Owned by the wallet model (its Qt parent); reads mapAddressBook under
// cs_wallet, never takes cs_main.
#ifndef QUARNEL_QT_ADDRESSTABLEMODEL_H
#define QUARNEL_QT_ADDRESSTABLEMODEL_H

#include <QAbstractTableModel>
#include <QStringList>

#include "standard.h"

class AddressTablePriv;
class CWallet;
class WalletModel;

class AddressTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit AddressTableModel(CWallet* wallet, WalletModel* parent = nullptr);
    ~AddressTableModel();

    enum ColumnIndex {
        LabelColumn = 0,
        AddressColumn = 1,
    };

    enum RoleIndex {
        EntryTypeRole = Qt::UserRole, // "S" or "R"
    };

    // Outcome of the last setData or addRow.
    enum EditResult {
        EditOk = 0,
        EditUnchanged,
        EditInvalidAddress,
        EditDuplicateAddress,
        EditUnlockFailed,
        EditKeyGenerationFailed,
        // The wallet file could not be written; the book in memory may have changed.
        EditWriteFailed,
    };

    static const QString Send;    // "S": addresses of others
    static const QString Receive; // "R": the wallet's own addresses

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // Removes one sending entry from the wallet's book; the row goes when the wallet
    // announces it.
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // type "S" (the address given) or "R" (a new key from the pool, unlocking when the
    // pool is empty). The address added, or an empty text with the reason in editResult.
    QString addRow(const QString& type, const QString& label, const QString& address);

    // The label of an address in the wallet's book; empty when there is none.
    QString labelForAddress(const QString& address) const;
    // The same for an address already decoded.
    QString labelForDestination(const CTxDestination& dest) const;
    // The row of the address; -1 when it is not in the table.
    int lookupAddress(const QString& address) const;

    EditResult getEditResult() const { return editResult; }
    // The wallet model that owns the table; null for a table made without one.
    WalletModel* getWalletModel() const { return walletModel; }

    void emitDataChanged(int index);

public Q_SLOTS:
    // status: 0 new, 1 updated, 2 deleted.
    void updateEntry(const QString& address, const QString& label, bool isMine, int status);

private:
    WalletModel* walletModel;
    CWallet* wallet;
    AddressTablePriv* priv;
    QStringList columns;
    EditResult editResult;

    friend class AddressTablePriv;
};

#endif
