#include "walletmodel.h"

#include "transactiontablemodel.h"
#include "wallet.h"
#include "walletdb.h"

WalletModel::WalletModel(CWallet* wallet, OptionsModel* optionsModel, QObject* parent)
    : QObject(parent), wallet(wallet), optionsModel(optionsModel)
{
    if (wallet)
        transactionTableModel = new TransactionTableModel(wallet, this);
}

WalletModel::EncryptionStatus WalletModel::getEncryptionStatus() const
{
    if (!wallet->IsCrypted())
        return Unencrypted;
    return wallet->IsLocked() ? Locked : Unlocked;
}

bool WalletModel::setWalletLocked(bool locked, const SecureString& passPhrase)
{
    if (locked)
        return wallet->Lock();
    return wallet->Unlock(passPhrase);
}

bool WalletModel::backupWallet(const QString& filename)
{
    return BackupWallet(*wallet, filename.toLocal8Bit().data());
}

void WalletModel::updateStatus()
{
    const EncryptionStatus newEncryptionStatus = getEncryptionStatus();
    if (cachedEncryptionStatus != newEncryptionStatus) {
        cachedEncryptionStatus = newEncryptionStatus;
        Q_EMIT encryptionStatusChanged(newEncryptionStatus);
    }
}
