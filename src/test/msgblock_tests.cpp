// Block download and the chain's traffic with socketless peers: "getblocks" batches and
// their limit, "getheaders", the start of a download, received transactions (pool, relay,
// orphans, double spends, scores) and received blocks (accepted, refused and scored,
// ignored during an import).
#include "msgblock.h"

#include "test/log_capture.h"
#include "test/msg_chain_test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace msgchain_test;
using net_test::ReceivedMessage;

namespace {

// A main chain of index entries alone: "getblocks" and "getheaders" read nothing else.
class BlockListTest : public chain_test::ChainTestingSetup, public MsgDriver
{
protected:
    // Set in the constructor because gtest runs SetUp after it, so the base SetUp already sees the
    // value; code here takes cs_main itself where it needs it.
    BlockListTest() { fHoldMainLock = false; }
    void SetUp() override
    {
        // The base fixture comes first, since the chain entries are built on the state it
        // prepares. 2101 entries cover heights 0 to 2100, which leaves more than 2000 blocks after
        // the first for the headers limit.
        ChainTestingSetup::SetUp();
        ResetMessageState();
        LOCK(cs_main);
        vChain = chain_test::BuildTestChain(2101);
    }
    void TearDown() override
    {
        {
            // The list is emptied under its lock before the peer is destroyed, so that vNodes
            // cannot keep a pointer to a deleted node.
            LOCK(cs_vNodes);
            vNodes.clear();
        }
        peer.reset();
        ResetMessageState();
        ChainTestingSetup::TearDown();
    }
    // Replaces the fixture's peer with a new one, so a reference from an earlier call dangles
    // afterwards. Setting nVersion directly stands in for the handshake, and the node is not put
    // in vNodes.
    CNode& Peer()
    {
        peer = std::make_unique<CNode>(INVALID_SOCKET, msg_test::AddressOf("10.0.0.1"));
        peer->nVersion = PROTOCOL_VERSION;
        return *peer;
    }
    // Returns a copy made under the inventory lock and leaves the queue as it is; calling it twice
    // gives the same items.
    std::vector<CInv> Queued(CNode& node)
    {
        LOCK(node.cs_inventory);
        return node.vInventoryToSend;
    }
    // Both ends are included: Items(v, 11, 12) gives two entries. The order is by rising height,
    // which matters because the tests compare whole vectors.
    static std::vector<CInv> Items(const std::vector<CBlockIndex*>& v, int nFrom, int nTo)
    {
        std::vector<CInv> vInv;
        for (int n = nFrom; n <= nTo; n++)
            vInv.push_back(CInv(MSG_BLOCK, v[n]->GetBlockHash()));
        return vInv;
    }

    // The position in the vector is the block's height, so vChain[2100] is the tip.
    std::vector<CBlockIndex*> vChain;
    std::unique_ptr<CNode> peer;
};

TEST_F(BlockListTest, GetBlocksAnnouncesUpToTheLimitOrTheStop)
{
    // A hash that belongs to no block of the chain. It is put in hashContinue before each message,
    // so finding it there afterwards shows that the handler left the field alone.
    const uint256 hashMarker = chain_test::TestBlockHash(99999);
    struct Case {
        const char* pszName;
        int nLocator;  // height the locator names
        int nStop;     // height of the stop block, -1 for a zero stop hash
        std::vector<CInv> vExpected;
        uint256 hashContinue;
    };
    // With the locator at height 0 the batch is blocks 1 to 500, and hashContinue becomes block
    // 500; a locator at 500 then yields 501 to 1000. With the locator at 10 and the stop at 13,
    // only 11 and 12 are announced: the stop block itself is left out, and hashContinue is set
    // only when the limit cuts the batch.
    const Case vCases[] = {
        {"locator at the tip", 2100, -1, {}, hashMarker},
        {"limit", 0, -1, Items(vChain, 1, 500), vChain[500]->GetBlockHash()},
        {"continuation", 500, -1, Items(vChain, 501, 1000), vChain[1000]->GetBlockHash()},
        {"stop three after the start", 10, 13, Items(vChain, 11, 12), hashMarker},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.pszName);
        // A new peer for each case starts with an empty queue, so items from the previous case
        // cannot mix with the expected ones.
        CNode& node = Peer();
        node.hashContinue = hashMarker;
        const uint256 hashStop = c.nStop < 0 ? uint256(0) : vChain[c.nStop]->GetBlockHash();
        ASSERT_TRUE(Deliver(node, "getblocks", Payload(CBlockLocator(vChain[c.nLocator]), hashStop)));
        EXPECT_EQ(Queued(node), c.vExpected);
        EXPECT_EQ(node.hashContinue, c.hashContinue);
    }
}

TEST_F(BlockListTest, GetHeadersAnswersFromTheIndex)
{
    CNode& node = Peer();
    // Sends one request and returns the size of the reply's payload, or 0 when there is no reply.
    // In that case vHeaders keeps what it held before, so a caller has to look at the size and not
    // at the list.
    auto Headers = [&](const CBlockLocator& locator, const uint256& hashStop, std::vector<CBlock>& vHeaders) {
        EXPECT_TRUE(Deliver(node, "getheaders", Payload(locator, hashStop)));
        const std::vector<ReceivedMessage> vMsg = Sent(node);
        // The cast in the early return gives both returns the same type, which a lambda with a
        // deduced return type requires.
        if (vMsg.empty())
            return (size_t)0;
        EXPECT_EQ(msg_test::Commands(vMsg), std::vector<std::string>{"headers"});
        vHeaders = Decode<std::vector<CBlock>>(vMsg[0].vchPayload);
        return vMsg[0].vchPayload.size();
    };
    std::vector<CBlock> vHeaders;

    // An empty locator names the stop block alone; an unknown one gets no answer.
    Headers(CBlockLocator(), vChain[7]->GetBlockHash(), vHeaders);
    ASSERT_EQ(vHeaders.size(), 1u);
    // (The test chain's hashes are made up: headers are told apart by their time.)
    EXPECT_EQ(vHeaders[0].nTime, vChain[7]->nTime);
    EXPECT_EQ(vHeaders[0].hashPrevBlock, vChain[6]->GetBlockHash());
    EXPECT_EQ(Headers(CBlockLocator(), chain_test::TestBlockHash(99999), vHeaders), 0u);

    // A long chain: 2000 headers of 82 bytes (no transactions, no signature) after the
    // count's 3 bytes.
    vHeaders.clear();
    // Each header is the 80 bytes of fields plus one zero byte for the transaction count and one
    // for the signature length. A count of 2000 does not fit in one byte and takes three, so the
    // payload is 164003 bytes.
    EXPECT_EQ(Headers(CBlockLocator(vChain[0]), uint256(0), vHeaders), 3u + 2000u * 82u);
    ASSERT_EQ(vHeaders.size(), 2000u);
    EXPECT_EQ(vHeaders.front().nTime, vChain[1]->nTime);
    EXPECT_EQ(vHeaders.front().hashPrevBlock, vChain[0]->GetBlockHash());
    // The list ends at height 2000 although the chain goes on to 2100, so it was the limit that
    // ended it.
    EXPECT_EQ(vHeaders.back().nTime, vChain[2000]->nTime);

    // The stop block is the last one; a locator at the tip gets an empty list.
    Headers(CBlockLocator(vChain[100]), vChain[103]->GetBlockHash(), vHeaders);
    // Heights 101, 102 and 103: unlike "getblocks", the answer includes the stop block.
    EXPECT_EQ(vHeaders.size(), 3u);
    // One byte is the count of an empty list. This tells an empty answer apart from no answer, for
    // which the helper returns 0.
    EXPECT_EQ(Headers(CBlockLocator(vChain[2100]), uint256(0), vHeaders), 1u);
    EXPECT_TRUE(vHeaders.empty());
}

TEST_F(BlockListTest, DownloadStartsFromTheChosenPeerOnceAndNotDuringAnImport)
{
    CNode& node = Peer();
    // Runs one sending pass and decodes the "getblocks" messages it produced into pairs of the
    // locator's first hash and the stop hash. The first hash is the block the request starts from.
    auto GetBlocksSent = [&]() {
        Pass(node);
        std::vector<std::pair<uint256, uint256>> v;
        for (const ReceivedMessage& msg : OfCommand(Sent(node), "getblocks")) {
            CDataStream ss((const char*)msg.vchPayload.data(), (const char*)msg.vchPayload.data() + msg.vchPayload.size(),
                           STREAM_NETWORK, PROTOCOL_VERSION);
            CBlockLocator locator;
            uint256 hashStop;
            ss >> locator >> hashStop;
            v.push_back(std::make_pair(locator.vBlockHashes.front(), hashStop));
        }
        return v;
    };
    EXPECT_TRUE(GetBlocksSent().empty());
    node.fStartSync = true;
    fImporting = true;
    EXPECT_TRUE(GetBlocksSent().empty());
    // The flag survives the import, so the start of the download is put off and not lost.
    EXPECT_TRUE(node.fStartSync);
    fImporting = false;
    // One request, from our tip and with no stop. The extra parentheses keep the macro from
    // splitting its argument at the commas inside the braces.
    EXPECT_EQ(GetBlocksSent(), (std::vector<std::pair<uint256, uint256>>{{vChain[2100]->GetBlockHash(), uint256(0)}}));
    EXPECT_FALSE(node.fStartSync);
    EXPECT_TRUE(GetBlocksSent().empty());
}

// Transactions are followed through three places: the memory pool, the relay map that answers
// "getdata", and the announcements to other peers.
class TxMessageTest : public MsgTxSetup
{
protected:
    // The transaction items announced to the peer on its trickle pass.
    std::vector<CInv> Announced(CNode& node)
    {
        // Announcements are collected on a trickle pass. The items of several "inv" messages are
        // joined in the order sent, so that tests can compare the order as well.
        Pass(node, true);
        std::vector<CInv> vInv;
        for (const ReceivedMessage& msg : OfCommand(Sent(node), "inv")) {
            const std::vector<CInv> v = Decode<std::vector<CInv>>(msg.vchPayload);
            vInv.insert(vInv.end(), v.begin(), v.end());
        }
        return vInv;
    }
    static bool Pooled(const CTransaction& tx) { return mempool.exists(tx.GetHash()); }
    static bool InRelayMap(const CTransaction& tx)
    {
        LOCK(cs_mapRelay);
        return mapRelay.count(CInv(MSG_TX, tx.GetHash())) > 0;
    }
};

TEST_F(TxMessageTest, AcceptedTransactionsAreRelayedRefusedOnesScoredByTheirChecks)
{
    CTransaction txFunding, txSpend, txDoubleSpend, txCoinbase;
    {
        LOCK(cs_main);
        txFunding = Fund(2);
        txSpend = Spend(txFunding, 0);
        // Spends the same output as txSpend, so whichever of the two arrives first keeps the other
        // out of the pool.
        txDoubleSpend = Spend(txFunding, 0, 2 * MIN_TX_FEE);
        txCoinbase = Coinbase(nBestHeight + 1);
    }
    CNode* peerFrom = AddPeer("10.0.0.1");
    CNode* peerOther = AddPeer("10.0.0.2");
    {
        LOCK(cs_mapAlreadyAskedFor);
        // Marks the transaction as asked for, so that the check after the loop can show that
        // receiving it removed the entry.
        mapAlreadyAskedFor.set(CInv(MSG_TX, txSpend.GetHash()), 1);
    }

    struct Case {
        const char* pszName;
        const CTransaction& tx;
        bool fPooled;
        int nScore;
    };
    // The order counts: the valid spend has to be in the pool before the double spend arrives. A
    // double spend is refused without a score, while a coinbase sent on its own costs 100.
    for (const Case& c : {Case{"valid", txSpend, true, 0}, Case{"double spend", txDoubleSpend, false, 0},
                          Case{"coinbase", txCoinbase, false, 100}}) {
        SCOPED_TRACE(c.pszName);
        // The score adds up over the cases with the same sender, so each case is checked by its
        // increase.
        const int nBefore = peerFrom->nMisbehavior;
        ASSERT_TRUE(Deliver(*peerFrom, "tx", Payload(c.tx)));
        EXPECT_EQ(Pooled(c.tx), c.fPooled);
        EXPECT_EQ(InRelayMap(c.tx), c.fPooled);
        EXPECT_EQ(Announced(*peerOther), c.fPooled ? std::vector<CInv>{CInv(MSG_TX, c.tx.GetHash())} : std::vector<CInv>{});
        EXPECT_TRUE(Announced(*peerFrom).empty()) << "never back to the sender";
        EXPECT_EQ(peerFrom->nMisbehavior, nBefore + c.nScore);
    }
    EXPECT_TRUE(peerFrom->fDisconnect) << "a score of 100 bans the sender";
    {
        LOCK(cs_mapAlreadyAskedFor);
        EXPECT_EQ(mapAlreadyAskedFor.count(CInv(MSG_TX, txSpend.GetHash())), 0u);
    }

    // Served to the other peer from the relay map; "mempool" lists it.
    ASSERT_TRUE(Deliver(*peerOther, "getdata", Payload(std::vector<CInv>{CInv(MSG_TX, txSpend.GetHash())})));
    std::vector<ReceivedMessage> vMsg = Sent(*peerOther);
    ASSERT_EQ(msg_test::Commands(vMsg), std::vector<std::string>{"tx"});
    EXPECT_EQ(Decode<CTransaction>(vMsg[0].vchPayload).GetHash(), txSpend.GetHash());
    ASSERT_TRUE(Deliver(*peerOther, "mempool"));
    vMsg = Sent(*peerOther);
    ASSERT_EQ(msg_test::Commands(vMsg), std::vector<std::string>{"inv"});
    EXPECT_EQ(Decode<std::vector<CInv>>(vMsg[0].vchPayload), std::vector<CInv>{CInv(MSG_TX, txSpend.GetHash())});

    // Once the relay copy is gone the pool answers; an unknown id gets "notfound".
    ClearRelayForTests();
    // The double spend was refused, so its id is in neither the relay map nor the pool.
    const CInv invUnknown(MSG_TX, txDoubleSpend.GetHash());
    ASSERT_TRUE(Deliver(*peerOther, "getdata", Payload(std::vector<CInv>{CInv(MSG_TX, txSpend.GetHash()), invUnknown})));
    vMsg = Sent(*peerOther);
    // The item that was found is answered with its own message, and the missing one is reported
    // after it.
    ASSERT_EQ(msg_test::Commands(vMsg), (std::vector<std::string>{"tx", "notfound"}));
    EXPECT_EQ(Decode<CTransaction>(vMsg[0].vchPayload).GetHash(), txSpend.GetHash());
    EXPECT_EQ(Decode<std::vector<CInv>>(vMsg[1].vchPayload), std::vector<CInv>{invUnknown});
}

TEST_F(TxMessageTest, OrphansFollowTheirParentAndTheStoreStaysBounded)
{
    CTransaction txFunding, txParent, txChild, txGrandChild;
    {
        LOCK(cs_main);
        txFunding = Fund(1, 10 * COIN);
        txParent = Spend(txFunding, 0);
        txChild = Spend(txParent, 0);
        txGrandChild = Spend(txChild, 0);
    }
    CNode* peer = AddPeer("10.0.0.1");
    CNode* peerOther = AddPeer("10.0.0.2");

    // The grandchild goes first, so both transactions arrive before their parents; the child,
    // itself an orphan, does not release the grandchild.
    ASSERT_TRUE(Deliver(*peer, "tx", Payload(txGrandChild)));
    ASSERT_TRUE(Deliver(*peer, "tx", Payload(txChild)));
    EXPECT_FALSE(Pooled(txChild));
    EXPECT_FALSE(Pooled(txGrandChild));
    {
        LOCK(cs_main);
        EXPECT_EQ(mapOrphanTransactions.size(), 2u);
    }
    EXPECT_TRUE(Announced(*peerOther).empty());
    EXPECT_EQ(peer->nMisbehavior, 0);

    // The parent lets both in, relayed in order, in the same message handling.
    {
        // ASSERT_TRUE inside the lambda leaves only the lambda when it fails; the checks below
        // still run.
        std::string strLog = WithDebugLog("mempool", [&] { ASSERT_TRUE(Deliver(*peer, "tx", Payload(txParent))); });
        EXPECT_NE(strLog.find("   accepted orphan tx " + txChild.GetHash().ToString()), std::string::npos) << strLog;
        EXPECT_NE(strLog.find("   accepted orphan tx " + txGrandChild.GetHash().ToString()), std::string::npos);
    }
    EXPECT_TRUE(Pooled(txParent) && Pooled(txChild) && Pooled(txGrandChild));
    // Parents come before children, because a peer that fetched a child first would have to hold
    // it as an orphan.
    EXPECT_EQ(Announced(*peerOther), (std::vector<CInv>{CInv(MSG_TX, txParent.GetHash()), CInv(MSG_TX, txChild.GetHash()),
                                                        CInv(MSG_TX, txGrandChild.GetHash())}));
    {
        LOCK(cs_main);
        EXPECT_TRUE(mapOrphanTransactions.empty());
        // The index by parent has to empty together with the main map, or it would still name
        // orphans that are gone.
        EXPECT_TRUE(mapOrphanTransactionsByPrev.empty());

        // A full store: the next orphan evicts one.
        for (unsigned int n = 0; n < MAX_ORPHAN_TRANSACTIONS; n++) {
            CTransaction tx;
            const std::string strParent = "missing parent " + std::to_string(n);
            // A different parent for each n gives each transaction its own hash. Equal ones would
            // share a single entry and the store would not fill up.
            tx.vin.push_back(CTxIn(Hash(strParent.begin(), strParent.end()), 0));
            tx.vout.push_back(CTxOut(COIN, scriptPubKey));
            ASSERT_TRUE(AddOrphanTx(tx));
        }
    }
    CTransaction txOrphan = txGrandChild;
    const std::string strParent = "another missing parent";
    // Changing the input's parent also changes the transaction's hash, so this is a new orphan and
    // not the grandchild already in the pool.
    txOrphan.vin[0].prevout.hash = Hash(strParent.begin(), strParent.end());
    const std::string strLog = WithDebugLog("mempool", [&] { ASSERT_TRUE(Deliver(*peer, "tx", Payload(txOrphan))); });
    EXPECT_NE(strLog.find("mapOrphan overflow, removed 1 tx\n"), std::string::npos) << strLog;
    LOCK(cs_main);
    // One came in and one went out, so the size stays at the limit. Which orphan was evicted is
    // left open.
    EXPECT_EQ(mapOrphanTransactions.size(), (size_t)MAX_ORPHAN_TRANSACTIONS);
}

class BlockMessageTest : public MsgBlockSetup
{
};

// Blocks that fail the chain's checks are scored against their sender and leave the tip
// alone; an honest peer's blocks go on being accepted meanwhile; during an import every
// block from peers is ignored.
TEST_F(BlockMessageTest, ReceivedBlocksGoToTheChainBadOnesAreScored)
{
    MinePoW(1);
    std::vector<CBlock> vAhead = BuildAhead(2, false);
    // Moves the clock to the time of the last block built, so that this block is not dated in the
    // future.
    SetMockTime(vAhead.back().nTime);
    CNode* peerBad = AddPeer("10.0.0.1");
    CNode* peerGood = AddPeer("10.0.0.2");

    CBlock blockBad = vAhead[0];
    // Works on a copy, so vAhead[0] stays valid for the good peer. The inverted root no longer
    // matches the transactions; resealing follows the change because the root is part of the
    // hashed header.
    blockBad.hashMerkleRoot = ~blockBad.hashMerkleRoot;
    Reseal(blockBad);
    const uint256 hashTip = Tip()->GetBlockHash();
    ASSERT_TRUE(Deliver(*peerBad, "block", Payload(blockBad)));
    EXPECT_GT(peerBad->nMisbehavior, 0);
    EXPECT_EQ(Tip()->GetBlockHash(), hashTip);

    // Asked for from the good peer: arrives, is accepted and no longer counts as asked.
    const CInv inv(MSG_BLOCK, vAhead[0].GetHash());
    {
        LOCK(cs_mapAlreadyAskedFor);
        mapAlreadyAskedFor.set(inv, 1);
    }
    // The same block is sent during the import and again after it. Its acceptance the second time
    // shows that the ignored delivery did not leave it marked as seen or refused.
    fImporting = true;
    ASSERT_TRUE(Deliver(*peerGood, "block", Payload(vAhead[0])));
    EXPECT_EQ(Tip()->GetBlockHash(), hashTip) << "ignored during an import";
    fImporting = false;
    ASSERT_TRUE(Deliver(*peerGood, "block", Payload(vAhead[0])));
    EXPECT_EQ(Tip()->GetBlockHash(), vAhead[0].GetHash());
    EXPECT_EQ(peerGood->nMisbehavior, 0);
    {
        LOCK(cs_mapAlreadyAskedFor);
        EXPECT_EQ(mapAlreadyAskedFor.count(inv), 0u);
    }
    LOCK(peerGood->cs_inventory);
    // The sender is recorded as knowing the block, which keeps it from being announced back to
    // that peer.
    EXPECT_EQ(peerGood->setInventoryKnown.count(inv), 1u);
}

} // namespace
