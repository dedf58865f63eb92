#include "walletmodel.h"

#include "addresstablemodel.h"
#include "transactiontablemodel.h"

#include "base58.h"
#include "chain.h"
#include "coincontrol.h"
#include "coinselection.h"
#include "key.h"
#include "standard.h"
#include "sync.h"
#include "util.h"
#include "wallet.h"
#include "walletdb.h"

#include <QDebug>
#include <QTimer>

#include <boost/bind/bind.hpp>

WalletModel::WalletModel(CWallet* wallet, OptionsModel* optionsModel, QObject* parent)
    : QObject(parent), wallet(wallet), fForceCheckBalanceChanged(false), optionsModel(optionsModel),
      addressTableModel(nullptr), cachedBalance(0), cachedStake(0), cachedUnconfirmedBalance(0),
      cachedImmatureBalance(0), cachedEncryptionStatus(Unencrypted), cachedNumBlocks(0), pollTimer(nullptr)
{
    addressTableModel = new AddressTableModel(wallet, this);
    transactionTableModel = new TransactionTableModel(wallet, this);

    pollTimer = new QTimer(this);
    connect(pollTimer, &QTimer::timeout, this, &WalletModel::pollBalanceChanged);
    pollTimer->start(250);

    subscribeToCoreSignals();
}

WalletModel::~WalletModel()
{
    unsubscribeFromCoreSignals();
}

qint64 WalletModel::getBalance(const CCoinControl* coinControl) const
{
    if (!coinControl)
        return wallet->GetBalance();
    std::vector<COutput> vCoins;
    wallet->AvailableCoins(vCoins, true, coinControl);
    qint64 nBalance = 0;
    for (const COutput& out : vCoins)
        nBalance += out.ptxWallet->vout[out.nOutIndex].nValue;
    return nBalance;
}

qint64 WalletModel::getUnconfirmedBalance() const
{
    return wallet->GetUnconfirmedBalance();
}

qint64 WalletModel::getStake() const
{
    return wallet->GetStake();
}

qint64 WalletModel::getImmatureBalance() const
{
    return wallet->GetImmatureBalance();
}

void WalletModel::pollBalanceChanged()
{
    TRY_LOCK(cs_main, lockMain);
    if (!lockMain)
        return;
    TRY_LOCK(wallet->cs_wallet, lockWallet);
    if (!lockWallet)
        return;

    if (fForceCheckBalanceChanged || nBestHeight != cachedNumBlocks) {
        fForceCheckBalanceChanged = false;
        cachedNumBlocks = nBestHeight;
        checkBalanceChanged();
        if (TransactionTableModel* ttm = qobject_cast<TransactionTableModel*>(transactionTableModel))
            ttm->updateConfirmations();
    }
}

void WalletModel::checkBalanceChanged()
{
    const qint64 newBalance = getBalance();
    const qint64 newStake = getStake();
    const qint64 newUnconfirmedBalance = getUnconfirmedBalance();
    const qint64 newImmatureBalance = getImmatureBalance();

    if (cachedBalance != newBalance || cachedStake != newStake || cachedUnconfirmedBalance != newUnconfirmedBalance ||
        cachedImmatureBalance != newImmatureBalance) {
        cachedBalance = newBalance;
        cachedStake = newStake;
        cachedUnconfirmedBalance = newUnconfirmedBalance;
        cachedImmatureBalance = newImmatureBalance;
        Q_EMIT balanceChanged(newBalance, newStake, newUnconfirmedBalance, newImmatureBalance);
    }
}

void WalletModel::updateStatus()
{
    const EncryptionStatus newEncryptionStatus = getEncryptionStatus();
    if (cachedEncryptionStatus != newEncryptionStatus) {
        cachedEncryptionStatus = newEncryptionStatus;
        Q_EMIT encryptionStatusChanged(newEncryptionStatus);
    }
}

void WalletModel::updateTransaction(const QString& hash, int status)
{
    if (TransactionTableModel* ttm = qobject_cast<TransactionTableModel*>(transactionTableModel))
        ttm->updateTransaction(hash, status);
    // A new or changed transaction may move the balances while the height stays.
    fForceCheckBalanceChanged = true;
}

void WalletModel::updateAddressBook(const QString& address, const QString& label, bool isMine, int status)
{
    if (addressTableModel)
        addressTableModel->updateEntry(address, label, isMine, status);
}

bool WalletModel::validateAddress(const QString& address) const
{
    CTovisanAddress addressParsed(address.toStdString());
    return addressParsed.IsValid();
}

WalletModel::EncryptionStatus WalletModel::getEncryptionStatus() const
{
    if (!wallet->IsCrypted())
        return Unencrypted;
    return wallet->IsLocked() ? Locked : Unlocked;
}

bool WalletModel::setWalletEncrypted(bool encrypted, const SecureString& passphrase)
{
    if (!encrypted)
        return false; // a wallet cannot be decrypted
    return wallet->EncryptWallet(passphrase);
}

bool WalletModel::setWalletLocked(bool locked, const SecureString& passPhrase)
{
    if (locked)
        return wallet->Lock();
    return wallet->Unlock(passPhrase);
}

bool WalletModel::changePassphrase(const SecureString& oldPass, const SecureString& newPass)
{
    LOCK(wallet->cs_wallet);
    wallet->Lock();
    return wallet->ChangeWalletPassphrase(oldPass, newPass);
}

bool WalletModel::backupWallet(const QString& filename)
{
    return BackupWallet(*wallet, filename.toLocal8Bit().data());
}

// The receivers run on whatever thread changed the wallet, often with cs_wallet held:
// they only format values and post a call to the GUI thread.
static void NotifyKeyStoreStatusChanged(WalletModel* walletmodel, CCryptoKeyStore* /*wallet*/)
{
    qDebug() << "NotifyKeyStoreStatusChanged";
    QMetaObject::invokeMethod(walletmodel, "updateStatus", Qt::QueuedConnection);
}

static void NotifyAddressBookChanged(WalletModel* walletmodel, CWallet* /*wallet*/, const CTxDestination& address,
                                     const std::string& label, bool isMine, ChangeType status)
{
    const QString strAddress = QString::fromStdString(CTovisanAddress(address).ToString());
    const QString strLabel = QString::fromStdString(label);
    qDebug() << QString("NotifyAddressBookChanged : ") + strAddress + " " + strLabel +
                    " isMine=" + QString::number(isMine ? 1 : 0) + " status=" + QString::number(status);
    QMetaObject::invokeMethod(walletmodel, "updateAddressBook", Qt::QueuedConnection, Q_ARG(QString, strAddress),
                              Q_ARG(QString, strLabel), Q_ARG(bool, isMine), Q_ARG(int, status));
}

static void NotifyTransactionChanged(WalletModel* walletmodel, CWallet* /*wallet*/, const uint256& hash,
                                     ChangeType status)
{
    const QString strHash = QString::fromStdString(hash.GetHex());
    qDebug() << QString("NotifyTransactionChanged : ") + strHash + " status= " + QString::number(status);
    QMetaObject::invokeMethod(walletmodel, "updateTransaction", Qt::QueuedConnection, Q_ARG(QString, strHash),
                              Q_ARG(int, status));
}

using boost::placeholders::_1;
using boost::placeholders::_2;
using boost::placeholders::_3;
using boost::placeholders::_4;
using boost::placeholders::_5;

void WalletModel::subscribeToCoreSignals()
{
    wallet->NotifyLockStatusChanged.connect(boost::bind(&NotifyKeyStoreStatusChanged, this, _1));
    wallet->NotifyAddressBookChanged.connect(boost::bind(NotifyAddressBookChanged, this, _1, _2, _3, _4, _5));
    wallet->NotifyTransactionChanged.connect(boost::bind(NotifyTransactionChanged, this, _1, _2, _3));
}

void WalletModel::unsubscribeFromCoreSignals()
{
    wallet->NotifyLockStatusChanged.disconnect(boost::bind(&NotifyKeyStoreStatusChanged, this, _1));
    wallet->NotifyAddressBookChanged.disconnect(boost::bind(NotifyAddressBookChanged, this, _1, _2, _3, _4, _5));
    wallet->NotifyTransactionChanged.disconnect(boost::bind(NotifyTransactionChanged, this, _1, _2, _3));
}

WalletModel::UnlockContext WalletModel::requestUnlock()
{
    bool was_locked = getEncryptionStatus() == Locked;
    if (!was_locked && fWalletUnlockStakingOnly) {
        // Unlocked for staking only: the keys may not sign this, so ask again.
        setWalletLocked(true);
        was_locked = getEncryptionStatus() == Locked;
    }
    if (was_locked)
        Q_EMIT requireUnlock();
    const bool valid = getEncryptionStatus() != Locked;
    return UnlockContext(this, valid, was_locked && !fWalletUnlockStakingOnly);
}

WalletModel::UnlockContext::UnlockContext(WalletModel* wallet, bool valid, bool relock)
    : wallet(wallet), valid(valid), relock(relock)
{
}

WalletModel::UnlockContext::~UnlockContext()
{
    if (valid && relock)
        wallet->setWalletLocked(true);
}

void WalletModel::UnlockContext::CopyFrom(const UnlockContext& rhs)
{
    // Transfer the duty to relock: at most one holder locks the wallet again.
    wallet = rhs.wallet;
    valid = rhs.valid;
    relock = rhs.relock;
    rhs.relock = false;
}

bool WalletModel::getPubKey(const CKeyID& address, CPubKey& vchPubKeyOut) const
{
    return wallet->GetPubKey(address, vchPubKeyOut);
}

void WalletModel::getOutputs(const std::vector<COutPoint>& vOutpoints, std::vector<COutput>& vOutputs)
{
    LOCK2(cs_main, wallet->cs_wallet);
    for (const COutPoint& outpoint : vOutpoints) {
        std::map<uint256, CWalletTx>::const_iterator it = wallet->mapWallet.find(outpoint.hash);
        if (it == wallet->mapWallet.end())
            continue;
        const int nDepth = it->second.GetDepthInMainChain();
        if (nDepth < 0)
            continue;
        vOutputs.push_back(COutput(&it->second, outpoint.n, nDepth));
    }
}

void WalletModel::listCoins(std::map<QString, std::vector<COutput>>& mapCoins) const
{
    std::vector<COutput> vCoins;
    wallet->AvailableCoins(vCoins, true, nullptr);

    LOCK2(cs_main, wallet->cs_wallet);
    for (const COutput& out : vCoins) {
        const CWalletTx* ptx = out.ptxWallet;
        int nIndex = out.nOutIndex;
        // Change is filed under the output it came from, followed through first inputs.
        while (wallet->IsChange(ptx->vout[nIndex]) && !ptx->vin.empty() && wallet->IsMine(ptx->vin[0])) {
            std::map<uint256, CWalletTx>::const_iterator it = wallet->mapWallet.find(ptx->vin[0].prevout.hash);
            if (it == wallet->mapWallet.end())
                break;
            nIndex = ptx->vin[0].prevout.n;
            ptx = &it->second;
        }
        CTxDestination address;
        if (!ExtractDestination(ptx->vout[nIndex].scriptPubKey, address))
            continue;
        mapCoins[QString::fromStdString(CTovisanAddress(address).ToString())].push_back(out);
    }
}

bool WalletModel::isLockedCoin(const uint256& /*hash*/, unsigned int /*n*/) const
{
    return false;
}

void WalletModel::lockCoin(COutPoint& /*output*/)
{
}

void WalletModel::unlockCoin(COutPoint& /*output*/)
{
}

void WalletModel::listLockedCoins(std::vector<COutPoint>& /*vOutpts*/)
{
}

bool WalletModel::importPrivateKey(const QString& privateKey)
{
    CTovisanSecret vchSecret;
    // The secret's text is never logged.
    if (!vchSecret.SetString(privateKey.toStdString())) {
        LogPrintf("importing walling vchSecret false\n");
        return false;
    }
    CKey key = vchSecret.GetKey();
    if (!key.IsValid()) {
        LogPrintf("importing walling vchSecret false\n");
        return false;
    }
    const CPubKey pubkey = key.GetPubKey();
    const CKeyID vchAddress = pubkey.GetID();

    LOCK2(cs_main, wallet->cs_wallet);
    wallet->MarkDirty();
    wallet->SetAddressBookName(vchAddress, "imported wallet");
    if (!wallet->AddKeyPubKey(key, pubkey)) {
        LogPrintf("importing walling false %s\n", vchAddress.GetHex());
        return false;
    }
    int nUnreadBlocks = 0;
    wallet->ScanForWalletTransactions(pindexGenesisBlock, true, nUnreadBlocks);
    wallet->ReacceptWalletTransactions();
    LogPrintf("importing walling with public key %s\n", vchAddress.GetHex());
    return true;
}
