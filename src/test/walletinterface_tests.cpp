// Wallet notifications: registration, firing order across wallets, unregistering one or
// all, and firing with nobody listening.
#include "walletinterface.h"

#include "core.h"
#include "uint256.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Writes every notification it receives into a shared journal as "<name>:<event>".
class RecordingWallet : public CWalletInterface
{
public:
    // The journal is held by reference, so it must outlive the wallet. Wallets given the same
    // vector write into one sequence, which makes the order across wallets visible.
    RecordingWallet(const std::string& strNameIn, std::vector<std::string>& vJournalIn)
        : strName(strNameIn), vJournal(vJournalIn)
    {
    }

    void SyncTransaction(const CTransaction& tx, const CBlock* pblock, bool fConnect) override
    {
        // A null pblock is written as "none", so a transaction outside a block reads "sync <tx>
        // none 1" when fConnect is true.
        Note("sync " + tx.GetHash().ToString() + " " + (pblock ? pblock->GetHash().ToString() : "none") +
             (fConnect ? " 1" : " 0"));
    }
    void EraseFromWallet(const uint256& hash) override { Note("erase " + hash.ToString()); }
    void SetBestChain(const CBlockLocator& locator) override
    {
        std::string str = "best";
        for (const uint256& hash : locator.vBlockHashes)
            str += " " + hash.ToString();
        Note(str);
    }
    void UpdatedTransaction(const uint256& hash) override { Note("updated " + hash.ToString()); }
    void Inventory(const uint256& hash) override { Note("inv " + hash.ToString()); }
    void ResendWalletTransactions(bool fForce) override { Note(fForce ? "resend 1" : "resend 0"); }

private:
    void Note(const std::string& str) { vJournal.push_back(strName + ":" + str); }

    std::string strName;
    std::vector<std::string>& vJournal;
};

// Holds one transaction, a block containing it and the shared journal. A test registers its
// wallets, calls FireAll and compares the journal with Expected.
class WalletInterfaceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // g_signals is shared by the whole process, so each test has to start with no listeners of
        // its own accord.
        UnregisterAllWallets();
        tx.nTime = 1700000000;
        tx.vin.push_back(CTxIn(uint256(7), 0));
        tx.vout.push_back(CTxOut(COIN, CScript() << OP_TRUE));
        block.nTime = 1700000064;
        // The block takes a copy, so tx must be complete by now. The Merkle root has to be set
        // before the block's hash is taken below, because the header hash covers it.
        block.vtx.push_back(tx);
        block.hashMerkleRoot = block.BuildMerkleTree();
        strTx = tx.GetHash().ToString();
        strBlock = block.GetHash().ToString();
    }
    // Test bodies leave wallets registered that are locals and already destroyed here, so their
    // registrations must go before anything fires again.
    void TearDown() override { UnregisterAllWallets(); }

    // Fires each of the six notifications once.
    void FireAll()
    {
        // The two sync calls cover both a null and a real block, and both values of fConnect.
        SyncWithWallets(tx, nullptr, true);
        SyncWithWallets(tx, &block, false);
        g_signals.EraseFromWallet(uint256(0xE1));
        g_signals.SetBestChain(CBlockLocator(std::vector<uint256>{uint256(1), uint256(2)}));
        g_signals.UpdatedTransaction(uint256(0xA5));
        g_signals.Inventory(uint256(0x1B));
        // Resending is fired once through the free function and once through the signal itself;
        // both routes must reach the wallets.
        ResendWalletTransactions(true);
        g_signals.ResendWalletTransactions(false);
    }

    // What one wallet named strName receives from FireAll.
    std::vector<std::string> Expected(const std::string& strName) const
    {
        // The lines must stay in the order of the calls in FireAll. Comparing whole vectors makes
        // a missing, repeated or misplaced notification fail the test.
        return {strName + ":sync " + strTx + " none 1",
                strName + ":sync " + strTx + " " + strBlock + " 0",
                strName + ":erase " + uint256(0xE1).ToString(),
                strName + ":best " + uint256(1).ToString() + " " + uint256(2).ToString(),
                strName + ":updated " + uint256(0xA5).ToString(),
                strName + ":inv " + uint256(0x1B).ToString(),
                strName + ":resend 1",
                strName + ":resend 0"};
    }

    CTransaction tx;
    CBlock block;
    std::string strTx, strBlock;
    std::vector<std::string> vJournal;
};

TEST_F(WalletInterfaceTest, NobodyListening)
{
    FireAll();
    EXPECT_TRUE(vJournal.empty());
}

TEST_F(WalletInterfaceTest, RegisteredWalletHearsEverything)
{
    RecordingWallet wallet("a", vJournal);
    RegisterWallet(&wallet);
    FireAll();
    EXPECT_EQ(vJournal, Expected("a"));
}

TEST_F(WalletInterfaceTest, WalletsHearInTheOrderTheyRegistered)
{
    RecordingWallet walletA("a", vJournal), walletB("b", vJournal);
    // b goes first on purpose, so that registration order differs from both the names and the
    // order of declaration.
    RegisterWallet(&walletB);
    RegisterWallet(&walletA);
    SyncWithWallets(tx, &block, true);
    g_signals.Inventory(uint256(3));
    const std::string strInv = uint256(3).ToString();
    // One notification reaches every wallet before the next is fired: b, a for the sync, then b, a
    // for the inventory.
    EXPECT_EQ(vJournal, (std::vector<std::string>{"b:sync " + strTx + " " + strBlock + " 1", "a:sync " + strTx + " " + strBlock + " 1",
                                                  "b:inv " + strInv, "a:inv " + strInv}));
}

TEST_F(WalletInterfaceTest, RegisteredTwiceHearsTwiceAndLeavesWhole)
{
    RecordingWallet walletA("a", vJournal), walletB("b", vJournal);
    RegisterWallet(&walletA);
    RegisterWallet(&walletB);
    RegisterWallet(&walletA);
    ResendWalletTransactions(false);
    EXPECT_EQ(vJournal, (std::vector<std::string>{"a:resend 0", "b:resend 0", "a:resend 0"}));

    vJournal.clear();
    // One call removes both registrations of a, so the journal afterwards holds exactly what b
    // hears.
    UnregisterWallet(&walletA);
    FireAll();
    EXPECT_EQ(vJournal, Expected("b"));

    // Unregistering a wallet that is not registered changes nothing.
    vJournal.clear();
    UnregisterWallet(&walletA);
    g_signals.UpdatedTransaction(uint256(0xA5));
    EXPECT_EQ(vJournal, (std::vector<std::string>{"b:updated " + uint256(0xA5).ToString()}));
}

TEST_F(WalletInterfaceTest, UnregisterAllSilencesEveryone)
{
    RecordingWallet walletA("a", vJournal), walletB("b", vJournal);
    RegisterWallet(&walletA);
    RegisterWallet(&walletB);
    UnregisterAllWallets();
    FireAll();
    EXPECT_TRUE(vJournal.empty());

    // Registration works again afterwards.
    RegisterWallet(&walletB);
    // Only b was registered again, so the earlier registration of a must not come back with it.
    FireAll();
    EXPECT_EQ(vJournal, Expected("b"));
}

} // namespace
