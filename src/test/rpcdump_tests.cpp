// Private keys in and out as text: the dump file byte for byte (header, key lines sorted
// by birth time with their three forms, label escaping, end line), reading it back into
// another wallet with the rescan's start block, the time stamps and label escaping on
// their own, and every refusal of the four commands, including secrets that are no key.
#include "rpcserver.h"

#include "base58.h"
#include "chainparams.h"
#include "key.h"
#include "test/log_capture.h"
#include "test/rpcwallet_test_util.h"
#include "utilstrencodings.h"
#include "utiltime.h"
#include "wallet.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <memory>
#include <set>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace json;
using rpc_test::Args;
using rpc_test::Call;
using rpc_test::Reply;

namespace {

std::string ReadFile(const boost::filesystem::path& path)
{
    std::ifstream file(path.string(), std::ios::binary);
    std::ostringstream ss;
    ss << file.rdbuf();
    return ss.str();
}

void WriteFile(const boost::filesystem::path& path, const std::string& str)
{
    std::ofstream file(path.string(), std::ios::binary | std::ios::trunc);
    file << str;
}

// A secret text of this network with the payload given.
std::string SecretText(const std::vector<unsigned char>& vchPayload)
{
    std::vector<unsigned char> vch = Params().AddressPrefix(CChainParams::PREFIX_SECRET);
    vch.insert(vch.end(), vchPayload.begin(), vchPayload.end());
    return EncodeBase58Check(vch);
}

class RPCDumpTest : public rpc_test::RPCWalletTest
{
protected:
    // A fresh key added to the wallet with its creation time.
    static CKey AddKeyAt(CWallet* pwallet, int64_t nTime, bool fCompressed = true)
    {
        CKey k;
        k.MakeNewKey(fCompressed);
        LOCK(pwallet->cs_wallet);
        pwallet->mapMetadata[k.GetPubKey().GetID()].nCreationTime = nTime;
        EXPECT_TRUE(pwallet->AddKeyPubKey(k, k.GetPubKey()));
        return k;
    }
    static std::string Addr(const CKey& k) { return CTovisanAddress(k.GetPubKey().GetID()).ToString(); }
    static std::string Secret(const CKey& k) { return CTovisanSecret(k).ToString(); }
    // The ids compared as 160-bit numbers: the last byte is the most significant.
    static bool IdBelow(const CKey& a, const CKey& b)
    {
        const CKeyID ia = a.GetPubKey().GetID(), ib = b.GetPubKey().GetID();
        const std::vector<unsigned char> va(ia.begin(), ia.end()), vb(ib.begin(), ib.end());
        return std::lexicographical_compare(va.rbegin(), va.rend(), vb.rbegin(), vb.rend());
    }
    // Makes the other wallet the node's; returns the one it replaced.
    static CWallet* SwapWallet(CWallet* pwalletOther)
    {
        CWallet* pwalletOld = pwalletMain;
        pwalletMain = pwalletOther;
        return pwalletOld;
    }
};

TEST(RPCDumpTimeTest, FiveFormsAndNothingElse)
{
    struct Case {
        const char* psz;
        int64_t nTime;
    } cases[] = {
        {"2019-02-08T17:18:27Z", 1549646307},
        {"2019-02-08 17:18:27", 1549646307},
        {"2019/02/08 17:18:27", 1549646307},
        {"08.02.2019 17:18:27", 1549646307},
        {"2019-02-08", 1549584000},
        {"1970-01-01T00:00:00Z", 0},
        {"1969-12-31T23:59:59Z", -1},
        {"2000-02-29", 951782400},  // a leap day
        {"9999-12-31T23:59:59Z", 253402300799},
        {"yesterday", 9223372036854},
        {"", 9223372036854},
        {"2019-02-08T17:18:27", 9223372036854},  // the Z is part of the form
        {" 2019-02-08", 9223372036854},          // nothing before,
        {"2019-02-08T17:18:27Zjunk", 9223372036854}, // nothing after
        {"2019-2-08", 9223372036854},            // two digits each
        {"2019-02-30", 9223372036854},           // no such day
        {"1900-02-29", 9223372036854},
        {"2019-13-01", 9223372036854},
        {"2019-02-08 24:00:00", 9223372036854},
        {"2019-02-08 17:60:00", 9223372036854},
        {"1399-12-31", 9223372036854},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecodeDumpTime(c.psz), c.nTime) << c.psz;
    EXPECT_EQ(EncodeDumpTime(1549646307), "2019-02-08T17:18:27Z");
}

TEST(RPCDumpStringTest, LabelEscaping)
{
    EXPECT_EQ(EncodeDumpString("my savings"), "my%20savings");
    EXPECT_EQ(EncodeDumpString("100%\t\x7f\x80\xff!~"), "100%25%09\x7f%80%ff!~");
    EXPECT_EQ(EncodeDumpString(std::string("a\0b", 3)), "a%00b");
    EXPECT_EQ(DecodeDumpString("a%2"), "a%2");
    EXPECT_EQ(DecodeDumpString("%4A%4a"), "JJ");
    EXPECT_EQ(DecodeDumpString("my%20savings%"), "my savings%");
    EXPECT_EQ(DecodeDumpString("%%41"), "T1"); // "%" and "4" give 5 and 4 by the same arithmetic
    // Bytes above 0x7f in an escape: negative digit values, whose shift must not be undefined
    // (the sanitizers of the test build stop here otherwise); the byte is the old readers'.
    EXPECT_EQ(DecodeDumpString("%\x80\xff"), "\xe6");
    EXPECT_EQ(DecodeDumpString("a%\xc3\xa9" "b"), "a\xf7" "b");
    const std::string strAll = [] {
        std::string s;
        for (int c = 0; c < 256; c++)
            s += (char)c;
        return s;
    }();
    EXPECT_EQ(DecodeDumpString(EncodeDumpString(strAll)), strAll);
    EXPECT_EQ(EncodeDumpString(strAll).find(' '), std::string::npos);
}

// One labelled key, one key-pool key and two change keys of equal age dump byte for
// byte; another wallet reads the file back with the labels, no pool entries, and a
// rescan from the first block at most two hours older than the earliest time read.
TEST_F(RPCDumpTest, DumpFileByteForByteAndReadBackElsewhere)
{
    // Blocks 1-3 a minute apart, block 4 five and a half hours later, block 5 a minute on.
    ASSERT_NE(MinePoW(3), nullptr);
    CBlock block4 = NewPoWBlock(Tip(), {}, {POW_BLOCK_REWARD}, Tip()->nTime + 20000);
    ASSERT_TRUE(Submit(block4));
    ASSERT_NE(MinePoW(1), nullptr);
    const int64_t nTip = Tip()->nTime;

    const CKey keyLabelled = AddKeyAt(pwalletMain, nTip + 300);
    const CKey keyPool = AddKeyAt(pwalletMain, nTip + 200, false);
    CKey keyChangeA = AddKeyAt(pwalletMain, nTip + 400);
    CKey keyChangeB = AddKeyAt(pwalletMain, nTip + 400);
    if (IdBelow(keyChangeB, keyChangeA))
        std::swap(keyChangeA, keyChangeB);
    {
        LOCK(pwalletMain->cs_wallet);
        pwalletMain->SetAddressBookName(keyLabelled.GetPubKey().GetID(), "my savings");
        pwalletMain->AddReserveKey(CKeyPool(keyPool.GetPubKey()));
    }
    SetMockTime(1549646307);

    const boost::filesystem::path path = GetDataDir() / "dump.txt";
    WriteFile(path, "old contents that must go");
    const Reply r = Call("dumpwallet", Args(path.string()));
    ASSERT_EQ(r.nCode, 0) << r.strMessage;
    EXPECT_TRUE(r.result.is_null());
    const std::string strExpected =
        "# Wallet dump created by Quarnel v0.16.1.0-gQuarnel-org ()\n"
        "# * Created on 2019-02-08T17:18:27Z\n"
        "# * Best block at time of backup was 5 (" + Tip()->GetBlockHash().ToString() + "),\n"
        "#   mined on " + EncodeDumpTime(nTip) + "\n"
        "\n" +
        Secret(keyPool) + " " + EncodeDumpTime(nTip + 200) + " reserve=1 # addr=" + Addr(keyPool) + "\n" +
        Secret(keyLabelled) + " " + EncodeDumpTime(nTip + 300) + " label=my%20savings # addr=" + Addr(keyLabelled) + "\n" +
        Secret(keyChangeA) + " " + EncodeDumpTime(nTip + 400) + " change=1 # addr=" + Addr(keyChangeA) + "\n" +
        Secret(keyChangeB) + " " + EncodeDumpTime(nTip + 400) + " change=1 # addr=" + Addr(keyChangeB) + "\n"
        "\n"
        "# End of dump\n";
    EXPECT_EQ(ReadFile(path), strExpected);

    // Into a fresh wallet, with the harness key (which blocks 1-5 pay) on a line of its
    // own dated at the tip: the earliest time is the tip's, so the rescan starts at
    // block 3, the first block not within two hours before it.
    std::string strFile = strExpected;
    strFile.insert(strFile.find("\n# End"), Secret(key) + " " + EncodeDumpTime(nTip + 500) + " label=harness # addr=x\n");
    WriteFile(path, strFile);
    std::unique_ptr<CWallet> walletB(NewWallet("b.dat"));
    CWallet* pwalletA = SwapWallet(walletB.get());
    {
        LogCapture log;
        const Reply r2 = Call("importwallet", Args(path.string()));
        EXPECT_EQ(r2.nCode, 0) << r2.strMessage;
        EXPECT_TRUE(log.Contains("Rescanning last 3 blocks\n")) << log.Text();
        EXPECT_TRUE(log.Contains("Importing " + Addr(keyLabelled) + "...\n"));
    }
    {
        LOCK(walletB->cs_wallet);
        for (const CKey* pk : std::vector<const CKey*>{&keyLabelled, &keyPool, &keyChangeA, &keyChangeB, &key})
            EXPECT_TRUE(walletB->HaveKey(pk->GetPubKey().GetID()));
        EXPECT_EQ(walletB->mapAddressBook.size(), 2u);
        EXPECT_EQ(walletB->mapAddressBook[keyLabelled.GetPubKey().GetID()], "my savings");
        EXPECT_EQ(walletB->mapAddressBook[key.GetPubKey().GetID()], "harness");
        EXPECT_TRUE(walletB->setKeyPool.empty());
        EXPECT_EQ(walletB->mapMetadata[keyPool.GetPubKey().GetID()].nCreationTime, nTip + 200);
        EXPECT_EQ(walletB->nFirstKeyTime, nTip);
        // Block 3 starts the scan, which passes it by as older than the keys' margin: the
        // coinbases of blocks 4 and 5.
        EXPECT_EQ(walletB->mapWallet.size(), 2u);
    }

    // Again: every key is held already and skipped; the rescan still runs.
    {
        LogCapture log;
        EXPECT_EQ(Call("importwallet", Args(path.string())).nCode, 0);
        const std::string strLog = log.Text();
        size_t nSkips = 0;
        for (size_t pos = 0; (pos = strLog.find("(key already present)\n", pos)) != std::string::npos; pos++)
            nSkips++;
        EXPECT_EQ(nSkips, 5u) << strLog;
        EXPECT_TRUE(log.Contains("Skipping import of " + Addr(keyPool) + " (key already present)\n"));
        EXPECT_TRUE(log.Contains("Rescanning last 3 blocks\n"));
    }
    SwapWallet(pwalletA);
}

// Lines that are no key lines, secrets that are no usable key (zero, the group order),
// an unreadable time, flags after the "#" and repeated flags.
TEST_F(RPCDumpTest, ImportWalletSkipsWhatItCannotUse)
{
    const CKey keyTimed = []() { CKey k; k.MakeNewKey(true); return k; }();
    const CKey keyFlags = []() { CKey k; k.MakeNewKey(false); return k; }();
    const CKey keyLast = []() { CKey k; k.MakeNewKey(true); return k; }();
    const std::vector<unsigned char> vchOrder =
        ParseHex("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141");
    const std::string strFile =
        "# a comment\n"
        "\n"
        "justoneword\n" +
        SecretText(std::vector<unsigned char>(32, 0)) + " 2019-02-08 label=zero\n" +
        SecretText(vchOrder) + " 2019-02-08 label=order\n" +
        "notasecret 2019-02-08 label=x\n" +
        Secret(keyTimed) + " whenever label=a%20b%2\n" +
        Secret(keyFlags) + " 2019-02-08 label=first reserve=1 # label=ignored\n" +
        Secret(keyLast) + "  2019-02-08"; // two spaces: the time field is empty; no final line feed
    const boost::filesystem::path path = GetDataDir() / "hand.txt";
    WriteFile(path, strFile);
    const Reply r = Call("importwallet", Args(path.string()));
    EXPECT_EQ(r.nCode, 0) << r.strMessage;
    LOCK(pwalletMain->cs_wallet);
    EXPECT_EQ(pwalletMain->mapAddressBook.size(), 2u);
    EXPECT_EQ(pwalletMain->mapAddressBook[keyTimed.GetPubKey().GetID()], "a b%2");
    EXPECT_EQ(pwalletMain->mapAddressBook[keyLast.GetPubKey().GetID()], "");
    EXPECT_TRUE(pwalletMain->HaveKey(keyFlags.GetPubKey().GetID()));
    EXPECT_EQ(pwalletMain->mapMetadata[keyTimed.GetPubKey().GetID()].nCreationTime, 9223372036854);
    EXPECT_EQ(pwalletMain->mapMetadata[keyLast.GetPubKey().GetID()].nCreationTime, 9223372036854);
    EXPECT_EQ(pwalletMain->mapMetadata[keyFlags.GetPubKey().GetID()].nCreationTime, 1549584000);
    // The tip (genesis) is older than every key read: the earliest time is its own.
    EXPECT_EQ(pwalletMain->nFirstKeyTime, (int64_t)Tip()->nTime);
}

// A file of more key lines than the import reads ahead at once, whose public keys are
// derived on several threads: the keys are still taken in the file's order. A key given
// again, in the same stretch of lines or much later, is skipped with its label kept, and
// the log names every key in the order of the lines. The records load into another wallet.
TEST_F(RPCDumpTest, ImportWalletOfManyKeysKeepsTheFileOrder)
{
    const int nKeys = 1500;
    const int64_t nTimeFirst = 1549584000;
    std::vector<CKey> vKeys(nKeys);
    std::vector<CKeyID> vIds(nKeys);
    std::vector<std::string> vAddrs(nKeys);
    for (int i = 0; i < nKeys; i++) {
        vKeys[i].MakeNewKey(i % 5 != 4);
        vIds[i] = vKeys[i].GetPubKey().GetID();
        vAddrs[i] = CTovisanAddress(vIds[i]).ToString();
    }
    // Key i is labelled "l<i>" when i % 3 == 0, a pool key when 1, a change key when 2.
    auto keyLine = [&](int i, const std::string& strFlag) {
        return Secret(vKeys[i]) + " " + EncodeDumpTime(nTimeFirst + (i % 97) * 60) + " " + strFlag + " # addr=" +
               vAddrs[i] + "\n";
    };
    std::string strFile = "# Wallet dump\n\n";
    std::vector<int> vOrder; // the keys of the key lines, in the file's order
    for (int i = 0; i < nKeys; i++) {
        strFile += keyLine(i, i % 3 == 0 ? "label=l" + std::to_string(i) : i % 3 == 1 ? "reserve=1" : "change=1");
        vOrder.push_back(i);
        if (i == 1300 || i == 1301) { // at once again, and a key of the first lines late
            const int nAgain = i == 1300 ? 1300 : 3;
            strFile += keyLine(nAgain, "label=again");
            vOrder.push_back(nAgain);
        }
        if (i % 250 == 0)
            strFile += "notasecret 2019-02-08 label=x\n# a comment\n";
    }
    strFile += "\n# End of dump\n";
    const boost::filesystem::path path = GetDataDir() / "many.txt";
    WriteFile(path, strFile);

    std::unique_ptr<CWallet> walletB(NewWallet("b.dat"));
    CWallet* pwalletA = SwapWallet(walletB.get());
    std::string strLog;
    {
        LogCapture log;
        const Reply r = Call("importwallet", Args(path.string()));
        EXPECT_EQ(r.nCode, 0) << r.strMessage;
        strLog = log.Text();
    }
    SwapWallet(pwalletA);

    std::vector<std::string> vExpected;
    std::set<int> setSeen;
    for (const int i : vOrder) {
        if (setSeen.insert(i).second)
            vExpected.push_back("Importing " + vAddrs[i] + "...");
        else
            vExpected.push_back("Skipping import of " + vAddrs[i] + " (key already present)");
    }
    std::vector<std::string> vLogged;
    std::istringstream ssLog(strLog);
    for (std::string strLine; std::getline(ssLog, strLine);)
        if (strLine.compare(0, 10, "Importing ") == 0 || strLine.compare(0, 19, "Skipping import of ") == 0)
            vLogged.push_back(strLine);
    EXPECT_TRUE(vLogged == vExpected) << vLogged.size() << " key lines logged of " << vExpected.size();

    {
        LOCK(walletB->cs_wallet);
        for (int i = 0; i < nKeys; i++) {
            ASSERT_TRUE(walletB->HaveKey(vIds[i])) << i;
            EXPECT_EQ(walletB->mapMetadata[vIds[i]].nCreationTime, nTimeFirst + (i % 97) * 60) << i;
            const auto it = walletB->mapAddressBook.find(vIds[i]);
            if (i % 3 == 0) {
                ASSERT_NE(it, walletB->mapAddressBook.end()) << i;
                EXPECT_EQ(it->second, "l" + std::to_string(i));
            } else {
                EXPECT_EQ(it, walletB->mapAddressBook.end()) << i;
            }
        }
        EXPECT_EQ(walletB->mapAddressBook.size(), (size_t)(nKeys + 2) / 3);
        EXPECT_EQ(walletB->nFirstKeyTime, std::min<int64_t>(Tip()->nTime, nTimeFirst));
    }

    CWallet walletLoaded("b.dat");
    bool fFirstRun = false;
    ASSERT_EQ(walletLoaded.LoadWallet(fFirstRun), WALLET_LOAD_OK);
    LOCK(walletLoaded.cs_wallet);
    for (int i = 0; i < nKeys; i++) {
        CKey keyLoaded;
        ASSERT_TRUE(walletLoaded.GetKey(vIds[i], keyLoaded)) << i;
        EXPECT_TRUE(keyLoaded == vKeys[i]) << i;
    }
    EXPECT_TRUE(walletLoaded.mapAddressBook == walletB->mapAddressBook);
}

TEST_F(RPCDumpTest, ImportPrivKey)
{
    ASSERT_NE(MinePoW(2), nullptr);
    const std::string strHarness = Secret(key);
    const CKeyID idHarness = key.GetPubKey().GetID();
    const std::vector<unsigned char> vchOrder =
        ParseHex("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141");
    std::vector<unsigned char> vchBelowOrder = vchOrder;
    vchBelowOrder.back()--;
    std::vector<unsigned char> vchBadFlag(32, 7);
    vchBadFlag.push_back(2);

    struct Refusal {
        Array params;
        int nCode;
        std::string strMessage;
    } refusals[] = {
        {Args("nonsense"), -5, "Invalid private key"},
        {Args(SecretText(vchBadFlag)), -5, "Invalid private key"},
        {Args(SecretText(std::vector<unsigned char>(31, 7))), -5, "Invalid private key"},
        {Args(SecretText(std::vector<unsigned char>(32, 0))), -5, "Invalid private key"},
        {Args(SecretText(vchOrder)), -5, "Invalid private key"},
        {Args(strHarness, "l", "false"), -1, "value is type str, expected bool"},
        {Args(strHarness, 5), -1, "value is type int, expected str"},
        {Array(), -1, "importprivkey <quarnelprivkey> [label] [rescan=true]\nAdds a private key (as returned by "
                      "dumpprivkey) to your wallet."},
        {Args(strHarness, "l", true, 4), -1, "importprivkey <quarnelprivkey> [label] [rescan=true]\nAdds a private key "
                                            "(as returned by dumpprivkey) to your wallet."},
    };
    for (const Refusal& c : refusals) {
        SCOPED_TRACE(write_string(Value(c.params), false));
        const Reply r = Call("importprivkey", c.params);
        EXPECT_EQ(r.nCode, c.nCode);
        EXPECT_EQ(r.strMessage, c.strMessage);
    }
    {
        LOCK(pwalletMain->cs_wallet);
        EXPECT_TRUE(pwalletMain->mapAddressBook.empty());
        EXPECT_TRUE(pwalletMain->mapWallet.empty());
    }

    // Without a rescan: added, dated 1, nothing found.
    Reply r = Call("importprivkey", Args(strHarness, "harness", false));
    ASSERT_EQ(r.nCode, 0) << r.strMessage;
    {
        LOCK(pwalletMain->cs_wallet);
        EXPECT_TRUE(pwalletMain->HaveKey(idHarness));
        EXPECT_EQ(pwalletMain->mapMetadata[idHarness].nCreationTime, 1);
        EXPECT_EQ(pwalletMain->nFirstKeyTime, 1);
        EXPECT_EQ(pwalletMain->mapAddressBook[idHarness], "harness");
        EXPECT_TRUE(pwalletMain->mapWallet.empty());
    }
    // Held already, no label: the label is cleared, nothing else happens.
    r = Call("importprivkey", Args(strHarness));
    ASSERT_EQ(r.nCode, 0) << r.strMessage;
    {
        LOCK(pwalletMain->cs_wallet);
        EXPECT_EQ(pwalletMain->mapAddressBook[idHarness], "");
        EXPECT_TRUE(pwalletMain->mapWallet.empty());
    }

    // With the default rescan the coinbases of blocks 1 and 2 are found; the highest
    // secret below the order is a key.
    std::unique_ptr<CWallet> walletB(NewWallet("b.dat"));
    CWallet* pwalletA = SwapWallet(walletB.get());
    EXPECT_EQ(Call("importprivkey", Args(strHarness)).nCode, 0);
    EXPECT_EQ(Call("importprivkey", Args(SecretText(vchBelowOrder), "top")).nCode, 0);
    {
        LOCK(walletB->cs_wallet);
        EXPECT_EQ(walletB->mapWallet.size(), 2u);
        EXPECT_EQ(walletB->mapAddressBook.size(), 2u);
    }
    SwapWallet(pwalletA);

    // Unlocked for staking only: refused before anything; locked: labelled, then refused.
    Encrypt("pw");
    CKey keyNew;
    keyNew.MakeNewKey(true);
    fWalletUnlockStakingOnly = true;
    r = Call("importprivkey", Args(Secret(keyNew), "new"));
    EXPECT_EQ(r.nCode, -13);
    EXPECT_EQ(r.strMessage, "Wallet is unlocked for staking only.");
    fWalletUnlockStakingOnly = false;
    EXPECT_EQ(pwalletMain->mapAddressBook.count(keyNew.GetPubKey().GetID()), 0u);
    r = Call("importprivkey", Args(Secret(keyNew), "new"));
    EXPECT_EQ(r.nCode, -4);
    EXPECT_EQ(r.strMessage, "Error adding key to wallet");
    EXPECT_EQ(pwalletMain->mapAddressBook[keyNew.GetPubKey().GetID()], "new");
    EXPECT_FALSE(pwalletMain->HaveKey(keyNew.GetPubKey().GetID()));
}

// The dump never goes into the wallet's own database: the file itself (however named),
// its log directory or its error file are refused and left as they were. Elsewhere it
// replaces the destination only once whole, readable by its owner alone, and a file
// that cannot take it is an error, not a success.
TEST_F(RPCDumpTest, DumpWalletProtectsTheWalletAndReportsFailures)
{
    AddKeyAt(pwalletMain, 0);
    const boost::filesystem::path pathData = GetDataDir();
    {
        CWalletDB walletdb(pwalletMain->strFileName, "r");
    }
    boost::filesystem::create_directories(pathData / "database");
    boost::filesystem::create_symlink(pathData / pwalletMain->strFileName, pathData / "link.dat");
    struct Case {
        boost::filesystem::path path;
        std::string strWhy;
    };
    const std::vector<Case> vCases = {
        {pathData / pwalletMain->strFileName, "it is the wallet file"},
        {pathData / "link.dat", "it is the wallet file"},
        {pathData / "database" / "log.0000000001", "it is in the wallet database's log directory"},
        {pathData / "db.log", "it is the wallet database's error file"},
        {pathData / "__db.001", "it is a file of the wallet database"},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.path.string());
        const bool fExisted = boost::filesystem::exists(c.path);
        const std::string strBefore = fExisted ? ReadFile(c.path) : std::string();
        const Reply r = Call("dumpwallet", Args(c.path.string()));
        EXPECT_EQ(r.nCode, -8);
        EXPECT_EQ(r.strMessage, "Cannot write the wallet dump to " + c.path.string() + ": " + c.strWhy + ".");
        EXPECT_EQ(boost::filesystem::exists(c.path), fExisted);
        if (fExisted) {
            EXPECT_EQ(ReadFile(c.path), strBefore);
        }
    }

    // Over a file anyone may read: afterwards only its owner may.
    const boost::filesystem::path path = pathData / "dump.txt";
    WriteFile(path, "old");
    boost::filesystem::permissions(path, boost::filesystem::perms(0644));
    ASSERT_EQ(Call("dumpwallet", Args(path.string())).nCode, 0);
    struct stat st;
    ASSERT_EQ(stat(path.string().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(ReadFile(path).find("# End of dump\n"), std::string::npos);

    // A place that takes no new file: an error with the system's reason.
    const Reply r = Call("dumpwallet", Args("/proc/version"));
    EXPECT_EQ(r.nCode, -8);
    const std::string strPrefix = "Cannot open wallet dump file: /proc/";
    EXPECT_EQ(r.strMessage.compare(0, strPrefix.size(), strPrefix), 0) << r.strMessage;
}

TEST_F(RPCDumpTest, DumpPrivKeyAndFileRefusals)
{
    const CKey keyOwn = AddKeyAt(pwalletMain, 0);
    const CKey keyUncompressed = AddKeyAt(pwalletMain, 0, false);
    CKey keyOther;
    keyOther.MakeNewKey(true);
    std::string strDamaged = Addr(keyOwn);
    strDamaged[3] = strDamaged[3] == 'x' ? 'y' : 'x';
    const std::string strScript = CTovisanAddress(CScriptID(uint160(7))).ToString();

    EXPECT_EQ(Call("dumpprivkey", Args(Addr(keyOwn))).result.get_str(), Secret(keyOwn));
    EXPECT_EQ(Call("dumpprivkey", Args(Addr(keyUncompressed))).result.get_str(), Secret(keyUncompressed));
    EXPECT_EQ(Secret(keyUncompressed).size(), 51u);

    const boost::filesystem::path pathMissing = GetDataDir() / "missing" / "dump.txt";
    struct Refusal {
        const char* pszMethod;
        Array params;
        int nCode;
        std::string strMessage;
    } refusals[] = {
        {"dumpprivkey", Args(strDamaged), -5, "Invalid Quarnel address"},
        {"dumpprivkey", Args(strScript), -3, "Address does not refer to a key"},
        {"dumpprivkey", Args(Addr(keyOther)), -4, "Private key for address " + Addr(keyOther) + " is not known"},
        {"dumpprivkey", Array(), -1, "dumpprivkey <quarneladdress>\nReveals the private key corresponding to <quarneladdress>."},
        {"dumpwallet", Args(pathMissing.string()), -8,
         "Cannot open wallet dump file: " + pathMissing.parent_path().string() + "/"},
        {"dumpwallet", Array(), -1, "dumpwallet <filename>\nDumps all wallet keys in a human-readable format."},
        {"importwallet", Args(pathMissing.string()), -8, "Cannot open wallet dump file"},
        {"importwallet", Args(1), -1, "value is type int, expected str"},
        {"importwallet", Args("a", "b"), -1, "importwallet <filename>\nImports keys from a wallet dump file (see dumpwallet)."},
    };
    for (const Refusal& c : refusals) {
        SCOPED_TRACE(c.pszMethod + std::string(" ") + write_string(Value(c.params), false));
        const Reply r = Call(c.pszMethod, c.params);
        EXPECT_EQ(r.nCode, c.nCode);
        // A text ending in "/" is the start of one that goes on with a file's name and the
        // system's reason.
        if (!c.strMessage.empty() && c.strMessage.back() == '/') {
            EXPECT_EQ(r.strMessage.compare(0, c.strMessage.size(), c.strMessage), 0) << r.strMessage;
            EXPECT_NE(r.strMessage.find(": No such file or directory"), std::string::npos) << r.strMessage;
        } else {
            EXPECT_EQ(r.strMessage, c.strMessage);
        }
    }

    // Locked, or unlocked for staking only.
    Encrypt("pw");
    for (const char* pszMethod : {"dumpprivkey", "dumpwallet", "importwallet"}) {
        const Reply r = Call(pszMethod, Args(Addr(keyOwn)));
        EXPECT_EQ(r.nCode, -13) << pszMethod;
        EXPECT_EQ(r.strMessage, "Error: Please enter the wallet passphrase with walletpassphrase first.");
    }
    ASSERT_TRUE(pwalletMain->Unlock(SecureString("pw")));
    fWalletUnlockStakingOnly = true;
    const Reply r = Call("dumpprivkey", Args(Addr(keyOwn)));
    EXPECT_EQ(r.nCode, -13);
    EXPECT_EQ(r.strMessage, "Error: Wallet is unlocked for staking only.");
    fWalletUnlockStakingOnly = false;
    EXPECT_EQ(Call("dumpprivkey", Args(Addr(keyOwn))).result.get_str(), Secret(keyOwn)); // decrypted
}

} // namespace
