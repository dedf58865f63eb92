// Inventory and data requests with socketless peers on a real chain: what an "inv" makes
// the node request and when, how "getdata" is served (one block per visit, the batch
// continuation, "notfound", damaged block files), "mempool", the trickle of this node's
// own announcements, the request step and the wallets' rebroadcast chance.
#include "msgblock.h"
#include "msginv.h"

#include "test/log_capture.h"
#include "test/msg_chain_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace msgchain_test;
using net_test::ReceivedMessage;

namespace {

uint256 RandomHash(unsigned int n)
{
    const std::string str = "random item " + std::to_string(n);
    return Hash(str.begin(), str.end());
}

class InvTest : public MsgBlockSetup
{
protected:
    // The getdata items sent to the peer on one sending pass.
    std::vector<CInv> Requested(CNode& node)
    {
        Pass(node);
        std::vector<CInv> vInv;
        for (const ReceivedMessage& msg : OfCommand(Sent(node), "getdata")) {
            const std::vector<CInv> v = Decode<std::vector<CInv>>(msg.vchPayload);
            vInv.insert(vInv.end(), v.begin(), v.end());
        }
        return vInv;
    }
    std::vector<CBlockLocator> GetBlocksSent(const std::vector<ReceivedMessage>& vMsg)
    {
        std::vector<CBlockLocator> v;
        for (const ReceivedMessage& msg : OfCommand(vMsg, "getblocks"))
            v.push_back(Decode<CBlockLocator>(msg.vchPayload));
        return v;
    }
};

TEST_F(InvTest, NewItemsAreRequestedKnownOnesAndUnknownTypesAreNot)
{
    MinePoW(2);
    CNode* peer = AddPeer();
    const CInv invHave(MSG_BLOCK, Tip()->GetBlockHash());
    const CInv invBlock(MSG_BLOCK, RandomHash(1));
    const CInv invTx(MSG_TX, RandomHash(2));
    const CInv invOther(3, RandomHash(3));
    const std::vector<CInv> vInv = {invBlock, invTx, invOther, invHave};

    struct Case {
        const char* pszName;
        bool fImporting;
        std::vector<CInv> vExpected;
    };
    for (const Case& c : {Case{"normal", false, {invBlock, invTx}}, Case{"during an import", true, {}}}) {
        SCOPED_TRACE(c.pszName);
        ClearAlreadyAskedForForTests();
        fImporting = c.fImporting;
        ASSERT_TRUE(Deliver(*peer, "inv", Payload(vInv)));
        EXPECT_EQ(Requested(*peer), c.vExpected);
        // Every item is known to the peer now: none is announced back to it.
        LOCK(peer->cs_inventory);
        for (const CInv& inv : vInv)
            EXPECT_EQ(peer->setInventoryKnown.count(inv), 1u) << inv.ToString();
    }
    fImporting = false;
}

TEST_F(InvTest, LastKnownBlockOfABatchAsksForTheNextAndAnOrphanForItsParents)
{
    MinePoW(3);
    const CBlockIndex* pindexOne = Tip()->pprev->pprev;
    CNode* peer = AddPeer();

    // The batch ends with a block we have: the peer is asked for what follows it, once.
    const std::vector<CInv> vKnown = {CInv(MSG_BLOCK, Tip()->pprev->GetBlockHash()), CInv(MSG_BLOCK, pindexOne->GetBlockHash())};
    ASSERT_TRUE(Deliver(*peer, "inv", Payload(vKnown)));
    std::vector<CBlockLocator> v = GetBlocksSent(Sent(*peer));
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].vBlockHashes.front(), pindexOne->GetBlockHash());
    ASSERT_TRUE(Deliver(*peer, "inv", Payload(vKnown)));
    EXPECT_TRUE(GetBlocksSent(Sent(*peer)).empty()) << "the same getblocks is not repeated";

    // A new last block is requested instead, with no getblocks.
    const std::vector<CInv> vNew = {CInv(MSG_BLOCK, Tip()->GetBlockHash()), CInv(MSG_BLOCK, RandomHash(7))};
    ASSERT_TRUE(Deliver(*peer, "inv", Payload(vNew)));
    EXPECT_TRUE(GetBlocksSent(Sent(*peer)).empty());
    EXPECT_EQ(Requested(*peer), std::vector<CInv>{vNew[1]});

    // An orphan block we hold: the peer is asked for the blocks from our tip up to the
    // orphan chain's root.
    std::vector<CBlock> vAhead = BuildAhead(2, false);
    CNode* peerOrphan = AddPeer("10.0.0.2");
    ASSERT_TRUE(Submit(vAhead[1], peerOrphan));
    Sent(*peerOrphan);
    ASSERT_TRUE(Deliver(*peer, "inv", Payload(std::vector<CInv>{CInv(MSG_BLOCK, vAhead[1].GetHash())})));
    const std::vector<ReceivedMessage> vMsg = OfCommand(Sent(*peer), "getblocks");
    ASSERT_EQ(vMsg.size(), 1u);
    CDataStream ss((const char*)vMsg[0].vchPayload.data(), (const char*)vMsg[0].vchPayload.data() + vMsg[0].vchPayload.size(),
                   STREAM_NETWORK, PROTOCOL_VERSION);
    CBlockLocator locator;
    uint256 hashStop;
    ss >> locator >> hashStop;
    EXPECT_EQ(locator.vBlockHashes.front(), Tip()->GetBlockHash());
    EXPECT_EQ(hashStop, vAhead[1].GetHash());
}

// A whole "getblocks" batch of new blocks: when its middle block arrives, the next batch
// is asked for from the batch's last block on, while the rest is still coming; a shorter
// batch (the peer's chain ends in it) asks for nothing ahead.
TEST_F(InvTest, AFullBatchAsksForTheNextWhenItsMiddleArrives)
{
    MinePoW(2);
    std::vector<CBlock> vAhead = BuildAhead(2, false);
    SetMockTime(vAhead.back().nTime);
    CNode* peer = AddPeer();
    std::vector<CInv> vBatch;
    for (int n = 0; n < MAX_GETBLOCKS_SZ; n++)
        vBatch.push_back(CInv(MSG_BLOCK, n == MAX_GETBLOCKS_SZ / 2 ? vAhead[0].GetHash() : RandomHash(1000 + n)));

    std::vector<CInv> vShort(vBatch.begin(), vBatch.end() - 1);
    ASSERT_TRUE(Deliver(*peer, "inv", Payload(vShort)));
    Sent(*peer);
    EXPECT_EQ(peer->hashBatchTrigger, uint256(0));

    ASSERT_TRUE(Deliver(*peer, "inv", Payload(vBatch)));
    EXPECT_EQ(peer->hashBatchTrigger, vAhead[0].GetHash());
    EXPECT_EQ(peer->hashBatchEnd, vBatch.back().hash);
    EXPECT_TRUE(GetBlocksSent(Sent(*peer)).empty()) << "nothing ahead before the middle of the batch arrives";

    ASSERT_TRUE(Deliver(*peer, "block", Payload(vAhead[0])));
    ASSERT_EQ(Tip()->GetBlockHash(), vAhead[0].GetHash());
    const std::vector<ReceivedMessage> vMsg = OfCommand(Sent(*peer), "getblocks");
    ASSERT_EQ(vMsg.size(), 1u);
    CDataStream ss((const char*)vMsg[0].vchPayload.data(), (const char*)vMsg[0].vchPayload.data() + vMsg[0].vchPayload.size(),
                   STREAM_NETWORK, PROTOCOL_VERSION);
    CBlockLocator locator;
    uint256 hashStop;
    ss >> locator >> hashStop;
    const CBlockLocator locatorNew(Tip());
    ASSERT_EQ(locator.vBlockHashes.size(), locatorNew.vBlockHashes.size() + 1);
    EXPECT_EQ(locator.vBlockHashes.front(), vBatch.back().hash);
    EXPECT_TRUE(std::equal(locatorNew.vBlockHashes.begin(), locatorNew.vBlockHashes.end(), locator.vBlockHashes.begin() + 1));
    EXPECT_EQ(hashStop, uint256(0));
    EXPECT_EQ(peer->hashBatchTrigger, uint256(0));

    // Asked once: the next block of the batch asks for nothing more.
    ASSERT_TRUE(Deliver(*peer, "block", Payload(vAhead[1])));
    EXPECT_TRUE(GetBlocksSent(Sent(*peer)).empty());
}

// A peer flooding random items is answered with requests it cannot fill; what the node
// keeps for it stays bounded, lists beyond the limit are scored, and the chain is
// untouched.
TEST_F(InvTest, FloodOfRandomItemsStaysBoundedAndOversizedListsAreScored)
{
    MinePoW(1);
    const uint256 hashTip = Tip()->GetBlockHash();
    CNode* peer = AddPeer();

    std::vector<CInv> vInv;
    for (unsigned int n = 0; n < MAX_INV_SZ; n++)
        vInv.push_back(CInv(n % 2 ? MSG_TX : MSG_BLOCK, RandomHash(n)));
    ASSERT_TRUE(Deliver(*peer, "inv", Payload(vInv)));
    {
        LOCK(peer->cs_inventory);
        EXPECT_EQ(peer->mapAskFor.size(), (size_t)MAX_INV_SZ);
    }
    // A second list of new items: the request queue stays at its bound.
    for (CInv& inv : vInv)
        inv.hash = RandomHash(inv.hash.GetLow64() & 0xffffffff) ^ hashTip;
    ASSERT_TRUE(Deliver(*peer, "inv", Payload(vInv)));
    {
        LOCK(peer->cs_inventory);
        EXPECT_LE(peer->mapAskFor.size(), MAX_ASK_FOR);
    }
    // Requests go out in messages of at most 1000 items, and the queue drains.
    Pass(*peer);
    const std::vector<ReceivedMessage> vGetData = OfCommand(Sent(*peer), "getdata");
    ASSERT_FALSE(vGetData.empty());
    for (const ReceivedMessage& msg : vGetData)
        EXPECT_LE(Decode<std::vector<CInv>>(msg.vchPayload).size(), MAX_SEND_INV_BATCH);
    {
        LOCK(peer->cs_inventory);
        EXPECT_TRUE(peer->mapAskFor.empty());
    }
    {
        LOCK(cs_mapAlreadyAskedFor);
        EXPECT_LE(mapAlreadyAskedFor.size(), MAX_ALREADY_ASKED_FOR);
    }
    EXPECT_EQ(peer->nMisbehavior, 0);

    // One item more than the limit: scored 20, nothing of it processed.
    for (const char* pszCommand : {"inv", "getdata"}) {
        SCOPED_TRACE(pszCommand);
        const int nBefore = peer->nMisbehavior;
        vInv.push_back(CInv(MSG_BLOCK, RandomHash(999999)));
        LogCapture log;
        EXPECT_TRUE(Deliver(*peer, pszCommand, Payload(vInv)));
        EXPECT_TRUE(log.Contains(strprintf("message %s size() = %u", pszCommand, (unsigned)vInv.size())));
        EXPECT_TRUE(log.Contains(strprintf("ProcessMessage(%s, ", pszCommand)));
        EXPECT_EQ(peer->nMisbehavior, nBefore + 20);
        vInv.pop_back();
        LOCK(peer->cs_inventory);
        EXPECT_TRUE(peer->mapAskFor.empty());
        EXPECT_TRUE(peer->vRecvGetData.empty());
    }
    EXPECT_EQ(Tip()->GetBlockHash(), hashTip);
}

TEST_F(InvTest, GetDataServesOneBlockPerVisitAndContinuesTheBatch)
{
    MinePoW(3);
    std::vector<uint256> vHash;
    for (const CBlockIndex* p = Tip(); p->pprev; p = p->pprev)
        vHash.insert(vHash.begin(), p->GetBlockHash());
    CNode* peer = AddPeer();
    peer->hashContinue = vHash[1];

    const std::vector<CInv> vInv = {CInv(MSG_BLOCK, vHash[0]), CInv(MSG_BLOCK, RandomHash(1)), CInv(MSG_BLOCK, vHash[1]),
                                    CInv(MSG_TX, RandomHash(2)), CInv(MSG_BLOCK, vHash[2])};
    ASSERT_TRUE(Deliver(*peer, "getdata", Payload(vInv)));
    std::vector<std::string> vCommands;
    std::vector<uint256> vBlocksSent;
    for (int nVisit = 0; nVisit < 10 && !peer->vRecvGetData.empty(); nVisit++) {
        if (nVisit > 0)
            Visit(*peer);
        for (const ReceivedMessage& msg : Sent(*peer)) {
            vCommands.push_back(msg.strCommand);
            if (msg.strCommand == "block")
                vBlocksSent.push_back(Decode<CBlock>(msg.vchPayload).GetHash());
            if (msg.strCommand == "inv") {
                EXPECT_EQ(Decode<std::vector<CInv>>(msg.vchPayload), std::vector<CInv>{CInv(MSG_BLOCK, Tip()->GetBlockHash())});
            }
            if (msg.strCommand == "notfound") {
                EXPECT_EQ(Decode<std::vector<CInv>>(msg.vchPayload), std::vector<CInv>{vInv[3]});
            }
        }
        vCommands.push_back("|");
    }
    // One block per visit; the unknown block gets no answer; the continuation follows its
    // block; the unknown transaction is answered with notfound.
    EXPECT_EQ(vCommands, (std::vector<std::string>{"block", "|", "|", "block", "inv", "|", "block", "notfound", "|"}));
    EXPECT_EQ(vBlocksSent, vHash);
    EXPECT_EQ(peer->hashContinue, uint256(0));
    EXPECT_TRUE(peer->vRecvGetData.empty());
}

TEST_F(InvTest, QueuedRequestsWaitForThePeerToReadAndComeBeforeItsNextMessage)
{
    MinePoW(3);
    std::vector<CInv> vInv;
    for (const CBlockIndex* p = Tip(); p->pprev; p = p->pprev)
        vInv.insert(vInv.begin(), CInv(MSG_BLOCK, p->GetBlockHash()));
    CNode* peer = AddPeer();
    ASSERT_TRUE(Deliver(*peer, "getdata", Payload(vInv)));
    EXPECT_EQ(msg_test::Commands(Sent(*peer)), std::vector<std::string>{"block"});

    // A ping waits behind the requests.
    ASSERT_TRUE(Deliver(*peer, "ping", Payload((uint64_t)77)));
    EXPECT_EQ(msg_test::Commands(Sent(*peer)), std::vector<std::string>{"block"});
    // Nothing is served while the peer's send queue is at its limit.
    peer->nSendSize = SendBufferSize();
    Visit(*peer);
    peer->nSendSize = 0;
    EXPECT_TRUE(Sent(*peer).empty());
    EXPECT_EQ(peer->vRecvGetData.size(), 1u);
    // The last request, then the ping's answer in the same visit.
    Visit(*peer);
    EXPECT_EQ(msg_test::Commands(Sent(*peer)), (std::vector<std::string>{"block", "pong"}));
}

// Damaged block files: a stored block whose record no longer reads back whole is not
// sent (a peer would refuse it and score us); the node logs it and serves the rest.
TEST_F(InvTest, DamagedStoredBlockIsSkippedWithALogLine)
{
    MinePoW(3);
    const CBlockIndex* pindexDamaged = Tip()->pprev;
    struct Case {
        const char* pszName;
        unsigned int nOffset; // from the start of the block's record
    };
    for (const Case& c : {Case{"header", 40}, Case{"transactions", 100}}) {
        SCOPED_TRACE(c.pszName);
        FILE* file = OpenBlockFile(pindexDamaged->nFile, pindexDamaged->nBlockPos, "rb+");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(fseek(file, pindexDamaged->nBlockPos + c.nOffset, SEEK_SET), 0);
        const int ch = fgetc(file);
        ASSERT_EQ(fseek(file, pindexDamaged->nBlockPos + c.nOffset, SEEK_SET), 0);
        fputc(ch ^ 0x5a, file);
        fclose(file);

        CNode* peer = AddPeer();
        LogCapture log;
        const std::vector<CInv> vInv = {CInv(MSG_BLOCK, pindexDamaged->GetBlockHash()), CInv(MSG_BLOCK, Tip()->GetBlockHash())};
        ASSERT_TRUE(Deliver(*peer, "getdata", Payload(vInv)));
        EXPECT_TRUE(Sent(*peer).empty());
        EXPECT_TRUE(log.Contains(strprintf("stored block %s at height %d is damaged; not sent to",
                                           pindexDamaged->GetBlockHash().ToString(), pindexDamaged->nHeight)))
            << log.Text();
        Visit(*peer);
        const std::vector<ReceivedMessage> vMsg = Sent(*peer);
        ASSERT_EQ(msg_test::Commands(vMsg), std::vector<std::string>{"block"});
        EXPECT_EQ(Decode<CBlock>(vMsg[0].vchPayload).GetHash(), Tip()->GetBlockHash());

        // Put the byte back for the next case.
        file = OpenBlockFile(pindexDamaged->nFile, pindexDamaged->nBlockPos, "rb+");
        ASSERT_EQ(fseek(file, pindexDamaged->nBlockPos + c.nOffset, SEEK_SET), 0);
        fputc(ch, file);
        fclose(file);
    }
}

// A block whose stored signature is high-S goes out with the low-S form.
class InvTestNet : public MsgBlockSetup
{
protected:
    InvTestNet() : MsgBlockSetup(CChainParams::TEST_NETWORK) {}
};

TEST_F(InvTestNet, ServedBlockSignatureIsLowS)
{
    MinePreminedTestNetChain();
    MinePoS(1);
    const CBlockIndex* pindex = Tip();
    CBlock block;
    ASSERT_TRUE(ReadBlockFromDisk(block, pindex));
    ASSERT_TRUE(IsCanonicalBlockSignature(&block, true));
    const std::vector<unsigned char> vchLow = block.vchBlockSig;
    // The block stored again with the high-S form of its signature: it is the last record
    // of the block file, so its size field and bytes are simply rewritten.
    CBlock blockHigh = block;
    blockHigh.vchBlockSig = harness::HighS(vchLow);
    ASSERT_FALSE(IsCanonicalBlockSignature(&blockHigh, true));
    {
        CDataStream ss(STREAM_DISK, CLIENT_VERSION);
        ss << blockHigh;
        const uint32_t nSize = (uint32_t)ss.size();
        FILE* file = OpenBlockFile(pindex->nFile, pindex->nBlockPos, "rb+");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(fseek(file, pindex->nBlockPos - 4, SEEK_SET), 0);
        ASSERT_EQ(fwrite(&nSize, 1, 4, file), 4u);
        ASSERT_EQ(fwrite(ss.str().data(), 1, ss.size(), file), ss.size());
        fclose(file);
    }
    CNode* peer = AddPeer();
    ASSERT_TRUE(Deliver(*peer, "getdata", Payload(std::vector<CInv>{CInv(MSG_BLOCK, pindex->GetBlockHash())})));
    const std::vector<ReceivedMessage> vMsg = Sent(*peer);
    ASSERT_EQ(msg_test::Commands(vMsg), std::vector<std::string>{"block"});
    EXPECT_EQ(Decode<CBlock>(vMsg[0].vchPayload).vchBlockSig, vchLow);
}

TEST_F(InvTest, OwnAnnouncementsTrickleAndGoOutInBatches)
{
    const uint256 hashSalt = RandomHash(424242);
    SetInventorySaltForTests(hashSalt);
    std::vector<CInv> vTx, vAtOnce;
    for (unsigned int n = 0; n < 40; n++) {
        vTx.push_back(CInv(MSG_TX, RandomHash(n)));
        const uint256 hashSalted = vTx.back().hash ^ hashSalt;
        if ((Hash(hashSalted.begin(), hashSalted.end()).GetLow64() & 3) == 0)
            vAtOnce.push_back(vTx.back());
    }
    ASSERT_FALSE(vAtOnce.empty());
    ASSERT_LT(vAtOnce.size(), vTx.size());
    const CInv invBlock(MSG_BLOCK, RandomHash(1000));
    const CInv invKnown(MSG_TX, RandomHash(1001));

    auto Announced = [&](CNode& node, bool fTrickle) {
        Pass(node, fTrickle);
        std::vector<CInv> vInv;
        for (const ReceivedMessage& msg : OfCommand(Sent(node), "inv")) {
            const std::vector<CInv> v = Decode<std::vector<CInv>>(msg.vchPayload);
            vInv.insert(vInv.end(), v.begin(), v.end());
        }
        return vInv;
    };

    std::vector<CNode*> vPeers = {AddPeer("10.0.0.1"), AddPeer("10.0.0.2")};
    for (CNode* peer : vPeers) {
        peer->AddInventoryKnown(invKnown);
        for (const CInv& inv : vTx)
            peer->PushInventory(inv);
        peer->PushInventory(invKnown);
        {
            // Known after it was queued: still never announced back.
            LOCK(peer->cs_inventory);
            peer->vInventoryToSend.push_back(invKnown);
        }
        peer->PushInventory(invBlock);
    }
    std::vector<CInv> vExpected = vAtOnce;
    vExpected.push_back(invBlock);
    std::sort(vExpected.begin(), vExpected.end());
    for (CNode* peer : vPeers) {
        std::vector<CInv> v = Announced(*peer, false);
        std::sort(v.begin(), v.end());
        EXPECT_EQ(v, vExpected) << "the same quarter goes out to every peer, the block at once";
    }
    // The rest on each peer's trickle pass; nothing twice.
    std::vector<CInv> vRest;
    for (const CInv& inv : vTx)
        if (std::find(vAtOnce.begin(), vAtOnce.end(), inv) == vAtOnce.end())
            vRest.push_back(inv);
    EXPECT_EQ(Announced(*vPeers[0], true), vRest);
    EXPECT_TRUE(Announced(*vPeers[0], true).empty());

    // 2500 blocks: 1000, 1000, 500.
    for (unsigned int n = 0; n < 2500; n++)
        vPeers[1]->PushInventory(CInv(MSG_BLOCK, RandomHash(5000 + n)));
    Pass(*vPeers[1]);
    std::vector<size_t> vSizes;
    for (const ReceivedMessage& msg : OfCommand(Sent(*vPeers[1]), "inv"))
        vSizes.push_back(Decode<std::vector<CInv>>(msg.vchPayload).size());
    EXPECT_EQ(vSizes, (std::vector<size_t>{1000, 1000, 500}));
}

TEST_F(InvTest, RequestsWaitForTheirTimeAndItemsHadMeanwhileAreDropped)
{
    MinePoW(1);
    CNode* peer = AddPeer();
    const CInv invLater(MSG_BLOCK, RandomHash(1));
    const CInv invHad(MSG_BLOCK, Tip()->GetBlockHash());
    const CInv invNow(MSG_TX, RandomHash(2));
    // The clock read once and held: a second that ends meanwhile changes nothing.
    SetMockTime(GetTime());
    {
        LOCK(peer->cs_inventory);
        peer->mapAskFor.insert(std::make_pair((GetTime() + 2) * 1000000, invLater));
        peer->mapAskFor.insert(std::make_pair(GetTime() * 1000000, invHad));
        peer->mapAskFor.insert(std::make_pair(GetTime() * 1000000, invNow));
    }
    EXPECT_EQ(Requested(*peer), std::vector<CInv>{invNow});
    {
        LOCK(cs_mapAlreadyAskedFor);
        int64_t nTime = 0;
        EXPECT_TRUE(mapAlreadyAskedFor.get(invNow, nTime));
        EXPECT_EQ(nTime, GetTime() * 1000000);
    }
    SetMockTime(GetTime() + 1);
    EXPECT_TRUE(Requested(*peer).empty());
    SetMockTime(GetTime() + 1);
    EXPECT_EQ(Requested(*peer), std::vector<CInv>{invLater});
}

// What a peer was asked for and never sent is not held back from the next peer once the
// first has gone (a node that reconnects to its only peer would otherwise wait the whole
// retry time for each such block); while it stays, another peer's announcement of the
// same item waits the retry time, and an item another peer took over keeps its time.
TEST_F(InvTest, RequestsLeftOpenByAPeerThatWentAreAskedOfTheNextAtOnce)
{
    MinePoW(1);
    SetMockTime(GetTime());
    const std::vector<CInv> vInv = {CInv(MSG_BLOCK, RandomHash(1)), CInv(MSG_BLOCK, RandomHash(2))};
    CNode* peerGone = AddPeer("10.0.0.1");
    ASSERT_TRUE(Deliver(*peerGone, "inv", Payload(vInv)));
    ASSERT_EQ(Requested(*peerGone), vInv);

    CNode* peerOther = AddPeer("10.0.0.2");
    ASSERT_TRUE(Deliver(*peerOther, "inv", Payload(std::vector<CInv>{vInv[0]})));
    EXPECT_TRUE(Requested(*peerOther).empty()) << "asked of a peer that is still connected";

    {
        LOCK(cs_vNodes);
        vNodes.erase(std::remove(vNodes.begin(), vNodes.end(), peerGone), vNodes.end());
    }
    vPeers.erase(std::find_if(vPeers.begin(), vPeers.end(), [&](const std::unique_ptr<CNode>& p) { return p.get() == peerGone; }));

    CNode* peerBack = AddPeer("10.0.0.1");
    ASSERT_TRUE(Deliver(*peerBack, "inv", Payload(vInv)));
    EXPECT_EQ(Requested(*peerBack), std::vector<CInv>{vInv[1]});

    SetMockTime(GetTime() + ASK_FOR_RETRY_MICROS / 1000000);
    EXPECT_EQ(Requested(*peerOther), std::vector<CInv>{vInv[0]});
}

TEST_F(InvTest, MempoolRequestAnnouncesAtMostTheLimitInOneInv)
{
    CNode* peer = AddPeer();
    ASSERT_TRUE(Deliver(*peer, "mempool"));
    EXPECT_TRUE(Sent(*peer).empty()) << "an empty pool gets no answer";
    {
        LOCK(cs_main);
        for (unsigned int n = 0; n < 60000; n++) {
            CTransaction tx;
            tx.vin.push_back(CTxIn(RandomHash(n), 0));
            tx.vout.push_back(CTxOut(COIN, CScript()));
            mempool.addUnchecked(tx.GetHash(), tx);
        }
    }
    ASSERT_TRUE(Deliver(*peer, "mempool"));
    const std::vector<ReceivedMessage> vMsg = Sent(*peer);
    ASSERT_EQ(msg_test::Commands(vMsg), std::vector<std::string>{"inv"});
    const std::vector<CInv> vInv = Decode<std::vector<CInv>>(vMsg[0].vchPayload);
    std::vector<uint256> vtxid;
    mempool.queryHashes(vtxid);
    ASSERT_EQ(vInv.size(), (size_t)MAX_INV_SZ);
    for (size_t n = 0; n < vInv.size(); n += 997)
        EXPECT_EQ(vInv[n], CInv(MSG_TX, vtxid[n]));
    EXPECT_EQ(vInv.back(), CInv(MSG_TX, vtxid[MAX_INV_SZ - 1]));
    mempool.clear();
}

// Counts the rebroadcast chances the wallets are given.
class RebroadcastCounter : public CWalletInterface
{
public:
    int nCalls = 0;
    void SyncTransaction(const CTransaction&, const CBlock*, bool) override {}
    void EraseFromWallet(const uint256&) override {}
    void SetBestChain(const CBlockLocator&) override {}
    void UpdatedTransaction(const uint256&) override {}
    void Inventory(const uint256&) override {}
    void ResendWalletTransactions(bool fForce) override
    {
        EXPECT_FALSE(fForce);
        nCalls++;
    }
};

TEST_F(InvTestNet, WalletsGetTheirRebroadcastChanceOutsideImportAndInitialDownload)
{
    RebroadcastCounter counter;
    RegisterWallet(&counter);
    CNode* peer = AddPeer();
    // Just after start-up the chain counts as in initial download.
    ASSERT_TRUE(IsInitialBlockDownload());
    Visit(*peer);
    EXPECT_EQ(counter.nCalls, 0);
    SetMockTime(GetTime() + 16);
    ASSERT_FALSE(IsInitialBlockDownload());
    Visit(*peer);
    EXPECT_EQ(counter.nCalls, 1);
    fImporting = true;
    Visit(*peer);
    EXPECT_EQ(counter.nCalls, 1);
    fImporting = false;
    peer->nVersion = 0; // before its "version"
    Visit(*peer);
    EXPECT_EQ(counter.nCalls, 1);
    UnregisterWallet(&counter);
}

} // namespace
