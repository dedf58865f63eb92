// The address book page over a file-backed wallet: the buttons and menus of both lists
// before and after a selection, the picker's choice, the page that never closes itself,
// a new receiving address selected on arrival, the CSV export of the shown list, and the
// key actions of the receiving list with each refusal.
#include "message_boxes.h"
#include "modal_dialogs.h"
#include "test_util.h"
#include "wallet_chain.h"

#include "addressbookpage.h"
#include "addresstablemodel.h"
#include "editaddressdialog.h"
#include "guiutil.h"
#include "utilitydialog.h"
#include "walletmodel.h"

#include "base58.h"
#include "hash.h"
#include "key.h"
#include "script.h"
#include "utilstrencodings.h"

#include <QAction>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using QuarnelQtTest::BoxAnswerer;
using QuarnelQtTest::OnModal;
using QuarnelQtTest::WalletChain;

namespace {

// The key is made here and never handed to the wallet, so the address is valid but not the
// wallet's own: what a sending entry looks like.
QString NewForeignAddress()
{
    CKey key;
    key.MakeNewKey(true);
    return QString::fromStdString(CTovisanAddress(key.GetPubKey().GetID()).ToString());
}

// Looks the button up by its object name. findChild gives null for an unknown name, so the names
// used in the tests must match those in the form.
QPushButton* Button(AddressBookPage& page, const char* name)
{
    return page.findChild<QPushButton*>(name);
}

// Selects the shown row whose address is given; false when there is none.
bool SelectAddress(AddressBookPage& page, const QString& address)
{
    QTableView* table = page.findChild<QTableView*>("tableView");
    // The rows are those of the view's own model, after its filtering and sorting, so the row
    // number found here is the one selectRow expects.
    for (int row = 0; row < table->model()->rowCount(); row++) {
        if (table->model()->index(row, AddressTableModel::AddressColumn).data(Qt::EditRole).toString() == address) {
            table->selectRow(row);
            return true;
        }
    }
    return false;
}

// Triggers the context-menu action of that text.
void Trigger(AddressBookPage& page, const QString& text)
{
    // The text must match in full, including the ampersand of the shortcut ("&Print"). A text that
    // matches no action triggers nothing, so the callers check the effect afterwards.
    for (QAction* action : page.findChild<QMenu*>()->actions())
        if (action->text() == text)
            action->trigger();
}

// Lists the menu from top to bottom with "--" for a separator, so one comparison covers texts,
// order and grouping.
QStringList MenuTexts(AddressBookPage& page)
{
    QStringList texts;
    for (QAction* action : page.findChild<QMenu*>()->actions())
        texts << (action->isSeparator() ? QString("--") : action->text());
    return texts;
}

} // namespace

// Drives the page through its widgets, with a new chain, wallet and wallet model for each test so
// that no test sees another's addresses. Expected values are taken from the wallet itself, and
// dialogs that block are answered by helpers or timers set up before the action that opens them.
class AddressBookPageTests : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<WalletChain> chain;
    // A plain pointer to the wallet made by the chain fixture; it is not deleted here, and init
    // points it at a new wallet each time.
    wallet_test::TestWallet* wallet = nullptr;
    std::unique_ptr<WalletModel> model;
    QString own; // a receiving address of the wallet, labelled "mine"

private Q_SLOTS:
    void initTestCase() { SelectParams(CChainParams::REGTEST_NETWORK); }
    // Qt Test runs this before each test function, and before each data row of one, so the two
    // rows of a data-driven test do not share a wallet.
    void init()
    {
        chain = std::make_unique<WalletChain>();
        QVERIFY(chain->Start());
        wallet = chain->NewWallet("w.dat", false);
        // The global is set too, so code that goes through pwalletMain works on the same wallet as
        // the model.
        pwalletMain = wallet;
        {
            LOCK(wallet->cs_wallet);
            wallet->TopUpKeyPool();
        }
        CPubKey pubkey;
        QVERIFY(wallet->GetKeyFromPool(pubkey));
        QVERIFY(wallet->SetAddressBookName(pubkey.GetID(), "mine"));
        own = QString::fromStdString(CTovisanAddress(pubkey.GetID()).ToString());
        // The model comes after the address was labelled, so its table starts with the "mine" row.
        // Tests can select that address without processing events first.
        model = std::make_unique<WalletModel>(wallet, nullptr);
    }
    void cleanup()
    {
        // The model works on the wallet, so it goes before the chain fixture the wallet came from.
        model.reset();
        chain.reset();
    }

    void buttonsFollowTheSelection_data()
    {
        QTest::addColumn<int>("tab");
        QTest::newRow("sending") << int(AddressBookPage::SendingList);
        QTest::newRow("receiving") << int(AddressBookPage::ReceivingList);
    }
    // Walks one list from no selection to a selected row, then uses the buttons. The same steps
    // serve both lists: what is expected for signing on the receiving list is expected for
    // deleting and verifying on the sending list.
    void buttonsFollowTheSelection()
    {
        QFETCH(int, tab);
        const bool receiving = tab == AddressBookPage::ReceivingList;
        const QString foreign = NewForeignAddress();
        QVERIFY(model->getAddressTableModel()->addRow(AddressTableModel::Send, "shop", foreign) == foreign);
        // A change in the wallet reaches the table through the event queue, so the new row can be
        // counted on only after this.
        QCoreApplication::processEvents();

        AddressBookPage page(AddressBookPage::ManageAddresses, AddressBookPage::Tabs(tab));
        page.setModel(model->getAddressTableModel());
        page.show();
        // The wallet now holds two entries, "mine" and "shop", and each list must show just its
        // own one.
        QCOMPARE(page.findChild<QTableView*>("tableView")->model()->rowCount(), 1);
        QCOMPARE(page.findChild<QLabel*>("labelExplanation")->isVisible(), receiving);
        QCOMPARE(Button(page, "ImpPrivKeyButton")->isVisible(), receiving);
        QVERIFY(!page.findChild<QWidget*>("buttonBox")->isVisible());
        // These four act on a selected row and so start disabled; creating an address needs no
        // selection and is enabled from the start.
        for (const char* name : {"deleteButton", "copyToClipboard", "signMessage", "verifyMessage"})
            QVERIFY2(!Button(page, name)->isEnabled(), name);
        QVERIFY(Button(page, "newAddressButton")->isEnabled());
        // What shows before a selection shows after it: no button comes or goes on the
        // receiving list.
        QStringList shownBefore;
        for (QPushButton* button : page.findChildren<QPushButton*>())
            if (button->isVisible())
                shownBefore << button->objectName();

        QVERIFY(SelectAddress(page, receiving ? own : foreign));
        QVERIFY(Button(page, "copyToClipboard")->isEnabled());
        QCOMPARE(Button(page, "deleteButton")->isVisible(), !receiving);
        QCOMPARE(Button(page, "deleteButton")->isEnabled(), !receiving);
        QCOMPARE(Button(page, "signMessage")->isVisible(), receiving);
        QCOMPARE(Button(page, "signMessage")->isEnabled(), receiving);
        QCOMPARE(Button(page, "verifyMessage")->isVisible(), !receiving);
        QCOMPARE(Button(page, "verifyMessage")->isEnabled(), !receiving);
        if (receiving) {
            QStringList shownAfter;
            for (QPushButton* button : page.findChildren<QPushButton*>())
                if (button->isVisible())
                    shownAfter << button->objectName();
            QCOMPARE(shownAfter, shownBefore);
        }

        // The buttons carry the selected address.
        QSignalSpy sign(&page, &AddressBookPage::signMessage);
        // Both spies are attached before the click, and the one for the shown list is examined.
        // The signal's first argument is the address.
        QSignalSpy verify(&page, &AddressBookPage::verifyMessage);
        Button(page, receiving ? "signMessage" : "verifyMessage")->click();
        QSignalSpy& spy = receiving ? sign : verify;
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), receiving ? own : foreign);
        Button(page, "copyToClipboard")->click();
        QCOMPARE(QApplication::clipboard()->text(), receiving ? own : foreign);

        // Deleting needs no confirmation; the row goes when the wallet announces it.
        if (!receiving) {
            Button(page, "deleteButton")->click();
            // The row leaves the table by the same queued path as it came, so the count is taken
            // after the events have run.
            QCoreApplication::processEvents();
            QCOMPARE(page.findChild<QTableView*>("tableView")->model()->rowCount(), 0);
            LOCK(wallet->cs_wallet);
            QVERIFY(!wallet->mapAddressBook.count(CTovisanAddress(foreign.toStdString()).Get()));
        }
    }

    void contextMenusInOrder()
    {
        // No model is set before the texts are read, so the menus have to be complete once the
        // constructor is done.
        AddressBookPage sending(AddressBookPage::ManageAddresses, AddressBookPage::SendingList);
        QCOMPARE(MenuTexts(sending), QStringList({"&Copy Address", "Copy &Label", "&Edit", "&Delete", "--",
                                                  "&Verify Message"}));
        AddressBookPage receiving(AddressBookPage::ManageAddresses, AddressBookPage::ReceivingList);
        QCOMPARE(MenuTexts(receiving),
                 QStringList({"&Copy Address", "Copy &Label", "&Edit", "&Print", "--", "Sign &Message",
                              "Copy Private Key", "Copy Public Key", "Copy Address KeyID"}));

        // A right-click below the last row opens nothing.
        receiving.setModel(model->getAddressTableModel());
        receiving.resize(760, 380);
        receiving.show();
        QTableView* table = receiving.findChild<QTableView*>("tableView");
        bool opened = false;
        // A context menu could block in its own event loop. The timer would then run inside that
        // loop, note the menu and close it, so the test fails instead of hanging. It fires after
        // 200 ms, within the 300 ms wait below.
        QTimer::singleShot(200, [&]() {
            if (QMenu* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                opened = true;
                menu->close();
            }
        });
        // The signal is emitted directly, without a mouse event. The list has a single row, so a
        // point 5 pixels above the viewport's bottom edge lies below it.
        Q_EMIT table->customContextMenuRequested(QPoint(5, table->viewport()->height() - 5));
        QTest::qWait(300);
        QVERIFY(!opened);
    }

    void pickerChoosesAndPageStays()
    {
        // OK without a selection: rejected, nothing chosen.
        {
            AddressBookPage picker(AddressBookPage::PickAddress, AddressBookPage::ReceivingList);
            picker.setModel(model->getAddressTableModel());
            // exec does not return until the dialog is finished, so the click is queued beforehand
            // and runs inside exec's loop.
            QTimer::singleShot(50, [&]() {
                picker.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok)->click();
            });
            QCOMPARE(picker.exec(), int(QDialog::Rejected));
            QCOMPARE(picker.getChosenAddress(), QString());
        }
        // A double-click accepts with that row's address.
        {
            AddressBookPage picker(AddressBookPage::PickAddress, AddressBookPage::ReceivingList);
            picker.setModel(model->getAddressTableModel());
            QTableView* table = picker.findChild<QTableView*>("tableView");
            QTimer::singleShot(50, [&]() {
                QVERIFY(SelectAddress(picker, own));
                // The list holds only the wallet's own address, so row 0 is its row. The index is
                // in the label column, yet the address must be what the picker returns.
                Q_EMIT table->doubleClicked(table->model()->index(0, AddressTableModel::LabelColumn));
            });
            QCOMPARE(picker.exec(), int(QDialog::Accepted));
            QCOMPARE(picker.getChosenAddress(), own);
        }
        // The window's page ignores done, so Escape leaves it shown.
        AddressBookPage page(AddressBookPage::ManageAddresses, AddressBookPage::ReceivingList);
        page.setModel(model->getAddressTableModel());
        page.show();
        // The window has to be on screen before the key press, so that Escape meets the page in
        // its normal shown state.
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QTest::keyClick(&page, Qt::Key_Escape);
        page.done(QDialog::Accepted);
        QVERIFY(page.isVisible());
    }

    void newReceivingAddressIsSelectedOnArrival()
    {
        AddressBookPage page(AddressBookPage::ManageAddresses, AddressBookPage::ReceivingList);
        page.setModel(model->getAddressTableModel());
        page.show();
        QElapsedTimer sinceOk;
        // The click below opens the editor and waits for it, so the handler that fills in and
        // accepts the dialog must exist first. Its seen flag then proves that the editor did open.
        OnModal<EditAddressDialog> editor([&](EditAddressDialog* dlg) {
            dlg->findChild<QLineEdit*>("labelEdit")->setText("fresh");
            sinceOk.start();
            dlg->accept();
        });
        Button(page, "newAddressButton")->click();
        QVERIFY(editor.seen);
        // The row arrives with the wallet's queued announcement, and is selected then.
        QCoreApplication::processEvents();
        QTableView* table = page.findChild<QTableView*>("tableView");
        // Reported, not asserted (a sanitizer build on a shared machine).
        qInfo("new address selected %lld ms after OK", (long long)sinceOk.elapsed());
        // Asks for the address column of each selected row; exactly one row may be selected, or
        // the copy button's target would be unclear.
        const QModelIndexList selected = table->selectionModel()->selectedRows(AddressTableModel::AddressColumn);
        QCOMPARE(selected.size(), 1);
        const QString address = selected.at(0).data().toString();
        QVERIFY(address != own);
        QCOMPARE(table->model()->index(selected.at(0).row(), AddressTableModel::LabelColumn).data().toString(),
                 QString("fresh"));
        CKeyID keyID;
        QVERIFY(CTovisanAddress(address.toStdString()).GetKeyID(keyID));
        // A label alone would also give a row, so the key is looked up: a receiving address must
        // be one whose key the wallet holds.
        QVERIFY(wallet->HaveKey(keyID));
        Button(page, "copyToClipboard")->click();
        QCOMPARE(QApplication::clipboard()->text(), address);
    }

    void exportWritesTheShownList()
    {
        const QString a = NewForeignAddress(), b = NewForeignAddress(), c = NewForeignAddress();
        AddressTableModel* table = model->getAddressTableModel();
        // The labels are added out of order and include an empty one and one with quotes, so
        // sorting and quoting both show in the result. addRow returns the address it added.
        QCOMPARE(table->addRow(AddressTableModel::Send, "zeta", a), a);
        QCOMPARE(table->addRow(AddressTableModel::Send, "say \"hi\"", b), b);
        QCOMPARE(table->addRow(AddressTableModel::Send, "", c), c);
        QCoreApplication::processEvents();

        AddressBookPage page(AddressBookPage::ManageAddresses, AddressBookPage::SendingList);
        page.setModel(table);
        QTemporaryDir dir;
        // The chosen name has no suffix; the export is expected to add ".csv", which is why the
        // result is read from "book.csv".
        const QString path = dir.filePath("book");
        QString caption;
        OnModal<QFileDialog> save([&](QFileDialog* dialog) {
            caption = dialog->windowTitle();
            dialog->selectFile(path);
            // QFileDialog declares accept as protected while QDialog has it public, hence the
            // cast. The call is virtual, so QFileDialog's own version still runs.
            static_cast<QDialog*>(dialog)->accept();
        });
        page.exportClicked();
        QVERIFY(save.seen);
        QCOMPARE(caption, QString("Export Address Book Data"));
        QFile file(path + ".csv");
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Sorted by label, no label first; the own address is not on this list.
        const QByteArray expected = "\"Label\",\"Address\"\n\"\",\"" + c.toUtf8() + "\"\n\"say \"\"hi\"\"\",\"" +
                                    b.toUtf8() + "\"\n\"zeta\",\"" + a.toUtf8() + "\"\n";
        QCOMPARE(file.readAll(), expected);

        // Cancelled: nothing written. Unwritable: the error box.
        OnModal<QFileDialog> cancel([](QFileDialog* dialog) { dialog->reject(); });
        page.exportClicked();
        QVERIFY(cancel.seen);
        // Only the file of the first export may be there; a cancelled dialog must not leave even
        // an empty one.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList({"book.csv"}));
        BoxAnswerer boxes;
        // The answer is queued before the export starts, because the error box appears in the
        // middle of exportClicked.
        boxes.answers << QMessageBox::Abort;
        OnModal<QFileDialog> bad([&](QFileDialog* dialog) {
            // The folder "missing" was never created in the temporary directory, so the file
            // cannot be opened for writing.
            dialog->selectFile(dir.filePath("missing/book.csv"));
            static_cast<QDialog*>(dialog)->accept();
        });
        page.exportClicked();
        QCOMPARE(boxes.boxes.size(), 1);
        QCOMPARE(boxes.boxes.at(0).title, QString("Error exporting"));
        QVERIFY(boxes.boxes.at(0).text.startsWith("Could not write to file /"));
        QVERIFY(boxes.boxes.at(0).text.endsWith("/missing/book.csv."));
        QCOMPARE(boxes.boxes.at(0).icon, QMessageBox::Critical);
    }

    // The wallet is not encrypted here, so each action goes straight to the key. The key is first
    // read from the wallet directly and serves as the reference for what the actions produce.
    void keyActionsCopyTheKeys()
    {
        AddressBookPage page(AddressBookPage::ManageAddresses, AddressBookPage::ReceivingList);
        page.setModel(model->getAddressTableModel());
        QVERIFY(SelectAddress(page, own));
        CKeyID keyID;
        QVERIFY(CTovisanAddress(own.toStdString()).GetKeyID(keyID));
        CKey key;
        QVERIFY(wallet->GetKey(keyID, key));
        const CPubKey pubkey = key.GetPubKey();

        Trigger(page, "Copy Public Key");
        QCOMPARE(QApplication::clipboard()->text(), QString::fromStdString(HexStr(pubkey.begin(), pubkey.end())));
        // Two hex digits a byte: a compressed public key of 33 bytes gives 66 characters, an
        // uncompressed one of 65 bytes gives 130.
        QCOMPARE(QApplication::clipboard()->text().size(), pubkey.IsCompressed() ? 66 : 130);

        Trigger(page, "Copy Private Key");
        CTovisanSecret secret;
        // The copied text is parsed back and compared as a key, which shows that it can be
        // imported again and stands for the same key.
        QVERIFY(secret.SetString(QApplication::clipboard()->text().toStdString()));
        QVERIFY(secret.GetKey() == key);

        // The identifier most significant byte first: the address's payload reversed.
        Trigger(page, "Copy Address KeyID");
        std::vector<unsigned char> payload(keyID.begin(), keyID.end());
        std::reverse(payload.begin(), payload.end());
        QCOMPARE(QApplication::clipboard()->text(), QString::fromStdString(HexStr(payload)));
        // Identifier bytes 01 ... 14 as stored read 1413 ... 0201.
        std::vector<unsigned char> stored;
        for (unsigned char i = 1; i <= 20; i++)
            stored.push_back(i);
        QCOMPARE(QString::fromStdString(CKeyID(uint160(stored)).GetHex()),
                 QString("14131211100f0e0d0c0b0a090807060504030201"));

        // Printing hands the wallet's own key pair to the paper wallet.
        QString shown;
        // Reads the address and the private key off the open paper wallet and then rejects it;
        // without that the print action would not return.
        OnModal<PaperWalletDialog> paper([&](PaperWalletDialog* dlg) {
            shown = dlg->findChild<QLabel*>("addressText")->text() + " " +
                    dlg->findChild<QLabel*>("privateKeyText")->text();
            dlg->reject();
        });
        Trigger(page, "&Print");
        QVERIFY(paper.seen);
        QCOMPARE(shown, own + " " + QString::fromStdString(CTovisanSecret(key).ToString()));
    }

    void keyActionsRefuse_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("text");
        // The texts are compared in full, so the trailing space of the second one counts. Its %1
        // is replaced by the address under test, while the first text has no placeholder.
        QTest::newRow("locked") << "locked" << "Not copying because wallet is locked.";
        QTest::newRow("script") << "script" << "Address \"%1\" doesn't have keyID ";
    }
    // Puts the wallet or the address into a state in which no key may be handed out, then tries
    // the four key actions. Each must show one warning and leave the clipboard alone.
    void keyActionsRefuse()
    {
        QFETCH(QString, state);
        QFETCH(QString, text);
        QString address = own;
        if (state == "script") {
            // A script of the wallet's own key: the wallet's, but no key address.
            CKeyID keyID;
            QVERIFY(CTovisanAddress(own.toStdString()).GetKeyID(keyID));
            CPubKey pubkey;
            QVERIFY(wallet->GetPubKey(keyID, pubkey));
            CScript script;
            // A 1-of-1 multisig over the wallet's own public key. Its address is built from the
            // script's hash, so GetKeyID finds no key identifier in it.
            QVERIFY(script.SetMultisig(1, {pubkey}));
            {
                LOCK(wallet->cs_wallet);
                // The script is added before its address is labelled, so the wallet knows the
                // script by the time the address reaches the book and is sorted into a list.
                QVERIFY(wallet->AddCScript(script));
            }
            QVERIFY(wallet->SetAddressBookName(CScriptID(Hash160(script)), "script"));
            // Unlike "mine", this entry is added after the model was made, so its row arrives
            // through the event queue.
            QCoreApplication::processEvents();
            address = QString::fromStdString(CTovisanAddress(CScriptID(Hash160(script))).ToString());
        } else {
            // The public key alone would be there; the lock still refuses.
            QVERIFY(model->setWalletEncrypted(true, SecureString("pass")));
            QCOMPARE(int(model->getEncryptionStatus()), int(WalletModel::Locked));
        }
        AddressBookPage page(AddressBookPage::ManageAddresses, AddressBookPage::ReceivingList);
        page.setModel(model->getAddressTableModel());
        QVERIFY(SelectAddress(page, address));
        // A marker text: if it is still there after all four actions, none of them wrote to the
        // clipboard.
        QApplication::clipboard()->setText("untouched");
        for (const char* action : {"Copy Public Key", "Copy Private Key", "Copy Address KeyID", "&Print"}) {
            // A new answerer for each action, so the count of one belongs to that action and not
            // to the sum of the earlier ones.
            BoxAnswerer boxes;
            Trigger(page, action);
            QCOMPARE(boxes.boxes.size(), 1);
            QCOMPARE(boxes.boxes.at(0).text, text.contains("%1") ? text.arg(address) : text);
            QCOMPARE(boxes.boxes.at(0).title, page.windowTitle());
            QCOMPARE(boxes.boxes.at(0).icon, QMessageBox::Warning);
        }
        QCOMPARE(QApplication::clipboard()->text(), QString("untouched"));
    }

    // Unlocked for staking only, a key action asks for the passphrase instead of refusing,
    // and the wallet is unlocked for staking only again afterwards; a cancelled question
    // copies nothing.
    void keyActionsUnderStakingOnlyAskForTheUnlock()
    {
        QVERIFY(model->setWalletEncrypted(true, SecureString("pass")));
        // Staking-only is an unlocked wallet plus the global flag, so the unlock comes first and
        // the flag second.
        QVERIFY(model->setWalletLocked(false, SecureString("pass")));
        fWalletUnlockStakingOnly = true;
        CKeyID keyID;
        QVERIFY(CTovisanAddress(own.toStdString()).GetKeyID(keyID));
        CKey key;
        // The reference key is read while the wallet is unlocked; after the cancelled round it is
        // locked, and the private key could not be fetched.
        QVERIFY(wallet->GetKey(keyID, key));

        AddressBookPage page(AddressBookPage::ManageAddresses, AddressBookPage::ReceivingList);
        page.setModel(model->getAddressTableModel());
        QVERIFY(SelectAddress(page, own));
        // The cancelled question comes first and leaves the wallet locked, so that round restores
        // the staking-only state for the answered one.
        for (const bool answer : {false, true}) {
            QApplication::clipboard()->setText("untouched");
            int asked = 0;
            // Stands in for the passphrase dialog. A functor connected without a context object is
            // called directly, so its unlock is done by the time the signal's emission returns.
            // Doing nothing counts as cancelling.
            QMetaObject::Connection conn = connect(model.get(), &WalletModel::requireUnlock, [&]() {
                ++asked;
                // The action must have locked the wallet before asking; otherwise the staking
                // unlock could pass for the user's answer.
                QCOMPARE(int(model->getEncryptionStatus()), int(WalletModel::Locked));
                if (answer)
                    QVERIFY(model->setWalletLocked(false, SecureString("pass")));
            });
            BoxAnswerer boxes;
            Trigger(page, "Copy Private Key");
            // The lambda refers to asked and answer, which end with this round, so the connection
            // must not live on into the next one.
            disconnect(conn);
            QCOMPARE(asked, 1);
            QCOMPARE(boxes.boxes.size(), 0);
            if (answer) {
                CTovisanSecret secret;
                QVERIFY(secret.SetString(QApplication::clipboard()->text().toStdString()));
                QVERIFY(secret.GetKey() == key);
                // The full unlock was for this one copy; afterwards the staking-only state is back
                // without the test setting the flag.
                QVERIFY(model->isUnlockedForStakingOnly());
            } else {
                QCOMPARE(QApplication::clipboard()->text(), QString("untouched"));
                QCOMPARE(int(model->getEncryptionStatus()), int(WalletModel::Locked));
                // Unlocked for staking only again, as the user had it.
                QVERIFY(model->setWalletLocked(false, SecureString("pass")));
                fWalletUnlockStakingOnly = true;
            }
        }
        // The flag is a global and outlives this test's wallet, so it is cleared for the tests
        // that follow.
        fWalletUnlockStakingOnly = false;
    }

    // The page has no model here: opening the import dialog must not depend on one. The handler
    // rejects the dialog, so nothing is imported.
    void importButtonOpensTheImport()
    {
        AddressBookPage page(AddressBookPage::ManageAddresses, AddressBookPage::ReceivingList);
        OnModal<ImpPrivKeyDialog> import([](ImpPrivKeyDialog* dlg) { dlg->reject(); });
        Button(page, "ImpPrivKeyButton")->click();
        QVERIFY(import.seen);
    }
};

QUARNEL_QT_TEST_SUITE(AddressBookPage, AddressBookPageTests);

#include "addressbookpage_tests.moc"
