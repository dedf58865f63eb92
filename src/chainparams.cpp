#include "chainparams.h"

#include "util.h"

#include <cassert>
#include <cstdlib>

namespace {

class CMainParams : public CChainParams
{
public:
    CMainParams()
    {
        strDataSubdir = "";
    }

    Network NetworkID() const override { return CChainParams::MAIN_NETWORK; }
};

class CTestNetParams : public CMainParams
{
public:
    CTestNetParams()
    {
        strDataSubdir = "testnet";
    }

    Network NetworkID() const override { return CChainParams::TEST_NETWORK; }
};

class CRegTestParams : public CTestNetParams
{
public:
    CRegTestParams()
    {
        strDataSubdir = "regtest";
    }

    bool RequireRPCPassword() const override { return false; }
    Network NetworkID() const override { return CChainParams::REGTEST_NETWORK; }
};

// Built on first use, so that code running during static initialisation in another
// file (a global that reads Params()) never sees an unbuilt object.
CMainParams& MainParams()
{
    static CMainParams mainParams;
    return mainParams;
}

CTestNetParams& TestNetParams()
{
    static CTestNetParams testNetParams;
    return testNetParams;
}

CRegTestParams& RegTestParams()
{
    static CRegTestParams regTestParams;
    return regTestParams;
}

const CChainParams* pCurrentParams = nullptr;

// All three are built before main runs.
const bool fParamsBuilt = (MainParams(), TestNetParams(), RegTestParams(), true);

} // namespace

const CChainParams& Params()
{
    return pCurrentParams ? *pCurrentParams : MainParams();
}

void SelectParams(CChainParams::Network network)
{
    switch (network) {
    case CChainParams::MAIN_NETWORK:
        pCurrentParams = &MainParams();
        break;
    case CChainParams::TEST_NETWORK:
        pCurrentParams = &TestNetParams();
        break;
    case CChainParams::REGTEST_NETWORK:
        pCurrentParams = &RegTestParams();
        break;
    default:
        assert(false && "unknown network");
        std::abort(); // also when assertions are compiled out
    }
}

bool SelectParamsFromCommandLine()
{
    const bool fRegTest = GetBoolArg("-regtest", false);
    const bool fTestNet = GetBoolArg("-testnet", false);
    if (fTestNet && fRegTest) return false;
    if (fTestNet)
        SelectParams(CChainParams::TEST_NETWORK);
    else if (fRegTest)
        SelectParams(CChainParams::REGTEST_NETWORK);
    else
        SelectParams(CChainParams::MAIN_NETWORK);
    return true;
}
