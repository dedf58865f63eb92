/*
 * Puts the client model's full version into the form's label and closes the dialog when its button
 * box is accepted.
 */
#include "aboutdialog.h"
#include "ui_aboutdialog.h"

#include "clientmodel.h"

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent), ui(new Ui::AboutDialog)
{
    ui->setupUi(this);
}

AboutDialog::~AboutDialog()
{
    delete ui;
}

void AboutDialog::setModel(ClientModel* model)
{
    if (model)
        ui->versionLabel->setText(model->formatFullVersion());
}

void AboutDialog::on_buttonBox_accepted()
{
    close();
}
