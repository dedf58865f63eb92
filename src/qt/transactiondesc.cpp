/*
 * Builds the HTML details of one wallet transaction by appending to one string, section by
 * section, while cs_main and the wallet's lock are held. Credit, debit and their difference are
 * worked out first; they choose the source lines and the form the amounts take: immature coinbase,
 * net receipt, payment, movement within the wallet, or a mix. The status phrase and the remark
 * bytes come from two static helpers that can also be called alone. Labels, messages and remarks
 * are free text, so they are escaped where they join the markup.
 */
#include "transactiondesc.h"

#include "base58.h"
#include "guiutil.h"
#include "main.h"
#include "sign.h"
#include "standard.h"
#include "strprintf.h"
#include "tovisanunits.h"
#include "transactionrecord.h"
#include "txdb-leveldb.h"
#include "util.h"
#include "utiltime.h"
#include "wallet.h"
#include "wallettx.h"

#include <map>

namespace {

QString Label(const QString& text)
{
    return "<b>" + text + ":</b> ";
}

// The address book's label of dest; empty when it has none. The caller holds cs_wallet.
std::string BookLabel(const CWallet* wallet, const CTxDestination& dest)
{
    std::map<CTxDestination, std::string>::const_iterator it = wallet->mapAddressBook.find(dest);
    return it == wallet->mapAddressBook.end() ? std::string() : it->second;
}

// The value of one lowercase hex digit, or -1 for any other character, capitals included: 'c'
// gives 12, 'C' gives -1.
int RemarkNibble(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

// The first matching test wins, so the order matters: an open lock time hides everything else, and
// a conflict hides the offline mark. After those, depth 9 reads "9/unconfirmed" and depth 10 "10
// confirmations".
QString TransactionDesc::FormatTxStatus(const CWalletTx& wtx)
{
    AssertLockHeld(cs_main);
    if (!IsFinalTx(wtx, nBestHeight + 1, GetAdjustedTime())) {
        // Below the threshold a lock time is a block height, otherwise Unix seconds. With
        // nLockTime 105 and nBestHeight 100 the text counts 5 blocks.
        if (wtx.nLockTime < LOCKTIME_THRESHOLD)
            return tr("Open for %n more block(s)", "", static_cast<int>(wtx.nLockTime - nBestHeight));
        return tr("Open until %1").arg(GUIUtil::dateTimeStr(static_cast<qint64>(wtx.nLockTime)));
    }
    const int nDepth = wtx.GetDepthInMainChain();
    if (nDepth < 0)
        return tr("conflicted");
    // The age must exceed 120 seconds, so a fresh transaction is not called offline before peers
    // had time to ask for it. TransactionRecord::updateStatus makes the same test with its own
    // constant; change both together or the list and the details disagree.
    if (GetAdjustedTime() - static_cast<int64_t>(wtx.nReceivedTime) > 120 && wtx.GetRequestCount() == 0)
        return tr("%1/offline").arg(nDepth);
    if (nDepth < TransactionRecord::RECOMMENDED_CONFIRMATIONS)
        return tr("%1/unconfirmed").arg(nDepth);
    return tr("%1 confirmations").arg(nDepth);
}

std::string TransactionDesc::DecodeRemark(const CScript& scriptPubKey)
{
    std::string strRemark;
    if (CountOpReturns(scriptPubKey) != 1)
        return strRemark;
    // The text form is "OP_RETURN " and then the push; a bare OP_RETURN or a short number
    // leaves less than a pair, which adds nothing.
    const std::string strScript = scriptPubKey.ToString();
    // "OP_RETURN " is 10 characters long, so the push starts at index 10; the size test keeps
    // substr in range.
    const std::string strCode = strScript.size() > 10 ? strScript.substr(10) : std::string();
    LogPrintf("get OP_RETURN strCode=%s\n", strCode);
    // Two digits make one byte: "4869" gives 0x48 and 0x69, "Hi". The bound drops an odd last
    // digit and, written as i + 1, cannot underflow on an empty string as size() - 1 would.
    for (size_t i = 0; i + 1 < strCode.size(); i += 2) {
        const int hi = RemarkNibble(strCode[i]);
        const int lo = RemarkNibble(strCode[i + 1]);
        if (hi < 0 || lo < 0)
            continue; // a decimal sign or a blank is no byte
        const char c = static_cast<char>((hi << 4 | lo) & 0xff);
        LogPrintf("get OP_RETURN itoascii=%s\n", std::string(1, c));
        strRemark += c;
    }
    return strRemark;
}

QString TransactionDesc::toHTML(CWallet* wallet, CWalletTx& wtx, TransactionRecord* rec, int unit)
{
    // FormatTxStatus asserts the first lock and BookLabel relies on the second, so both stay held
    // until the text is finished. Taking them in the opposite order elsewhere could deadlock.
    LOCK2(cs_main, wallet->cs_wallet);
    QString strHTML;
    strHTML.reserve(4000);
    strHTML += "<html><font face='verdana, arial, helvetica, sans-serif'>";

    const int64_t nCredit = wtx.GetCredit(true);
    const int64_t nDebit = wtx.GetDebit();
    const int64_t nNet = nCredit - nDebit;
    const std::map<std::string, std::string>& mapValue = wtx.mapExtraValues;

    strHTML += Label(tr("Status")) + FormatTxStatus(wtx);
    const int nRequests = wtx.GetRequestCount();
    if (nRequests == 0)
        strHTML += tr(", has not been successfully broadcast yet");
    else if (nRequests > 0)
        strHTML += tr(", broadcast through %n node(s)", "", nRequests);
    strHTML += "<br>";

    strHTML += Label(tr("Date")) + (wtx.GetTxTime() ? GUIUtil::dateTimeStr(static_cast<qint64>(wtx.GetTxTime())) : QString()) + "<br>";

    // Where it came from.
    const std::string strFrom = ValueOf(mapValue, "from");
    // The first source that applies is used: generated coins, then the stored sender, then, for a
    // net receipt, the row's own address. Other transactions get no source line.
    if (wtx.IsCoinBase() || wtx.IsCoinStake()) {
        strHTML += Label(tr("Source")) + tr("Generated") + "<br>";
    } else if (!strFrom.empty()) {
        strHTML += Label(tr("From")) + GUIUtil::HtmlEscape(strFrom) + "<br>";
    } else if (nNet > 0) {
        // rec is read only in this branch, so it must not be null for a net receipt. Its address
        // is the row's, so two rows of one receipt can name different addresses here.
        CTovisanAddress address(rec->addressText);
        if (address.IsValid()) {
            const CTxDestination dest = address.Get();
            std::map<CTxDestination, std::string>::const_iterator it = wallet->mapAddressBook.find(dest);
            // An entry with an empty label still counts as an own address, which is why the
            // iterator is tested here: BookLabel returns an empty string both for that and for no
            // entry.
            if (it != wallet->mapAddressBook.end()) {
                strHTML += Label(tr("From")) + tr("unknown") + "<br>";
                strHTML += Label(tr("To")) + GUIUtil::HtmlEscape(rec->addressText);
                if (!it->second.empty())
                    strHTML += " (" + tr("own address") + ", " + tr("label") + ": " + GUIUtil::HtmlEscape(it->second) + ")";
                else
                    strHTML += " (" + tr("own address") + ")";
                strHTML += "<br>";
            }
        }
    }

    // Where it went, as the sender named it.
    const std::string strTo = ValueOf(mapValue, "to");
    if (!strTo.empty()) {
        strHTML += Label(tr("To"));
        CTovisanAddress address(strTo);
        if (address.IsValid()) {
            const std::string strLabel = BookLabel(wallet, address.Get());
            if (!strLabel.empty())
                strHTML += GUIUtil::HtmlEscape(strLabel) + " ";
        }
        strHTML += GUIUtil::HtmlEscape(strTo) + "<br>";
    }

    // Amounts.
    if (wtx.IsCoinBase() && nCredit == 0) {
        // nCredit is 0 here, so the value is summed again from the outputs to have a figure to
        // show beside the blocks left.
        int64_t nUnmatured = 0;
        for (const CTxOut& txout : wtx.vout)
            nUnmatured += wallet->GetCredit(txout);
        strHTML += Label(tr("Credit"));
        CBlockIndex* pindex = nullptr;
        if (wtx.GetDepthInMainChainINTERNAL(pindex) > 0)
            strHTML += TovisanUnits::formatWithUnit(unit, nUnmatured) + " (" +
                       tr("matures in %n more block(s)", "", wtx.GetBlocksToMaturity()) + ")";
        else
            strHTML += "(" + tr("not accepted") + ")";
        strHTML += "<br>";
    } else if (nNet > 0) {
        strHTML += Label(tr("Credit")) + TovisanUnits::formatWithUnit(unit, nNet) + "<br>";
    } else {
        // Both flags start true and fall at the first foreign entry. With all inputs ours this is
        // a payment whose foreign outputs are the payees, or a movement within the wallet if all
        // outputs are ours too. With a foreign input only our own inputs and outputs are listed.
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

        if (fAllFromMe) {
            for (const CTxOut& txout : wtx.vout) {
                if (wallet->IsMine(txout))
                    continue;
                CTxDestination address;
                // A stored "to" was already printed above, so the address is named here only
                // without one. A script with no destination still gets its debit line.
                if (strTo.empty() && ExtractDestination(txout.scriptPubKey, address)) {
                    strHTML += Label(tr("To"));
                    const std::string strLabel = BookLabel(wallet, address);
                    if (!strLabel.empty())
                        strHTML += GUIUtil::HtmlEscape(strLabel) + " ";
                    strHTML += GUIUtil::HtmlEscape(CTovisanAddress(address).ToString()) + "<br>";
                }
                strHTML += Label(tr("Debit")) + TovisanUnits::formatWithUnit(unit, -txout.nValue) + "<br>";
            }
            if (fAllToMe) {
                // What went to the payee: the outputs that are not change, judged now
                // (the cached figure may predate the payee's address-book entry). When
                // every output looks like change the payee cannot be told apart, and the
                // whole movement is shown instead of a payment of nothing.
                const int64_t nValue = nCredit - wallet->GetChange(wtx);
                // Inputs 100, an own payee 60 and change 39: nCredit is 99 and nValue 60, shown as
                // -60 and 60. Were both outputs change, nValue would be 0 and the lines would read
                // -100 and 99.
                const int64_t nDebitShown = nValue > 0 ? nValue : nDebit;
                const int64_t nCreditShown = nValue > 0 ? nValue : nCredit;
                strHTML += Label(tr("Debit")) + TovisanUnits::formatWithUnit(unit, -nDebitShown) + "<br>";
                strHTML += Label(tr("Credit")) + TovisanUnits::formatWithUnit(unit, nCreditShown) + "<br>";
            }
            // Inputs 100, a foreign output 70 and change 29 give a fee of 1; with the debit of 70
            // it makes up the net of -71. A stake whose outputs exceed its inputs can also come
            // here, and its negative difference is no fee.
            const int64_t nTxFee = nDebit - wtx.GetValueOut();
            if (nTxFee > 0)
                strHTML += Label(tr("Transaction fee")) + TovisanUnits::formatWithUnit(unit, -nTxFee) + "<br>";
        } else {
            for (const CTxIn& txin : wtx.vin)
                if (wallet->IsMine(txin))
                    strHTML += Label(tr("Debit")) + TovisanUnits::formatWithUnit(unit, -wallet->GetDebit(txin)) + "<br>";
            for (const CTxOut& txout : wtx.vout)
                if (wallet->IsMine(txout))
                    strHTML += Label(tr("Credit")) + TovisanUnits::formatWithUnit(unit, wallet->GetCredit(txout)) + "<br>";
        }
    }

    strHTML += Label(tr("Net amount")) + TovisanUnits::formatWithUnit(unit, nNet, true) + "<br>";

    const std::string strMessage = ValueOf(mapValue, "message");
    if (!strMessage.empty())
        strHTML += "<br><b>" + tr("Message") + ":</b><br>" + GUIUtil::HtmlEscape(strMessage, true) + "<br>";
    const std::string strComment = ValueOf(mapValue, "comment");
    if (!strComment.empty())
        strHTML += "<br><b>" + tr("Comment") + ":</b><br>" + GUIUtil::HtmlEscape(strComment, true) + "<br>";

    // The bare hash: what the node's commands and other wallets know the transaction by.
    strHTML += Label(tr("Transaction ID")) + QString::fromStdString(wtx.GetHash().GetHex()) + "<br>";

    // The 120 is written into the translated text and not taken from GetBlocksToMaturity, so a
    // change of the maturity rule has to be made here as well.
    if (wtx.IsCoinBase() || wtx.IsCoinStake())
        strHTML += "<br>" +
                   tr("Generated coins must mature 120 blocks before they can be spent. When you generated this block, it was "
                      "broadcast to the network to be added to the block chain. If it fails to get into the chain, its state "
                      "will change to \"not accepted\" and it won't be spendable. This may occasionally happen if another node "
                      "generates a block within a few seconds of yours.") +
                   "<br>";

    if (fDebug) {
        strHTML += "<hr><br>" + tr("Debug information") + "<br><br>";
        for (const CTxIn& txin : wtx.vin)
            if (wallet->IsMine(txin))
                strHTML += Label(tr("Debit")) + TovisanUnits::formatWithUnit(unit, -wallet->GetDebit(txin)) + "<br>";
        for (const CTxOut& txout : wtx.vout)
            if (wallet->IsMine(txout))
                strHTML += Label(tr("Credit")) + TovisanUnits::formatWithUnit(unit, wallet->GetCredit(txout)) + "<br>";

        strHTML += "<br><b>" + tr("Transaction") + ":</b><br>";
        strHTML += GUIUtil::HtmlEscape(wtx.ToString(), true);

        CTxDB txdb("r");
        strHTML += "<br><b>" + tr("Inputs") + ":</b>";
        strHTML += "<ul>";
        for (const CTxIn& txin : wtx.vin) {
            CTransaction prev;
            // The read comes first, since prev is empty until it succeeds; the range test then
            // guards the indexing below. An input that fails either is left out of the list.
            if (!txdb.ReadDiskTx(txin.prevout.hash, prev) || txin.prevout.n >= prev.vout.size())
                continue;
            const CTxOut& vout = prev.vout[txin.prevout.n];
            strHTML += "<li>";
            CTxDestination address;
            if (ExtractDestination(vout.scriptPubKey, address)) {
                const std::string strLabel = BookLabel(wallet, address);
                if (!strLabel.empty())
                    strHTML += GUIUtil::HtmlEscape(strLabel) + " ";
                strHTML += QString::fromStdString(CTovisanAddress(address).ToString());
            }
            strHTML += " " + tr("Amount") + "=" + TovisanUnits::formatWithUnit(unit, vout.nValue);
            strHTML += " IsMine=" + (wallet->IsMine(vout) ? tr("true") : tr("false")) + "</li>";
        }
        strHTML += "</ul>";
    }

    // The remark: a single OP_RETURN output's text, all such outputs in order. Escaped,
    // since anyone who pays the wallet writes it.
    std::string strRemark;
    // The bytes of all outputs are joined before decoding, so a UTF-8 character split between two
    // outputs still comes out whole.
    for (const CTxOut& txout : wtx.vout)
        strRemark += DecodeRemark(txout.scriptPubKey);
    if (!strRemark.empty())
        strHTML += Label(tr("Decode Remark")) +
                   GUIUtil::HtmlEscape(QString::fromUtf8(strRemark.data(), static_cast<int>(strRemark.size()))) + "<br>";

    strHTML += "</font></html>";
    return strHTML;
}
