#include "transactiondescdialog.h"
#include "ui_transactiondescdialog.h"

#include "transactiontablemodel.h"

#include <QModelIndex>

TransactionDescDialog::TransactionDescDialog(const QModelIndex& idx, QWidget* parent)
    : QDialog(parent), ui(new Ui::TransactionDescDialog)
{
    // setupUi binds the Close box to reject and the on_ slots by name.
    ui->setupUi(this);
    ui->detailText->setHtml(idx.data(TransactionTableModel::DetailsHtmlRole).toString());
}

TransactionDescDialog::~TransactionDescDialog()
{
    delete ui;
}
