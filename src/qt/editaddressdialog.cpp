/*
 * Shows one address-book entry in a form and passes the user's text to the address table model on
 * accept. The mode fixed in the constructor decides the title, whether the address box can be
 * edited, and whether saving adds a row or rewrites one. For an edit, setModel must come before
 * loadRow, because the row loaded is also the row saved. accept() calls saveCurrentRow and, if
 * that fails, picks its message from the model's last edit result.
 */
#include "editaddressdialog.h"
#include "ui_editaddressdialog.h"

#include "addresstablemodel.h"
#include "guiutil.h"

#include <QDataWidgetMapper>
#include <QMessageBox>

EditAddressDialog::EditAddressDialog(Mode mode, QWidget* parent)
    : QDialog(parent), ui(new Ui::EditAddressDialog), mapper(nullptr), mode(mode), model(nullptr)
{
    ui->setupUi(this);

    GUIUtil::setupAddressWidget(ui->addressEdit, this);

    switch (mode) {
    case NewReceiving:
        setWindowTitle(tr("New receiving address"));
        ui->addressEdit->setEnabled(false);
        break;
    case NewSending:
        setWindowTitle(tr("New sending address"));
        break;
    case EditReceiving:
        setWindowTitle(tr("Edit receiving address"));
        ui->addressEdit->setEnabled(false);
        break;
    case EditSending:
        setWindowTitle(tr("Edit sending address"));
        break;
    }

    mapper = new QDataWidgetMapper(this);
    // With automatic submit the mapper would write a box to the model as soon as the user left it,
    // so cancelling could no longer drop the change.
    mapper->setSubmitPolicy(QDataWidgetMapper::ManualSubmit);
}

EditAddressDialog::~EditAddressDialog()
{
    delete ui;
}

void EditAddressDialog::setModel(AddressTableModel* model)
{
    this->model = model;
    if (!model)
        return;
    // The model goes in before the mappings, because changing a mapper's model clears the mappings
    // made so far.
    mapper->setModel(model);
    mapper->addMapping(ui->labelEdit, AddressTableModel::LabelColumn);
    mapper->addMapping(ui->addressEdit, AddressTableModel::AddressColumn);
}

void EditAddressDialog::loadRow(int row)
{
    // The mapper ignores a row outside the model and keeps its index, which starts at -1;
    // saveCurrentRow then refuses to save.
    mapper->setCurrentIndex(row);
}

bool EditAddressDialog::saveCurrentRow()
{
    if (!model)
        return false;

    switch (mode) {
    case NewReceiving:
    case NewSending:
        // An empty address coming back from addRow marks the failure, which the final return turns
        // into false.
        address = model->addRow(mode == NewSending ? AddressTableModel::Send : AddressTableModel::Receive,
                                ui->labelEdit->text(), ui->addressEdit->text());
        break;
    case EditReceiving:
    case EditSending: {
        // The two writes a mapper's submit would make, label first, but with their
        // results read: the mapper calls a refused address a success and would close
        // the dialog over an entry left unchanged.
        const int row = mapper->currentIndex();
        if (row < 0)
            return false;
        model->setData(model->index(row, AddressTableModel::LabelColumn), ui->labelEdit->text(), Qt::EditRole);
        // Read before the address is written, so that the label's own result is judged and not
        // that of the next write.
        const AddressTableModel::EditResult labelResult = model->getEditResult();
        if (labelResult != AddressTableModel::EditOk && labelResult != AddressTableModel::EditUnchanged)
            return false;
        model->setData(model->index(row, AddressTableModel::AddressColumn), ui->addressEdit->text(), Qt::EditRole);
        const AddressTableModel::EditResult addressResult = model->getEditResult();
        if (addressResult != AddressTableModel::EditOk && addressResult != AddressTableModel::EditUnchanged)
            return false;
        address = ui->addressEdit->text();
        break;
    }
    }
    return !address.isEmpty();
}

void EditAddressDialog::accept()
{
    if (!model)
        return;

    // The base accept() is what closes the dialog, so it runs after a successful save; every other
    // path leaves the form open with the user's text still in it.
    if (saveCurrentRow()) {
        QDialog::accept();
        return;
    }

    switch (model->getEditResult()) {
    case AddressTableModel::EditOk:
    case AddressTableModel::EditUnchanged:
        break;
    case AddressTableModel::EditInvalidAddress:
        QMessageBox::warning(this, windowTitle(),
                             tr("The entered address \"%1\" is not a valid Quarnel address.").arg(ui->addressEdit->text()),
                             QMessageBox::Ok, QMessageBox::Ok);
        break;
    case AddressTableModel::EditDuplicateAddress:
        QMessageBox::warning(this, windowTitle(),
                             tr("The entered address \"%1\" is already in the address book.").arg(ui->addressEdit->text()),
                             QMessageBox::Ok, QMessageBox::Ok);
        break;
    case AddressTableModel::EditUnlockFailed:
        QMessageBox::critical(this, windowTitle(), tr("Could not unlock wallet."), QMessageBox::Ok, QMessageBox::Ok);
        break;
    case AddressTableModel::EditKeyGenerationFailed:
        QMessageBox::critical(this, windowTitle(), tr("New key generation failed."), QMessageBox::Ok, QMessageBox::Ok);
        break;
    case AddressTableModel::EditWriteFailed:
        QMessageBox::critical(this, windowTitle(), tr("Could not write the address book entry to the wallet file."),
                              QMessageBox::Ok, QMessageBox::Ok);
        break;
    }
}

QString EditAddressDialog::getAddress() const
{
    return address;
}

void EditAddressDialog::setAddress(const QString& address)
{
    // Sets the stored result as well as the box, so getAddress returns it without a save. A later
    // addRow replaces it, even with an empty string on failure.
    this->address = address;
    ui->addressEdit->setText(address);
}
