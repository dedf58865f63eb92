// The payment entry: its form, validation that marks every bad field at once, payment
// texts, reading back what was set, the address-book label lookup and the tab order.
#include "test_util.h"
#include "wallet_chain.h"

#include "addresstablemodel.h"
#include "guiconstants.h"
#include "qvalidatedlineedit.h"
#include "sendcoinsentry.h"
#include "tovisanamountfield.h"
#include "walletmodel.h"

#include "base58.h"
#include "chainparams.h"
#include "key.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <memory>

using QuarnelQtTest::WalletChain;

namespace {

// Looks a box up by object name through the whole child tree. A name that is not found gives null,
// and callers use the result without checking it, so renaming a field in the form makes these
// tests crash rather than fail.
QValidatedLineEdit* Edit(SendCoinsEntry& entry, const char* name)
{
    return entry.findChild<QValidatedLineEdit*>(name);
}

TovisanAmountField* Amount(SendCoinsEntry& entry)
{
    return entry.findChild<TovisanAmountField*>("payAmount");
}

// The whole style sheet must equal STYLE_INVALID. A box that carried the invalid style along with
// other rules would count as unmarked.
bool Marked(QWidget* widget)
{
    return widget->styleSheet() == STYLE_INVALID;
}

// The amount field is a compound widget and its red mark is looked for on the inner spin box, not
// on the field itself.
bool AmountMarked(SendCoinsEntry& entry)
{
    return Marked(Amount(entry)->findChild<QDoubleSpinBox*>());
}

QString AddressOf(const CTxDestination& dest)
{
    return QString::fromStdString(CTovisanAddress(dest).ToString());
}

// A well-formed key address of a version byte this network uses for neither kind.
QString OtherNetworkAddress()
{
    const unsigned char key = Params().AddressPrefix(CChainParams::PREFIX_KEY_ADDRESS)[0];
    const unsigned char script = Params().AddressPrefix(CChainParams::PREFIX_SCRIPT_ADDRESS)[0];
    unsigned char version = 0;
    // Only two values are excluded, so the loop ends at 2 at the latest: with key 0 and script 1
    // it gives 2, with key 0 and script 5 it gives 1.
    while (version == key || version == script)
        version++;
    // One version byte and 20 hash bytes, the size of a key address payload. EncodeBase58Check
    // adds a matching checksum, so the version byte is what sets this address apart; the filler
    // 0x42 has no meaning.
    std::vector<unsigned char> data(21, 0x42);
    data[0] = version;
    return QString::fromStdString(EncodeBase58Check(data));
}

// What a user can see or get back of an entry's fields: texts, red marks, the undo and
// redo of each box, the amount's unit.
QStringList FieldStates(SendCoinsEntry& entry)
{
    QStringList states;
    QList<QLineEdit*> boxes;
    for (const char* name : {"payTo", "addAsLabel", "payInfo"})
        boxes << Edit(entry, name);
    QDoubleSpinBox* spin = Amount(entry)->findChild<QDoubleSpinBox*>();
    // The spin box's own inner editor holds the typed amount and its undo history, so it is listed
    // with the three named boxes.
    boxes << spin->findChild<QLineEdit*>();
    // One line of text per box, so a failed comparison shows which property differs. The amount's
    // mark sits on the spin box, so it is counted for the editor whose parent is that spin box.
    for (QLineEdit* box : boxes)
        states << QString("%1 text=[%2] marked=%3 undo=%4 redo=%5 modified=%6")
                      .arg(box->objectName(), box->text())
                      .arg(Marked(box) || (box->parentWidget() == spin && Marked(spin)))
                      .arg(box->isUndoAvailable())
                      .arg(box->isRedoAvailable())
                      .arg(box->isModified());
    states << QString("unit=%1").arg(Amount(entry)->findChild<QComboBox*>()->currentIndex());
    return states;
}

} // namespace

// Qt Test runs each private slot as a test of its own. The class has no fields: every slot builds
// the entries it needs, so the slots may run alone or in another order.
class SendCoinsEntryTests : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void form()
    {
        SendCoinsEntry entry;
        QCOMPARE(entry.size(), QSize(729, 140));
        QCOMPARE(entry.frameShape(), QFrame::StyledPanel);
        QCOMPARE(entry.frameShadow(), QFrame::Sunken);
        QCOMPARE(entry.windowTitle(), QString("Form"));
        QCOMPARE(entry.focusPolicy(), Qt::TabFocus);
        QValidatedLineEdit* payTo = Edit(entry, "payTo");
        QCOMPARE(entry.focusProxy(), payTo);
        // QLineEdit applies maxLength to setText as well as to typing, so a test address must fit
        // in 35 characters to arrive whole. The sample address has 34.
        QCOMPARE(payTo->maxLength(), 35);
        QVERIFY(payTo->validator());
        QCOMPARE(payTo->toolTip(), QString("The address to send the payment to (e.g. WmA5nR2kYqZ7tX3vJdL9eHs4BcG8uFpN6w)"));
        QCOMPARE(payTo->placeholderText(), QString("Enter a Quarnel address (e.g. WmA5nR2kYqZ7tX3vJdL9eHs4BcG8uFpN6w)"));
        const QString labelText = "Enter a label for this address to add it to your address book";
        QCOMPARE(Edit(entry, "addAsLabel")->toolTip(), labelText);
        QCOMPARE(Edit(entry, "addAsLabel")->placeholderText(), labelText);
        QCOMPARE(Edit(entry, "payInfo")->toolTip(), QString("Insert additional information into your transaction"));

        // The object names do not follow the texts, so each label is found by name and then
        // checked for its text and its buddy, the widget its Alt key moves to. "Remark" has no "&"
        // and no buddy.
        const struct {
            const char* name;
            const char* text;
            QWidget* buddy;
        } labels[] = {{"label_2", "Pay &To:", payTo},
                      {"label_4", "&Label:", Edit(entry, "addAsLabel")},
                      {"label", "A&mount:", Amount(entry)},
                      {"label_3", "Remark", nullptr}};
        for (const auto& l : labels) {
            QLabel* label = entry.findChild<QLabel*>(l.name);
            QVERIFY2(label, l.name);
            QCOMPARE(label->text(), QString(l.text));
            QCOMPARE(label->buddy(), l.buddy);
        }

        const struct {
            const char* name;
            const char* toolTip;
            const char* shortcut;
        } buttons[] = {{"addressBookButton", "Choose address from address book", "Alt+A"},
                       {"pasteButton", "Paste address from clipboard", "Alt+P"},
                       {"deleteButton", "Remove this recipient", ""}};
        for (const auto& b : buttons) {
            QToolButton* button = entry.findChild<QToolButton*>(b.name);
            QVERIFY2(button, b.name);
            QCOMPARE(button->toolTip(), QString(b.toolTip));
            QCOMPARE(button->shortcut(), QKeySequence(b.shortcut));
            QVERIFY(button->text().isEmpty());
            QVERIFY2(!button->icon().isNull(), b.name);
            // An icon made from a file name can be non-null although the file does not load, so a
            // pixmap is asked for as well.
            QVERIFY(!button->icon().pixmap(16).isNull());
        }
    }

    void validateWithoutModel()
    {
        struct Case {
            const char* name;
            const char* address;
            const char* amount; // null: left empty
            // Together the rows with 15000 and 15001 pin the limit: the first must pass, the
            // second must be marked.
            int remarkLength;
            // The marks expected after validate(). The last row sets all three, which fails if
            // validation stops at the first bad field.
            bool fAddressBad, fAmountBad, fRemarkBad;
        };
        const QString good = "WmA5nR2kYqZ7tX3vJdL9eHs4BcG8uFpN6w";
        const Case cases[] = {
            {"all good, remark 15000", "WmA5nR2kYqZ7tX3vJdL9eHs4BcG8uFpN6w", "1.5", 15000, false, false, false},
            {"amount 0", "WmA5nR2kYqZ7tX3vJdL9eHs4BcG8uFpN6w", "0", 0, false, true, false},
            {"amount negative", "WmA5nR2kYqZ7tX3vJdL9eHs4BcG8uFpN6w", "-2", 0, false, true, false},
            {"amount empty", "WmA5nR2kYqZ7tX3vJdL9eHs4BcG8uFpN6w", nullptr, 0, false, true, false},
            {"not Base58", "W0OIl", "1", 0, true, false, false},
            {"empty address", "", "1", 0, true, false, false},
            {"remark 15001", "WmA5nR2kYqZ7tX3vJdL9eHs4BcG8uFpN6w", "1", 15001, false, false, true},
            {"everything bad at once", "0", "0", 15001, true, true, true},
        };
        for (const Case& c : cases) {
            // A new entry for each row, so that no mark or text is carried over from the row
            // before.
            SendCoinsEntry entry;
            // setText does not consult the validator, so characters that typing would be refused
            // still reach the box and validate() has to catch them.
            Edit(entry, "payTo")->setText(c.address);
            if (c.amount)
                Amount(entry)->setText(c.amount);
            // This character is one QChar but two bytes in UTF-8. 15000 of them take 30000 bytes
            // and must still pass, so the limit counts characters, not encoded bytes.
            Edit(entry, "payInfo")->setText(QString(c.remarkLength, QChar(0x00e9)));
            QVERIFY2(entry.validate() == !(c.fAddressBad || c.fAmountBad || c.fRemarkBad), c.name);
            QVERIFY2(Marked(Edit(entry, "payTo")) == c.fAddressBad, c.name);
            QVERIFY2(AmountMarked(entry) == c.fAmountBad, c.name);
            QVERIFY2(Marked(Edit(entry, "payInfo")) == c.fRemarkBad, c.name);
        }
        // A marked box turns valid again as its text changes.
        SendCoinsEntry entry;
        Edit(entry, "payTo")->setText("0");
        QVERIFY(!entry.validate());
        QVERIFY(Marked(Edit(entry, "payTo")));
        Edit(entry, "payTo")->setText(good);
        // No second validate() has run here: the change of text alone removes the mark.
        QVERIFY(!Marked(Edit(entry, "payTo")));
    }

    void withAWalletModel()
    {
        // Declared before the model and the entry, so it is destroyed after them: the entry goes
        // first, then the model it points to, then the chain.
        WalletChain chain;
        QVERIFY(chain.Start());
        wallet_test::TestWallet* wallet = chain.NewWallet("w.dat", false);
        CKey key;
        key.MakeNewKey(true);
        const QString known = AddressOf(key.GetPubKey().GetID());
        CKey key2;
        key2.MakeNewKey(true);
        const QString unknown = AddressOf(key2.GetPubKey().GetID());
        wallet->SetAddressBookName(key.GetPubKey().GetID(), "Shop");
        WalletModel model(wallet, nullptr);
        // Checks the address table by itself first, so that a wrong label further down points to
        // the entry and not to the model.
        QCOMPARE(model.getAddressTableModel()->labelForAddress(known), QString("Shop"));

        SendCoinsEntry entry;
        entry.setModel(&model);
        // Set after setModel, which would have cleared it. With a good amount in place, the
        // address is the only field that can fail.
        Amount(entry)->setValue(100000000);
        // Another network's address passes the validator but not the model.
        Edit(entry, "payTo")->setText(OtherNetworkAddress());
        // Shows that the validator accepts the text, so the refusal on the next line comes from
        // the model's check.
        QVERIFY(Edit(entry, "payTo")->hasAcceptableInput());
        QVERIFY(!entry.validate());
        QVERIFY(Marked(Edit(entry, "payTo")));
        QVERIFY(!AmountMarked(entry));
        Edit(entry, "payTo")->setText(known);
        QVERIFY(entry.validate());

        // The label follows a known address and survives an unknown one.
        QCOMPARE(Edit(entry, "addAsLabel")->text(), QString("Shop"));
        // Stands for a label typed by hand. The unknown address must leave it alone, while going
        // back to the known one overwrites it with "Shop".
        Edit(entry, "addAsLabel")->setText("typed");
        Edit(entry, "payTo")->setText(unknown);
        QCOMPARE(Edit(entry, "addAsLabel")->text(), QString("typed"));
        Edit(entry, "payTo")->setText(known);
        QCOMPARE(Edit(entry, "addAsLabel")->text(), QString("Shop"));

        // A payment text: the address's known label is replaced by the text's.
        entry.setAddress("quarnel:" + known + "?label=Other&amount=2");
        // Putting the address in looks up "Shop", so the label of the text has to be applied after
        // the address to win.
        QCOMPARE(Edit(entry, "addAsLabel")->text(), QString("Other"));
        QCOMPARE(Amount(entry)->value(), 200000000LL);

        // setModel clears the entry.
        entry.setModel(&model);
        QVERIFY(entry.isClear());
        QVERIFY(Edit(entry, "addAsLabel")->text().isEmpty());
    }

    void paymentTexts()
    {
        const QString address = "WmA5nR2kYqZ7tX3vJdL9eHs4BcG8uFpN6w";
        // The text handed to setAddress, then what the three fields must hold afterwards.
        struct Case {
            QString text;
            QString address;
            QString label;
            qint64 amount;
        };
        // In double arithmetic 0.29 * 100000000 falls just below 29000000, so cutting off the
        // fraction would give 28999999. An amount that is no number, or has nine decimals, gives 0
        // and is not rounded, yet the rest of the text is still used. "%20" stays as written.
        const std::vector<Case> cases = {
            {"quarnel:" + address + "?label=Shop&amount=1.5", address, "Shop", 150000000},
            {"quarnel:" + address + "?amount=0.29", address, "", 29000000},
            {"quarnel:" + address + "?label=&amount=3", address, "", 300000000},
            {"quarnel:" + address + "?amount=abc&label=x", address, "x", 0},
            {"quarnel:" + address + "?amount=0.123456789", address, "", 0},
            {"quarnel:" + address + "?label=a b%20c", address, "a b%20c", 0},
            // No ":": the first 34 characters.
            {address + "?amount=1", address, "", 100000000},
            // Short text goes in as it stands.
            {"abc", "abc", "keep", 0},
        };
        for (const Case& c : cases) {
            SendCoinsEntry entry;
            entry.show();
            // Tells a label that was replaced from one left alone: a payment text without a label
            // empties the box, while the short text "abc" leaves "keep" in it.
            Edit(entry, "addAsLabel")->setText("keep");
            Amount(entry)->setValue(0);
            entry.setAddress(c.text);
            QCOMPARE(Edit(entry, "payTo")->text(), c.address);
            QCOMPARE(Edit(entry, "addAsLabel")->text(), c.label);
            QCOMPARE(Amount(entry)->value(), c.amount);
        }
    }

    void valuesReadBack()
    {
        SendCoinsEntry entry;
        Edit(entry, "payInfo")->setText("remark before");
        SendCoinsRecipient in;
        in.address = "WmA5nR2kYqZ7tX3vJdL9eHs4BcG8uFpN6w";
        in.label = "Shop";
        // Uses all eight decimals (1.23456789), so a rounding on the way through the amount box
        // would show.
        in.amount = 123456789;
        in.payInfo = "ignored";
        entry.setValue(in);
        const SendCoinsRecipient out = entry.getValue();
        QCOMPARE(out.address, in.address);
        QCOMPARE(out.label, in.label);
        QCOMPARE(out.amount, in.amount);
        // setValue does not write the remark, and getValue reads it from the box, so the earlier
        // text comes back instead of "ignored".
        QCOMPARE(out.payInfo, QString("remark before"));

        // isClear looks at the address only.
        QVERIFY(!entry.isClear());
        // Label, amount and remark are still filled in here, and the entry counts as clear all the
        // same.
        Edit(entry, "payTo")->clear();
        QVERIFY(entry.isClear());

        // clear empties every field and signals the amount change.
        QSignalSpy amountSpy(&entry, &SendCoinsEntry::payAmountChanged);
        entry.setModel(nullptr);
        QVERIFY(Edit(entry, "addAsLabel")->text().isEmpty());
        QVERIFY(Edit(entry, "payInfo")->text().isEmpty());
        QVERIFY(Amount(entry)->text().isEmpty());
        // setModel forwards the amount's changes, once however often it ran.
        entry.setModel(nullptr);
        // Drops whatever the setModel calls emitted, so that the count below belongs to
        // setValue(5) alone. Had each of the two calls added a connection, it would be 2.
        amountSpy.clear();
        Amount(entry)->setValue(5);
        QCOMPARE(amountSpy.count(), 1);

        // Remove button and its switch.
        QSignalSpy removeSpy(&entry, &SendCoinsEntry::removeEntry);
        QToolButton* deleteButton = entry.findChild<QToolButton*>("deleteButton");
        deleteButton->click();
        QCOMPARE(removeSpy.count(), 1);
        // The signal carries the entry itself, which lets a receiver with several entries tell
        // which one to remove.
        QCOMPARE(removeSpy.at(0).at(0).value<SendCoinsEntry*>(), &entry);
        entry.setRemoveEnabled(false);
        QVERIFY(!deleteButton->isEnabled());
        // Without a model the address book button does nothing (no dialog opens).
        entry.findChild<QToolButton*>("addressBookButton")->click();
    }

    // The send page clears its first entry instead of building a new one: every field,
    // marked or typed into or not, must come out as a new entry's.
    void clearLeavesWhatANewEntryHas()
    {
        SendCoinsEntry fresh;
        // Taken from a new entry instead of being written out, so a changed default does not need
        // a change here.
        const QStringList expected = FieldStates(fresh);
        for (bool fMarked : {false, true}) {
            SendCoinsEntry entry;
            // Typed key by key, because setText would reset the undo history and the modified
            // flag, and those are part of what clear() has to undo.
            QTest::keyClicks(Edit(entry, "payTo"), "WmA5nR2kYqZ7tX3vJdL9eHs4BcG8uFpN6w");
            QTest::keyClicks(Edit(entry, "addAsLabel"), "Shop");
            // In the marked pass the remark is one character too long and the amount is 0, so both
            // get marked; the address is good in both passes.
            QTest::keyClicks(Edit(entry, "payInfo"), QString(fMarked ? 15001 : 5, 'x'));
            QTest::keyClicks(Amount(entry)->findChild<QDoubleSpinBox*>(), fMarked ? "0" : "1.5");
            Amount(entry)->setDisplayUnit(1);
            QCOMPARE(entry.validate(), !fMarked);
            QCOMPARE(AmountMarked(entry), fMarked);
            QCOMPARE(Marked(Edit(entry, "payInfo")), fMarked);
            // Makes sure the typing did leave an undo history; without one, the comparison after
            // clear() would prove nothing about it.
            QVERIFY(Edit(entry, "payTo")->isUndoAvailable());

            entry.clear();
            QCOMPARE(FieldStates(entry), expected);
            QVERIFY(entry.isClear());
        }
    }

    // The buttons' images are read once: every new entry shows the same icons, shared.
    void newEntriesShareTheirIcons()
    {
        SendCoinsEntry first, second;
        const struct {
            const char* button;
            const char* file;
        } icons[] = {
            {"addressBookButton", ":/icons/address-book-pay"},
            {"pasteButton", ":/icons/editpaste"},
            {"deleteButton", ":/icons/remove"},
        };
        for (const auto& icon : icons) {
            const QIcon a = first.findChild<QToolButton*>(icon.button)->icon();
            const QIcon b = second.findChild<QToolButton*>(icon.button)->icon();
            // Equal cache keys mean both buttons hold the same icon data; icons loaded separately
            // from one file would have different keys.
            QCOMPARE(a.cacheKey(), b.cacheKey());
            // Sharing alone would also hold for a wrong image, so the pixels are compared with the
            // resource file.
            QCOMPARE(a.pixmap(16).toImage(), QIcon(icon.file).pixmap(16).toImage());
        }
    }

    void tabOrder()
    {
        QWidget page;
        QLineEdit* before = new QLineEdit(&page);
        SendCoinsEntry* entry = new SendCoinsEntry(&page);
        // The chain starts after the given widget, and the widget returned is its last one, from
        // which a caller can continue the tab order.
        QWidget* last = entry->setupTabChain(before);
        QList<QWidget*> expected = {Edit(*entry, "payTo"),
                                    Edit(*entry, "payInfo"),
                                    entry->findChild<QToolButton*>("addressBookButton"),
                                    entry->findChild<QToolButton*>("pasteButton"),
                                    entry->findChild<QToolButton*>("deleteButton"),
                                    Edit(*entry, "addAsLabel")};
        QWidget* w = before;
        for (QWidget* next : expected) {
            // The focus chain also holds widgets that take no focus, so each expected widget must
            // follow the one before directly, with nothing in between.
            w = w->nextInFocusChain();
            QCOMPARE(w, next);
        }
        // Then the amount field's own widgets, ending at what setupTabChain returned.
        QWidget* spin = Amount(*entry)->findChild<QDoubleSpinBox*>();
        QCOMPARE(w->nextInFocusChain(), spin);
        QVERIFY(last);
        // isAncestorOf is false for the widget itself, so the returned widget must be one inside
        // the amount field, not the field.
        QVERIFY(Amount(*entry)->isAncestorOf(last));
    }
};

QUARNEL_QT_TEST_SUITE(SendCoinsEntry, SendCoinsEntryTests);
#include "sendcoinsentry_tests.moc"
