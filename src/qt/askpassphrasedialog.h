// The one modal dialog in which the user types a wallet passphrase: to encrypt the
// wallet, unlock it (fully or for staking only), change the passphrase, or decrypt. OK
// runs the wallet operation through the wallet model; the typed texts are read into
// secure strings and wiped from the fields at once, and again by the destructor.
//
// GUI thread only. The wallet model is not owned.
#ifndef QUARNEL_QT_ASKPASSPHRASEDIALOG_H
#define QUARNEL_QT_ASKPASSPHRASEDIALOG_H

#include <QDialog>

namespace Ui {
class AskPassphraseDialog;
}

class WalletModel;

class AskPassphraseDialog : public QDialog
{
    Q_OBJECT

public:
    enum Mode {
        Encrypt,       // new and repeat
        UnlockStaking, // the passphrase, "For staking only" shown and checked
        Unlock,        // the passphrase
        ChangePass,    // old, new and repeat
        Decrypt,       // the passphrase
    };

    explicit AskPassphraseDialog(Mode mode, QWidget* parent = nullptr);
    ~AskPassphraseDialog();

    void accept() override;

    void setModel(WalletModel* model);

private:
    Ui::AskPassphraseDialog* ui;
    Mode mode;
    WalletModel* model;
    bool fCapsLock;

private Q_SLOTS:
    void textChanged();
    void secureClearPassFields();
    bool event(QEvent* event) override;
    bool eventFilter(QObject* object, QEvent* event) override;
};

#endif
