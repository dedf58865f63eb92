/*
 * Connects the settings widgets to the options model through a mapper that submits only on
 * request. Values flow from the model to the widgets when setModel moves the mapper to its first
 * index, and back when OK or Apply calls submit. In between, an edit reaches enableApplyButton
 * through the mapper's viewModified signal. The proxy address takes a path of its own: leaving the
 * field makes eventFilter emit proxyIpValid, and handleProxyIpValid then sets the status text and
 * switches OK and Apply together.
 */
#include "optionsdialog.h"
#include "ui_optionsdialog.h"

#include "monitoreddatamapper.h"
#include "optionsmodel.h"
#include "qvalidatedlineedit.h"
#include "tovisanunits.h"

#include "netbase.h"

#include <QDir>
#include <QEvent>
#include <QIntValidator>
#include <QLocale>
#include <QMessageBox>

OptionsDialog::OptionsDialog(QWidget* parent)
    : QDialog(parent),
      ui(new Ui::OptionsDialog),
      model(nullptr),
      mapper(nullptr),
      fProxyRestartWarningDisplayed(false),
      fLanguageRestartWarningDisplayed(false),
      fProxyIpValid(true)
{
    ui->setupUi(this);

    // Matches an unticked proxy box. toggled fires only on a change, so a box that stays unticked
    // during loading would never disable these fields.
    ui->proxyIp->setEnabled(false);
    ui->proxyPort->setEnabled(false);
    ui->proxyPort->setValidator(new QIntValidator(1, 65535, this));

    connect(ui->connectSocks, &QCheckBox::toggled, ui->proxyIp, &QWidget::setEnabled);
    connect(ui->connectSocks, &QCheckBox::toggled, ui->proxyPort, &QWidget::setEnabled);
    // clicked comes from the user alone, while toggled also fires when the mapper loads the box.
    // Loading therefore updates the two proxy fields without showing the warning.
    connect(ui->connectSocks, &QCheckBox::clicked, this, &OptionsDialog::showRestartWarning_Proxy);
    ui->proxyIp->installEventFilter(this);

    // The system's language first, then every translation compiled into the program.
    ui->lang->addItem(QString("(") + tr("default") + QString(")"), QVariant(""));
    // Each entry name serves as a locale name and is stored as the item's data. A name such as
    // "de" is listed by language only; one with an underscore, such as "pt_BR", also shows the
    // country.
    for (const QString& langStr : QDir(":/translations").entryList()) {
        const QLocale locale(langStr);
        if (langStr.contains("_"))
            ui->lang->addItem(locale.nativeLanguageName() + QString(" - ") + locale.nativeCountryName() +
                                  QString(" (") + langStr + QString(")"),
                              QVariant(langStr));
        else
            ui->lang->addItem(locale.nativeLanguageName() + QString(" (") + langStr + QString(")"), QVariant(langStr));
    }

    ui->unit->setModel(new TovisanUnits(this));

    mapper = new MonitoredDataMapper(this);
    // Without this policy the mapper would write a field to the model as soon as it lost the
    // focus, and Cancel could not discard the edit.
    mapper->setSubmitPolicy(QDataWidgetMapper::ManualSubmit);
    // Vertical makes each mapped section a model row, which is why the mappings in setModel use
    // the Row constants.
    mapper->setOrientation(Qt::Vertical);

    connect(mapper, &MonitoredDataMapper::viewModified, this, &OptionsDialog::enableApplyButton);
    connect(mapper, &QDataWidgetMapper::currentIndexChanged, this, &OptionsDialog::disableApplyButton);
    connect(this, &OptionsDialog::proxyIpValid, this, &OptionsDialog::handleProxyIpValid);
}

OptionsDialog::~OptionsDialog()
{
    // Frees only the struct of pointers; the widgets are children of the dialog and go with it.
    delete ui;
}

// Call it once per dialog: the connections made here would be doubled by a second call, and their
// slots would then run twice per signal.
void OptionsDialog::setModel(OptionsModel* model)
{
    this->model = model;

    if (model) {
        connect(model, &OptionsModel::displayUnitChanged, this, &OptionsDialog::updateDisplayUnit);

        mapper->setModel(model);
        // A submit writes the rows in this order.
        mapper->addMapping(ui->transactionFee, OptionsModel::RowTransactionFee);
        mapper->addMapping(ui->reserveBalance, OptionsModel::RowReserveBalance);
        mapper->addMapping(ui->tovisanAtStartup, OptionsModel::RowStartOnSystemStartup);
        mapper->addMapping(ui->mapPortUpnp, OptionsModel::RowUseUPnP);
        mapper->addMapping(ui->connectSocks, OptionsModel::RowUseProxy);
        mapper->addMapping(ui->proxyIp, OptionsModel::RowProxyAddress);
        mapper->addMapping(ui->proxyPort, OptionsModel::RowProxyPort);
        mapper->addMapping(ui->minimizeToTray, OptionsModel::RowMinimizeToTray);
        mapper->addMapping(ui->minimizeOnClose, OptionsModel::RowMinimizeOnClose);
        mapper->addMapping(ui->lang, OptionsModel::RowLanguage);
        mapper->addMapping(ui->unit, OptionsModel::RowDisplayUnit);
        mapper->addMapping(ui->coinControlFeatures, OptionsModel::RowCoinControlFeatures);
        mapper->addMapping(ui->useBlackTheme, OptionsModel::RowUseBlackTheme);
        // Fills the widgets from the model. Without a current index the mapper would show nothing
        // and submit nothing, so this has to follow the mappings.
        mapper->toFirst();
    }

    updateDisplayUnit();

    // Connected after loading, so that loading the stored language warns nothing.
    connect(ui->lang, &QValueComboBox::valueChanged, this, &OptionsDialog::showRestartWarning_Lang);

    // Comes last because filling the widgets and setting the fee's unit can count as edits and
    // light Apply.
    disableApplyButton();
}

void OptionsDialog::enableApplyButton()
{
    ui->applyButton->setEnabled(true);
}

void OptionsDialog::disableApplyButton()
{
    ui->applyButton->setEnabled(false);
}

void OptionsDialog::enableSaveButtons()
{
    // The flag starts true and changes only in handleProxyIpValid, so it reflects the last check
    // made, not the text being typed.
    if (fProxyIpValid)
        setSaveButtonState(true);
}

void OptionsDialog::disableSaveButtons()
{
    setSaveButtonState(false);
}

void OptionsDialog::setSaveButtonState(bool fState)
{
    ui->applyButton->setEnabled(fState);
    ui->okButton->setEnabled(fState);
}

void OptionsDialog::on_okButton_clicked()
{
    mapper->submit();
    accept();
}

// Drops the edits made since the last Apply; rows already applied stay written.
void OptionsDialog::on_cancelButton_clicked()
{
    reject();
}

void OptionsDialog::on_applyButton_clicked()
{
    mapper->submit();
    // Follows the submit, so that a change signal raised while the rows are written cannot leave
    // Apply lit.
    disableApplyButton();
}

void OptionsDialog::showRestartWarning_Proxy()
{
    if (!fProxyRestartWarningDisplayed) {
        QMessageBox::warning(this, tr("Warning"), tr("This setting will take effect after restarting Quarnel."),
                             QMessageBox::Ok);
        fProxyRestartWarningDisplayed = true;
    }
}

void OptionsDialog::showRestartWarning_Lang()
{
    if (!fLanguageRestartWarningDisplayed) {
        QMessageBox::warning(this, tr("Warning"), tr("This setting will take effect after restarting Quarnel."),
                             QMessageBox::Ok);
        fLanguageRestartWarningDisplayed = true;
    }
}

void OptionsDialog::updateDisplayUnit()
{
    // Only the fee follows the display unit; the reserve stays in whole coins.
    if (model)
        ui->transactionFee->setDisplayUnit(model->getDisplayUnit());
}

void OptionsDialog::handleProxyIpValid(QValidatedLineEdit* object, bool fState)
{
    fProxyIpValid = fState;
    if (fProxyIpValid) {
        enableSaveButtons();
        ui->statusLabel->clear();
    } else {
        disableSaveButtons();
        object->setValid(fProxyIpValid);
        ui->statusLabel->setStyleSheet("QLabel { color: red; }");
        ui->statusLabel->setText(tr("The supplied proxy address is invalid."));
    }
}

bool OptionsDialog::eventFilter(QObject* object, QEvent* event)
{
    if (event->type() == QEvent::FocusOut && object == ui->proxyIp) {
        // A literal address only: the text is never sent to a resolver.
        CService addr;
        // The slot is connected within the same thread and runs before this emit returns, so the
        // buttons are already updated when the event goes on. Only the verdict is used; the parsed
        // address is discarded.
        Q_EMIT proxyIpValid(ui->proxyIp, LookupNumeric(ui->proxyIp->text().toStdString().c_str(), addr));
    }
    // The event is still handed to the base class, so the check does not swallow the field's own
    // focus handling.
    return QDialog::eventFilter(object, event);
}
