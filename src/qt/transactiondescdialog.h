// The details of one transaction row in a read-only pane, read once from the table's
// details role when the dialog is built. GUI thread only.
#ifndef QUARNEL_QT_TRANSACTIONDESCDIALOG_H
#define QUARNEL_QT_TRANSACTIONDESCDIALOG_H

#include <QDialog>

namespace Ui {
class TransactionDescDialog;
}
class QModelIndex;

class TransactionDescDialog : public QDialog
{
    Q_OBJECT

public:
    explicit TransactionDescDialog(const QModelIndex& idx, QWidget* parent = nullptr);
    ~TransactionDescDialog() override;

private:
    Ui::TransactionDescDialog* ui;
};

#endif
