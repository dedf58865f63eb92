// Two small dialogs of the wallet's keys.
//
// ImpPrivKeyDialog adds a private key, typed as its Base58 text, to the node's wallet
// (pwalletMain) with an empty label and rescans the whole chain for it, holding cs_main
// and cs_wallet for the rescan (the window waits). Its answers are boxes shown after the
// locks are released.
//
// PaperWalletDialog shows an address with its private and public key, either given (the
// address book's print action) or freshly drawn and never stored, and prints such key
// pairs onto A4 paper, four to a page, each further wallet with a fresh key.
//
// GUI thread only.
#ifndef QUARNEL_QT_UTILITYDIALOG_H
#define QUARNEL_QT_UTILITYDIALOG_H

#include <QDialog>

#include <string>

namespace Ui {
class ImpPrivKeyDialog;
class PaperWalletDialog;
} // namespace Ui

class QPrinter;
class WalletModel;

class ImpPrivKeyDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ImpPrivKeyDialog(QWidget* parent = nullptr);
    ~ImpPrivKeyDialog();

private:
    Ui::ImpPrivKeyDialog* ui;

private Q_SLOTS:
    void on_importButton_clicked();
    void on_exitButton_clicked();
};

class PaperWalletDialog : public QDialog
{
    Q_OBJECT

public:
    // Warns (and opens anyway) when a peer is connected.
    explicit PaperWalletDialog(QWidget* parent = nullptr);
    ~PaperWalletDialog();

    // Seeds the random generator and shows a freshly drawn key.
    void setModel(WalletModel* model);
    // Shows the given address, public key (hex) and private key (Base58).
    void setPrintData(const QString& address, const QString& pubKey, const QString& privKey);

    // Where the wallets go on a page, in painter units after scaling by scale: wallet i
    // of a page at x = 50, y = walletY(i mod 4).
    struct PrintLayout {
        double scale;
        double gap;
        double walletHeight;
        PrintLayout(double pageHeight, double walletHeight);
        int walletY(int slot) const { return int(slot * (walletHeight + gap) + 25); }
    };

protected:
    // Asks the user for the printer; false when cancelled. Tests choose a PDF file here.
    virtual bool choosePrinter(QPrinter& printer);

private:
    Ui::PaperWalletDialog* ui;
    WalletModel* model = nullptr;

    void fitFonts();
    // The key display: empty texts draw a new key and show it; otherwise the texts are
    // shown as given. (Not a slot: binding by name would find no signal for it.)
    void showKey(std::string strAddress, std::string strPubKey, std::string strPrivKey);

private Q_SLOTS:
    // "New Address": a freshly drawn key.
    void on_getNewAddress_clicked();
    void on_printButton_clicked();
};

#endif
