// One row of the transaction list: a wallet transaction split into the rows the user
// sees (a payment to three addresses is three rows, a staking reward one), with the
// status part that turns depth, lock time, maturity and peer requests into a code, a
// counts-toward-balance flag and a sort key.
//
// A record is a plain copyable value: no lock, no pointer into the wallet. Callers hold
// cs_main and then the wallet's cs_wallet around decomposeTransaction and updateStatus.
#ifndef QUARNEL_QT_TRANSACTIONRECORD_H
#define QUARNEL_QT_TRANSACTIONRECORD_H

#include "uint256.h"

#include <QList>
#include <QString>

#include <string>

class CScript;
class CWallet;
class CWalletTx;

class TransactionRecordStatus
{
public:
    enum Code {
        StatusConfirmed = 0,
        StatusOpenUntilTime = 1,
        StatusOpenForBlocks = 2,
        StatusOffline = 3,
        StatusUnconfirmed = 4,
        StatusConfirming = 5,
        StatusConflicted = 6,
        StatusImmature = 7,
        StatusImmatureUnseen = 8,
        StatusNotAccepted = 9,
    };

    bool countsTowardBalance = false;
    // Height, coinbase flag, time received and sub-index: compared as text, rows in no
    // known block sort after every other.
    std::string orderKey;
    int blocksToMaturity = 0;
    Code code = StatusOffline;
    // Positive in the main chain, 0 in the memory pool, -1 otherwise.
    qint64 depthInChain = 0;
    // Not final yet: blocks still to wait, or the Unix time waited for.
    qint64 openUntil = 0;
    // nBestHeight when the status was computed; -1 = never.
    int heightAtUpdate = -1;
    // The table's read pass in which the row was last read; 0 = never.
    quint64 readPass = 0;
};

class TransactionRecord
{
public:
    enum Kind {
        KindOther = 0,
        KindGenerated = 1,
        KindSentToAddress = 2,
        KindSentToOther = 3,
        KindReceivedWithAddress = 4,
        KindReceivedFromOther = 5,
        KindPaymentToSelf = 6,
    };

    // A row with fewer confirmations is still confirming.
    static const int RECOMMENDED_CONFIRMATIONS = 10;

    TransactionRecord(const uint256& hash, qint64 time)
        : txHash(hash), txTime(time), kind(KindOther), debitAmount(0), creditAmount(0), subIndex(0)
    {
    }
    TransactionRecord(const uint256& hash, qint64 time, Kind kind, const std::string& address, qint64 debit, qint64 credit)
        : txHash(hash), txTime(time), kind(kind), addressText(address), debitAmount(debit), creditAmount(credit), subIndex(0)
    {
    }

    // Whether the wallet transaction gets rows at all: a coinbase only while it is in the
    // main chain.
    static bool showTransaction(const CWalletTx& wtx);
    // The rows of wtx in the order made; possibly none.
    static QList<TransactionRecord> decomposeTransaction(const CWallet* wallet, const CWalletTx& wtx);
    // The hash as 64 lowercase hex digits, "-" and the sub-index with at least 3 digits.
    static QString formatSubTxId(const uint256& hash, int subIndex);
    // The text of a remark output (OP_RETURN and one push of UTF-8 text); false for any
    // other script.
    static bool remarkText(const CScript& script, std::string& text);

    // Recomputes the status from the transaction the record came from.
    void updateStatus(const CWalletTx& wtx);
    // The best height moved since the last updateStatus; reads nBestHeight unlocked.
    bool statusUpdateNeeded() const;
    QString getTxID() const { return formatSubTxId(txHash, subIndex); }

    uint256 txHash;
    qint64 txTime;
    Kind kind;
    std::string addressText;
    qint64 debitAmount;  // 0 or negative
    qint64 creditAmount;
    // The row's ordinal among the rows of its transaction (rows made, not outputs).
    int subIndex;
    // A KindSentToOther row for a remark output (one OP_RETURN with its text): the value
    // is destroyed and addressText holds the remark.
    bool isRemark = false;
    TransactionRecordStatus recordStatus;
};

#endif
