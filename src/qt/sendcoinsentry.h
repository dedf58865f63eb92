// One payment row of the send page: address, optional address-book label, amount and an
// optional remark. It checks its own fields (marking every bad one), hands them out as a
// SendCoinsRecipient and takes them back, fills the label from the address book while an
// address is typed, and reads a pasted payment text. The wallet model is not owned. GUI
// thread only.
#ifndef QUARNEL_QT_SENDCOINSENTRY_H
#define QUARNEL_QT_SENDCOINSENTRY_H

#include "sendcoinsrecipient.h"

#include <QFrame>

namespace Ui {
class SendCoinsEntry;
}
class WalletModel;

class SendCoinsEntry : public QFrame
{
    Q_OBJECT

public:
    explicit SendCoinsEntry(QWidget* parent = nullptr);
    ~SendCoinsEntry();

    // Connects the display unit and the amount's changes, then clears the entry.
    void setModel(WalletModel* model);
    // Runs every check so that every bad field is marked at once; true when none failed.
    // Without a model only the address validator judges the address.
    bool validate();
    // The four fields as they stand, unchecked: call validate first.
    SendCoinsRecipient getValue();
    // Address, label and amount; the remark is left as it is.
    void setValue(const SendCoinsRecipient& value);
    // Up to 34 characters: the address. Longer: a payment text ("quarnel:" address, then
    // "label=" and "amount=" parameters), read by plain text search.
    void setAddress(const QString& address);

    // True when the address is empty, whatever the other fields hold.
    bool isClear();

    void setFocus();
    // Tab order prev, address, remark, address book, paste, delete, label, amount;
    // returns the last widget of the entry.
    QWidget* setupTabChain(QWidget* prev);

    // At most this many UTF-16 units of remark pass validate.
    static const int MAX_PAY_INFO_LENGTH = 15000;

public Q_SLOTS:
    void setRemoveEnabled(bool enabled);
    // Every field empty and valid again, as in a new entry.
    void clear();

Q_SIGNALS:
    void removeEntry(SendCoinsEntry* entry);
    void payAmountChanged();

private Q_SLOTS:
    void on_deleteButton_clicked();
    void on_payTo_textChanged(const QString& address);
    void on_addressBookButton_clicked();
    void on_pasteButton_clicked();
    void updateDisplayUnit();

private:
    Ui::SendCoinsEntry* ui;
    WalletModel* model;
};

#endif
