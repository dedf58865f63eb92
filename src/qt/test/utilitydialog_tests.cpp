// The private key import (every refusal, the import with its rescan and the key in the
// wallet file, compressed and uncompressed as two keys, no box while a chain or wallet
// lock is held) and the paper wallet (the peer warning, a fresh key whose texts agree,
// the font fitting, printing to PDF files, the positions on a page).
#include "message_boxes.h"
#include "node_state.h"
#include "test_util.h"
#include "wallet_chain.h"

#include "addresstablemodel.h"
#include "utilitydialog.h"
#include "walletmodel.h"

#include "base58.h"
#include "chainparams.h"
#include "key.h"
#include "net.h"
#include "utilstrencodings.h"

#include <QComboBox>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPrinter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include <memory>
#include <thread>

using QuarnelQtTest::BoxAnswerer;
using QuarnelQtTest::Peers;
using QuarnelQtTest::WalletChain;

namespace {

// The Base58 text of a key on a network, or of raw payload bytes under the network's
// secret prefix.
std::string SecretText(const CKey& key)
{
    // The prefix comes from the network selected at the moment of the call, so the same key gives
    // different texts on different networks. The other-network row relies on this by switching
    // networks around a second call.
    return CTovisanSecret(key).ToString();
}

// Puts payload bytes of a caller's choice under the right prefix and a valid checksum. A refusal
// of such a text must therefore come from a check of the payload itself, not from the Base58
// decoding.
std::string SecretOfPayload(const std::vector<unsigned char>& payload)
{
    std::vector<unsigned char> data = Params().AddressPrefix(CChainParams::PREFIX_SECRET);
    data.insert(data.end(), payload.begin(), payload.end());
    return EncodeBase58Check(data);
}

// Whether another thread can take the lock now.
bool FreeElsewhere(CCriticalSection& cs)
{
    bool fFree = false;
    // The try has to run in a second thread: the lock is recursive, so a try in the calling thread
    // would succeed even while that thread held it. The join makes sure the result is written
    // before it is read.
    std::thread([&]() {
        TRY_LOCK(cs, lock);
        fFree = lock;
    }).join();
    return fFree;
}

// Reads the key records from the wallet file instead of asking the wallet object, so a key that
// was added in memory but not written does not show up. Both plain and encrypted key records
// count.
std::set<CKeyID> KeysInFile(const std::string& strFile)
{
    std::set<CKeyID> keys;
    wallet_test::ForEachRecord(strFile, [&](const std::string& type, CDataStream& key, CDataStream&) {
        if (type != "key" && type != "ckey")
            return;
        // The public key follows the type in the record's key part, so encrypted records can be
        // identified without decrypting the secret in their value.
        CPubKey pubkey;
        key >> pubkey;
        keys.insert(pubkey.GetID());
    });
    return keys;
}

// Counts the wallet's address-book writes.
struct BookWatch {
    int n = 0;
    // Disconnects when the watch goes out of scope. The slot holds a pointer to this object, so
    // the connection must not outlive it.
    boost::signals2::scoped_connection conn;
    explicit BookWatch(CWallet& wallet)
        : conn(wallet.NotifyAddressBookChanged.connect(
              [this](CWallet*, const CTxDestination&, const std::string&, bool, ChangeType) { ++n; }))
    {
    }
};

// Replaces the printer choice with a PDF file, so that a click on the print button runs the
// dialog's own printing path without a print dialog. With fAccept false it stands for a user who
// cancels that choice.
class PdfPaperWallet : public PaperWalletDialog
{
public:
    QString file;
    bool fAccept = true;
    using PaperWalletDialog::PaperWalletDialog;

protected:
    bool choosePrinter(QPrinter& printer) override
    {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(file);
        return fAccept;
    }
};

// Counts pages by searching the raw bytes for page objects. Gives -1 when the file cannot be
// opened, which differs from every page count the tests expect.
int PdfPages(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    // The page objects; the page tree is "/Type /Pages". The file holds binary streams.
    const QByteArray pdf = file.readAll();
    // The search text is 11 bytes long, so the byte at offset 11 after a hit tells a page from the
    // page tree. With two pages and one tree node there are three hits; the one followed by "s"
    // adds 0, and the result is 2.
    int n = 0;
    for (int at = pdf.indexOf("/Type /Page"); at >= 0; at = pdf.indexOf("/Type /Page", at + 1))
        n += pdf.mid(at + 11, 1) != "s";
    return n;
}

} // namespace

// Qt Test calls init and cleanup around each test function and around each data row, so every case
// starts on a new chain with a new wallet. A slot whose name ends in _data supplies the rows of
// the slot it is named after. Q_OBJECT in a .cpp file needs the moc include at the end.
class UtilityDialogTests : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<WalletChain> chain;
    // Owned by the chain, so it may be used only between init and cleanup.
    wallet_test::TestWallet* wallet = nullptr;

    // Types the text and presses the import button; the boxes it answered.
    QList<BoxAnswerer::Box> Import(const std::string& text, bool* locksFree = nullptr)
    {
        ImpPrivKeyDialog dlg;
        dlg.findChild<QLineEdit*>("addrEdit")->setText(QString::fromStdString(text));
        BoxAnswerer boxes;
        // Runs while a box is up and probes the locks at that moment. The caller's flag is
        // untouched when no box appears, so a flag that starts false turns true only if a box came
        // and all three locks could be taken.
        boxes.onBox = [&]() {
            if (locksFree)
                *locksFree = FreeElsewhere(cs_main) && FreeElsewhere(wallet->cs_wallet) && FreeElsewhere(cs_vNodes);
        };
        // The click runs the import before it returns, boxes included, so the answerer has to be
        // in place beforehand and its list is complete afterwards.
        dlg.findChild<QPushButton*>("importButton")->click();
        return boxes.boxes;
    }

private Q_SLOTS:
    // Selected once for the whole suite: a test that switches the network must switch it back
    // itself.
    void initTestCase() { SelectParams(CChainParams::REGTEST_NETWORK); }
    void init()
    {
        // The wallet is made without the harness key, which lets the import tests add that key as
        // a new one. The global pointer is set by hand because NewWallet registers the wallet but
        // does not make it the node's main one.
        chain = std::make_unique<WalletChain>();
        QVERIFY(chain->Start());
        wallet = chain->NewWallet("w.dat", false);
        pwalletMain = wallet;
    }
    // Destroying the chain runs its Stop, which clears pwalletMain and the staking-only flag. The
    // staking row depends on that to leave nothing behind for the next row.
    void cleanup() { chain.reset(); }

    void importRefusesBadText_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("other network") << "main" << "Invalid private key";
        QTest::newRow("garbage") << "garbage" << "Invalid private key";
        QTest::newRow("address") << "address" << "Invalid private key";
        QTest::newRow("zero secret") << "zero" << "Invalid private key";
        QTest::newRow("secret above the order") << "order" << "Invalid private key";
        QTest::newRow("flag byte 2") << "flag2" << "Invalid private key";
        QTest::newRow("staking only") << "staking" << "Wallet is unlocked for staking only";
    }
    void importRefusesBadText()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        CKey key;
        // The valid text of a fresh key is the starting point. The staking row imports it
        // unchanged, so there the refusal can come only from the flag.
        key.MakeNewKey(true);
        std::string text = SecretText(key);
        std::vector<unsigned char> payload(32, 0);
        if (kind == "main") {
            SelectParams(CChainParams::MAIN_NETWORK);
            text = SecretText(key);
            // Back on regtest before the import. Otherwise the dialog would read the text on the
            // network it was made for, and the refusal would not be tested.
            SelectParams(CChainParams::REGTEST_NETWORK);
        } else if (kind == "garbage") {
            text = "not a key at all";
        } else if (kind == "address") {
            // A well-formed Base58 text with a good checksum, but with an address prefix and a
            // 20-byte hash in place of a secret.
            text = CTovisanAddress(key.GetPubKey().GetID()).ToString();
        } else if (kind == "zero") {
            text = SecretOfPayload(payload);
        } else if (kind == "order") {
            // The order of the secp256k1 group itself, the smallest value that is too large: valid
            // secrets run from 1 to the order minus 1. The zero row covers the other end.
            payload = ParseHex("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141");
            text = SecretOfPayload(payload);
        } else if (kind == "flag2") {
            // A compressed key's payload is the 32 secret bytes and a flag byte of 1. Here the
            // length of 33 is right and the secret is valid, so the flag value 2 is the sole
            // defect.
            payload.assign(key.begin(), key.end());
            payload.push_back(2);
            text = SecretOfPayload(payload);
        } else if (kind == "staking") {
            fWalletUnlockStakingOnly = true;
        }
        // Connected before the import, so that a label written and then removed again would still
        // be counted.
        BookWatch book(*wallet);
        bool locksFree = false;
        const QList<BoxAnswerer::Box> boxes = Import(text, &locksFree);
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.at(0).text, message);
        QCOMPARE(boxes.at(0).title, QString("Import quarnel into your wallet"));
        QCOMPARE(boxes.at(0).icon, QMessageBox::Warning);
        QVERIFY(locksFree);
        // Nothing written: no label, no key.
        QCOMPARE(book.n, 0);
        QVERIFY(!wallet->HaveKey(key.GetPubKey().GetID()));
    }

    void importAddsKeyAndRescans()
    {
        // The harness key pays the mined blocks: its coins are found by the rescan.
        QVERIFY(chain->Mine(3));
        // Built before the import, so the address row checked below has to arrive through the
        // wallet's notification and not through the table's first load.
        WalletModel model(wallet, nullptr);
        const CKey& key = chain->HarnessKeyForTests();
        const CKeyID id = key.GetPubKey().GetID();
        const QString address = QString::fromStdString(CTovisanAddress(id).ToString());

        bool locksFree = false;
        QList<BoxAnswerer::Box> boxes = Import(SecretText(key), &locksFree);
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.at(0).text, QString("The import has completed"));
        QVERIFY(locksFree);
        QVERIFY(wallet->HaveKey(id));
        // The key must be in the file as well as in memory, or it would be gone after a restart.
        QVERIFY(KeysInFile("w.dat").count(id));
        {
            LOCK(wallet->cs_wallet);
            // Three mined blocks with one coinbase each make three wallet transactions. The wallet
            // did not have the key when they were mined, so only a rescan can have put them here.
            QCOMPARE(int(wallet->mapWallet.size()), 3);
        }
        // Listed among the receiving addresses with an empty label.
        QCoreApplication::processEvents();
        AddressTableModel* table = model.getAddressTableModel();
        const int row = table->lookupAddress(address);
        QVERIFY(row >= 0);
        QCOMPARE(table->index(row, 0).data(AddressTableModel::EntryTypeRole).toString(), AddressTableModel::Receive);
        QCOMPARE(table->index(row, 0).data(Qt::EditRole).toString(), QString());

        // Again, after labelling it: refused, no rescan, the label emptied all the same.
        QVERIFY(wallet->SetAddressBookName(id, "labelled"));
        {
            LOCK(wallet->cs_wallet);
            wallet->mapWallet.clear(); // a rescan would find the three again
        }
        boxes = Import(SecretText(key));
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.at(0).text, QString("This key has already existed"));
        {
            LOCK(wallet->cs_wallet);
            QCOMPARE(int(wallet->mapWallet.size()), 0);
            QCOMPARE(QString::fromStdString(wallet->mapAddressBook[id]), QString());
        }

        // The same secret uncompressed is another key with another address.
        CKey uncompressed;
        // The same 32 secret bytes, but the public key is serialised in 65 bytes instead of 33.
        // Its hash, and with it the address, is different, so the wallet treats it as a key it
        // does not have.
        uncompressed.SetFromSecret(key.begin(), key.end(), false);
        QVERIFY(uncompressed.GetPubKey().GetID() != id);
        boxes = Import(SecretText(uncompressed));
        QCOMPARE(boxes.at(0).text, QString("The import has completed"));
        QVERIFY(wallet->HaveKey(uncompressed.GetPubKey().GetID()));
        QVERIFY(wallet->HaveKey(id));
    }

    void importOnLockedWalletFails()
    {
        // Encrypting leaves the wallet locked, as the next check confirms, so the import below
        // meets a wallet that cannot encrypt a new secret.
        QVERIFY(wallet->EncryptWallet(SecureString("pass")));
        QVERIFY(wallet->IsLocked());
        CKey key;
        key.MakeNewKey(true);
        const CKeyID id = key.GetPubKey().GetID();
        bool locksFree = false;
        const QList<BoxAnswerer::Box> boxes = Import(SecretText(key), &locksFree);
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.at(0).text, QString("Error adding key to wallet"));
        QVERIFY(locksFree);
        QVERIFY(!wallet->HaveKey(id));
        QVERIFY(!KeysInFile("w.dat").count(id));
        // The label written before the addition stays.
        LOCK(wallet->cs_wallet);
        // Asked with count, because operator[] would create the very entry this looks for.
        QVERIFY(wallet->mapAddressBook.count(id));
    }

    void paperWalletShowsAFreshKey()
    {
        PaperWalletDialog dlg;
        WalletModel model(wallet, nullptr);
        dlg.setModel(&model);
        QLabel* address = dlg.findChild<QLabel*>("addressText");
        QLabel* secret = dlg.findChild<QLabel*>("privateKeyText");
        const QString pubHex = dlg.findChild<QTextEdit*>("publicKey")->toPlainText();
        // 66 hex digits are 33 bytes, the size of a compressed public key.
        QCOMPARE(pubHex.size(), 66);
        const std::vector<unsigned char> vch = ParseHex(pubHex.toStdString());
        const CPubKey pubkey(vch);
        QVERIFY(pubkey.IsCompressed());
        QCOMPARE(address->text(), QString::fromStdString(CTovisanAddress(pubkey.GetID()).ToString()));
        CTovisanSecret parsed;
        QVERIFY(parsed.SetString(secret->text().toStdString()));
        // Closes the circle: the address was derived from the shown public key, and the shown
        // secret must lead to that same key. A mix of texts from two keys would fail one of the
        // two checks.
        QVERIFY(parsed.GetKey().GetPubKey() == pubkey);
        QVERIFY(!wallet->HaveKey(pubkey.GetID()));

        // Fitted: the first size from 1 up that reaches 94 % of the template's 362 pixels,
        // one less when that passes 98 %.
        const double H = 362;
        for (QLabel* label : {address, secret}) {
            const int size = label->font().pixelSize();
            QFont font = label->font();
            // Measures the label's text at another pixel size, on a copy of the font, so the label
            // itself is not changed.
            auto width = [&](int px) {
                font.setPixelSize(px);
                return QFontMetrics(font).boundingRect(label->text()).width();
            };
            // Also keeps size - 1 a legal pixel size for the measurement below.
            QVERIFY(size > 1);
            // The limits are 340.28 and 354.76 pixels. If size 20 gave 335 and size 21 gave 356,
            // the fit steps back to 20 and this branch checks size 21. If 21 gave 350, the fit
            // stays at 21 and the other branch checks that 20 was too small.
            if (width(size) < 0.94 * H) {
                QVERIFY(width(size + 1) > 0.98 * H); // stepped back from there
            } else {
                QVERIFY(width(size - 1) < 0.94 * H);
                QVERIFY(width(size) <= 0.98 * H);
            }
        }

        // "New Address" shows another key.
        const QString before = address->text();
        dlg.findChild<QPushButton*>("getNewAddress")->click();
        QVERIFY(address->text() != before);
        QVERIFY(CTovisanAddress(address->text().toStdString()).IsValid());

        // A short text never reaches 94 % in 20 steps: 21 after starting at 1.
        PaperWalletDialog small;
        // The texts are shown as given, without a check that they are a real address or key, which
        // lets the tests use short markers.
        small.setPrintData("x", "00", "y");
        QCOMPARE(small.findChild<QLabel*>("addressText")->font().pixelSize(), 21);
        QCOMPARE(small.findChild<QLabel*>("privateKeyText")->font().pixelSize(), 21);
        QCOMPARE(small.findChild<QLabel*>("addressText")->text(), QString("x"));
    }

    void paperWalletWarnsOnlyWithAPeer()
    {
        {
            BoxAnswerer boxes;
            PaperWalletDialog dlg;
            QCoreApplication::processEvents();
            QCOMPARE(boxes.boxes.size(), 0);
        }
        // With a peer present the box has to come from the constructor: no events are processed
        // between building the dialog and counting the boxes.
        Peers peers(0, 1);
        BoxAnswerer boxes;
        bool locksFree = false;
        boxes.onBox = [&]() { locksFree = FreeElsewhere(cs_vNodes); };
        PaperWalletDialog dlg;
        QCOMPARE(boxes.boxes.size(), 1);
        QCOMPARE(boxes.boxes.at(0).title, QString("Warning: Network Activity Detected"));
        QCOMPARE(boxes.boxes.at(0).icon, QMessageBox::Critical);
        QVERIFY(boxes.boxes.at(0).text.startsWith("It is recommended to disconnect from the internet"));
        QVERIFY(locksFree);
    }

    void printingToPdf_data()
    {
        QTest::addColumn<int>("wallets");
        QTest::addColumn<int>("pages");
        // The expected counts follow wallets / 4 + 1 in whole numbers, since a page takes four
        // wallets and a new one starts after the fourth: 1 gives 1, 4 gives 2 with the second page
        // blank, 5 gives 2.
        QTest::newRow("1") << 1 << 1;
        QTest::newRow("4: the last page empty") << 4 << 2;
        QTest::newRow("5") << 5 << 2;
    }
    void printingToPdf()
    {
        QFETCH(int, wallets);
        QFETCH(int, pages);
        QTemporaryDir dir;
        PdfPaperWallet dlg;
        dlg.file = dir.filePath("wallets.pdf");
        // Markers that no generated address can equal, so the checks after printing can tell
        // whether the shown wallet was replaced.
        dlg.setPrintData("given address", "00", "given secret");
        // The list starts at one wallet, so its index is the count less one.
        dlg.findChild<QComboBox*>("walletCount")->setCurrentIndex(wallets - 1);
        dlg.findChild<QPushButton*>("printButton")->click();
        QCOMPARE(PdfPages(dlg.file), pages);
        // The printed ones are gone: the dialog shows yet another fresh key.
        const QString shown = dlg.findChild<QLabel*>("addressText")->text();
        QVERIFY(shown != "given address");
        QVERIFY(CTovisanAddress(shown.toStdString()).IsValid());
    }

    void printingCancelledOrUnwritable()
    {
        QTemporaryDir dir;
        PdfPaperWallet cancelled;
        cancelled.file = dir.filePath("never.pdf");
        cancelled.fAccept = false;
        cancelled.setPrintData("given", "00", "secret");
        cancelled.findChild<QPushButton*>("printButton")->click();
        QVERIFY(!QFile::exists(cancelled.file));
        QCOMPARE(cancelled.findChild<QLabel*>("addressText")->text(), QString("given"));

        PdfPaperWallet unwritable;
        // The directory "missing" does not exist, so the file cannot be created and printing fails
        // after the printer was accepted.
        unwritable.file = dir.filePath("missing/wallets.pdf");
        unwritable.setPrintData("given", "00", "secret");
        BoxAnswerer boxes;
        unwritable.findChild<QPushButton*>("printButton")->click();
        QCOMPARE(boxes.boxes.size(), 1);
        QCOMPARE(boxes.boxes.at(0).title, QString("Printing Error"));
        QCOMPARE(boxes.boxes.at(0).text, QString("failed to open file, is it writable?"));
        QCOMPARE(boxes.boxes.at(0).icon, QMessageBox::Critical);
        // A failed print keeps the shown wallet, as a cancelled one does; only a finished print
        // replaces it.
        QCOMPARE(unwritable.findChild<QLabel*>("addressText")->text(), QString("given"));
    }

    void printLayoutPositions()
    {
        // An A4 page at 1200 dpi is 14033 device pixels high; less the margin of 50.
        const double pageHeight = 14033 - 50;
        const PaperWalletDialog::PrintLayout layout(pageHeight, 362);
        // Four wallets share 90 % of the height: 0.9 * 13983 * 0.25 / 362 is about 8.69 device
        // pixels per template pixel. QCOMPARE allows for rounding when it compares doubles.
        QCOMPARE(layout.scale, 0.9 * pageHeight * 0.25 / 362);
        QCOMPARE(layout.gap, pageHeight * 0.05 / 3 / layout.scale);
        QCOMPARE(layout.walletY(0), 25);
        // Positions are in template pixels and cut to whole numbers: with a gap of about 26.81
        // this is int(1191.44), so 1191. The cut loses less than one template pixel, hence the
        // tolerance of one scale unit in the check of the filled height.
        QCOMPARE(layout.walletY(3), int(3 * (362 + layout.gap) + 25));
        // Four wallets and their gaps fill 95 % of the page height.
        QVERIFY(qAbs((layout.walletY(3) - 25 + 362) * layout.scale - 0.95 * pageHeight) < layout.scale);
    }
};

QUARNEL_QT_TEST_SUITE(UtilityDialog, UtilityDialogTests);

#include "utilitydialog_tests.moc"
