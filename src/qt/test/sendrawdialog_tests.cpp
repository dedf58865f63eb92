// The raw-transaction dialog over a node with a chain and a peer: the form, the hex of a
// transaction looked up by its row id, each warning, tolerant hex reading, and the three
// broadcast outcomes (in a block, in the pool: announced again, new: admitted and
// announced), with no box raised while cs_main is held.
#include "message_boxes.h"
#include "test_util.h"
#include "wallet_chain.h"

#include "sendrawdialog.h"

#include "keystore.h"
#include "main.h"
#include "net.h"
#include "sign.h"
#include "standard.h"
#include "utilstrencodings.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

#include <algorithm>
#include <thread>

using QuarnelQtTest::BoxAnswerer;
using QuarnelQtTest::WalletChain;

namespace {

QString Hex(const CTransaction& tx)
{
    CDataStream ss(STREAM_NETWORK, PROTOCOL_VERSION);
    ss << tx;
    return QString::fromStdString(HexStr(ss.begin(), ss.end()));
}

QTextEdit* Text(QDialog& dlg)
{
    return dlg.findChild<QTextEdit*>("detailText");
}

void Broadcast(QDialog& dlg)
{
    dlg.findChild<QPushButton*>("sendButton")->click();
}

// Whether another thread could take cs_main now (the GUI thread's own hold would not
// show to a try-lock of its own, the lock being recursive).
bool MainLockFree()
{
    bool fFree = false;
    std::thread t([&]() {
        TRY_LOCK(cs_main, lockMain);
        fFree = lockMain;
    });
    t.join();
    return fFree;
}

} // namespace

class SendRawDialogTests : public QObject
{
    Q_OBJECT

private:
    WalletChain* chain = nullptr;
    CNode* peer = nullptr;

    bool Announced(const uint256& hash)
    {
        LOCK(peer->cs_inventory);
        const CInv inv(MSG_TX, hash);
        return std::count(peer->vInventoryToSend.begin(), peer->vInventoryToSend.end(), inv) > 0;
    }

    void ClearAnnouncements()
    {
        LOCK(peer->cs_inventory);
        peer->vInventoryToSend.clear();
    }

    // A signed spend of the coinbase at height nHeight, paying the harness key back
    // less nFee.
    CTransaction SpendCoinbase(int nHeight, int64_t nFee)
    {
        const CBlockIndex* pindex;
        {
            LOCK(cs_main);
            pindex = FindBlockByHeight(nHeight);
        }
        const CTransaction& txPrev = chain->BlockOf(pindex).vtx[0];
        CBasicKeyStore keystore;
        keystore.AddKey(chain->HarnessKeyForTests());
        CTransaction tx;
        tx.nTime = (uint32_t)GetTime();
        tx.vin.push_back(CTxIn(txPrev.GetHash(), 0));
        CScript script;
        script.SetDestination(chain->HarnessKeyForTests().GetPubKey().GetID());
        tx.vout.push_back(CTxOut(txPrev.vout[0].nValue - nFee, script));
        if (!SignSignature(keystore, txPrev, tx, 0))
            qWarning("could not sign the spend");
        return tx;
    }

private Q_SLOTS:
    void init()
    {
        chain = new WalletChain;
        QVERIFY(chain->Start());
        QVERIFY(chain->Mine(6));
        peer = chain->AddPeer();
    }
    void cleanup()
    {
        delete chain;
        chain = nullptr;
    }

    void form()
    {
        SendRawDialog dlg("", "");
        QCOMPARE(dlg.windowTitle(), QString("Broadcast Data"));
        QCOMPARE(dlg.size(), QSize(620, 370));
        QCOMPARE(dlg.findChild<QLabel*>("label")->text(), QString("Input your hex string :"));
        QVERIFY(!Text(dlg)->acceptRichText());
        QVERIFY(!Text(dlg)->isReadOnly());
        QCOMPARE(Text(dlg)->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(Text(dlg)->toolTip(), QString());
        QCOMPARE(Text(dlg)->toPlainText(), QString());
        QCOMPARE(dlg.findChild<QPushButton*>("sendButton")->text(), QString("Broadcast"));
        QCOMPARE(dlg.findChild<QPushButton*>("exitButton")->text(), QString("Exit"));
        dlg.show();
        dlg.findChild<QPushButton*>("exitButton")->click();
        QVERIFY(!dlg.isVisible());
    }

    void opening()
    {
        BoxAnswerer boxes;
        const CBlockIndex* pindex;
        {
            LOCK(cs_main);
            pindex = FindBlockByHeight(2);
        }
        const CTransaction& coinbase = chain->BlockOf(pindex).vtx[0];
        const QString id = QString::fromStdString(coinbase.GetHash().GetHex());

        // An id with a hex: the hex as it stands, no lookup (an unknown id would warn).
        {
            SendRawDialog dlg(QString(64, '7'), "ab cd\n");
            QCOMPARE(Text(dlg)->toPlainText(), QString("ab cd\n"));
        }
        // A row's id text (sub-index suffix) and a prefixed one: the transaction's hex.
        for (const QString& text : {id + "-000", "  0x" + id + "-012", id}) {
            SendRawDialog dlg(text, "");
            QCOMPARE(Text(dlg)->toPlainText(), Hex(coinbase));
        }
        // A pool transaction is found too.
        const CTransaction spend = SpendCoinbase(1, COIN);
        {
            LOCK(cs_main);
            QVERIFY(AcceptToMemoryPool(mempool, spend, true, nullptr));
        }
        {
            SendRawDialog dlg(QString::fromStdString(spend.GetHash().GetHex()) + "-001", "");
            QCOMPARE(Text(dlg)->toPlainText(), Hex(spend));
        }
        QVERIFY(boxes.boxes.isEmpty());

        // Unknown: the warning, then an empty box.
        SendRawDialog dlg(QString(64, 'e') + "-000", "");
        QCOMPARE(boxes.boxes.size(), 1);
        QCOMPARE(boxes.boxes[0].title, QString("Broadcast Data"));
        QCOMPARE(boxes.boxes[0].icon, QMessageBox::Warning);
        QCOMPARE(boxes.boxes[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(boxes.boxes[0].text, QString("No information available about transaction"));
        QCOMPARE(Text(dlg)->toPlainText(), QString());
    }

    void broadcasting()
    {
        BoxAnswerer boxes;
        QList<bool> mainFreeAtBox;
        boxes.onBox = [&]() { mainFreeAtBox << MainLockFree(); };
        const auto lastText = [&]() { return boxes.boxes.isEmpty() ? QString() : boxes.boxes.last().text; };

        SendRawDialog dlg("", "");
        dlg.show();

        // Nothing that decodes.
        const CTransaction spend = SpendCoinbase(1, COIN);
        const QString hex = Hex(spend);
        for (const QString& text : {QString(), QString("zz"), QString("0100"), hex.left(hex.size() - 2)}) {
            Text(dlg)->setPlainText(text);
            Broadcast(dlg);
            QCOMPARE(lastText(), QString("TX decode failed"));
            QCOMPARE(Text(dlg)->toPlainText(), text);
        }
        QCOMPARE(boxes.boxes.size(), 4);
        QVERIFY(!mempool.exists(spend.GetHash()));

        // In a block: named by its hash; blanks between bytes and a final line feed do not
        // matter.
        const CBlockIndex* pindex;
        {
            LOCK(cs_main);
            pindex = FindBlockByHeight(3);
        }
        QString spaced;
        const QString blockTx = Hex(chain->BlockOf(pindex).vtx[0]);
        for (int i = 0; i < blockTx.size(); i += 2)
            spaced += blockTx.mid(i, 2) + " ";
        Text(dlg)->setPlainText(spaced.trimmed() + "\n");
        Broadcast(dlg);
        QCOMPARE(lastText(), "transaction already in block " + QString::fromStdString(pindex->GetBlockHash().GetHex()));
        QVERIFY(!Announced(chain->BlockOf(pindex).vtx[0].GetHash()));

        // New: admitted and announced, no message; again: found in the pool and announced
        // again.
        boxes.boxes.clear();
        Text(dlg)->setPlainText(hex + "\n");
        Broadcast(dlg);
        QVERIFY(mempool.exists(spend.GetHash()));
        QVERIFY(Announced(spend.GetHash()));
        ClearAnnouncements();
        Broadcast(dlg);
        QVERIFY(Announced(spend.GetHash()));
        QVERIFY(boxes.boxes.isEmpty());
        QVERIFY(dlg.isVisible());

        // A second spend of the same output, and a spend of nothing known: rejected.
        ClearAnnouncements();
        const CTransaction doubleSpend = SpendCoinbase(1, 2 * COIN);
        CTransaction orphan = doubleSpend;
        orphan.vin[0].prevout.hash = uint256(7);
        for (const CTransaction& tx : {doubleSpend, orphan}) {
            Text(dlg)->setPlainText(Hex(tx));
            Broadcast(dlg);
            QCOMPARE(lastText(), QString("TX rejected"));
            QVERIFY(!mempool.exists(tx.GetHash()));
            QVERIFY(!Announced(tx.GetHash()));
        }
        QCOMPARE(boxes.boxes.size(), 2);

        // Every box came up with cs_main free.
        QCOMPARE(mainFreeAtBox.size(), 7);
        QVERIFY(!mainFreeAtBox.contains(false));
    }
};

QUARNEL_QT_TEST_SUITE(SendRawDialog, SendRawDialogTests);
#include "sendrawdialog_tests.moc"
