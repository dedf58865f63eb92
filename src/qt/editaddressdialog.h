// The small modal form for one address-book entry: a new receiving address (from the key
// pool) with its label, a new sending entry, or the label (and for sending entries the
// address) of an existing one. It writes only through the address table model and turns
// the model's edit results into messages; a refused entry keeps the dialog open.
//
// GUI thread only; built for one exec. The model is not owned.
#ifndef QUARNEL_QT_EDITADDRESSDIALOG_H
#define QUARNEL_QT_EDITADDRESSDIALOG_H

#include <QDialog>

namespace Ui {
class EditAddressDialog;
}

class AddressTableModel;
class QDataWidgetMapper;

class EditAddressDialog : public QDialog
{
    Q_OBJECT

public:
    enum Mode {
        NewReceiving,
        NewSending,
        EditReceiving,
        EditSending,
    };

    explicit EditAddressDialog(Mode mode, QWidget* parent = nullptr);
    ~EditAddressDialog();

    void setModel(AddressTableModel* model);
    // Fills both boxes from that row of the model (the raw label, never "(no label)").
    void loadRow(int row);

    // The new entry's address after a successful "new", the address box's text after a
    // successful edit, or what setAddress gave.
    QString getAddress() const;
    void setAddress(const QString& address);

public Q_SLOTS:
    // Closes the dialog only when the entry was saved; otherwise says why.
    void accept() override;

private:
    bool saveCurrentRow();

    Ui::EditAddressDialog* ui;
    QDataWidgetMapper* mapper;
    Mode mode;
    AddressTableModel* model;
    QString address;
};

#endif
