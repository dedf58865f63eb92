/*
 * Operates the debug window as a user would, through child widgets looked up by object name: lines
 * typed and sent with Return, arrow keys, shortcuts and clicks in the peer table. What the node
 * reports is set up beforehand with BestBlock and Peers. The command history changes at once, but
 * replies arrive later through the event loop, so tests wait for them with QTRY macros before
 * reading the output. Where a ClientModel is used it is declared before the console, so that it
 * outlives it.
 */
#include "node_state.h"
#include "test_util.h"

#include "clientmodel.h"
#include "peertablemodel.h"
#include "rpcconsole.h"

#include "chainparams.h"
#include "util.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QTabWidget>
#include <QTest>
#include <QTableView>
#include <QTextEdit>

using QuarnelQtTest::BestBlock;
using QuarnelQtTest::Peers;

namespace {

// A label that is not found gives a text such as "<no clientName>", so the comparison fails with
// the missing name in its message instead of crashing on a null pointer.
QString Text(RPCConsole& console, const char* name)
{
    QLabel* label = console.findChild<QLabel*>(name);
    return label ? label->text() : QString("<no %1>").arg(name);
}

// The key event is handled before this returns, so the history can be checked right after, while
// the command's reply still needs a wait. Any text left in the box is replaced, not added to.
void Enter(RPCConsole& console, const QString& line)
{
    QLineEdit* edit = console.findChild<QLineEdit*>("lineEdit");
    edit->setText(line);
    QTest::keyClick(edit, Qt::Key_Return);
}

} // namespace

class RPCConsoleTests : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { SelectParams(CChainParams::REGTEST_NETWORK); }

    void formBeforeAModel()
    {
        RPCConsole console;
        QCOMPARE(console.windowTitle(), QString("Quarnel - Debug window"));
        QCOMPARE(console.size(), QSize(745, 450));
        QTabWidget* tabs = console.findChild<QTabWidget*>("tabWidget");
        QCOMPARE(tabs->count(), 4);
        QCOMPARE(tabs->currentIndex(), 0);
        QCOMPARE(tabs->tabText(0), QString("&Information"));
        QCOMPARE(tabs->tabText(1), QString("&Console"));
        QCOMPARE(tabs->tabText(2), QString("&Network Traffic"));
        QCOMPARE(tabs->tabText(3), QString("&Peers"));
        // These fields are filled from a model, so they show the placeholder until one is set. The
        // OpenSSL version below needs no model and is there from the start.
        for (const char* name : {"clientName", "clientVersion", "buildDate", "startupTime", "numberOfConnections",
                                 "numberOfBlocks", "lastBlockTime"})
            QCOMPARE(Text(console, name), QString("N/A"));
        QVERIFY(Text(console, "openSSLVersion").startsWith("OpenSSL "));
        QCOMPARE(Text(console, "lblGraphRange"), QString("30 m"));
        QCOMPARE(Text(console, "peerHeading"), QString("Select a peer to view detailed information."));
        const QString output = console.findChild<QTextEdit*>("messagesWidget")->toPlainText();
        QVERIFY(output.contains("Welcome to the Quarnel RPC console."));
        QVERIFY(output.contains("Type help for an overview of available commands."));
    }

    void formatBytes_data()
    {
        QTest::addColumn<quint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("1023") << quint64(1023) << "1023 B";
        QTest::newRow("1024") << quint64(1024) << "1 KB";
        // Values are cut off, not rounded: 1048575 is one byte short of 1 MB and shows as 1023 KB
        // although it is nearly 1024.
        QTest::newRow("1048575") << quint64(1048575) << "1023 KB";
        QTest::newRow("1048576") << quint64(1048576) << "1 MB";
        QTest::newRow("1073741824") << quint64(1073741824) << "1 GB";
    }
    void formatBytes()
    {
        QFETCH(quint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(RPCConsole::FormatBytes(bytes), text);
    }

    void graphRangeLabel_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("6") << 6 << "30 m";
        QTest::newRow("12") << 12 << "1 h";
        // One slider step is 5 minutes: 13 steps are 65 minutes, so "1 h 5 m". A part that is zero
        // is left out, as in "1 h" for 12 steps, and 288 steps stay "24 h" because there is no
        // unit for days.
        QTest::newRow("13") << 13 << "1 h 5 m";
        QTest::newRow("288") << 288 << "24 h";
    }
    void graphRangeLabel()
    {
        QFETCH(int, value);
        QFETCH(QString, text);
        RPCConsole console;
        QSlider* slider = console.findChild<QSlider*>("sldGraphRange");
        // A slider signals only a real change, so it is first moved to a different value.
        // Otherwise a row whose value is already set would pass or fail on the label's initial
        // text.
        slider->setValue(value == 6 ? 7 : 6);
        slider->setValue(value);
        QCOMPARE(Text(console, "lblGraphRange"), text);
    }

    void modelFacts()
    {
        BestBlock best(42, 0);
        Peers peers(3, 5);
        ClientModel client(nullptr);
        RPCConsole console;
        console.setClientModel(&client);
        // The total is the sum of both directions, 3 + 5 = 8.
        QCOMPARE(Text(console, "numberOfConnections"), QString("8 (In: 3 / Out: 5)"));
        QCOMPARE(Text(console, "numberOfBlocks"), QString("42"));
        QCOMPARE(Text(console, "clientVersion"), client.formatFullVersion());
        // Regtest is selected for this class, and it must not tick the box meant for the test
        // network.
        QVERIFY(!console.findChild<QCheckBox*>("isTestNet")->isChecked());
        console.setClientModel(nullptr);
    }

    void historyAndReplies()
    {
        BestBlock best(7, 0);
        RPCConsole console;
        QTextEdit* output = console.findChild<QTextEdit*>("messagesWidget");
        QLineEdit* edit = console.findChild<QLineEdit*>("lineEdit");
        Enter(console, "getblockcount");
        // The echo, then the count the command gives, each in a row of its own.
        QTRY_VERIFY_WITH_TIMEOUT(output->toPlainText().trimmed().endsWith("\n7"), 10000);
        QVERIFY(output->toPlainText().contains("\ngetblockcount\n"));
        // An empty line must leave the history as it is.
        Enter(console, "");
        QCOMPARE(console.getCommandHistory(), QStringList{"getblockcount"});
        // The closing quote is missing, so the line cannot be split into arguments and the reply
        // is a parse error, not a result.
        Enter(console, "getblockcount \"");
        QTRY_VERIFY_WITH_TIMEOUT(output->toPlainText().contains("Parse error: unbalanced ' or \""), 10000);
        // c0 to c50 are 51 lines and the history holds 50, so everything older and c0 itself drop
        // out and c1 becomes the first entry.
        for (int i = 0; i < 51; ++i)
            Enter(console, QString("c%1").arg(i));
        QCOMPARE(console.getCommandHistory().size(), 50);
        QCOMPARE(console.getCommandHistory().first(), QString("c1"));
        // A line that is already in the history moves to the end instead of being stored twice, so
        // the size stays at 50.
        Enter(console, "c5");
        QCOMPARE(console.getCommandHistory().size(), 50);
        QCOMPARE(console.getCommandHistory().last(), QString("c5"));
        QCOMPARE(console.getCommandHistory().count("c5"), 1);
        // Up starts at the newest entry. Down from there leads to an empty box, and a further Down
        // stays there and does not wrap round to the oldest.
        QTest::keyClick(edit, Qt::Key_Up);
        QCOMPARE(edit->text(), QString("c5"));
        QTest::keyClick(edit, Qt::Key_Down);
        QCOMPARE(edit->text(), QString());
        QTest::keyClick(edit, Qt::Key_Down);
        QCOMPARE(edit->text(), QString());
        // More key presses than entries: the walk stops at the oldest, c1, and neither wraps nor
        // runs past the start.
        for (int i = 0; i < 60; ++i)
            QTest::keyClick(edit, Qt::Key_Up);
        QCOMPARE(edit->text(), QString("c1"));
    }

    void secretLinesShownAndKeptWithoutTheSecret_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("kept");
        // Stands for everything after the command's name: for a command that takes a secret, only
        // the name and this mark are echoed and kept.
        const QString dots = QString::fromUtf8("(\u2026)");
        QTest::newRow("walletpassphrase") << "walletpassphrase \"my secret phrase\" 10" << "walletpassphrase" + dots;
        QTest::newRow("change") << "walletpassphrasechange old new" << "walletpassphrasechange" + dots;
        QTest::newRow("encryptwallet") << "encryptwallet 'a b'" << "encryptwallet" + dots;
        // The leading spaces must not hide the command's name from the check, and they are gone
        // from the kept text.
        QTest::newRow("importprivkey") << "  importprivkey 5Kabc label" << "importprivkey" + dots;
        QTest::newRow("sendalert") << "sendalert msg 5Kabc 1 2 3 4" << "sendalert" + dots;
        // Whether this command counts as secret depends on its arguments: with a list of keys it
        // is cut, and without one, as in the next row, it is kept whole.
        QTest::newRow("signing with keys") << "signrawtransaction 00 [] [\"5Kabc\"]" << "signrawtransaction" + dots;
        QTest::newRow("signing, wallet keys") << "signrawtransaction 00 []" << "signrawtransaction 00 []";
        // A line that fails to parse can hold a secret just the same, so it has to be cut as well.
        QTest::newRow("open quote") << "walletpassphrase \"my secret" << "walletpassphrase" + dots;
        // Here the name is only an argument of help and no secret follows, so the line stays
        // complete.
        QTest::newRow("help on it") << "help walletpassphrase" << "help walletpassphrase";
    }
    void secretLinesShownAndKeptWithoutTheSecret()
    {
        QFETCH(QString, line);
        QFETCH(QString, kept);
        RPCConsole console;
        QTextEdit* output = console.findChild<QTextEdit*>("messagesWidget");
        QLineEdit* edit = console.findChild<QLineEdit*>("lineEdit");
        // The welcome text already has line breaks, so the reply is detected by growth: two more,
        // one for the echo and one for the reply.
        const int linesBefore = output->toPlainText().count("\n");
        Enter(console, line);
        QCOMPARE(console.getCommandHistory(), QStringList{kept});
        // Nothing to undo back into the box.
        QVERIFY(!edit->isUndoAvailable());
        QTest::keyClick(edit, Qt::Key_Up);
        QCOMPARE(edit->text(), kept);
        // The reply arrives (without a wallet, mostly an error); the echo is the kept text.
        QTRY_VERIFY_WITH_TIMEOUT(output->toPlainText().count("\n") >= linesBefore + 2, 10000);
        QVERIFY(output->toPlainText().contains(kept));
        // Lines kept whole are skipped, since their own text is meant to appear in the output.
        if (kept != line)
            for (const char* secret : {"secret", "5Kabc", "a b", "old new"})
                QVERIFY2(!output->toPlainText().contains(secret), qPrintable(output->toPlainText()));
    }

    void privateKeyReplyIsShownNotKept()
    {
        RPCConsole console;
        QTextEdit* output = console.findChild<QTextEdit*>("messagesWidget");
        Enter(console, "makekeypair");
        QTRY_VERIFY_WITH_TIMEOUT(output->toPlainText().contains("PrivateKey"), 10000);
        // Counted after the key has arrived, so that two more line breaks mean the echo of
        // getblockcount and its reply are both in.
        const int lines = output->toPlainText().count("\n");
        Enter(console, "getblockcount");
        QTRY_VERIFY_WITH_TIMEOUT(output->toPlainText().count("\n") >= lines + 2, 10000);
        // Only a visible window can really be hidden, so it is shown first. The key was readable
        // until then; after hiding, a note stands in its place.
        console.show();
        console.hide();
        const QString after = output->toPlainText();
        QVERIFY2(!after.contains("PrivateKey"), qPrintable(after));
        QVERIFY(after.contains("(a private key was shown here; it is not kept)"));
        // Everything else stays, in its order.
        QVERIFY(after.indexOf("makekeypair") < after.indexOf("not kept"));
        QVERIFY(after.indexOf("not kept") < after.indexOf("getblockcount"));
        QVERIFY(after.contains("Welcome to the Quarnel RPC console."));
    }

    void keysForwarded()
    {
        RPCConsole console;
        console.show();
        // Focus can be given and tested only once the window is really on screen, and the output
        // and input widgets also need their tab in front.
        QVERIFY(QTest::qWaitForWindowExposed(&console));
        console.findChild<QTabWidget*>("tabWidget")->setCurrentIndex(1);
        QTextEdit* output = console.findChild<QTextEdit*>("messagesWidget");
        QLineEdit* edit = console.findChild<QLineEdit*>("lineEdit");
        output->setFocus();
        // Tab moves between widgets and is not text, so it must not reach the input box. Events
        // are processed first because a forwarded key may arrive later.
        QTest::keyClick(output, Qt::Key_Tab);
        QCoreApplication::processEvents();
        QCOMPARE(edit->text(), QString());
        // A letter typed into the read-only output goes to the input box and takes the focus
        // along, so typing can simply continue there.
        QTest::keyClick(output, Qt::Key_G);
        QTRY_COMPARE(edit->text(), QString("g"));
        QVERIFY(edit->hasFocus());
        // The clipboard lacks the "g" already in the box, so "getinfo" proves that pasting adds to
        // the text and does not replace it.
        QGuiApplication::clipboard()->setText("etinfo");
        output->setFocus();
        QTest::keyClick(output, Qt::Key_V, Qt::ControlModifier);
        QTRY_COMPARE(edit->text(), QString("getinfo"));
        // Ctrl+L clears the output back to the welcome text and empties the history.
        Enter(console, "getinfo");
        QCOMPARE(console.getCommandHistory().size(), 1);
        QTest::keyClick(edit, Qt::Key_L, Qt::ControlModifier);
        QTRY_VERIFY(console.getCommandHistory().isEmpty());
        QVERIFY(output->toPlainText().contains("Welcome to the Quarnel RPC console."));
        QVERIFY(!output->toPlainText().contains("getinfo"));
    }

    void peerDetailsFollowAndClicks()
    {
        // One inbound peer followed by two outbound ones: row 0 is inbound, rows 1 and 2 are
        // outbound.
        Peers peers(1, 2);
        ClientModel client(nullptr);
        PeerTableModel* model = client.getPeerTableModel();
        RPCConsole console;
        console.setClientModel(&client);
        QTableView* table = console.findChild<QTableView*>("peerWidget");
        QCOMPARE(model->rowCount(), 3);
        table->selectRow(1);
        QCOMPARE(Text(console, "peerHeading"), QString("peer")); // no local address: no "via"
        QCOMPARE(Text(console, "peerLastSend"), QString("never"));
        QCOMPARE(Text(console, "peerLastRecv"), QString("never"));
        QCOMPARE(Text(console, "peerDirection"), QString("Outbound"));
        QVERIFY(!console.findChild<QWidget*>("detailWidget")->isHidden());

        model->startAutoRefresh();
        const bool wasPrinting = fPrintToConsole;
        // Sends the log to standard output, where it can be captured. The old value is put back
        // before the checks, because a failing check leaves the function at once.
        fPrintToConsole = true;
        const QByteArray log = QuarnelQtTest::CaptureOutput(stdout, [&]() {
            QMetaObject::invokeMethod(table, "clicked", Q_ARG(QModelIndex, model->index(2, 0)));
        });
        fPrintToConsole = wasPrinting;
        QVERIFY(log.contains("peer_clicked curRow = 2\n"));
        QVERIFY(!model->isAutoRefreshing());
        // Emitting the signal does not move the table's selection, so the "Inbound" below shows
        // that the details follow the clicked row. This second click also turns the refresh on
        // again, which the first had stopped.
        QMetaObject::invokeMethod(table, "clicked", Q_ARG(QModelIndex, model->index(0, 0)));
        QVERIFY(model->isAutoRefreshing());
        QCOMPARE(Text(console, "peerDirection"), QString("Inbound"));
        model->stopAutoRefresh();
    }

    void gonePeerBringsTheHeadingBack()
    {
        ClientModel client(nullptr);
        RPCConsole console;
        {
            // The inner block limits the peer's life: at its end the peer leaves the node's list
            // while the model and the console live on.
            Peers peers(0, 1);
            // The model was built while the list was empty, so without this refresh there would be
            // no row 0 to select.
            client.getPeerTableModel()->refresh();
            console.setClientModel(&client);
            console.findChild<QTableView*>("peerWidget")->selectRow(0);
            QCOMPARE(Text(console, "peerHeading"), QString("peer"));
        }
        // The selected peer is missing from this refresh, so the console must drop its details and
        // not go on showing those of a peer that is gone.
        client.getPeerTableModel()->refresh();
        QCOMPARE(Text(console, "peerHeading"), QString("Select a peer to view detailed information."));
        QVERIFY(console.findChild<QWidget*>("detailWidget")->isHidden());
    }
};

QUARNEL_QT_TEST_SUITE(RPCConsole, RPCConsoleTests);

#include "rpcconsole_tests.moc"
