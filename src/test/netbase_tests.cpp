#include "netbase.h"
#include "serialize.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <set>
#include <vector>

namespace {

CNetAddr V4(const char* psz)
{
    struct in_addr a;
    EXPECT_EQ(inet_pton(AF_INET, psz, &a), 1);
    return CNetAddr(a);
}

CNetAddr V6(const char* psz)
{
    struct in6_addr a;
    EXPECT_EQ(inet_pton(AF_INET6, psz, &a), 1);
    return CNetAddr(a);
}

} // namespace

TEST(NetAddrTest, Ipv4IsMappedIntoIpv6)
{
    const CNetAddr a = V4("192.0.2.7");
    EXPECT_TRUE(a.IsIPv4());
    const unsigned char want[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 0, 2, 7};
    EXPECT_EQ(memcmp(a.GetRaw(), want, 16), 0);
    EXPECT_EQ(a, V6("::ffff:192.0.2.7"));
    EXPECT_EQ(a.ToStringIP(), "192.0.2.7");
    EXPECT_EQ(a.GetByte(0), 7u);
    EXPECT_FALSE(V6("2001:db8::1").IsIPv4());
    EXPECT_EQ(V6("2001:db8::1").ToStringIP(), "2001:db8::1");
    EXPECT_EQ(CNetAddr().ToStringIP(), "::");
}

TEST(NetAddrTest, OrderIsByUnsignedBytesFirstMostSignificant)
{
    EXPECT_LT(V6("::1"), V6("::2"));
    EXPECT_LT(V6("7fff::"), V6("8000::")); // unsigned: 0x80 sorts after 0x7f
    EXPECT_LT(V6("::ffff"), V6("1::"));
    EXPECT_FALSE(V4("10.0.0.1") < V4("10.0.0.1"));
    std::set<CNetAddr> set;
    set.insert(V4("10.0.0.1"));
    EXPECT_FALSE(set.insert(V4("10.0.0.1")).second);
    EXPECT_TRUE(set.insert(V4("10.0.0.2")).second);
}

TEST(ServiceTest, StoresAddressAndPortAndIgnoresPortAsAddress)
{
    struct in_addr a;
    inet_pton(AF_INET, "192.0.2.1", &a);
    const CService s1(a, 7867), s2(a, 7866);
    EXPECT_EQ(s1.GetPort(), 7867);
    EXPECT_NE(s1, s2);
    EXPECT_LT(s2, s1);
    EXPECT_EQ((const CNetAddr&)s1, (const CNetAddr&)s2);
    EXPECT_EQ(s1.ToString(), "192.0.2.1:7867");
    struct in6_addr b;
    inet_pton(AF_INET6, "2001:db8::5", &b);
    EXPECT_EQ(CService(b, 1).ToStringIPPort(), "[2001:db8::5]:1");
    EXPECT_EQ(CService(V4("192.0.2.1"), 7867), s1);
}

TEST(ServiceTest, SerializesAddressBytesThenPortBigEndian)
{
    struct in_addr a;
    inet_pton(AF_INET, "192.0.2.1", &a);
    const CService s(a, 0x1eba); // 7866
    CDataStream stream(STREAM_NETWORK, PROTOCOL_VERSION);
    s.Serialize(stream);
    ASSERT_EQ(stream.size(), 18u);
    EXPECT_EQ(s.GetSerializeSize(), 18u);
    EXPECT_EQ((unsigned char)stream[10], 0xff);
    EXPECT_EQ((unsigned char)stream[15], 1);
    EXPECT_EQ((unsigned char)stream[16], 0x1e);
    EXPECT_EQ((unsigned char)stream[17], 0xba);
    CService back;
    back.Unserialize(stream);
    EXPECT_EQ(back, s);
}
