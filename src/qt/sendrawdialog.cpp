/*
 * Turns a transaction into editable hex and the hex back into a transaction for the network. The
 * constructor fills the text box, from ready hex or by serialising a transaction it looks up. The
 * send button works only from what the box holds at the click, so pasted or edited text counts. It
 * decodes first, settles the outcome under cs_main and then reports it.
 */
#include "sendrawdialog.h"
#include "ui_sendrawdialog.h"

#include "main.h"
#include "net.h"
#include "serialize.h"
#include "uint256.h"
#include "utilstrencodings.h"

#include <QMessageBox>

SendRawDialog::SendRawDialog(const QString& txid, const QString& hex, QWidget* parent)
    : QDialog(parent), ui(new Ui::SendRawDialog)
{
    ui->setupUi(this);

    if (!hex.isEmpty()) {
        ui->detailText->setPlainText(hex);
        return;
    }
    if (txid.isEmpty())
        return;

    uint256 hash;
    hash.SetHex(txid.toStdString());
    CTransaction tx;
    uint256 hashBlock;
    // A failed lookup still leaves a working dialog: the user is warned, and hex can be pasted by
    // hand.
    if (!GetTransaction(hash, tx, hashBlock)) {
        warn(tr("No information available about transaction"));
        return;
    }
    CDataStream ssTx(STREAM_NETWORK, PROTOCOL_VERSION);
    ssTx << tx;
    ui->detailText->setPlainText(QString::fromStdString(HexStr(ssTx.begin(), ssTx.end())));
}

SendRawDialog::~SendRawDialog()
{
    delete ui;
}

void SendRawDialog::warn(const QString& text)
{
    QMessageBox::warning(this, windowTitle(), text, QMessageBox::Ok, QMessageBox::Ok);
}

void SendRawDialog::on_sendButton_clicked()
{
    // Empty text gives an empty stream; reading a transaction from it throws, so it ends in the
    // decode message below.
    CDataStream ssData(ParseHex(ui->detailText->toPlainText().toUtf8().toStdString()), STREAM_NETWORK,
                       PROTOCOL_VERSION);
    CTransaction tx;
    try {
        ssData >> tx;
    } catch (const std::exception&) {
        warn(tr("TX decode failed"));
        return;
    }
    const uint256 hashTx = tx.GetHash();

    // The outcome is decided under cs_main, the way a transaction from a peer is handled,
    // and told to the user only after cs_main is free: a modal box would stall the node.
    enum { Relayed, InBlock, Rejected } outcome;
    uint256 hashBlock;
    {
        LOCK(cs_main);
        CTransaction existingTx;
        // The lookup has to come before the submission: the pool turns away a transaction it
        // already holds, which would then be reported as rejected. A zero hashBlock means it was
        // found outside any block.
        if (GetTransaction(hashTx, existingTx, hashBlock)) {
            if (hashBlock != uint256()) {
                outcome = InBlock;
            } else {
                RelayTransaction(tx, hashTx);
                outcome = Relayed;
            }
        } else if (AcceptToMemoryPool(mempool, tx, /*fLimitFree=*/true, nullptr)) {
            RelayTransaction(tx, hashTx);
            outcome = Relayed;
        } else {
            outcome = Rejected;
        }
    }

    if (outcome == InBlock)
        warn(tr("transaction already in block %1").arg(QString::fromStdString(hashBlock.GetHex())));
    else if (outcome == Rejected)
        warn(tr("TX rejected"));
}

void SendRawDialog::on_exitButton_clicked()
{
    close();
}
