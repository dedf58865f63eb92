/*
 * Turns a wallet transaction into list rows and gives each row its status. The net amount and the
 * ownership of inputs and outputs decide the split: receipts and coinbases by own output, payments
 * by foreign output, and stakes, movements within the wallet and mixed cases as a single row.
 * updateStatus then fills in the status from the chain and stores the height it saw, which
 * statusUpdateNeeded compares to tell whether the row is stale.
 */
#include "transactionrecord.h"

#include "base58.h"
#include "main.h"
#include "script.h"
#include "sign.h"
#include "strprintf.h"
#include "utiltime.h"
#include "wallet.h"
#include "wallettx.h"

#include <map>

namespace {

// A wallet transaction that has sat unrequested this long after it arrived is taken as
// never broadcast.
const int64_t UNSEEN_SECONDS = 120;

// Needs exactly 0 requests; a negative count is not taken as unseen.
bool Unseen(const CWalletTx& wtx)
{
    return GetAdjustedTime() - static_cast<int64_t>(wtx.nReceivedTime) > UNSEEN_SECONDS && wtx.GetRequestCount() == 0;
}

} // namespace

bool TransactionRecord::showTransaction(const CWalletTx& wtx)
{
    // Only a coinbase is dropped; a coinstake off the main chain keeps its row.
    if (wtx.IsCoinBase()) {
        // A coinbase off the main chain is gone for good; it has no place in the list.
        CBlockIndex* pindex = nullptr;
        if (wtx.GetDepthInMainChainINTERNAL(pindex) <= 0)
            return false;
    }
    return true;
}

QList<TransactionRecord> TransactionRecord::decomposeTransaction(const CWallet* wallet, const CWalletTx& wtx)
{
    QList<TransactionRecord> parts;
    const qint64 nTime = wtx.GetTxTime();
    const int64_t nCredit = wtx.GetCredit(true);
    const int64_t nDebit = wtx.GetDebit();
    const int64_t nNet = nCredit - nDebit;
    const uint256 hash = wtx.GetHash();
    const std::map<std::string, std::string> mapValue = wtx.mapExtraValues;

    if (nNet > 0 || wtx.IsCoinBase() || wtx.IsCoinStake()) {
        bool fStakeRowMade = false;
        for (const CTxOut& txout : wtx.vout) {
            if (!wallet->IsMine(txout))
                continue;
            TransactionRecord sub(hash, nTime);
            // Counts rows made, so skipped outputs leave no gap: a foreign output followed by two
            // own ones gives rows 0 and 1. The number becomes part of the row's identifier.
            sub.subIndex = parts.size();
            sub.creditAmount = txout.nValue;
            CTxDestination address;
            if (ExtractDestination(txout.scriptPubKey, address) && IsMine(*wallet, address)) {
                sub.kind = KindReceivedWithAddress;
                sub.addressText = CTovisanAddress(address).ToString();
            } else {
                sub.kind = KindReceivedFromOther;
                sub.addressText = ValueOf(mapValue, "from");
            }
            if (wtx.IsCoinBase())
                sub.kind = KindGenerated;
            if (wtx.IsCoinStake()) {
                // One row per stake, carrying the whole reward (or, while immature and
                // credited 0, what the outputs add to the inputs).
                if (fStakeRowMade)
                    continue;
                sub.kind = KindGenerated;
                // Inputs 1000 and own outputs 1010: once mature nNet is 10; while immature nCredit
                // is 0, nNet is -1000, and 1010 - 1000 gives the same 10.
                sub.creditAmount = nNet > 0 ? nNet : wtx.GetValueOut() - nDebit;
                fStakeRowMade = true;
            }
            parts.append(sub);
        }
        return parts;
    }

    bool fAllFromMe = true;
    for (const CTxIn& txin : wtx.vin) {
        if (!wallet->IsMine(txin)) {
            fAllFromMe = false;
            break;
        }
    }
    bool fAllToMe = true;
    for (const CTxOut& txout : wtx.vout) {
        if (!wallet->IsMine(txout)) {
            fAllToMe = false;
            break;
        }
    }

    if (fAllFromMe && fAllToMe) {
        // Change is taken off both sides, leaving the real movement: debit 100, credit 99 and
        // change 39 give -61 and 60, which differ by the fee of 1.
        const int64_t nChange = wtx.GetChange();
        parts.append(TransactionRecord(hash, nTime, KindPaymentToSelf, "", -(nDebit - nChange), nCredit - nChange));
    } else if (fAllFromMe) {
        // Zeroed by the row that takes it, so it is charged once. Inputs 100, payees 70 and 20,
        // change 9: the fee is 1 and the rows read -71 and -20, together the net of -91.
        int64_t nTxFee = nDebit - wtx.GetValueOut();
        for (const CTxOut& txout : wtx.vout) {
            TransactionRecord sub(hash, nTime);
            sub.subIndex = parts.size();
            if (wallet->IsMine(txout))
                continue; // change
            CTxDestination address;
            std::string strRemark;
            if (ExtractDestination(txout.scriptPubKey, address)) {
                sub.kind = KindSentToAddress;
                sub.addressText = CTovisanAddress(address).ToString();
            } else if (remarkText(txout.scriptPubKey, strRemark)) {
                sub.kind = KindSentToOther;
                sub.addressText = strRemark;
                sub.isRemark = true;
            } else {
                sub.kind = KindSentToOther;
                sub.addressText = ValueOf(mapValue, "to");
            }
            int64_t nValue = txout.nValue;
            // The whole fee goes to the first payee's row; a remark's row shows the
            // remark's own cost.
            if (nTxFee > 0 && !sub.isRemark) {
                nValue += nTxFee;
                nTxFee = 0;
            }
            sub.debitAmount = -nValue;
            parts.append(sub);
        }
        // A fee is left here only when no payee's row took it, as when every row is a remark; the
        // first row then bears it, so the rows still add up to the net.
        if (nTxFee > 0 && !parts.isEmpty())
            parts.first().debitAmount -= nTxFee;
    } else {
        // Mixed: the payees cannot be told apart, so one row with the net.
        parts.append(TransactionRecord(hash, nTime, KindOther, "", nNet, 0));
    }
    return parts;
}

// openUntil and blocksToMaturity are written only on the paths that use them and otherwise keep
// their older value, so read them only together with the matching code.
void TransactionRecord::updateStatus(const CWalletTx& wtx)
{
    AssertLockHeld(cs_main);
    std::map<uint256, CBlockIndex*>::const_iterator mi = mapBlockIndex.find(wtx.hashBlock);
    const int nHeight = mi != mapBlockIndex.end() && mi->second ? mi->second->nHeight : 2147483647;
    // Zero padding makes text order equal number order: height 99 becomes 0000000099 and sorts
    // before 0000000100, while a bare 99 would sort after 100.
    recordStatus.orderKey = strprintf("%010d-%01d-%010u-%03d", nHeight, wtx.IsCoinBase() ? 1 : 0, wtx.nReceivedTime, subIndex);
    const int nBlocksToMaturity = wtx.GetBlocksToMaturity();
    recordStatus.countsTowardBalance = wtx.IsTrusted() && nBlocksToMaturity <= 0;
    recordStatus.depthInChain = wtx.GetDepthInMainChain();
    // Stored before the early returns below, or open and generated rows would look stale at every
    // check.
    recordStatus.heightAtUpdate = nBestHeight;

    if (!IsFinalTx(wtx, nBestHeight + 1, GetAdjustedTime())) {
        if (wtx.nLockTime < LOCKTIME_THRESHOLD) {
            recordStatus.code = TransactionRecordStatus::StatusOpenForBlocks;
            recordStatus.openUntil = static_cast<uint32_t>(wtx.nLockTime - static_cast<uint32_t>(nBestHeight));
        } else {
            recordStatus.code = TransactionRecordStatus::StatusOpenUntilTime;
            recordStatus.openUntil = wtx.nLockTime;
        }
        return;
    }

    // Generated coins are judged by maturity, not by confirmations, and while immature a block off
    // the main chain outranks the unseen mark.
    if (kind == KindGenerated) {
        if (nBlocksToMaturity > 0) {
            recordStatus.code = TransactionRecordStatus::StatusImmature;
            CBlockIndex* pindex = nullptr;
            if (wtx.GetDepthInMainChainINTERNAL(pindex) > 0) {
                recordStatus.blocksToMaturity = nBlocksToMaturity;
                if (Unseen(wtx))
                    recordStatus.code = TransactionRecordStatus::StatusImmatureUnseen;
            } else {
                recordStatus.code = TransactionRecordStatus::StatusNotAccepted;
            }
        } else {
            recordStatus.code = TransactionRecordStatus::StatusConfirmed;
        }
        return;
    }

    // The order matters: an unseen transaction 3 deep is offline, not confirming. Otherwise depth
    // 9 is confirming and 10 confirmed.
    if (recordStatus.depthInChain < 0)
        recordStatus.code = TransactionRecordStatus::StatusConflicted;
    else if (Unseen(wtx))
        recordStatus.code = TransactionRecordStatus::StatusOffline;
    else if (recordStatus.depthInChain == 0)
        recordStatus.code = TransactionRecordStatus::StatusUnconfirmed;
    else if (recordStatus.depthInChain < RECOMMENDED_CONFIRMATIONS)
        recordStatus.code = TransactionRecordStatus::StatusConfirming;
    else
        recordStatus.code = TransactionRecordStatus::StatusConfirmed;
}

bool TransactionRecord::statusUpdateNeeded() const
{
    // Tests for unequal, not greater, so a reorganisation to a lower height counts too. A change
    // in peer requests alone does not.
    return recordStatus.heightAtUpdate != nBestHeight;
}

QString TransactionRecord::formatSubTxId(const uint256& hash, int subIndex)
{
    return QString::fromStdString(hash.GetHex()) + QString::asprintf("-%03d", subIndex);
}

bool TransactionRecord::remarkText(const CScript& script, std::string& text)
{
    CScript::const_iterator pc = script.begin();
    opcodetype opcode;
    std::vector<unsigned char> data;
    if (!script.GetOp(pc, opcode) || opcode != OP_RETURN)
        return false;
    // A bare OP_RETURN fails here for want of a push, and anything after the push fails the end
    // test. On failure text is left untouched.
    if (!script.GetOp(pc, opcode, data) || opcode > OP_PUSHDATA4 || pc != script.end())
        return false;
    text.assign(data.begin(), data.end());
    return true;
}
