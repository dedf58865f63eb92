// The coin control dialog on a real chain with file-backed wallets: its form and
// columns, the tree and list views (change filed under its origin), the figures of a
// choice, bulk changes, sorting by header clicks, keys and the copy actions.
#include "test_util.h"
#include "wallet_chain.h"

#include "coincontroldialog.h"
#include "coincontroltreewidget.h"
#include "optionsmodel.h"
#include "tovisanunits.h"
#include "walletmodel.h"

#include "base58.h"
#include "coincontrol.h"
#include "key.h"
#include "wallettx.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <functional>
#include <memory>

using QuarnelQtTest::WalletChain;

namespace {

// Amounts are counted in the smallest unit: 2 * COIN_ is 200000000 and is displayed as 2.00 QNL.
const qint64 COIN_ = 100000000;

// Gives the text that the tree shows in its address column, for looking up and comparing rows.
QString AddressOf(const CTxDestination& dest)
{
    return QString::fromStdString(CTovisanAddress(dest).ToString());
}

// A new compressed key of the wallet (the wallet itself may make uncompressed ones).
CTxDestination NewKeyOf(CWallet& wallet)
{
    CKey key;
    key.MakeNewKey(true);
    LOCK(wallet.cs_wallet);
    // The key goes in without an address book entry, which is why coins sent to it show "(no
    // label)" unless the caller names the address. Being compressed, it counts 148 bytes per input
    // in the size estimates below.
    wallet.AddKeyPubKey(key, key.GetPubKey());
    return key.GetPubKey().GetID();
}

// Pays each amount to dest in one transaction from the miner.
bool Pay(CWallet& miner, const CTxDestination& dest, const std::vector<qint64>& vAmounts)
{
    CScript script;
    script.SetDestination(dest);
    // One output per amount, all with the same script. Amounts of 1, 2 and 3 therefore become
    // three coins with one transaction hash, told apart only by their output number.
    std::vector<std::pair<CScript, int64_t>> vecSend;
    for (qint64 n : vAmounts)
        vecSend.push_back(std::make_pair(script, n));
    CWalletTx wtx;
    CReserveKey reservekey(&miner);
    int64_t nFee = 0;
    // The commit needs what CreateTransaction put into wtx and reservekey, so it runs only if that
    // succeeded. The payment then waits for the caller's MinePool().
    return miner.CreateTransaction(vecSend, wtx, reservekey, nFee) && miner.CommitTransaction(wtx, reservekey);
}

// The name must belong to a label inside the dialog, as the result of the search is used directly.
QString Label(QDialog& dialog, const char* name)
{
    return dialog.findChild<QLabel*>(name)->text();
}

QTreeWidget* Tree(QDialog& dialog)
{
    return dialog.findChild<QTreeWidget*>("treeWidget");
}

// Runs fn as soon as the next popup menu is open, then closes it.
void OnNextMenu(std::function<void(QMenu*)> fn)
{
    // Has to be called before the menu is opened, because an open menu blocks its caller. The
    // timer then fires in the menu's own event loop, and closing the menu lets the blocked call
    // return. If no popup is active at that moment, fn is not run.
    QTimer::singleShot(0, [fn] {
        QMenu* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu) {
            fn(menu);
            menu->close();
        }
    });
}

// Returns the first action whose text matches exactly, or null, which the callers check before
// triggering it.
QAction* ActionNamed(QWidget* widget, const QString& text)
{
    for (QAction* action : widget->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

void ResetCoinControl()
{
    // The choice and the amounts to pay are static members of the dialog class, so they outlive
    // any one dialog and would carry over into the next case.
    CoinControlDialog::coinControl->SetNull();
    CoinControlDialog::payAmounts.clear();
}

// A chain with a payer wallet: three coins of 1, 2 and 3 to address X (no label), one
// coin of 4 to address Y ("Shop") that was spent with change, and one coin of 5 to an
// uncompressed key U.
struct Fixture {
    // Members are destroyed in reverse order, so the model goes first, then the options it points
    // to, and the chain with its wallets last. Keep this order when adding members.
    WalletChain chain;
    // Both wallet pointers come from chain.NewWallet() and stay null until Start() has run. The
    // fixture does not delete them.
    wallet_test::TestWallet* miner = nullptr;
    wallet_test::TestWallet* payer = nullptr;
    CTxDestination x, y, u;
    std::unique_ptr<OptionsModel> options;
    std::unique_ptr<WalletModel> model;

    // Builds the whole scenario and stops with false at the first step that fails, so a case must
    // check the result before it uses any member. It also clears the coin control state, so a case
    // makes its own choice after this call, not before.
    bool Start()
    {
        ResetCoinControl();
        if (!chain.Start())
            return false;
        miner = chain.NewWallet("miner.dat", true);
        payer = chain.NewWallet("payer.dat", false);
        // The miner needs mined funds first: it pays out 6 to X, 4 to Y and 5 to U, 15 coins in
        // all, plus fees.
        if (!chain.Mine(4))
            return false;
        x = NewKeyOf(*payer);
        y = NewKeyOf(*payer);
        CKey key;
        // False asks for an uncompressed key. Its longer public key makes an input larger, and
        // figures() expects 180 bytes for it instead of 148.
        key.MakeNewKey(false);
        {
            LOCK(payer->cs_wallet);
            payer->AddKeyPubKey(key, key.GetPubKey());
        }
        u = key.GetPubKey().GetID();
        // Y is the only address given a name, so "Shop" in the tree can come only from here.
        payer->SetAddressBookName(y, "Shop");
        if (!Pay(*miner, x, {COIN_, 2 * COIN_, 3 * COIN_}) || !Pay(*miner, y, {4 * COIN_}) ||
            !Pay(*miner, u, {5 * COIN_}) || !chain.MinePool())
            return false;
        // Spend Y's coin: its change is filed under Y.
        CCoinControl cc;
        // Limits the spending below to Y's coin. Without this choice the wallet could take a coin
        // of X or U, and the totals that the cases expect would no longer hold.
        if (!ChooseOutputsTo(cc, y))
            return false;
        CScript scriptPay;
        scriptPay.SetDestination(NewKeyOf(*miner));
        CWalletTx wtx;
        CReserveKey reservekey(payer);
        int64_t nFee = 0;
        // Half a coin out of 4 leaves just under 3.5 as change, on an address of the payer other
        // than Y. The MinePool() that follows is the second one since X was paid, which gives X's
        // coins the two confirmations that treeAndListViews() expects.
        if (!payer->CreateTransaction({{scriptPay, COIN_ / 2}}, wtx, reservekey, nFee, &cc) ||
            !payer->CommitTransaction(wtx, reservekey) || !chain.MinePool())
            return false;
        options = std::make_unique<OptionsModel>();
        // The unit is a stored setting: another case may have changed it.
        options->setData(options->index(OptionsModel::RowDisplayUnit), TovisanUnits::QNL, Qt::EditRole);
        model = std::make_unique<WalletModel>(payer, options.get());
        return true;
    }

    // The payer's unspent outputs to dest.
    bool ChooseOutputsTo(CCoinControl& cc, const CTxDestination& dest)
    {
        // Adds to whatever cc already holds. Spent outputs and scripts without a readable
        // destination are passed over, and false means that nothing matched.
        bool fAny = false;
        LOCK(payer->cs_wallet);
        for (const auto& item : payer->mapWallet)
            for (unsigned int n = 0; n < item.second.vout.size(); n++) {
                CTxDestination d;
                if (!item.second.IsSpent(n) && ExtractDestination(item.second.vout[n].scriptPubKey, d) && d == dest) {
                    cc.Choose(COutPoint(item.first, n));
                    fAny = true;
                }
            }
        return fAny;
    }

    // Finds an output by destination and exact amount, spent or not, and returns the first match
    // in map order. The pair should therefore be unique, as 1, 2 and 3 are for X. Without a match
    // the result is a null outpoint, which can be tested with IsNull().
    COutPoint OutputOf(const CTxDestination& dest, qint64 nValue)
    {
        LOCK(payer->cs_wallet);
        for (const auto& item : payer->mapWallet)
            for (unsigned int n = 0; n < item.second.vout.size(); n++) {
                CTxDestination d;
                if (item.second.vout[n].nValue == nValue && ExtractDestination(item.second.vout[n].scriptPubKey, d) &&
                    d == dest)
                    return COutPoint(item.first, n);
            }
        return COutPoint();
    }
};

// Looks at top-level rows only, which in tree mode are the address groups. The row belongs to the
// tree and is freed when a change of mode rebuilds it, so look it up again after a switch.
QTreeWidgetItem* TopRowWithAddress(QTreeWidget* tree, const QString& address)
{
    for (int i = 0; i < tree->topLevelItemCount(); i++)
        if (tree->topLevelItem(i)->text(CoinControlDialog::COLUMN_ADDRESS) == address)
            return tree->topLevelItem(i);
    return nullptr;
}

} // namespace

// A case that needs coins starts its own Fixture, with a new chain and new wallets, while the form
// and the closing keys are tested without a model. Rows are read by column number: 0 check box, 1
// amount, 2 label, 3 address, 4 date, 5 confirmations, 6 transaction hash, 7 output number, 8
// padded amount.
class CoinControlDialogTests : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this after each case, including one that a failed check has ended early.
    void cleanup() { ResetCoinControl(); }

    void form()
    {
        CoinControlDialog dialog;
        QCOMPARE(dialog.windowTitle(), QString("Coin Control"));
        QCOMPARE(dialog.size(), QSize(1000, 500));
        QTreeWidget* tree = Tree(dialog);
        QVERIFY(qobject_cast<CoinControlTreeWidget*>(tree));
        QCOMPARE(tree->parentWidget(), &dialog);
        QCOMPARE(tree->columnCount(), 9);
        const QStringList headers = {"", "Amount", "Label", "Address", "Date", "Confirmations"};
        const int widths[] = {84, 100, 170, 290, 110, 100};
        for (int i = 0; i < 6; i++) {
            QCOMPARE(tree->headerItem()->text(i), headers[i]);
            QCOMPARE(tree->columnWidth(i), widths[i]);
            QVERIFY(!tree->isColumnHidden(i));
        }
        QCOMPARE(tree->headerItem()->toolTip(5), QString("Confirmed"));
        // The hidden columns carry the transaction hash, the output number and the padded amount,
        // which identify and order a coin but are not meant for display.
        for (int i = 6; i < 9; i++)
            QVERIFY(tree->isColumnHidden(i));
        // Qt's own sorting stays off because the dialog handles header clicks itself. That is how
        // a click on the check box column can leave the order alone in sortingByHeaderClicks().
        QVERIFY(!tree->isSortingEnabled());
        QVERIFY(!tree->header()->stretchLastSection());
        QCOMPARE(tree->header()->sortIndicatorSection(), 1);
        QCOMPARE(tree->header()->sortIndicatorOrder(), Qt::DescendingOrder);
        QCOMPARE(tree->contextMenuPolicy(), Qt::CustomContextMenu);

        const struct {
            const char* caption;
            const char* captionText;
            const char* value;
            const char* valueText;
            bool fEnabled;
        } labels[] = {
            {"labelCoinControlQuantityText", "Quantity:", "labelCoinControlQuantity", "0", true},
            {"labelCoinControlBytesText", "Bytes:", "labelCoinControlBytes", "0", true},
            {"labelCoinControlAmountText", "Amount:", "labelCoinControlAmount", "0.00 QNL", true},
            {"labelCoinControlFeeText", "Fee:", "labelCoinControlFee", "0.00 QNL", true},
            {"labelCoinControlLowOutputText", "Low Output:", "labelCoinControlLowOutput", "no", false},
            {"labelCoinControlAfterFeeText", "After Fee:", "labelCoinControlAfterFee", "0.00 QNL", true},
            {"labelCoinControlChangeText", "Change:", "labelCoinControlChange", "0.00 QNL", false},
        };
        // Low Output and Change start disabled together with their captions, since they mean
        // something only once there is an amount to pay. The single action on each value is its
        // copy entry, which copies() triggers.
        for (const auto& l : labels) {
            QLabel* caption = dialog.findChild<QLabel*>(l.caption);
            QLabel* value = dialog.findChild<QLabel*>(l.value);
            QVERIFY2(caption && value, l.value);
            QCOMPARE(caption->text(), QString(l.captionText));
            QCOMPARE(caption->styleSheet(), QString("font-weight:bold;"));
            QCOMPARE(value->text(), QString(l.valueText));
            QCOMPARE(value->isEnabled(), l.fEnabled);
            QCOMPARE(caption->isEnabled(), l.fEnabled);
            QCOMPARE(value->font().family(), QString("Monospace"));
            QCOMPARE(value->font().pointSize(), 10);
            QCOMPARE(value->contextMenuPolicy(), Qt::ActionsContextMenu);
            QCOMPARE(value->actions().size(), 1);
            QVERIFY(value->textInteractionFlags() & Qt::TextSelectableByMouse);
        }
        QCOMPARE(dialog.findChild<QPushButton*>("pushButtonSelectAll")->text(), QString("(un)select all"));
        QVERIFY(dialog.findChild<QRadioButton*>("radioTreeMode")->isChecked());
        QCOMPARE(dialog.findChild<QRadioButton*>("radioListMode")->text(), QString("List mode"));
        QDialogButtonBox* box = dialog.findChild<QDialogButtonBox*>("buttonBox");
        QCOMPARE(box->buttons().size(), 1);
        QVERIFY(box->button(QDialogButtonBox::Ok));

        // Whole pads are put in front until the length is reached. A longer text stays as it is,
        // and a pad of two characters can overshoot: "1" grows to "ab1" and then to "abab1", five
        // characters where four were asked for.
        QCOMPARE(CoinControlDialog::strPad("12", 5, " "), QString("   12"));
        QCOMPARE(CoinControlDialog::strPad("123456", 5, " "), QString("123456"));
        QCOMPARE(CoinControlDialog::strPad("1", 4, "ab"), QString("abab1"));

        // No model: nothing is built or computed.
        dialog.setModel(nullptr);
        QCOMPARE(tree->topLevelItemCount(), 0);
        // Without a model the call leaves the labels as they were, so the initial text is still
        // there.
        CoinControlDialog::updateLabels(nullptr, &dialog);
        QCOMPARE(Label(dialog, "labelCoinControlAmount"), QString("0.00 QNL"));
    }

    void treeAndListViews()
    {
        Fixture f;
        QVERIFY(f.Start());
        const COutPoint two = f.OutputOf(f.x, 2 * COIN_);
        QVERIFY(!two.IsNull());
        // Chosen before the dialog gets its model, so the check marks below must come from the
        // existing choice and not from a click.
        CoinControlDialog::coinControl->Choose(two);

        CoinControlDialog dialog;
        dialog.setModel(f.model.get());
        QTreeWidget* tree = Tree(dialog);
        QVERIFY(tree->isEnabled());
        QCOMPARE(tree->topLevelItemCount(), 3); // X, Y, U

        // X: three coins, one chosen: partly checked and expanded.
        QTreeWidgetItem* rowX = TopRowWithAddress(tree, AddressOf(f.x));
        QVERIFY(rowX);
        QCOMPARE(rowX->childCount(), 3);
        QCOMPARE(rowX->text(0), QString("(3)"));
        QCOMPARE(rowX->text(1), QString("6.00"));
        QCOMPARE(rowX->text(2), QString("(no label)"));
        // The amount in the smallest unit, padded to 15 characters so that comparing texts orders
        // like comparing numbers. Without the padding, "1000000000" would sort before "500000000".
        QCOMPARE(rowX->text(8), QString("      600000000"));
        QCOMPARE(rowX->checkState(0), Qt::PartiallyChecked);
        QVERIFY(rowX->isExpanded());
        // With this flag Qt derives the group's check state from its coins, and passes a state set
        // on the group down to them.
        QVERIFY(rowX->flags() & Qt::ItemIsAutoTristate);
        for (int i = 0; i < 9; i++)
            QCOMPARE(rowX->background(i).color(), QColor(248, 247, 246));
        // Coins inside the group by amount, largest first; their own address is the group's.
        QCOMPARE(rowX->child(0)->text(1), QString("3.00"));
        QCOMPARE(rowX->child(2)->text(1), QString("1.00"));
        // The coins are listed as 3, 2 and 1, so the chosen coin of 2 is the middle child.
        QTreeWidgetItem* coinTwo = rowX->child(1);
        QCOMPARE(coinTwo->checkState(0), Qt::Checked);
        QVERIFY(coinTwo->text(2).isEmpty());
        QVERIFY(coinTwo->text(3).isEmpty());
        QCOMPARE(coinTwo->text(6), QString::fromStdString(two.hash.GetHex()));
        QCOMPARE(coinTwo->text(7), QString::number(two.n));
        QCOMPARE(coinTwo->text(8), QString("      200000000"));
        // Padded to eight characters for the same reason as the amount: the column sorts as text.
        QCOMPARE(coinTwo->text(5), QString("       2"));
        const CWalletTx& wtxTwo = f.payer->mapWallet.at(two.hash);
        QCOMPARE(coinTwo->text(4),
                 QDateTime::fromSecsSinceEpoch(wtxTwo.GetTxTime(), Qt::UTC).toString("yy-MM-dd hh:mm"));
        // Checks the shape apart from the format string, so a date that came out empty on both
        // sides would not pass.
        QVERIFY(QRegularExpression("^\\d\\d-\\d\\d-\\d\\d \\d\\d:\\d\\d$").match(coinTwo->text(4)).hasMatch());
        // A coin row has no children and thus no automatic tristate. The exact comparison also
        // rules out flags such as editing or dragging.
        QCOMPARE(coinTwo->flags(), Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);

        // Y: only the change of its spent coin, labelled as such.
        QTreeWidgetItem* rowY = TopRowWithAddress(tree, AddressOf(f.y));
        QVERIFY(rowY);
        QCOMPARE(rowY->text(2), QString("Shop"));
        QCOMPARE(rowY->childCount(), 1);
        QTreeWidgetItem* change = rowY->child(0);
        QCOMPARE(change->text(2), QString("(change)"));
        QCOMPARE(change->toolTip(2), QString("change from Shop (%1)").arg(AddressOf(f.y)));
        // A coin shows its own address only if it differs from that of its group. The change does,
        // while X's coins leave the column empty.
        QVERIFY(!change->text(3).isEmpty());
        QVERIFY(change->text(3) != AddressOf(f.y));
        // A group opens by itself only if one of its coins is chosen, and none of Y's is.
        QVERIFY(!rowY->isExpanded());
        QCOMPARE(rowY->checkState(0), Qt::Unchecked);

        // Groups by amount, largest first: U (5), X (6)... X first.
        QCOMPARE(tree->topLevelItem(0), rowX);

        // List mode: every coin at top level, labels of their own address. The rebuild
        // frees the old rows.
        const QString twoHash = coinTwo->text(6);
        dialog.findChild<QRadioButton*>("radioListMode")->setChecked(true);
        // Three coins of X, the change and the coin of U.
        QCOMPARE(tree->topLevelItemCount(), 5);
        int nChosen = 0;
        for (int i = 0; i < tree->topLevelItemCount(); i++) {
            QTreeWidgetItem* item = tree->topLevelItem(i);
            QCOMPARE(item->childCount(), 0);
            QVERIFY(!item->text(3).isEmpty());
            if (item->text(3) == AddressOf(f.x))
                QCOMPARE(item->text(2), QString("(no label)"));
            // The hash alone would match all three coins of X, which come from one transaction, so
            // the output number is compared as well.
            if (item->text(6) == twoHash && item->text(7) == QString::number(two.n))
                nChosen += item->checkState(0) == Qt::Checked;
        }
        QCOMPARE(nChosen, 1);
        // Largest first: 5 to U first, then the 3.5-ish change, 3, 2, 1.
        QCOMPARE(tree->topLevelItem(0)->text(1), QString("5.00"));
        QCOMPARE(tree->topLevelItem(4)->text(1), QString("1.00"));
        // Back to the tree.
        dialog.findChild<QRadioButton*>("radioTreeMode")->setChecked(true);
        QCOMPARE(tree->topLevelItemCount(), 3);
    }

    void figures()
    {
        Fixture f;
        QVERIFY(f.Start());
        const COutPoint one = f.OutputOf(f.x, COIN_);
        const COutPoint two = f.OutputOf(f.x, 2 * COIN_);
        const COutPoint five = f.OutputOf(f.u, 5 * COIN_);
        QVERIFY(!one.IsNull() && !two.IsNull() && !five.IsNull());

        // The send page's box: the dialog's labels plus the insufficient-funds label.
        CoinControlDialog dialog;
        // The dialog has no such label of its own. updateLabels() finds its labels by object name,
        // so adding one here is enough, and the dialog deletes it as its child.
        QLabel* insuff = new QLabel(&dialog);
        insuff->setObjectName("labelCoinControlInsuffFunds");

        // One row is a choice of coins plus the amounts to pay, followed by the expected figures.
        // Amounts are in the smallest unit, and the flags stand for a low output, red bytes, red
        // change and the insufficient-funds label.
        struct Case {
            const char* name;
            std::vector<COutPoint> chosen;
            QList<qint64> pay;
            const char* quantity;
            const char* bytes;
            qint64 amount, fee, afterFee, change;
            bool fLow, fBytesRed, fChangeRed, fInsuff;
        };
        // The fee expected for each of these small transactions, all below 1000 bytes.
        // manyInputsTurnTheBytesRed() covers a larger one.
        const qint64 F = 10000;
        // The size is 148 bytes per compressed input or 180 per uncompressed one, 34 per output
        // and 10 more. One input, one entry and change give 148 + 2 * 34 + 10 = 226. A change of
        // exactly 0 drops its output, leaving 192, while an entry of 0 still adds one, giving 260.
        // The last row is 148 + 180 + 68 + 10 = 406. Change is the amount less fee and payments:
        // 100000000 - 10000 - 50000000 = 49990000. It turns red from 1 to 999999, but not at 0 or
        // 1000000.
        const std::vector<Case> cases = {
            {"nothing chosen", {}, {}, "0", "0", 0, 0, 0, 0, false, false, false, false},
            {"nothing chosen, a low entry", {}, {500000}, "0", "0", 0, 0, 0, 0, true, false, false, false},
            {"one compressed, one entry", {one}, {COIN_ / 2}, "1", "~226", COIN_, F, COIN_ - F, COIN_ / 2 - F, false, false, false, false},
            {"change exactly 0", {one}, {COIN_ - F}, "1", "~192", COIN_, F, COIN_ - F, 0, false, false, false, false},
            {"change 1", {one}, {COIN_ - F - 1}, "1", "~226", COIN_, F, COIN_ - F, 1, false, false, true, false},
            {"change 999999", {one}, {COIN_ - F - 999999}, "1", "~226", COIN_, F, COIN_ - F, 999999, false, false, true, false},
            {"change 1000000", {one}, {COIN_ - F - 1000000}, "1", "~226", COIN_, F, COIN_ - F, 1000000, false, false, false, false},
            {"negative change", {one}, {2 * COIN_}, "1", "~226", COIN_, F, COIN_ - F, -COIN_ - F, false, false, false, true},
            {"an entry of 0 adds 34 bytes", {one}, {0, COIN_ / 2}, "1", "~260", COIN_, F, COIN_ - F, COIN_ / 2 - F, false, false, false, false},
            {"no entries count as one", {one}, {}, "1", "~226", COIN_, F, COIN_ - F, 0, false, false, false, false},
            {"uncompressed key", {two, five}, {}, "2", "~406", 7 * COIN_, F, 7 * COIN_ - F, 0, false, false, false, false},
        };
        for (const Case& c : cases) {
            // The choice is emptied and the list of amounts replaced for each row, so no row
            // depends on the one before it.
            CoinControlDialog::coinControl->SetNull();
            for (const COutPoint& out : c.chosen)
                CoinControlDialog::coinControl->Choose(out);
            CoinControlDialog::payAmounts = c.pay;
            CoinControlDialog::updateLabels(f.model.get(), &dialog);
            QVERIFY2(Label(dialog, "labelCoinControlQuantity") == c.quantity, c.name);
            QVERIFY2(Label(dialog, "labelCoinControlBytes") == c.bytes, c.name);
            // Unit 0 must agree with the QNL unit that Start() stored in the options, as the
            // labels are written in the unit of the options.
            QVERIFY2(Label(dialog, "labelCoinControlAmount") == TovisanUnits::formatWithUnit(0, c.amount), c.name);
            QVERIFY2(Label(dialog, "labelCoinControlFee") == TovisanUnits::formatWithUnit(0, c.fee), c.name);
            QVERIFY2(Label(dialog, "labelCoinControlAfterFee") == TovisanUnits::formatWithUnit(0, c.afterFee), c.name);
            QVERIFY2(Label(dialog, "labelCoinControlChange") == TovisanUnits::formatWithUnit(0, c.change), c.name);
            QVERIFY2(Label(dialog, "labelCoinControlLowOutput") == (c.fLow ? "yes" : "no"), c.name);
            auto red = [&](const char* name) { return dialog.findChild<QLabel*>(name)->styleSheet() == "color:red;"; };
            QVERIFY2(red("labelCoinControlLowOutput") == c.fLow, c.name);
            QVERIFY2(red("labelCoinControlBytes") == c.fBytesRed, c.name);
            QVERIFY2(red("labelCoinControlChange") == c.fChangeRed, c.name);
            // The dialog is never shown here, so isVisible() would be false in every row.
            // isHidden() reports only whether the label itself was hidden.
            QVERIFY2(insuff->isHidden() == !c.fInsuff, c.name);
            qint64 nPay = 0;
            for (qint64 n : c.pay)
                nPay += n;
            // The sum of the entries decides this, not the choice of coins: the row with nothing
            // chosen and an entry of 500000 has these labels enabled, while a choice without
            // entries has them disabled.
            for (const char* name : {"labelCoinControlLowOutput", "labelCoinControlLowOutputText", "labelCoinControlChange",
                                     "labelCoinControlChangeText"})
                QVERIFY2(dialog.findChild<QLabel*>(name)->isEnabled() == (nPay > 0), c.name);
        }
        // The choice of the last row, 2 + 5 coins, is still in place and is used again for the
        // unit check below.
        QCOMPARE(Label(dialog, "labelCoinControlAmount"), QString("7.00 QNL"));

        // Tool tips, the same on value and caption.
        const QString strLimit = "0.01 QNL";
        // The limit of 0.01 QNL equals 1000000 units, the amount from which change is no longer
        // red in the table above.
        QCOMPARE(dialog.findChild<QLabel*>("labelCoinControlBytes")->toolTip(),
                 QString("This label turns red, if the transaction size is bigger than 10000 bytes.\n\n This means a "
                         "fee of at least %1 per kb is required.\n\n Can vary +/- 1 Byte per input.")
                     .arg(strLimit));
        QCOMPARE(dialog.findChild<QLabel*>("labelCoinControlChangeText")->toolTip(),
                 QString("This label turns red, if the change is smaller than %1.\n\n This means a fee of at least %1 "
                         "is required.")
                     .arg(strLimit));
        QCOMPARE(dialog.findChild<QLabel*>("labelCoinControlLowOutputText")->toolTip(),
                 dialog.findChild<QLabel*>("labelCoinControlLowOutput")->toolTip());
        QVERIFY(dialog.findChild<QLabel*>("labelCoinControlLowOutput")->toolTip().contains("smaller than 0.01 QNL"));

        // The display unit of the options.
        f.options->setData(f.options->index(OptionsModel::RowDisplayUnit), TovisanUnits::mQNL, Qt::EditRole);
        // The unit is read from the options at each update, so the same 7 coins now read 7000
        // mQNL.
        CoinControlDialog::updateLabels(f.model.get(), &dialog);
        QCOMPARE(Label(dialog, "labelCoinControlAmount"), QString("7000.00 mQNL"));
        // The setting is stored beyond this case, so it is put back.
        f.options->setData(f.options->index(OptionsModel::RowDisplayUnit), TovisanUnits::QNL, Qt::EditRole);
    }

    void manyInputsTurnTheBytesRed()
    {
        Fixture f;
        QVERIFY(f.Start());
        const CTxDestination many = NewKeyOf(*f.payer);
        // Gives 59 separate coins on one compressed key, so each input counts the same 148 bytes.
        QVERIFY(Pay(*f.miner, many, std::vector<qint64>(59, COIN_ / 100 + 1)));
        QVERIFY(f.chain.MinePool());
        QVERIFY(f.ChooseOutputsTo(*CoinControlDialog::coinControl, many));
        CoinControlDialog dialog;
        // 59 inputs and 36 entries of 0: 148 * 59 + 34 * 37 + 10 = 10000 bytes.
        CoinControlDialog::payAmounts = QList<qint64>();
        // Zero entries add outputs without paying anything, which lets the size be set in steps of
        // 34 bytes. Change counts as one more output, hence 37 for 36 entries.
        for (int i = 0; i < 36; i++)
            CoinControlDialog::payAmounts << 0;
        CoinControlDialog::updateLabels(f.model.get(), &dialog);
        QCOMPARE(Label(dialog, "labelCoinControlQuantity"), QString("59"));
        QCOMPARE(Label(dialog, "labelCoinControlBytes"), QString("~10000"));
        // The limit itself is still allowed: exactly 10000 bytes stays uncoloured.
        QCOMPARE(dialog.findChild<QLabel*>("labelCoinControlBytes")->styleSheet(), QString());
        // The fee grows by 10000 for each full 1000 bytes on top of a first 10000: 10000 * (1 +
        // 10) = 110000.
        QCOMPARE(Label(dialog, "labelCoinControlFee"), TovisanUnits::formatWithUnit(0, 110000));
        // One more entry takes the size to 10000 + 34 = 10034, the first step past the limit.
        CoinControlDialog::payAmounts << 0;
        CoinControlDialog::updateLabels(f.model.get(), &dialog);
        QCOMPARE(Label(dialog, "labelCoinControlBytes"), QString("~10034"));
        QCOMPARE(dialog.findChild<QLabel*>("labelCoinControlBytes")->styleSheet(), QString("color:red;"));
    }

    void checkingRowsAndSelectAll()
    {
        Fixture f;
        QVERIFY(f.Start());
        CoinControlDialog dialog;
        dialog.setModel(f.model.get());
        QTreeWidget* tree = Tree(dialog);
        // Whether the tree was enabled at each change: disabled means no figures for it.
        QList<bool> enabledAtChange;
        // Rows with children are left out, since an address row changes along with its coins and
        // would blur the count.
        connect(tree, &QTreeWidget::itemChanged, this, [&](QTreeWidgetItem* item, int) {
            if (item->childCount() == 0)
                enabledAtChange << tree->isEnabled();
        });

        // Checking an address row checks its three coins, each with its figures.
        QTreeWidgetItem* rowX = TopRowWithAddress(tree, AddressOf(f.x));
        rowX->setCheckState(0, Qt::Checked);
        // A single click by the user keeps the tree enabled, so the figures are brought up to date
        // with each coin.
        QVERIFY(!enabledAtChange.contains(false));
        QCOMPARE(enabledAtChange.size(), 3);
        QCOMPARE(Label(dialog, "labelCoinControlQuantity"), QString("3"));
        QCOMPARE(Label(dialog, "labelCoinControlAmount"), QString("6.00 QNL"));
        std::vector<COutPoint> vChosen;
        CoinControlDialog::coinControl->ListChosen(vChosen);
        QCOMPARE((int)vChosen.size(), 3);

        // Select all with something checked: everything unchecked, in bulk.
        QPushButton* selectAll = dialog.findChild<QPushButton*>("pushButtonSelectAll");
        enabledAtChange.clear();
        selectAll->click();
        // At least X's three coins have to change. The exact number of signals is left open.
        QVERIFY(enabledAtChange.size() >= 3);
        // The tree is disabled during a bulk change, which spares the figures for each coin. They
        // are right again afterwards, as the quantity of 0 below shows.
        QVERIFY(!enabledAtChange.contains(true));
        QVERIFY(!CoinControlDialog::coinControl->HasChosen());
        QCOMPARE(Label(dialog, "labelCoinControlQuantity"), QString("0"));
        for (int i = 0; i < tree->topLevelItemCount(); i++)
            QCOMPARE(tree->topLevelItem(i)->checkState(0), Qt::Unchecked);
        // With nothing checked: everything checked.
        selectAll->click();
        CoinControlDialog::coinControl->ListChosen(vChosen);
        // The vector still held three entries from the earlier call, so a size of five also shows
        // that ListChosen() replaces its content.
        QCOMPARE((int)vChosen.size(), 5);
        QCOMPARE(Label(dialog, "labelCoinControlQuantity"), QString("5"));
        // Must be enabled again after the bulk change, or the user could no longer check anything.
        QVERIFY(tree->isEnabled());

        // Space flips the current row; the choice follows.
        tree->setFocus();
        // rowX is still valid, because checking and unchecking change rows in place and do not
        // rebuild the tree.
        QTreeWidgetItem* coin = rowX->child(0);
        tree->setCurrentItem(coin);
        QTest::keyClick(tree, Qt::Key_Space);
        QCOMPARE(coin->checkState(0), Qt::Unchecked);
        // Five coins were chosen, so taking one away leaves four.
        QCOMPARE(Label(dialog, "labelCoinControlQuantity"), QString("4"));
        QTest::keyClick(tree, Qt::Key_Space);
        QCOMPARE(coin->checkState(0), Qt::Checked);
    }

    void keysOnAnEmptyTreeAndClosing()
    {
        CoinControlDialog dialog;
        QTreeWidget* tree = Tree(dialog);
        QTest::keyClick(tree, Qt::Key_Space); // nothing to flip
        QCOMPARE(tree->topLevelItemCount(), 0);

        // Escape closes accepted, as Ok does.
        dialog.show();
        // exec() blocks, so the key press is queued beforehand and runs inside the dialog's event
        // loop. The same goes for the click on Ok below.
        QTimer::singleShot(0, [tree] { QTest::keyClick(tree, Qt::Key_Escape); });
        // A QDialog normally answers Escape with a rejection. Here the key goes to the tree, which
        // has to close the dialog as accepted.
        QCOMPARE(dialog.exec(), (int)QDialog::Accepted);
        QTimer::singleShot(0, [&dialog] {
            dialog.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok)->click();
        });
        QCOMPARE(dialog.exec(), (int)QDialog::Accepted);
    }

    void sortingByHeaderClicks()
    {
        Fixture f;
        QVERIFY(f.Start());
        CoinControlDialog dialog;
        dialog.setModel(f.model.get());
        // In list mode each coin is a top-level row, so column() below sees all five of them.
        dialog.findChild<QRadioButton*>("radioListMode")->setChecked(true);
        dialog.show();
        // The clicks need real header positions, which exist only once the window has been laid
        // out and shown.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTreeWidget* tree = Tree(dialog);
        QHeaderView* header = tree->header();
        // Clicks just inside the left edge of a section at half height, on the viewport, because
        // that is the widget of the header that receives mouse events.
        auto click = [&](int section) {
            QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                              QPoint(header->sectionViewportPosition(section) + 5, header->height() / 2));
        };
        auto column = [&](int col) {
            QStringList texts;
            for (int i = 0; i < tree->topLevelItemCount(); i++)
                texts << tree->topLevelItem(i)->text(col);
            return texts;
        };

        // Opened by amount, descending: the first click on Amount flips it.
        click(1);
        QCOMPARE(header->sortIndicatorSection(), 1);
        QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
        QCOMPARE(tree->topLevelItem(0)->text(1), QString("1.00"));
        QCOMPARE(tree->topLevelItem(4)->text(1), QString("5.00"));
        // The check box column changes nothing.
        click(0);
        QCOMPARE(header->sortIndicatorSection(), 1);
        QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
        QCOMPARE(tree->topLevelItem(0)->text(1), QString("1.00"));
        // Label: A to Z first, then Z to A.
        click(2);
        QCOMPARE(header->sortIndicatorSection(), 2);
        QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
        // Only the labels are compared: X's coins share one label, so the order among them is left
        // open.
        QStringList labels = column(2);
        QStringList sorted = labels;
        std::sort(sorted.begin(), sorted.end());
        QCOMPARE(labels, sorted);
        click(2);
        QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
        // Confirmations: deepest first, by the padded number.
        click(5);
        // A newly chosen column starts in its own direction: labels ascending, confirmations
        // descending.
        QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
        const QStringList depths = column(5);
        // Equal neighbours are allowed, as coins mined in the same block have the same depth. The
        // padding is trimmed before the conversion.
        for (int i = 1; i < depths.size(); i++)
            QVERIFY(depths[i - 1].trimmed().toInt() >= depths[i].trimmed().toInt());
        // The order survives a switch of mode.
        dialog.findChild<QRadioButton*>("radioTreeMode")->setChecked(true);
        // The switch rebuilds the rows, and the sort column and direction must be kept across
        // that.
        QCOMPARE(header->sortIndicatorSection(), 5);
        QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
    }

    void copies()
    {
        Fixture f;
        QVERIFY(f.Start());
        const COutPoint one = f.OutputOf(f.x, COIN_);
        CoinControlDialog::coinControl->Choose(one);
        // Set after Start(), which clears it, and before setModel(), so the labels are already
        // filled when the dialog opens. From a coin of 1 with a fee of 0.0001, 0.9999 remains, and
        // paying 0.5 leaves a change of 0.4999.
        CoinControlDialog::payAmounts = {COIN_ / 2};
        CoinControlDialog dialog;
        dialog.setModel(f.model.get());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTreeWidget* tree = Tree(dialog);
        QClipboard* clipboard = QApplication::clipboard();

        // The figures' own menus copy the text, amounts without the unit.
        const struct {
            const char* label;
            const char* action;
            QString expected;
        } labelCopies[] = {
            {"labelCoinControlQuantity", "Copy quantity", "1"},
            {"labelCoinControlAmount", "Copy amount", "1.00"},
            {"labelCoinControlFee", "Copy fee", "0.0001"},
            {"labelCoinControlAfterFee", "Copy after fee", "0.9999"},
            {"labelCoinControlBytes", "Copy bytes", "~226"},
            {"labelCoinControlLowOutput", "Copy low output", "no"},
            {"labelCoinControlChange", "Copy change", "0.4999"},
        };
        for (const auto& c : labelCopies) {
            QAction* action = ActionNamed(dialog.findChild<QLabel*>(c.label), c.action);
            QVERIFY2(action, c.action);
            // Emptied before each action, so text from the previous row cannot pass for a copy
            // that did not happen.
            clipboard->clear();
            action->trigger();
            QCOMPARE(clipboard->text(), c.expected);
        }

        // The tree's menu on a coin row whose address column is empty in tree mode.
        QTreeWidgetItem* rowX = TopRowWithAddress(tree, AddressOf(f.x));
        QTreeWidgetItem* coin = nullptr;
        // All three coins of X carry this hash, and the last match is kept. With the largest coin
        // first, that is the coin of 1.00, the one chosen above.
        for (int i = 0; i < rowX->childCount(); i++)
            if (rowX->child(i)->text(6) == QString::fromStdString(one.hash.GetHex()))
                coin = rowX->child(i);
        QVERIFY(coin);
        // The positions below are taken in the viewport, so the scrolling has to come first. X's
        // group is open because one of its coins is chosen, which gives the coin row a rectangle
        // to click in.
        tree->scrollToItem(coin);
        const QPoint coinPoint = tree->visualItemRect(coin).center();
        const QPoint rowPoint = tree->visualItemRect(rowX).center();
        struct MenuCopy {
            QPoint point;
            const char* action;
            QString expected;
            bool fHashEnabled;
        };
        // A coin of X leaves its address and label columns empty in tree mode, so both copies have
        // to take the text from the group row. On the group row the amount is the total, and the
        // transaction entry is disabled because a group does not stand for a single output.
        const std::vector<MenuCopy> menuCopies = {
            {coinPoint, "Copy address", AddressOf(f.x), true},
            {coinPoint, "Copy label", "(no label)", true},
            {coinPoint, "Copy amount", "1.00", true},
            {coinPoint, "Copy transaction ID", QString::fromStdString(one.hash.GetHex()), true},
            {rowPoint, "Copy amount", "6.00", false},
        };
        for (const MenuCopy& c : menuCopies) {
            clipboard->clear();
            bool fHashEnabled = false;
            // Set up before the request, whose handler returns only after the menu has closed. By
            // then the action has run and the local variables captured here are filled in.
            OnNextMenu([&](QMenu* menu) {
                // A failed check in here leaves only the lambda. The clipboard then stays empty,
                // and the comparison after the request stops the case.
                QCOMPARE(menu->actions().size(), 4);
                fHashEnabled = menu->actions().at(3)->isEnabled();
                QAction* action = ActionNamed(menu, c.action);
                if (action)
                    action->trigger();
            });
            Q_EMIT tree->customContextMenuRequested(c.point);
            QCOMPARE(clipboard->text(), c.expected);
            QCOMPARE(fHashEnabled, c.fHashEnabled);
        }
    }
};

QUARNEL_QT_TEST_SUITE(CoinControlDialog, CoinControlDialogTests);
#include "coincontroldialog_tests.moc"
