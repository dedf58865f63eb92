/*
 * Shows one of two address lists, either as a picker that hands back an address or as a page for
 * managing entries. The constructor fixes mode and tab; setModel then places a sorting proxy,
 * filtered to the tab's entry type, between the address model and the table. Rows in the table are
 * therefore proxy rows and must be mapped before they are used on the source. The key actions all
 * pass through keyActionAddress, which checks selection, wallet and lock state, before fetchKey
 * and fetchPubKey read from the wallet.
 */
#include "addressbookpage.h"
#include "ui_addressbookpage.h"

#include "addresstablemodel.h"
#include "csvmodelwriter.h"
#include "editaddressdialog.h"
#include "guiutil.h"
#include "utilitydialog.h"

#include "base58.h"
#include "key.h"
#include "utilstrencodings.h"
#include "wallet.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QSortFilterProxyModel>

AddressBookPage::AddressBookPage(Mode mode, Tabs tab, QWidget* parent)
    : QDialog(parent), ui(new Ui::AddressBookPage), mode(mode), tab(tab)
{
    ui->setupUi(this);
    // Hidden for both tabs first; only the receiving list shows it again.
    ui->ImpPrivKeyButton->setVisible(false);

    switch (mode) {
    case PickAddress:
        // A double click accepts the dialog and so reaches done, which reads the selected row.
        // Editing is switched off so that the same click does not open a cell editor.
        connect(ui->tableView, &QTableView::doubleClicked, this, &QDialog::accept);
        ui->tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
        ui->tableView->setFocus();
        break;
    case ManageAddresses:
        // The buttons would have no effect in this mode, since done returns without closing the
        // page.
        ui->buttonBox->setVisible(false);
        break;
    }
    switch (tab) {
    case SendingList:
        ui->labelExplanation->setVisible(false);
        ui->deleteButton->setVisible(true);
        ui->signMessage->setVisible(false);
        break;
    case ReceivingList:
        ui->deleteButton->setVisible(false);
        ui->signMessage->setVisible(true);
        // Verifying belongs to the sending list; hidden from the start, so the row of
        // buttons does not change when a row is selected.
        ui->verifyMessage->setVisible(false);
        ui->ImpPrivKeyButton->setVisible(true);
        break;
    }

    // The actions are children of the page, which deletes them. Those with a matching button take
    // its text, so menu and button read alike.
    QAction* copyAddressAction = new QAction(ui->copyToClipboard->text(), this);
    QAction* copyLabelAction = new QAction(tr("Copy &Label"), this);
    QAction* editAction = new QAction(tr("&Edit"), this);
    QAction* printAction = new QAction(tr("&Print"), this);
    QAction* signMessageAction = new QAction(ui->signMessage->text(), this);
    QAction* verifyMessageAction = new QAction(ui->verifyMessage->text(), this);
    QAction* copyPriKeyAction = new QAction(tr("Copy Private Key"), this);
    QAction* copyPubKeyAction = new QAction(tr("Copy Public Key"), this);
    QAction* copySecKeyAction = new QAction(tr("Copy Address KeyID"), this);
    // A member, unlike the other actions, because selectionChanged enables and disables it. It is
    // made for both tabs but enters the menu only for the sending list.
    deleteAction = new QAction(ui->deleteButton->text(), this);

    contextMenu = new QMenu(this);
    contextMenu->addAction(copyAddressAction);
    contextMenu->addAction(copyLabelAction);
    contextMenu->addAction(editAction);
    if (tab == ReceivingList)
        contextMenu->addAction(printAction);
    else
        contextMenu->addAction(deleteAction);
    contextMenu->addSeparator();
    if (tab == ReceivingList) {
        contextMenu->addAction(signMessageAction);
        contextMenu->addAction(copyPriKeyAction);
        contextMenu->addAction(copyPubKeyAction);
        contextMenu->addAction(copySecKeyAction);
    } else {
        contextMenu->addAction(verifyMessageAction);
    }

    // setupUi connects slots named on_<object>_<signal> to the form's widgets by name, so renaming
    // such a slot silently cuts its button off. Menu actions are not part of the form and are
    // connected by hand.
    connect(copyAddressAction, &QAction::triggered, this, &AddressBookPage::on_copyToClipboard_clicked);
    connect(copyLabelAction, &QAction::triggered, this, &AddressBookPage::onCopyLabelAction);
    connect(editAction, &QAction::triggered, this, &AddressBookPage::onEditAction);
    connect(deleteAction, &QAction::triggered, this, &AddressBookPage::on_deleteButton_clicked);
    connect(signMessageAction, &QAction::triggered, this, &AddressBookPage::on_signMessage_clicked);
    connect(verifyMessageAction, &QAction::triggered, this, &AddressBookPage::on_verifyMessage_clicked);
    connect(copyPriKeyAction, &QAction::triggered, this, &AddressBookPage::on_copyPriKey_clicked);
    connect(copyPubKeyAction, &QAction::triggered, this, &AddressBookPage::on_copyPubKey_clicked);
    connect(copySecKeyAction, &QAction::triggered, this, &AddressBookPage::on_copySecKey_clicked);
    connect(printAction, &QAction::triggered, this, &AddressBookPage::onPrintAction);

    // Qt sends this signal only while the table's context menu policy is CustomContextMenu, which
    // the form has to provide.
    connect(ui->tableView, &QWidget::customContextMenuRequested, this, &AddressBookPage::contextualMenu);
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
}

AddressBookPage::~AddressBookPage()
{
    delete ui;
}

// Call it once with a real model: every such call creates a proxy and adds connections. Until then
// the table has no selection model, which is what the slots test before they act.
void AddressBookPage::setModel(AddressTableModel* model)
{
    this->model = model;
    if (!model)
        return;

    proxyModel = new QSortFilterProxyModel(this);
    // Has to precede the rowsInserted connection below. Qt runs slots in the order they were
    // connected, so the proxy has taken in a new row by the time selectNewAddress asks for it.
    proxyModel->setSourceModel(model);
    // Rows are sorted and filtered again when the source changes, so an edited label moves to its
    // new place by itself.
    proxyModel->setDynamicSortFilter(true);
    proxyModel->setSortCaseSensitivity(Qt::CaseInsensitive);
    proxyModel->setFilterCaseSensitivity(Qt::CaseInsensitive);
    // The filter compares the entry type rather than the text shown, and reads it from column 0,
    // the proxy's default key column.
    proxyModel->setFilterRole(AddressTableModel::EntryTypeRole);
    proxyModel->setFilterFixedString(tab == ReceivingList ? AddressTableModel::Receive : AddressTableModel::Send);

    ui->tableView->setModel(proxyModel);
    ui->tableView->sortByColumn(AddressTableModel::LabelColumn, Qt::AscendingOrder);

    ui->tableView->horizontalHeader()->resizeSection(AddressTableModel::AddressColumn, 320);
    ui->tableView->horizontalHeader()->setSectionResizeMode(AddressTableModel::LabelColumn, QHeaderView::Stretch);

    // The view creates its selection model when it is given a model, so this connection cannot be
    // made any earlier.
    connect(ui->tableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &AddressBookPage::selectionChanged);
    // The source's insertions: the proxy may announce a new row in several pieces.
    connect(model, &QAbstractItemModel::rowsInserted, this, &AddressBookPage::selectNewAddress);

    // No selection signal has been sent yet; this call brings the buttons into the state for an
    // empty selection.
    selectionChanged();
}

void AddressBookPage::setOptionsModel(OptionsModel* optionsModel)
{
    this->optionsModel = optionsModel;
}

void AddressBookPage::on_copyToClipboard_clicked()
{
    GUIUtil::copyEntryData(ui->tableView, AddressTableModel::AddressColumn);
}

void AddressBookPage::onCopyLabelAction()
{
    GUIUtil::copyEntryData(ui->tableView, AddressTableModel::LabelColumn);
}

void AddressBookPage::onEditAction()
{
    if (!ui->tableView->selectionModel())
        return;
    const QModelIndexList indexes = ui->tableView->selectionModel()->selectedRows();
    if (indexes.isEmpty())
        return;

    EditAddressDialog dlg(tab == SendingList ? EditAddressDialog::EditSending : EditAddressDialog::EditReceiving);
    dlg.setModel(model);
    // The dialog works on the source model, whose order differs from the sorted view: the top row
    // on screen may be row 7 of the source.
    dlg.loadRow(proxyModel->mapToSource(indexes.at(0)).row());
    dlg.exec();
}

void AddressBookPage::on_newAddressButton_clicked()
{
    if (!model)
        return;
    EditAddressDialog dlg(tab == SendingList ? EditAddressDialog::NewSending : EditAddressDialog::NewReceiving, this);
    dlg.setModel(model);
    // selectNewAddress compares inserted rows with this address and clears it once it has selected
    // the match. A cancelled dialog leaves it alone.
    if (dlg.exec())
        addressToSelect = dlg.getAddress();
}

void AddressBookPage::on_deleteButton_clicked()
{
    QTableView* table = ui->tableView;
    if (!table->selectionModel())
        return;
    const QModelIndexList indexes = table->selectionModel()->selectedRows(AddressTableModel::LabelColumn);
    // The row needs no mapping here because the call goes to the table's own model, the proxy,
    // which passes the removal on to the source. Only the first selected row is removed.
    if (!indexes.isEmpty())
        table->model()->removeRow(indexes.at(0).row());
}

void AddressBookPage::on_signMessage_clicked()
{
    if (!ui->tableView->selectionModel())
        return;
    // Emits one signal for each selected row, and none when nothing is selected.
    for (const QModelIndex& index : ui->tableView->selectionModel()->selectedRows(AddressTableModel::AddressColumn))
        Q_EMIT signMessage(index.data().toString());
}

void AddressBookPage::on_verifyMessage_clicked()
{
    if (!ui->tableView->selectionModel())
        return;
    for (const QModelIndex& index : ui->tableView->selectionModel()->selectedRows(AddressTableModel::AddressColumn))
        Q_EMIT verifyMessage(index.data().toString());
}

void AddressBookPage::on_ImpPrivKeyButton_clicked()
{
    ImpPrivKeyDialog dlg(this);
    dlg.exec();
}

// Sets visibility as well as the enabled state, so the buttons match the tab whatever the form's
// defaults are. Called by the table on every change of selection and once by setModel.
void AddressBookPage::selectionChanged()
{
    QTableView* table = ui->tableView;
    if (!table->selectionModel())
        return;

    if (table->selectionModel()->hasSelection()) {
        switch (tab) {
        case SendingList:
            ui->deleteButton->setEnabled(true);
            ui->deleteButton->setVisible(true);
            deleteAction->setEnabled(true);
            ui->signMessage->setEnabled(false);
            ui->signMessage->setVisible(false);
            ui->verifyMessage->setEnabled(true);
            ui->verifyMessage->setVisible(true);
            break;
        case ReceivingList:
            // Receiving entries are the wallet's keys: they cannot be deleted.
            ui->deleteButton->setEnabled(false);
            ui->deleteButton->setVisible(false);
            deleteAction->setEnabled(false);
            ui->signMessage->setEnabled(true);
            ui->signMessage->setVisible(true);
            ui->verifyMessage->setEnabled(false);
            ui->verifyMessage->setVisible(false);
            ui->ImpPrivKeyButton->setVisible(true);
            break;
        }
        ui->copyToClipboard->setEnabled(true);
    } else {
        // Only the enabled state changes here; visibility stays as it was, so the row of buttons
        // does not shift when the selection is lost.
        ui->deleteButton->setEnabled(false);
        ui->copyToClipboard->setEnabled(false);
        ui->signMessage->setEnabled(false);
        ui->verifyMessage->setEnabled(false);
    }
}

// Both accept and reject end here, which makes it the one place where the picked address is
// recorded.
void AddressBookPage::done(int retval)
{
    QTableView* table = ui->tableView;
    if (!table->selectionModel() || !table->model())
        return;
    // A page of the window stays; Escape would otherwise hide it.
    if (mode == ManageAddresses)
        return;

    // If several rows are selected, the last one in the list wins.
    for (const QModelIndex& index : table->selectionModel()->selectedRows(AddressTableModel::AddressColumn))
        chosenAddress = table->model()->data(index).toString();
    // Accepting with no address picked is reported as Rejected, so a caller that sees Accepted has
    // an address to read. A rejected dialog stays rejected even when a row was selected.
    if (chosenAddress.isEmpty())
        retval = Rejected;
    QDialog::done(retval);
}

void AddressBookPage::exportClicked()
{
    const QString filename = GUIUtil::getSaveFileName(this, tr("Export Address Book Data"), QString(),
                                                      tr("Comma separated file (*.csv)"), nullptr);
    // An empty name means the file dialog was cancelled.
    if (filename.isEmpty())
        return;

    CSVModelWriter writer(filename);
    // Exporting through the proxy writes only this tab's entries, in the order shown. The column
    // headings are not translated, so the file has the same ones in every language.
    writer.setModel(proxyModel);
    writer.addColumn("Label", AddressTableModel::LabelColumn, Qt::EditRole);
    writer.addColumn("Address", AddressTableModel::AddressColumn, Qt::EditRole);
    if (!writer.write())
        QMessageBox::critical(this, tr("Error exporting"), tr("Could not write to file %1.").arg(filename),
                              QMessageBox::Abort, QMessageBox::Abort);
}

void AddressBookPage::contextualMenu(const QPoint& point)
{
    const QModelIndex index = ui->tableView->indexAt(point);
    // The empty area below the last row gives an invalid index and no menu, so the actions start
    // from a click on an entry.
    if (index.isValid())
        contextMenu->exec(QCursor::pos());
}

void AddressBookPage::selectNewAddress(const QModelIndex& parent, int begin, int /*end*/)
{
    // A row filtered out of this tab maps to an invalid index and is passed over. Only the first
    // row of an inserted range is looked at.
    const QModelIndex idx = proxyModel->mapFromSource(model->index(begin, AddressTableModel::AddressColumn, parent));
    if (idx.isValid() && idx.data(Qt::EditRole).toString() == addressToSelect) {
        ui->tableView->setFocus();
        ui->tableView->selectRow(idx.row());
        // Cleared so that later insertions do not take the selection away from the user.
        addressToSelect.clear();
    }
}

void AddressBookPage::warn(const QString& text)
{
    QMessageBox::warning(this, windowTitle(), text, QMessageBox::Ok, QMessageBox::Ok);
}

// Returns the selected address if its key may be used, and an empty string if the action must
// stop. It stops silently when nothing is selected, no wallet is loaded or the unlock request
// fails, and after a warning in the other cases. The unlock context is stored in the caller's
// variable, so it lasts until the caller has finished with the key.
QString AddressBookPage::keyActionAddress(std::optional<WalletModel::UnlockContext>& unlock)
{
    if (!ui->tableView->selectionModel())
        return QString();
    const QModelIndexList indexes = ui->tableView->selectionModel()->selectedRows(AddressTableModel::AddressColumn);
    if (indexes.isEmpty() || !pwalletMain)
        return QString();
    if (fWalletUnlockStakingOnly) {
        // The keys are in memory but promised to staking: the passphrase frees them for
        // this one action.
        WalletModel* walletModel = model ? model->getWalletModel() : nullptr;
        if (!walletModel) {
            warn(tr("Wallet is unlocked for staking only."));
            return QString();
        }
        unlock.emplace(walletModel->requestUnlock());
        if (!unlock->isValid())
            return QString();
    }
    // Also reached after a granted unlock. A wallet that is simply locked gets a warning here and
    // no request for the passphrase; only the staking case above asks for it.
    if (pwalletMain->IsCrypted() && pwalletMain->IsLocked()) {
        warn(tr("Not copying because wallet is locked."));
        return QString();
    }
    const QString address = indexes.at(0).data(Qt::EditRole).toString();
    CKeyID keyID;
    // Rejects text that is no address and addresses that do not name a single key, such as script
    // addresses. KeyIDOf relies on this check.
    if (!CTovisanAddress(address.toStdString()).GetKeyID(keyID)) {
        warn(tr("Address \"%1\" doesn't have keyID ").arg(address));
        return QString();
    }
    return address;
}

namespace {

// Ignores the result of GetKeyID, so it must be given only addresses that keyActionAddress has
// returned.
CKeyID KeyIDOf(const QString& address)
{
    CKeyID keyID;
    CTovisanAddress(address.toStdString()).GetKeyID(keyID);
    return keyID;
}

} // namespace

// Uses pwalletMain without testing it: callers first rule out an empty address, which is what
// keyActionAddress returns when there is no wallet. The same holds for fetchPubKey.
bool AddressBookPage::fetchKey(const QString& address, CKey& key)
{
    if (pwalletMain->GetKey(KeyIDOf(address), key))
        return true;
    warn(tr("Address \"%1\" doesn't have private key ").arg(address));
    return false;
}

bool AddressBookPage::fetchPubKey(const QString& address, CPubKey& pubkey)
{
    if (pwalletMain->GetPubKey(KeyIDOf(address), pubkey))
        return true;
    warn(tr("Address \"%1\" doesn't have public key ").arg(address));
    return false;
}

void AddressBookPage::on_copyPubKey_clicked()
{
    std::optional<WalletModel::UnlockContext> unlock;
    const QString address = keyActionAddress(unlock);
    CKey key; // locked memory, wiped when it goes
    CPubKey pubkey;
    // The order matters: the empty address ends the chain before the wallet is touched. The
    // private key is fetched too, so a public key is copied only when the wallet can also produce
    // its private key.
    if (address.isEmpty() || !fetchKey(address, key) || !fetchPubKey(address, pubkey))
        return;
    // Two hex digits per byte: a compressed key of 33 bytes gives 66 characters, an uncompressed
    // one of 65 gives 130.
    QApplication::clipboard()->setText(QString::fromStdString(HexStr(pubkey.begin(), pubkey.end())));
}

void AddressBookPage::on_copyPriKey_clicked()
{
    // Declared before the key, so it is destroyed after it: the key object is gone before the
    // unlock context ends.
    std::optional<WalletModel::UnlockContext> unlock;
    const QString address = keyActionAddress(unlock);
    CKey key;
    if (address.isEmpty() || !fetchKey(address, key))
        return;
    QApplication::clipboard()->setText(QString::fromStdString(CTovisanSecret(key).ToString()));
}

void AddressBookPage::on_copySecKey_clicked()
{
    std::optional<WalletModel::UnlockContext> unlock;
    const QString address = keyActionAddress(unlock);
    CKey key;
    CPubKey pubkey;
    if (address.isEmpty() || !fetchKey(address, key) || !fetchPubKey(address, pubkey))
        return;
    // The identifier of the key as its Base58 text gives it back, so what is copied is
    // what an import of that text would file the key under.
    CTovisanSecret secret;
    // Stays invalid if the text cannot be read back, so the single IsValid test below covers both
    // a failed parse and a bad key.
    CKey roundTrip;
    if (secret.SetString(CTovisanSecret(key).ToString()))
        roundTrip = secret.GetKey();
    if (!roundTrip.IsValid()) {
        warn(tr("Have a mistake at GetPrivKey."));
        return;
    }
    QApplication::clipboard()->setText(QString::fromStdString(roundTrip.GetPubKey().GetID().GetHex()));
}

void AddressBookPage::onPrintAction()
{
    std::optional<WalletModel::UnlockContext> unlock;
    const QString address = keyActionAddress(unlock);
    CPubKey pubkey;
    CKey key;
    // The public key is fetched first here, so if both are lacking the warning names the public
    // key and the private one is not tried.
    if (address.isEmpty() || !fetchPubKey(address, pubkey) || !fetchKey(address, key))
        return;
    PaperWalletDialog dlg(this);
    dlg.setPrintData(address, QString::fromStdString(HexStr(pubkey.begin(), pubkey.end())),
                     QString::fromStdString(CTovisanSecret(key).ToString()));
    // Blocks until the dialog is closed, so the unlock context and the key stay alive for as long
    // as it is open.
    dlg.exec();
}
