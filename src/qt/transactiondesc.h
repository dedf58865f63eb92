// The rich-text details of one transaction row: status, date, source and destination,
// amounts and fee, message and comment, the row's own identifier, the maturity note of
// generated coins, a debug section under -debug and the text of a single OP_RETURN
// remark. Stateless; a QObject only so that its texts translate as "TransactionDesc".
#ifndef QUARNEL_QT_TRANSACTIONDESC_H
#define QUARNEL_QT_TRANSACTIONDESC_H

#include <QObject>
#include <QString>

#include <string>

class CScript;
class CWallet;
class CWalletTx;
class TransactionRecord;

class TransactionDesc : public QObject
{
    Q_OBJECT

public:
    // The status phrase of the details. The caller holds cs_main and cs_wallet.
    static QString FormatTxStatus(const CWalletTx& wtx);
    // The whole text for the row rec of wtx, amounts in the display unit. Takes cs_main,
    // then the wallet's cs_wallet, for its whole run.
    static QString toHTML(CWallet* wallet, CWalletTx& wtx, TransactionRecord* rec, int unit);
    // The remark bytes one output script carries: empty unless it holds exactly one
    // OP_RETURN; the hex text after it read in pairs (each pair logged).
    static std::string DecodeRemark(const CScript& scriptPubKey);

private:
    TransactionDesc() {}
};

#endif
