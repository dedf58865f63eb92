// The window's model of the node's wallet. This holds what the main window needs of it:
// the encryption status and its change signal, locking, backup, and the signals the
// window answers (messages, unlock requests, new transaction rows). Balances, the
// address and transaction table models, sending and the coin listings join it with the
// wallet pages.
//
// GUI thread only. The wallet is the node's (pwalletMain) and is never freed here.
#ifndef QUARNEL_QT_WALLETMODEL_H
#define QUARNEL_QT_WALLETMODEL_H

#include "allocators.h"

#include <QObject>
#include <QString>

class CWallet;
class OptionsModel;
class QAbstractItemModel;

class WalletModel : public QObject
{
    Q_OBJECT

public:
    enum EncryptionStatus {
        Unencrypted = 0,
        Locked = 1,
        Unlocked = 2,
    };

    WalletModel(CWallet* wallet, OptionsModel* optionsModel, QObject* parent = nullptr);

    OptionsModel* getOptionsModel() const { return optionsModel; }
    // The wallet's transactions as rows (a TransactionTableModel, built with the model).
    // The window reads the amount column (edit role: credit plus debit in base units) and
    // the date, type and address columns of new rows.
    QAbstractItemModel* getTransactionTableModel() const { return transactionTableModel; }

    // 0 not encrypted; otherwise, under the key store's lock, 1 locked, 2 unlocked.
    EncryptionStatus getEncryptionStatus() const;
    // locked: lock the key store; otherwise unlock it with the passphrase.
    bool setWalletLocked(bool locked, const SecureString& passPhrase = SecureString());
    bool backupWallet(const QString& filename);

Q_SIGNALS:
    void encryptionStatusChanged(int status);
    // A send needs the keys: the window answers on the same call stack with its dialog.
    void requireUnlock();
    void message(const QString& title, const QString& message, bool modal, unsigned int style);

public Q_SLOTS:
    // Emits encryptionStatusChanged when the status differs from the cached one.
    void updateStatus();

protected:
    CWallet* wallet;
    OptionsModel* optionsModel;
    QAbstractItemModel* transactionTableModel = nullptr; // a child of the model
    EncryptionStatus cachedEncryptionStatus = Unencrypted;
};

#endif
