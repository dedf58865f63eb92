/*
 * Checks the parameter sets of the main, test and regression-test networks, and the rules for
 * choosing between them, against literal values. The selected network and the two argument maps
 * are global state, so the fixture saves the maps before a test and afterwards restores them,
 * selects main again and clears the cached data directory. A test either calls SelectParams
 * directly or fills the maps with Parse and lets SelectParamsFromCommandLine choose, then reads
 * the result through Params(). The table networkValues drives both the test of plain values and
 * the tests of the genesis block.
 */
#include "chainparams.h"

#include "core.h"
#include "key.h"
#include "protocol.h"
#include "util.h"
#include "utilstrencodings.h"
#include "utiltime.h"

#include "data/testnet_alert_key.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <fstream>
#include <string>
#include <vector>

namespace {

class ChainParamsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Parse and ReadConfigFile change the global maps in place. Without these copies, options
        // such as -regtest would reach whatever test runs next.
        mapArgsSaved = mapArgs;
        mapMultiArgsSaved = mapMultiArgs;
    }
    void TearDown() override
    {
        mapArgs = mapArgsSaved;
        mapMultiArgs = mapMultiArgsSaved;
        // The selection is held apart from the maps, so restoring them does not undo it.
        // MainBeforeAnySelection reads Params() without selecting first and relies on this line.
        SelectParams(CChainParams::MAIN_NETWORK);
        // The data directory depends on the network's subdirectory, so a path cached under another
        // network must not outlive the test.
        ClearDatadirCache();
    }

    // Puts a program name in front of the options, because parsing starts at the second element.
    // The pointers borrow from the strings in vArgs, which outlive the call.
    static void Parse(const std::vector<std::string>& vArgs)
    {
        std::vector<const char*> argv{"quarneld"};
        for (const std::string& str : vArgs)
            argv.push_back(str.c_str());
        ParseParameters(static_cast<int>(argv.size()), argv.data());
    }

    std::map<std::string, std::string> mapArgsSaved;
    std::map<std::string, std::vector<std::string>> mapMultiArgsSaved;
};

TEST_F(ChainParamsTest, MainBeforeAnySelection)
{
    // Every test leaves the main network selected, so this holds in any test order.
    EXPECT_EQ(Params().NetworkID(), CChainParams::MAIN_NETWORK);
    EXPECT_EQ(Params().DataSubdir(), "");
    EXPECT_FALSE(TestNet());
    EXPECT_TRUE(Params().RequireRPCPassword());
}

TEST_F(ChainParamsTest, SelectionFromCommandLine)
{
    // One command line and what must follow from it. fResult is the return value of the selection;
    // the remaining fields describe the network current afterwards, which for a refused line is
    // the main network selected at the top of the loop.
    struct Case {
        std::vector<std::string> vArgs;
        bool fResult;
        CChainParams::Network network;
        const char* pszSubdir;
        bool fTestNet;
        bool fRequirePassword;
    };
    // An option switched off, as -testnet=0 or -notestnet, counts as not given and may stand
    // beside the other network's option. Two options that are both on are refused in either order.
    const Case cases[] = {
        {{}, true, CChainParams::MAIN_NETWORK, "", false, true},
        {{"-testnet"}, true, CChainParams::TEST_NETWORK, "testnet", true, true},
        {{"-regtest"}, true, CChainParams::REGTEST_NETWORK, "regtest", false, false},
        {{"-testnet=0", "-regtest"}, true, CChainParams::REGTEST_NETWORK, "regtest", false, false},
        {{"-notestnet", "-regtest"}, true, CChainParams::REGTEST_NETWORK, "regtest", false, false},
        {{"-testnet", "-noregtest"}, true, CChainParams::TEST_NETWORK, "testnet", true, true},
        {{"-testnet", "-regtest"}, false, CChainParams::MAIN_NETWORK, "", false, true},
        {{"-regtest", "-testnet"}, false, CChainParams::MAIN_NETWORK, "", false, true},
    };
    for (const Case& c : cases) {
        // The refused rows depend on this reset. The first of them follows a row that ends on the
        // test network, so without it NetworkID() would still be TEST_NETWORK where MAIN_NETWORK
        // is expected.
        SelectParams(CChainParams::MAIN_NETWORK);
        // The rows hold only if parsing drops the options of the previous row: "-regtest" alone
        // comes right after "-testnet", and the two together would be refused.
        Parse(c.vArgs);
        EXPECT_EQ(SelectParamsFromCommandLine(), c.fResult);
        EXPECT_EQ(Params().NetworkID(), c.network);
        EXPECT_EQ(Params().DataSubdir(), c.pszSubdir);
        EXPECT_EQ(TestNet(), c.fTestNet);
        // RegTest() needs no column, being true for exactly one network. TestNet() is false there,
        // so code meant for both test networks has to ask both questions.
        EXPECT_EQ(RegTest(), c.network == CChainParams::REGTEST_NETWORK);
        EXPECT_EQ(Params().RequireRPCPassword(), c.fRequirePassword);
    }

    // A failed selection leaves the current network as it was.
    SelectParams(CChainParams::TEST_NETWORK);
    Parse({"-testnet", "-regtest"});
    EXPECT_FALSE(SelectParamsFromCommandLine());
    // Starting from the test network tells "left alone" apart from "reset to main", which the
    // refused rows above, starting from main, cannot do.
    EXPECT_EQ(Params().NetworkID(), CChainParams::TEST_NETWORK);
}

TEST_F(ChainParamsTest, ConflictThroughConfigurationFile)
{
    // The percent signs are replaced by random hex digits, so test runs going on at the same time
    // do not share a file.
    const boost::filesystem::path pathConf =
        boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("quarnel_%%%%%%%%.conf");
    {
        // The enclosing block closes the stream, which flushes the line to disk before
        // ReadConfigFile opens the file.
        std::ofstream file(pathConf.string());
        file << "testnet=1\n";
    }
    // The command line goes first because -conf names the file to read. The file then adds testnet
    // to maps that already hold -regtest, and the two clash just as they would on one command
    // line.
    Parse({"-regtest", "-conf=" + pathConf.string()});
    ReadConfigFile(mapArgs, mapMultiArgs);
    boost::filesystem::remove(pathConf);
    EXPECT_FALSE(SelectParamsFromCommandLine());
    EXPECT_EQ(Params().NetworkID(), CChainParams::MAIN_NETWORK);
}

TEST_F(ChainParamsTest, ProtocolSwitches)
{
    // Each row holds two independent checks, one of a height and one of a time; they share a row
    // only to save space.
    struct Case {
        CChainParams::Network network;
        int nHeight;
        bool fHeightOn;
        int64_t nTime;
        bool fTimeOn;
    };
    // The rows sit on both sides of each boundary: height 0 and time 1546336094 are still off,
    // height 1 and time 1546336095 are on. The regression-test network switches where main does,
    // although its own genesis block is dated 1411111111. On the test network both switches are on
    // even for height -1 and time 0.
    const Case cases[] = {
        {CChainParams::MAIN_NETWORK, 0, false, 1546336094, false},
        {CChainParams::MAIN_NETWORK, 1, true, 1546336095, true},
        {CChainParams::MAIN_NETWORK, -1, false, 0, false},
        {CChainParams::REGTEST_NETWORK, 0, false, 1546336094, false},
        {CChainParams::REGTEST_NETWORK, 1, true, 1546336095, true},
        {CChainParams::TEST_NETWORK, 0, true, 0, true},
        {CChainParams::TEST_NETWORK, -1, true, 1546336094, true},
    };
    for (const Case& c : cases) {
        SelectParams(c.network);
        EXPECT_EQ(IsHeightSwitchOn(c.nHeight), c.fHeightOn) << c.network << " " << c.nHeight;
        EXPECT_EQ(IsTimeSwitchOn(c.nTime), c.fTimeOn) << c.network << " " << c.nTime;
    }
}

TEST_F(ChainParamsTest, UnknownNetworkStopsTheProgram)
{
    // The statement runs in a child process, so ending the program there neither stops the test
    // run nor changes the network selected here.
    EXPECT_DEATH(SelectParams(static_cast<CChainParams::Network>(3)), "");
}

// Expected values of one network. The magic and the two extended-key prefixes are lower-case hex,
// as HexStr prints them. nBits is a target in compact form and is compared twice, with the
// network's easiest target and with the genesis header; nTime and nNonce belong to that header.
struct NetworkValues {
    CChainParams::Network network;
    const char* pszMagic;
    int nPeerPort;
    int nRPCPort;
    unsigned int nBits;
    uint32_t nTime;
    uint32_t nNonce;
    unsigned char chKeyPrefix, chScriptPrefix, chSecretPrefix;
    const char* pszExtPublic;
    const char* pszExtSecret;
    // 2147483647 is the largest 32-bit int, so on the two test networks no height lies above the
    // limit, while on main 304 already does.
    int nLastPowHeight;
    size_t nSeedHosts, nFixedSeeds;
};

// The two test networks share their address prefixes and RPC port, so an address does not tell
// them apart; magic, peer port, target and genesis header do.
const NetworkValues networkValues[] = {
    {CChainParams::MAIN_NETWORK, "71726e6c", 7867, 7866, 0x1e0fffff, 1546336094, 7933101, 55, 5, 176, "04887f1e",
     "048894ed", 303, 1, 1},
    {CChainParams::TEST_NETWORK, "31569ce7", 17867, 17866, 0x1f00ffff, 1546336094, 216178, 111, 196, 239, "043587cf",
     "04358394", 2147483647, 0, 0},
    {CChainParams::REGTEST_NETWORK, "7b92b3ee", 18444, 17866, 0x207fffff, 1411111111, 2, 111, 196, 239, "043587cf",
     "04358394", 2147483647, 0, 0},
};

TEST_F(ChainParamsTest, ValuesOfEachNetwork)
{
    for (const NetworkValues& v : networkValues) {
        SelectParams(v.network);
        const CChainParams& params = Params();
        // The four bytes are compared in stored order, so the result does not depend on the
        // machine's byte order.
        EXPECT_EQ(HexStr(params.NetMagic(), params.NetMagic() + 4), v.pszMagic) << v.network;
        EXPECT_EQ(params.DefaultPeerPort(), v.nPeerPort) << v.network;
        EXPECT_EQ(params.DefaultRPCPort(), v.nRPCPort) << v.network;
        EXPECT_EQ(params.EasiestTarget().GetCompact(), v.nBits) << v.network;
        // The parentheses build a vector of one element with the given value, so the prefix's
        // length is checked along with its byte.
        EXPECT_EQ(params.AddressPrefix(CChainParams::PREFIX_KEY_ADDRESS), std::vector<unsigned char>(1, v.chKeyPrefix));
        EXPECT_EQ(params.AddressPrefix(CChainParams::PREFIX_SCRIPT_ADDRESS),
                  std::vector<unsigned char>(1, v.chScriptPrefix));
        EXPECT_EQ(params.AddressPrefix(CChainParams::PREFIX_SECRET), std::vector<unsigned char>(1, v.chSecretPrefix));
        EXPECT_EQ(HexStr(params.AddressPrefix(CChainParams::PREFIX_EXT_PUBLIC)), v.pszExtPublic);
        EXPECT_EQ(HexStr(params.AddressPrefix(CChainParams::PREFIX_EXT_SECRET)), v.pszExtSecret);
        EXPECT_EQ(params.LastPowHeight(), v.nLastPowHeight) << v.network;
        EXPECT_EQ(params.SeedHosts().size(), v.nSeedHosts) << v.network;
        EXPECT_EQ(params.FixedSeeds().size(), v.nFixedSeeds) << v.network;

        const CBlock& genesis = params.GenesisBlock();
        EXPECT_EQ(genesis.nBits, v.nBits) << v.network;
        EXPECT_EQ(genesis.nTime, v.nTime) << v.network;
        EXPECT_EQ(genesis.nNonce, v.nNonce) << v.network;
        EXPECT_EQ(genesis.GetHash(), params.GenesisHash()) << v.network;
    }
}

TEST_F(ChainParamsTest, ProofOfWorkLimits)
{
    const uint256 allOnes = ~uint256(0);
    struct Case {
        CChainParams::Network network;
        unsigned int nShift;
    };
    // The limits are compared in full, since the compact form keeps just the leading bytes.
    // Shifting by 20 leaves 236 one bits, 30 bytes, written 0x1e0fffff. Shifting by 16 leaves 240,
    // whose leading ffffff would set the compact form's sign bit, so it is written one byte longer
    // as 0x1f00ffff.
    for (const Case& c : {Case{CChainParams::MAIN_NETWORK, 20}, Case{CChainParams::TEST_NETWORK, 16},
                          Case{CChainParams::REGTEST_NETWORK, 1}}) {
        SelectParams(c.network);
        EXPECT_EQ(Params().EasiestTarget().getuint256(), allOnes >> c.nShift) << c.network;
    }
}

TEST_F(ChainParamsTest, GenesisTransaction)
{
    for (const NetworkValues& v : networkValues) {
        SelectParams(v.network);
        const CBlock& genesis = Params().GenesisBlock();
        // Fatal on failure, because the next line indexes the vector.
        ASSERT_EQ(genesis.vtx.size(), 1u);
        const CTransaction& tx = genesis.vtx[0];
        EXPECT_EQ(tx.nVersion, 1);
        // The same on all three networks, even where the regression-test header carries another
        // time: the networks share one genesis transaction and differ in the header.
        EXPECT_EQ(tx.nTime, 1546336094u);
        EXPECT_EQ(tx.nLockTime, 0u);
        ASSERT_EQ(tx.vin.size(), 1u);
        EXPECT_TRUE(tx.vin[0].prevout.IsNull());
        EXPECT_EQ(tx.vin[0].nSequence, 0xFFFFFFFFu);
        // 486604799, the byte 4, and the text; 35 bytes.
        const std::string strText = "Bismillahir Rahmanir Raheem";
        // Read byte by byte: 04 pushes four bytes, ffff001d, which is 486604799 in little-endian
        // order; 01 pushes the single byte 04; 1b pushes the 27 characters of the text. That makes
        // 5 + 2 + 1 + 27 = 35 bytes.
        EXPECT_EQ(HexStr(tx.vin[0].scriptSig), "04ffff001d0104" "1b" + HexStr(strText.begin(), strText.end()));
        EXPECT_EQ(tx.vin[0].scriptSig.size(), 35u);
        ASSERT_EQ(tx.vout.size(), 1u);
        EXPECT_TRUE(tx.vout[0].IsEmpty());
        EXPECT_TRUE(genesis.vchBlockSig.empty());

        EXPECT_EQ(genesis.nVersion, 1);
        EXPECT_EQ(genesis.hashPrevBlock, uint256(0));
        // With a single transaction the merkle root is that transaction's hash. Comparing it with
        // main's root on each network then proves the transaction identical everywhere.
        EXPECT_EQ(genesis.hashMerkleRoot, tx.GetHash());
        EXPECT_EQ(genesis.hashMerkleRoot, MainGenesisMerkleRoot());
    }
}

TEST_F(ChainParamsTest, GenesisHashIsTheScryptHashOfTheHeader)
{
    for (const NetworkValues& v : networkValues) {
        SelectParams(v.network);
        const CBlock& genesis = Params().GenesisBlock();
        // The serialised header is 80 bytes: version 4, previous hash 32, merkle root 32, then
        // time, bits and nonce at 4 each.
        unsigned char header[80];
        genesis.GetHeaderBytes(header);
        EXPECT_EQ(Params().GenesisHash(), genesis.GetPoWHash()) << v.network;
        // Block identity is the proof-of-work hash here, not the double SHA-256 of the same 80
        // bytes; this fails if the two are mixed up.
        EXPECT_NE(Params().GenesisHash(), Hash(header, header + 80)) << v.network;
    }

    SelectParams(CChainParams::MAIN_NETWORK);
    EXPECT_EQ(Params().GenesisHash(), MainGenesisHash());
    EXPECT_EQ(MainGenesisHash().GetHex(), "00000105dd67183fe3ddb4872978716057279d5369c1c2339f36221a8b0992f1");
    EXPECT_EQ(MainGenesisMerkleRoot().GetHex(), "9fa2394dd2a4d43c299015e9bef1ef29f51e35415bd83fb390db77afd634fecf");
    // The main genesis header meets its own target (the test networks' need not).
    CBigNum bnTarget;
    bnTarget.SetCompact(Params().GenesisBlock().nBits);
    // In numbers, the hash begins 00000105 and the target 0x1e0fffff expands to 00000fffff
    // followed by zeros, so the hash is the smaller.
    EXPECT_LE(Params().GenesisHash(), bnTarget.getuint256());

    // The regression-test network has a genesis block of its own.
    SelectParams(CChainParams::REGTEST_NETWORK);
    const uint256 hashRegTest = Params().GenesisHash();
    SelectParams(CChainParams::TEST_NETWORK);
    EXPECT_NE(hashRegTest, Params().GenesisHash());
    EXPECT_NE(hashRegTest, MainGenesisHash());
}

TEST_F(ChainParamsTest, AlertKeys)
{
    SelectParams(CChainParams::MAIN_NETWORK);
    // Copied by value, because the selection changes before the keys are compared.
    const std::vector<unsigned char> vchMain = Params().AlertPublicKey();
    SelectParams(CChainParams::TEST_NETWORK);
    const std::vector<unsigned char> vchTest = Params().AlertPublicKey();
    SelectParams(CChainParams::REGTEST_NETWORK);
    EXPECT_EQ(Params().AlertPublicKey(), vchTest);

    for (const std::vector<unsigned char>& vch : {vchMain, vchTest}) {
        // An uncompressed public key is the marker byte 04 and two 32-byte coordinates, 65 bytes
        // in all. The size is asserted first since the next line reads vch[0].
        ASSERT_EQ(vch.size(), 65u);
        EXPECT_EQ(vch[0], 0x04);
        EXPECT_TRUE(CPubKey(vch).IsFullyValid());
    }
    EXPECT_NE(vchMain, vchTest);

    // The test network's private key kept with the tests signs for the test key only.
    const std::vector<unsigned char> vchSecret = ParseHex(pszTestNetAlertSecret);
    CKey key;
    // The last argument asks for the uncompressed form. A compressed public key has 33 bytes and
    // could not equal the 65-byte alert key.
    key.SetFromSecret(vchSecret.begin(), vchSecret.end(), false);
    ASSERT_TRUE(key.IsValid());
    EXPECT_TRUE(key.GetPubKey() == CPubKey(vchTest));
    // Any digest would serve, as long as the signing and both verifications use the same one.
    const uint256 hash = Hash(vchSecret.begin(), vchSecret.begin() + 1);
    std::vector<unsigned char> vchSig;
    ASSERT_TRUE(key.Sign(hash, vchSig));
    EXPECT_TRUE(CPubKey(vchTest).Verify(hash, vchSig));
    EXPECT_FALSE(CPubKey(vchMain).Verify(hash, vchSig));
}

TEST_F(ChainParamsTest, Seeds)
{
    SelectParams(CChainParams::MAIN_NETWORK);
    ASSERT_EQ(Params().SeedHosts().size(), 1u);
    EXPECT_EQ(Params().SeedHosts()[0].strName, "seed.quarnel.invalid");
    EXPECT_EQ(Params().SeedHosts()[0].strHost, "seed.quarnel.invalid");

    ASSERT_EQ(Params().FixedSeeds().size(), 1u);
    const CAddress& addr = Params().FixedSeeds()[0];
    EXPECT_TRUE(addr.IsIPv4());
    // Searching backwards from position 0 can match at the start alone, so this is a "begins with"
    // test that leaves the last number free.
    EXPECT_EQ(addr.ToStringIP().rfind("192.0.2.", 0), 0u) << addr.ToStringIP();
    EXPECT_EQ(addr.GetPort(), 7867);
    EXPECT_EQ(addr.nServices, 1u);
    EXPECT_EQ(addr.nLastTried, 0);
    // Between one and two weeks old when the parameters were built (before main).
    const int64_t nNow = GetTime();
    // The entry's time was fixed when the parameters were built, 604800 to 1209599 seconds back,
    // and the clock has moved on since. The upper bound therefore keeps holding, while the lower
    // one gets 3600 seconds of slack for a slow test run. The casts keep the arithmetic signed.
    EXPECT_LE((int64_t)addr.nTime, nNow - 604800);
    EXPECT_GE((int64_t)addr.nTime, nNow - 1209599 - 3600);
}

TEST_F(ChainParamsTest, CheckpointTable)
{
    const MapCheckpoints& checkpoints = MainNetCheckpoints();
    ASSERT_EQ(checkpoints.size(), 3u);
    EXPECT_EQ(checkpoints.at(0), MainGenesisHash());
    EXPECT_EQ(checkpoints.count(13500), 1u);
    // The map is ordered by height, so its last entry is the highest checkpoint.
    EXPECT_EQ(checkpoints.rbegin()->first, 29780);
    EXPECT_NE(checkpoints.at(13500), checkpoints.at(29780));
}

} // namespace
