// The send page and its actions: the form, the entries list (add, remove, clear, Escape),
// addresses and payment links from outside, the coin control box (figures, the seven copy
// actions, the custom change address), the balance, and Send and Quick Send on a real
// chain with file-backed wallets: the question, every status text, unlocking, passes.
#include "message_boxes.h"
#include "test_util.h"
#include "wallet_chain.h"

#include "test/log_capture.h"

#include "coincontroldialog.h"
#include "guiconstants.h"
#include "optionsmodel.h"
#include "qvalidatedlineedit.h"
#include "sendcoinsdialog.h"
#include "sendcoinsentry.h"
#include "tovisanamountfield.h"
#include "addresstablemodel.h"
#include "qvaluecombobox.h"
#include "walletmodel.h"

#include "base58.h"
#include "chainparams.h"
#include "json.h"
#include "rpcserver.h"
#include "coincontrol.h"
#include "txmempool.h"
#include "ui_interface.h"
#include "util.h"
#include "utilstrencodings.h"
#include "version.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>

#include <QPointer>
#include <QSignalSpy>

#include <chrono>
#include <functional>
#include <variant>

using QuarnelQtTest::BoxAnswerer;
using QuarnelQtTest::WalletChain;

namespace {

// Amounts are whole numbers of the smallest unit: 100000000 is shown as 1.00 QNL, and 1000000 as
// 0.01 QNL.
const qint64 COIN_ = 100000000;

// Reads the entries from the layout, so the list has the order of the page and leaves out an entry
// that was taken from the layout but not yet deleted. The list is a snapshot: call again after
// adding, removing or clearing.
QList<SendCoinsEntry*> Entries(SendCoinsDialog& page)
{
    QList<SendCoinsEntry*> list;
    QLayout* entries = page.findChild<QLayout*>("entries");
    for (int i = 0; i < entries->count(); ++i)
        list << qobject_cast<SendCoinsEntry*>(entries->itemAt(i)->widget());
    return list;
}

// Looks a widget up by its object name at any depth below the parent. A missing one ends the test
// program with its name in the message, so callers can use the result without a null check.
template <typename T>
T* Child(QObject* parent, const char* name)
{
    T* w = parent->findChild<T*>(name);
    if (!w)
        qFatal("no widget %s", name);
    return w;
}

// Replaces the whole recipient by way of setValue, not by typing. A label left out empties the
// label field, and no undo history of typed keys arises, which matters to
// clearedPageShowsANewEntry().
void Fill(SendCoinsEntry* entry, const QString& address, qint64 amount, const QString& label = QString())
{
    SendCoinsRecipient rcp;
    rcp.address = address;
    rcp.amount = amount;
    rcp.label = label;
    entry->setValue(rcp);
}

// The text depends on the network selected at the time of the call: addressesAndLinksFromOutside()
// gets two different texts for the same id by switching networks in between.
QString AddressOf(const CTxDestination& dest)
{
    return QString::fromStdString(CTovisanAddress(dest).ToString());
}

// An address of the current network that no wallet of the test holds.
QString ForeignAddress(unsigned char fill)
{
    uint160 id;
    // One byte value fills the whole id, so the same number gives the same address again. Tests
    // use this to name a payment twice, once to send it and once to look for it in the pool.
    memset(id.begin(), fill, id.size());
    return AddressOf(CKeyID(id));
}

// Makes a new key in the given wallet, so the address belongs to that wallet, in contrast to
// ForeignAddress(). The wallet's lock is held while the key is added.
QString NewAddressOf(CWallet& wallet)
{
    LOCK(wallet.cs_wallet);
    return AddressOf(wallet.GenerateNewKey().GetID());
}

// Answers the wallet's fee question with yes while it lives.
struct FeeYes {
    // A count of zero proves that a send stopped before it came to the fee.
    int nAsked = 0;
    boost::signals2::scoped_connection conn;
    FeeYes()
    {
        // The slot holds a pointer to this struct; the scoped connection cuts it off when the
        // struct goes, so no later fee question can reach a dead object.
        conn = uiInterface.ThreadSafeAskFee.connect([this](int64_t, const std::string&) {
            ++nAsked;
            return true;
        });
    }
};

// Tells whether some transaction in the pool has one output with both this script and exactly this
// amount. Sums over several outputs don't count, and a payment already mined isn't found here.
bool InPool(const QString& address, qint64 amount)
{
    std::vector<uint256> hashes;
    mempool.queryHashes(hashes);
    const CScript script = GetScriptForDestination(CTovisanAddress(address.toStdString()).Get());
    for (const uint256& hash : hashes) {
        CTransaction tx;
        if (!mempool.lookup(hash, tx))
            continue;
        for (const CTxOut& out : tx.vout)
            if (out.scriptPubKey == script && out.nValue == amount)
                return true;
    }
    return false;
}

// A chain, a miner, a payer wallet funded with the given coins, its models and the page.
struct Bench {
    // Members are destroyed in reverse order of declaration, so the chain, which the wallets come
    // from, outlives the options, the model and the page.
    WalletChain chain;
    wallet_test::TestWallet* miner = nullptr;
    wallet_test::TestWallet* payer = nullptr;
    std::unique_ptr<OptionsModel> options;
    std::unique_ptr<WalletModel> model;
    std::unique_ptr<SendCoinsDialog> page;

    // Gives the payer one separate coin for each value of vCoins, then builds the page on that
    // wallet. False means a step failed and the bench is only partly built, so tests wrap the call
    // in QVERIFY and go no further.
    bool Start(const std::vector<qint64>& vCoins)
    {
        if (!chain.Start())
            return false;
        miner = chain.NewWallet("miner.dat", true);
        // Blocks come first: without them the miner would have nothing to pay out.
        if (!chain.Mine(4))
            return false;
        payer = chain.NewWallet("payer.dat", false);
        const CTxDestination dest = CTovisanAddress(NewAddressOf(*payer).toStdString()).Get();
        // One transaction per value keeps the coins apart. Start({300000000, 200000000}) leaves
        // the payer two spendable coins of 3 and 2 QNL, which the coin control tests count on.
        for (qint64 nValue : vCoins) {
            CWalletTx wtx;
            // The call returns an error text, and an empty one means success.
            if (!miner->SendMoneyToDestination(dest, nValue, wtx).empty())
                return false;
        }
        // The funding payments have to leave the pool here: the tests of Build Only later check
        // that the pool is empty.
        if (!chain.MinePool())
            return false;
        options.reset(new OptionsModel);
        model.reset(new WalletModel(payer, options.get()));
        page.reset(new SendCoinsDialog);
        // The model is attached last, once the wallet is funded, so the page can show the balance
        // from the start.
        page->setModel(model.get());
        return true;
    }
    // The page was given a plain pointer to the model, and the model one to the options. They
    // therefore go in that order: page, model, and then the options as a member.
    ~Bench()
    {
        page.reset();
        model.reset();
    }
    // Goes through the model's setData, so the page hears of the switch at once; coinControlBox()
    // sees the frame appear right after this call.
    void SetCoinControl(bool fOn) { options->setData(options->index(OptionsModel::RowCoinControlFeatures), fOn); }
};

} // namespace

// Most tests build a Bench of their own, but settings, arguments, the fee and the coin control
// data are global. init() resets those before each test, so a new piece of global state used by
// the page belongs there too.
class SendCoinsDialogTests : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        SelectParams(CChainParams::REGTEST_NETWORK);
        // A QSettings made without arguments finds its store by these two names. They must be set
        // before init() first clears it, so that the clearing hits the store of the tests and no
        // other.
        QApplication::setOrganizationName("Quarnel");
        QApplication::setApplicationName("Quarnel-Qt-test");
    }

    void init()
    {
        QSettings().clear();
        mapArgs.clear();
        mapArgs["-upnp"] = "0";
        // 10000 units are 0.0001 QNL. The status texts, the failing amounts and the sums in the
        // tests below are worked out with this fee.
        nTransactionFee = 10000;
        // The coin choice, the custom change address and the list of amounts are static members of
        // the dialog class, so they would otherwise carry over from the test before.
        CoinControlDialog::coinControl->SetNull();
        CoinControlDialog::payAmounts.clear();
    }

    // Fixes the look of a page that has no model: texts, tool tips, the default button and the
    // starting values. An empty tool tip in the table asserts that there is none.
    void form()
    {
        SendCoinsDialog page;
        QCOMPARE(page.windowTitle(), QString("Send Coins"));
        QCOMPARE(page.size(), QSize(850, 400));
        const struct {
            const char* name;
            const char* text;
            const char* toolTip;
        } buttons[] = {
            {"addButton", "Add &Recipient", "Send to multiple recipients at once"},
            {"clearButton", "Clear &All", "Remove all transaction fields"},
            {"quickButton", "Quick Send", ""},
            {"sendButton", "S&end", "Confirm the send action"},
            {"pushButtonCoinControl", "Inputs...", ""},
        };
        for (const auto& b : buttons) {
            QPushButton* button = Child<QPushButton>(&page, b.name);
            QCOMPARE(button->text(), QString(b.text));
            QCOMPARE(button->toolTip(), QString(b.toolTip));
        }
        // An autoDefault button in a dialog becomes the default while it has the focus, and Enter
        // would then press it instead of Send.
        QVERIFY(!Child<QPushButton>(&page, "addButton")->autoDefault());
        QVERIFY(!Child<QPushButton>(&page, "clearButton")->autoDefault());
        QVERIFY(Child<QPushButton>(&page, "sendButton")->isDefault());
        QCOMPARE(Child<QPushButton>(&page, "sendButton")->minimumWidth(), 150);
        QVERIFY(!Child<QPushButton>(&page, "sendButton")->icon().isNull());
        QVERIFY(!Child<QPushButton>(&page, "quickButton")->icon().isNull());
        // isHidden() is true for a widget hidden on purpose. The page isn't shown in this test, so
        // isVisible() would be false for every child and prove nothing.
        QVERIFY(Child<QPushButton>(&page, "sendQRButton")->isHidden());
        QCOMPARE(Child<QLabel>(&page, "label")->text(), QString("Balance:"));
        QCOMPARE(Child<QLabel>(&page, "labelBalance")->text(), QString("123.456 QNL")); // no model yet
        QCOMPARE(Child<QLabel>(&page, "labelCoinControlFeatures")->text(), QString("Coin Control Features"));
        QCOMPARE(Child<QLabel>(&page, "labelCoinControlAutomaticallySelected")->text(), QString("automatically selected"));
        QCOMPARE(Child<QLabel>(&page, "labelCoinControlInsuffFunds")->text(), QString("Insufficient funds!"));
        QCOMPARE(Child<QLabel>(&page, "labelCoinControlInsuffFunds")->styleSheet(), QString("color:red;font-weight:bold;"));
        QCOMPARE(Child<QCheckBox>(&page, "checkBoxCoinControlChange")->text(), QString("custom change address"));
        QVERIFY(!Child<QCheckBox>(&page, "checkBoxCoinControlChange")->isChecked());
        QLineEdit* change = Child<QLineEdit>(&page, "lineEditCoinControlChange");
        QVERIFY(!change->isEnabled());
        QCOMPARE(change->placeholderText(), QString("Enter a Quarnel address (e.g. WmA5nR2kYqZ7tX3vJdL9eHs4BcG8uFpN6w)"));
        QVERIFY(Child<QScrollArea>(&page, "scrollArea")->widgetResizable());

        // The figures, each with its copy action.
        const struct {
            const char* name;
            const char* text;
            const char* nameLabel;
            const char* nameText;
            const char* action;
        } figures[] = {
            {"labelCoinControlQuantity", "0", "labelCoinControlQuantityText", "Quantity:", "Copy quantity"},
            {"labelCoinControlBytes", "0", "labelCoinControlBytesText", "Bytes:", "Copy bytes"},
            {"labelCoinControlAmount", "0.00 QNL", "labelCoinControlAmountText", "Amount:", "Copy amount"},
            {"labelCoinControlFee", "0.00 QNL", "labelCoinControlFeeText", "Fee:", "Copy fee"},
            {"labelCoinControlLowOutput", "no", "labelCoinControlLowOutputText", "Low Output:", "Copy low output"},
            {"labelCoinControlAfterFee", "0.00 QNL", "labelCoinControlAfterFeeText", "After Fee:", "Copy after fee"},
            {"labelCoinControlChange", "0.00 QNL", "labelCoinControlChangeText", "Change", "Copy change"},
        };
        for (const auto& f : figures) {
            QLabel* value = Child<QLabel>(&page, f.name);
            QCOMPARE(value->text(), QString(f.text));
            QCOMPARE(value->font().family(), QString("Monospace"));
            QCOMPARE(value->font().pointSize(), 10);
            QCOMPARE(value->cursor().shape(), Qt::IBeamCursor);
            // With this policy the label's own actions form its context menu, so the single action
            // checked below is the one the user finds there.
            QCOMPARE(value->contextMenuPolicy(), Qt::ActionsContextMenu);
            QVERIFY(value->textInteractionFlags() & Qt::TextSelectableByMouse);
            QVERIFY(value->textInteractionFlags() & Qt::TextSelectableByKeyboard);
            QCOMPARE(value->actions().size(), 1);
            QCOMPARE(value->actions()[0]->text(), QString(f.action));
            QLabel* name = Child<QLabel>(&page, f.nameLabel);
            QCOMPARE(name->text(), QString(f.nameText));
            QCOMPARE(name->styleSheet(), QString("font-weight:bold;"));
        }
        // The page opens with one empty entry even before it has a model.
        QCOMPARE(Entries(page).size(), 1);
        QVERIFY(Entries(page)[0]->isClear());
    }

    // The amounts are copied without their unit, so 1.4998 mQNL goes to the clipboard as 1.4998. A
    // text without a space is copied whole, including the ~ of an estimated size.
    void copyActionsTakeTheNumberOrTheWholeText()
    {
        SendCoinsDialog page;
        const struct {
            const char* label;
            const char* shown;
            const char* copied;
        } cases[] = {
            {"labelCoinControlAmount", "1.50 QNL", "1.50"},
            {"labelCoinControlFee", "0.0002 QNL", "0.0002"},
            {"labelCoinControlAfterFee", "1.4998 mQNL", "1.4998"},
            {"labelCoinControlChange", "12", "12"}, // no space: all of it
            {"labelCoinControlBytes", "~226", "~226"},
            {"labelCoinControlQuantity", "2", "2"},
            {"labelCoinControlLowOutput", "yes", "yes"},
        };
        for (const auto& c : cases) {
            QLabel* label = Child<QLabel>(&page, c.label);
            label->setText(c.shown);
            // Emptied before each trigger, so an action that does nothing can't pass on the text
            // left by the case before.
            QApplication::clipboard()->clear();
            label->actions()[0]->trigger();
            QCOMPARE(QApplication::clipboard()->text(QClipboard::Clipboard), QString(c.copied));
        }
    }

    void entriesListAddRemoveClearEscape()
    {
        SendCoinsDialog page;
        // Shown, because the check below that Escape leaves the page visible would have no meaning
        // on a page that never was.
        page.show();
        QToolButton* firstDelete = Child<QToolButton>(Entries(page)[0], "deleteButton");
        // The last entry can't be removed: its button is off while it is alone, on as soon as
        // there are two, and off again when the other one goes.
        QVERIFY(!firstDelete->isEnabled());

        Child<QPushButton>(&page, "addButton")->click();
        QCOMPARE(Entries(page).size(), 2);
        for (SendCoinsEntry* entry : Entries(page))
            QVERIFY(Child<QToolButton>(entry, "deleteButton")->isEnabled());

        // The second entry's delete button takes it out at once; it goes later.
        QPointer<SendCoinsEntry> second = Entries(page)[1];
        // The button sits inside the entry it removes. The entry leaves the layout during the
        // click, but the object lives on until the event loop runs, which is why its end is
        // awaited with QTRY_VERIFY.
        Child<QToolButton>(second, "deleteButton")->click();
        QCOMPARE(Entries(page).size(), 1);
        QVERIFY(!firstDelete->isEnabled());
        QTRY_VERIFY(second.isNull());

        // Clear All, Escape: one empty entry, Send the default button again.
        for (int way = 0; way < 2; ++way) {
            Fill(Entries(page)[0], ForeignAddress(1), COIN_);
            page.addEntry();
            page.addEntry();
            // Takes the default away from Send, so that its return after the clearing can be seen.
            Child<QPushButton>(&page, "addButton")->setDefault(true);
            if (way == 0)
                Child<QPushButton>(&page, "clearButton")->click();
            else
                QTest::keyClick(&page, Qt::Key_Escape);
            QCOMPARE(Entries(page).size(), 1);
            QVERIFY(Entries(page)[0]->isClear());
            QCOMPARE(Entries(page)[0]->getValue().amount, qint64(0));
            // Clearing has to hand the default back, or Enter would go on pressing Add Recipient.
            QVERIFY(Child<QPushButton>(&page, "sendButton")->isDefault());
            QVERIFY(page.isVisible()); // nothing closes the page
        }
    }

    void addressesAndLinksFromOutside()
    {
        SendCoinsDialog page;
        // Two addresses of the regtest network; a later step gets a third for the same id as a,
        // but from another network.
        const QString a = ForeignAddress(1), b = ForeignAddress(2);

        // setAddress: only the address decides whether the one entry is clear.
        Entries(page)[0]->findChild<TovisanAmountField*>("payAmount")->setValue(5);
        {
            LogCapture log;
            page.setAddress(a);
            QVERIFY(log.Contains("setAddress.1 address=" + a.toStdString() + "\n"));
        }
        // The amount of 5 set above didn't count as content: the address went into the existing
        // entry and no second one was made.
        QCOMPARE(Entries(page).size(), 1);
        QCOMPARE(Entries(page)[0]->getValue().address, a);
        // The first entry now has an address, so this one gets an entry of its own at the end.
        page.setAddress(b);
        QCOMPARE(Entries(page).size(), 2);
        QCOMPARE(Entries(page)[1]->getValue().address, b);

        // pasteEntry: into the one clear entry, otherwise at the end.
        page.clear();
        SendCoinsRecipient rcp;
        rcp.address = a;
        rcp.label = "Shop";
        rcp.amount = 150000000;
        page.pasteEntry(rcp);
        QCOMPARE(Entries(page).size(), 1);
        QCOMPARE(Entries(page)[0]->getValue().label, QString("Shop"));
        page.pasteEntry(rcp);
        QCOMPARE(Entries(page).size(), 2);
        page.clear();
        // Builds the mixed case: the first of two entries is clear, the second is filled. A clear
        // entry is reused just when it is alone, so the paste below makes a third.
        page.addEntry();
        Fill(Entries(page)[1], b, 1);
        Entries(page)[0]->clear();
        page.pasteEntry(rcp);
        QCOMPARE(Entries(page).size(), 3);
        QVERIFY(Entries(page)[0]->isClear());
        QCOMPARE(Entries(page)[2]->getValue().address, a);

        // handleURI: parsed, and an address of this network, or the page stays as it is.
        page.clear();
        const std::string strA = a.toStdString();
        std::string badChecksum = strA;
        // Swaps the last character for another one of the base58 alphabet: the text keeps its
        // length and valid characters but no longer matches its checksum.
        badChecksum.back() = badChecksum.back() == 'z' ? 'y' : 'z';
        // The other network is selected just long enough to write one address in its form. Regtest
        // must be back before the page judges the links, as it goes by the current parameters.
        SelectParams(CChainParams::MAIN_NETWORK);
        const QString otherNetwork = ForeignAddress(1);
        SelectParams(CChainParams::REGTEST_NETWORK);
        QVERIFY(otherNetwork != a);
        uint160 scriptId;
        memset(scriptId.begin(), 7, scriptId.size());
        // A script address counts as an address of this network too, and its link is accepted.
        const QString script = AddressOf(CScriptID(scriptId));
        const struct {
            QString link;
            bool accepted;
        } links[] = {
            {"quarnel:" + otherNetwork, false},
            {"quarnel:" + QString::fromStdString(badChecksum), false},
            {"quarnel:" + a.left(20), false},
            {"other:" + a, false},
            {"quarnel:" + a + "?amount=x", false},
            {"quarnel:" + script, true},
            {"quarnel:" + a + "?label=Shop&amount=1.5", true},
        };
        // The order of the rows matters. The five refused links run while the page has one clear
        // entry and must leave it so; then the script link fills that entry and the last link adds
        // a second.
        for (const auto& l : links) {
            const int before = Entries(page).size();
            QCOMPARE(page.handleURI(l.link), l.accepted);
            if (!l.accepted) {
                QCOMPARE(Entries(page).size(), before);
                QVERIFY(Entries(page).size() > 1 || Entries(page)[0]->isClear());
            }
        }
        QCOMPARE(Entries(page).size(), 2);
        QCOMPARE(Entries(page)[0]->getValue().address, script);
        QCOMPARE(Entries(page)[1]->getValue().address, a);
        QCOMPARE(Entries(page)[1]->getValue().label, QString("Shop"));
        // The link said amount=1.5, which is 150000000 in the smallest unit.
        QCOMPARE(Entries(page)[1]->getValue().amount, qint64(150000000));

        // onSnapClosed hands the address to whoever shows the page.
        QSignalSpy spy(&page, &SendCoinsDialog::sendCoins);
        LogCapture log;
        page.onSnapClosed(b);
        // The address leaves the page through one signal that carries it as its first argument.
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy[0][0].toString(), b);
        QVERIFY(log.Contains("setAddress.2 address=" + b.toStdString() + "\n"));
    }

    // The balance label follows a change of unit in the options at once, with no new balance
    // needed.
    void balanceFollowsTheDisplayUnit()
    {
        Bench bench;
        QVERIFY(bench.Start({250000000}));
        QLabel* balance = Child<QLabel>(bench.page.get(), "labelBalance");
        QCOMPARE(balance->text(), QString("2.50 QNL"));
        // Unit 1 is mQNL, a thousandth: the 250000000 shown as 2.50 QNL turn into 2500.00 mQNL.
        bench.options->setData(bench.options->index(OptionsModel::RowDisplayUnit), 1);
        QCOMPARE(balance->text(), QString("2500.00 mQNL"));
        // However long the balance, the page keeps its width: the buttons' row would
        // otherwise widen the window past its default size.
        const int width = bench.page->minimumSizeHint().width();
        // Sets the figure directly, without coins behind it. One mQNL is 100000 units, so
        // 2100000012345678 becomes 21000000123.45678.
        bench.page->setBalance(2100000012345678LL, 0, 0, 0);
        QCOMPARE(balance->text(), QString("21000000123.45678 mQNL"));
        QCOMPARE(bench.page->minimumSizeHint().width(), width);
        // The entries follow the unit too.
        QCOMPARE(Entries(*bench.page)[0]->findChild<TovisanAmountField*>("payAmount")->findChild<QValueComboBox*>()->value(),
                 QVariant(1));
    }

    // Follows the coin control box through its life: off, on without a choice, a chosen coin, a
    // custom change address, off and on again. The tests read the shared static data of
    // CoinControlDialog as well as the widgets, since both must agree.
    void coinControlBox()
    {
        Bench bench;
        QVERIFY(bench.Start({300000000, 200000000}));
        SendCoinsDialog& page = *bench.page;
        // The visibility checks below need a shown page, as a child of a hidden window is never
        // visible.
        page.show();
        QWidget* frame = Child<QWidget>(&page, "frameCoinControl");
        QWidget* figures = Child<QWidget>(&page, "widgetCoinControl");
        QLabel* automatic = Child<QLabel>(&page, "labelCoinControlAutomaticallySelected");
        QVERIFY(!frame->isVisible());

        // Off: nothing refilled.
        CoinControlDialog::payAmounts = {42};
        Fill(Entries(page)[0], ForeignAddress(1), 150000000);
        // The 42 is a marker. That it survives the edit shows that the page leaves the list alone
        // while coin control is off.
        QCOMPARE(CoinControlDialog::payAmounts, QList<qint64>{42});

        bench.SetCoinControl(true);
        QVERIFY(frame->isVisible());
        // Switched on: the figures of now, nothing chosen.
        QCOMPARE(CoinControlDialog::payAmounts, QList<qint64>{150000000});
        QVERIFY(automatic->isVisible());
        QVERIFY(!figures->isVisible());
        QVERIFY(!Child<QLabel>(&page, "labelCoinControlInsuffFunds")->isVisible());
        // A change of the amount alone is enough for a refresh; the new entry needs no address for
        // its amount to be listed.
        page.addEntry()->findChild<TovisanAmountField*>("payAmount")->setValue(25000000);
        QCOMPARE(CoinControlDialog::payAmounts, (QList<qint64>{150000000, 25000000}));
        QVERIFY(automatic->isVisible());
        QVERIFY(!figures->isVisible());
        QVERIFY(!Child<QLabel>(&page, "labelCoinControlInsuffFunds")->isVisible());

        // A chosen coin shows its figures.
        std::vector<COutput> vCoins;
        bench.payer->AvailableCoins(vCoins, true, nullptr);
        QCOMPARE(int(vCoins.size()), 2);
        // Choosing a coin directly in the shared object tells the page nothing. The change of an
        // amount on the next line is what makes it work out the figures again.
        CoinControlDialog::coinControl->Choose(COutPoint(vCoins[0].ptxWallet->GetHash(), vCoins[0].nOutIndex));
        Entries(page)[1]->findChild<TovisanAmountField*>("payAmount")->setValue(20000000);
        QVERIFY(!automatic->isVisible());
        QVERIFY(figures->isVisible());
        QCOMPARE(Child<QLabel>(&page, "labelCoinControlQuantity")->text(), QString("1"));
        // The chosen coin is whichever the wallet lists first, of 3 or of 2 QNL, so just the unit
        // is checked and not the number.
        QVERIFY(Child<QLabel>(&page, "labelCoinControlAmount")->text().endsWith(" QNL"));

        // A custom change address, then coin control switched off and on again.
        QCheckBox* custom = Child<QCheckBox>(&page, "checkBoxCoinControlChange");
        QLineEdit* change = Child<QLineEdit>(&page, "lineEditCoinControlChange");
        custom->click();
        QVERIFY(change->isEnabled());
        const QString own = NewAddressOf(*bench.payer);
        // Typed key by key, because the page reacts to edits by the user; a setText() would not be
        // applied, as the end of changeAddressStates() shows.
        QTest::keyClicks(change, own);
        QVERIFY(CoinControlDialog::coinControl->destCustomChange == CTovisanAddress(own.toStdString()).Get());
        // Switching off drops the chosen coins and the custom change destination, but the check
        // box and the typed text stay on the form. A payment made now uses neither of them.
        bench.SetCoinControl(false);
        QVERIFY(!frame->isVisible());
        QVERIFY(!CoinControlDialog::coinControl->HasChosen());
        QVERIFY(std::holds_alternative<CNoDestination>(CoinControlDialog::coinControl->destCustomChange));
        QVERIFY(custom->isChecked());
        QCOMPARE(change->text(), own);
        bench.SetCoinControl(true);
        QVERIFY(frame->isVisible());
        // Not applied until edited or toggled.
        QVERIFY(std::holds_alternative<CNoDestination>(CoinControlDialog::coinControl->destCustomChange));
        // Off and on again: the second click applies the text that is still in the box.
        custom->click();
        custom->click();
        QVERIFY(CoinControlDialog::coinControl->destCustomChange == CTovisanAddress(own.toStdString()).Get());
        // Unchecked: no custom change, box and label disabled.
        custom->click();
        // Unchecking takes the destination back at once, although the address text isn't asked
        // about here.
        QVERIFY(std::holds_alternative<CNoDestination>(CoinControlDialog::coinControl->destCustomChange));
        QVERIFY(!change->isEnabled());
        QVERIFY(!Child<QLabel>(&page, "labelCoinControlChangeLabel")->isEnabled());
    }

    // Goes through what the label says for each kind of change address, and whether the address is
    // put to use. A warning and a refusal are two things: an address unknown to the wallet is
    // shown in red but still taken as the destination, while an invalid one is not.
    void changeAddressStates()
    {
        Bench bench;
        QVERIFY(bench.Start({100000000}));
        bench.SetCoinControl(true);
        SendCoinsDialog& page = *bench.page;
        // The field is disabled until the box is checked, so this click must come before any
        // typing.
        Child<QCheckBox>(&page, "checkBoxCoinControlChange")->click();
        QLineEdit* change = Child<QLineEdit>(&page, "lineEditCoinControlChange");
        QLabel* label = Child<QLabel>(&page, "labelCoinControlChangeLabel");

        const QString own = NewAddressOf(*bench.payer);
        const QString labelled = NewAddressOf(*bench.payer);
        // Of the two addresses the payer owns, one gets a name in the address book; the other has
        // none and is shown as (no label).
        bench.payer->SetAddressBookName(CTovisanAddress(labelled.toStdString()).Get(), "savings");
        std::string badChecksum = own.toStdString();
        badChecksum.back() = badChecksum.back() == 'z' ? 'y' : 'z';
        uint160 scriptId;
        memset(scriptId.begin(), 7, scriptId.size());
        const QString foreign = ForeignAddress(9);
        const QString script = AddressOf(CScriptID(scriptId));

        const struct {
            QString text;
            const char* shown;
            bool red;
            bool destination;
        } cases[] = {
            {QString::fromStdString(badChecksum), "WARNING: Invalid Quarnel address", true, false},
            {own, "(no label)", false, true},
            {labelled, "savings", false, true},
            {foreign, "WARNING: unknown change address", true, true},
            {script, "WARNING: unknown change address", true, true},
            {"", "", false, false},
        };
        for (const auto& c : cases) {
            // Starts each case from an empty field, so that the typed text isn't added to that of
            // the case before.
            change->clear();
            if (c.text.isEmpty()) {
                // An empty text would send no key at all and so cause no edit. One character typed
                // and removed again gives an edit that ends empty.
                QTest::keyClicks(change, "x");
                QTest::keyClick(change, Qt::Key_Backspace);
            } else {
                QTest::keyClicks(change, c.text);
            }
            QCOMPARE(label->text(), QString(c.shown));
            QCOMPARE(label->styleSheet(), QString(c.red ? "QLabel{color:red;}" : "QLabel{color:black;}"));
            const CTxDestination& dest = CoinControlDialog::coinControl->destCustomChange;
            // CNoDestination stands for no custom change address.
            QCOMPARE(!std::holds_alternative<CNoDestination>(dest), c.destination);
            if (c.destination)
                QVERIFY(dest == CTovisanAddress(c.text.toStdString()).Get());
        }
        // A text set by the program is no edit.
        change->setText(own);
        // The last row of the table left the label empty, and it must still be empty although the
        // field now holds a valid address. The check depends on that row staying last.
        QCOMPARE(label->text(), QString(""));
    }

    // One bad entry stops the whole send before the question: no box, no fee and no payment for
    // the good entry either. The red mark on the amount is the one sign the user gets.
    void invalidEntryStopsSendSilently()
    {
        Bench bench;
        QVERIFY(bench.Start({300000000}));
        SendCoinsDialog& page = *bench.page;
        Fill(Entries(page)[0], ForeignAddress(1), COIN_);
        // A valid address with an amount of zero, which makes this entry the invalid one.
        Fill(page.addEntry(), ForeignAddress(2), 0);
        BoxAnswerer boxes;
        FeeYes fee;
        Child<QPushButton>(&page, "sendButton")->click();
        // Gives the event loop time for a box that would come up after the click has returned; the
        // answerer would have noted it.
        QTest::qWait(50);
        QVERIFY(boxes.boxes.isEmpty());
        QCOMPARE(fee.nAsked, 0);
        // The entry's amount field is a compound widget, and the mark is set on the spin box
        // inside it.
        QDoubleSpinBox* amount = Entries(page)[1]->findChild<TovisanAmountField*>("payAmount")->findChild<QDoubleSpinBox*>();
        QCOMPARE(amount->styleSheet(), QString(STYLE_INVALID));
        QCOMPARE(Entries(page).size(), 2);
        QCOMPARE(bench.model->getBalance(), 300000000LL);
    }

    // Checks the wording of the question, that it starts on Cancel, and that a Cancel leaves no
    // trace. It also covers a payment link that arrives while the question is open.
    void questionListsEveryPaymentAndCancelChangesNothing()
    {
        Bench bench;
        QVERIFY(bench.Start({300000000}));
        SendCoinsDialog& page = *bench.page;
        const QString a = ForeignAddress(1), b = ForeignAddress(2), c = ForeignAddress(3);
        Fill(Entries(page)[0], a, COIN_, "Shop");
        Fill(page.addEntry(), b, 25000000);
        Fill(page.addEntry(), c, 1000000, "<b>");

        BoxAnswerer boxes;
        // Answers are used up in order, one per box. They must be set before the click, since
        // click() doesn't return until the question is closed.
        boxes.answers = {QMessageBox::Cancel};
        bool fDuringQuestion = false;
        int nEntriesDuringQuestion = 0;
        // Runs while the question is on the screen, which is the moment at which a link from
        // outside must not alter the payments being confirmed.
        boxes.onBox = [&]() {
            fDuringQuestion = page.handleURI("quarnel:" + ForeignAddress(4));
            nEntriesDuringQuestion = Entries(page).size();
        };
        FeeYes fee;
        Child<QPushButton>(&page, "sendButton")->click();
        QCOMPARE(boxes.boxes.size(), 1);
        QCOMPARE(boxes.boxes[0].title, QString("Confirm send coins"));
        // The payments are joined with the word and. The second has no label, which leaves the two
        // blanks before its bracket, and the label <b> appears escaped, so it can't act as markup
        // in the rich text of the box.
        QCOMPARE(boxes.boxes[0].text, QString("Are you sure you want to send <b>1.00 QNL</b> to Shop (%1) and "
                                              "<b>0.25 QNL</b> to  (%2) and <b>0.01 QNL</b> to &lt;b&gt; (%3)?")
                                          .arg(a, b, c));
        QCOMPARE(boxes.boxes[0].buttons, QMessageBox::Yes | QMessageBox::Cancel);
        // Enter without reading must not send, so Cancel is the default.
        QCOMPARE(boxes.boxes[0].defaultButton, QMessageBox::Cancel);
        // A link during the question is taken and ignored.
        QVERIFY(fDuringQuestion);
        QCOMPARE(nEntriesDuringQuestion, 3);

        // Cancel: nothing sent, no message, the entries stay, links paste again.
        QTest::qWait(50);
        QCOMPARE(boxes.boxes.size(), 1);
        QCOMPARE(fee.nAsked, 0);
        QCOMPARE(Entries(page).size(), 3);
        // After the question has closed, links are pasted again, here into a fourth entry. A send
        // that ends early must therefore lift the block on links as well.
        QVERIFY(page.handleURI("quarnel:" + ForeignAddress(4)));
        QCOMPARE(Entries(page).size(), 4);
    }

    // A remark is an output of its own: the question names it, its cost and that it is
    // public and permanent, and the sum that leaves the wallet.
    void questionNamesTheRemarkAndWhatLeaves()
    {
        Bench bench;
        QVERIFY(bench.Start({3000000000LL}));
        SendCoinsDialog& page = *bench.page;
        const QString a = ForeignAddress(1), b = ForeignAddress(2);
        Fill(Entries(page)[0], a, 1250000000LL, "Shop");
        // The angle brackets check that the remark is escaped in the question, as labels are.
        Entries(page)[0]->findChild<QLineEdit*>("payInfo")->setText("order <42>");
        Fill(page.addEntry(), b, 25000000);
        BoxAnswerer boxes;
        boxes.answers = {QMessageBox::Cancel};
        FeeYes fee;
        Child<QPushButton>(&page, "sendButton")->click();
        QCOMPARE(boxes.boxes.size(), 1);
        // The total is 12.50 + 0.25 for the two payments and 0.01 destroyed with the remark, 12.76
        // in all. The transaction fee is named without a figure.
        QCOMPARE(boxes.boxes[0].text,
                 QString("Are you sure you want to send <b>12.50 QNL</b> to Shop (%1)<br>with the remark \"order "
                         "&lt;42&gt;\", which costs 0.01 QNL more: that amount is destroyed, and the text is written on "
                         "the block chain, public and permanent and <b>0.25 QNL</b> to  (%2)?<br><br>In all, "
                         "<b>12.76 QNL</b> leave your wallet, plus the transaction fee.")
                     .arg(a, b));
        // A long remark is cut in the question.
        Entries(page)[0]->findChild<QLineEdit*>("payInfo")->setText(QString(500, 'x'));
        // The answer given before is used up, so the second click needs one of its own. The
        // entries are still there because the first question was cancelled.
        boxes.answers = {QMessageBox::Cancel};
        Child<QPushButton>(&page, "sendButton")->click();
        QCOMPARE(boxes.boxes.size(), 2);
        // Of the 500 characters the question shows the first 120, followed by an ellipsis; the
        // next check makes sure that no 121st slips through.
        QVERIFY(boxes.boxes[1].text.contains("\"" + QString(120, 'x') + QChar(0x2026) + "\""));
        QVERIFY(!boxes.boxes[1].text.contains(QString(121, 'x')));
    }

    // The full path of a successful send with coin control on: a chosen coin, a custom change
    // address and two payments, then the state of the page, the address book and the coin control
    // data afterwards.
    void sendSucceedsAndClearsThePage()
    {
        Bench bench;
        QVERIFY(bench.Start({300000000, 200000000}));
        SendCoinsDialog& page = *bench.page;
        bench.SetCoinControl(true);
        std::vector<COutput> vCoins;
        bench.payer->AvailableCoins(vCoins, true, nullptr);
        QCOMPARE(int(vCoins.size()), 2);
        const COutPoint chosen(vCoins[0].ptxWallet->GetHash(), vCoins[0].nOutIndex);
        // Either coin will do: the payments come to 1.21 QNL plus the fee, and the smaller coin
        // holds 2.
        CoinControlDialog::coinControl->Choose(chosen);
        const QString changeTo = NewAddressOf(*bench.payer);
        Child<QCheckBox>(&page, "checkBoxCoinControlChange")->click();
        QTest::keyClicks(Child<QLineEdit>(&page, "lineEditCoinControlChange"), changeTo);

        const QString to = NewAddressOf(*bench.miner);
        Fill(Entries(page)[0], to, 120000000, "Shop");
        page.addEntry();
        Fill(Entries(page)[1], ForeignAddress(5), 1000000);
        BoxAnswerer boxes;
        boxes.answers = {QMessageBox::Yes};
        FeeYes fee;
        Child<QPushButton>(&page, "sendButton")->click();
        QCOMPARE(boxes.boxes.size(), 1);
        // Both payments are already in the pool when click() returns, so no waiting is needed
        // here.
        QVERIFY(InPool(to, 120000000));
        QVERIFY(InPool(ForeignAddress(5), 1000000));
        // A label typed on the page is kept in the payer's address book, although the address
        // belongs to the miner's wallet.
        QCOMPARE(bench.model->getAddressTableModel()->labelForAddress(to), QString("Shop"));
        QCOMPARE(Entries(page).size(), 1);
        QVERIFY(Entries(page)[0]->isClear());
        QVERIFY(Child<QPushButton>(&page, "sendButton")->isDefault());
        // The coins were emptied, the custom change stays.
        QVERIFY(!CoinControlDialog::coinControl->HasChosen());
        // A successful send forgets the choice of coins, which are now spent, but a custom change
        // address goes on to the next payment.
        QVERIFY(CoinControlDialog::coinControl->destCustomChange == CTovisanAddress(changeTo.toStdString()).Get());
        // The page itself was never shown, so the question is whether the label would be visible
        // if the page were.
        QVERIFY(Child<QLabel>(&page, "labelCoinControlAutomaticallySelected")->isVisibleTo(&page));
        QTest::qWait(50);
        QCOMPARE(boxes.boxes.size(), 1); // no message after success
    }

    // Each refusal comes after the question was answered with Yes, as a second box with a warning,
    // and leaves the entries as they were.
    void everyStatusText()
    {
        Bench bench;
        QVERIFY(bench.Start({300000000}));
        SendCoinsDialog& page = *bench.page;
        const QString a = ForeignAddress(1);
        // The balance is 300000000. The first amount exceeds it by one unit. The second is
        // 299990001, which fits alone, but with the fee of 10000 makes 300000001, again one unit
        // too much. The third fits twice over and fails for its repeated address.
        const struct {
            qint64 amount;
            bool duplicate;
            const char* text;
        } cases[] = {
            {300000001, false, "The amount exceeds your balance."},
            {300000000 - 9999, false, "The total exceeds your balance when the 0.0001 QNL transaction fee is included."},
            {COIN_, true, "Duplicate address found, can only send to each address once per send operation."},
        };
        FeeYes fee;
        for (const auto& c : cases) {
            page.clear();
            Fill(Entries(page)[0], a, c.amount);
            if (c.duplicate)
                Fill(page.addEntry(), a, c.amount);
            // A new answerer for each case, so the box numbers below start from zero again.
            BoxAnswerer boxes;
            boxes.answers = {QMessageBox::Yes, QMessageBox::Ok};
            Child<QPushButton>(&page, "sendButton")->click();
            QCOMPARE(boxes.boxes.size(), 2);
            QCOMPARE(boxes.boxes[1].title, QString("Send Coins"));
            QCOMPARE(boxes.boxes[1].text, QString(c.text));
            QCOMPARE(boxes.boxes[1].icon, QMessageBox::Warning);
            QCOMPARE(boxes.boxes[1].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
            // The page stays for a retry.
            QCOMPARE(Entries(page)[0]->getValue().amount, c.amount);
        }
        // None of the refused payments cost anything, not even a fee.
        QCOMPARE(bench.model->getBalance(), 300000000LL);
    }

    // A locked wallet asks to be unlocked before it pays. When that is refused, Send ends without
    // a word, while Quick Send says so in a box; in both cases nothing is paid.
    void cancelledUnlockEndsSendSilentlyAndQuickSendWithAMessage()
    {
        Bench bench;
        QVERIFY(bench.Start({300000000}));
        SendCoinsDialog& page = *bench.page;
        // Encrypting leaves the wallet locked, which the next line makes sure of.
        QVERIFY(bench.model->setWalletEncrypted(true, SecureString("pw")));
        QCOMPARE(bench.model->getEncryptionStatus(), WalletModel::Locked);
        int nUnlockAsked = 0;
        bool fUnlock = false;
        // Stands in for the unlock dialog. With fUnlock false it does nothing, which to the page
        // looks like a user who cancelled; with true it unlocks with the right passphrase.
        connect(bench.model.get(), &WalletModel::requireUnlock, this, [&]() {
            ++nUnlockAsked;
            if (fUnlock)
                bench.model->setWalletLocked(false, SecureString("pw"));
        });
        FeeYes fee;
        Fill(Entries(page)[0], ForeignAddress(1), COIN_);
        {
            BoxAnswerer boxes;
            boxes.answers = {QMessageBox::Yes};
            Child<QPushButton>(&page, "sendButton")->click();
            QTest::qWait(50);
            QCOMPARE(nUnlockAsked, 1);
            QCOMPARE(boxes.boxes.size(), 1); // only the question
            // The unlock comes before the fee: a wallet that stays locked never gets to ask for
            // one.
            QCOMPARE(fee.nAsked, 0);
            QVERIFY(page.handleURI("quarnel:" + ForeignAddress(2))); // links paste again
            QCOMPARE(Entries(page).size(), 2);
        }
        // The link accepted above left a second entry, so the page is set back to a single
        // payment.
        page.clear();
        Fill(Entries(page)[0], ForeignAddress(1), COIN_);
        {
            BoxAnswerer boxes;
            boxes.answers = {QMessageBox::Yes, QMessageBox::Ok};
            Child<QPushButton>(&page, "quickButton")->click();
            QCOMPARE(boxes.boxes.size(), 2);
            // The wording is compared exactly as the page shows it.
            QCOMPARE(boxes.boxes[1].text, QString("Unlock wallet was fail"));
            QCOMPARE(nUnlockAsked, 2);
        }
        // Unlocked, but coin control is off: the unlock comes first, and the wallet is
        // locked again afterwards.
        fUnlock = true;
        {
            BoxAnswerer boxes;
            int nUnlockedAtMessage = -1;
            // Notes how many unlock requests had been made at the box that finds one box on
            // record. The 3 checked below shows that the third request came before that point.
            boxes.onBox = [&]() {
                if (boxes.boxes.size() == 1)
                    nUnlockedAtMessage = nUnlockAsked;
            };
            boxes.answers = {QMessageBox::Yes, QMessageBox::Ok};
            Child<QPushButton>(&page, "quickButton")->click();
            QCOMPARE(boxes.boxes.size(), 2);
            QCOMPARE(boxes.boxes[1].title, QString("Send Coins"));
            QCOMPARE(boxes.boxes[1].text, QString("Please set CoinControl true."));
            QCOMPARE(nUnlockedAtMessage, 3);
            // The wallet was unlocked for this one action and must not stay open after it, even
            // though the action itself was refused.
            QCOMPARE(bench.model->getEncryptionStatus(), WalletModel::Locked);
        }
        QCOMPARE(bench.model->getBalance(), 300000000LL);
    }

    // Quick Send pays in several passes, each a transaction of its own, and asks after each
    // whether to go on. The test stops after one pass, looks at what is left on the page, and then
    // runs into the two ways in which a new pass fails.
    void quickSendPasses()
    {
        Bench bench;
        // The quick transaction gathers coins that stay within the amount and pays them
        // less a fee of 10000: of 4 coins asked, the 1.5001 coin goes as 1.5.
        QVERIFY(bench.Start({150010000, 500000000}));
        SendCoinsDialog& page = *bench.page;
        // Quick Send refuses to run without coin control, as the test before this one shows.
        bench.SetCoinControl(true);
        const QString to = NewAddressOf(*bench.miner);
        Fill(Entries(page)[0], to, 400000000, "Shop");
        // These two payments are bait: Quick Send deals with the first entry alone, and the others
        // must not be paid.
        Fill(page.addEntry(), ForeignAddress(1), COIN_);
        Fill(page.addEntry(), ForeignAddress(2), COIN_);

        BoxAnswerer boxes;
        FeeYes fee;
        // Go ahead, then stop after the first pass.
        boxes.answers = {QMessageBox::Yes, QMessageBox::Cancel};
        LogCapture log;
        Child<QPushButton>(&page, "quickButton")->click();
        QCOMPARE(boxes.boxes.size(), 2);
        QCOMPARE(boxes.boxes[0].title, QString("Confirm send coins"));
        QCOMPARE(boxes.boxes[0].text, QString("Quickly sending may need to create several transactions ,so this payment "
                                              "need more time and fee. Are you sure you want to send ?"));
        QCOMPARE(boxes.boxes[0].defaultButton, QMessageBox::Cancel);
        // The coin of 150010000 less the fee of 10000 pays 150000000, shown as 1.5. Of the 4 asked
        // for, 2.5 remain. The 5 coin was passed over because it is larger than the amount.
        QCOMPARE(boxes.boxes[1].text, QString("1.5 quarnels had been sent,the remaining 2.5 quarnels continue ?"));
        QCOMPARE(boxes.boxes[1].defaultButton, QMessageBox::Cancel);
        QVERIFY(InPool(to, 150000000));
        QVERIFY(!InPool(ForeignAddress(1), COIN_));
        // All three entries went; one holds the rest.
        QCOMPARE(Entries(page).size(), 1);
        QCOMPARE(Entries(page)[0]->getValue().address, to);
        // The remaining entry keeps the address but not the label Shop.
        QCOMPARE(Entries(page)[0]->getValue().label, QString());
        QCOMPARE(Entries(page)[0]->getValue().amount, qint64(250000000));
        // The log lines are compared word for word, so a change of their format shows up here.
        const std::string text = log.Text();
        QVERIFY(text.find("--------- SendCoinsDialog quickSend --------------\n") != std::string::npos);
        QVERIFY(text.find("Quick Payment strAddress=" + to.toStdString() + ", dbAmount=400000000\n") != std::string::npos);
        QVERIFY(text.find("quickCoins SendCoinsReturn sendstatus.fee= 150000000, sendstatus.fee=1.5\n") != std::string::npos);
        QVERIFY(text.find("quickCoins SendCoinsReturn dbAmount= 400000000\n") != std::string::npos);

        // The next pass finds no coin within 2.5 (the 5 coin is too big): its failure
        // ends the sequence and the entry keeps the rest.
        boxes.boxes.clear();
        // The list of boxes was emptied above because the same answerer goes on; the numbers below
        // count from this click.
        boxes.answers = {QMessageBox::Yes, QMessageBox::Ok};
        Child<QPushButton>(&page, "quickButton")->click();
        QCOMPARE(boxes.boxes.size(), 2);
        QCOMPARE(boxes.boxes[1].text, QString("Error: Transaction creation failed!"));
        // The failed pass left the remainder on the page, so it can still be tried again with
        // other coins or a smaller amount.
        QCOMPARE(Entries(page)[0]->getValue().amount, qint64(250000000));

        // No amount, no address.
        page.clear();
        boxes.boxes.clear();
        boxes.answers = {QMessageBox::Yes, QMessageBox::Ok};
        Child<QPushButton>(&page, "quickButton")->click();
        // The question comes before the check of the form: an empty page is asked about first and
        // refused second.
        QCOMPARE(boxes.boxes.size(), 2);
        QCOMPARE(boxes.boxes[1].text, QString("Please fill in the amount of the transaction."));
    }

    // Build Only: the question, the fee, the clipboard notice, then the broadcast dialog
    // with the signed transaction, which is committed nowhere until the user broadcasts it.
    void buildOnlyOpensTheTransactionInTheBroadcastDialog()
    {
        // The coin of 3 QNL covers the payment of 1.2 and the fee. After Start() the pool is
        // empty, which the check inside the dialog depends on.
        Bench bench;
        QVERIFY(bench.Start({300000000}));
        SendCoinsDialog& page = *bench.page;
        QPushButton* hexButton = Child<QPushButton>(&page, "hexButton");
        QCOMPARE(hexButton->text(), QString("&Build Only"));
        QVERIFY(!hexButton->toolTip().isEmpty());
        QVERIFY(!hexButton->autoDefault());
        const QString to = NewAddressOf(*bench.miner);
        Fill(Entries(page)[0], to, 120000000, "Shop");

        BoxAnswerer boxes;
        boxes.answers = {QMessageBox::Yes, QMessageBox::Ok};
        FeeYes fee;
        QuarnelQtTest::DialogCloser closer;
        QString shown;
        bool fPoolEmptyWhileShown = false;
        // Runs while the broadcast dialog is open. The state of the pool has to be read before the
        // button is clicked, because that click is what sends the transaction.
        closer.onDialog = [&](QDialog* dialog) {
            shown = Child<QTextEdit>(dialog, "detailText")->toPlainText();
            fPoolEmptyWhileShown = mempool.size() == 0;
            Child<QPushButton>(dialog, "sendButton")->click();
        };
        QApplication::clipboard()->clear();
        // Returns after both boxes and the dialog have been dealt with, so everything below looks
        // at the finished run.
        hexButton->click();

        QCOMPARE(closer.titles, QStringList({"Broadcast Data"}));
        QCOMPARE(boxes.boxes.size(), 2);
        QCOMPARE(boxes.boxes[0].title, QString("Confirm send coins"));
        QCOMPARE(boxes.boxes[1].title, QString("Send Coins"));
        QCOMPARE(boxes.boxes[1].text, QString("The hex string of transaction has been saved to the clipboard."));
        QCOMPARE(fee.nAsked, 1);
        QVERIFY(!shown.isEmpty());
        // The dialog and the clipboard must hold the same text, or the user could pass on a
        // different transaction from the one shown.
        QCOMPARE(QApplication::clipboard()->text(QClipboard::Clipboard), shown);
        CTransaction tx;
        {
            // Turns the shown hex back into a transaction. This proves that the text is complete
            // and readable, and gives the hash for the checks of the pool and the wallet.
            const std::vector<unsigned char> vch = ParseHex(shown.toStdString());
            CDataStream ss(vch, STREAM_NETWORK, PROTOCOL_VERSION);
            ss >> tx;
        }
        const CScript scriptTo = GetScriptForDestination(CTovisanAddress(to.toStdString()).Get());
        // Looks through every output, as the test doesn't assume where the change stands among
        // them.
        bool fPaysTo = false;
        for (const CTxOut& out : tx.vout)
            fPaysTo = fPaysTo || (out.scriptPubKey == scriptTo && out.nValue == 120000000);
        QVERIFY(fPaysTo);
        // Built, not sent: the pool had nothing until the dialog's Broadcast.
        QVERIFY(fPoolEmptyWhileShown);
        // Broadcasting takes the transaction into the pool, and it is found in the payer's wallet
        // as well.
        QVERIFY(mempool.exists(tx.GetHash()));
        {
            // mapWallet is guarded by this lock, so it is held for the lookup.
            LOCK(bench.payer->cs_wallet);
            QVERIFY(bench.payer->mapWallet.count(tx.GetHash()));
        }
        // The entries stay, and links paste again.
        QCOMPARE(Entries(page).size(), 1);
        QCOMPARE(Entries(page)[0]->getValue().address, to);
        QVERIFY(page.handleURI("quarnel:" + ForeignAddress(4)));
        QCOMPARE(Entries(page).size(), 2);
    }

    // A build that fails says why, as Send does, and offers nothing to copy or broadcast.
    void failedBuildSaysWhyAndOpensNothing()
    {
        Bench bench;
        QVERIFY(bench.Start({300000000}));
        SendCoinsDialog& page = *bench.page;
        // The balance is 300000000 again: one unit too much, then 299990001, which goes over by
        // one unit when the fee of 10000 is added. The second text differs from the one Send
        // gives, as it doesn't state the fee.
        const struct {
            qint64 amount;
            const char* text;
        } cases[] = {
            {300000001, "The amount exceeds your balance."},
            {300000000 - 9999, "The total exceeds your balance when the transaction fee is included."},
        };
        FeeYes fee;
        for (const auto& c : cases) {
            page.clear();
            Fill(Entries(page)[0], ForeignAddress(1), c.amount);
            BoxAnswerer boxes;
            boxes.answers = {QMessageBox::Yes, QMessageBox::Ok};
            QuarnelQtTest::DialogCloser closer;
            // A known text in the clipboard shows whether a failed build overwrote it, which an
            // empty clipboard could not.
            QApplication::clipboard()->setText("untouched", QClipboard::Clipboard);
            Child<QPushButton>(&page, "hexButton")->click();
            QTest::qWait(50);
            QCOMPARE(boxes.boxes.size(), 2);
            QCOMPARE(boxes.boxes[1].title, QString("Send Coins"));
            QCOMPARE(boxes.boxes[1].text, QString(c.text));
            // The closer notes the title of each dialog it meets, so an empty list means that the
            // broadcast dialog never opened.
            QVERIFY(closer.titles.isEmpty());
            QCOMPARE(QApplication::clipboard()->text(QClipboard::Clipboard), QString("untouched"));
            QCOMPARE(Entries(page)[0]->getValue().amount, c.amount);
        }
        QVERIFY(mempool.size() == 0);
    }

    // The question is the box QMessageBox::question shows for the same text: the same
    // place and size, its text laid out the same, whatever the length of the question
    // (one payment, many, a word wider than the screen); Escape answers Cancel.
    void questionIsTheStockQuestionBox()
    {
        Bench bench;
        QVERIFY(bench.Start({300000000}));
        SendCoinsDialog& page = *bench.page;
        // Both boxes are placed in relation to this window, so it has to be on the screen for
        // their positions to be compared.
        page.show();
        FeeYes fee;
        // The cases vary what decides the size of the box: the number of payments, the length of a
        // single word that can't be wrapped, and the extra lines a remark brings.
        const struct {
            const char* name;
            int nPayments;
            int nLabel; // characters of one word
            char labelChar;
            bool fRemark;
        } cases[] = {
            {"one payment", 1, 0, 'x', false},
            {"two payments, a label", 2, 4, 'S', false},
            {"ten payments", 10, 0, 'x', false},
            {"ten payments, a remark", 10, 4, 'S', true},
            {"thirty payments", 30, 0, 'x', false},
            {"one payment, a long word", 1, 60, 'y', false},
            {"one payment, a word wider than the screen", 1, 300, 'W', false},
            {"ten payments, a word wider than the screen", 10, 300, 'W', false},
        };
        // What is noted of one box. A null text means that no box has been seen yet, and the poll
        // uses this to act just once.
        struct Seen {
            QString text;
            QRect geometry, labelGeometry;
            bool fClosedByEscape = false;
        };
        // Records the first modal box, then closes it with Escape (own) or Cancel (stock).
        auto watch = [](Seen& seen, bool fEscape) {
            // On the heap, because watch() returns before the box opens; the timer deletes itself
            // after its work. The Seen passed in is held by reference and must stay alive until
            // then.
            QTimer* poll = new QTimer;
            QObject::connect(poll, &QTimer::timeout, [poll, &seen, fEscape]() {
                QMessageBox* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                // Ticks before the box is up find nothing and wait for the next one. The second
                // test stops a further tick from handling a box again before the timer is gone.
                if (!box || !seen.text.isNull())
                    return;
                seen.text = box->text();
                seen.geometry = box->geometry();
                // The name that Qt itself gives to the text label of a message box.
                seen.labelGeometry = Child<QLabel>(box, "qt_msgbox_label")->geometry();
                if (fEscape) {
                    QTest::keyClick(box, Qt::Key_Escape);
                    seen.fClosedByEscape = !box->isVisible();
                }
                // Closes a box that is still open: the stock box, and also our own if Escape had
                // no effect. The click that opened it can then return, and the test fails on a
                // check instead of hanging.
                if (box->isVisible())
                    box->button(QMessageBox::Cancel)->click();
                poll->deleteLater();
            });
            poll->start(10);
        };
        for (const auto& c : cases) {
            page.clear();
            // Addresses and amounts differ from payment to payment, 1000000 + i units to address
            // 10 + i, so nothing is refused as a duplicate. The label goes to the first payment
            // alone.
            for (int i = 0; i < c.nPayments; ++i)
                Fill(i == 0 ? Entries(page)[0] : page.addEntry(), ForeignAddress(10 + i), COIN_ / 100 + i,
                     i == 0 ? QString(c.nLabel, c.labelChar) : QString());
            if (c.fRemark)
                Entries(page)[0]->findChild<QLineEdit*>("payInfo")->setText("order 42");
            Seen own, stock;
            // The poll has to run before the click, since the click blocks until the question is
            // closed.
            watch(own, true);
            Child<QPushButton>(&page, "sendButton")->click();
            QVERIFY2(!own.text.isNull(), c.name);
            QVERIFY2(own.fClosedByEscape, c.name);
            // No fee was asked and the entries are all there, so Escape was taken as Cancel.
            QCOMPARE(fee.nAsked, 0);
            QCOMPARE(Entries(page).size(), c.nPayments);

            watch(stock, false);
            // The stock box gets the text just read from our own, so any difference in geometry
            // comes from the box and not from the words.
            QCOMPARE(QMessageBox::question(&page, "Confirm send coins", own.text, QMessageBox::Yes | QMessageBox::Cancel,
                                           QMessageBox::Cancel),
                     QMessageBox::Cancel);
            QCOMPARE(stock.text, own.text);
            QVERIFY2(own.geometry == stock.geometry, c.name);
            QVERIFY2(own.labelGeometry == stock.labelGeometry, c.name);
        }
    }

    // However the page is cleared, the entry left is a new one to the eye and the hand:
    // empty, nothing marked red, nothing to undo, scrolled to its end, Send the default.
    void clearedPageShowsANewEntry()
    {
        Bench bench;
        QVERIFY(bench.Start({300000000}));
        SendCoinsDialog& page = *bench.page;
        // Too low for three entries, so that there is something to scroll and the check at the end
        // has a meaning.
        page.resize(850, 200); // room for one entry, not for three
        page.show();
        FeeYes fee;
        BoxAnswerer boxes;
        // The bench serves all three ways. The sending one comes last, as it spends the payer's
        // coin: 0.5 + 1 + 1 QNL and the fee out of 3.
        for (const char* way : {"Clear All", "Escape", "sent"}) {
            const bool fSend = QString(way) == "sent";
            SendCoinsEntry* first = Entries(page)[0];
            // Typed and not set, because typing builds an undo history while setText() clears it.
            // Without typed text the undo checks below could not fail.
            QTest::keyClicks(first->findChild<QLineEdit*>("payTo"), ForeignAddress(fSend ? 7 : 1));
            QTest::keyClicks(first->findChild<QLineEdit*>("addAsLabel"), "Shop");
            QDoubleSpinBox* amount = first->findChild<TovisanAmountField*>("payAmount")->findChild<QDoubleSpinBox*>();
            // A zero makes Send stop and mark the field red, which gives the clearing a mark to
            // remove. The last way needs a valid amount instead.
            QTest::keyClicks(amount, fSend ? "0.5" : "0");
            Fill(page.addEntry(), ForeignAddress(fSend ? 8 : 2), COIN_);
            Fill(page.addEntry(), ForeignAddress(fSend ? 9 : 3), COIN_);
            // Needed just when Send gets as far as the question. The assignment starts a fresh
            // list each time, so an answer left unused by a stopped send doesn't pile up.
            boxes.answers = {QMessageBox::Yes};
            Child<QPushButton>(&page, "sendButton")->click();
            if (!fSend) {
                // The zero amount stopped Send, marked red.
                QCOMPARE(amount->styleSheet(), QString(STYLE_INVALID));
                QCOMPARE(Entries(page).size(), 3);
                Child<QPushButton>(&page, "addButton")->setDefault(true);
                if (QString(way) == "Escape")
                    QTest::keyClick(&page, Qt::Key_Escape);
                else
                    Child<QPushButton>(&page, "clearButton")->click();
            } else {
                QVERIFY(InPool(ForeignAddress(9), COIN_));
            }
            QCOMPARE(Entries(page).size(), 1);
            // Fetched anew, since the page may have replaced the entry; the pointer taken before
            // the clearing isn't used again.
            SendCoinsEntry* left = Entries(page)[0];
            for (const char* name : {"payTo", "addAsLabel", "payInfo"}) {
                QLineEdit* box = left->findChild<QLineEdit*>(name);
                QVERIFY2(box->text().isEmpty(), way);
                QVERIFY2(!box->isUndoAvailable(), way);
                QVERIFY2(box->styleSheet().isEmpty(), way);
            }
            QDoubleSpinBox* leftAmount = left->findChild<TovisanAmountField*>("payAmount")->findChild<QDoubleSpinBox*>();
            // An empty field, not one that reads zero, is what a new entry shows.
            QVERIFY2(leftAmount->text().isEmpty(), way);
            QVERIFY2(leftAmount->styleSheet().isEmpty(), way);
            QVERIFY2(!Child<QToolButton>(left, "deleteButton")->isEnabled(), way);
            QVERIFY2(Child<QPushButton>(&page, "sendButton")->isDefault(), way);
            QScrollBar* bar = Child<QScrollArea>(&page, "scrollArea")->verticalScrollBar();
            // The range of the scroll bar is set when the layout runs in the event loop, so the
            // position is awaited and not read at once.
            QTRY_COMPARE(bar->value(), bar->maximum());
        }
    }

    // Reported, not asserted: ten payments sent from the page (click to pool, the question
    // answered by the answerer's 10 ms poll) against the same ten through sendmany on the
    // same wallet, in the same run.
    void tenEntriesAgainstSendmany()
    {
        Bench bench;
        // Each batch of ten pays a little over 1 QNL. With two rounds of two batches and one more
        // at the end that makes five batches, well within the 20 QNL given here.
        QVERIFY(bench.Start({500000000, 500000000, 500000000, 500000000}));
        SendCoinsDialog& page = *bench.page;
        FeeYes fee;
        BoxAnswerer boxes;
        typedef std::chrono::steady_clock Clock;
        double pageSeconds = 0, rpcSeconds = 0;
        const int nRounds = 2;
        // Counts up by one for each address and never repeats. Two rounds of 20 and the last ten
        // take the numbers 20 to 69, which fits an unsigned char.
        unsigned char fill = 20;
        for (int round = 0; round < nRounds; ++round) {
            for (int i = 0; i < 10; ++i)
                Fill(i == 0 ? Entries(page)[0] : page.addEntry(), ForeignAddress(fill++), 10000000 + i);
            boxes.answers = {QMessageBox::Yes};
            // The form is filled before the clock starts, so typing isn't counted, but the wait
            // for the answerer is.
            const Clock::time_point t0 = Clock::now();
            Child<QPushButton>(&page, "sendButton")->click();
            pageSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
            // The last of the ten: address fill - 1 with 10000000 + 9 units. It also makes sure
            // that a failed send isn't timed as a fast one.
            QVERIFY(InPool(ForeignAddress(fill - 1), 10000009));

            json::Object to;
            // The same amounts as on the page, written in whole coins: 0.1 is 10000000 units and
            // 1e-8 is one unit.
            for (int i = 0; i < 10; ++i)
                to.push_back(json::Pair(ForeignAddress(fill++).toStdString(), 0.1 + i * 1e-8));
            json::Array params;
            params.push_back(std::string(""));
            params.push_back(to);
            // The command works on the global wallet, so the payer is put there for the call,
            // along with a function that names its lock. Both are taken back after the timing,
            // before the bench destroys anything.
            pwalletMain = bench.payer;
            SetRPCWalletLock([]() -> CCriticalSection* { return pwalletMain ? &pwalletMain->cs_wallet : nullptr; });
            const Clock::time_point t1 = Clock::now();
            try {
                tableRPC.execute("sendmany", params);
            } catch (const json::Object& error) {
                QFAIL(json::write_string(json::Value(error), false).c_str());
            }
            rpcSeconds += std::chrono::duration<double>(Clock::now() - t1).count();
            pwalletMain = nullptr;
            SetRPCWalletLock(nullptr);
            QVERIFY(InPool(ForeignAddress(fill - 1), 10000009));
        }
        // The wallet model's own share: the same ten payments through sendCoins alone.
        QList<SendCoinsRecipient> recipients;
        // A third batch with new addresses, handed straight to the model: no form, no question and
        // no poll, so the difference from the first figure is the page's share.
        for (int i = 0; i < 10; ++i) {
            SendCoinsRecipient rcp;
            rcp.address = ForeignAddress(fill++);
            rcp.amount = 10000000 + i;
            recipients << rcp;
        }
        const Clock::time_point t2 = Clock::now();
        QCOMPARE(bench.model->sendCoins(recipients, nullptr).status, int(WalletModel::SendSucceeded));
        qInfo("ten payments: the wallet model's sendCoins alone %.1f ms",
              1000 * std::chrono::duration<double>(Clock::now() - t2).count());
        // The times are averages over the rounds, while the ratio is taken from the sums, which
        // gives the same value. Above 1 the page was the slower one.
        qInfo("ten payments: send page %.1f ms, sendmany %.1f ms, ratio %.2f", 1000 * pageSeconds / nRounds,
              1000 * rpcSeconds / nRounds, pageSeconds / rpcSeconds);
    }
};

QUARNEL_QT_TEST_SUITE(SendCoinsDialog, SendCoinsDialogTests);
#include "sendcoinsdialog_tests.moc"
