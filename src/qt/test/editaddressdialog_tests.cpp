// The address editor over a file-backed wallet: the four modes' titles and address box,
// the form, each message and that a refused entry keeps the dialog open (edit modes
// included), new entries in both directions, label edits, and a label typed with a new
// address going with it.
#include "message_boxes.h"
#include "test_util.h"
#include "wallet_chain.h"

#include "addresstablemodel.h"
#include "editaddressdialog.h"
#include "walletmodel.h"

#include "base58.h"
#include "key.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using QuarnelQtTest::BoxAnswerer;
using QuarnelQtTest::WalletChain;

namespace {

// Makes a new key and gives its address as text. The key is a local that is dropped on return and
// is not put in any wallet, so the address is valid but not one the test wallet can spend from.
QString NewAddress()
{
    CKey key;
    key.MakeNewKey(true);
    return QString::fromStdString(CTovisanAddress(key.GetPubKey().GetID()).ToString());
}

QLineEdit* LabelEdit(QDialog& dlg)
{
    // Found by its object name in the form. If the form renames the box, findChild returns null
    // and the tests that use the result would crash rather than fail with a message.
    return dlg.findChild<QLineEdit*>("labelEdit");
}

QLineEdit* AddressEdit(QDialog& dlg)
{
    return dlg.findChild<QLineEdit*>("addressEdit");
}

// OK as the user presses it: the dialog shown (not exec'd), so the test can see whether
// it is still open afterwards.
void PressOk(EditAddressDialog& dlg)
{
    dlg.show();
    // click() runs the connected slots before it returns, including the event loop of a message
    // box they open. The callers can therefore read the boxes, the visibility and the result
    // straight after this call.
    dlg.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok)->click();
}

} // namespace

// QtTest calls init and cleanup around each test function, so each one starts with its own chain
// and wallet, and address book entries do not carry over from one to the next.
class EditAddressDialogTests : public QObject
{
    Q_OBJECT

private:
    WalletChain* chain = nullptr;
    // Handed out by the chain in init. cleanup deletes only the chain, so this pointer is good
    // only between the two.
    wallet_test::TestWallet* wallet = nullptr;

    // Reads the wallet's own map instead of the table model, so a check sees what was stored and
    // not what the table shows. An entry with an empty label gives "", while an address with no
    // entry gives "<absent>". The lock is held while the iterator is in use.
    std::string BookLabel(const QString& address)
    {
        LOCK(wallet->cs_wallet);
        const auto it = wallet->mapAddressBook.find(CTovisanAddress(address.toStdString()).Get());
        return it == wallet->mapAddressBook.end() ? std::string("<absent>") : it->second;
    }

private Q_SLOTS:
    void init()
    {
        chain = new WalletChain;
        QVERIFY(chain->Start());
        wallet = chain->NewWallet("w.dat", false);
    }
    void cleanup()
    {
        delete chain;
        chain = nullptr;
    }

    void formAndModes()
    {
        struct {
            EditAddressDialog::Mode mode;
            const char* title;
            bool addressEnabled;
        } const modes[] = {
            {EditAddressDialog::NewReceiving, "New receiving address", false},
            {EditAddressDialog::NewSending, "New sending address", true},
            {EditAddressDialog::EditReceiving, "Edit receiving address", false},
            {EditAddressDialog::EditSending, "Edit sending address", true},
        };
        // The label can be edited in each of the four modes. The address box is open only in the
        // two sending modes, because a receiving address is not the user's to choose.
        for (const auto& m : modes) {
            EditAddressDialog dlg(m.mode);
            QCOMPARE(dlg.windowTitle(), QString(m.title));
            QCOMPARE(AddressEdit(dlg)->isEnabled(), m.addressEnabled);
            QVERIFY(LabelEdit(dlg)->isEnabled());
        }
        EditAddressDialog dlg(EditAddressDialog::NewSending);
        QCOMPARE(dlg.size(), QSize(457, 126));
        QCOMPARE(dlg.findChild<QLabel*>("label")->text(), QString("&Label"));
        QCOMPARE(dlg.findChild<QLabel*>("label")->buddy(), LabelEdit(dlg));
        QCOMPARE(dlg.findChild<QLabel*>("label_2")->text(), QString("&Address"));
        QCOMPARE(dlg.findChild<QLabel*>("label_2")->buddy(), AddressEdit(dlg));
        QCOMPARE(LabelEdit(dlg)->toolTip(), QString("The label associated with this address book entry"));
        QCOMPARE(AddressEdit(dlg)->toolTip(), QString("The address associated with this address book entry. This can "
                                                      "only be modified for sending addresses."));
        QCOMPARE(AddressEdit(dlg)->maxLength(), 35);
        QVERIFY(AddressEdit(dlg)->validator());
        auto* buttons = dlg.findChild<QDialogButtonBox*>("buttonBox");
        QCOMPARE(buttons->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);

        // setAddress fills the box and is what getAddress answers before any save.
        const QString a = NewAddress();
        dlg.setAddress(a);
        QCOMPARE(AddressEdit(dlg)->text(), a);
        QCOMPARE(dlg.getAddress(), a);

        // OK without a model does nothing and says nothing.
        BoxAnswerer boxes;
        PressOk(dlg);
        // Lets the event loop run for a moment, so that a box or a close that was only queued by
        // the click would show up before the two checks that nothing happened.
        QTest::qWait(30);
        QVERIFY(dlg.isVisible());
        QVERIFY(boxes.boxes.isEmpty());
        // Cancel closes as rejected.
        buttons->button(QDialogButtonBox::Cancel)->click();
        QVERIFY(!dlg.isVisible());
        QCOMPARE(dlg.result(), (int)QDialog::Rejected);
    }

    void newEntriesAndTheirRefusals()
    {
        WalletModel model(wallet, nullptr);
        AddressTableModel* table = model.getAddressTableModel();
        const QString known = NewAddress();
        // Stored after the model was made, unlike in editModes, so events are run next to let a
        // queued change reach the table before the dialogs use it.
        wallet->SetAddressBookName(CTovisanAddress(known.toStdString()).Get(), "known");
        QCoreApplication::processEvents();

        BoxAnswerer boxes;
        struct {
            QString typed;
            QString message;
        } const refused[] = {
            {"QNotAnAddress", "The entered address \"QNotAnAddress\" is not a valid Quarnel address."},
            {known, QString("The entered address \"%1\" is already in the address book.").arg(known)},
        };
        // Both refusals are tried with the label "bob". That makes the later check on the known
        // address meaningful: had the duplicate been saved, its label would have changed from
        // "known" to "bob".
        for (const auto& r : refused) {
            EditAddressDialog dlg(EditAddressDialog::NewSending);
            dlg.setModel(table);
            LabelEdit(dlg)->setText("bob");
            AddressEdit(dlg)->setText(r.typed);
            PressOk(dlg);
            QVERIFY(dlg.isVisible());
            // Exactly one box for one press. The list is emptied at the end of each round, so the
            // count starts from zero for the next refusal and for the accepted entries further
            // down.
            QCOMPARE(boxes.boxes.size(), 1);
            QCOMPARE(boxes.boxes[0].title, QString("New sending address"));
            QCOMPARE(boxes.boxes[0].icon, QMessageBox::Warning);
            QCOMPARE(boxes.boxes[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
            QCOMPARE(boxes.boxes[0].text, r.message);
            boxes.boxes.clear();
        }
        QCOMPARE(BookLabel(known), std::string("known"));

        // A new sending entry with its label.
        const QString bob = NewAddress();
        {
            EditAddressDialog dlg(EditAddressDialog::NewSending);
            dlg.setModel(table);
            LabelEdit(dlg)->setText("bob");
            AddressEdit(dlg)->setText(bob);
            PressOk(dlg);
            QVERIFY(!dlg.isVisible());
            QCOMPARE(dlg.result(), (int)QDialog::Accepted);
            QCOMPARE(dlg.getAddress(), bob);
        }
        QCOMPARE(BookLabel(bob), std::string("bob"));

        // A new receiving address comes from the pool; the address box is not read.
        {
            EditAddressDialog dlg(EditAddressDialog::NewReceiving);
            dlg.setModel(table);
            LabelEdit(dlg)->setText("mine");
            // setText works on a disabled box too. The address typed here is already in the book,
            // so a dialog that read it would either refuse it as a duplicate or hand it back, and
            // the checks below would notice both.
            AddressEdit(dlg)->setText(known);
            PressOk(dlg);
            QCOMPARE(dlg.result(), (int)QDialog::Accepted);
            const QString own = dlg.getAddress();
            QVERIFY(own != known && model.validateAddress(own));
            QCOMPARE(BookLabel(own), std::string("mine"));
            CKeyID id;
            // A valid address could belong to anyone. Taking the key ID out of it and asking the
            // wallet for that key shows that the new address is the wallet's own.
            QVERIFY(CTovisanAddress(own.toStdString()).GetKeyID(id));
            QVERIFY(wallet->HaveKey(id));
        }
        QVERIFY(boxes.boxes.isEmpty());
    }

    // Checks the one case where a new receiving address cannot be made without the passphrase. The
    // order matters: the wallet is encrypted first, then its pool is drained, then the dialog asks
    // for an address.
    void newReceivingOnALockedWalletWithAnEmptyPool()
    {
        mapArgs["-keypool"] = "1";
        {
            LOCK(wallet->cs_wallet);
            wallet->GenerateNewKey();
        }
        WalletModel model(wallet, nullptr);
        QVERIFY(model.setWalletEncrypted(true, SecureString("pw")));
        CPubKey drained;
        // Takes keys until the wallet has none to give. This has to come after the encryption,
        // since a wallet that is able to make new keys could keep supplying them and the loop
        // might not end.
        while (wallet->GetKeyFromPool(drained)) {
        }
        int asked = 0;
        // The window would open the passphrase dialog; the user cancels it.
        connect(&model, &WalletModel::requireUnlock, [&]() { ++asked; });
        BoxAnswerer boxes;
        EditAddressDialog dlg(EditAddressDialog::NewReceiving);
        dlg.setModel(model.getAddressTableModel());
        LabelEdit(dlg)->setText("x");
        PressOk(dlg);
        // Removed before the checks, because a failed check returns from the function at once and
        // would leave the global setting in place for later tests.
        mapArgs.erase("-keypool");
        // One request and no second try: the handler only counts and leaves the wallet locked,
        // after which the dialog gives up with a critical box, where bad input gets a warning.
        QCOMPARE(asked, 1);
        QVERIFY(dlg.isVisible());
        QCOMPARE(boxes.boxes.size(), 1);
        QCOMPARE(boxes.boxes[0].icon, QMessageBox::Critical);
        QCOMPARE(boxes.boxes[0].title, QString("New receiving address"));
        QCOMPARE(boxes.boxes[0].text, QString("Could not unlock wallet."));
    }

    void editModes()
    {
        CPubKey own;
        {
            LOCK(wallet->cs_wallet);
            own = wallet->GenerateNewKey();
        }
        const QString ownAddress = QString::fromStdString(CTovisanAddress(own.GetID()).ToString());
        const QString carol = NewAddress(), known = NewAddress();
        // An empty label still makes an entry, so the address has a row in the table that loadRow
        // can open.
        wallet->SetAddressBookName(own.GetID(), "");
        wallet->SetAddressBookName(CTovisanAddress(carol.toStdString()).Get(), "carol");
        wallet->SetAddressBookName(CTovisanAddress(known.toStdString()).Get(), "known");
        // Made after the three entries are stored, so its table has them from the start and the
        // lookups below need no events to be run first.
        WalletModel model(wallet, nullptr);
        AddressTableModel* table = model.getAddressTableModel();
        BoxAnswerer boxes;

        // Receiving: the raw empty label is loaded, only the label is written.
        {
            EditAddressDialog dlg(EditAddressDialog::EditReceiving);
            dlg.setModel(table);
            // The row number belongs to the table given to setModel, so the model has to be set
            // before the row is loaded.
            dlg.loadRow(table->lookupAddress(ownAddress));
            QCOMPARE(LabelEdit(dlg)->text(), QString());
            QCOMPARE(AddressEdit(dlg)->text(), ownAddress);
            QVERIFY(!AddressEdit(dlg)->isEnabled());
            LabelEdit(dlg)->setText("savings");
            PressOk(dlg);
            QCOMPARE(dlg.result(), (int)QDialog::Accepted);
            QCOMPARE(dlg.getAddress(), ownAddress);
        }
        QCOMPARE(BookLabel(ownAddress), std::string("savings"));
        QCoreApplication::processEvents();

        // Sending, refused addresses: the message, and the dialog stays open.
        struct {
            QString typed;
            QString message;
        } const refused[] = {
            {"QNotAnAddress", "The entered address \"QNotAnAddress\" is not a valid Quarnel address."},
            {known, QString("The entered address \"%1\" is already in the address book.").arg(known)},
        };
        for (const auto& r : refused) {
            EditAddressDialog dlg(EditAddressDialog::EditSending);
            dlg.setModel(table);
            dlg.loadRow(table->lookupAddress(carol));
            QCOMPARE(LabelEdit(dlg)->text(), QString("carol"));
            AddressEdit(dlg)->setText(r.typed);
            PressOk(dlg);
            QVERIFY(dlg.isVisible());
            QCOMPARE(boxes.boxes.size(), 1);
            QCOMPARE(boxes.boxes[0].title, QString("Edit sending address"));
            QCOMPARE(boxes.boxes[0].icon, QMessageBox::Warning);
            QCOMPARE(boxes.boxes[0].text, r.message);
            boxes.boxes.clear();
            // Loading a row fills the address box but not the answer of getAddress, which stays
            // empty until a save succeeds. setAddress differs: formAndModes gets the address back
            // at once.
            QCOMPARE(dlg.getAddress(), QString());
        }
        // Neither refused edit may leave a trace: the edited entry keeps its label, and so does
        // the entry whose address was typed over it.
        QCOMPARE(BookLabel(carol), std::string("carol"));
        QCOMPARE(BookLabel(known), std::string("known"));

        // Label and address changed at once: the typed label goes with the new address.
        const QString dave = NewAddress();
        {
            EditAddressDialog dlg(EditAddressDialog::EditSending);
            dlg.setModel(table);
            dlg.loadRow(table->lookupAddress(carol));
            LabelEdit(dlg)->setText("dave");
            AddressEdit(dlg)->setText(dave);
            PressOk(dlg);
            QCOMPARE(dlg.result(), (int)QDialog::Accepted);
            QCOMPARE(dlg.getAddress(), dave);
        }
        QVERIFY(boxes.boxes.isEmpty());
        // The edit moves the entry instead of adding a second one: the old address is gone from
        // the book and the new one carries the typed label.
        QCOMPARE(BookLabel(carol), std::string("<absent>"));
        QCOMPARE(BookLabel(dave), std::string("dave"));
        QCoreApplication::processEvents();
        // lookupAddress answers -1 for an address without a row. The wallet's map was checked
        // directly above, but the table is checked only after pending events have run.
        QCOMPARE(table->lookupAddress(carol), -1);
        const int row = table->lookupAddress(dave);
        QVERIFY(row >= 0);
        QCOMPARE(table->index(row, AddressTableModel::LabelColumn).data(Qt::EditRole).toString(), QString("dave"));
    }
};

QUARNEL_QT_TEST_SUITE(EditAddressDialog, EditAddressDialogTests);
#include "editaddressdialog_tests.moc"
