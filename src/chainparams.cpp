#include "chainparams.h"

#include "core.h"
#include "protocol.h"
#include "random.h"
#include "util.h"
#include "utilstrencodings.h"
#include "utiltime.h"

#include <array>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// One fixed seed as stored in the program: an IPv6 address (IPv4 in its mapped form)
// and a port in host byte order.
struct SeedSpec6 {
    uint8_t addr[16];
    uint16_t port;
};

// A documentation address (192.0.2.0/24) that never reaches a real host; replace it with
// the network's seed peers before release.
const std::array<SeedSpec6, 1> pnSeed6_main = {{
    {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xc0, 0x00, 0x02, 0x01}, 7867},
}};
const std::array<SeedSpec6, 0> pnSeed6_test = {};

// Fixed seeds are given a last-seen time between one and two weeks ago, so that the
// address manager prefers any address it has heard of more recently.
void convertSeed6(std::vector<CAddress>& vSeedsOut, const SeedSpec6* data, unsigned int count)
{
    const int64_t nOneWeek = 7 * 24 * 60 * 60;
    for (unsigned int i = 0; i < count; i++) {
        struct in6_addr ip;
        memcpy(&ip, data[i].addr, sizeof(ip));
        CAddress addr(CService(ip, data[i].port), NODE_NETWORK);
        addr.nTime = (uint32_t)(GetTime() - (int64_t)GetRand(nOneWeek) - nOneWeek);
        vSeedsOut.push_back(addr);
    }
}

// The main network's genesis block as its fields make it; the program refuses to start
// when the block built below hashes to anything else.
const char* const pszMainGenesisHash = "0x00000105dd67183fe3ddb4872978716057279d5369c1c2339f36221a8b0992f1";
const char* const pszMainGenesisMerkleRoot = "0x9fa2394dd2a4d43c299015e9bef1ef29f51e35415bd83fb390db77afd634fecf";

// Stops the program (also with assertions compiled out) naming the failed comparison.
#define GENESIS_CHECK(cond)                                                      \
    do {                                                                         \
        if (!(cond)) {                                                           \
            fprintf(stderr, "Genesis block check failed: %s\n", #cond);          \
            std::abort();                                                        \
        }                                                                        \
    } while (0)

class CMainParams : public CChainParams
{
public:
    CMainParams()
    {
        netMagic[0] = 'q';
        netMagic[1] = 'r';
        netMagic[2] = 'n';
        netMagic[3] = 'l';
        vchAlertPubKey = ParseHex("04672a40331dee062034aebf377ddfe87142eee34669a30c1bce0902242d707e814ae742078e51dde27a8eb0419d991dce9e1a57c067eae6f8c1ad93878882bd7c");
        nPeerPort = 7867;
        nRPCDefaultPort = 7866;
        bnEasiestTarget = CBigNum(~uint256(0) >> 20);
        strDataSubdir = "";

        // The same coinbase on every network; only the header fields differ.
        const char* pszTimestamp = "Bismillahir Rahmanir Raheem";
        CTransaction txNew;
        txNew.nVersion = 1;
        txNew.nTime = 1546336094;
        txNew.nLockTime = 0;
        txNew.vin.resize(1);
        txNew.vout.resize(1);
        txNew.vin[0].prevout.SetNull();
        txNew.vin[0].nSequence = 0xFFFFFFFF;
        // 486604799 as a script number, then a one-byte push of 4 (not OP_4), then the text.
        txNew.vin[0].scriptSig = CScript() << 486604799 << valtype(1, 4)
                                           << valtype((const unsigned char*)pszTimestamp,
                                                      (const unsigned char*)pszTimestamp + strlen(pszTimestamp));
        txNew.vout[0].SetEmpty();

        genesis.vtx.push_back(txNew);
        genesis.nVersion = 1;
        genesis.hashPrevBlock = uint256(0);
        genesis.hashMerkleRoot = genesis.BuildMerkleTree();
        genesis.nTime = 1546336094;
        genesis.nBits = bnEasiestTarget.GetCompact();
        genesis.nNonce = 7933101;
        hashGenesisBlock = genesis.GetHash();

        GENESIS_CHECK(hashGenesisBlock == uint256(pszMainGenesisHash));
        GENESIS_CHECK(genesis.hashMerkleRoot == uint256(pszMainGenesisMerkleRoot));

        vSeedHosts.push_back(CDNSSeedData("seed.quarnel.invalid", "seed.quarnel.invalid"));

        vchAddressPrefixes[PREFIX_KEY_ADDRESS] = std::vector<unsigned char>(1, 55);
        vchAddressPrefixes[PREFIX_SCRIPT_ADDRESS] = std::vector<unsigned char>(1, 5);
        vchAddressPrefixes[PREFIX_SECRET] = std::vector<unsigned char>(1, 176);
        vchAddressPrefixes[PREFIX_EXT_PUBLIC] = {0x04, 0x88, 0x7F, 0x1E};
        vchAddressPrefixes[PREFIX_EXT_SECRET] = {0x04, 0x88, 0x94, 0xED};

        convertSeed6(vFixedSeedAddrs, pnSeed6_main.data(), (unsigned int)pnSeed6_main.size());

        nLastPowHeight = 303;
    }

    const CBlock& GenesisBlock() const override { return genesis; }
    Network NetworkID() const override { return CChainParams::MAIN_NETWORK; }
    const std::vector<CAddress>& FixedSeeds() const override { return vFixedSeedAddrs; }

protected:
    CBlock genesis;
    std::vector<CAddress> vFixedSeedAddrs;
};

class CTestNetParams : public CMainParams
{
public:
    CTestNetParams()
    {
        netMagic[0] = 0x31;
        netMagic[1] = 0x56;
        netMagic[2] = 0x9c;
        netMagic[3] = 0xe7;
        vchAlertPubKey = ParseHex("04c7d484d6ef3ad5bbd793891d5e2b82e73f5a51bf99c52721feb912a7e38da753793ed6936af83086e4b98a12c7af99dda9e576925c2cd02c389380d8cf387bf9");
        nPeerPort = 17867;
        nRPCDefaultPort = 17866;
        strDataSubdir = "testnet";
        bnEasiestTarget = CBigNum(~uint256(0) >> 16);

        // Not checked against a constant: the test networks' genesis headers need not
        // meet their own targets.
        genesis.nBits = bnEasiestTarget.GetCompact();
        genesis.nNonce = 216178;
        hashGenesisBlock = genesis.GetHash();

        vFixedSeedAddrs.clear();
        vSeedHosts.clear();

        vchAddressPrefixes[PREFIX_KEY_ADDRESS] = std::vector<unsigned char>(1, 111);
        vchAddressPrefixes[PREFIX_SCRIPT_ADDRESS] = std::vector<unsigned char>(1, 196);
        vchAddressPrefixes[PREFIX_SECRET] = std::vector<unsigned char>(1, 239);
        vchAddressPrefixes[PREFIX_EXT_PUBLIC] = {0x04, 0x35, 0x87, 0xCF};
        vchAddressPrefixes[PREFIX_EXT_SECRET] = {0x04, 0x35, 0x83, 0x94};

        convertSeed6(vFixedSeedAddrs, pnSeed6_test.data(), (unsigned int)pnSeed6_test.size());

        // Proof of work never ends on the test network.
        nLastPowHeight = 0x7fffffff;
    }

    Network NetworkID() const override { return CChainParams::TEST_NETWORK; }
};

class CRegTestParams : public CTestNetParams
{
public:
    CRegTestParams()
    {
        netMagic[0] = 0x7b;
        netMagic[1] = 0x92;
        netMagic[2] = 0xb3;
        netMagic[3] = 0xee;
        bnEasiestTarget = CBigNum(~uint256(0) >> 1);
        genesis.nTime = 1411111111;
        genesis.nBits = bnEasiestTarget.GetCompact();
        genesis.nNonce = 2;
        hashGenesisBlock = genesis.GetHash();
        nPeerPort = 18444;
        strDataSubdir = "regtest";
        vSeedHosts.clear();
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
    SetDataDirNetwork(pCurrentParams->DataSubdir());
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

uint256 MainGenesisHash()
{
    return uint256(pszMainGenesisHash);
}

uint256 MainGenesisMerkleRoot()
{
    return uint256(pszMainGenesisMerkleRoot);
}

const MapCheckpoints& MainNetCheckpoints()
{
    // The two later hashes are placeholders (see the header): 13500 and 29780 in hex,
    // values no block can hash to in practice.
    static const MapCheckpoints mapCheckpoints = {
        {0, uint256(pszMainGenesisHash)},
        {13500, uint256("0x00000000000000000000000000000000000000000000000000000000000034bc")},
        {29780, uint256("0x0000000000000000000000000000000000000000000000000000000000007454")},
    };
    return mapCheckpoints;
}
