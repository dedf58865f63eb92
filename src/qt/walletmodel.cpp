/*
 * Connects the window to one CWallet: it answers questions about balances, coins and addresses,
 * makes payments, and carries the wallet's signals over to the GUI thread. A signal becomes a
 * queued call; for a transaction that call updates the table and sets a flag, and the timer
 * recomputes the balances later. sendCoins and hashCoins share checkRecipients and
 * createAndConfirm, while quickCoins has its own path; all three ask about the fee with no lock
 * held. None of them unlocks the wallet, so a caller needs the context from requestUnlock first
 * and must keep it until the payment is done.
 */
#include "walletmodel.h"

#include "addresstablemodel.h"
#include "transactiontablemodel.h"

#include "base58.h"
#include "chain.h"
#include "coincontrol.h"
#include "coinselection.h"
#include "key.h"
#include "script.h"
#include "serialize.h"
#include "standard.h"
#include "sync.h"
#include "ui_interface.h"
#include "util.h"
#include "utilstrencodings.h"
#include "version.h"
#include "wallet.h"
#include "walletdb.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSet>
#include <QTimer>

#include <boost/bind/bind.hpp>

#include <limits>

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

    // Last, when the table models that the handlers pass the news to exist.
    subscribeToCoreSignals();
}

WalletModel::~WalletModel()
{
    // The wallet's signals hold this object's bare pointer, so they must let go of it before it is
    // destroyed.
    unsubscribeFromCoreSignals();
}

// Without a coin control this is the wallet's own balance. With one it is the sum of the outputs
// AvailableCoins returns for it, so a payment is measured against the coins it may draw on.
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

// Runs on the GUI thread every 250 ms, so it only tries for the locks: waiting would freeze the
// window for as long as a rescan holds them. A skipped tick loses nothing, because the flag and
// the cached height change only once both locks are held, and the next tick finds the same work.
void WalletModel::pollBalanceChanged()
{
    TRY_LOCK(cs_main, lockMain);
    if (!lockMain)
        return;
    TRY_LOCK(wallet->cs_wallet, lockWallet);
    if (!lockWallet)
        return;

    // Either cause is enough: a new height changes confirmations and may mature coins, and the
    // flag reports a transaction that came at an unchanged height.
    if (fForceCheckBalanceChanged || nBestHeight != cachedNumBlocks) {
        fForceCheckBalanceChanged = false;
        cachedNumBlocks = nBestHeight;
        checkBalanceChanged();
        if (TransactionTableModel* ttm = qobject_cast<TransactionTableModel*>(transactionTableModel))
            ttm->updateConfirmations();
    }
}

// Emits all four figures together when at least one moved. The callers in this file hold cs_main
// and cs_wallet, so the four belong to the same state of the wallet. The caches start at 0, so a
// wallet with nothing in it emits no signal at its first check.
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

// The staking flag counts only while the wallet is unlocked, so a value left over on a locked
// wallet is no change. The signal also fires when only that flag moved; it carries just the
// encryption status, so a receiver has to ask isUnlockedForStakingOnly for the rest.
void WalletModel::updateStatus()
{
    const EncryptionStatus newEncryptionStatus = getEncryptionStatus();
    const bool newStakingOnly = newEncryptionStatus == Unlocked && fWalletUnlockStakingOnly;
    if (cachedEncryptionStatus != newEncryptionStatus || cachedStakingOnly != newStakingOnly) {
        cachedEncryptionStatus = newEncryptionStatus;
        cachedStakingOnly = newStakingOnly;
        Q_EMIT encryptionStatusChanged(newEncryptionStatus);
    }
}

bool WalletModel::isUnlockedForStakingOnly() const
{
    return getEncryptionStatus() == Unlocked && fWalletUnlockStakingOnly;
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
    // Held over both steps, so no other holder of cs_wallet comes between locking the wallet and
    // changing its passphrase.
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
    // The slot is found by its name at run time: renaming updateStatus without this text still
    // compiles, but the call no longer arrives. The same holds for the two receivers below, and
    // for their argument types.
    QMetaObject::invokeMethod(walletmodel, "updateStatus", Qt::QueuedConnection);
}

static void NotifyAddressBookChanged(WalletModel* walletmodel, CWallet* /*wallet*/, const CTxDestination& address,
                                     const std::string& label, bool isMine, ChangeType status)
{
    const QString strAddress = QString::fromStdString(CTovisanAddress(address).ToString());
    const QString strLabel = QString::fromStdString(label);
    qDebug() << QString("NotifyAddressBookChanged : ") + strAddress + " " + strLabel +
                    " isMine=" + QString::number(isMine ? 1 : 0) + " status=" + QString::number(status);
    // A queued call copies its arguments, so the references passed in need not outlive this
    // function. The status travels as int, since a queued argument must be of a type Qt's meta
    // system knows.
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

// The bound this fills the receivers' first parameter, and the placeholders pass on the signal's
// own arguments in order.
void WalletModel::subscribeToCoreSignals()
{
    wallet->NotifyLockStatusChanged.connect(boost::bind(&NotifyKeyStoreStatusChanged, this, _1));
    wallet->NotifyAddressBookChanged.connect(boost::bind(NotifyAddressBookChanged, this, _1, _2, _3, _4, _5));
    wallet->NotifyTransactionChanged.connect(boost::bind(NotifyTransactionChanged, this, _1, _2, _3));
}

void WalletModel::unsubscribeFromCoreSignals()
{
    // A slot is found by comparing bound expressions, so each one here must equal its partner in
    // subscribeToCoreSignals: same function, same this, same placeholders. Change both together.
    wallet->NotifyLockStatusChanged.disconnect(boost::bind(&NotifyKeyStoreStatusChanged, this, _1));
    wallet->NotifyAddressBookChanged.disconnect(boost::bind(NotifyAddressBookChanged, this, _1, _2, _3, _4, _5));
    wallet->NotifyTransactionChanged.disconnect(boost::bind(NotifyTransactionChanged, this, _1, _2, _3));
}

// Locked before and unlocked in the dialog: the context locks again. Unlocked for staking only:
// locked, asked for, and the flag set again at the end. Unencrypted or fully unlocked: no question
// and nothing to restore. Still locked after the dialog: the context is invalid. Its two duties
// are never both set, as wasStakingOnly rules out relock.
WalletModel::UnlockContext WalletModel::requestUnlock()
{
    // A wallet unlocked for staking only may not sign: it is locked and asked for again,
    // and goes back to staking only when the task is done.
    const bool wasStakingOnly = getEncryptionStatus() == Unlocked && fWalletUnlockStakingOnly;
    if (wasStakingOnly)
        setWalletLocked(true);
    const bool wasLocked = getEncryptionStatus() == Locked;
    if (wasLocked) {
        // The task needs a full unlock, whatever the flag says from an earlier one; the
        // context puts back the state from before.
        fWalletUnlockStakingOnly = false;
        // The status is read right after this, so the receiver must be connected directly and
        // return only when its dialog is finished.
        Q_EMIT requireUnlock();
    }
    const bool valid = getEncryptionStatus() != Locked;
    if (wasLocked && fWalletUnlockStakingOnly) {
        // The user chose staking only in the dialog: that is the state to keep.
        return UnlockContext(this, valid, false);
    }
    return UnlockContext(this, valid, wasLocked && !wasStakingOnly, wasStakingOnly);
}

WalletModel::UnlockContext::UnlockContext(WalletModel* wallet, bool valid, bool relock, bool restoreStakingOnly)
    : wallet(wallet), valid(valid), relock(relock), restoreStakingOnly(restoreStakingOnly)
{
}

WalletModel::UnlockContext::~UnlockContext()
{
    // An invalid context means the wallet stayed locked, so there is nothing to put back.
    if (!valid)
        return;
    if (relock) {
        wallet->setWalletLocked(true);
    } else if (restoreStakingOnly && wallet->getEncryptionStatus() == Unlocked) {
        // Only for a wallet still unlocked: it may have been locked while the context lived.
        fWalletUnlockStakingOnly = true;
        // Setting the global flag raises no wallet signal, so the change is announced from here.
        wallet->updateStatus();
    }
}

// rhs is const, yet its two duties are cleared, which needs them mutable. It keeps wallet and
// valid, but its destructor then finds nothing to do; without the clearing, the copy's end would
// lock the wallet while the other holder still needs it.
void WalletModel::UnlockContext::CopyFrom(const UnlockContext& rhs)
{
    // Transfer the duty to restore the state: one holder puts it back.
    wallet = rhs.wallet;
    valid = rhs.valid;
    relock = rhs.relock;
    restoreStakingOnly = rhs.restoreStakingOnly;
    rhs.relock = false;
    rhs.restoreStakingOnly = false;
}

bool WalletModel::getPubKey(const CKeyID& address, CPubKey& vchPubKeyOut) const
{
    return wallet->GetPubKey(address, vchPubKeyOut);
}

// Appends to vOutputs without emptying it. Outpoints of transactions the wallet does not hold, or
// whose depth is negative, are left out, so the result can be shorter than vOutpoints and
// positions need not match. Each COutput points into mapWallet and is good only as long as that
// entry exists.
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

// Groups the spendable coins by address. Suppose a coin is change of B, and B's first input spent
// output 1 of A: the walk moves to A's output 1, and if that is not change itself, the coin is
// filed under its address. What gets filed is the original coin, not the output the walk ended at.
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
            // The trail leaves the wallet here, so the last output reached gives the address.
            if (it == wallet->mapWallet.end())
                break;
            nIndex = ptx->vin[0].prevout.n;
            ptx = &it->second;
        }
        CTxDestination address;
        // An output without a recognisable address has no group, and its coin does not appear in
        // the map.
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

    // Taken only after the key has been decoded and checked, then held through the rescan, so
    // label, key and scan form one step for other threads. The call returns only when the whole
    // chain has been scanned.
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

//
// Sending
//

namespace {

const int64_t PAY_INFO_VALUE = WalletModel::REMARK_VALUE;

// hashCoins answers with these words instead of a status.
QString StatusWord(int status)
{
    switch (status) {
    case WalletModel::InvalidAmount: return QStringLiteral("InvalidAmount");
    case WalletModel::InvalidAddress: return QStringLiteral("InvalidAddress");
    case WalletModel::AmountExceedsBalance: return QStringLiteral("AmountExceedsBalance");
    case WalletModel::AmountWithFeeExceedsBalance: return QStringLiteral("AmountWithFeeExceedsBalance");
    case WalletModel::DuplicateAddress: return QStringLiteral("DuplicateAddress");
    case WalletModel::TransactionCreationFailed: return QStringLiteral("TransactionCreationFailed");
    // Covers Aborted, the answer to a declined fee. CommitFailed would land here too, but
    // hashCoins commits nothing and so never gets it.
    default: return QStringLiteral("Aborted");
    }
}

// The fee question's answer came with no lock held, so another payment may have spent a
// coin of this one meanwhile. Caller holds cs_wallet.
bool InputsStillUnspent(const CWallet& wallet, const CTransaction& tx)
{
    AssertLockHeld(wallet.cs_wallet);
    for (const CTxIn& txin : tx.vin) {
        std::map<uint256, CWalletTx>::const_iterator it = wallet.mapWallet.find(txin.prevout.hash);
        // A previous transaction missing from the wallet counts as spent, since nothing here could
        // show that the coin is still free.
        if (it == wallet.mapWallet.end() || it->second.IsSpent(txin.prevout.n))
            return false;
    }
    return true;
}

bool AskFee(int64_t nFee)
{
    return uiInterface.ThreadSafeAskFee(nFee, QCoreApplication::translate("WalletModel", "Sending...").toStdString());
}

} // namespace

// Checks the list without building anything. nTotal and nBalance are results for createAndConfirm
// and are complete only on SendSucceeded: an early return leaves a partial total and does not
// touch nBalance. Address and amount faults are reported in list order, ahead of duplicates, and
// those ahead of the balance.
WalletModel::SendCoinsReturn WalletModel::checkRecipients(const QList<SendCoinsRecipient>& recipients,
                                                          const CCoinControl* coinControl, qint64& nTotal,
                                                          qint64& nBalance) const
{
    QSet<QString> setAddress;
    nTotal = 0;
    // The test below subtracts from the maximum instead of adding first: amount is positive by
    // then, so the subtraction cannot overflow, while the sum could.
    bool fTotalOverflows = false;
    for (const SendCoinsRecipient& rcp : recipients) {
        if (!validateAddress(rcp.address))
            return InvalidAddress;
        setAddress.insert(rcp.address);
        if (rcp.amount <= 0)
            return InvalidAmount;
        // A total beyond 64 bits exceeds any balance.
        if (nTotal > std::numeric_limits<qint64>::max() - rcp.amount)
            fTotalOverflows = true;
        else
            nTotal += rcp.amount;
    }
    // The set keeps one entry per address text: three recipients with two different addresses give
    // 3 > 2.
    if (recipients.size() > setAddress.size())
        return DuplicateAddress;

    nBalance = getBalance(coinControl);
    if (fTotalOverflows || nTotal > nBalance)
        return AmountExceedsBalance;
    // An early test with the configured fee; the real one is known only after the transaction is
    // built. With a balance of 100, a total of 95 and a fee of 10, 95 > 90 refuses the payment and
    // hands the 10 back for the message.
    if (nTotal > nBalance - nTransactionFee)
        return SendCoinsReturn(AmountWithFeeExceedsBalance, nTransactionFee);
    return SendSucceeded;
}

// Builds the payment into the caller's wtx and reservekey and asks the user about its fee;
// committing is left to the caller. Expects recipients that passed checkRecipients, as addresses
// are not tested again here.
WalletModel::SendCoinsReturn WalletModel::createAndConfirm(const QList<SendCoinsRecipient>& recipients,
                                                           const CCoinControl* coinControl, qint64 nTotal,
                                                           qint64 nBalance, CWalletTx& wtx, CReserveKey& reservekey)
{
    int64_t nFeeRequired = 0;
    {
        LOCK2(cs_main, wallet->cs_wallet);
        std::vector<std::pair<CScript, int64_t>> vecSend;
        for (const SendCoinsRecipient& rcp : recipients) {
            CScript scriptPubKey;
            scriptPubKey.SetDestination(CTovisanAddress(rcp.address.toStdString()).Get());
            vecSend.push_back(std::make_pair(scriptPubKey, rcp.amount));
            if (!rcp.payInfo.isEmpty()) {
                QByteArray text = rcp.payInfo.toUtf8();
                // The text ends at its first zero byte: "ab", zero, "cd" is stored as "ab".
                const int nZero = text.indexOf('\0');
                if (nZero >= 0)
                    text.truncate(nZero);
                CScript scriptInfo;
                scriptInfo << OP_RETURN << std::vector<unsigned char>(text.begin(), text.end());
                LogPrintf("insert scriptP=%s\n", scriptInfo.ToString());
                // The note's output directly follows its payee's. Its value is not part of nTotal,
                // which sums only the recipients' amounts.
                vecSend.push_back(std::make_pair(scriptInfo, PAY_INFO_VALUE));
            }
        }

        if (!wallet->CreateTransaction(vecSend, wtx, reservekey, nFeeRequired, coinControl)) {
            // nTotal is known to be within nBalance, so a fee still at 0 means some other failure.
            // Balance 100, total 95 and a required fee of 10 give 95 > 90: the fee was the
            // obstacle, and it is returned.
            if (nTotal > nBalance - nFeeRequired)
                return SendCoinsReturn(AmountWithFeeExceedsBalance, nFeeRequired);
            return TransactionCreationFailed;
        }
    }
    // Both locks are free while the user decides: core threads go on meanwhile.
    if (!AskFee(nFeeRequired))
        return Aborted;
    return SendCoinsReturn(SendSucceeded, nFeeRequired);
}

WalletModel::SendCoinsReturn WalletModel::sendCoins(const QList<SendCoinsRecipient>& recipients,
                                                    const CCoinControl* coinControl)
{
    // An empty list succeeds at once, with no transaction id; hashCoins answers "Empty" instead.
    if (recipients.empty())
        return SendSucceeded;
    qint64 nTotal = 0;
    qint64 nBalance = 0;
    SendCoinsReturn checked = checkRecipients(recipients, coinControl, nTotal, nBalance);
    if (checked.status != SendSucceeded)
        return checked;

    QString strTxId;
    {
        CWalletTx wtx;
        CReserveKey reservekey(wallet);
        SendCoinsReturn created = createAndConfirm(recipients, coinControl, nTotal, nBalance, wtx, reservekey);
        if (created.status != SendSucceeded)
            return created;

        // The payees enter the book with the payment's own records: one commit of the
        // wallet file, and no payee filed for a payment that was not.
        CWallet::PaymentLabels vLabels;
        for (const SendCoinsRecipient& rcp : recipients)
            vLabels.emplace_back(CTovisanAddress(rcp.address.toStdString()).Get(), rcp.label.toStdString());

        // cs_main stays held from the check to the commit, so no other payment can take
        // the coins in between; the commit takes cs_wallet itself.
        LOCK(cs_main);
        {
            LOCK(wallet->cs_wallet);
            if (!InputsStillUnspent(*wallet, wtx))
                return TransactionCreationFailed;
        }
        if (!wallet->CommitTransaction(wtx, reservekey, nullptr, &vLabels))
            return CommitFailed;
        strTxId = QString::fromStdString(wtx.GetHash().GetHex());
    }

    {
        // Refreshes the figures at once instead of at the next tick. The block above has released
        // cs_main, so both locks are taken afresh in the usual order.
        LOCK2(cs_main, wallet->cs_wallet);
        checkBalanceChanged();
    }
    return SendCoinsReturn(SendSucceeded, 0, strTxId);
}

// Goes the way of sendCoins up to the fee question, then returns the signed transaction as hex
// instead of committing it. The wallet does not mark the coins as spent, so a later payment may
// choose the same ones. A caller can tell the answers apart because each status word contains
// letters that are not hex digits.
QString WalletModel::hashCoins(const QList<SendCoinsRecipient>& recipients, const CCoinControl* coinControl)
{
    if (recipients.empty())
        return QStringLiteral("Empty");
    qint64 nTotal = 0;
    qint64 nBalance = 0;
    SendCoinsReturn checked = checkRecipients(recipients, coinControl, nTotal, nBalance);
    if (checked.status != SendSucceeded)
        return StatusWord(checked.status);

    // The change key goes back to the pool when reservekey ends: nothing is committed.
    CWalletTx wtx;
    CReserveKey reservekey(wallet);
    SendCoinsReturn created = createAndConfirm(recipients, coinControl, nTotal, nBalance, wtx, reservekey);
    if (created.status != SendSucceeded)
        return StatusWord(created.status);

    LogPrintf("hashCoins, strTxID = %s\n", wtx.GetHash().GetHex());
    CDataStream ssTx(STREAM_NETWORK, 20001);
    // The cast picks the plain transaction; a CWalletTx would write the wallet's own extra fields
    // along with it.
    ssTx << *static_cast<const CTransaction*>(&wtx);
    const std::string strHex = HexStr(ssTx.begin(), ssTx.end());
    LogPrintf("hashCoins, 1...strTxHash = %s\n", strHex);
    return QString::fromStdString(strHex);
}

// Pays one address through CreateQuickTransaction, which reports the value it really sends apart
// from the amount asked for. With a single recipient there is no duplicate and no sum to check, so
// the tests are made here and not in checkRecipients.
WalletModel::SendCoinsReturn WalletModel::quickCoins(std::string address, qint64 amount,
                                                     const CCoinControl* coinControl)
{
    if (!validateAddress(QString::fromStdString(address)))
        return InvalidAddress;
    if (amount < 1) {
        LogPrintf("quickCoins dbAmount<=0......\n");
        return InvalidAmount;
    }
    const qint64 nBalance = getBalance(coinControl);
    if (nBalance < amount) {
        LogPrintf("quickCoins dbAmount > nBalance......\n");
        return AmountExceedsBalance;
    }

    CWalletTx wtx;
    CReserveKey reservekey(wallet);
    int64_t nFeeRequired = 0;
    int64_t nValueSent = 0;
    {
        LOCK2(cs_main, wallet->cs_wallet);
        // Empty: no further outputs are asked for besides the address and amount.
        const std::vector<std::pair<CScript, int64_t>> vecSend;
        const bool fCreated = wallet->CreateQuickTransaction(address, amount, vecSend, wtx, reservekey, nFeeRequired,
                                                             nValueSent, coinControl);
        LogPrintf("quickCoins fCreated = %i,dbAmount=%i, txValue=%i, nFeeRequired=%i\n", fCreated ? 1 : 0, amount,
                  nValueSent, nFeeRequired);
        if (!fCreated) {
            // amount is at most nBalance, so the difference is not negative. Balance 100 and
            // amount 95 leave 5, and a required fee of 10 makes the fee the reason.
            if (nBalance - amount < nFeeRequired)
                return SendCoinsReturn(AmountWithFeeExceedsBalance, nFeeRequired);
            LogPrintf("quickCoins Transaction Creation Failed......\n");
            return TransactionCreationFailed;
        }
    }
    if (!AskFee(nFeeRequired))
        return Aborted;

    {
        // As in sendCoins, held from the check of the inputs through the commit; here it also
        // covers the balance refresh, for which cs_wallet is taken again after the commit.
        LOCK(cs_main);
        {
            LOCK(wallet->cs_wallet);
            if (!InputsStillUnspent(*wallet, wtx))
                return TransactionCreationFailed;
        }
        LogPrintf("quickCoins CommitTransaction......\n");
        if (!wallet->CommitTransaction(wtx, reservekey)) {
            LogPrintf("CommitTransaction fail.......\n");
            return CommitFailed;
        }
        LOCK(wallet->cs_wallet);
        checkBalanceChanged();
    }
    // The second value is the amount sent, whereas the AmountWithFeeExceedsBalance answer above
    // carries the fee in that place.
    return SendCoinsReturn(SendSucceeded, nValueSent, QString::fromStdString(wtx.GetHash().GetHex()));
}
