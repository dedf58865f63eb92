// The two-tab dialog in which the user signs a text with the key of one of the wallet's
// addresses (a Base64 compact signature) or checks anyone's signature over a text against
// an address. The main window owns one for its whole life and opens it on either tab; the
// fields keep their contents between openings.
//
// GUI thread only. Signing asks the wallet model for an unlock (the window's passphrase
// dialog) and reads the key from the node's wallet; verifying needs neither. The wallet
// model is not owned.
#ifndef QUARNEL_QT_SIGNVERIFYMESSAGEDIALOG_H
#define QUARNEL_QT_SIGNVERIFYMESSAGEDIALOG_H

#include <QDialog>

namespace Ui {
class SignVerifyMessageDialog;
}

class WalletModel;

class SignVerifyMessageDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SignVerifyMessageDialog(QWidget* parent = nullptr);
    ~SignVerifyMessageDialog();

    void setModel(WalletModel* model);
    // The address into the tab's address box; the focus goes to its message.
    void setAddress_SM(const QString& address);
    void setAddress_VM(const QString& address);
    // Makes the tab current; with fShow also shows the dialog.
    void showTab_SM(bool fShow);
    void showTab_VM(bool fShow);

protected:
    // A click or focus on an input of the current tab clears its status; on the
    // signature box it also selects the whole signature.
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    Ui::SignVerifyMessageDialog* ui;
    WalletModel* model = nullptr;

private Q_SLOTS:
    void on_addressBookButton_SM_clicked();
    void on_pasteButton_SM_clicked();
    void on_signMessageButton_SM_clicked();
    void on_copySignatureButton_SM_clicked();
    void on_clearButton_SM_clicked();
    void on_addressBookButton_VM_clicked();
    void on_verifyMessageButton_VM_clicked();
    void on_clearButton_VM_clicked();
};

#endif
