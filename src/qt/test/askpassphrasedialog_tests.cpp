// The passphrase dialog: each mode's form, OK enablement, the length limit, the fields
// wiped before any check, every message box it shows, the staking-only flag, Caps Lock
// detection, and the wallet operations it runs on a file-backed wallet.
#include "message_boxes.h"
#include "test_util.h"
#include "wallet_chain.h"

#include "askpassphrasedialog.h"
#include "walletmodel.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

using QuarnelQtTest::BoxAnswerer;
using QuarnelQtTest::WalletChain;

namespace {

// Finds a field by its name in the form; n runs from 1 to 3.
QLineEdit* Edit(QDialog& dlg, int n)
{
    return dlg.findChild<QLineEdit*>(QString("passEdit%1").arg(n));
}

QPushButton* OkButton(QDialog& dlg)
{
    return dlg.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok);
}

const char* ENCRYPT_WARNING = "Warning: If you encrypt your wallet and lose your passphrase, you will <b>LOSE ALL OF YOUR "
                              "COINS</b>!<br><br>Are you sure you wish to encrypt your wallet?";
const char* ENCRYPTED_TEXT =
    "<qt>Quarnel will close now to finish the encryption process. Remember that encrypting your wallet cannot fully "
    "protect your coins from being stolen by malware infecting your computer.<br><br><b>IMPORTANT: Any previous "
    "backups you have made of your wallet file should be replaced with the newly generated, encrypted wallet file. "
    "For security reasons, previous backups of the unencrypted wallet file will become useless as soon as you start "
    "using the new, encrypted wallet.</b></qt>";

} // namespace

// Every test gets a fresh wallet with one key and a model over it, and drives the dialog by
// filling its fields and calling accept(). Message boxes are caught by a BoxAnswerer, which keeps
// their texts for the checks. The tests read the outcome in three places: the boxes, the state of
// the dialog and the encryption status of the model, where 0 is unencrypted, 1 locked and 2
// unlocked.
class AskPassphraseDialogTests : public QObject
{
    Q_OBJECT

private:
    WalletChain* chain = nullptr;
    wallet_test::TestWallet* wallet = nullptr;
    // Owned by the test object and built on the borrowed wallet, so it has to go before the chain
    // does.
    WalletModel* model = nullptr;

    // Types the texts into the shown fields and presses OK.
    void fillAndAccept(AskPassphraseDialog& dlg, const QStringList& texts)
    {
        // value() gives an empty string past the end of the list, so {"wrong"} fills the first
        // field and clears the other two.
        for (int i = 0; i < 3; i++)
            Edit(dlg, i + 1)->setText(texts.value(i));
        // Calls the slot itself rather than clicking the button, so it also reaches the dialog's
        // own checks when OK is disabled, as with one empty field in encrypt().
        dlg.accept();
    }

private Q_SLOTS:
    void init()
    {
        chain = new WalletChain;
        QVERIFY(chain->Start());
        wallet = chain->NewWallet("w.dat", false);
        {
            LOCK(wallet->cs_wallet);
            wallet->GenerateNewKey();
        }
        model = new WalletModel(wallet, nullptr);
    }
    void cleanup()
    {
        // The model goes first because it refers to the wallet, which goes with the chain.
        delete model;
        delete chain;
        // The flag is global; left set, it would change what the next test starts from.
        fWalletUnlockStakingOnly = false;
    }

    // The modes are given as numbers and cast, so these rows also pin the order of the dialog's
    // Mode values.
    void modes_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        // A field is shown when its digit occurs in the string. The digit 0 stands for no field
        // and only fills a place: "023" means fields 2 and 3, "100" field 1 alone.
        QTest::addColumn<QString>("rows"); // which of the three fields are shown
        QTest::addColumn<bool>("staking");
        const QString unlock = "This operation needs your wallet passphrase to unlock the wallet.";
        QTest::newRow("encrypt") << 0 << "Encrypt wallet"
                                 << "Enter the new passphrase to the wallet.<br/>Please use a passphrase of <b>ten or more "
                                    "random characters</b>, or <b>eight or more words</b>."
                                 << "023" << false;
        QTest::newRow("unlock staking") << 1 << "Unlock wallet" << unlock << "100" << true;
        QTest::newRow("unlock") << 2 << "Unlock wallet" << unlock << "100" << false;
        QTest::newRow("change") << 3 << "Change passphrase" << "Enter the old and new passphrase to the wallet."
                                << "123" << false;
        QTest::newRow("decrypt") << 4 << "Decrypt wallet"
                                 << "This operation needs your wallet passphrase to decrypt the wallet." << "100" << false;
    }

    void modes()
    {
        QFETCH(int, mode);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(QString, rows);
        QFETCH(bool, staking);
        AskPassphraseDialog dlg(static_cast<AskPassphraseDialog::Mode>(mode));
        QCOMPARE(dlg.size(), QSize(598, 198)); // before the layout fits it
        // isVisible() is false for every child until its window is shown, so the checks on fields
        // and labels have to come after this.
        dlg.show();
        QCOMPARE(dlg.windowTitle(), title);
        QCOMPARE(dlg.findChild<QLabel*>("warningLabel")->text(), text);
        QCOMPARE(dlg.minimumWidth(), 550);
        for (int i = 1; i <= 3; i++) {
            const bool shown = rows.contains(QChar('0' + i));
            QCOMPARE(Edit(dlg, i)->isVisible(), shown);
            QCOMPARE(dlg.findChild<QLabel*>(QString("passLabel%1").arg(i))->isVisible(), shown);
            QCOMPARE(Edit(dlg, i)->echoMode(), QLineEdit::Password);
            QCOMPARE(Edit(dlg, i)->maxLength(), 1024);
        }
        QCheckBox* box = dlg.findChild<QCheckBox*>("stakingCheckBox");
        QCOMPARE(box->isVisible(), staking);
        // In the staking mode the box starts checked; elsewhere it is both hidden and unchecked.
        QCOMPARE(box->isChecked(), staking);
        QCOMPARE(box->text(), QString("For staking only"));

        // OK only once every shown field holds text.
        QVERIFY(!OkButton(dlg)->isEnabled());
        for (int i = 1; i <= 3; i++) {
            if (!rows.contains(QChar('0' + i)))
                continue;
            // Checked again before each shown field is filled, so OK may not come on early. In the
            // change mode it must stay off after the first and the second field and come on with
            // the third.
            QVERIFY(!OkButton(dlg)->isEnabled());
            QTest::keyClicks(Edit(dlg, i), "x");
        }
        QVERIFY(OkButton(dlg)->isEnabled());
        // The 1025th character is refused.
        QLineEdit* edit = Edit(dlg, rows.contains('1') ? 1 : 2);
        // Puts the field exactly at its limit, so the next key is the first one too many. Where
        // field 1 is hidden, field 2 is used, since keys have to go to a visible field.
        edit->setText(QString(1024, 'p'));
        QTest::keyClick(edit, Qt::Key_Q);
        QCOMPARE(edit->text().size(), 1024);
        // Without a model OK does nothing: the fields stay.
        dlg.accept();
        QCOMPARE(edit->text().size(), 1024);
        QVERIFY(dlg.isVisible());
    }

    // Each row gives the flag before, the choice in the dialog and the flag afterwards. In the
    // plain unlock mode the check column is not used, and the flag has to come out as it went in.
    void unlockAndStakingFlag_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("flagBefore");
        QTest::addColumn<bool>("check"); // the box's state at OK (staking mode only)
        QTest::addColumn<bool>("flagAfter");
        QTest::newRow("staking, box left checked") << 1 << false << true << true;
        // Starts with the flag set, so that a successful unlock with the box unchecked is seen to
        // clear it.
        QTest::newRow("staking, box unchecked") << 1 << true << false << false;
        QTest::newRow("unlock keeps the flag false") << 2 << false << false << false;
        QTest::newRow("unlock keeps the flag true") << 2 << true << false << true;
    }

    void unlockAndStakingFlag()
    {
        QFETCH(int, mode);
        QFETCH(bool, flagBefore);
        QFETCH(bool, check);
        QFETCH(bool, flagAfter);
        // Encrypting leaves the wallet locked, which is the state the dialog is meant for.
        QVERIFY(model->setWalletEncrypted(true, SecureString("pw")));
        fWalletUnlockStakingOnly = flagBefore;
        // Has to exist before any box opens: message boxes are modal and would hold up accept()
        // until somebody answered them.
        BoxAnswerer boxes;
        AskPassphraseDialog dlg(static_cast<AskPassphraseDialog::Mode>(mode));
        dlg.setModel(model);
        dlg.show();
        if (mode == 1)
            dlg.findChild<QCheckBox*>("stakingCheckBox")->setChecked(check);
        // The wrong passphrase comes first and the right one goes into the same dialog, so a
        // failure must leave it open and usable.
        fillAndAccept(dlg, {"wrong"});
        QCOMPARE(boxes.boxes.size(), 1);
        QCOMPARE(boxes.boxes[0].title, QString("Wallet unlock failed"));
        QCOMPARE(boxes.boxes[0].text, QString("The passphrase entered for the wallet decryption was incorrect."));
        QCOMPARE(boxes.boxes[0].icon, QMessageBox::Critical);
        QVERIFY(dlg.isVisible());
        QCOMPARE((int)model->getEncryptionStatus(), 1);
        // By now the check box may already differ from the flag; only a successful unlock may
        // carry the choice over.
        QCOMPARE(fWalletUnlockStakingOnly, flagBefore);
        fillAndAccept(dlg, {"pw"});
        QCOMPARE(dlg.result(), (int)QDialog::Accepted);
        QCOMPARE((int)model->getEncryptionStatus(), 2);
        QCOMPARE(fWalletUnlockStakingOnly, flagAfter);
    }

    // Two attempts fail for different reasons, then one succeeds. Boxes are never cleared here, so
    // their indexes run on from 0 to 3 through both dialogs.
    void changeAndDecrypt()
    {
        QVERIFY(model->setWalletEncrypted(true, SecureString("old")));
        BoxAnswerer boxes;
        AskPassphraseDialog dlg(AskPassphraseDialog::ChangePass);
        dlg.setModel(model);
        dlg.show();
        // The old passphrase is right and the new ones differ, so the complaint is about the
        // mismatch. The next attempt turns this round: equal new ones, wrong old one.
        fillAndAccept(dlg, {"old", "new", "other"});
        fillAndAccept(dlg, {"wrong", "new", "new"});
        QCOMPARE(boxes.boxes.size(), 2);
        QCOMPARE(boxes.boxes[0].title, QString("Wallet encryption failed"));
        QCOMPARE(boxes.boxes[0].text, QString("The supplied passphrases do not match."));
        QCOMPARE(boxes.boxes[1].title, QString("Wallet encryption failed"));
        QCOMPARE(boxes.boxes[1].text, QString("The passphrase entered for the wallet decryption was incorrect."));
        QVERIFY(dlg.isVisible());
        // The failed attempts must not have changed anything, so the old passphrase still unlocks.
        // The wallet is locked again before the change is tried.
        QVERIFY(model->setWalletLocked(false, SecureString("old")));
        model->setWalletLocked(true);
        fillAndAccept(dlg, {"old", "new", "new"});
        QCOMPARE(boxes.boxes.size(), 3);
        QCOMPARE(boxes.boxes[2].title, QString("Wallet encrypted"));
        QCOMPARE(boxes.boxes[2].text, QString("Wallet passphrase was successfully changed."));
        QCOMPARE(boxes.boxes[2].icon, QMessageBox::Information);
        QCOMPARE(dlg.result(), (int)QDialog::Accepted);
        // The message box alone would not prove the change; only the new passphrase opening the
        // wallet does.
        QVERIFY(model->setWalletLocked(false, SecureString("new")));

        // Decrypting is not offered by the wallet: always the failure box.
        AskPassphraseDialog decrypt(AskPassphraseDialog::Decrypt);
        decrypt.setModel(model);
        decrypt.show();
        // This is the right passphrase by now, so the failure box is not caused by a wrong entry.
        fillAndAccept(decrypt, {"new"});
        QCOMPARE(boxes.boxes.size(), 4);
        QCOMPARE(boxes.boxes[3].title, QString("Wallet decryption failed"));
        QCOMPARE(boxes.boxes[3].text, QString("The passphrase entered for the wallet decryption was incorrect."));
        QVERIFY(decrypt.isVisible());
    }

    // The dialog cannot ask for the state of Caps Lock; it infers it from the case of a letter and
    // the Shift key. Shift with a lower-case letter, or no Shift with an upper-case one, means on;
    // no Shift with a lower-case one means off. The calls below run through these cases, and each
    // starts from the belief the one before left.
    void capsLock()
    {
        AskPassphraseDialog dlg(AskPassphraseDialog::ChangePass);
        dlg.show();
        QLabel* caps = dlg.findChild<QLabel*>("capsLabel");
        QVERIFY(caps->font().bold());
        QCOMPARE(caps->alignment(), Qt::AlignCenter);
        const QString warning = "Warning: The Caps Lock key is on!";
        // Keys as the system delivers them: with Caps Lock on, Shift+A types "a".
        auto type = [&dlg](int field, int key, Qt::KeyboardModifiers mods, const QString& text) {
            // The event is built by hand because the text must disagree with the modifiers, as it
            // does with Caps Lock on.
            QKeyEvent press(QEvent::KeyPress, key, mods, text);
            QCoreApplication::sendEvent(Edit(dlg, field), &press);
        };
        type(2, Qt::Key_A, Qt::ShiftModifier, "a");
        QCOMPARE(caps->text(), warning);
        QCOMPARE(Edit(dlg, 2)->text(), QString("a")); // the key still reaches the field
        type(2, Qt::Key_B, Qt::NoModifier, "b");
        QCOMPARE(caps->text(), QString());
        type(2, Qt::Key_B, Qt::NoModifier, "B"); // upper case without Shift
        QCOMPARE(caps->text(), warning);
        // A digit has no case and tells nothing, so the belief from the "B" before it stays.
        type(2, Qt::Key_1, Qt::NoModifier, "1");
        QCOMPARE(caps->text(), warning);
        type(3, Qt::Key_Eacute, Qt::NoModifier, QString(QChar(0x00e9))); // a letter too
        QCOMPARE(caps->text(), QString());
        type(3, Qt::Key_Eacute, Qt::NoModifier, QString(QChar(0x00c9)));
        QCOMPARE(caps->text(), warning);
        // The Caps Lock key itself, reaching the dialog, toggles the belief (on now).
        QKeyEvent press(QEvent::KeyPress, Qt::Key_CapsLock, Qt::NoModifier);
        // Sent to the dialog, not to a field. The belief is on at this point, so the first press
        // turns it off and the second on again.
        QCoreApplication::sendEvent(&dlg, &press);
        QCOMPARE(caps->text(), QString());
        QCoreApplication::sendEvent(&dlg, &press);
        QCOMPARE(caps->text(), warning);
        // Any other key reaching the dialog shows the belief as it is.
        QKeyEvent other(QEvent::KeyPress, Qt::Key_F2, Qt::NoModifier);
        // F2 types no text, so it can neither confirm nor change the belief.
        QCoreApplication::sendEvent(&dlg, &other);
        QCOMPARE(caps->text(), warning);
    }

    // Last: a successful encryption asks the application to quit.
    void encrypt()
    {
        BoxAnswerer boxes;
        {
            // Cancel at the question closes the whole dialog as rejected.
            AskPassphraseDialog dlg(AskPassphraseDialog::Encrypt);
            dlg.setModel(model);
            // The answers are used up in the order the boxes appear.
            boxes.answers = {QMessageBox::Cancel};
            // exec() blocks in its own event loop, so the input is queued beforehand and runs once
            // that loop has started.
            QTimer::singleShot(0, [&]() { fillAndAccept(dlg, {"", "pw", "pw"}); });
            QCOMPARE(dlg.exec(), (int)QDialog::Rejected);
            QCOMPARE(boxes.boxes.size(), 1);
            QCOMPARE(boxes.boxes[0].title, QString("Confirm wallet encryption"));
            QCOMPARE(boxes.boxes[0].text, QString(ENCRYPT_WARNING));
            QCOMPARE(boxes.boxes[0].buttons, QMessageBox::Yes | QMessageBox::Cancel);
            // Cancel is the default, so a stray Enter cannot start the encryption.
            QCOMPARE(boxes.boxes[0].defaultButton, QMessageBox::Cancel);
            QCOMPARE((int)model->getEncryptionStatus(), 0);
        }
        // From here the indexes count only the boxes of the second dialog.
        boxes.boxes.clear();
        // Shown without exec(), so accept() can be called several times in a row and the dialog
        // looked at in between.
        AskPassphraseDialog dlg(AskPassphraseDialog::Encrypt);
        dlg.setModel(model);
        dlg.show();
        // One empty: nothing happens.
        fillAndAccept(dlg, {"", "pw", ""});
        // No box at all, since fields that are not filled in are not yet an attempt.
        QVERIFY(dlg.isVisible());
        QVERIFY(boxes.boxes.isEmpty());
        // Differing: a critical box before any question about losing coins, the dialog
        // stays, the fields are empty already when the box shows.
        QStringList textsAtBox;
        // Runs while a box is up, so the texts are those of that very moment. Reading the fields
        // after accept() would not show whether they were wiped before or after the box.
        boxes.onBox = [&]() {
            for (int i = 1; i <= 3; i++)
                textsAtBox << Edit(dlg, i)->text();
        };
        boxes.answers = {QMessageBox::Ok};
        fillAndAccept(dlg, {"", "pw one", "pw two"});
        // Keeps the event loop running and tries again until the box has been recorded or the time
        // is up.
        QTRY_COMPARE(boxes.boxes.size(), 1);
        QCOMPARE(boxes.boxes[0].title, QString("Wallet encryption failed"));
        QCOMPARE(boxes.boxes[0].text, QString("The supplied passphrases do not match."));
        QCOMPARE(boxes.boxes[0].icon, QMessageBox::Critical);
        QCOMPARE(textsAtBox, QStringList({"", "", ""}));
        // The hook would otherwise add the field texts again for the boxes that follow.
        boxes.onBox = nullptr;
        QVERIFY(dlg.isVisible());
        for (int i = 1; i <= 3; i++)
            QCOMPARE(Edit(dlg, i)->text(), QString());
        QCOMPARE((int)model->getEncryptionStatus(), 0);
        // Matching: the question, encrypted, the warning, and the program asked to quit.
        boxes.answers = {QMessageBox::Yes, QMessageBox::Ok};
        fillAndAccept(dlg, {"", "pw", "pw"});
        // One box from the mismatch plus the question and the closing warning, so the new ones
        // have the indexes 1 and 2.
        QCOMPARE(boxes.boxes.size(), 3);
        QCOMPARE(boxes.boxes[1].title, QString("Confirm wallet encryption"));
        QCOMPARE(boxes.boxes[2].title, QString("Wallet encrypted"));
        QCOMPARE(boxes.boxes[2].text, QString(ENCRYPTED_TEXT));
        QCOMPARE(boxes.boxes[2].icon, QMessageBox::Warning);
        QCOMPARE(dlg.result(), (int)QDialog::Accepted);
        // The wallet is not only encrypted but also locked, as after a direct call to
        // setWalletEncrypted().
        QCOMPARE((int)model->getEncryptionStatus(), 1);
        // The program was asked to quit: every event loop started from now on returns at
        // once (which is why this case runs last).
        QEventLoop loop;
        // A way out in case no quit was asked for: the loop would then end after five seconds with
        // 0, and the comparison with -1 would fail rather than the test hang.
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        QElapsedTimer waited;
        waited.start();
        // Qt returns -1 without handling any event when a loop is started after the application
        // was told to quit, which tells this case from the timer's quit().
        QCOMPARE(loop.exec(), -1);
        QVERIFY(waited.elapsed() < 5000);
    }
};

QUARNEL_QT_TEST_SUITE(AskPassphraseDialog, AskPassphraseDialogTests);
#include "askpassphrasedialog_tests.moc"
