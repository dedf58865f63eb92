// The address book as a table over a file-backed wallet: rows follow the wallet's
// notifications at their sorted places, edits go to the wallet and come back as
// notifications, and every refused edit leaves its reason.
#include "test_util.h"
#include "wallet_chain.h"

#include "addresstablemodel.h"
#include "guiutil.h"
#include "walletmodel.h"

#include "base58.h"
#include "key.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using QuarnelQtTest::QtMessages;
using QuarnelQtTest::WalletChain;

namespace {

// Returns the address of a key made on the spot and then dropped, so the wallet under test cannot
// own it and it can only be a sending entry. The keys are random: the sorted order of such
// addresses differs from run to run, which is why the tests work out expected places by sorting
// and never write down row numbers for them.
QString NewAddress()
{
    CKey key;
    key.MakeNewKey(true);
    return QString::fromStdString(CTovisanAddress(key.GetPubKey().GetID()).ToString());
}

// Goes back from address text to the key of the wallet's address book, because the wallet is
// addressed by destination and the table by text.
CTxDestination Dest(const QString& address)
{
    return CTovisanAddress(address.toStdString()).Get();
}

// Reads the address column through index() and data() as a view would, so the list has the order a
// user would see, not that of some inner container.
QStringList Addresses(const AddressTableModel& table)
{
    QStringList list;
    for (int row = 0; row < table.rowCount(); row++)
        list << table.index(row, AddressTableModel::AddressColumn).data().toString();
    return list;
}

// Counts the wallet's address-book announcements: each SetAddressBookName and
// DelAddressBookName makes one, so none means nothing was written.
struct BookWrites {
    int n = 0;
    // Declared after n, so the count is ready before the connection can call the lambda. The
    // lambda keeps a pointer to this object, and the scoped connection ends with it, so no
    // announcement can reach a counter that is gone.
    boost::signals2::scoped_connection conn;
    explicit BookWrites(CWallet& wallet)
        : conn(wallet.NotifyAddressBookChanged.connect(
              [this](CWallet*, const CTxDestination&, const std::string&, bool, ChangeType) { ++n; }))
    {
    }
};

// One entry of a book made for a test, as the table should show it.
struct BookRow {
    QString address;
    QString label;
    bool mine;
};

// Twenty bytes from a fixed-seed generator, so that the book is the same on every run.
uint160 SeededId(uint32_t& seed)
{
    uint160 id;
    for (unsigned char* p = id.begin(); p != id.end(); ++p) {
        // One step of a linear congruential generator; the unsigned product wraps modulo 2^32 by
        // definition, so each platform gets the same bytes. The byte is taken from bits 16 to 23
        // because the lowest bits of such a generator repeat quickly. A seed of 1 becomes
        // 1103527590, shifted 16838, kept byte 198. The seed is a reference, so the next id goes
        // on where this one stopped.
        seed = seed * 1103515245u + 12345u;
        *p = (unsigned char)(seed >> 16);
    }
    return id;
}

} // namespace

// Each test runs on a chain and a wallet of its own: QtTest calls init() before and cleanup()
// after every test function. The models are locals of the tests, so they are gone before cleanup()
// deletes the chain beneath them.
class AddressTableTests : public QObject
{
    Q_OBJECT

private:
    WalletChain* chain = nullptr;
    // Borrowed: cleanup() deletes only the chain, and init() sets this pointer anew for the next
    // test.
    wallet_test::TestWallet* wallet = nullptr;

private Q_SLOTS:
    void init()
    {
        chain = new WalletChain;
        QVERIFY(chain->Start());
        // The file name matters to editsGoThroughTheWallet(), which reads the address book back
        // from "w.dat".
        wallet = chain->NewWallet("w.dat", false);
    }
    void cleanup()
    {
        delete chain;
        chain = nullptr;
    }

    // Walks one table through its life: rows loaded from a filled book, the data each role gives,
    // then insertion, update and removal by notification, and last the notifications it must
    // refuse. The steps build on each other, since expected always mirrors the table's present
    // rows.
    void loadsSortedAndFollowsNotifications()
    {
        // The first two go into the book before the model exists; the third is held back, first to
        // test a lookup that finds nothing and later to be the inserted row.
        QStringList sending = {NewAddress(), NewAddress(), NewAddress()};
        CPubKey own;
        {
            LOCK(wallet->cs_wallet);
            own = wallet->GenerateNewKey();
        }
        const QString ownAddress = QString::fromStdString(CTovisanAddress(own.GetID()).ToString());
        // These three writes come before the model is built, so their rows can only come from its
        // initial load, not from notifications.
        wallet->SetAddressBookName(Dest(sending[0]), "zed");
        wallet->SetAddressBookName(Dest(sending[1]), "");
        wallet->SetAddressBookName(own.GetID(), "mine");
        WalletModel model(wallet, nullptr);
        AddressTableModel* table = model.getAddressTableModel();
        QStringList expected = {sending[0], sending[1], ownAddress};
        expected.sort();
        QCOMPARE(Addresses(*table), expected);
        QCOMPARE(table->columnCount(), 2);
        QCOMPARE(table->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QString("Label"));
        QCOMPARE(table->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), QString("Address"));
        QVERIFY(!table->headerData(0, Qt::Vertical, Qt::DisplayRole).isValid());

        const int rowOwn = table->lookupAddress(ownAddress);
        const int rowEmpty = table->lookupAddress(sending[1]);
        // An address missing from the table gives -1, not an invalid index.
        QCOMPARE(table->lookupAddress(sending[2]), -1);
        QCOMPARE(table->index(rowOwn, 0).data(AddressTableModel::EntryTypeRole).toString(), QString("R"));
        QCOMPARE(table->index(rowEmpty, 0).data(AddressTableModel::EntryTypeRole).toString(), QString("S"));
        // An empty label is shown as a placeholder, but the edit role gives the real empty text;
        // otherwise an editor would open with "(no label)" in it and could save that as the label.
        QCOMPARE(table->index(rowEmpty, 0).data(Qt::DisplayRole).toString(), QString("(no label)"));
        QCOMPARE(table->index(rowEmpty, 0).data(Qt::EditRole).toString(), QString());
        QCOMPARE(table->index(rowEmpty, 1).data(Qt::FontRole).value<QFont>(), GUIUtil::tovisanAddressFont());
        QVERIFY(!table->index(rowEmpty, 2).data(Qt::DisplayRole).isValid());
        QVERIFY(!table->index(99, 0).isValid());
        // Flags: a receiving address is never editable.
        QVERIFY(table->flags(table->index(rowOwn, 0)) & Qt::ItemIsEditable);
        QVERIFY(!(table->flags(table->index(rowOwn, 1)) & Qt::ItemIsEditable));
        QVERIFY(table->flags(table->index(rowEmpty, 1)) & Qt::ItemIsEditable);
        QCOMPARE(table->flags(QModelIndex()), Qt::NoItemFlags);
        QCOMPARE(table->labelForAddress(sending[0]), QString("zed"));
        // An address that is not in the book and a text that is no address both give an empty
        // label, so the result alone cannot tell them from an entry without a label.
        QCOMPARE(table->labelForAddress(sending[2]), QString());
        QCOMPARE(table->labelForAddress("junk"), QString());

        // New, updated and deleted rows at their sorted places.
        QSignalSpy inserted(table, &QAbstractItemModel::rowsInserted);
        // Each spy stores a signal's arguments in order: for inserted and removed rows, 1 is the
        // first row and 2 the last; for dataChanged, 0 and 1 are the two corner indexes.
        QSignalSpy removed(table, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changed(table, &QAbstractItemModel::dataChanged);
        wallet->SetAddressBookName(Dest(sending[2]), "new");
        // The wallet's announcement reaches the table through the event queue, so without this
        // call the row would not be there yet.
        QCoreApplication::processEvents();
        expected << sending[2];
        expected.sort();
        QCOMPARE(Addresses(*table), expected);
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(inserted.at(0).at(1).toInt(), expected.indexOf(sending[2]));
        QCOMPARE(inserted.at(0).at(2).toInt(), expected.indexOf(sending[2]));
        // Calls the table directly and leaves the wallet alone. The last argument is the kind of
        // change: 0 new, 1 updated, 2 deleted, as the warnings tested below confirm.
        table->updateEntry(sending[2], "relabelled", true, 1); // isMine switches the type
        QCOMPARE(changed.count(), 1);
        // One signal spans both columns of the row, from the label to the address, so a view
        // repaints the whole entry.
        QCOMPARE(changed.at(0).at(0).value<QModelIndex>(), table->index(expected.indexOf(sending[2]), 0));
        QCOMPARE(changed.at(0).at(1).value<QModelIndex>(), table->index(expected.indexOf(sending[2]), 1));
        QCOMPARE(table->index(expected.indexOf(sending[2]), 0).data().toString(), QString("relabelled"));
        QCOMPARE(table->index(expected.indexOf(sending[2]), 0).data(AddressTableModel::EntryTypeRole).toString(), QString("R"));
        wallet->DelAddressBookName(Dest(sending[0]));
        QCoreApplication::processEvents();
        QCOMPARE(removed.count(), 1);
        // expected still holds the deleted address here, so indexOf() gives the row it had before
        // the removal. Taking it out of the list first would make this -1.
        QCOMPARE(removed.at(0).at(1).toInt(), expected.indexOf(sending[0]));
        expected.removeAll(sending[0]);
        QCOMPARE(Addresses(*table), expected);

        // Notifications that do not fit: a warning, nothing changed.
        QtMessages messages;
        // sending[1] is in the table and sending[0] has just been deleted, so new, updated and
        // deleted each meet the wrong situation. The fourth call has the unknown kind 7, which is
        // passed over silently: four calls, three messages.
        table->updateEntry(sending[1], "x", false, 0);
        table->updateEntry(sending[0], "x", false, 1);
        table->updateEntry(sending[0], "x", false, 2);
        table->updateEntry(sending[1], "x", false, 7);
        QCOMPARE(messages.all(),
                 QStringList({"AddressTablePriv::updateEntry : Warning: Got CT_NEW, but entry is already in model",
                              "AddressTablePriv::updateEntry : Warning: Got CT_UPDATED, but entry is not in model",
                              "AddressTablePriv::updateEntry : Warning: Got CT_DELETED, but entry is not in model"}));
        QCOMPARE(Addresses(*table), expected);
        // The refused "new" carried the label "x"; the label must still be empty, so the entry was
        // not overwritten on the way to the warning.
        QCOMPARE(table->index(table->lookupAddress(sending[1]), 0).data(Qt::EditRole).toString(), QString());
    }

    // A book of a few hundred entries, read at once: each row holds the book's entry whose
    // address text has that place in the sorted texts, with its label and type, and is
    // found again by its address.
    void loadsALargeBookInAddressOrder()
    {
        // Equal, empty, non-ASCII and distinct labels.
        const std::vector<std::string> labels = {"", "shop", "Zoë's café €", "shop", ""};
        std::vector<BookRow> book;
        // Fills the wallet's map and the expected rows together. Writing to the map directly makes
        // no announcement and no file write, so the entries must all be in before the table is
        // built. A repeated destination would overwrite its map entry but add a second BookRow,
        // and the row count below would then differ.
        auto add = [&](const CTxDestination& dest, const std::string& label, bool mine) {
            wallet->mapAddressBook[dest] = label;
            book.push_back({QString::fromStdString(CTovisanAddress(dest).ToString()), QString::fromUtf8(label.c_str()), mine});
        };
        uint32_t seed = 20260101;
        {
            // Held over the whole filling, since both the new keys and the direct writes to
            // mapAddressBook touch the wallet's shared state.
            LOCK(wallet->cs_wallet);
            // Even i gives a label of its own and odd i one from the list: 0 is "own 0", 1 is
            // "shop", 5 is the empty label and 7 the non-ASCII one.
            for (int i = 0; i < 30; i++)
                add(wallet->GenerateNewKey().GetID(), i % 2 ? labels[i % labels.size()] : "own " + std::to_string(i), true);
            for (int i = 0; i < 400; i++) {
                uint160 id = SeededId(seed);
                // Remainders 2 to 4 keep all twenty random bytes. Remainder 0 keeps the last three
                // and remainder 1 the last two, so their addresses differ only late in the text.
                switch (i % 5) {
                case 0: // ids that differ in their last bytes only: long shared address prefixes
                    memset(id.begin(), 0x42, 17);
                    break;
                case 1: // the smallest and the largest ids
                    // i runs 1, 6, 11 and so on here, by turns odd and even, so both ends of the
                    // range get 40 ids.
                    memset(id.begin(), i % 2 ? 0xff : 0x00, 18);
                    break;
                }
                // Every third entry has a distinct label and the rest share the five in the list:
                // 0 is "entry 0", 1 is "shop", 2 the non-ASCII label and 5 the empty one.
                const std::string label = i % 3 ? labels[i % labels.size()] : "entry " + std::to_string(i);
                // A quarter of the entries (3, 7, 11 and so on) are script addresses, so the order
                // has to hold across two kinds of address as well.
                if (i % 4 == 3)
                    add(CScriptID(id), label, false);
                else
                    add(CKeyID(id), label, false);
            }
        }
        // QString's operator< compares code units without regard to locale, which is the order the
        // table is held to. A locale-aware sort could put upper and lower case elsewhere.
        std::sort(book.begin(), book.end(), [](const BookRow& a, const BookRow& b) { return a.address < b.address; });
        // The book holds neighbours that only the whole text tells apart.
        int sharedPrefixes = 0;
        // Each row is compared with the one before it, and every match of the first ten characters
        // adds one. This tests the data, not the table: without such neighbours, a sort that
        // looked only at the start of the text could pass.
        for (size_t i = 1; i < book.size(); i++)
            sharedPrefixes += book[i].address.left(10) == book[i - 1].address.left(10);
        QVERIFY(sharedPrefixes > 10);

        // Built after the map is complete, so all entries are read in the constructor. The later
        // addition is handed over by calling updateEntry() directly.
        AddressTableModel table(wallet, nullptr);
        QCOMPARE(table.rowCount(), (int)book.size());
        for (int row = 0; row < (int)book.size(); row++) {
            const BookRow& expected = book[row];
            QCOMPARE(table.index(row, AddressTableModel::AddressColumn).data().toString(), expected.address);
            QCOMPARE(table.index(row, AddressTableModel::LabelColumn).data(Qt::EditRole).toString(), expected.label);
            QCOMPARE(table.index(row, AddressTableModel::LabelColumn).data(Qt::DisplayRole).toString(),
                     expected.label.isEmpty() ? QString("(no label)") : expected.label);
            QCOMPARE(table.index(row, 0).data(AddressTableModel::EntryTypeRole).toString(), QString(expected.mine ? "R" : "S"));
            // The lookup must agree with the row order for every single address, the
            // near-identical ones included.
            QCOMPARE(table.lookupAddress(expected.address), row);
        }

        // A new entry lands where the book's order puts it among the rows read at once.
        QSignalSpy inserted(&table, &QAbstractItemModel::rowsInserted);
        const QString added = NewAddress();
        table.updateEntry(added, "late", false, 0);
        book.push_back({added, "late", false});
        std::sort(book.begin(), book.end(), [](const BookRow& a, const BookRow& b) { return a.address < b.address; });
        QCOMPARE(inserted.count(), 1);
        // Compares the place the signal announced with what that row now holds; a view trusts the
        // announced row when it shifts its own rows.
        QCOMPARE(table.index(inserted.at(0).at(1).toInt(), AddressTableModel::AddressColumn).data().toString(), added);
        QStringList addresses;
        for (const BookRow& row : book)
            addresses << row.address;
        QCOMPARE(Addresses(table), addresses);
    }

    // Follows edits of labels and addresses, removals and additions on one table. A successful
    // edit only writes to the wallet, and the row changes when the announcement is delivered; a
    // refused one must leave the write count as it was. Later steps rely on earlier ones: c must
    // be removed before it can be added again as "carol".
    void editsGoThroughTheWallet()
    {
        const QString a = NewAddress(), b = NewAddress(), c = NewAddress();
        CPubKey own;
        {
            LOCK(wallet->cs_wallet);
            own = wallet->GenerateNewKey();
        }
        const QString ownAddress = QString::fromStdString(CTovisanAddress(own.GetID()).ToString());
        wallet->SetAddressBookName(Dest(a), "alice");
        wallet->SetAddressBookName(Dest(b), "bob");
        wallet->SetAddressBookName(own.GetID(), "mine");
        WalletModel model(wallet, nullptr);
        AddressTableModel* table = model.getAddressTableModel();
        // Created after the three entries above, so the count starts at 0 and holds only what the
        // edits write.
        BookWrites writes(*wallet);
        // Looks the row up afresh at every use, because an edit or a removal can move rows and a
        // stored index would then point at another entry.
        auto cell = [&](const QString& address, int column) { return table->index(table->lookupAddress(address), column); };

        // Labels.
        QVERIFY(!table->setData(cell(a, 0), "alice", Qt::EditRole));
        QCOMPARE(table->getEditResult(), AddressTableModel::EditUnchanged);
        QCOMPARE(writes.n, 0);
        QVERIFY(!table->setData(cell(a, 0), "other", Qt::DisplayRole));
        // The result was EditUnchanged a moment ago, so each setData() call resets it, even one
        // refused for its role.
        QCOMPARE(table->getEditResult(), AddressTableModel::EditOk);
        QVERIFY(!table->setData(QModelIndex(), "x", Qt::EditRole));
        QVERIFY(table->setData(cell(a, 0), "Alice", Qt::EditRole));
        QCOMPARE(table->getEditResult(), AddressTableModel::EditOk);
        QCOMPARE(cell(a, 0).data().toString(), QString("alice")); // the row waits for the wallet
        QCoreApplication::processEvents();
        QCOMPARE(cell(a, 0).data().toString(), QString("Alice"));
        QVERIFY(table->setData(cell(ownAddress, 0), "still mine", Qt::EditRole));
        // The label of an own address can be edited like any other. The two writes are "Alice" and
        // "still mine"; none of the refused edits counts.
        QCOMPARE(writes.n, 2);
        {
            // Reads the file itself rather than the wallet's memory, so the label is known to have
            // been stored.
            std::map<std::string, std::string> names = QuarnelQtTest::AddressBookInFile("w.dat");
            QCOMPARE(QString::fromStdString(names[a.toStdString()]), QString("Alice"));
        }

        // Addresses.
        QVERIFY(!table->setData(cell(a, 1), a, Qt::EditRole));
        // Setting an address to itself is "unchanged", not "duplicate", although the address is of
        // course found in the book.
        QCOMPARE(table->getEditResult(), AddressTableModel::EditUnchanged);
        QVERIFY(!table->setData(cell(a, 1), "not an address", Qt::EditRole));
        QCOMPARE(table->getEditResult(), AddressTableModel::EditInvalidAddress);
        QVERIFY(!table->setData(cell(a, 1), b, Qt::EditRole));
        QCOMPARE(table->getEditResult(), AddressTableModel::EditDuplicateAddress);
        QVERIFY(!table->setData(cell(a, 1), ownAddress, Qt::EditRole));
        // Own addresses count as duplicates as well; accepting one here would turn a receiving
        // entry into the target of a sending one.
        QCOMPARE(table->getEditResult(), AddressTableModel::EditDuplicateAddress);
        QCOMPARE(writes.n, 2);
        // An address is the key of its entry, so this edit has to drop the entry of a and make one
        // for c. After the events the table knows only c.
        QVERIFY(table->setData(cell(a, 1), c, Qt::EditRole));
        QCoreApplication::processEvents();
        QCOMPARE(table->lookupAddress(a), -1);
        QCOMPARE(cell(c, 0).data().toString(), QString("Alice")); // the label moved along
        QStringList sorted = Addresses(*table);
        sorted.sort();
        QCOMPARE(Addresses(*table), sorted);

        // Removal: one sending entry at a time.
        QVERIFY(!table->removeRows(table->lookupAddress(c), 2));
        // A receiving entry cannot be removed, since the wallet goes on owning its key.
        QVERIFY(!table->removeRows(table->lookupAddress(ownAddress), 1));
        QVERIFY(!table->removeRows(42, 1));
        const int rows = table->rowCount();
        QVERIFY(table->removeRows(table->lookupAddress(c), 1));
        QCoreApplication::processEvents();
        QCOMPARE(table->rowCount(), rows - 1);

        // Adding.
        QCOMPARE(table->addRow("S", "x", "not an address"), QString());
        QCOMPARE(table->getEditResult(), AddressTableModel::EditInvalidAddress);
        QCOMPARE(table->addRow("S", "x", b), QString());
        QCOMPARE(table->getEditResult(), AddressTableModel::EditDuplicateAddress);
        // An unknown type adds nothing and yet leaves the result at EditOk, so callers have to
        // judge success by the returned address, which is empty here.
        QCOMPARE(table->addRow("Q", "x", c), QString());
        QCOMPARE(table->getEditResult(), AddressTableModel::EditOk);
        QCOMPARE(table->addRow("S", "carol", c), c);
        // For the receiving type the address comes from the wallet and the third argument is not
        // used.
        const QString received = table->addRow("R", "for rent", "ignored");
        QVERIFY(model.validateAddress(received));
        QCoreApplication::processEvents();
        QCOMPARE(cell(c, 0).data().toString(), QString("carol"));
        QCOMPARE(cell(received, 0).data(AddressTableModel::EntryTypeRole).toString(), QString("R"));
    }

    // Asking for a receiving address needs a key; with the pool empty and the wallet locked, that
    // works only if a listener to requireUnlock unlocks it. The first request goes unanswered and
    // the second is met.
    void newReceivingAddressOnALockedWallet()
    {
        // Keeps the pool small, so that draining it below takes few steps.
        mapArgs["-keypool"] = "1";
        {
            LOCK(wallet->cs_wallet);
            wallet->GenerateNewKey();
        }
        WalletModel model(wallet, nullptr);
        QVERIFY(model.setWalletEncrypted(true, SecureString("pw")));
        AddressTableModel* table = model.getAddressTableModel();
        // Empty the pool while locked.
        CPubKey drained;
        // Ends only because the wallet is locked: it cannot make keys to refill the pool, so the
        // call fails once the pool is empty.
        while (wallet->GetKeyFromPool(drained)) {
        }
        int asked = 0;
        bool unlock = false;
        // The lambda runs inside addRow(), before the call returns, so addRow() can look at the
        // lock state straight after asking. unlock is captured by reference and decides what the
        // next request meets.
        connect(&model, &WalletModel::requireUnlock, [&]() {
            ++asked;
            if (unlock)
                QVERIFY(model.setWalletLocked(false, SecureString("pw")));
        });
        QCOMPARE(table->addRow("R", "x", ""), QString());
        QCOMPARE(asked, 1);
        QCOMPARE(table->getEditResult(), AddressTableModel::EditUnlockFailed);
        unlock = true;
        const QString address = table->addRow("R", "x", "");
        QCOMPARE(asked, 2);
        QVERIFY(model.validateAddress(address));
        QCOMPARE(table->getEditResult(), AddressTableModel::EditOk);
        QCOMPARE((int)model.getEncryptionStatus(), 1); // locked again by the context
        // mapArgs is shared by the whole program and would otherwise carry the tiny pool into
        // later tests.
        mapArgs.erase("-keypool");
    }

    void failedWriteIsNoSuccess()
    {
        // A wallet without a file cannot write its book: every edit reports it.
        CWallet memoryWallet;
        const QString a = NewAddress(), c = NewAddress();
        // The entry is kept in memory although it cannot be written, which gives the table the row
        // 0 that the edits below use.
        memoryWallet.SetAddressBookName(Dest(a), "a");
        WalletModel model(&memoryWallet, nullptr);
        AddressTableModel* table = model.getAddressTableModel();
        QVERIFY(!table->setData(table->index(0, 0), "b", Qt::EditRole));
        QCOMPARE(table->getEditResult(), AddressTableModel::EditWriteFailed);
        QVERIFY(!table->setData(table->index(0, 1), c, Qt::EditRole));
        QCOMPARE(table->getEditResult(), AddressTableModel::EditWriteFailed);
        QCOMPARE(table->addRow("S", "x", NewAddress()), QString());
        QCOMPARE(table->getEditResult(), AddressTableModel::EditWriteFailed);
        // Delivers whatever the failed edits announced, so that the removal acts on a table that
        // has settled.
        QCoreApplication::processEvents();
        QVERIFY(!table->removeRows(0, 1));
    }
};

// The class with Q_OBJECT is defined in a source file, so its generated code must be included
// here, after the class.
QUARNEL_QT_TEST_SUITE(AddressTable, AddressTableTests);
#include "addresstablemodel_tests.moc"
