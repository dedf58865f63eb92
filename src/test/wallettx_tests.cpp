// The wallet transaction: its stored form byte for byte, how the reserved extra values
// are read back (spent flags, order position, smart time), construction, copying and
// binding to a wallet.
#include "wallettx.h"

#include "core.h"
#include "script.h"
#include "serialize.h"
#include "utilstrencodings.h"
#include "version.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

typedef std::map<std::string, std::string> StringMap;

// A stand-in for the owning wallet: the transaction only keeps the pointer.
CWallet* const pwalletA = reinterpret_cast<CWallet*>(0x1000);

// Version 1, time 0x5c000000, one input spending output 2 of the hash 01 00 .. 00 with an
// empty script, nOutputs outputs of 1 QNL to OP_TRUE, lock time 0.
CTransaction MakeTx(int nOutputs = 1)
{
    CTransaction tx;
    tx.nVersion = 1;
    tx.nTime = 0x5c000000;
    tx.vin.push_back(CTxIn(uint256(1), 2));
    for (int i = 0; i < nOutputs; i++)
        tx.vout.push_back(CTxOut(100000000, CScript() << OP_TRUE));
    tx.nLockTime = 0;
    return tx;
}

// The bytes of MakeTx(1).
const std::string strTxHex = "01000000"                                                          // version
                             "0000005c"                                                          // time
                             "01"                                                                // one input
                             "0100000000000000000000000000000000000000000000000000000000000000" // prevout hash
                             "02000000"                                                          // prevout n
                             "00"                                                                // script
                             "ffffffff"                                                          // sequence
                             "01"                                                                // one output
                             "00e1f50500000000"                                                  // 1 QNL
                             "0151"                                                              // OP_TRUE
                             "00000000";                                                         // lock time

std::string Hex(const CDataStream& ss)
{
    return HexStr(ss.begin(), ss.end());
}

// A stored form built field by field, independently of CWalletTx's own writer.
CDataStream StoredForm(const CMerkleTx& mtx, const StringMap& mapStored, char fSpent)
{
    CDataStream ss(STREAM_DISK, CLIENT_VERSION);
    ss << mtx;
    ss << std::vector<CMerkleTx>();
    ss << mapStored;
    ss << std::vector<std::pair<std::string, std::string>>();
    ss << (unsigned int)0 << (unsigned int)0 << (char)0 << fSpent;
    return ss;
}

// What a wallet transaction stores in its extra-value field.
StringMap StoredMap(const CWalletTx& wtx)
{
    CDataStream ss(STREAM_DISK, CLIENT_VERSION);
    ss << wtx;
    CMerkleTx mtx;
    std::vector<CMerkleTx> vSupport;
    StringMap mapStored;
    ss >> mtx >> vSupport >> mapStored;
    return mapStored;
}

// The last byte of the stored form: whether any output is spent.
char StoredAnySpent(const CWalletTx& wtx)
{
    CDataStream ss(STREAM_DISK, CLIENT_VERSION);
    ss << wtx;
    return ss[ss.size() - 1];
}

CWalletTx ReadStored(const CDataStream& ssIn)
{
    CDataStream ss(ssIn);
    CWalletTx wtx;
    ss >> wtx;
    EXPECT_TRUE(ss.empty());
    return wtx;
}

} // namespace

TEST(WalletTxTest, StoredFormByteForByte)
{
    CWalletTx wtx(pwalletA, MakeTx());
    wtx.hashBlock = uint256(0xabcd);
    wtx.vMerkleBranch.push_back(uint256(7));
    wtx.nIndex = 3;
    CMerkleTx support(MakeTx());
    wtx.vSupportTx.push_back(support);
    wtx.mapExtraValues["comment"] = "hi";
    wtx.vFormFields.push_back(std::make_pair(std::string("a"), std::string("b")));
    wtx.fReceivedAtTxTime = 1;
    wtx.nReceivedTime = 0x5c000001;
    wtx.nSmartTime = 1546400000;
    wtx.fFromThisWallet = 1;
    wtx.strSendingAccount = "acct";
    wtx.vSpentFlags = {0, 1};
    wtx.nOrderIndex = 5;
    const StringMap mapBefore = wtx.mapExtraValues;

    CDataStream ss(STREAM_DISK, CLIENT_VERSION);
    ss << wtx;
    const std::string strExpected =
        strTxHex +
        "cdab000000000000000000000000000000000000000000000000000000000000" // block hash
        "01" "0700000000000000000000000000000000000000000000000000000000000000" // branch
        "03000000" +                                                       // index
        "01" + strTxHex + std::string(64, '0') + "00" "ffffffff" +        // one supporting tx
        "05"                                                               // five extra values, by key
        "07" "636f6d6d656e74" "02" "6869"                                  // comment = hi
        "0b" "66726f6d6163636f756e74" "04" "61636374"                      // fromaccount = acct
        "01" "6e" "01" "35"                                                // n = 5
        "05" "7370656e74" "02" "3031"                                      // spent = 01
        "09" "74696d65736d617274" "0a" "31353436343030303030"              // timesmart = 1546400000
        "01" "01" "61" "01" "62"                                           // order form (a, b)
        "01000000"                                                         // received at tx time
        "0100005c"                                                         // received time
        "01"                                                               // from this wallet
        "01";                                                              // an output is spent
    EXPECT_EQ(Hex(ss), strExpected);
    EXPECT_EQ(wtx.GetSerializeSize(STREAM_DISK, CLIENT_VERSION), ss.size());
    // Writing is read-only for the object.
    EXPECT_EQ(wtx.mapExtraValues, mapBefore);

    wtx.fMerkleVerified = true;
    CWalletTx wtxRead = ReadStored(ss);
    EXPECT_EQ(wtxRead.pwallet, nullptr);
    EXPECT_EQ(wtxRead.GetHash(), wtx.GetHash());
    EXPECT_EQ(wtxRead.hashBlock, wtx.hashBlock);
    EXPECT_EQ(wtxRead.vMerkleBranch, wtx.vMerkleBranch);
    EXPECT_EQ(wtxRead.nIndex, 3);
    ASSERT_EQ(wtxRead.vSupportTx.size(), 1u);
    EXPECT_EQ(wtxRead.vSupportTx[0].GetHash(), support.GetHash());
    EXPECT_EQ(wtxRead.vSupportTx[0].nIndex, -1);
    EXPECT_EQ(wtxRead.mapExtraValues, mapBefore);
    EXPECT_EQ(wtxRead.vFormFields, wtx.vFormFields);
    EXPECT_EQ(wtxRead.fReceivedAtTxTime, 1u);
    EXPECT_EQ(wtxRead.nReceivedTime, 0x5c000001u);
    EXPECT_EQ(wtxRead.nSmartTime, 1546400000u);
    EXPECT_EQ(wtxRead.fFromThisWallet, 1);
    EXPECT_EQ(wtxRead.strSendingAccount, "acct");
    EXPECT_EQ(wtxRead.vSpentFlags, std::vector<char>({0, 1}));
    EXPECT_EQ(wtxRead.nOrderIndex, 5);
}

TEST(WalletTxTest, PlainTransactionStoresOnlyTheAccountAndTheSpentFlags)
{
    CWalletTx wtx(pwalletA, MakeTx());
    wtx.mapExtraValues["to"] = "someone";
    EXPECT_EQ(StoredMap(wtx), StringMap({{"fromaccount", ""}, {"spent", ""}, {"to", "someone"}}));
    EXPECT_EQ(wtx.mapExtraValues, StringMap({{"to", "someone"}}));
    EXPECT_EQ(StoredAnySpent(wtx), 0);

    CDataStream ss(STREAM_DISK, CLIENT_VERSION);
    ss << wtx;
    const CWalletTx wtxRead = ReadStored(ss);
    EXPECT_EQ(wtxRead.mapExtraValues, wtx.mapExtraValues);
    EXPECT_EQ(wtxRead.nOrderIndex, -1);
    EXPECT_EQ(wtxRead.nSmartTime, 0u);
    EXPECT_TRUE(wtxRead.vSpentFlags.empty());
}

// Stored forms as older or other writers left them, and what reading makes of them.
TEST(WalletTxTest, ReservedValuesAsRead)
{
    struct Case {
        StringMap mapStored;
        int nOutputs;
        char fSpent;
        std::vector<char> vSpentFlags;
        int64_t nOrderIndex;
        unsigned int nSmartTime;
        std::string strAccount;
    };
    const Case cases[] = {
        // Any character other than '0' marks a spent output; the text sets the length.
        {{{"spent", "0102"}}, 4, 0, {0, 1, 0, 1}, -1, 0, ""},
        {{{"spent", "1"}}, 3, 0, {1}, -1, 0, ""},
        // An empty text leaves every output unspent, whatever the last byte says.
        {{{"spent", ""}}, 2, 1, {}, -1, 0, ""},
        // Without the key the last byte, as read, holds for every output.
        {{}, 3, 1, {1, 1, 1}, -1, 0, ""},
        {{}, 2, 0, {0, 0}, -1, 0, ""},
        {{}, 2, 2, {2, 2}, -1, 0, ""},
        // Order positions: leading digits count; -1 is none.
        {{{"n", "-1"}}, 1, 0, {0}, -1, 0, ""},
        {{{"n", "12abc"}}, 1, 0, {0}, 12, 0, ""},
        {{{"n", "  -7"}}, 1, 0, {0}, -7, 0, ""},
        {{{"n", "abc"}}, 1, 0, {0}, 0, 0, ""},
        // Smart times keep their low 32 bits.
        {{{"timesmart", "4294967297"}}, 1, 0, {0}, -1, 1, ""},
        {{{"timesmart", "1546400000"}}, 1, 0, {0}, -1, 1546400000, ""},
        {{{"timesmart", "x"}}, 1, 0, {0}, -1, 0, ""},
        {{{"fromaccount", "savings"}, {"version", "3"}, {"comment", "c"}}, 1, 0, {0}, -1, 0, "savings"},
    };
    for (const Case& c : cases) {
        const CWalletTx wtx = ReadStored(StoredForm(CMerkleTx(MakeTx(c.nOutputs)), c.mapStored, c.fSpent));
        const std::string strCase = HexStr(StoredForm(CMerkleTx(), c.mapStored, c.fSpent).str());
        EXPECT_EQ(wtx.vSpentFlags, c.vSpentFlags) << strCase;
        EXPECT_EQ(wtx.nOrderIndex, c.nOrderIndex) << strCase;
        EXPECT_EQ(wtx.nSmartTime, c.nSmartTime) << strCase;
        EXPECT_EQ(wtx.strSendingAccount, c.strAccount) << strCase;
        // Only free-form values stay in memory.
        for (const char* pszKey : {"fromaccount", "spent", "n", "timesmart", "version"})
            EXPECT_EQ(wtx.mapExtraValues.count(pszKey), 0u) << pszKey << " " << strCase;
    }
}

TEST(WalletTxTest, ReservedValuesWrittenBack)
{
    // "0102" reads as 0, 1, 0, 1 and is written back as "0101" with the spent byte set.
    CWalletTx wtx = ReadStored(StoredForm(CMerkleTx(MakeTx(4)), {{"spent", "0102"}}, 0));
    EXPECT_EQ(StoredMap(wtx).at("spent"), "0101");
    EXPECT_EQ(StoredAnySpent(wtx), 1);

    // An order position of -1 is left out, a stored "version" is never written again.
    wtx = ReadStored(StoredForm(CMerkleTx(MakeTx()), {{"n", "-1"}, {"version", "3"}, {"comment", "c"}}, 0));
    EXPECT_EQ(StoredMap(wtx), StringMap({{"comment", "c"}, {"fromaccount", ""}, {"spent", "0"}}));

    // A smart time past 32 bits comes back as its low bits.
    wtx = ReadStored(StoredForm(CMerkleTx(MakeTx()), {{"timesmart", "4294967297"}, {"n", "-20"}}, 0));
    EXPECT_EQ(StoredMap(wtx).at("timesmart"), "1");
    EXPECT_EQ(StoredMap(wtx).at("n"), "-20");
}

TEST(WalletTxTest, ConstructionCopyAndBinding)
{
    const CWalletTx wtxDefault;
    EXPECT_EQ(wtxDefault.pwallet, nullptr);
    EXPECT_EQ(wtxDefault.nVersion, 1);
    EXPECT_TRUE(wtxDefault.vin.empty());
    EXPECT_TRUE(wtxDefault.vout.empty());
    EXPECT_EQ(wtxDefault.nIndex, -1);
    EXPECT_EQ(wtxDefault.hashBlock, uint256());
    EXPECT_EQ(wtxDefault.nOrderIndex, -1);
    EXPECT_EQ(wtxDefault.fFromThisWallet, 0);
    EXPECT_EQ(wtxDefault.fReceivedAtTxTime, 0u);
    EXPECT_FALSE(wtxDefault.fDebitCacheValid || wtxDefault.fCreditCacheValid || wtxDefault.fAvailableCacheValid ||
                 wtxDefault.fChangeCacheValid);

    const CTransaction tx = MakeTx(2);
    CWalletTx wtx(pwalletA, tx);
    EXPECT_EQ(wtx.pwallet, pwalletA);
    EXPECT_EQ(wtx.GetHash(), tx.GetHash());
    EXPECT_EQ(wtx.nIndex, -1);
    EXPECT_FALSE(wtx.fMerkleVerified);

    wtx.fCreditCacheValid = true;
    wtx.nCreditCache = 12345;
    wtx.fChangeCacheValid = true;
    wtx.nChangeCache = 7;
    const CWalletTx wtxCopy(wtx);
    EXPECT_EQ(wtxCopy.pwallet, pwalletA);
    EXPECT_TRUE(wtxCopy.fCreditCacheValid);
    EXPECT_EQ(wtxCopy.nCreditCache, 12345);
    EXPECT_TRUE(wtxCopy.fChangeCacheValid);
    EXPECT_EQ(wtxCopy.nChangeCache, 7);

    CWallet* const pwalletB = reinterpret_cast<CWallet*>(0x2000);
    wtx.BindToWallet(pwalletB);
    EXPECT_EQ(wtx.pwallet, pwalletB);
    EXPECT_FALSE(wtx.fCreditCacheValid || wtx.fChangeCacheValid);
    EXPECT_EQ(wtx.nCreditCache, 12345); // recomputed on next use, not cleared

    wtx.fDebitCacheValid = wtx.fAvailableCacheValid = true;
    wtx.ClearCaches();
    EXPECT_FALSE(wtx.fDebitCacheValid || wtx.fAvailableCacheValid);
}

TEST(WalletTxTest, CutStoredFormsThrow)
{
    CWalletTx wtx(pwalletA, MakeTx());
    wtx.strSendingAccount = "acct";
    CDataStream ss(STREAM_DISK, CLIENT_VERSION);
    ss << wtx;
    const std::string strStored = ss.str();
    for (size_t nCut = 0; nCut < strStored.size(); nCut++) {
        CDataStream ssCut(strStored.data(), strStored.data() + nCut, STREAM_DISK, CLIENT_VERSION);
        CWalletTx wtxRead(pwalletA, MakeTx());
        EXPECT_THROW(ssCut >> wtxRead, std::ios_base::failure) << nCut;
        EXPECT_EQ(wtxRead.pwallet, nullptr);
    }
}

TEST(WalletTxTest, OrderPositionInAValueMap)
{
    StringMap mapValue;
    WriteOrderPos(-1, mapValue);
    EXPECT_TRUE(mapValue.empty());
    int64_t nPos = 0;
    ReadOrderPos(nPos, mapValue);
    EXPECT_EQ(nPos, -1);

    WriteOrderPos(9000000000LL, mapValue);
    EXPECT_EQ(mapValue.at("n"), "9000000000");
    ReadOrderPos(nPos, mapValue);
    EXPECT_EQ(nPos, 9000000000LL);

    // -1 leaves an existing entry alone.
    WriteOrderPos(-1, mapValue);
    EXPECT_EQ(mapValue.at("n"), "9000000000");
    WriteOrderPos(-5, mapValue);
    EXPECT_EQ(mapValue.at("n"), "-5");
}
