// The window's model of the node's one wallet. Every page and dialog that shows or
// changes wallet data goes through it: it owns the address and transaction table
// models, keeps the four displayed balances cached and
// announces their changes, reports the encryption status, and offers encryption, unlock,
// validation, key import, the coin listings of coin control and sending.
//
// Threads: the wallet changes on core threads; the three receivers below only post
// queued calls, so every slot, the 250 ms poll and every member function run on the GUI
// thread and the cached values need no lock. The poll only try-locks cs_main and then
// cs_wallet; getOutputs, listCoins, importPrivateKey and the sending operations take them
// blocking, in that order (sending releases both while the fee question is open).
// The wallet is the node's (pwalletMain) and is never freed here.
#ifndef QUARNEL_QT_WALLETMODEL_H
#define QUARNEL_QT_WALLETMODEL_H

#include "allocators.h"
#include "sendcoinsrecipient.h"

#include <QList>
#include <QObject>
#include <QString>

#include <map>
#include <string>
#include <vector>

class AddressTableModel;
class CCoinControl;
class CCryptoKeyStore;
class CKeyID;
class COutPoint;
class COutput;
class CPubKey;
class CReserveKey;
class CWallet;
class CWalletTx;
class OptionsModel;
class QAbstractItemModel;
class QTimer;
class uint256;

class WalletModel : public QObject
{
    Q_OBJECT

public:
    enum EncryptionStatus {
        Unencrypted = 0,
        Locked = 1,
        Unlocked = 2, // also when unlocked for staking only
    };

    // The result of a send; hashCoins reports the same conditions as words.
    enum SendCoinsStatus {
        SendSucceeded = 0, // also for an empty recipient list
        InvalidAmount = 1,
        InvalidAddress = 2,
        AmountExceedsBalance = 3,
        AmountWithFeeExceedsBalance = 4, // fee: the fee that would have been needed
        DuplicateAddress = 5,
        TransactionCreationFailed = 6,
        CommitFailed = 7, // the pool refused it; the wallet keeps it with its inputs spent
        Aborted = 8,      // no at the fee question
    };

    struct SendCoinsReturn {
        SendCoinsReturn(SendCoinsStatus status = Aborted, qint64 fee = 0, const QString& hex = QString())
            : status(status), fee(fee), hex(hex)
        {
        }
        int status;
        // AmountWithFeeExceedsBalance: the fee needed; a successful quickCoins: the
        // amount actually sent; otherwise 0.
        qint64 fee;
        // On success the transaction id (64 hex digits); otherwise empty.
        QString hex;
    };

    // What a payment's remark costs: the value of the extra output that carries its text,
    // which nobody can spend (base units).
    static constexpr qint64 REMARK_VALUE = 1000000;

    WalletModel(CWallet* wallet, OptionsModel* optionsModel, QObject* parent = nullptr);
    ~WalletModel();

    OptionsModel* getOptionsModel() const { return optionsModel; }
    AddressTableModel* getAddressTableModel() const { return addressTableModel; }
    // The wallet's transactions as rows (a TransactionTableModel). The window reads the
    // amount column (edit role: credit plus debit in base units) and the date, type and
    // address columns of new rows.
    QAbstractItemModel* getTransactionTableModel() const { return transactionTableModel; }

    // Null: the wallet's balance; else the trusted outputs the coin control allows.
    qint64 getBalance(const CCoinControl* coinControl = nullptr) const;
    qint64 getUnconfirmedBalance() const;
    qint64 getStake() const;
    qint64 getImmatureBalance() const;

    // 0 not encrypted; otherwise, under the key store's lock, 1 locked, 2 unlocked.
    EncryptionStatus getEncryptionStatus() const;

    // Base58Check with a 20-byte payload and the network's key or script address version.
    bool validateAddress(const QString& address) const;

    // A wallet cannot be decrypted: encrypted false changes nothing and answers false.
    bool setWalletEncrypted(bool encrypted, const SecureString& passphrase);
    // locked: lock the key store; otherwise unlock it with the passphrase. The
    // staking-only flag is left alone.
    bool setWalletLocked(bool locked, const SecureString& passPhrase = SecureString());
    // Locks the wallet first; it stays locked whatever the result.
    bool changePassphrase(const SecureString& oldPass, const SecureString& newPass);
    bool backupWallet(const QString& filename);

    // Unlocked, but for staking only (fWalletUnlockStakingOnly): the keys sign nothing else.
    bool isUnlockedForStakingOnly() const;

    // A scoped unlock: when it ends, a valid context puts the wallet back as it was before
    // requestUnlock: locked again when made to relock, unlocked for staking only again when
    // made to restore that. A copy takes these duties from its source, so one holder acts.
    class UnlockContext
    {
    public:
        UnlockContext(WalletModel* wallet, bool valid, bool relock, bool restoreStakingOnly = false);
        ~UnlockContext();
        UnlockContext(const UnlockContext& obj) { CopyFrom(obj); }
        UnlockContext& operator=(const UnlockContext& rhs)
        {
            CopyFrom(rhs);
            return *this;
        }

        bool isValid() const { return valid; }

    private:
        WalletModel* wallet;
        bool valid;
        mutable bool relock;             // cleared in the source of a copy
        mutable bool restoreStakingOnly; // likewise

        void CopyFrom(const UnlockContext& rhs);
    };

    // Asks the window for the passphrase (requireUnlock, answered on this call stack)
    // when the wallet is locked, or unlocked for staking only (locked first). The context
    // restores the state from before the call when it ends.
    UnlockContext requestUnlock();

    bool getPubKey(const CKeyID& address, CPubKey& vchPubKeyOut) const;
    // The outpoints whose transaction is in the wallet with a depth of 0 or more, spent
    // or not, in the given order.
    void getOutputs(const std::vector<COutPoint>& vOutpoints, std::vector<COutput>& vOutputs);
    // The trusted spendable outputs by the address a user knows them by: change is traced
    // back through first inputs to the output it came from.
    void listCoins(std::map<QString, std::vector<COutput>>& mapCoins) const;

    // The wallet keeps no set of locked coins.
    bool isLockedCoin(const uint256& hash, unsigned int n) const;
    void lockCoin(COutPoint& output);
    void unlockCoin(COutPoint& output);
    void listLockedCoins(std::vector<COutPoint>& vOutpts);

    // Sending. Each checks the payments, has the wallet build and sign one transaction
    // (remarks become extra outputs of 1000000 units) and asks the fee question through
    // uiInterface with no lock held; after a yes cs_main and cs_wallet are taken again and
    // the transaction goes on only if none of its inputs was spent meanwhile
    // (TransactionCreationFailed otherwise, nothing stored). A null coinControl lets the
    // wallet choose the coins. GUI thread; the caller holds no lock.
    //
    // Commits the transaction and writes the recipients' labels where missing or different.
    SendCoinsReturn sendCoins(const QList<SendCoinsRecipient>& recipients, const CCoinControl* coinControl = nullptr);
    // The same transaction as signed hex, committed nowhere (the change key goes back to
    // the pool); otherwise the status's name ("Empty" for no recipients).
    QString hashCoins(const QList<SendCoinsRecipient>& recipients, const CCoinControl* coinControl = nullptr);
    // The wallet's quick transaction: small coins gathered into one output to address;
    // on success fee holds the amount actually sent. No address-book entry.
    SendCoinsReturn quickCoins(std::string address, qint64 amount, const CCoinControl* coinControl = nullptr);

    // A Base58 private key of this network: labelled "imported wallet", added, and the
    // whole chain rescanned, holding cs_main and cs_wallet throughout.
    bool importPrivateKey(const QString& privateKey);

private:
    CWallet* wallet;
    bool fForceCheckBalanceChanged;
    OptionsModel* optionsModel;
    AddressTableModel* addressTableModel;

protected:
    // A child of the model; protected so a test may put a plain table in its place.
    QAbstractItemModel* transactionTableModel = nullptr;

private:
    qint64 cachedBalance;
    qint64 cachedStake;
    qint64 cachedUnconfirmedBalance;
    qint64 cachedImmatureBalance;
    EncryptionStatus cachedEncryptionStatus;
    bool cachedStakingOnly = false;
    int cachedNumBlocks;
    QTimer* pollTimer;

    // Checks shared by sendCoins and hashCoins; SendSucceeded when all pass, with the
    // total of the amounts and the balance they were checked against.
    SendCoinsReturn checkRecipients(const QList<SendCoinsRecipient>& recipients, const CCoinControl* coinControl,
                                    qint64& nTotal, qint64& nBalance) const;
    // Creates and signs the payments, then asks the fee question with no lock held;
    // SendSucceeded with the fee when the user said yes. The caller holds no lock.
    SendCoinsReturn createAndConfirm(const QList<SendCoinsRecipient>& recipients, const CCoinControl* coinControl,
                                     qint64 nTotal, qint64 nBalance, CWalletTx& wtx, CReserveKey& reservekey);

    void subscribeToCoreSignals();
    void unsubscribeFromCoreSignals();
    // Caller holds cs_main and cs_wallet (or the GUI thread is the only one about).
    void checkBalanceChanged();

Q_SIGNALS:
    void balanceChanged(qint64 balance, qint64 stake, qint64 unconfirmedBalance, qint64 immatureBalance);
    void encryptionStatusChanged(int status);
    // The keys are needed: the window answers on the same call stack with its dialog.
    void requireUnlock();
    void message(const QString& title, const QString& message, bool modal, unsigned int style);

public Q_SLOTS:
    // Emits encryptionStatusChanged when the status, or whether an unlock is for staking
    // only, differs from the last one announced.
    void updateStatus();
    void updateTransaction(const QString& hash, int status);
    void updateAddressBook(const QString& address, const QString& label, bool isMine, int status);
    // The 250 ms poll: skipped when cs_main or cs_wallet is busy.
    void pollBalanceChanged();
};

#endif
