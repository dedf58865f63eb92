#ifndef QUARNEL_CHAINPARAMS_H
#define QUARNEL_CHAINPARAMS_H

// The per-network constants of the three block chains and the selection of one of
// them. Each network's object is built before main and never changed; after start-up
// has selected the network, every thread reads Params() without a lock.

#include <cstdint>
#include <string>

// Base of the parameter sets. CMainParams derives from it, CTestNetParams from
// CMainParams and CRegTestParams from CTestNetParams; each constructor starts from its
// parent's values and changes what differs. There is no virtual destructor: the
// objects are only ever destroyed as their own type.
class CChainParams
{
public:
    // Used as array indexes (the data-directory cache), so the values stay 0, 1, 2.
    enum Network {
        MAIN_NETWORK = 0,
        TEST_NETWORK = 1,
        REGTEST_NETWORK = 2,
    };

    // Virtual operations in slot order (GenesisBlock() comes first and FixedSeeds()
    // last once the block and address types are in).
    virtual bool RequireRPCPassword() const { return true; }
    virtual Network NetworkID() const = 0;

    // The network's subdirectory of the data directory; empty for the main network.
    const std::string& DataSubdir() const { return strDataSubdir; }

protected:
    CChainParams() = default;
    CChainParams(const CChainParams&) = delete;
    CChainParams& operator=(const CChainParams&) = delete;

    // Members in declaration order; the chain constants go around strDataSubdir.
    std::string strDataSubdir;
};

// The current network's parameters; the main network's before any selection.
const CChainParams& Params();

// Makes the given network current; any other value is a programming error (assert).
void SelectParams(CChainParams::Network network);

// Selects the network from -testnet and -regtest; false (and nothing selected) when
// both are set.
bool SelectParamsFromCommandLine();

// True only on the test network; the regression-test network answers false.
inline bool TestNet()
{
    return Params().NetworkID() == CChainParams::TEST_NETWORK;
}

inline bool RegTest()
{
    return Params().NetworkID() == CChainParams::REGTEST_NETWORK;
}

// Protocol switches between the old and the new rule sets. The test network runs the
// new rules from its start; the main and regression-test networks switch after the
// genesis block (height 0, time 1546336094).
inline bool IsHeightSwitchOn(int nHeight)
{
    return TestNet() || nHeight > 0;
}

inline bool IsTimeSwitchOn(int64_t nTime)
{
    return TestNet() || nTime > 1546336094;
}

#endif
