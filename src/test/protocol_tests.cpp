#include "protocol.h"

#include "utilstrencodings.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

namespace {

CService Endpoint(const char* pszIP, unsigned short nPort)
{
    struct in_addr ip;
    inet_pton(AF_INET, pszIP, &ip);
    return CService(ip, nPort);
}

} // namespace

TEST(ProtocolTest, AddressDefaults)
{
    const CAddress addrEmpty;
    EXPECT_EQ(addrEmpty.nServices, (uint64_t)NODE_NETWORK);
    EXPECT_EQ(addrEmpty.nTime, 100000000u);
    EXPECT_EQ(addrEmpty.nLastTried, 0);

    const CAddress addr(Endpoint("192.0.2.7", 7867), 5);
    EXPECT_EQ(addr.nServices, 5u);
    EXPECT_EQ(addr.nTime, 100000000u);
    EXPECT_EQ(addr.ToStringIPPort(), "192.0.2.7:7867");
}

TEST(ProtocolTest, AddressSerializedForms)
{
    CAddress addr(Endpoint("192.0.2.7", 7867), 1);
    addr.nTime = 0x01020304;
    addr.nLastTried = 12345;
    const std::string strEndpoint = "00000000000000000000ffffc0000207" "1ebb";

    struct Case {
        int nType;
        int nVersion;
        std::string strHex;
        uint32_t nTimeRead;
    };
    const Case cases[] = {
        {STREAM_DISK, 160100, "64710200" "04030201" "0100000000000000" + strEndpoint, 0x01020304},
        {STREAM_NETWORK, 20001, "04030201" "0100000000000000" + strEndpoint, 0x01020304},
        {STREAM_NETWORK, 20000, "04030201" "0100000000000000" + strEndpoint, 0x01020304},
        {STREAM_NETWORK, 209, "0100000000000000" + strEndpoint, 100000000},
        {STREAM_HASH, 20001, "0100000000000000" + strEndpoint, 100000000},
    };
    for (const Case& c : cases) {
        CDataStream ss(c.nType, c.nVersion);
        ss << addr;
        EXPECT_EQ(HexStr(ss.begin(), ss.end()), c.strHex) << c.nType << " " << c.nVersion;
        EXPECT_EQ(ss.size(), ::GetSerializeSize(addr, c.nType, c.nVersion));

        CAddress addrRead;
        addrRead.nTime = 7;
        addrRead.nServices = 9;
        addrRead.nLastTried = 99;
        ss >> addrRead;
        EXPECT_TRUE(ss.empty());
        EXPECT_TRUE((CService)addrRead == (CService)addr);
        EXPECT_EQ(addrRead.nServices, 1u);
        EXPECT_EQ(addrRead.nTime, c.nTimeRead) << c.nType << " " << c.nVersion;
        EXPECT_EQ(addrRead.nLastTried, 0);
    }
}
