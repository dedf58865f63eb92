// One half of the wallet's address book, the sending entries or the wallet's own receiving
// addresses, over the address table model. As a page of the main window (ManageAddresses)
// the user creates, edits, copies, deletes and exports entries and, on the receiving list,
// copies an address's keys, prints it as a paper wallet or imports a private key; as a
// modal picker (PickAddress) another dialog lets the user choose an address.
//
// GUI thread only. The models are not owned. The key actions read the node's wallet
// (pwalletMain) directly; they ask for the passphrase only when the wallet is unlocked
// for staking only.
#ifndef QUARNEL_QT_ADDRESSBOOKPAGE_H
#define QUARNEL_QT_ADDRESSBOOKPAGE_H

#include "walletmodel.h"

#include <QDialog>

#include <optional>

namespace Ui {
class AddressBookPage;
}

class AddressTableModel;
class CKey;
class CPubKey;
class OptionsModel;
class QAction;
class QItemSelection;
class QMenu;
class QModelIndex;
class QSortFilterProxyModel;

class AddressBookPage : public QDialog
{
    Q_OBJECT

public:
    enum Tabs {
        SendingList = 0,
        ReceivingList = 1,
    };

    enum Mode {
        PickAddress,     // a double-click or OK chooses the selected address
        ManageAddresses, // a page of the window: it never closes itself
    };

    AddressBookPage(Mode mode, Tabs tab, QWidget* parent = nullptr);
    ~AddressBookPage();

    void setModel(AddressTableModel* model);
    void setOptionsModel(OptionsModel* optionsModel);
    // In picker mode, after the dialog returned: the chosen address, empty when none.
    const QString& getChosenAddress() const { return chosenAddress; }

public Q_SLOTS:
    void done(int retval) override;
    // The shown list, as shown, to a CSV file the user picks.
    void exportClicked();

Q_SIGNALS:
    void signMessage(QString addr);
    void verifyMessage(QString addr);
    void importWallet(QString addr); // declared for the window; never emitted

private:
    Ui::AddressBookPage* ui;
    AddressTableModel* model = nullptr;
    OptionsModel* optionsModel = nullptr;
    Mode mode;
    Tabs tab;
    QString chosenAddress;
    QSortFilterProxyModel* proxyModel = nullptr;
    QMenu* contextMenu = nullptr;
    QAction* deleteAction = nullptr;
    // Selected when the address table announces its row; empty when none is awaited.
    QString addressToSelect;

    // The first selected address for the key actions after the shared checks (locked, no
    // key id), each reported with its box; empty when one failed. A wallet unlocked for
    // staking only is unlocked in full for the action through unlock, which puts the
    // staking-only state back when it ends; an unlock the user cancels ends the action.
    QString keyActionAddress(std::optional<WalletModel::UnlockContext>& unlock);
    void warn(const QString& text);
    // The wallet's key or public key of a key address; a box names what is missing.
    bool fetchKey(const QString& address, CKey& key);
    bool fetchPubKey(const QString& address, CPubKey& pubkey);

    // The key actions of the context menu. Plain members, not slots: no widget carries
    // these names, and Qt's binding by name would complain of each slot it cannot bind
    // while the window is built, before start-up has chosen the log's place.
    void on_copyPriKey_clicked();
    void on_copySecKey_clicked();
    void on_copyPubKey_clicked();

private Q_SLOTS:
    void on_deleteButton_clicked();
    void on_newAddressButton_clicked();
    void on_copyToClipboard_clicked();
    void on_signMessage_clicked();
    void on_verifyMessage_clicked();
    void onCopyLabelAction();
    void onEditAction();
    void onPrintAction();
    void on_ImpPrivKeyButton_clicked();
    void selectionChanged();
    void contextualMenu(const QPoint& point);
    void selectNewAddress(const QModelIndex& parent, int begin, int end);
};

#endif
