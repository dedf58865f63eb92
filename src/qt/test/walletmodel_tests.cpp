// The wallet model on a real chain with file-backed wallets: the balance poll (first
// tick, same-height transactions, notifications gathered between ticks, a busy chain
// lock), wallet notifications from other threads reaching the GUI thread, the encryption
// status, the unlock context, coin listings, address validation and key import.
#include "node_state.h"
#include "test_util.h"
#include "wallet_chain.h"

#include "addressbookpage.h"
#include "addresstablemodel.h"
#include "blockbrowser.h"
#include "clientmodel.h"
#include "optionsmodel.h"
#include "overviewpage.h"
#include "sendcoinsdialog.h"
#include "signverifymessagedialog.h"
#include "statisticspage.h"
#include "tovisangui.h"
#include "tovisanunits.h"
#include "transactionview.h"
#include "walletmodel.h"

#include "base58.h"
#include "coincontrol.h"
#include "coinselection.h"
#include "hash.h"
#include "key.h"
#include "standard.h"

#include <QAction>
#include <QClipboard>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

using QuarnelQtTest::LockHeldElsewhere;
using QuarnelQtTest::QtMessages;
using QuarnelQtTest::WalletChain;

namespace {

// Base units per coin, as qint64 so that it has the type of the values read from the signal
// arguments; QCOMPARE does not accept mixed types.
const qint64 COIN_ = 100000000;

// The model with its 250 ms timer stopped: the tests run the poll themselves.
void StopPolling(WalletModel& model)
{
    // Takes in every timer below the model, those of its child objects too. Call it before any
    // event is processed, or a tick could run ahead of the test.
    for (QTimer* timer : model.findChildren<QTimer*>())
        timer->stop();
}

void Poll(WalletModel& model)
{
    // Called by name through the meta-object, so a renamed slot still compiles and shows itself
    // only at run time. The direct connection makes the poll finish before this returns.
    QMetaObject::invokeMethod(&model, "pollBalanceChanged", Qt::DirectConnection);
}

// The new key gets no address-book entry, so an output paying it looks like change to the wallet.
// Several tests below depend on that.
CTxDestination NewKeyOf(CWallet& wallet)
{
    LOCK(wallet.cs_wallet);
    return wallet.GenerateNewKey().GetID();
}

CKey NewKey()
{
    CKey key;
    key.MakeNewKey(true);
    return key;
}

SecureString Pass(const char* psz)
{
    return SecureString(psz);
}

// Counts the key store's lock and unlock announcements.
struct LockCounter {
    int n = 0;
    boost::signals2::scoped_connection conn;
    explicit LockCounter(CWallet& wallet) : conn(wallet.NotifyLockStatusChanged.connect([this](CCryptoKeyStore*) { ++n; })) {}
};

} // namespace

// There is no shared fixture: each test builds its own chain first and its models after it. Locals
// are destroyed in reverse order, so a model goes before the wallet it points to, which the chain
// owns.
class WalletModelTests : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void firstPollAnnouncesOnlyANonZeroBalance()
    {
        WalletChain chain;
        QVERIFY(chain.Start());
        wallet_test::TestWallet* empty = chain.NewWallet("empty.dat", false);
        wallet_test::TestWallet* miner = chain.NewWallet("miner.dat", true);
        // With a maturity of two, four blocks leave some coinbases mature and the newest two
        // immature, so both the spendable and the immature amount are above zero.
        QVERIFY(chain.Mine(4));

        WalletModel emptyModel(empty, nullptr);
        StopPolling(emptyModel);
        QSignalSpy emptySpy(&emptyModel, &WalletModel::balanceChanged);
        // A new model starts from zero amounts, and the empty wallet has zero amounts, so its
        // first poll finds no difference to announce.
        Poll(emptyModel);
        QCOMPARE(emptySpy.count(), 0);

        WalletModel model(miner, nullptr);
        StopPolling(model);
        QSignalSpy spy(&model, &WalletModel::balanceChanged);
        Poll(model);
        QCOMPARE(spy.count(), 1);
        // Taking the entry out empties the spy, so the counts below start from zero again.
        const QList<QVariant> args = spy.takeFirst();
        QVERIFY(args.at(0).toLongLong() > 0);
        QCOMPARE(args.at(0).toLongLong(), (qint64)miner->GetBalance());
        QCOMPARE(args.at(1).toLongLong(), (qint64)miner->GetStake());
        QCOMPARE(args.at(2).toLongLong(), (qint64)miner->GetUnconfirmedBalance());
        QCOMPARE(args.at(3).toLongLong(), (qint64)miner->GetImmatureBalance());
        QVERIFY(args.at(3).toLongLong() > 0); // the two newest coinbases
        // Nothing new: no recomputation, no signal.
        Poll(model);
        QCOMPARE(spy.count(), 0);
        // A new block moves the height: the balances are read again.
        QVERIFY(chain.Mine(1));
        Poll(model);
        QCOMPARE(spy.count(), 1);
    }

    void transactionsBetweenTicksGiveOneCheck()
    {
        WalletChain chain;
        QVERIFY(chain.Start());
        wallet_test::TestWallet* miner = chain.NewWallet("miner.dat", true);
        wallet_test::TestWallet* payee = chain.NewWallet("payee.dat", false);
        const CTxDestination dest = NewKeyOf(*payee);
        // Enough blocks for the miner to hold mature coins for two payments. No block is mined
        // after this, so the height cannot be what triggers the later checks.
        QVERIFY(chain.Mine(5));

        WalletModel model(payee, nullptr);
        StopPolling(model);
        QSignalSpy spy(&model, &WalletModel::balanceChanged);
        Poll(model);
        QCOMPARE(spy.count(), 0); // nothing yet

        // Installed before the payments, because the model's messages are looked up further down
        // as text and must be captured when they are logged.
        QtMessages messages;
        CWalletTx wtx1, wtx2;
        // An empty string means the payment was sent; otherwise the string holds the error, which
        // the comparison then prints.
        QCOMPARE(QString::fromStdString(miner->SendMoneyToDestination(dest, 3 * COIN_, wtx1)), QString());
        QCOMPARE(QString::fromStdString(miner->SendMoneyToDestination(dest, 4 * COIN_, wtx2)), QString());
        // The notifications are queued: the same height, two changes, one check.
        QCoreApplication::processEvents();
        Poll(model);
        QCOMPARE(spy.count(), 1);
        // Both payments are in the one signal: 3 + 4 = 7 coins unconfirmed, and nothing spendable
        // yet. A check per notification would have given a second signal.
        QCOMPARE(spy.at(0).at(2).toLongLong(), 7 * COIN_);
        QCOMPARE(spy.at(0).at(0).toLongLong(), 0LL);
        // The first poll used up the mark left by the notifications, so this one has nothing to
        // check.
        Poll(model);
        QCOMPARE(spy.count(), 1);
        QVERIFY(messages.contains(QString("\"NotifyTransactionChanged : %1 status= 0\"")
                                      .arg(QString::fromStdString(wtx1.GetHash().GetHex()))));

        // A notification that changes no amount: checked, nothing announced.
        model.updateTransaction(QString::fromStdString(wtx1.GetHash().GetHex()), 1);
        Poll(model);
        QCOMPARE(spy.count(), 1);
    }

    void notificationFromAWorkerLandsOnTheGuiThread()
    {
        WalletChain chain;
        QVERIFY(chain.Start());
        wallet_test::TestWallet* wallet = chain.NewWallet("w.dat", false);
        WalletModel model(wallet, nullptr);
        StopPolling(model);
        AddressTableModel* table = model.getAddressTableModel();
        QThread* rowThread = nullptr;
        // Without a receiver object the lambda runs in whichever thread emits the signal, so the
        // recorded thread is the one that inserted the row.
        connect(table, &QAbstractItemModel::rowsInserted, [&rowThread]() { rowThread = QThread::currentThread(); });
        QtMessages messages;

        // Made in the wallet itself, so the notification is expected to report the address as its
        // own (isMine=1).
        const CTxDestination dest = NewKeyOf(*wallet);
        const QString address = QString::fromStdString(CTovisanAddress(dest).ToString());
        std::thread worker([wallet, dest]() {
            // Wallet code notifies with its lock held; the receiver must not wait for
            // the GUI thread, nor touch the model here.
            LOCK(wallet->cs_wallet);
            wallet->SetAddressBookName(dest, "from a worker");
            // A hash the wallet has no transaction for: this step checks only that the
            // notification reaches the model and is logged.
            wallet->NotifyTransactionChanged(wallet, uint256(7), CT_UPDATED);
        });
        // The GUI thread is blocked in this join. A receiver that waited for the GUI thread would
        // hang the test here, and one that touched the table from the worker would show in the two
        // checks that follow.
        worker.join();
        QCOMPARE(table->rowCount(), 0);
        QCOMPARE(rowThread, (QThread*)nullptr);
        // Delivers what the worker's signals left in the queue; the row appears now, and from this
        // thread.
        QCoreApplication::processEvents();
        QCOMPARE(table->rowCount(), 1);
        QCOMPARE(rowThread, QThread::currentThread());
        QCOMPARE(table->index(0, AddressTableModel::AddressColumn).data().toString(), address);
        QVERIFY(messages.contains(QString("\"NotifyAddressBookChanged : %1 from a worker isMine=1 status=0\"").arg(address)));
        QVERIFY(messages.contains(QString("\"NotifyTransactionChanged : %1 status= 1\"")
                                      .arg(QString::fromStdString(uint256(7).GetHex()))));
    }

    void scriptAndKeyAddressesInNotifications()
    {
        WalletChain chain;
        QVERIFY(chain.Start());
        wallet_test::TestWallet* wallet = chain.NewWallet("w.dat", false);
        WalletModel model(wallet, nullptr);
        StopPolling(model);
        // The hash of a one-opcode script gives an address of the script kind. Neither this one
        // nor the key below belongs to the wallet, so both are entries for foreign addresses.
        const CScriptID scriptId(Hash160(CScript() << OP_TRUE));
        const CKeyID keyId = NewKey().GetPubKey().GetID();
        wallet->SetAddressBookName(scriptId, "script");
        wallet->SetAddressBookName(keyId, "key");
        QCoreApplication::processEvents();
        AddressTableModel* table = model.getAddressTableModel();
        QCOMPARE(table->lookupAddress(QString::fromStdString(CTovisanAddress(scriptId).ToString())) >= 0, true);
        QCOMPARE(table->lookupAddress(QString::fromStdString(CTovisanAddress(keyId).ToString())) >= 0, true);
        // The kind survives the way through text and back, which the table needs because it looks
        // addresses up by their text.
        QVERIFY(CTovisanAddress(QString::fromStdString(CTovisanAddress(scriptId).ToString()).toStdString()).IsScript());
    }

    void busyChainLockNeitherEmitsNorStallsThenCatchesUp()
    {
        WalletChain chain;
        QVERIFY(chain.Start());
        wallet_test::TestWallet* miner = chain.NewWallet("miner.dat", true);
        QVERIFY(chain.Mine(4));
        QElapsedTimer total;
        qint64 worstGap = 0;
        {
            // Built first: its transaction table loads the wallet's rows under cs_main. No
            // event runs before the lock is taken, so every tick of its own 250 ms timer
            // meets the busy lock.
            WalletModel model(miner, nullptr);
            // The lock has to be held by another thread. Held by this one it would not be busy for
            // the poll, since the lock is recursive.
            auto busy = std::make_unique<LockHeldElsewhere>(cs_main);
            QSignalSpy spy(&model, &WalletModel::balanceChanged);
            QTimer probe;
            QElapsedTimer sinceLast;
            sinceLast.start();
            // Measures how long the event loop was blocked: a 10 ms timer runs on the same thread
            // as the poll, so a poll that waited for a lock would show as a long gap between two
            // of its ticks.
            connect(&probe, &QTimer::timeout, [&]() { worstGap = std::max(worstGap, sinceLast.restart()); });
            probe.start(10);
            total.start();
            // Five seconds hold about twenty ticks of the 250 ms poll, each of which meets the
            // held lock.
            while (total.elapsed() < 5000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            probe.stop();
            QCOMPARE(spy.count(), 0);
            qInfo("cs_main held 5 s: longest gap between 10 ms ticks %lld ms", worstGap);
            QVERIFY2(worstGap < 1000, qPrintable(QString("GUI thread stalled %1 ms").arg(worstGap)));
            // The lock is released when busy ends; model lives on below.
            busy.reset();
            // No event is processed between releasing cs_main and taking the wallet lock, so no
            // tick can find both free. That keeps the expected count at zero.
            busy = std::make_unique<LockHeldElsewhere>(miner->cs_wallet);
            total.restart();
            // Long enough for at least two ticks of the poll.
            while (total.elapsed() < 600)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QCOMPARE(spy.count(), 0); // cs_wallet busy now: still skipped
        }
        // Both free: a fresh model catches up on its first free tick.
        WalletModel model(miner, nullptr);
        QSignalSpy spy(&model, &WalletModel::balanceChanged);
        // This model keeps its timer running, so the signal has to come from a real tick. The wait
        // processes events and ends as soon as the count is reached.
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 2000);
        QCOMPARE(spy.at(0).at(0).toLongLong(), (qint64)miner->GetBalance());
    }

    void encryptionStatusFollowsTheKeyStore()
    {
        WalletChain chain;
        QVERIFY(chain.Start());
        wallet_test::TestWallet* wallet = chain.NewWallet("w.dat", false);
        NewKeyOf(*wallet);
        WalletModel model(wallet, nullptr);
        StopPolling(model);
        QSignalSpy spy(&model, &WalletModel::encryptionStatusChanged);
        // The status values used in these tests are 0 for not encrypted, 1 for locked and 2 for
        // unlocked.
        QCOMPARE((int)model.getEncryptionStatus(), 0);
        model.updateStatus();
        QCOMPARE(spy.count(), 0);
        // Turning encryption off is refused; the model offers only the way from plain to
        // encrypted.
        QVERIFY(!model.setWalletEncrypted(false, Pass("x")));

        QtMessages messages;
        QVERIFY(model.setWalletEncrypted(true, Pass("correct horse")));
        // The getter asks the key store and is right at once. The signal comes only after the
        // queued notification has been delivered, hence the event processing before the spy is
        // read.
        QCOMPARE((int)model.getEncryptionStatus(), 1);
        QCoreApplication::processEvents();
        QVERIFY(messages.contains("NotifyKeyStoreStatusChanged"));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.takeFirst().at(0).toInt(), 1);
        model.updateStatus(); // announced once per change
        QCOMPARE(spy.count(), 0);

        QVERIFY(!model.setWalletLocked(false, Pass("wrong")));
        QVERIFY(model.setWalletLocked(false, Pass("correct horse")));
        QCoreApplication::processEvents();
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.takeFirst().at(0).toInt(), 2);

        // A change of passphrase locks first and leaves the wallet locked.
        QVERIFY(!model.changePassphrase(Pass("wrong"), Pass("new")));
        // Even a refused change leaves the wallet locked, although it was unlocked before the
        // call, because the lock comes before the passphrase is tried.
        QCOMPARE((int)model.getEncryptionStatus(), 1);
        QVERIFY(model.changePassphrase(Pass("correct horse"), Pass("new")));
        QCOMPARE((int)model.getEncryptionStatus(), 1);
        // Unlocking with the new passphrase shows that the change took effect, not just that the
        // call returned true.
        QVERIFY(model.setWalletLocked(false, Pass("new")));
    }

    void unlockContext_data()
    {
        QTest::addColumn<bool>("encrypted");
        QTest::addColumn<QString>("before"); // "locked", "staking only", "full", or "locked, stale flag"
        QTest::addColumn<QString>("answer"); // what the dialog does
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("statusAfter"); // once the context ended
        QTest::addColumn<bool>("stakingOnlyAfter");
        QTest::newRow("unencrypted") << false << "none" << "none" << false << true << 0 << false;
        QTest::newRow("locked, full unlock") << true << "locked" << "full" << true << true << 1 << false;
        QTest::newRow("locked, cancel") << true << "locked" << "cancel" << true << false << 1 << false;
        // Locked from the menu after a staking-only unlock: the flag stays set, and a
        // payment must still leave the wallet locked.
        QTest::newRow("locked after staking only, full unlock")
            << true << "locked, stale flag" << "full" << true << true << 1 << false;
        // The payment needs a full unlock, and its end has to restore what the user had before:
        // still unlocked (2), with the flag set again so that the wallet goes on staking but does
        // not pay.
        QTest::newRow("staking only, full unlock") << true << "staking only" << "full" << true << true << 2 << true;
        QTest::newRow("staking only, staking again") << true << "staking only" << "staking" << true << true << 2 << true;
        // The staking-only unlock is given up before the dialog opens, so a cancel leaves the
        // wallet locked and the flag cleared. Staking does not resume by itself.
        QTest::newRow("staking only, cancel") << true << "staking only" << "cancel" << true << false << 1 << false;
        QTest::newRow("unlocked in full") << true << "full" << "none" << false << true << 2 << false;
    }

    void unlockContext()
    {
        QFETCH(bool, encrypted);
        QFETCH(QString, before);
        QFETCH(QString, answer);
        QFETCH(bool, asked);
        QFETCH(bool, valid);
        QFETCH(int, statusAfter);
        QFETCH(bool, stakingOnlyAfter);
        WalletChain chain;
        QVERIFY(chain.Start());
        wallet_test::TestWallet* wallet = chain.NewWallet("w.dat", false);
        NewKeyOf(*wallet);
        WalletModel model(wallet, nullptr);
        StopPolling(model);
        if (encrypted)
            QVERIFY(model.setWalletEncrypted(true, Pass("pw")));
        if (before == "staking only" || before == "full")
            QVERIFY(model.setWalletLocked(false, Pass("pw")));
        // Set after the unlock above. For the stale-flag row the wallet was never unlocked, so it
        // is locked with the flag still on, the state that locking from the menu leaves behind.
        fWalletUnlockStakingOnly = before == "staking only" || before == "locked, stale flag";
        // No status has the value -1, so it still means "not asked" after the request. The flag
        // below starts true for a similar reason: the test wants to see it false at the time of
        // asking.
        int statusWhenAsked = -1;
        bool stakingOnlyWhenAsked = true;
        // Plays the passphrase dialog. The slot runs inside requestUnlock, so the answer is in
        // place when the request looks at the wallet again. For "cancel" it does nothing.
        connect(&model, &WalletModel::requireUnlock, [&]() {
            statusWhenAsked = model.getEncryptionStatus();
            stakingOnlyWhenAsked = fWalletUnlockStakingOnly;
            if (answer == "full" || answer == "staking") {
                QVERIFY(model.setWalletLocked(false, Pass("pw")));
                fWalletUnlockStakingOnly = answer == "staking";
            }
        });
        {
            // The inner block ends the context's life before the final checks; locking again or
            // restoring the staking-only state happens in its destructor.
            WalletModel::UnlockContext ctx(model.requestUnlock());
            QCOMPARE(statusWhenAsked != -1, asked);
            if (asked) {
                QCOMPARE(statusWhenAsked, 1); // a staking-only unlock is locked first
                QVERIFY(!stakingOnlyWhenAsked); // and the dialog asks for a full unlock
            }
            QCOMPARE(ctx.isValid(), valid);
            // An answer of staking only is left out because the flag then stays on by the user's
            // own choice; the row still expects a valid context.
            if (valid && encrypted && answer != "staking") {
                // The task may sign.
                QCOMPARE((int)model.getEncryptionStatus(), 2);
                QVERIFY(!fWalletUnlockStakingOnly);
            }
        }
        QCOMPARE((int)model.getEncryptionStatus(), statusAfter);
        QCOMPARE(model.isUnlockedForStakingOnly(), stakingOnlyAfter);
        fWalletUnlockStakingOnly = false;
    }

    // The lock icon's tool tip tells a staking-only unlock from a full one, also when a
    // task's unlock context puts the staking-only state back without a lock change.
    void lockIconSaysStakingOnly()
    {
        WalletChain chain;
        QVERIFY(chain.Start());
        wallet_test::TestWallet* wallet = chain.NewWallet("w.dat", false);
        NewKeyOf(*wallet);
        OptionsModel options;
        WalletModel model(wallet, &options);
        StopPolling(model);
        QVERIFY(model.setWalletEncrypted(true, Pass("pw")));
        QCoreApplication::processEvents();
        TovisanGUI window;
        window.setWalletModel(&model);
        QLabel* icon = window.findChild<QLabel*>("labelEncryptionIcon");
        QCOMPARE(icon->toolTip(), QString("Wallet is <b>encrypted</b> and currently <b>locked</b>"));

        QVERIFY(model.setWalletLocked(false, Pass("pw")));
        // The flag is a plain global that announces nothing. It is set while the unlock's
        // notification is still queued, so the window reads both together when the event arrives.
        fWalletUnlockStakingOnly = true;
        QTRY_COMPARE(icon->toolTip(), QString("Wallet is <b>encrypted</b> and currently <b>unlocked for staking only</b>"));
        // A task unlocked it in full; when its context ends, staking only again.
        fWalletUnlockStakingOnly = false;
        // The encryption status stays at 2 here and only the flag has changed, yet this update
        // must still reach the tool tip.
        model.updateStatus();
        QCOMPARE(icon->toolTip(), QString("Wallet is <b>encrypted</b> and currently <b>unlocked</b>"));
        {
            // A valid context with no duty to lock, but with the duty to restore staking only. The
            // empty block is the test: everything happens in the destructor.
            WalletModel::UnlockContext ctx(&model, true, false, true);
        }
        QVERIFY(fWalletUnlockStakingOnly);
        QCOMPARE(icon->toolTip(), QString("Wallet is <b>encrypted</b> and currently <b>unlocked for staking only</b>"));
        window.setWalletModel(nullptr);
        fWalletUnlockStakingOnly = false;
    }

    // The sign-message dialog is built when first asked for, not with the window. It signs
    // with the window's wallet whether the wallet came before or after it, is built once,
    // and signs nothing once the window has no wallet.
    void signDialogBuiltOnFirstUseFollowsTheWallet_data()
    {
        QTest::addColumn<bool>("walletFirst");
        QTest::newRow("wallet before the dialog") << true;
        QTest::newRow("dialog before the wallet") << false;
    }
    void signDialogBuiltOnFirstUseFollowsTheWallet()
    {
        QFETCH(bool, walletFirst);
        WalletChain chain;
        QVERIFY(chain.Start());
        wallet_test::TestWallet* wallet = chain.NewWallet("w.dat", false);
        const QString own = QString::fromStdString(CTovisanAddress(NewKeyOf(*wallet)).ToString());
        // The dialog takes its keys from the node's wallet, as in the program.
        pwalletMain = wallet;
        // Clears the global on every way out, including the early return of a failed QVERIFY. It
        // is declared after the chain and so runs before the chain frees the wallet.
        struct Restore {
            ~Restore() { pwalletMain = nullptr; }
        } restore;
        OptionsModel options;
        WalletModel model(wallet, &options);
        StopPolling(model);
        TovisanGUI window;
        // Shows that the window was built without the dialog, which makes the trigger below its
        // first use.
        QVERIFY(window.findChildren<SignVerifyMessageDialog*>().isEmpty());
        if (walletFirst)
            window.setWalletModel(&model);
        window.findChild<QAction*>("signMessageAction")->trigger();
        SignVerifyMessageDialog* dialog = window.findChild<SignVerifyMessageDialog*>("signVerifyMessageDialog");
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        if (!walletFirst)
            window.setWalletModel(&model);

        QLineEdit* signature = dialog->findChild<QLineEdit*>("signatureOut_SM");
        // Fills in the form and presses the button. The old signature is cleared first, so an
        // empty result means that nothing was signed this time.
        auto sign = [&]() {
            signature->clear();
            dialog->findChild<QLineEdit*>("addressIn_SM")->setText(own);
            dialog->findChild<QPlainTextEdit*>("messageIn_SM")->setPlainText("a message");
            dialog->findChild<QPushButton*>("signMessageButton_SM")->click();
            return signature->text();
        };
        // A compact signature has 65 bytes, and Base64 turns every started group of 3 bytes into 4
        // characters: 22 groups give 88.
        QCOMPARE(sign().size(), 88);

        window.findChild<QAction*>("verifyMessageAction")->trigger();
        // Verifying uses the dialog that signing built: the list has exactly one entry, the same
        // pointer.
        QCOMPARE(window.findChildren<SignVerifyMessageDialog*>(), QList<SignVerifyMessageDialog*>{dialog});
        window.setWalletModel(nullptr);
        // The node's wallet is still set globally, so what stops the signing is that the window no
        // longer has a wallet model.
        QCOMPARE(sign(), QString());
    }

    // Only the dashboard and the send page are built with the window; the other pages are
    // built when first shown. Whether the models came before that or after, each page works on the window's
    // models, and a dashboard row opens the transaction list, built then, on that row.
    void pagesBuiltOnFirstShowFollowTheModels_data()
    {
        QTest::addColumn<bool>("modelsFirst");
        QTest::newRow("models before the pages") << true;
        QTest::newRow("pages before the models") << false;
    }
    void pagesBuiltOnFirstShowFollowTheModels()
    {
        QFETCH(bool, modelsFirst);
        WalletChain chain;
        QVERIFY(chain.Start());
        wallet_test::TestWallet* wallet = chain.NewWallet("w.dat", true);
        // Gives the newest block, whose coinbase is looked up in the block page further down.
        const CBlockIndex* mined = chain.Mine(4);
        QVERIFY(mined);
        const QString coinbase = QString::fromStdString(chain.BlockOf(mined).vtx[0].GetHash().GetHex());
        OptionsModel options;
        // The unit works as a marker: a page can show "mQNL" only if it got the options through
        // the models the window was given.
        options.setData(options.index(OptionsModel::RowDisplayUnit), int(TovisanUnits::mQNL), Qt::EditRole);
        ClientModel client(&options);
        WalletModel model(wallet, &options);
        StopPolling(model);
        QAbstractItemModel* transactions = model.getTransactionTableModel();
        // One row at least for each of the four coinbases. Without rows the later comparison of
        // row counts would prove nothing.
        QVERIFY(transactions->rowCount() >= 4);

        TovisanGUI window;
        auto attach = [&](TovisanGUI& w) {
            w.setClientModel(&client);
            w.setWalletModel(&model);
        };
        if (modelsFirst)
            attach(window);
        // Triggering each action shows its page and so builds it. Depending on the data row this
        // happens with the models already attached or before there are any.
        for (const char* tab : {"historyAction", "transactionsReportAction", "addressBookAction", "receiveCoinsAction",
                                "sendCoinsAction", "statisticsAction", "blockAction"})
            window.findChild<QAction*>(tab)->trigger();
        if (!modelsFirst)
            attach(window);

        // Limited to direct children, so that a table nested deeper in the view is not taken for
        // the transaction list.
        QTableView* list = window.findChild<TransactionView*>()->findChild<QTableView*>(QString(), Qt::FindDirectChildrenOnly);
        // The list works on a sorting and filtering proxy. Comparing the proxy's source with the
        // wallet model's table shows whether the page got the window's model.
        QSortFilterProxyModel* rows = qobject_cast<QSortFilterProxyModel*>(list->model());
        QVERIFY(rows);
        QCOMPARE(rows->sourceModel(), transactions);
        QCOMPARE(rows->rowCount(), transactions->rowCount());
        QVERIFY(qobject_cast<QStandardItemModel*>(window.findChild<QTableView*>("mainTable")->model()));
        // Both pages are of the same class and differ in their object names; each has its own
        // proxy over the one address table.
        for (const char* name : {"addressBookPage", "receiveCoinsPage"}) {
            QTableView* table = window.findChild<AddressBookPage*>(name)->findChild<QTableView*>("tableView");
            QSortFilterProxyModel* addresses = qobject_cast<QSortFilterProxyModel*>(table->model());
            QVERIFY(addresses);
            QCOMPARE(addresses->sourceModel(), model.getAddressTableModel());
        }
        // The amounts come in the options' unit only through the models.
        QCOMPARE(window.findChild<SendCoinsDialog*>()->findChild<QLabel*>("labelBalance")->text(),
                 TovisanUnits::formatWithUnit(TovisanUnits::mQNL, model.getBalance(), false));
        // Shown again because in the pages-first row its first showing came before the models were
        // attached.
        window.findChild<QAction*>("statisticsAction")->trigger();
        QVERIFY(window.findChild<StatisticsPage*>()->findChild<QLabel*>("rewardBox")->text().endsWith(" mQNL"));
        window.findChild<QAction*>("blockAction")->trigger();
        BlockBrowser* explorer = window.findChild<BlockBrowser*>();
        explorer->findChild<QLineEdit*>("txBox")->setText(coinbase);
        explorer->findChild<QToolButton*>("txButton")->click();
        QVERIFY(explorer->findChild<QLabel*>("valueBox")->text().endsWith(" mQNL"));

        // A second window on the same models in which no page has been opened, so the click below
        // has to build the transaction list itself.
        TovisanGUI fresh;
        attach(fresh);
        QVERIFY(!fresh.findChild<TransactionView*>());
        // Stands for a click on a dashboard row. The index belongs to the wallet's transaction
        // table, and row 1 is used so that a list that merely starts on its first row is less
        // likely to pass.
        Q_EMIT fresh.findChild<OverviewPage*>()->transactionClicked(transactions->index(1, 0));
        QCOMPARE(fresh.pageStack()->currentWidget()->objectName(), QString("transactionsPage"));
        QTableView* freshList = fresh.findChild<TransactionView*>()->findChild<QTableView*>(QString(), Qt::FindDirectChildrenOnly);
        QSortFilterProxyModel* freshRows = qobject_cast<QSortFilterProxyModel*>(freshList->model());
        QVERIFY(freshRows);
        // The list may be sorted differently from the table, so its current row is mapped back to
        // the source before the comparison.
        QCOMPARE(freshRows->mapToSource(freshList->currentIndex()).row(), 1);

        for (TovisanGUI* w : {&window, &fresh}) {
            w->setWalletModel(nullptr);
            w->setClientModel(nullptr);
        }
    }

    // A new receiving address made from the receive page, shown while the other pages are
    // still being built in turn, comes selected, and the page's copy gives it.
    void newReceivingAddressWhilePagesAreBuiltIsSelected()
    {
        WalletChain chain;
        QVERIFY(chain.Start());
        wallet_test::TestWallet* wallet = chain.NewWallet("w.dat", true);
        OptionsModel options;
        ClientModel client(&options);
        WalletModel model(wallet, &options);
        StopPolling(model);
        TovisanGUI window;
        window.setClientModel(&client);
        window.setWalletModel(&model);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.findChild<QAction*>("receiveCoinsAction")->trigger();
        // Started with the receive page already in front, so the remaining pages are built while
        // the new address is being made.
        window.buildHiddenPagesInTurn();
        AddressBookPage* page = window.findChild<AddressBookPage*>("receiveCoinsPage");
        QVERIFY(page);

        bool filled = false;
        // A std::function, because the lambda has to name itself to be scheduled again. It looks
        // every 5 ms until the editor is up. It is captured by reference and must live until the
        // last timer has fired; the window as context object drops timers that are still pending
        // if it goes away.
        std::function<void()> fill = [&]() {
            QDialog* editor = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!editor) {
                QTimer::singleShot(5, &window, fill);
                return;
            }
            // The pages' turns come between the dialog's events, as keys typed one by one.
            QTest::qWait(50);
            editor->findChild<QLineEdit*>("labelEdit")->setText("made while building");
            QTest::qWait(50);
            filled = true;
            // Closes the editor, which lets the click that opened it return.
            editor->accept();
        };
        // Scheduled before the click, because the click does not return until the modal editor is
        // closed. The timer fires inside the editor's own event loop.
        QTimer::singleShot(0, &window, fill);
        page->findChild<QPushButton*>("newAddressButton")->click();
        QVERIFY(filled);
        // Emptied so that an address left on the clipboard earlier cannot pass for the copied one.
        QApplication::clipboard()->clear();
        // The row arrives through a queued notification and is selected after that, so the test
        // waits for the selection before it copies.
        QTRY_VERIFY(page->findChild<QTableView*>("tableView")->selectionModel()->hasSelection());
        page->findChild<QPushButton*>("copyToClipboard")->click();
        const QString address = QApplication::clipboard()->text();
        CTovisanAddress parsed(address.toStdString());
        QVERIFY2(parsed.IsValid(), qPrintable(address));
        CTxDestination dest = parsed.Get();
        {
            LOCK(wallet->cs_wallet);
            // The copied address must be the new one: a key of this wallet that carries the label
            // typed above.
            QVERIFY(IsMine(*wallet, dest));
            QCOMPARE(QString::fromStdString(wallet->mapAddressBook[dest]), QString("made while building"));
        }
        // Building the other pages must not take the front place from the page the user is on.
        QTRY_COMPARE(window.pageStack()->currentWidget()->objectName(), QString("receiveCoinsPage"));
        window.setWalletModel(nullptr);
        window.setClientModel(nullptr);
    }

    void copiedContextRelocksOnce()
    {
        WalletChain chain;
        QVERIFY(chain.Start());
        wallet_test::TestWallet* wallet = chain.NewWallet("w.dat", false);
        NewKeyOf(*wallet);
        WalletModel model(wallet, nullptr);
        StopPolling(model);
        QVERIFY(model.setWalletEncrypted(true, Pass("pw")));
        QVERIFY(model.setWalletLocked(false, Pass("pw")));
        // Connected after the encryption and the unlock, so the count starts at zero and holds
        // just what the contexts and the test do from here on.
        LockCounter locks(*wallet);
        {
            // The second argument says whether the context is valid, the third whether it must
            // lock the wallet when it ends. Exactly one holder may have that duty, and copying
            // passes it on.
            WalletModel::UnlockContext source(&model, true, true);
            {
                WalletModel::UnlockContext copy(source);
                WalletModel::UnlockContext assigned(&model, false, false);
                // The duty has gone from source to copy and now to assigned. At the end of the
                // block assigned is destroyed first and locks the wallet; copy has nothing left to
                // do, so the count is 1 and not 2.
                assigned = copy; // the duty moves on again
                QCOMPARE(locks.n, 0);
            }
            QCOMPARE(locks.n, 1);
            QCOMPARE((int)model.getEncryptionStatus(), 1);
            // Unlocked once more, so that a second lock by source at the end of its block would be
            // seen in both the count and the status.
            QVERIFY(model.setWalletLocked(false, Pass("pw")));
            QCOMPARE(locks.n, 2); // the unlock's announcement
        }
        QCOMPARE(locks.n, 2); // the source no longer relocks
        QCOMPARE((int)model.getEncryptionStatus(), 2);
        {
            // An invalid context does not lock, even if it was given the duty: the count stays at
            // 2 and the wallet stays unlocked.
            WalletModel::UnlockContext invalid(&model, false, true);
        }
        QCOMPARE(locks.n, 2);
    }

    void validateAddress()
    {
        WalletChain chain;
        QVERIFY(chain.Start());
        wallet_test::TestWallet* wallet = chain.NewWallet("w.dat", false);
        WalletModel model(wallet, nullptr);
        StopPolling(model);
        // The key is in no wallet, since validation is about the form of the address and not about
        // who owns it.
        const CKey key = NewKey();
        const QString keyAddress = QString::fromStdString(CTovisanAddress(key.GetPubKey().GetID()).ToString());
        const QString scriptAddress = QString::fromStdString(CTovisanAddress(CScriptID(Hash160(CScript() << OP_TRUE))).ToString());
        QString badChecksum = keyAddress;
        // Swaps the last character for another one of the Base58 alphabet. A text ending in "2"
        // gets "3" and any other gets "2", so the text surely changes and still decodes; what
        // fails is the checksum.
        badChecksum[badChecksum.size() - 1] = badChecksum.endsWith('2') ? '3' : '2';
        QVERIFY(model.validateAddress(keyAddress));
        QVERIFY(model.validateAddress(scriptAddress));
        QVERIFY(!model.validateAddress(""));
        QVERIFY(!model.validateAddress(badChecksum));
        // A private key's text has a good checksum too and is refused as not being an address.
        QVERIFY(!model.validateAddress(QString::fromStdString(CTovisanSecret(key).ToString())));
    }

    void importPrivateKey()
    {
        WalletChain chain;
        QVERIFY(chain.Start());
        wallet_test::TestWallet* wallet = chain.NewWallet("w.dat", false);
        // Coins of the harness key are on the chain before the key is imported.
        QVERIFY(chain.Mine(4));
        WalletModel model(wallet, nullptr);
        StopPolling(model);
        const CKeyID minedId = chain.HarnessKeyForTests().GetPubKey().GetID();

        // Refused texts: nothing labelled, nothing added.
        std::vector<unsigned char> payload(chain.HarnessKeyForTests().begin(), chain.HarnessKeyForTests().end());
        const std::vector<unsigned char> prefix = Params().AddressPrefix(CChainParams::PREFIX_SECRET);
        // Takes the data by value because it puts the prefix in front of it; the caller's payload
        // stays as it was for the next case.
        auto encode = [&prefix](std::vector<unsigned char> data) {
            data.insert(data.begin(), prefix.begin(), prefix.end());
            return QString::fromStdString(EncodeBase58Check(data));
        };
        std::vector<unsigned char> flag2 = payload;
        flag2.push_back(2);
        std::vector<unsigned char> order = ParseHex("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141");
        // Empty, not Base58, a flag byte other than 1, a secret equal to the group order, a zero
        // secret, and an address. The four that are encoded have valid checksums, so they get past
        // the decoding.
        const QStringList refused = {"", "not a key", encode(flag2), encode(order), encode(std::vector<unsigned char>(32, 0)),
                                     QString::fromStdString(chain.MinedAddress())};
        {
            QtMessages messages;
            for (const QString& text : refused)
                QVERIFY2(!model.importPrivateKey(text), qPrintable(text));
        }
        {
            LOCK(wallet->cs_wallet);
            QVERIFY(wallet->mapAddressBook.empty());
            QVERIFY(!wallet->HaveKey(minedId));
        }

        // A locked wallet refuses the key but keeps the label.
        NewKeyOf(*wallet);
        QVERIFY(model.setWalletEncrypted(true, Pass("pw")));
        const QString secret = QString::fromStdString(CTovisanSecret(chain.HarnessKeyForTests()).ToString());
        QVERIFY(!model.importPrivateKey(secret));
        {
            LOCK(wallet->cs_wallet);
            // The label is written before the key is added, and the failure does not take it back.
            QCOMPARE(QString::fromStdString(wallet->mapAddressBook[minedId]), QString("imported wallet"));
            QVERIFY(!wallet->HaveKey(minedId));
        }
        // The key was refused, so the four coinbases that pay it are not counted.
        QCOMPARE(model.getBalance(), 0LL);

        // Unlocked: added and the chain rescanned, so the coins are the wallet's.
        QVERIFY(model.setWalletLocked(false, Pass("pw")));
        // The same text as before, now accepted: the earlier refusal and its leftover label do not
        // stand in the way of a second try.
        QVERIFY(model.importPrivateKey(secret));
        QVERIFY(wallet->HaveKey(minedId));
        QVERIFY(model.getBalance() > 0);
        QCOMPARE(model.getImmatureBalance() > 0, true);
    }

    void listCoinsFollowsChangeThroughFirstInputs()
    {
        WalletChain chain;
        QVERIFY(chain.Start());
        wallet_test::TestWallet* miner = chain.NewWallet("miner.dat", true);
        wallet_test::TestWallet* other = chain.NewWallet("other.dat", false);
        const CTxDestination otherDest = NewKeyOf(*other);
        QVERIFY(chain.Mine(4));
        WalletModel model(miner, nullptr);
        StopPolling(model);

        // A payment from a coinbase: its change goes to a key outside the book.
        CWalletTx pay1;
        // The change goes to a new key without a label, which is how IsChange below recognises it.
        QCOMPARE(QString::fromStdString(miner->SendMoneyToDestination(otherDest, 10 * COIN_, pay1)), QString());
        QVERIFY(chain.MineWith({pay1}));
        // A second payment spending only that change: change of change.
        int nChange = -1;
        // The position of the change among the outputs is not fixed, so it has to be searched for.
        for (unsigned i = 0; i < pay1.vout.size(); i++)
            if (miner->IsChange(pay1.vout[i]))
                nChange = i;
        QVERIFY(nChange >= 0);
        // Choosing the change output as the coin to spend makes it the first input of the second
        // payment, and that gives the chain of two changes the listing has to follow.
        CCoinControl coinControl;
        coinControl.Choose(COutPoint(pay1.GetHash(), nChange));
        CWalletTx pay2;
        {
            CReserveKey reservekey(miner);
            int64_t nFee = 0;
            QVERIFY(miner->CreateTransaction(GetScriptForDestination(otherDest), COIN_, pay2, reservekey, nFee, &coinControl));
            QVERIFY(miner->CommitTransaction(pay2, reservekey));
        }
        // The other wallet pays the miner's fresh key (no label): change-like, but its
        // first input is not the miner's.
        const CTxDestination freshDest = NewKeyOf(*miner);
        CWalletTx back;
        QCOMPARE(QString::fromStdString(other->SendMoneyToDestination(freshDest, 2 * COIN_, back)), QString());
        QVERIFY(chain.MineWith({pay2, back}));
        QVERIFY(chain.Mine(2));

        std::map<QString, std::vector<COutput>> coins;
        // Coins are grouped by address, and a change output is traced back through first inputs
        // until an output that is not change. The change of pay2 leads to the change of pay1, then
        // to the coinbase, and so lands under the mined address.
        model.listCoins(coins);
        const QString mined = QString::fromStdString(chain.MinedAddress());
        const QString fresh = QString::fromStdString(CTovisanAddress(freshDest).ToString());
        QCOMPARE((int)coins.size(), 2);
        QVERIFY(coins.count(mined));
        // The trace stops at once for this coin: the input behind it belongs to the other wallet,
        // so it is listed under its own address.
        QVERIFY(coins.count(fresh));
        QCOMPARE((int)coins[fresh].size(), 1);
        QCOMPARE(coins[fresh][0].ptxWallet->GetHash(), back.GetHash());
        bool fChangeOfChange = false;
        for (const COutput& out : coins[mined])
            fChangeOfChange |= out.ptxWallet->GetHash() == pay2.GetHash();
        QVERIFY(fChangeOfChange);
        // Every listed coin once.
        std::vector<COutput> vAvailable;
        miner->AvailableCoins(vAvailable, true, nullptr);
        // Equal totals over the two groups mean that the grouping neither lost a coin nor listed
        // one twice.
        QCOMPARE(coins[mined].size() + coins[fresh].size(), vAvailable.size());

        // Outputs by outpoint: unknown or unplaced transactions are left out.
        std::vector<COutput> outs;
        // Of the three outpoints the unknown hash is dropped and the rest keep their order. Output
        // 1 of pay1 is either the payment to the other wallet or the change already spent, so this
        // lookup is not limited to coins that can be spent.
        model.getOutputs({COutPoint(pay2.GetHash(), 0), COutPoint(uint256(5), 0), COutPoint(pay1.GetHash(), 1)}, outs);
        QCOMPARE((int)outs.size(), 2);
        QCOMPARE(outs[0].ptxWallet->GetHash(), pay2.GetHash());
        QCOMPARE(outs[1].nOutIndex, 1);
        QVERIFY(!model.isLockedCoin(pay2.GetHash(), 0));
        // The list starts with one entry and no coin is locked. The size stays 1, so the call adds
        // to the list and does not clear it.
        std::vector<COutPoint> locked = {COutPoint(uint256(1), 2)};
        model.listLockedCoins(locked);
        QCOMPARE((int)locked.size(), 1);
        // Coin control balance: only the chosen trusted outputs.
        CCoinControl choose;
        // The index is taken from the listing because the payment may be either output of its
        // transaction. The balance is then this single coin of 2, whatever else the wallet holds.
        choose.Choose(COutPoint(back.GetHash(), coins[fresh][0].nOutIndex));
        QCOMPARE(model.getBalance(&choose), 2 * COIN_);
    }
};

QUARNEL_QT_TEST_SUITE(WalletModel, WalletModelTests);
#include "walletmodel_tests.moc"
