#include "chainparams.h"

#include "util.h"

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
        mapArgsSaved = mapArgs;
        mapMultiArgsSaved = mapMultiArgs;
    }
    void TearDown() override
    {
        mapArgs = mapArgsSaved;
        mapMultiArgs = mapMultiArgsSaved;
        SelectParams(CChainParams::MAIN_NETWORK);
        ClearDatadirCache();
    }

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
    struct Case {
        std::vector<std::string> vArgs;
        bool fResult;
        CChainParams::Network network;
        const char* pszSubdir;
        bool fTestNet;
        bool fRequirePassword;
    };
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
        SelectParams(CChainParams::MAIN_NETWORK);
        Parse(c.vArgs);
        EXPECT_EQ(SelectParamsFromCommandLine(), c.fResult);
        EXPECT_EQ(Params().NetworkID(), c.network);
        EXPECT_EQ(Params().DataSubdir(), c.pszSubdir);
        EXPECT_EQ(TestNet(), c.fTestNet);
        EXPECT_EQ(RegTest(), c.network == CChainParams::REGTEST_NETWORK);
        EXPECT_EQ(Params().RequireRPCPassword(), c.fRequirePassword);
    }

    // A failed selection leaves the current network as it was.
    SelectParams(CChainParams::TEST_NETWORK);
    Parse({"-testnet", "-regtest"});
    EXPECT_FALSE(SelectParamsFromCommandLine());
    EXPECT_EQ(Params().NetworkID(), CChainParams::TEST_NETWORK);
}

TEST_F(ChainParamsTest, ConflictThroughConfigurationFile)
{
    const boost::filesystem::path pathConf =
        boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("quarnel_%%%%%%%%.conf");
    {
        std::ofstream file(pathConf.string());
        file << "testnet=1\n";
    }
    Parse({"-regtest", "-conf=" + pathConf.string()});
    ReadConfigFile(mapArgs, mapMultiArgs);
    boost::filesystem::remove(pathConf);
    EXPECT_FALSE(SelectParamsFromCommandLine());
    EXPECT_EQ(Params().NetworkID(), CChainParams::MAIN_NETWORK);
}

TEST_F(ChainParamsTest, ProtocolSwitches)
{
    struct Case {
        CChainParams::Network network;
        int nHeight;
        bool fHeightOn;
        int64_t nTime;
        bool fTimeOn;
    };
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
    EXPECT_DEATH(SelectParams(static_cast<CChainParams::Network>(3)), "");
}

} // namespace
