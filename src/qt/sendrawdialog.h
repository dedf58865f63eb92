// Broadcasts a transaction given as hex: decodes it, refuses it when it is already in a
// block, announces it again when it waits in the memory pool, and otherwise submits it to
// the pool and relays it. Opened empty (the user pastes), with a transaction id (the
// dialog looks the transaction up and shows its hex), or with the hex of a transaction
// just built.
//
// GUI thread only. Broadcasting holds cs_main for the lookup, the submission and the
// relay; its messages are shown after cs_main is released.
#ifndef QUARNEL_QT_SENDRAWDIALOG_H
#define QUARNEL_QT_SENDRAWDIALOG_H

#include <QDialog>

namespace Ui {
class SendRawDialog;
}

class SendRawDialog : public QDialog
{
    Q_OBJECT

public:
    // A non-empty hex is shown as it stands; otherwise a non-empty txid (read up to its
    // first non-hex character, so a row's "-000" suffix is ignored) is looked up.
    SendRawDialog(const QString& txid, const QString& hex, QWidget* parent = nullptr);
    ~SendRawDialog();

private Q_SLOTS:
    void on_sendButton_clicked();
    void on_exitButton_clicked();

private:
    void warn(const QString& text);

    Ui::SendRawDialog* ui;
};

#endif
