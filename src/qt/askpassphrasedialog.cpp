/*
 * Each mode decides which of three passphrase fields stay visible, which of them must be filled
 * before OK is enabled, and which wallet model call OK makes. Every edit of a field runs
 * textChanged, which switches the OK button; accept then reads all three fields, empties them and
 * branches on the mode. setModel has to come before accept, which otherwise does nothing. A
 * separate path watches key presses, in the fields and in the dialog itself, to keep one Caps Lock
 * guess and its warning label current. The staking check box starts from the global
 * fWalletUnlockStakingOnly and is written back to it only after a successful unlock.
 */
#include "askpassphrasedialog.h"
#include "ui_askpassphrasedialog.h"

#include "walletmodel.h"

#include "allocators.h"
#include "wallet.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>

#include <cstring>

// The fields count this limit in UTF-16 units, while ReadPassphrase reserves it in bytes: 1024
// letters "é" fill a field but make 2048 bytes of UTF-8.
static const int MAX_PASSPHRASE_SIZE = 1024;

AskPassphraseDialog::AskPassphraseDialog(Mode mode, QWidget* parent)
    : QDialog(parent), ui(new Ui::AskPassphraseDialog), mode(mode), model(nullptr), fCapsLock(false)
{
    ui->setupUi(this);
    ui->passEdit1->setMaxLength(MAX_PASSPHRASE_SIZE);
    ui->passEdit2->setMaxLength(MAX_PASSPHRASE_SIZE);
    ui->passEdit3->setMaxLength(MAX_PASSPHRASE_SIZE);

    // Caps Lock is judged from the keys typed into the fields.
    ui->passEdit1->installEventFilter(this);
    ui->passEdit2->installEventFilter(this);
    ui->passEdit3->installEventFilter(this);

    // In Unlock mode this value stands unless the user changes it, so unlocking carries the
    // current staking-only setting over; UnlockStaking overrides it below.
    ui->stakingCheckBox->setChecked(fWalletUnlockStakingOnly);

    switch (mode) {
    case Encrypt:
        ui->passLabel1->hide();
        ui->passEdit1->hide();
        ui->warningLabel->setText(tr("Enter the new passphrase to the wallet.<br/>Please use a passphrase of <b>ten or more "
                                     "random characters</b>, or <b>eight or more words</b>."));
        setWindowTitle(tr("Encrypt wallet"));
        break;
    case UnlockStaking:
        ui->stakingCheckBox->setChecked(true);
        ui->stakingCheckBox->show();
        // fall through
    case Unlock:
        ui->warningLabel->setText(tr("This operation needs your wallet passphrase to unlock the wallet."));
        ui->passLabel2->hide();
        ui->passEdit2->hide();
        ui->passLabel3->hide();
        ui->passEdit3->hide();
        setWindowTitle(tr("Unlock wallet"));
        break;
    case Decrypt:
        ui->warningLabel->setText(tr("This operation needs your wallet passphrase to decrypt the wallet."));
        ui->passLabel2->hide();
        ui->passEdit2->hide();
        ui->passLabel3->hide();
        ui->passEdit3->hide();
        setWindowTitle(tr("Decrypt wallet"));
        break;
    case ChangePass:
        setWindowTitle(tr("Change passphrase"));
        ui->warningLabel->setText(tr("Enter the old and new passphrase to the wallet."));
        break;
    }

    // Called once by hand because no edit has happened yet: the empty fields leave OK disabled
    // from the start.
    textChanged();
    connect(ui->passEdit1, &QLineEdit::textChanged, this, &AskPassphraseDialog::textChanged);
    connect(ui->passEdit2, &QLineEdit::textChanged, this, &AskPassphraseDialog::textChanged);
    connect(ui->passEdit3, &QLineEdit::textChanged, this, &AskPassphraseDialog::textChanged);
}

AskPassphraseDialog::~AskPassphraseDialog()
{
    // Must precede deleting ui: clearing goes through the fields and, by their signals, runs
    // textChanged, which uses the OK button.
    secureClearPassFields();
    delete ui;
}

void AskPassphraseDialog::setModel(WalletModel* model)
{
    this->model = model;
}

// The field's text as UTF-8 in a secure string, cut at its first zero byte.
static void ReadPassphrase(const QLineEdit* edit, SecureString& out)
{
    // Reserved up front, so a text of up to 1024 bytes is copied in without the string moving to a
    // new buffer.
    out.reserve(MAX_PASSPHRASE_SIZE);
    const QByteArray utf8 = edit->text().toUtf8();
    out.assign(utf8.constData(), strnlen(utf8.constData(), utf8.size()));
}

void AskPassphraseDialog::accept()
{
    if (!model)
        return;
    SecureString oldpass, newpass1, newpass2;
    ReadPassphrase(ui->passEdit1, oldpass);
    ReadPassphrase(ui->passEdit2, newpass1);
    ReadPassphrase(ui->passEdit3, newpass2);

    // Before any check: after a failure the user types again.
    secureClearPassFields();

    // A branch that only shows a message or breaks leaves the dialog open with empty fields for
    // another try; it closes only where accept or reject of the base class is called.
    switch (mode) {
    case Encrypt: {
        // textChanged already demands text in both fields, but a text that begins with a zero
        // character still reads as empty here.
        if (newpass1.empty() || newpass2.empty())
            break;
        // Compared first: a typing slip is told before the question, not after it.
        if (newpass1 != newpass2) {
            QMessageBox::critical(this, tr("Wallet encryption failed"), tr("The supplied passphrases do not match."));
            break;
        }
        // Cancel is the default button, so pressing Enter at the question does not encrypt.
        const QMessageBox::StandardButton retval = QMessageBox::question(
            this, tr("Confirm wallet encryption"),
            tr("Warning: If you encrypt your wallet and lose your passphrase, you will <b>LOSE ALL OF YOUR COINS</b>!") +
                "<br><br>" + tr("Are you sure you wish to encrypt your wallet?"),
            QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel);
        if (retval != QMessageBox::Yes) {
            reject();
            break;
        }
        if (model->setWalletEncrypted(true, newpass1)) {
            QMessageBox::warning(
                this, tr("Wallet encrypted"),
                "<qt>" +
                    tr("Quarnel will close now to finish the encryption process. Remember that encrypting your wallet "
                       "cannot fully protect your coins from being stolen by malware infecting your computer.") +
                    "<br><br><b>" +
                    tr("IMPORTANT: Any previous backups you have made of your wallet file should be replaced with the "
                       "newly generated, encrypted wallet file. For security reasons, previous backups of the "
                       "unencrypted wallet file will become useless as soon as you start using the new, encrypted "
                       "wallet.") +
                    "</b></qt>");
            // quit only tells the event loops to end and returns, so the accept below still runs.
            QApplication::quit();
        } else {
            QMessageBox::critical(this, tr("Wallet encryption failed"),
                                  tr("Wallet encryption failed due to an internal error. Your wallet was not encrypted."));
        }
        // Reached after success and failure alike: unlike the other modes, a failed encryption
        // also closes the dialog, and its result is Accepted both times.
        QDialog::accept();
        break;
    }
    case UnlockStaking:
    case Unlock:
        if (!model->setWalletLocked(false, oldpass)) {
            QMessageBox::critical(this, tr("Wallet unlock failed"),
                                  tr("The passphrase entered for the wallet decryption was incorrect."));
        } else {
            // Set only once the wallet is unlocked, so a wrong passphrase leaves the global
            // setting as it was.
            fWalletUnlockStakingOnly = ui->stakingCheckBox->isChecked();
            QDialog::accept();
        }
        break;
    case Decrypt:
        if (!model->setWalletEncrypted(false, oldpass)) {
            QMessageBox::critical(this, tr("Wallet decryption failed"),
                                  tr("The passphrase entered for the wallet decryption was incorrect."));
        } else {
            QDialog::accept();
        }
        break;
    case ChangePass:
        // The new texts are compared before the wallet is asked, so a mismatch is reported without
        // the old passphrase being tried.
        if (newpass1 != newpass2) {
            QMessageBox::critical(this, tr("Wallet encryption failed"), tr("The supplied passphrases do not match."));
        } else if (model->changePassphrase(oldpass, newpass1)) {
            QMessageBox::information(this, tr("Wallet encrypted"), tr("Wallet passphrase was successfully changed."));
            QDialog::accept();
        } else {
            QMessageBox::critical(this, tr("Wallet encryption failed"),
                                  tr("The passphrase entered for the wallet decryption was incorrect."));
        }
        break;
    }
}

// The fields tested per mode must match those the constructor leaves visible; requiring a hidden
// one would keep OK disabled for good. Whether the two new texts agree is left to accept.
void AskPassphraseDialog::textChanged()
{
    bool acceptable = false;
    switch (mode) {
    case Encrypt:
        acceptable = !ui->passEdit2->text().isEmpty() && !ui->passEdit3->text().isEmpty();
        break;
    case UnlockStaking:
    case Unlock:
    case Decrypt:
        acceptable = !ui->passEdit1->text().isEmpty();
        break;
    case ChangePass:
        acceptable = !ui->passEdit1->text().isEmpty() && !ui->passEdit2->text().isEmpty() &&
                     !ui->passEdit3->text().isEmpty();
        break;
    }
    ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(acceptable);
}

// Handles key presses that reach the dialog itself. The real state is unknown at opening and
// assumed off, so if Caps Lock was already on, the first press of it turns the guess the wrong
// way, until a typed letter corrects it in eventFilter.
bool AskPassphraseDialog::event(QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        QKeyEvent* ke = static_cast<QKeyEvent*>(event);
        if (ke->key() == Qt::Key_CapsLock)
            fCapsLock = !fCapsLock;
        if (fCapsLock)
            ui->capsLabel->setText(tr("Warning: The Caps Lock key is on!"));
        else
            ui->capsLabel->clear();
    }
    return QWidget::event(event);
}

bool AskPassphraseDialog::eventFilter(QObject* object, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        QKeyEvent* ke = static_cast<QKeyEvent*>(event);
        const QString str = ke->text();
        if (!str.isEmpty()) {
            const QChar psz = str.at(0);
            const bool fShift = (ke->modifiers() & Qt::ShiftModifier) != 0;
            // Case and Shift disagreeing means Caps Lock is on: "A" without Shift or "a" with it
            // sets the warning, "a" without Shift clears it. A digit such as "5" has no case and
            // is no letter, so it changes nothing.
            if ((fShift && psz.isLower()) || (!fShift && psz.isUpper())) {
                fCapsLock = true;
                ui->capsLabel->setText(tr("Warning: The Caps Lock key is on!"));
            } else if (psz.isLetter()) {
                fCapsLock = false;
                ui->capsLabel->clear();
            }
        }
    }
    // The key is only observed; passing it on lets the field still receive it.
    return QDialog::eventFilter(object, event);
}

// Overwrites each field's text with spaces before clearing it, so the old text's buffer
// is not simply left behind.
void AskPassphraseDialog::secureClearPassFields()
{
    ui->passEdit1->setText(QString(" ").repeated(ui->passEdit1->text().size()));
    ui->passEdit2->setText(QString(" ").repeated(ui->passEdit2->text().size()));
    ui->passEdit3->setText(QString(" ").repeated(ui->passEdit3->text().size()));

    // Emptying a filled field fires textChanged, so after accept has read the texts OK stays
    // disabled until the user types again.
    ui->passEdit1->clear();
    ui->passEdit2->clear();
    ui->passEdit3->clear();
}
