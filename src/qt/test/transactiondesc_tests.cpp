// Transaction details: the HTML text of a row, and the remark decoding.
#include "transactiondesc.h"

#include "qt/test/transaction_test_util.h"
#include "test/log_capture.h"
#include "tovisanunits.h"
#include "transactionrecord.h"

#include <gtest/gtest.h>

using namespace qt_tx_test;

namespace {

// An OP_RETURN script carrying the text as one data push. How it is read back depends on the
// length of that push, see Remarks.
CScript Remark(const std::string& text)
{
    CScript s;
    s << OP_RETURN << std::vector<unsigned char>(text.begin(), text.end());
    return s;
}

// Each test puts a transaction into the wallet of the mined chain and looks for fragments of the
// generated HTML, so the wording, tags and amounts of toHTML are pinned literally.
class TransactionDescTest : public TxChainTest
{
protected:
    // The details of row nRow of the transaction (in QNL).
    std::string Html(const uint256& hash, int nRow = 0)
    {
        // Both locks are held from the lookup to the rendering, because wtx is a reference into
        // mapWallet and the rows are worked out from the same entry. cs_main is taken before
        // cs_wallet.
        LOCK2(cs_main, wallet->cs_wallet);
        CWalletTx& wtx = wallet->mapWallet.at(hash);
        QList<TransactionRecord> rows = TransactionRecord::decomposeTransaction(wallet.get(), wtx);
        EXPECT_LT(nRow, rows.size());
        return TransactionDesc::toHTML(wallet.get(), wtx, &rows[nRow], TovisanUnits::QNL).toStdString();
    }
    static bool Has(const std::string& html, const std::string& part) { return html.find(part) != std::string::npos; }
};

TEST_F(TransactionDescTest, FrameStatusDateAndIdentifier)
{
    // The input points to a transaction the wallet doesn't have, so nothing counts as spent from
    // it and the 2 QNL output shows as plain credit.
    const CTransaction tx = Tx({COutPoint(uint256(5), 0)}, {CTxOut(2 * COIN_, OwnScript())});
    const std::string html = Html(Add(tx, {}, true).GetHash());
    // With position 0, rfind can match only at the very start, which makes this a prefix test. The
    // closing tags checked next are 14 characters long.
    EXPECT_EQ(html.rfind("<html><font face='verdana, arial, helvetica, sans-serif'>", 0), 0u);
    EXPECT_EQ(html.substr(html.size() - 14), "</font></html>");
    // Untracked: no broadcast remark.
    EXPECT_TRUE(Has(html, "<b>Status:</b> 0/unconfirmed<br>"));
    EXPECT_TRUE(Has(html, "<b>Credit:</b> 2.00 QNL<br>"));
    EXPECT_TRUE(Has(html, "<b>Net amount:</b> +2.00 QNL<br>"));
    // The bare hash, as the node's commands know it; no remark line without a remark.
    EXPECT_TRUE(Has(html, "<b>Transaction ID:</b> " + tx.GetHash().GetHex() + "<br>"));
    EXPECT_FALSE(Has(html, "Decode Remark"));
}

TEST_F(TransactionDescTest, ReceivedToLabelledOwnAddress)
{
    const CScript labelled = OwnScript("Savings & <more>");
    // An empty label still makes an address-book entry, unlike the default null, so this is an own
    // address without a label and not change.
    const CScript unlabelled = OwnScript("");
    const CWalletTx& a = Add(Tx({COutPoint(uint256(6), 0)}, {CTxOut(COIN_, labelled)}));
    const CWalletTx& b = Add(Tx({COutPoint(uint256(7), 0)}, {CTxOut(COIN_, unlabelled)}));
    std::string html = Html(a.GetHash());
    EXPECT_TRUE(Has(html, "<b>From:</b> unknown<br><b>To:</b> " + AddressOf(labelled) +
                              " (own address, label: Savings &amp; &lt;more&gt;)<br>"));
    html = Html(b.GetHash());
    EXPECT_TRUE(Has(html, "<b>To:</b> " + AddressOf(unlabelled) + " (own address)<br>"));
    // A "from" value wins over the unknown sender.
    const CWalletTx& c = Add(Tx({COutPoint(uint256(8), 0)}, {CTxOut(COIN_, labelled)}), {{"from", "Bob <b>"}});
    html = Html(c.GetHash());
    EXPECT_TRUE(Has(html, "<b>From:</b> Bob &lt;b&gt;<br>"));
    EXPECT_FALSE(Has(html, "unknown"));
}

TEST_F(TransactionDescTest, PaymentToSelfAndPaymentsWithAndWithoutTo)
{
    const int64_t nIn3 = OwnCoinValue(3);
    const int64_t nFee = COIN_ / 100;
    // The labelled 7 QNL output is the payment and the unlabelled one is change, which is left out
    // of both sides. Debit is the input less change and fee, so 7.00, and Credit is 7.00 too. nFee
    // is 1000000, or 0.01 QNL.
    const CWalletTx& self = Add(Tx({OwnCoin(3)}, {CTxOut(7 * COIN_, OwnScript("mine")), CTxOut(nIn3 - 7 * COIN_ - nFee, OwnScript())}));
    std::string html = Html(self.GetHash());
    EXPECT_TRUE(Has(html, "<b>Debit:</b> -7.00 QNL<br><b>Credit:</b> 7.00 QNL<br><b>Transaction fee:</b> -0.01 QNL<br>"));

    const CScript payee = ForeignScript();
    wallet->SetAddressBookName(CTovisanAddress(AddressOf(payee)).Get(), "Carol");
    // The 1 QNL that the single output leaves over from the input is the fee; Debit shows the
    // amount without it.
    const CWalletTx& sent = Add(Tx({OwnCoin(4)}, {CTxOut(OwnCoinValue(4) - COIN_, payee)}));
    html = Html(sent.GetHash());
    EXPECT_TRUE(Has(html, "<b>To:</b> Carol " + AddressOf(payee) + "<br><b>Debit:</b> -" +
                              TovisanUnits::format(TovisanUnits::QNL, OwnCoinValue(4) - COIN_).toStdString() + " QNL<br>"));
    EXPECT_TRUE(Has(html, "<b>Transaction fee:</b> -1.00 QNL<br>"));

    // A "to" value replaces the per-output To lines.
    const CWalletTx& sentTo = Add(Tx({OwnCoin(5)}, {CTxOut(OwnCoinValue(5), payee)}), {{"to", "shop"}});
    html = Html(sentTo.GetHash());
    EXPECT_TRUE(Has(html, "<b>To:</b> shop<br>"));
    // First and last match coincide, so there is exactly one To line. The output equals the input,
    // so the fee is 0 and its line is left out.
    EXPECT_EQ(html.find("<b>To:</b>"), html.rfind("<b>To:</b>"));
    EXPECT_FALSE(Has(html, "Transaction fee"));
}

TEST_F(TransactionDescTest, GeneratedCoins)
{
    const std::string html = Html(CoinbaseAt(2).GetHash());
    EXPECT_TRUE(Has(html, "<b>Source:</b> Generated<br>"));
    // The 2 remaining blocks follow from the height the fixture mines to; another chain length
    // would change this number.
    EXPECT_TRUE(Has(html, "<b>Credit:</b> " + TovisanUnits::formatWithUnit(TovisanUnits::QNL, CoinbaseAt(2).GetValueOut()).toStdString() +
                              " (matures in 2 more block(s))<br>"));
    EXPECT_TRUE(Has(html, "<br>Generated coins must mature 120 blocks before they can be spent."));
    EXPECT_TRUE(Has(html, "its state will change to \"not accepted\" and it won't be spendable."));

    // The same coinbase off the main chain.
    const uint256 hashCoinbase = CoinbaseAt(2).GetHash();
    // A copy, so that the wallet's own entry keeps its real block. Html can't be used for it,
    // since it looks up the stored entry by hash.
    CWalletTx off;
    {
        LOCK(wallet->cs_wallet);
        off = wallet->mapWallet.at(hashCoinbase);
    }
    // No block of the chain has this hash, so the transaction counts as outside the main chain.
    off.hashBlock = uint256(4242);
    TransactionRecord rec(off.GetHash(), 0);
    LOCK2(cs_main, wallet->cs_wallet);
    EXPECT_TRUE(Has(TransactionDesc::toHTML(wallet.get(), off, &rec, TovisanUnits::QNL).toStdString(), "<b>Credit:</b> (not accepted)<br>"));
}

// An immature stake is credited 0, so it shows the all-from-me lines: a zero Debit for
// the empty output, no fee, and minus the staked input as the net amount.
TEST_F(TransactionDescTest, ImmatureStakeShowsTheSpendingView)
{
    const int64_t nIn = OwnCoinValue(1);
    // The empty first output marks a stake. The second returns the input plus 2 QNL, but as
    // nothing is credited yet, the net amount is 0 - nIn and not +2.00.
    const CWalletTx& stake = Add(Tx({OwnCoin(1)}, {CTxOut(0, CScript()), CTxOut(nIn + 2 * COIN_, scriptPubKey)}));
    const std::string html = Html(stake.GetHash());
    EXPECT_TRUE(Has(html, "<b>Source:</b> Generated<br>"));
    EXPECT_TRUE(Has(html, "<b>Debit:</b> 0.00 QNL<br>"));
    EXPECT_FALSE(Has(html, "Transaction fee"));
    EXPECT_TRUE(Has(html, "<b>Net amount:</b> -" + TovisanUnits::formatWithUnit(TovisanUnits::QNL, nIn).toStdString()));
}

TEST_F(TransactionDescTest, RowsOfOneTransactionShowTheSameDetails)
{
    // Two foreign outputs give two rows, so rows 0 and 1 both exist. Together they pay the input
    // less 1 QNL, which is the fee.
    const CWalletTx& two = Add(Tx({OwnCoin(6)}, {CTxOut(COIN_, ForeignScript()), CTxOut(OwnCoinValue(6) - 2 * COIN_, ForeignScript())}));
    const std::string first = Html(two.GetHash(), 0), second = Html(two.GetHash(), 1);
    const std::string hex = two.GetHash().GetHex();
    EXPECT_TRUE(Has(first, "<b>Transaction ID:</b> " + hex + "<br>"));
    // No row number is appended to the hash.
    EXPECT_FALSE(Has(first, hex + "-"));
    EXPECT_EQ(first, second);
}

// A payment to oneself whose outputs all look like change (no address-book entry) shows
// what moved, not a payment of nothing.
TEST_F(TransactionDescTest, PaymentToSelfWithoutLabelsShowsWhatMoved)
{
    const int64_t nIn = OwnCoinValue(7);
    const int64_t nFee = COIN_ / 100;
    // Leaving out both outputs as change would leave nothing to show. Debit is therefore the whole
    // input and Credit the sum of the outputs: 3 + (nIn - 3 - 0.01) = nIn - 0.01.
    const CWalletTx& self = Add(Tx({OwnCoin(7)}, {CTxOut(3 * COIN_, OwnScript()), CTxOut(nIn - 3 * COIN_ - nFee, OwnScript())}));
    const std::string html = Html(self.GetHash());
    EXPECT_FALSE(Has(html, "<b>Debit:</b> 0.00 QNL")) << html;
    EXPECT_FALSE(Has(html, "<b>Credit:</b> 0.00 QNL")) << html;
    EXPECT_TRUE(Has(html, "<b>Debit:</b> -" + TovisanUnits::formatWithUnit(TovisanUnits::QNL, nIn).toStdString() +
                              "<br><b>Credit:</b> " + TovisanUnits::formatWithUnit(TovisanUnits::QNL, nIn - nFee).toStdString() +
                              "<br><b>Transaction fee:</b> -0.01 QNL<br>"))
        << html;
}

TEST_F(TransactionDescTest, Remarks)
{
    struct Case {
        const char* name;
        std::vector<CScript> outputs;
        std::string remark;
    };
    // A second OP_RETURN makes the whole output drop out, its readable hello included, so only the
    // other output's world! is left.
    CScript twoReturns = Remark("hello");
    twoReturns << OP_RETURN;
    // A push of four bytes or fewer is written as a decimal number, whose digits are
    // then read as hex: "ab" is 25185, so the bytes 0x25 0x18.
    CScript shortPush;
    shortPush << OP_RETURN << std::vector<unsigned char>{'a', 'b'};
    CScript bare;
    bare << OP_RETURN;
    CScript oneDigit;
    // This push reads as the single digit 1, and one hex digit doesn't make a byte.
    oneDigit << OP_RETURN << OP_1;
    const std::vector<Case> cases = {
        {"one remark", {Remark("hello")}, "hello"},
        {"two outputs joined", {Remark("hello"), Remark(" world")}, "hello world"},
        {"two OP_RETURN add nothing", {twoReturns, Remark("world!")}, "world!"},
        {"bare OP_RETURN", {bare}, ""},
        {"one-digit push", {oneDigit}, ""},
        {"escaped", {Remark("<b>x</b>")}, "&lt;b&gt;x&lt;/b&gt;"},
    };
    // Counts up so that each case spends its own made-up input.
    uint32_t n = 100;
    for (const Case& c : cases) {
        // The own output of 1 QNL gives the wallet a row to show; the remark outputs carry no
        // value.
        std::vector<CTxOut> outs = {CTxOut(COIN_, OwnScript())};
        for (const CScript& s : c.outputs)
            outs.push_back(CTxOut(0, s));
        const CWalletTx& wtx = Add(Tx({COutPoint(uint256(n++), 0)}, outs));
        if (c.remark.empty())
            EXPECT_FALSE(Has(Html(wtx.GetHash()), "Decode Remark")) << c.name;
        else
            EXPECT_TRUE(Has(Html(wtx.GetHash()), "<b>Decode Remark:</b> " + c.remark + "<br>")) << c.name;
    }
    EXPECT_EQ(TransactionDesc::DecodeRemark(shortPush), "\x25\x18");

    // Has to exist before the calls whose log lines are checked below.
    LogCapture log;
    // Script numbers are little-endian: hi is 0x68 0x69, read as 0x6968 = 26984, whose digits pair
    // up as 0x26 0x98. With five bytes, hello is over the limit, stays hex and decodes to itself.
    EXPECT_EQ(TransactionDesc::DecodeRemark(Remark("hi")), "\x26\x98"); // 26984
    EXPECT_EQ(TransactionDesc::DecodeRemark(Remark("hello")), "hello");
    const std::string text = log.Text();
    // 68656c6c6f is hello in hex. Each decoded character is then logged on its own line; the first
    // and the last are checked.
    EXPECT_NE(text.find("get OP_RETURN strCode=68656c6c6f\n"), std::string::npos);
    EXPECT_NE(text.find("get OP_RETURN itoascii=h\n"), std::string::npos);
    EXPECT_NE(text.find("get OP_RETURN itoascii=o\n"), std::string::npos);
}

TEST_F(TransactionDescTest, DebugSectionListsReadableInputs)
{
    const CScript payee = ForeignScript();
    // The wallet has the coinbase of block 7 but not the transaction behind the second input,
    // which therefore adds nothing to Debit and gets no entry in the list.
    const CWalletTx& sent = Add(Tx({OwnCoin(7), COutPoint(uint256(31337), 0)}, {CTxOut(COIN_, payee)}));
    // The pre-mined coinbases pay this key, so its label stands before the address in the input
    // list.
    wallet->SetAddressBookName(CKeyID(key.GetPubKey().GetID()), "harness");
    // fDebug is global. The test sets it both ways and puts the old value back before the last
    // checks, so later tests aren't affected.
    const bool fSaved = fDebug;
    fDebug = false;
    EXPECT_FALSE(Has(Html(sent.GetHash()), "Debug information"));
    fDebug = true;
    const std::string html = Html(sent.GetHash());
    fDebug = fSaved;
    EXPECT_TRUE(Has(html, "<hr><br>Debug information<br><br><b>Debit:</b> -" +
                              TovisanUnits::formatWithUnit(TovisanUnits::QNL, OwnCoinValue(7)).toStdString() + "<br>"));
    EXPECT_TRUE(Has(html, "<br><b>Transaction:</b><br>"));
    // Only the readable input: the coinbase of block 7, paid to the labelled key.
    EXPECT_TRUE(Has(html, "<b>Inputs:</b><ul><li>harness " + CTovisanAddress(key.GetPubKey().GetID()).ToString() + " Amount=" +
                              TovisanUnits::formatWithUnit(TovisanUnits::QNL, OwnCoinValue(7)).toStdString() + " IsMine=true</li></ul>"));
}

} // namespace
