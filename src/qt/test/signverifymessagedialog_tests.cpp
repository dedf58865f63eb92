// Message signing and verification: a signature made here verifies through the node's
// verifymessage command and one made by signmessage verifies here; every failure row
// with its status and marked box; the unlock question on a locked or staking-only wallet;
// the status cleared by a click; verifying with no wallet model.
#include "modal_dialogs.h"
#include "test_util.h"
#include "wallet_chain.h"

#include "guiconstants.h"
#include "qvalidatedlineedit.h"
#include "signverifymessagedialog.h"
#include "walletmodel.h"

#include "base58.h"
#include "json.h"
#include "hash.h"
#include "key.h"
#include "rpcserver.h"
#include "script.h"
#include "utilstrencodings.h"

#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <memory>

using QuarnelQtTest::WalletChain;

namespace {

// Drives the dialog only through its widgets, found by object name, the way a user would.
// findChild returns null when no child has that name and type, and the helpers use the result
// directly, so a name passed here must exist in the form with that type.
struct Dialog {
    SignVerifyMessageDialog dlg;
    template <typename T = QWidget>
    T* w(const char* name)
    {
        return dlg.findChild<T*>(name);
    }
    // The tab is compared by content through std::string, not by pointer. Anything other than "SM"
    // selects the verify tab's label.
    QString status(const char* tab) { return w<QLabel>(tab == std::string("SM") ? "statusLabel_SM" : "statusLabel_VM")->text(); }
    QString style(const char* tab) { return w<QLabel>(tab == std::string("SM") ? "statusLabel_SM" : "statusLabel_VM")->styleSheet(); }
    bool invalid(const char* name) { return w<QLineEdit>(name)->styleSheet() == STYLE_INVALID; }

    // Returns whatever the output box holds after the click, so an empty result means the box
    // ended up empty, not that a call reported an error. The clicked signal is delivered before
    // click() returns, so an unlock question raised by signing is already answered when the box is
    // read.
    QString sign(const QString& address, const QString& message)
    {
        w<QLineEdit>("addressIn_SM")->setText(address);
        w<QPlainTextEdit>("messageIn_SM")->setPlainText(message);
        w<QPushButton>("signMessageButton_SM")->click();
        return w<QLineEdit>("signatureOut_SM")->text();
    }
    void verify(const QString& address, const QString& message, const QString& signature)
    {
        w<QLineEdit>("addressIn_VM")->setText(address);
        w<QPlainTextEdit>("messageIn_VM")->setPlainText(message);
        w<QLineEdit>("signatureIn_VM")->setText(signature);
        w<QPushButton>("verifyMessageButton_VM")->click();
    }
};

const char* const RED = "QLabel { color: red; }";
const char* const GREEN = "QLabel { color: green; }";

} // namespace

class SignVerifyMessageDialogTests : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<WalletChain> chain;
    // Not owned here. It points to the wallet obtained from the chain and is stale between cleanup
    // and the next init.
    wallet_test::TestWallet* wallet = nullptr;
    std::unique_ptr<WalletModel> model;
    QString own;

private Q_SLOTS:
    // Addresses are encoded and checked by the selected network's parameters, so a test that
    // switches networks must switch back before it uses a dialog.
    void initTestCase() { SelectParams(CChainParams::REGTEST_NETWORK); }
    // Qt Test runs this before each test function and again before each data row. Every row
    // therefore gets its own chain, wallet and address, and a wallet encrypted in one row does not
    // reach the next.
    void init()
    {
        chain = std::make_unique<WalletChain>();
        QVERIFY(chain->Start());
        wallet = chain->NewWallet("w.dat", false);
        pwalletMain = wallet;
        CPubKey pubkey;
        {
            // The braces limit the lock to the top-up; it is released before the key is drawn.
            LOCK(wallet->cs_wallet);
            wallet->TopUpKeyPool();
        }
        QVERIFY(wallet->GetKeyFromPool(pubkey));
        // An address whose private key is in the wallet, so signing with it can succeed.
        own = QString::fromStdString(CTovisanAddress(pubkey.GetID()).ToString());
        model = std::make_unique<WalletModel>(wallet, nullptr);
    }
    void cleanup()
    {
        // The model was given the wallet pointer, so it goes before the chain the wallet came
        // from.
        model.reset();
        chain.reset();
    }

    void signedHereVerifiesOverRpcAndBack()
    {
        Dialog d;
        d.dlg.setModel(model.get());
        d.dlg.showTab_SM(false);
        // Line breaks and trailing blanks are part of the text.
        const QString message = "pay 5 QNL\nto Bob \n";
        const QString signature = d.sign(own, message);
        QCOMPARE(d.status("SM"), QString("<nobr>Message signed.</nobr>"));
        QCOMPARE(d.style("SM"), QString(GREEN));
        // A compact signature is 65 bytes: 21 groups of three plus two left over make 22 groups of
        // four characters, which is 88 with one padding sign.
        QCOMPARE(signature.size(), 88);
        QVERIFY(DecodeBase64(signature.toStdString()).size() == 65);

        json::Array params{json::Value(own.toStdString()), json::Value(signature.toStdString()),
                           json::Value(message.toStdString())};
        QVERIFY(verifymessage(params, false).get_bool());
        // Only the blank before the last line break is gone. The full text passed and this one
        // fails, which shows that the dialog signed the text untrimmed.
        params[2] = json::Value("pay 5 QNL\nto Bob\n");
        QVERIFY(!verifymessage(params, false).get_bool());

        // The node's signmessage, checked here.
        const std::string rpcSig =
            signmessage(json::Array{json::Value(own.toStdString()), json::Value("from the node")}, false).get_str();
        d.verify(own, "from the node", QString::fromStdString(rpcSig));
        QCOMPARE(d.status("VM"), QString("<nobr>Message verified.</nobr>"));
        QCOMPARE(d.style("VM"), QString(GREEN));

        d.verify(own, message, signature);
        QCOMPARE(d.status("VM"), QString("<nobr>Message verified.</nobr>"));
        // One more trailing space: another digest, another key (or none).
        d.verify(own, message + " ", signature);
        // Verification recovers a public key from the signature and the digest. If a key comes
        // out, its address differs and the first status appears; if none does, the second appears.
        // Which one happens depends on the key and the digest, so both are accepted.
        QVERIFY(d.status("VM") == "<nobr>Message verification failed.</nobr>" ||
                d.status("VM") == "The signature did not match the message digest. Please check the signature and try again.");
        QCOMPARE(d.style("VM"), QString(RED));

        d.w<QPushButton>("copySignatureButton_SM")->click();
        QCOMPARE(QApplication::clipboard()->text(), signature);
    }

    // The address column holds a keyword rather than an address, because the real ones depend on
    // keys made anew for each row. The marked column is the object name of the box expected to
    // turn invalid, or empty when no box may be marked.
    void failuresMarkTheirBox_data()
    {
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QString>("address"); // "own", "foreign", "script", "other net", "bad checksum"
        QTest::addColumn<QString>("signature"); // verify tab: "good", or the text
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("marked");
        const QString badAddress = "The entered address is invalid. Please check the address and try again.";
        const QString noKey = "The entered address does not refer to a key. Please check the address and try again.";
        QTest::newRow("sign: checksum") << "SM" << "bad checksum" << "" << badAddress << "addressIn_SM";
        QTest::newRow("sign: other network") << "SM" << "other net" << "" << badAddress << "addressIn_SM";
        QTest::newRow("sign: script") << "SM" << "script" << "" << noKey << "addressIn_SM";
        // The address itself is well formed and only its private key is absent, so no box is
        // marked.
        QTest::newRow("sign: not ours") << "SM" << "foreign" << ""
                                        << "Private key for the entered address is not available." << "";
        QTest::newRow("verify: checksum") << "VM" << "bad checksum" << "good" << badAddress << "addressIn_VM";
        QTest::newRow("verify: script") << "VM" << "script" << "good" << noKey << "addressIn_VM";
        // Five characters cannot be complete base64, whose length is a multiple of four.
        QTest::newRow("verify: not base64") << "VM" << "own" << "abcde"
                                            << "The signature could not be decoded. Please check the signature and try again."
                                            << "signatureIn_VM";
        // This decodes as base64 but is one byte short of a compact signature, so the failure
        // comes at key recovery and not at decoding. The signature box is marked, with the digest
        // status.
        QTest::newRow("verify: 64 bytes")
            << "VM" << "own" << QString::fromStdString(EncodeBase64(std::string(64, '\x1f')))
            << "The signature did not match the message digest. Please check the signature and try again."
            << "signatureIn_VM";
        // The signature is sound but belongs to the wallet's own address. Recovery gives a key
        // that does not match the foreign address, and neither input is malformed, so nothing is
        // marked.
        QTest::newRow("verify: other key") << "VM" << "foreign" << "good" << "<nobr>Message verification failed.</nobr>"
                                           << "";
    }
    void failuresMarkTheirBox()
    {
        QFETCH(QString, tab);
        QFETCH(QString, address);
        QFETCH(QString, signature);
        QFETCH(QString, status);
        QFETCH(QString, marked);

        CKey foreign;
        // Never added to the wallet, so its address is valid but not ours.
        foreign.MakeNewKey(true);
        QString text = own;
        if (address == "foreign") {
            text = QString::fromStdString(CTovisanAddress(foreign.GetPubKey().GetID()).ToString());
        } else if (address == "script") {
            // A 1-of-1 multisig script hashed into an address: checksum and network are right, but
            // it names a script hash, from which no key can be looked up.
            CScript script;
            QVERIFY(script.SetMultisig(1, {foreign.GetPubKey()}));
            text = QString::fromStdString(CTovisanAddress(CScriptID(Hash160(script))).ToString());
        } else if (address == "other net") {
            // The encoding takes its prefix from the selected network. The regression-test
            // parameters must be back before the dialog reads the text, or it would accept the
            // address.
            SelectParams(CChainParams::MAIN_NETWORK);
            text = QString::fromStdString(CTovisanAddress(foreign.GetPubKey().GetID()).ToString());
            SelectParams(CChainParams::REGTEST_NETWORK);
        } else if (address == "bad checksum") {
            // The last character is swapped for a different base58 one ('2' becomes '3', anything
            // else becomes '2'). The text keeps its length and stays decodable; the end of an
            // address carries the checksum, so that is what breaks.
            text[text.size() - 1] = text.endsWith('2') ? QChar('3') : QChar('2');
        }

        Dialog d;
        d.dlg.setModel(model.get());
        if (tab == "SM") {
            // Old text in the output box makes the empty result meaningful: a failed attempt has
            // to clear the box, not merely leave it alone.
            d.w<QLineEdit>("signatureOut_SM")->setText("stale");
            QCOMPARE(d.sign(text, "hello"), QString());
        } else {
            // A matching signature needs the row's own key, so it is made on the sign tab of the
            // same dialog. That leaves the sign tab's boxes unmarked, as the loop below expects.
            if (signature == "good")
                signature = d.sign(own, "hello");
            QVERIFY(!signature.isEmpty());
            d.verify(text, "hello", signature);
        }
        QCOMPARE(d.status(qPrintable(tab)), status);
        QCOMPARE(d.style(qPrintable(tab)), QString(RED));
        for (const char* box : {"addressIn_SM", "addressIn_VM", "signatureIn_VM"})
            QCOMPARE(d.invalid(box), marked == box);
        // A marked box is valid again once edited.
        if (!marked.isEmpty()) {
            // Ten characters are no complete address, yet the mark goes: editing alone removes it,
            // without a new check.
            d.w<QLineEdit>(qPrintable(marked))->setText(text.left(10));
            QVERIFY(!d.invalid(qPrintable(marked)));
        }
    }

    void noModelSignsNothingButVerifies()
    {
        QString signature;
        {
            // Signing needs a model, so a separate dialog produces the signature before the one
            // without a model is built.
            Dialog d;
            d.dlg.setModel(model.get());
            signature = d.sign(own, "hello");
        }
        Dialog d;
        // Marker texts show that signing without a model touches neither the output nor the
        // status, unlike a failed attempt with a model, which empties the output.
        d.w<QLineEdit>("signatureOut_SM")->setText("kept");
        d.w<QLabel>("statusLabel_SM")->setText("kept");
        d.sign(own, "hello");
        QCOMPARE(d.w<QLineEdit>("signatureOut_SM")->text(), QString("kept"));
        QCOMPARE(d.status("SM"), QString("kept"));
        // Address, text and signature are enough to verify; no wallet key is involved.
        d.verify(own, "hello", signature);
        QCOMPARE(d.status("VM"), QString("<nobr>Message verified.</nobr>"));
    }

    void lockedWalletAsksAndRelocks_data()
    {
        QTest::addColumn<bool>("stakingOnly");
        QTest::addColumn<bool>("answer");
        QTest::newRow("locked, cancelled") << false << false;
        QTest::newRow("locked, answered") << false << true;
        QTest::newRow("staking only, answered") << true << true;
    }
    void lockedWalletAsksAndRelocks()
    {
        QFETCH(bool, stakingOnly);
        QFETCH(bool, answer);
        QVERIFY(model->setWalletEncrypted(true, SecureString("pass")));
        if (stakingOnly) {
            // Staking only is an unlocked wallet plus a global flag. The model then reports
            // Unlocked, so the flag is what tells this state from a full unlock.
            QVERIFY(model->setWalletLocked(false, SecureString("pass")));
            fWalletUnlockStakingOnly = true;
        }
        // The window's part: the passphrase dialog, answered or cancelled.
        int asked = 0;
        // The lambda captures locals by reference, so the signal must not fire after this function
        // returns; cleanup destroys the model next.
        connect(model.get(), &WalletModel::requireUnlock, this, [&]() {
            ++asked;
            // In the staking-only row the wallet was unlocked before the click, so Locked here
            // means it was locked before the question was put.
            QCOMPARE(int(model->getEncryptionStatus()), int(WalletModel::Locked));
            if (answer) {
                // The answer is a full unlock, so the flag is dropped. It must be set again once
                // signing is over, which is checked at the end.
                fWalletUnlockStakingOnly = false;
                QVERIFY(model->setWalletLocked(false, SecureString("pass")));
            }
        });
        Dialog d;
        d.dlg.setModel(model.get());
        const QString signature = d.sign(own, "hello");
        QCOMPARE(asked, 1);
        if (!answer) {
            QCOMPARE(d.status("SM"), QString("Wallet unlock was cancelled."));
            QCOMPARE(d.style("SM"), QString(RED));
            QCOMPARE(signature, QString());
        } else {
            QCOMPARE(d.status("SM"), QString("<nobr>Message signed.</nobr>"));
            d.verify(own, "hello", signature);
            QCOMPARE(d.status("VM"), QString("<nobr>Message verified.</nobr>"));
        }
        // The wallet is as it was: locked again, or unlocked for staking only again.
        if (stakingOnly && answer) {
            QCOMPARE(int(model->getEncryptionStatus()), int(WalletModel::Unlocked));
            QVERIFY(fWalletUnlockStakingOnly);
            // The flag is global and outlives the wallet, so it is cleared for the tests that
            // follow.
            fWalletUnlockStakingOnly = false;
        } else {
            QCOMPARE(int(model->getEncryptionStatus()), int(WalletModel::Locked));
        }
    }

    void clickClearsStatusAndSelectsSignature()
    {
        Dialog d;
        d.dlg.setModel(model.get());
        d.dlg.showTab_SM(true);
        // Mouse clicks and the focus check below need a window that is really on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&d.dlg));
        const QString signature = d.sign(own, "hello");
        QVERIFY(!d.status("SM").isEmpty());
        QLineEdit* out = d.w<QLineEdit>("signatureOut_SM");
        QTest::mouseClick(out, Qt::LeftButton);
        QCOMPARE(d.status("SM"), QString());
        QCOMPARE(out->selectedText(), signature);

        d.sign(own, "hello");
        // A plain text edit is a scroll area whose mouse events arrive at its viewport, so the
        // click has to be sent there.
        QTest::mouseClick(d.w<QPlainTextEdit>("messageIn_SM")->viewport(), Qt::LeftButton);
        QCOMPARE(d.status("SM"), QString());

        // The window's entry points: the tab, the address, the focus on the message.
        d.dlg.showTab_VM(true);
        d.dlg.setAddress_VM(own);
        QCOMPARE(d.w<QTabWidget>("tabWidget")->currentIndex(), 1);
        QCOMPARE(d.w<QLineEdit>("addressIn_VM")->text(), own);
        // Focus changes as window events are processed, so this polls instead of checking once.
        QTRY_VERIFY(d.w<QPlainTextEdit>("messageIn_VM")->hasFocus());

        // The sign tab is behind the verify tab at this point, but click() does not need a visible
        // button.
        d.w<QPushButton>("clearButton_SM")->click();
        QCOMPARE(d.w<QLineEdit>("addressIn_SM")->text(), QString());
        QCOMPARE(d.w<QLineEdit>("signatureOut_SM")->text(), QString());
        QCOMPARE(d.w<QPlainTextEdit>("messageIn_SM")->toPlainText(), QString());
    }
};

QUARNEL_QT_TEST_SUITE(SignVerifyMessageDialog, SignVerifyMessageDialogTests);

#include "signverifymessagedialog_tests.moc"
