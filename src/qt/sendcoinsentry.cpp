#include "sendcoinsentry.h"
#include "ui_sendcoinsentry.h"

#include "addresstablemodel.h"
#include "guiutil.h"
#include "optionsmodel.h"
#include "qvalidatedlineedit.h"
#include "tovisanunits.h"
#include "walletmodel.h"

#include <QApplication>
#include <QClipboard>
#include <QIcon>

// The address book page comes with its own change; until it is in the tree the picker
// button does nothing.
#if __has_include("addressbookpage.h")
#include "addressbookpage.h"
#define QUARNEL_HAVE_ADDRESSBOOKPAGE 1
#endif

namespace {

// The buttons' icons, read once: each entry the page adds would otherwise decode the three
// images anew. Never freed: a static icon would be destroyed after the application.
const QIcon& EntryIcon(int n)
{
    static const QIcon* const icons =
        new QIcon[3]{QIcon(":/icons/address-book-pay"), QIcon(":/icons/editpaste"), QIcon(":/icons/remove")};
    return icons[n];
}

} // namespace

SendCoinsEntry::SendCoinsEntry(QWidget* parent) : QFrame(parent), ui(new Ui::SendCoinsEntry), model(nullptr)
{
    ui->setupUi(this);
    ui->addressBookButton->setIcon(EntryIcon(0));
    ui->pasteButton->setIcon(EntryIcon(1));
    ui->deleteButton->setIcon(EntryIcon(2));
    ui->payTo->setPlaceholderText(tr("Enter a Quarnel address (e.g. WmA5nR2kYqZ7tX3vJdL9eHs4BcG8uFpN6w)"));
    ui->addAsLabel->setPlaceholderText(tr("Enter a label for this address to add it to your address book"));
    setFocusPolicy(Qt::TabFocus);
    setFocusProxy(ui->payTo);
    GUIUtil::setupAddressWidget(ui->payTo, this);
}

SendCoinsEntry::~SendCoinsEntry()
{
    delete ui;
}

void SendCoinsEntry::on_pasteButton_clicked()
{
    ui->payTo->setText(QApplication::clipboard()->text());
}

void SendCoinsEntry::on_addressBookButton_clicked()
{
    if (!model)
        return;
#ifdef QUARNEL_HAVE_ADDRESSBOOKPAGE
    AddressBookPage dlg(AddressBookPage::PickAddress, AddressBookPage::SendingList, this);
    dlg.setModel(model->getAddressTableModel());
    if (dlg.exec()) {
        ui->payTo->setText(dlg.getChosenAddress());
        ui->payAmount->setFocus();
    }
#endif
}

void SendCoinsEntry::on_payTo_textChanged(const QString& address)
{
    if (!model || !model->getAddressTableModel())
        return;
    // An unknown address keeps what the user typed as label.
    const QString associatedLabel = model->getAddressTableModel()->labelForAddress(address);
    if (!associatedLabel.isEmpty())
        ui->addAsLabel->setText(associatedLabel);
}

void SendCoinsEntry::setModel(WalletModel* model)
{
    this->model = model;
    // Unique: the send page may hand the same entry its model again.
    if (model && model->getOptionsModel())
        connect(model->getOptionsModel(), &OptionsModel::displayUnitChanged, this, &SendCoinsEntry::updateDisplayUnit,
                Qt::UniqueConnection);
    connect(ui->payAmount, &TovisanAmountField::textChanged, this, &SendCoinsEntry::payAmountChanged,
            Qt::UniqueConnection);
    clear();
}

void SendCoinsEntry::setRemoveEnabled(bool enabled)
{
    ui->deleteButton->setEnabled(enabled);
}

namespace {

// Empty and unmarked, with no undo history: the send page clears its first entry instead
// of building a new one, and what was paid must not come back with an undo.
void EmptyBox(QValidatedLineEdit* box)
{
    box->setValid(true);
    box->setText(QString());
}

} // namespace

void SendCoinsEntry::clear()
{
    EmptyBox(ui->payTo);
    EmptyBox(ui->addAsLabel);
    ui->payAmount->clear();
    ui->payAmount->setValid(true);
    EmptyBox(ui->payInfo);
    ui->payTo->setFocus();
    updateDisplayUnit();
}

void SendCoinsEntry::on_deleteButton_clicked()
{
    Q_EMIT removeEntry(this);
}

bool SendCoinsEntry::validate()
{
    bool retval = true;

    if (!ui->payAmount->validate()) {
        retval = false;
    } else if (ui->payAmount->value() <= 0) {
        ui->payAmount->setValid(false);
        retval = false;
    }

    if (!ui->payTo->hasAcceptableInput() || (model && !model->validateAddress(ui->payTo->text()))) {
        ui->payTo->setValid(false);
        retval = false;
    }

    if (ui->payInfo->text().length() > MAX_PAY_INFO_LENGTH) {
        ui->payInfo->setValid(false);
        retval = false;
    }
    return retval;
}

SendCoinsRecipient SendCoinsEntry::getValue()
{
    SendCoinsRecipient rv;
    rv.address = ui->payTo->text();
    rv.label = ui->addAsLabel->text();
    rv.amount = ui->payAmount->value();
    rv.payInfo = ui->payInfo->text();
    return rv;
}

QWidget* SendCoinsEntry::setupTabChain(QWidget* prev)
{
    QWidget::setTabOrder(prev, ui->payTo);
    QWidget::setTabOrder(ui->payTo, ui->payInfo);
    QWidget::setTabOrder(ui->payInfo, ui->addressBookButton);
    QWidget::setTabOrder(ui->addressBookButton, ui->pasteButton);
    QWidget::setTabOrder(ui->pasteButton, ui->deleteButton);
    QWidget::setTabOrder(ui->deleteButton, ui->addAsLabel);
    return ui->payAmount->setupTabChain(ui->addAsLabel);
}

void SendCoinsEntry::setValue(const SendCoinsRecipient& value)
{
    ui->payTo->setText(value.address);
    ui->addAsLabel->setText(value.label);
    ui->payAmount->setValue(value.amount);
}

namespace {

// The text after the first occurrence of key, up to the next "&" or the end; a null
// string when key does not occur.
QString ParameterValue(const QString& text, const QString& key)
{
    const int nStart = text.indexOf(key);
    if (nStart < 0)
        return QString();
    const int nFrom = nStart + key.size();
    const int nEnd = text.indexOf('&', nFrom);
    return text.mid(nFrom, nEnd < 0 ? -1 : nEnd - nFrom);
}

} // namespace

void SendCoinsEntry::setAddress(const QString& address)
{
    static const int ADDRESS_LENGTH = 34;
    if (address.size() <= ADDRESS_LENGTH) {
        ui->payTo->setText(address);
    } else {
        // Plain text search: no URL decoding and no check of the scheme.
        const int nColon = address.indexOf(':');
        const QString strAddress = nColon < 0 ? address.left(ADDRESS_LENGTH) : address.mid(nColon + 1, ADDRESS_LENGTH);
        const QString strLabel = ParameterValue(address, QStringLiteral("label="));
        qint64 nAmount = 0;
        const QString strAmount = ParameterValue(address, QStringLiteral("amount="));
        if (strAmount.isNull() || !TovisanUnits::parse(TovisanUnits::QNL, strAmount, &nAmount))
            nAmount = 0;
        // The address first: a known address fills its label, which the text's own
        // label then replaces.
        ui->payTo->setText(strAddress);
        ui->addAsLabel->setText(strLabel);
        ui->payAmount->setValue(nAmount);
    }
    ui->payAmount->setFocus(Qt::OtherFocusReason);
}

bool SendCoinsEntry::isClear()
{
    return ui->payTo->text().isEmpty();
}

void SendCoinsEntry::setFocus()
{
    ui->payTo->setFocus(Qt::OtherFocusReason);
}

void SendCoinsEntry::updateDisplayUnit()
{
    if (model && model->getOptionsModel())
        ui->payAmount->setDisplayUnit(model->getOptionsModel()->getDisplayUnit());
}
