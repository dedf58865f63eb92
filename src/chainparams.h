#ifndef QUARNEL_CHAINPARAMS_H
#define QUARNEL_CHAINPARAMS_H

// The per-network constants of the three block chains and the selection of one of
// them. Each network's object is built before main and never changed; after start-up
// has selected the network, every thread reads Params() without a lock.

#include "bignum.h"
#include "uint256.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class CAddress;
class CBlock;

// A DNS seed: a display name and the host whose address records list seed peers.
struct CDNSSeedData {
    std::string strName, strHost;
    CDNSSeedData(const std::string& strNameIn, const std::string& strHostIn) : strName(strNameIn), strHost(strHostIn) {}
};

// The 4 bytes that open every peer message and every block-file record.
typedef unsigned char MessageStartChars[4];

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

    // Index of the Base58Check version prefixes.
    enum PrefixKind {
        PREFIX_KEY_ADDRESS = 0,
        PREFIX_SCRIPT_ADDRESS = 1,
        PREFIX_SECRET = 2,
        PREFIX_EXT_PUBLIC = 3,
        PREFIX_EXT_SECRET = 4,

        MAX_PREFIX_KIND
    };

    // Virtual operations in slot order.
    virtual const CBlock& GenesisBlock() const = 0;
    virtual bool RequireRPCPassword() const { return true; }
    virtual Network NetworkID() const = 0;
    // Peers to try when no other address is known.
    virtual const std::vector<CAddress>& FixedSeeds() const = 0;

    const uint256& GenesisHash() const { return hashGenesisBlock; }
    const MessageStartChars& NetMagic() const { return netMagic; }
    // 65-byte uncompressed public key; only alerts signed by its private key are taken.
    const std::vector<unsigned char>& AlertPublicKey() const { return vchAlertPubKey; }
    int DefaultPeerPort() const { return nPeerPort; }
    int DefaultRPCPort() const { return nRPCDefaultPort; }
    // The easiest target a proof-of-work block may have.
    const CBigNum& EasiestTarget() const { return bnEasiestTarget; }
    // The network's subdirectory of the data directory; empty for the main network.
    const std::string& DataSubdir() const { return strDataSubdir; }
    const std::vector<CDNSSeedData>& SeedHosts() const { return vSeedHosts; }
    const std::vector<unsigned char>& AddressPrefix(PrefixKind type) const { return vchAddressPrefixes[type]; }
    // The last height at which a proof-of-work block is accepted.
    int LastPowHeight() const { return nLastPowHeight; }

protected:
    CChainParams() = default;
    CChainParams(const CChainParams&) = delete;
    CChainParams& operator=(const CChainParams&) = delete;

    uint256 hashGenesisBlock;
    MessageStartChars netMagic = {};
    std::vector<unsigned char> vchAlertPubKey;
    int nPeerPort = 0;
    int nRPCDefaultPort = 0;
    CBigNum bnEasiestTarget;
    std::string strDataSubdir;
    std::vector<CDNSSeedData> vSeedHosts;
    std::vector<unsigned char> vchAddressPrefixes[MAX_PREFIX_KIND];
    int nLastPowHeight = 0;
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

// The main network's genesis block hash and merkle root. The main parameters compute
// both from the genesis fields and stop the program before main when they differ.
uint256 MainGenesisHash();
uint256 MainGenesisMerkleRoot();

// Hard checkpoints of the main network: height -> block hash. Height 0 is the main genesis block. The entries at 13500 and
// 29780 are PLACEHOLDERS: the deployed chain's hashes are not available to this build,
// so a main-network chain built here stops at height 13499. The heights are real, so
// the block estimate (29780) is right. Replace the two hashes with the deployed chain's
// before running on the main network.
typedef std::map<int, uint256> MapCheckpoints;
const MapCheckpoints& MainNetCheckpoints();

#endif
