// The "&Send" page of the main window: a scrolling list of payment entries, the spendable
// balance and, while coin control features are on, the coin control box (the chosen coins'
// figures and a custom change address). Send pays every entry in one transaction after a
// question listing each payment; Build Only makes the same transaction without sending it
// and opens it in the broadcast dialog; Quick Send pays the first entry's amount in passes
// of the wallet's quick transaction, asking after each pass whether to go on.
//
// Created once by the main window before the wallet model exists; setModel is called once.
// The wallet model is not owned. The list always holds at least one entry. While a Send or
// a build runs (from its question on) payment links handed to pasteEntry are ignored. GUI
// thread only; the page takes no lock of its own (the wallet model's calls take theirs).
#ifndef QUARNEL_QT_SENDCOINSDIALOG_H
#define QUARNEL_QT_SENDCOINSDIALOG_H

#include "sendcoinsrecipient.h"

#include <QDialog>
#include <QString>

namespace Ui {
class SendCoinsDialog;
}
class SendCoinsEntry;
class WalletModel;

class SendCoinsDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SendCoinsDialog(QWidget* parent = nullptr);
    ~SendCoinsDialog() override;

    void setModel(WalletModel* model);

    // Chains every entry, then the add and send buttons; returns the send button.
    QWidget* setupTabChain(QWidget* prev);

    // Into the only entry when it is clear, otherwise into a new one.
    void setAddress(const QString& address);
    // Ignored while a send is in progress.
    void pasteEntry(const SendCoinsRecipient& recipient);
    // False, with the page unchanged, for a link that does not parse or whose address is
    // not one of this network; true otherwise (also when a send in progress ignored it).
    bool handleURI(const QString& text);

public Q_SLOTS:
    // Leaves exactly one empty entry and makes Send the default button again.
    void clear();
    // Both only clear the page: Escape empties it, nothing closes it.
    void reject() override;
    void accept() override;
    SendCoinsEntry* addEntry();
    void updateRemoveEnabled();
    // Shows the spendable balance in the display unit; the other three are not shown.
    void setBalance(qint64 balance, qint64 stake, qint64 unconfirmedBalance, qint64 immatureBalance);
    void onSnapClosed(QString s);

Q_SIGNALS:
    void sendCoins(QString addr);

private:
    Ui::SendCoinsDialog* ui;
    WalletModel* model;
    bool pasteAllowed;

    // The only entry when it is clear (only its address counts), otherwise a new one.
    SendCoinsEntry* clearEntryOrNew();
    // Send (fSend) or build only: every entry in one transaction.
    void doCoins(bool fSend);
    // One pass of Quick Send; a successful pass the user wants continued runs the next
    // one inside it, so the wallet stays unlocked until the last pass ends.
    void quickSend();

private Q_SLOTS:
    void on_sendButton_clicked();
    void on_quickButton_clicked();
    // Build only: the same transaction as Send, signed and committed nowhere; its hex goes
    // to the clipboard and into the broadcast dialog.
    void on_hexButton_clicked();
    void removeEntry(SendCoinsEntry* entry);
    void updateDisplayUnit();
    void coinControlFeatureChanged(bool checked);
    void coinControlButtonClicked();
    void coinControlChangeChecked(int state);
    void coinControlChangeEdited(const QString& text);
    void coinControlUpdateLabels();
    void coinControlClipboardQuantity();
    void coinControlClipboardAmount();
    void coinControlClipboardFee();
    void coinControlClipboardAfterFee();
    void coinControlClipboardBytes();
    void coinControlClipboardLowOutput();
    void coinControlClipboardChange();
};

#endif
