/*
 * Signs a message with the key behind one of the wallet's addresses, and checks such a signature
 * against an address, on two tabs of one dialog. Signing goes from address to key id, unlocks the
 * wallet, fetches the private key and shows the signature as base64. Verifying needs neither
 * wallet nor model: it recovers a public key from signature and message and compares that key's
 * address with the entered one. Both handlers stop at the first failure and report it in their
 * tab's status label, which eventFilter empties once the user turns to a field again.
 */
#include "signverifymessagedialog.h"
#include "ui_signverifymessagedialog.h"

#include "addressbookpage.h"
#include "guiutil.h"
#include "walletmodel.h"

#include "base58.h"
#include "key.h"
#include "utilstrencodings.h"
#include "wallet.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>

#include <string>
#include <vector>

namespace {

// A label keeps its style sheet when its text is cleared, so every outcome sets the colour along
// with the text; otherwise a success could appear in the red of an earlier failure.
const char* const STYLE_FAILURE = "QLabel { color: red; }";
const char* const STYLE_SUCCESS = "QLabel { color: green; }";

} // namespace

SignVerifyMessageDialog::SignVerifyMessageDialog(QWidget* parent)
    : QDialog(parent), ui(new Ui::SignVerifyMessageDialog)
{
    // Creates the widgets, so it must run before anything else touches ui. It also connects the
    // on_..._clicked slots by object name: renaming a button or a slot on one side alone still
    // compiles but leaves the button dead.
    ui->setupUi(this);

    ui->addressIn_SM->setPlaceholderText(tr("Enter a Quarnel address (e.g. WmA5nR2kYqZ7tX3vJdL9eHs4BcG8uFpN6w)"));
    ui->signatureOut_SM->setPlaceholderText(tr("Click \"Sign Message\" to generate signature"));
    ui->addressIn_VM->setPlaceholderText(tr("Enter a Quarnel address (e.g. WmA5nR2kYqZ7tX3vJdL9eHs4BcG8uFpN6w)"));
    ui->signatureIn_VM->setPlaceholderText(tr("Enter Quarnel signature"));

    GUIUtil::setupAddressWidget(ui->addressIn_SM, this);
    GUIUtil::setupAddressWidget(ui->addressIn_VM, this);

    // All six fields report to eventFilter, so that clicking or entering any of them clears the
    // old status. A field added later needs the same call.
    ui->addressIn_SM->installEventFilter(this);
    ui->messageIn_SM->installEventFilter(this);
    ui->signatureOut_SM->installEventFilter(this);
    ui->addressIn_VM->installEventFilter(this);
    ui->messageIn_VM->installEventFilter(this);
    ui->signatureIn_VM->installEventFilter(this);

    ui->signatureOut_SM->setFont(GUIUtil::tovisanAddressFont());
    ui->signatureIn_VM->setFont(GUIUtil::tovisanAddressFont());
}

SignVerifyMessageDialog::~SignVerifyMessageDialog()
{
    delete ui;
}

// The model serves the address pickers and the unlock request; verifying never reads it.
void SignVerifyMessageDialog::setModel(WalletModel* model)
{
    this->model = model;
}

// Fills the field without switching tabs; showTab_SM does that. Focus moves on to the message, the
// next thing to enter.
void SignVerifyMessageDialog::setAddress_SM(const QString& address)
{
    ui->addressIn_SM->setText(address);
    ui->messageIn_SM->setFocus();
}

void SignVerifyMessageDialog::setAddress_VM(const QString& address)
{
    ui->addressIn_VM->setText(address);
    ui->messageIn_VM->setFocus();
}

// Tab 0 signs and tab 1 verifies. eventFilter relies on the same numbers, so reordering the tabs
// means changing both places. With fShow false the tab is selected but a hidden dialog stays
// hidden.
void SignVerifyMessageDialog::showTab_SM(bool fShow)
{
    ui->tabWidget->setCurrentIndex(0);
    if (fShow)
        show();
}

void SignVerifyMessageDialog::showTab_VM(bool fShow)
{
    ui->tabWidget->setCurrentIndex(1);
    if (fShow)
        show();
}

void SignVerifyMessageDialog::on_addressBookButton_SM_clicked()
{
    if (!model || !model->getAddressTableModel())
        return;
    // Offers the receiving addresses, since signing needs a private key held by this wallet.
    // Cancelling the picker leaves the field as it was.
    AddressBookPage dlg(AddressBookPage::PickAddress, AddressBookPage::ReceivingList, this);
    dlg.setModel(model->getAddressTableModel());
    if (dlg.exec())
        setAddress_SM(dlg.getChosenAddress());
}

void SignVerifyMessageDialog::on_pasteButton_SM_clicked()
{
    setAddress_SM(QApplication::clipboard()->text());
}

void SignVerifyMessageDialog::on_signMessageButton_SM_clicked()
{
    if (!model)
        return;

    // Cleared before any check, so that a failed attempt cannot leave an earlier signature
    // standing beside a changed address or message.
    ui->signatureOut_SM->clear();
    const CTovisanAddress addr(ui->addressIn_SM->text().toStdString());
    if (!addr.IsValid()) {
        ui->addressIn_SM->setValid(false);
        ui->statusLabel_SM->setStyleSheet(STYLE_FAILURE);
        ui->statusLabel_SM->setText(tr("The entered address is invalid.") + QString(" ") +
                                    tr("Please check the address and try again."));
        return;
    }
    CKeyID keyID;
    // A valid address can still stand for something other than a single key, such as a script, and
    // then there is no key to sign with. Both address checks precede the unlock request, so a
    // mistyped address fails without one.
    if (!addr.GetKeyID(keyID)) {
        ui->addressIn_SM->setValid(false);
        ui->statusLabel_SM->setStyleSheet(STYLE_FAILURE);
        ui->statusLabel_SM->setText(tr("The entered address does not refer to a key.") + QString(" ") +
                                    tr("Please check the address and try again."));
        return;
    }

    // Relocks, when it unlocked, as the operation ends.
    WalletModel::UnlockContext ctx(model->requestUnlock());
    if (!ctx.isValid()) {
        ui->statusLabel_SM->setStyleSheet(STYLE_FAILURE);
        ui->statusLabel_SM->setText(tr("Wallet unlock was cancelled."));
        return;
    }

    // Declared after ctx and therefore destroyed before it: the key is gone by the time the wallet
    // locks again. ctx has to stay in scope through GetKey, which needs the unlocked wallet to
    // decrypt a key.
    CKey key; // locked memory, wiped when it goes
    if (!pwalletMain || !pwalletMain->GetKey(keyID, key)) {
        ui->statusLabel_SM->setStyleSheet(STYLE_FAILURE);
        ui->statusLabel_SM->setText(tr("Private key for the entered address is not available."));
        return;
    }

    // The whole text, line breaks and trailing blanks included: they are part of what is signed.
    std::vector<unsigned char> vchSig;
    if (!key.SignCompact(GetSignedMessageHash(ui->messageIn_SM->document()->toPlainText().toStdString()), vchSig)) {
        ui->statusLabel_SM->setStyleSheet(STYLE_FAILURE);
        ui->statusLabel_SM->setText(QString("<nobr>") + tr("Message signing failed.") + QString("</nobr>"));
        return;
    }

    ui->statusLabel_SM->setStyleSheet(STYLE_SUCCESS);
    ui->statusLabel_SM->setText(QString("<nobr>") + tr("Message signed.") + QString("</nobr>"));
    // A compact signature is 65 bytes, which base64 turns into 88 characters: 22 groups of four,
    // the last one padded.
    ui->signatureOut_SM->setText(QString::fromStdString(EncodeBase64(vchSig.data(), vchSig.size())));
}

void SignVerifyMessageDialog::on_copySignatureButton_SM_clicked()
{
    QApplication::clipboard()->setText(ui->signatureOut_SM->text());
}

void SignVerifyMessageDialog::on_clearButton_SM_clicked()
{
    ui->addressIn_SM->clear();
    ui->messageIn_SM->clear();
    ui->signatureOut_SM->clear();
    ui->statusLabel_SM->clear();
    ui->addressIn_SM->setFocus();
}

void SignVerifyMessageDialog::on_addressBookButton_VM_clicked()
{
    if (!model || !model->getAddressTableModel())
        return;
    // Offers the sending addresses here, because the message to check normally comes from someone
    // else.
    AddressBookPage dlg(AddressBookPage::PickAddress, AddressBookPage::SendingList, this);
    dlg.setModel(model->getAddressTableModel());
    if (dlg.exec())
        setAddress_VM(dlg.getChosenAddress());
}

void SignVerifyMessageDialog::on_verifyMessageButton_VM_clicked()
{
    const CTovisanAddress addr(ui->addressIn_VM->text().toStdString());
    if (!addr.IsValid()) {
        ui->addressIn_VM->setValid(false);
        ui->statusLabel_VM->setStyleSheet(STYLE_FAILURE);
        ui->statusLabel_VM->setText(tr("The entered address is invalid.") + QString(" ") +
                                    tr("Please check the address and try again."));
        return;
    }
    CKeyID keyID;
    if (!addr.GetKeyID(keyID)) {
        ui->addressIn_VM->setValid(false);
        ui->statusLabel_VM->setStyleSheet(STYLE_FAILURE);
        ui->statusLabel_VM->setText(tr("The entered address does not refer to a key.") + QString(" ") +
                                    tr("Please check the address and try again."));
        return;
    }

    // Tells text that is not base64 apart from a well-formed signature that does not fit; each
    // case has its own message.
    bool fInvalid = false;
    const std::vector<unsigned char> vchSig =
        DecodeBase64(ui->signatureIn_VM->text().toStdString().c_str(), &fInvalid);
    if (fInvalid) {
        ui->signatureIn_VM->setValid(false);
        ui->statusLabel_VM->setStyleSheet(STYLE_FAILURE);
        ui->statusLabel_VM->setText(tr("The signature could not be decoded.") + QString(" ") +
                                    tr("Please check the signature and try again."));
        return;
    }

    CPubKey pubkey;
    // No public key is entered: it is computed from the signature and the message hash. The hash
    // must be built exactly as in signing, from the same plain text and by the same function, so a
    // change to one side alone would make good signatures fail.
    if (!pubkey.RecoverCompact(GetSignedMessageHash(ui->messageIn_VM->document()->toPlainText().toStdString()),
                               vchSig)) {
        ui->signatureIn_VM->setValid(false);
        ui->statusLabel_VM->setStyleSheet(STYLE_FAILURE);
        ui->statusLabel_VM->setText(tr("The signature did not match the message digest.") + QString(" ") +
                                    tr("Please check the signature and try again."));
        return;
    }

    // This comparison is the real check. Recovery usually succeeds for an altered message too, but
    // yields a different key: one added blank changes the hash, hence the key, hence the address,
    // and ends here. No field is marked, as the mismatch does not tell which of the three inputs
    // is wrong.
    if (!(CTovisanAddress(pubkey.GetID()) == addr)) {
        ui->statusLabel_VM->setStyleSheet(STYLE_FAILURE);
        ui->statusLabel_VM->setText(QString("<nobr>") + tr("Message verification failed.") + QString("</nobr>"));
        return;
    }

    ui->statusLabel_VM->setStyleSheet(STYLE_SUCCESS);
    ui->statusLabel_VM->setText(QString("<nobr>") + tr("Message verified.") + QString("</nobr>"));
}

void SignVerifyMessageDialog::on_clearButton_VM_clicked()
{
    ui->addressIn_VM->clear();
    ui->signatureIn_VM->clear();
    ui->messageIn_VM->clear();
    ui->statusLabel_VM->clear();
    // Puts the user back at the first field, ready for the next check.
    ui->addressIn_VM->setFocus();
}

// Sees the events of the six fields before the fields do. Only the open tab's status is cleared,
// so a result on the other tab stays until the user works there.
bool SignVerifyMessageDialog::eventFilter(QObject* object, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::FocusIn) {
        if (ui->tabWidget->currentIndex() == 0) {
            ui->statusLabel_SM->clear();
            // The signature is there to be copied: a click takes all of it.
            if (object == ui->signatureOut_SM) {
                // Returning true keeps the event from the line edit, whose own handling of the
                // mouse press would move the cursor and drop the selection just made.
                ui->signatureOut_SM->selectAll();
                return true;
            }
        } else if (ui->tabWidget->currentIndex() == 1) {
            ui->statusLabel_VM->clear();
        }
    }
    return QDialog::eventFilter(object, event);
}
