// Addresses (classification, groups, reachability, text forms, parsers), lookups that
// never reach a resolver, the proxy table, direct connects on loopback, and the SOCKS5
// client against a scripted proxy on loopback inside the test process.
#include "netbase.h"
#include "hash.h"
#include "serialize.h"
#include "test/log_capture.h"
#include "test/reset_hooks.h"
#include "utilstrencodings.h"
#include "utiltime.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// inet_pton does the parsing, so expected values don't depend on the lookup code under test. A bad
// literal is reported with its text.
CNetAddr V4(const char* psz)
{
    struct in_addr a;
    EXPECT_EQ(inet_pton(AF_INET, psz, &a), 1) << psz;
    return CNetAddr(a);
}

CNetAddr V6(const char* psz)
{
    struct in6_addr a;
    EXPECT_EQ(inet_pton(AF_INET6, psz, &a), 1) << psz;
    return CNetAddr(a);
}

// Numeric text (either family) or a Tor/I2P name.
CNetAddr Addr(const std::string& str)
{
    // The overlay names must be tried first: they hold no colon, so they would otherwise go to V4
    // and be reported as bad literals.
    CNetAddr addr;
    if (addr.SetSpecial(str))
        return addr;
    return str.find(':') != std::string::npos ? V6(str.c_str()) : V4(str.c_str());
}

const std::string strOnion = "pg6mmjiyjmcrsslvykfwnntlaru7p5sv.onion"; // 20 bytes: too long
// Sixteen base32 characters carry 80 bits, ten bytes, which fill the address exactly behind a
// six-byte prefix. strOnion has 32 characters, 160 bits, and cannot fit.
const std::string strTor = "aaaqeayeaudaocaj.onion";                   // bytes 00 01 02 ... 09
const std::string strI2P = "aaaqeayeaudaocaj.oc.b32.i2p";

std::string Hex(const std::vector<unsigned char>& vch)
{
    return HexStr(vch.begin(), vch.end());
}

} // namespace

TEST(NetAddrTest, Ipv4IsMappedIntoIpv6)
{
    const CNetAddr a = V4("192.0.2.7");
    EXPECT_TRUE(a.IsIPv4());
    const unsigned char want[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 0, 2, 7};
    EXPECT_EQ(memcmp(a.GetRaw(), want, 16), 0);
    // inet_pton writes the mapped form out itself here, so building from four bytes and building
    // from sixteen must end in the same address.
    EXPECT_EQ(a, V6("::ffff:192.0.2.7"));
    EXPECT_EQ(a.ToStringIP(), "192.0.2.7");
    // GetByte counts from the end of the address: byte 0 is the last octet, 7, not the first.
    EXPECT_EQ(a.GetByte(0), 7u);
    EXPECT_FALSE(V6("2001:db8::1").IsIPv4());
    EXPECT_EQ(V6("2001:db8::1").ToStringIP(), "2001:db8::1");
    EXPECT_EQ(CNetAddr().ToStringIP(), "::");
    struct in_addr back;
    EXPECT_TRUE(a.GetInAddr(&back));
    EXPECT_EQ(CNetAddr(back), a);
    // An address outside the mapped range has no IPv4 form, and the false return is how a caller
    // learns this.
    EXPECT_FALSE(V6("2a01::1").GetInAddr(&back));
}

TEST(NetAddrTest, OrderIsByUnsignedBytesFirstMostSignificant)
{
    EXPECT_LT(V6("::1"), V6("::2"));
    EXPECT_LT(V6("7fff::"), V6("8000::")); // unsigned: 0x80 sorts after 0x7f
    // ::ffff has its set bits in the last two bytes and 1:: has a 1 in the second byte, so the
    // earlier byte decides although its value is smaller.
    EXPECT_LT(V6("::ffff"), V6("1::"));
    EXPECT_FALSE(V4("10.0.0.1") < V4("10.0.0.1"));
    std::set<CNetAddr> set;
    set.insert(V4("10.0.0.1"));
    // std::set treats two keys as equal when neither sorts before the other, so a refused insert
    // shows that the order agrees with equality.
    EXPECT_FALSE(set.insert(V4("10.0.0.1")).second);
    EXPECT_TRUE(set.insert(V4("10.0.0.2")).second);
}

TEST(NetAddrTest, Classification)
{
    struct Case {
        std::string strAddr;
        bool fValid;
        bool fRoutable;
        bool fLocal;
        bool fMulticast;
        // Addresses that are not routable report NETWORK_UNROUTABLE whatever their family. The
        // tunnel and translation forms report NETWORK_IPV6 even when they embed an IPv4 address.
        Network net;
    };
    const Case cases[] = {
        {"1.2.3.4", true, true, false, false, NETWORK_IPV4},
        {"10.1.2.3", true, false, false, false, NETWORK_UNROUTABLE},
        {"172.16.0.1", true, false, false, false, NETWORK_UNROUTABLE},
        {"172.31.255.1", true, false, false, false, NETWORK_UNROUTABLE},
        {"172.32.0.1", true, true, false, false, NETWORK_IPV4},
        {"192.168.1.1", true, false, false, false, NETWORK_UNROUTABLE},
        {"169.254.1.1", true, false, false, false, NETWORK_UNROUTABLE},
        {"127.0.0.1", true, false, true, false, NETWORK_UNROUTABLE},
        {"0.1.2.3", true, false, true, false, NETWORK_UNROUTABLE},
        {"224.0.0.1", true, true, false, true, NETWORK_IPV4},
        {"0.0.0.0", false, false, true, false, NETWORK_UNROUTABLE},
        {"255.255.255.255", false, false, false, false, NETWORK_UNROUTABLE},
        {"::", false, false, false, false, NETWORK_UNROUTABLE},
        {"::1", true, false, true, false, NETWORK_UNROUTABLE},
        {"ff02::1", true, true, false, true, NETWORK_IPV6},
        {"fe80::1", true, false, false, false, NETWORK_UNROUTABLE},
        {"fc00::1", true, false, false, false, NETWORK_UNROUTABLE},
        {"2001:10::1", true, false, false, false, NETWORK_UNROUTABLE},
        {"2001:db8::1", false, false, false, false, NETWORK_UNROUTABLE},
        {"::ff:ff01:203:400:0", false, false, false, false, NETWORK_UNROUTABLE}, // mapped prefix 3 bytes late
        {"2a01::1", true, true, false, false, NETWORK_IPV6},
        {"2002:102:304::1", true, true, false, false, NETWORK_IPV6},  // 6to4
        {"2001::1", true, true, false, false, NETWORK_IPV6},          // Teredo
        {"64:ff9b::102:304", true, true, false, false, NETWORK_IPV6}, // RFC 6052
        {"::ffff:0:102:304", true, true, false, false, NETWORK_IPV6}, // RFC 6145
        {strTor, true, true, false, false, NETWORK_TOR},
        {strI2P, true, true, false, false, NETWORK_I2P},
    };
    // The checks are EXPECTs with the address streamed in, so one run reports every wrong row by
    // name instead of stopping at the first.
    for (const Case& c : cases) {
        const CNetAddr addr = Addr(c.strAddr);
        EXPECT_EQ(addr.IsValid(), c.fValid) << c.strAddr;
        EXPECT_EQ(addr.IsRoutable(), c.fRoutable) << c.strAddr;
        EXPECT_EQ(addr.IsLocal(), c.fLocal) << c.strAddr;
        EXPECT_EQ(addr.IsMulticast(), c.fMulticast) << c.strAddr;
        EXPECT_EQ(addr.GetNetwork(), c.net) << c.strAddr;
    }
}

TEST(NetAddrTest, SpecialRanges)
{
    // Each address with exactly the range predicates that hold for it.
    struct Case {
        std::string strAddr;
        std::set<std::string> setTrue;
    };
    // The pairs of near neighbours pin the prefix lengths: 2001:1f::1 is the last block inside
    // 2001:10::/28 and 2001:20::1 the first one past it. The overlay rows also match RFC4193
    // because their prefix starts with fd, yet they count as neither IPv4 nor IPv6.
    const Case cases[] = {
        {"10.0.0.1", {"IPv4", "RFC1918"}},
        {"169.254.3.3", {"IPv4", "RFC3927"}},
        {"2001:db8::1", {"IPv6", "RFC3849"}},
        {"2002::1", {"IPv6", "RFC3964"}},
        {"64:ff9b::1", {"IPv6", "RFC6052"}},
        {"2001::1", {"IPv6", "RFC4380"}},
        {"fe80::1", {"IPv6", "RFC4862"}},
        {"fe80:0:0:1::1", {"IPv6"}}, // outside fe80::/64
        {"fd00::1", {"IPv6", "RFC4193"}},
        {"::ffff:0:1.2.3.4", {"IPv6", "RFC6145"}},
        {"2001:1f::1", {"IPv6", "RFC4843"}},
        {"2001:20::1", {"IPv6"}},
        {strTor, {"Tor", "RFC4193"}},
        {strI2P, {"I2P", "RFC4193"}},
    };
    for (const Case& c : cases) {
        const CNetAddr a = Addr(c.strAddr);
        const std::pair<std::string, bool> results[] = {
            {"IPv4", a.IsIPv4()},       {"IPv6", a.IsIPv6()},       {"Tor", a.IsTor()},
            {"I2P", a.IsI2P()},         {"RFC1918", a.IsRFC1918()}, {"RFC3927", a.IsRFC3927()},
            {"RFC3849", a.IsRFC3849()}, {"RFC3964", a.IsRFC3964()}, {"RFC6052", a.IsRFC6052()},
            {"RFC4380", a.IsRFC4380()}, {"RFC4862", a.IsRFC4862()}, {"RFC4193", a.IsRFC4193()},
            {"RFC6145", a.IsRFC6145()}, {"RFC4843", a.IsRFC4843()},
        };
        // The comparison works in both directions: a listed predicate must be true and an unlisted
        // one must be false, so a range that grows too wide fails as well.
        for (const auto& r : results)
            EXPECT_EQ(r.second, c.setTrue.count(r.first) > 0) << c.strAddr << " " << r.first;
    }
}

TEST(NetAddrTest, GroupsAreClassByteAndLeadingBits)
{
    struct Case {
        std::string strAddr;
        std::string strGroupHex;
    };
    // IPv4 keeps 16 bits and IPv6 normally 32, so 2a01:4f8:1:2::1 gives 2a0104f8. 2011:470:abcd::1
    // keeps 36: its fifth byte ab has the low four bits set and becomes af. The Teredo row inverts
    // fe fd to 01 02, which puts it in the same group as 1.2.3.4.
    const Case cases[] = {
        {"1.2.3.4", "010102"},
        {"1.2.200.200", "010102"},
        {"10.0.0.1", "00"},
        {"127.0.0.1", "00"},
        {"::ffff:0:1.2.3.4", "010102"},   // RFC 6145: the embedded IPv4 /16
        {"64:ff9b::1.2.3.4", "010102"},   // RFC 6052
        {"2002:102:304::1", "010102"},    // 6to4
        {"2001::fefd:1234", "010102"},    // Teredo: the complement of the client's /16
        {"2011:470:abcd::1", "0220110470af"},
        {"2001:470:abcd::1", "0220010470"},
        {"2a01:4f8:1:2::1", "022a0104f8"},
        {strTor, "03" "0f"}, // byte 6 (00) with its low four bits set
        {strI2P, "04" "0f"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Hex(Addr(c.strAddr).GetGroup()), c.strGroupHex) << c.strAddr;

    // A Tor name whose byte 6 is 0xa5 keeps only its top four bits.
    CNetAddr tor = Addr(strTor);
    // The name is edited as raw bytes because only byte 6 should change. The six prefix bytes
    // stay, so the address still classifies as Tor, and a5 with its low four bits set gives af.
    unsigned char raw[16];
    memcpy(raw, tor.GetRaw(), 16);
    raw[6] = 0xa5;
    tor.SetRaw(raw);
    EXPECT_EQ(Hex(tor.GetGroup()), "03af");
}

TEST(NetAddrTest, ReachabilityFromPartner)
{
    struct Case {
        std::string strOurs;
        std::string strPartner; // "" for no partner
        // The scores in the table run from 0, when our own address is not routable, to 6, for an
        // overlay address and a partner on the same overlay or none at all.
        int nReach;
    };
    const Case cases[] = {
        {"1.2.3.4", "2a01::1", 4},          {"2002:102:304::1", "2a01::1", 3}, {"2a02::5", "2a01::1", 5},
        {"2001::1", "2a01::1", 2},          {strTor, "2a01::1", 1},            {strTor, strTor, 6},
        {strTor, "1.2.3.4", 1},             {"1.2.3.4", strTor, 4},            {"2a02::5", strTor, 1},
        {strI2P, strI2P, 6},                {"1.2.3.4", strI2P, 1},            {"1.2.3.4", "5.6.7.8", 4},
        {"2a02::5", "5.6.7.8", 1},          {"1.2.3.4", "2001::9", 4},         {"2a02::5", "2001::9", 3},
        {"2001::1", "2001::9", 2},          {strTor, "2001::9", 1},            {"2a02::5", "", 3},
        {strTor, "", 6},                    {strI2P, "", 6},                   {"1.2.3.4", "", 4},
        {"2001::1", "", 2},                 {"1.2.3.4", "10.0.0.1", 4},        {"2a02::5", "10.0.0.1", 3},
        {"10.0.0.1", "1.2.3.4", 0},         {"::1", "", 0},
    };
    for (const Case& c : cases) {
        const CNetAddr ours = Addr(c.strOurs);
        // No partner is passed as a null pointer, not as an all-zero address, and
        // GetReachabilityFrom must accept it.
        if (c.strPartner.empty()) {
            EXPECT_EQ(ours.GetReachabilityFrom(nullptr), c.nReach) << c.strOurs;
        } else {
            const CNetAddr partner = Addr(c.strPartner);
            EXPECT_EQ(ours.GetReachabilityFrom(&partner), c.nReach) << c.strOurs << " from " << c.strPartner;
        }
    }
}

TEST(NetAddrTest, OverlayNamesAndText)
{
    CNetAddr tor;
    ASSERT_TRUE(tor.SetSpecial(strTor));
    EXPECT_TRUE(tor.IsTor());
    // Six fixed prefix bytes mark the address as Tor, and the ten bytes decoded from the name
    // follow them.
    const unsigned char want[16] = {0xFD, 0x87, 0xD8, 0x7E, 0xEB, 0x43, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(memcmp(tor.GetRaw(), want, 16), 0);
    EXPECT_EQ(tor.ToStringIP(), strTor);
    // An overlay name holds no colon, so the port is appended without the brackets that IPv6 text
    // needs.
    EXPECT_EQ(CService(tor, 7867).ToStringIPPort(), strTor + ":7867");

    // Upper case decodes and prints back in lower case.
    CNetAddr upper;
    ASSERT_TRUE(upper.SetSpecial("AAAQEAYEAUDAOCAJ.onion"));
    EXPECT_EQ(upper, tor);

    CNetAddr i2p;
    ASSERT_TRUE(i2p.SetSpecial(strI2P));
    EXPECT_TRUE(i2p.IsI2P());
    EXPECT_EQ(i2p.ToStringIP(), strI2P);
    EXPECT_EQ(CService(i2p, 1).ToString(), strI2P + ":1");

    // Refused names leave the address alone.
    const std::string refused[] = {strOnion, ".onion", "aaaqeayeaudaoc.onion", ".oc.b32.i2p", "aaaqeayeaudaocaj.i2p",
                                   "aaaqeayeaudaocaj.onion.com", "1.2.3.4"};
    // Each row fails for its own reason: 20 bytes instead of ten, no characters at all, 14
    // characters that decode to only eight bytes, the I2P suffix cut short, a suffix that is not
    // at the end, and a plain numeric address.
    for (const std::string& str : refused) {
        CNetAddr addr = V4("1.2.3.4");
        EXPECT_FALSE(addr.SetSpecial(str)) << str;
        EXPECT_EQ(addr, V4("1.2.3.4")) << str;
    }

    EXPECT_EQ(CService(V4("1.2.3.4"), 7867).ToStringIPPort(), "1.2.3.4:7867");
    // Without brackets the port could be read as one more group of the address.
    EXPECT_EQ(CService(V6("2a01::1"), 7867).ToStringIPPort(), "[2a01::1]:7867");
    EXPECT_EQ(CService(V6("2a01::1"), 7867).ToStringPort(), "7867");
}

TEST(NetAddrTest, KeyAndHash)
{
    const CService s(V4("1.2.3.4"), 0x1ebb);
    // The key is the 16 address bytes followed by the port with its high byte first, so port 7867
    // ends it as 1e bb.
    EXPECT_EQ(Hex(s.GetKey()), "00000000000000000000ffff01020304" "1ebb");
    // The hash is the first 8 digest bytes of the 16 address bytes, little-endian.
    const uint256 digest = Hash(s.GetRaw(), s.GetRaw() + 16);
    uint64_t nWant = 0;
    memcpy(&nWant, digest.begin(), 8);
    // The port takes no part: s carries one, yet its hash equals the digest of the address bytes
    // alone.
    EXPECT_EQ(s.GetHash(), nWant);
    EXPECT_NE(V4("1.2.3.4").GetHash(), V4("1.2.3.5").GetHash());
}

TEST(NetAddrTest, ParseNetwork)
{
    // Matching ignores case. NETWORK_UNROUTABLE doubles as the answer for unknown text, and
    // "onion" is such text because the network is called "tor".
    EXPECT_EQ(ParseNetwork("ipv4"), NETWORK_IPV4);
    EXPECT_EQ(ParseNetwork("IPv6"), NETWORK_IPV6);
    EXPECT_EQ(ParseNetwork("IPV6"), NETWORK_IPV6);
    EXPECT_EQ(ParseNetwork("Tor"), NETWORK_TOR);
    EXPECT_EQ(ParseNetwork("i2p"), NETWORK_I2P);
    EXPECT_EQ(ParseNetwork("onion"), NETWORK_UNROUTABLE);
    EXPECT_EQ(ParseNetwork(""), NETWORK_UNROUTABLE);
}

TEST(NetAddrTest, SplitHostPort)
{
    struct Case {
        std::string strIn;
        std::string strHost;
        int nPort; // 1 = unchanged default
    };
    // A tail after the last colon counts as a port only when the host is bracketed or has no other
    // colon, which is why 2a01::1:80 stays whole. "node:70000" loses its tail but keeps the
    // default port, since the number is out of range. "node:abc", "node:-1" and 2147483648, one
    // more than a signed 32-bit integer holds, leave the whole text as the host.
    const Case cases[] = {
        {"1.2.3.4:7867", "1.2.3.4", 7867},
        {"[::1]:7867", "::1", 7867},
        {"::1", "::1", 1},
        {"[::1]", "::1", 1},
        {"node:0", "node", 1},
        {"node:65535", "node", 65535},
        {"node:65536", "node", 1},
        {"node:70000", "node", 1},
        {"node:-1", "node:-1", 1},
        {"node:abc", "node:abc", 1},
        {"node:12ab", "node:12ab", 1},
        {"node:", "node", 1},
        {":7867", "", 7867},
        {"node", "node", 1},
        {"", "", 1},
        {"node:2147483648", "node:2147483648", 1},
        {"node:4294975163", "node:4294975163", 1}, // 2^32 + 7867 does not wrap into a port
        {"[2a01::1]:80", "2a01::1", 80},
        {"2a01::1:80", "2a01::1:80", 1},
        {"[node]:x", "[node]:x", 1},
    };
    for (const Case& c : cases) {
        // Both outputs start with marker values: the port must keep its 1 when no usable port is
        // given, while the host must be overwritten in every row, even by an empty string.
        int nPort = 1;
        std::string strHost = "unchanged";
        SplitHostPort(c.strIn, nPort, strHost);
        EXPECT_EQ(strHost, c.strHost) << c.strIn;
        EXPECT_EQ(nPort, c.nPort) << c.strIn;
    }
}

TEST(ServiceTest, StoresAddressAndPortAndIgnoresPortAsAddress)
{
    struct in_addr a;
    inet_pton(AF_INET, "192.0.2.1", &a);
    const CService s1(a, 7867), s2(a, 7866);
    EXPECT_EQ(s1.GetPort(), 7867);
    EXPECT_NE(s1, s2);
    EXPECT_LT(s2, s1);
    // The casts select the comparison of the base class, which sees the address only, so two
    // services that differ in port compare equal here.
    EXPECT_EQ((const CNetAddr&)s1, (const CNetAddr&)s2);
    EXPECT_EQ(s1.ToString(), "192.0.2.1:7867");
    struct in6_addr b;
    inet_pton(AF_INET6, "2001:db8::5", &b);
    EXPECT_EQ(CService(b, 1).ToStringIPPort(), "[2001:db8::5]:1");
    EXPECT_EQ(CService(V4("192.0.2.1"), 7867), s1);
    // The address orders first, the port only between equal addresses.
    EXPECT_LT(CService(V4("192.0.2.1"), 9), CService(V4("192.0.2.2"), 1));
}

TEST(ServiceTest, SerializesAddressBytesThenPortBigEndian)
{
    struct in_addr a;
    inet_pton(AF_INET, "192.0.2.1", &a);
    const CService s(a, 0x1eba); // 7866
    CDataStream stream(STREAM_NETWORK, PROTOCOL_VERSION);
    s.Serialize(stream);
    // Sixteen address bytes and two port bytes, with no length prefix or family tag: an IPv4
    // address travels in its mapped form.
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

TEST(ServiceTest, SocketAddressForms)
{
    struct sockaddr_storage ss;
    // The length is passed in as the buffer size and comes back as the size written, so it has to
    // be set again before each call.
    socklen_t len = sizeof(ss);
    const CService v4(V4("1.2.3.4"), 7867);
    ASSERT_TRUE(v4.GetSockAddr((struct sockaddr*)&ss, &len));
    EXPECT_EQ(len, (socklen_t)sizeof(struct sockaddr_in));
    const struct sockaddr_in* pin = (const struct sockaddr_in*)&ss;
    EXPECT_EQ(pin->sin_family, AF_INET);
    EXPECT_EQ(ntohs(pin->sin_port), 7867);
    EXPECT_EQ(CService(*pin), v4);

    // After the IPv4 call the length holds the smaller IPv4 size, and an IPv6 address would no
    // longer fit.
    len = sizeof(ss);
    const CService v6(V6("2a01::1"), 80);
    ASSERT_TRUE(v6.GetSockAddr((struct sockaddr*)&ss, &len));
    EXPECT_EQ(len, (socklen_t)sizeof(struct sockaddr_in6));
    CService back;
    ASSERT_TRUE(back.SetSockAddr((const struct sockaddr*)&ss));
    EXPECT_EQ(back, v6);

    // Tor cannot be connected to directly; a 15-byte buffer is too small for IPv4.
    len = sizeof(ss);
    EXPECT_FALSE(CService(Addr(strTor), 1).GetSockAddr((struct sockaddr*)&ss, &len));
    len = 15;
    EXPECT_FALSE(v4.GetSockAddr((struct sockaddr*)&ss, &len));

    struct sockaddr_un sun;
    memset(&sun, 0, sizeof(sun));
    sun.sun_family = AF_UNIX;
    EXPECT_FALSE(back.SetSockAddr((const struct sockaddr*)&sun));
    // A family other than IPv4 or IPv6 is refused before anything is written: back still holds the
    // address from the successful call above.
    EXPECT_EQ(back, v6);
}

TEST(LookupTest, NumericLookups)
{
    CService addr;
    // The last argument is the default port. It applies only when the text carries none, so it is
    // ignored here and shows up as :1 in the next lookup.
    ASSERT_TRUE(LookupNumeric("1.2.3.4:7867", addr, 1));
    EXPECT_EQ(addr.ToString(), "1.2.3.4:7867");
    ASSERT_TRUE(LookupNumeric("1.2.3.4", addr, 1));
    EXPECT_EQ(addr.ToString(), "1.2.3.4:1");
    ASSERT_TRUE(LookupNumeric("[2a01::1]:80", addr, 1));
    EXPECT_EQ(addr.ToString(), "[2a01::1]:80");

    // A name would resolve through the hosts file if the resolver were asked; numeric
    // lookups never ask it, so every name fails and the output stays as it was.
    const char* names[] = {"localhost", "localhost:7867", "seed.quarnel.invalid", "1.2.3.4.5", ""};
    for (const char* psz : names) {
        // The output starts from a value that none of the names could produce, so a failed lookup
        // that still wrote to it would be noticed.
        CService out(V4("9.9.9.9"), 9);
        EXPECT_FALSE(LookupNumeric(psz, out, 1)) << psz;
        EXPECT_EQ(out, CService(V4("9.9.9.9"), 9)) << psz;
    }
    std::vector<CNetAddr> vIP;
    EXPECT_FALSE(LookupHost("localhost", vIP, 0, false));
    EXPECT_FALSE(LookupHost("", vIP, 0, false));
    // Three entries to begin with, so that a failed lookup which cleared or resized the vector
    // would show in its size.
    std::vector<CService> vAddr(3);
    EXPECT_FALSE(Lookup("", vAddr, 1, false));
    EXPECT_EQ(vAddr.size(), 3u);

    // The brackets are stripped before parsing, and the result holds the one address only.
    ASSERT_TRUE(LookupHost("[::1]", vIP, 0, false));
    ASSERT_EQ(vIP.size(), 1u);
    EXPECT_EQ(vIP[0], V6("::1"));

    // Overlay names resolve without the resolver.
    ASSERT_TRUE(LookupHost(strTor.c_str(), vIP, 0, false));
    EXPECT_TRUE(vIP[0].IsTor());
    // The port in the text wins over the default 1, and the three old entries are replaced, not
    // added to.
    ASSERT_TRUE(Lookup((strTor + ":9").c_str(), vAddr, 1, false));
    ASSERT_EQ(vAddr.size(), 1u);
    EXPECT_EQ(vAddr[0].ToString(), strTor + ":9");

    // The text constructors never resolve unless asked.
    EXPECT_EQ(CNetAddr("localhost"), CNetAddr());
    EXPECT_EQ(CNetAddr("1.2.3.4"), V4("1.2.3.4"));
    // Text that can't be parsed leaves a default-constructed object, port included: the 5 is not
    // kept.
    EXPECT_EQ(CService("localhost:5"), CService());
    EXPECT_EQ(CService("1.2.3.4", 7867), CService(V4("1.2.3.4"), 7867));
    EXPECT_EQ(CService(std::string("[::1]:5")), CService(V6("::1"), 5));
}

// Proxies are set through free functions and so outlast a test. Resetting on both sides keeps a
// test from seeing earlier entries and from leaving its own behind, which would send later
// connects to a proxy that is gone.
class ProxyTest : public ::testing::Test
{
protected:
    void SetUp() override { ResetProxiesForTests(); }
    void TearDown() override { ResetProxiesForTests(); }
};

TEST_F(ProxyTest, ProxyTable)
{
    proxyType proxy;
    EXPECT_FALSE(GetProxy(NETWORK_IPV4, proxy));
    EXPECT_FALSE(HaveNameProxy());
    // While some network has no proxy, the all-zero address counts as a proxy.
    EXPECT_TRUE(IsProxy(CNetAddr()));

    const CService p1(V4("127.0.0.1"), 9050);
    ASSERT_TRUE(SetProxy(NETWORK_IPV4, p1));
    // An invalid address is refused and, as the next lines show, the entry set before it stays in
    // place.
    EXPECT_FALSE(SetProxy(NETWORK_IPV4, CService(V4("0.0.0.0"), 9050)));
    ASSERT_TRUE(GetProxy(NETWORK_IPV4, proxy));
    EXPECT_EQ(proxy, p1);
    EXPECT_FALSE(GetProxy(NETWORK_IPV6, proxy));
    EXPECT_EQ(proxy, p1); // unchanged on failure

    EXPECT_TRUE(IsProxy(V4("127.0.0.1"))); // any port
    EXPECT_FALSE(IsProxy(V4("127.0.0.2")));

    EXPECT_FALSE(SetNameProxy(CService()));
    EXPECT_FALSE(HaveNameProxy());
    // Port 9051 differs from the 9050 used for the networks, so the check below can tell that the
    // name proxy is stored separately.
    ASSERT_TRUE(SetNameProxy(CService(V4("127.0.0.1"), 9051)));
    EXPECT_TRUE(HaveNameProxy());
    ASSERT_TRUE(GetNameProxy(proxy));
    EXPECT_EQ(proxy.GetPort(), 9051);

    // Once each network has an entry, no all-zero slot is left to match, and the answer from the
    // start of the test flips.
    for (int n = 0; n < NET_MAX; n++)
        ASSERT_TRUE(SetProxy((Network)n, p1));
    EXPECT_FALSE(IsProxy(CNetAddr()));
}

namespace {

// A TCP listener on 127.0.0.1 with a port of the system's choosing.
class LoopbackListener
{
public:
    // The kernel completes handshakes as soon as listen has been called, up to the backlog. A test
    // can therefore connect without any thread calling accept.
    explicit LoopbackListener(int nBacklog = 16)
    {
        hSocket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        struct sockaddr_in sin;
        memset(&sin, 0, sizeof(sin));
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sin.sin_port = 0;
        EXPECT_EQ(bind(hSocket, (struct sockaddr*)&sin, sizeof(sin)), 0);
        EXPECT_EQ(listen(hSocket, nBacklog), 0);
        socklen_t len = sizeof(sin);
        // Port 0 asked the kernel to pick a free port; getsockname is the way to find out which
        // one it picked.
        getsockname(hSocket, (struct sockaddr*)&sin, &len);
        nPort = ntohs(sin.sin_port);
    }
    ~LoopbackListener() { close(hSocket); }
    // The destructor closes the descriptor, so a copy would close the same number twice.
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    CService Service() const { return CService(V4("127.0.0.1"), nPort); }

    // Public so that a test can close it and put another socket in its place; the destructor
    // closes whatever is here at the end.
    SOCKET hSocket;
    unsigned short nPort;
};

// A SOCKS5 proxy for one connection, run on a thread of the test: it reads the greeting
// and answers strReply1, reads the request and answers strReply2 (nothing when empty),
// then sends "TUNNEL" through, or with fHangUp closes the connection. It records what it
// read.
class ScriptedProxy
{
public:
    ScriptedProxy(const std::string& strReply1In, const std::string& strReply2In, bool fHangUpIn = false)
        : strReply1(strReply1In), strReply2(strReply2In), fHangUp(fHangUpIn)
    {
        // The thread starts in the body, after the listener, the replies and the stop flag have
        // been built, because Run uses them at once.
        thread = std::thread([this] { Run(); });
    }
    ~ScriptedProxy()
    {
        // The flag must be set before the join, or Run would wait on. The join must come before
        // the members go, since the thread uses them and destroying a joinable std::thread ends
        // the process.
        fStop = true;
        if (thread.joinable())
            thread.join();
    }
    ScriptedProxy(const ScriptedProxy&) = delete;
    ScriptedProxy& operator=(const ScriptedProxy&) = delete;

    // What the proxy received; complete once the connection is over.
    std::string Received()
    {
        // This stops the proxy, so call it after the client has seen its result. Joining first
        // makes the read of strReceived free of races, and the destructor then finds nothing left
        // to join.
        fStop = true;
        if (thread.joinable())
            thread.join();
        return strReceived;
    }

    LoopbackListener listener;

private:
    // Reads n bytes unless the test ends or the client goes away first.
    bool ReadN(SOCKET h, size_t n)
    {
        // The poll waits 20 ms at most, so a stop request is noticed quickly even when the client
        // sends nothing.
        while (n > 0 && !fStop) {
            struct pollfd pfd = {h, POLLIN, 0};
            if (poll(&pfd, 1, 20) <= 0)
                continue;
            char buf[512];
            // Never asks for more than the bytes still wanted, so the next call starts at the next
            // part of the handshake.
            const ssize_t nRead = recv(h, buf, std::min(n, sizeof(buf)), 0);
            if (nRead <= 0)
                return false;
            strReceived.append(buf, nRead);
            n -= nRead;
        }
        return n == 0;
    }

    // The reads follow the SOCKS5 layout: three greeting bytes, then five request bytes ending in
    // the name length, then the name and two port bytes. All of them land in strReceived in order,
    // so it is the full transcript of what the client sent.
    void Run()
    {
        struct pollfd pfd = {listener.hSocket, POLLIN, 0};
        while (!fStop && poll(&pfd, 1, 20) <= 0) {
        }
        if (fStop)
            return;
        const SOCKET h = accept(listener.hSocket, nullptr, nullptr);
        if (h < 0)
            return;
        // An empty first reply sends nothing, but send returns 0 and the condition goes on: that
        // is how the proxy falls silent after the greeting. MSG_NOSIGNAL matters because the
        // client may already have closed, and SIGPIPE would end the whole test process.
        if (ReadN(h, 3) && send(h, strReply1.data(), strReply1.size(), MSG_NOSIGNAL) >= 0 && ReadN(h, 5)) {
            const size_t nNameLen = (unsigned char)strReceived.back();
            if (ReadN(h, nNameLen + 2) && !strReply2.empty()) {
                // The reply in two pieces, as a proxy may send it.
                const size_t nHalf = strReply2.size() / 2;
                send(h, strReply2.data(), nHalf, MSG_NOSIGNAL);
                // The pause lets the first half arrive alone, so a client that expects the reply
                // from a single recv would fail. The ten-byte success reply goes out as five and
                // five.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                send(h, strReply2.data() + nHalf, strReply2.size() - nHalf, MSG_NOSIGNAL);
                // Closing here makes the client see the end of the stream after a truncated reply.
                // The tunnel bytes would otherwise be taken for the missing part.
                if (fHangUp) {
                    close(h);
                    return;
                }
                send(h, "TUNNEL", 6, MSG_NOSIGNAL);
            }
        }
        // Silent until the test is done.
        while (!fStop)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        close(h);
    }

    std::string strReply1;
    std::string strReply2;
    bool fHangUp;
    // Written by the proxy thread without a lock; the test thread may read it only after the join
    // in Received.
    std::string strReceived;
    // Set by the test thread and polled by the proxy thread, hence atomic.
    std::atomic<bool> fStop{false};
    std::thread thread;
};

// Appends value by value because SOCKS5 messages contain zero bytes, at which a string built from
// a plain literal would end.
std::string Bytes(std::initializer_list<int> bytes)
{
    std::string str;
    for (int b : bytes)
        str.push_back((char)b);
    return str;
}

// Version 5 and method 0, no authentication.
const std::string strGreetingReply = Bytes({5, 0});
const std::string strReplyOk = Bytes({5, 0, 0, 1, 127, 0, 0, 1, 0x1e, 0xbb});

// Reads at most the six bytes of "TUNNEL", waiting up to two seconds for each piece. On a timeout
// or a closed connection it returns what it has, so the caller's comparison shows which bytes were
// left over or missing.
std::string ReadTunnel(SOCKET h)
{
    char buf[6];
    struct pollfd pfd = {h, POLLIN, 0};
    std::string str;
    while (str.size() < sizeof(buf) && poll(&pfd, 1, 2000) > 0) {
        const ssize_t n = recv(h, buf, sizeof(buf) - str.size(), 0);
        if (n <= 0)
            break;
        str.append(buf, n);
    }
    return str;
}

} // namespace

TEST(ConnectTest, DirectConnectOnLoopback)
{
    LoopbackListener listener;
    SOCKET h = INVALID_SOCKET;
    ASSERT_TRUE(ConnectSocketDirectly(listener.Service(), h, 2000));
    ASSERT_NE(h, INVALID_SOCKET);
    // Handed back in blocking mode.
    EXPECT_EQ(fcntl(h, F_GETFL) & O_NONBLOCK, 0);
    close(h);

    // A port nobody listens on: refused after the handshake starts.
    const CService closed = listener.Service();
    // The address was copied first; closing the only listener on that port then makes the kernel
    // refuse the connect.
    close(listener.hSocket);
    // A fresh descriptor takes the closed one's place, so the listener's destructor has a socket
    // of its own to close.
    listener.hSocket = socket(AF_INET, SOCK_STREAM, 0);
    LogCapture log;
    EXPECT_FALSE(ConnectSocketDirectly(closed, h, 2000));
    // h still held the number of the socket closed above, so this shows that a failed connect
    // resets the output.
    EXPECT_EQ(h, INVALID_SOCKET);
    EXPECT_TRUE(log.Contains("connect() to " + closed.ToString() + " failed")) << log.Text();

    LogCapture log2;
    EXPECT_FALSE(ConnectSocketDirectly(CService(Addr(strTor), 1), h, 100));
    EXPECT_TRUE(log2.Contains("Cannot connect to " + strTor + ":1: unsupported network\n")) << log2.Text();
}

TEST(ConnectTest, ConnectGivesUpAfterTheTimeout)
{
    // A listener whose accept queue is full drops further handshakes, so the connect
    // below never completes: the loopback stand-in for an unreachable host.
    LoopbackListener listener(0);
    std::vector<SOCKET> vFill;
    // Four attempts are more than a backlog of 0 holds. The sockets are non-blocking, so connect
    // returns at once whether or not its handshake gets through, and the results don't matter.
    for (int i = 0; i < 4; i++) {
        SOCKET h = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        struct sockaddr_storage ss;
        socklen_t len = sizeof(ss);
        listener.Service().GetSockAddr((struct sockaddr*)&ss, &len);
        connect(h, (struct sockaddr*)&ss, len);
        vFill.push_back(h);
    }
    // Gives the handshakes time to fill the queue before the measured connect starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    const std::string strLog = WithDebugLog("net", [&] {
        SOCKET h = INVALID_SOCKET;
        const int64_t nStart = GetTimeMillis();
        EXPECT_FALSE(ConnectSocketDirectly(listener.Service(), h, 300));
        const int64_t nElapsed = GetTimeMillis() - nStart;
        // A little under the 300 ms asked for, to allow for clock rounding; an immediate refusal
        // would still fail this.
        EXPECT_GE(nElapsed, 250);
        // Without the timeout the kernel would give up only after minutes.
        EXPECT_LT(nElapsed, 60000);
        EXPECT_EQ(h, INVALID_SOCKET);
    });
    EXPECT_NE(strLog.find("connection to " + listener.Service().ToString() + " timeout\n"), std::string::npos) << strLog;
    // The filling sockets stay open until here because the queue has to remain full for the whole
    // measurement.
    for (SOCKET h : vFill)
        close(h);
}

// Inherits the proxy reset before and after each test; each test here sets the proxies it needs.
class Socks5Test : public ProxyTest
{
};

TEST_F(Socks5Test, ProxySeesTheExactHandshakeAndTheTunnelFollows)
{
    ScriptedProxy proxy(strGreetingReply, strReplyOk);
    ASSERT_TRUE(SetProxy(NETWORK_IPV4, proxy.listener.Service()));

    SOCKET h = INVALID_SOCKET;
    // Starts as true so that a successful connect has to write false; a call that ignored the
    // pointer would fail the check.
    bool fProxyFailed = true;
    LogCapture log;
    ASSERT_TRUE(ConnectSocket(CService(V4("192.0.2.10"), 7867), h, 2000, &fProxyFailed));
    EXPECT_FALSE(fProxyFailed);
    EXPECT_EQ(ReadTunnel(h), "TUNNEL");
    close(h);
    EXPECT_EQ(HexStr(proxy.Received()), "050100" "05010003" "0a" + HexStr(std::string("192.0.2.10")) + "1ebb");
    EXPECT_TRUE(log.Contains("SOCKS5 connecting 192.0.2.10\n"));
    EXPECT_TRUE(log.Contains("SOCKS5 connected 192.0.2.10\n"));
}

TEST_F(Socks5Test, OnionDestinationGoesAsItsName)
{
    ScriptedProxy proxy(strGreetingReply, strReplyOk);
    // The entry is for Tor alone, so the connect succeeds only if the destination's network picks
    // the proxy.
    ASSERT_TRUE(SetProxy(NETWORK_TOR, proxy.listener.Service()));
    SOCKET h = INVALID_SOCKET;
    ASSERT_TRUE(ConnectSocket(CService(Addr(strTor), 7867), h, 2000));
    close(h);
    // The proxy gets the readable 22-character name back, not the 16 address bytes it is stored
    // as, since only the name means something to it.
    EXPECT_EQ(proxy.Received(), Bytes({5, 1, 0, 5, 1, 0, 3, (int)strTor.size()}) + strTor + Bytes({0x1e, 0xbb}));
}

TEST_F(Socks5Test, EveryFailureHasItsText)
{
    struct Case {
        std::string strReply1;
        std::string strReply2;
        std::string strError;
        // Most rows leave this out. It is set where a reply is cut short and the client has to run
        // into the end of the stream.
        bool fHangUp = false;
    };
    // The rows follow the handshake: bad greeting answers, a wrong version, the error codes in
    // byte two, then malformed and truncated replies. The reply 5,0,0,1,1,2 lacks two address and
    // two port bytes, which the six bytes of "TUNNEL" would fill if the proxy did not hang up.
    const Case cases[] = {
        {Bytes({5, 0xff}), "", "Proxy failed to initialize"},
        {Bytes({4, 0}), "", "Proxy failed to initialize"},
        {Bytes({5, 0}), Bytes({4, 0, 0, 1}), "Proxy failed to accept request"},
        {Bytes({5, 0}), Bytes({5, 1, 0, 1}), "Proxy error: general failure"},
        {Bytes({5, 0}), Bytes({5, 2, 0, 1}), "Proxy error: connection not allowed"},
        {Bytes({5, 0}), Bytes({5, 3, 0, 1}), "Proxy error: network unreachable"},
        {Bytes({5, 0}), Bytes({5, 4, 0, 1}), "Proxy error: host unreachable"},
        {Bytes({5, 0}), Bytes({5, 5, 0, 1}), "Proxy error: connection refused"},
        {Bytes({5, 0}), Bytes({5, 6, 0, 1}), "Proxy error: TTL expired"},
        {Bytes({5, 0}), Bytes({5, 7, 0, 1}), "Proxy error: protocol error"},
        {Bytes({5, 0}), Bytes({5, 8, 0, 1}), "Proxy error: address type not supported"},
        {Bytes({5, 0}), Bytes({5, 9, 0, 1}), "Proxy error: unknown"},
        {Bytes({5, 0}), Bytes({5, 0xff, 0, 1}), "Proxy error: unknown"},
        {Bytes({5, 0}), Bytes({5, 0, 1, 1}), "Error: malformed proxy response"},
        {Bytes({5, 0}), Bytes({5, 0, 0, 2}), "Error: malformed proxy response"},
        {Bytes({5, 0}), Bytes({5, 0, 0, 1, 1, 2}), "Error reading from proxy", true},
        {Bytes({5, 0}), Bytes({5, 0, 0, 3, 9, 'a', 'b'}), "Error reading from proxy", true},
        {Bytes({5, 0}), Bytes({5, 0, 0, 1, 1, 2, 3, 4, 0}), "Error reading from proxy", true},
        {Bytes({5, 0}), Bytes({5, 0}), "Error reading proxy response", true},
    };
    for (const Case& c : cases) {
        ScriptedProxy proxy(c.strReply1, c.strReply2, c.fHangUp);
        // Replaces the entry of the previous round, whose proxy has already been destroyed.
        ASSERT_TRUE(SetProxy(NETWORK_IPV4, proxy.listener.Service()));
        SOCKET h = INVALID_SOCKET;
        LogCapture log;
        bool fProxyFailed = true;
        EXPECT_FALSE(ConnectSocket(CService(V4("192.0.2.10"), 7867), h, 2000, &fProxyFailed)) << c.strError;
        // The proxy answered (or answered badly): it was reached.
        EXPECT_FALSE(fProxyFailed);
        EXPECT_EQ(h, INVALID_SOCKET);
        // Called for the join alone: the proxy thread is finished before the log is judged.
        proxy.Received();
        const std::string strLog = log.Text();
        // The prefix and the newline pin the whole message, so a text that merely starts the same
        // way does not pass.
        EXPECT_NE(strLog.find("ERROR: " + c.strError + "\n"), std::string::npos) << c.strError << "\n" << strLog;
    }
}

TEST_F(Socks5Test, LongBoundNameIsReadWhole)
{
    // A 200-character bound name, its port, then the tunnelled bytes: all of the name
    // must be consumed or the tunnel starts inside it.
    const std::string strReply = Bytes({5, 0, 0, 3, 200}) + std::string(200, 'n') + Bytes({0, 80});
    ScriptedProxy proxy(strGreetingReply, strReply);
    ASSERT_TRUE(SetProxy(NETWORK_IPV4, proxy.listener.Service()));
    SOCKET h = INVALID_SOCKET;
    ASSERT_TRUE(ConnectSocket(CService(V4("192.0.2.10"), 7867), h, 2000));
    // The length byte 200 is above 127, so reading it as a signed char would also go wrong here.
    // Any unread byte of the name or port would come back in place of "TUNNEL".
    EXPECT_EQ(ReadTunnel(h), "TUNNEL");
    close(h);

    // A 16-byte IPv6 bound address likewise.
    ScriptedProxy proxy6(strGreetingReply, Bytes({5, 0, 0, 4}) + std::string(16, '\1') + Bytes({0, 80}));
    ASSERT_TRUE(SetProxy(NETWORK_IPV4, proxy6.listener.Service()));
    ASSERT_TRUE(ConnectSocket(CService(V4("192.0.2.10"), 7867), h, 2000));
    // Eighteen bytes follow the reply header, sixteen of address and two of port. Reading only the
    // six of an IPv4 reply would leave twelve in front of the tunnel.
    EXPECT_EQ(ReadTunnel(h), "TUNNEL");
    close(h);
}

TEST_F(Socks5Test, SilentProxyTimesOut)
{
    // Accepts, reads the greeting and never answers.
    ScriptedProxy proxy("", "");
    SOCKET h = INVALID_SOCKET;
    // The connection is made separately and with its own timeout, so that the time measured below
    // belongs to the handshake alone.
    ASSERT_TRUE(ConnectSocketDirectly(proxy.listener.Service(), h, 2000));
    LogCapture log;
    const int64_t nStart = GetTimeMillis();
    EXPECT_FALSE(Socks5("192.0.2.10", 7867, h, 300));
    const int64_t nElapsed = GetTimeMillis() - nStart;
    EXPECT_GE(nElapsed, 250);
    // Without the timeout the read would wait forever.
    EXPECT_LT(nElapsed, 60000);
    // A failed handshake also takes the caller's socket: the handle comes back invalid, so the
    // test has nothing to close and can reuse the variable.
    EXPECT_EQ(h, INVALID_SOCKET);
    EXPECT_TRUE(log.Contains("ERROR: Error reading proxy response\n")) << log.Text();

    // Silent after the greeting: the request's answer times out the same way.
    ScriptedProxy proxy2(strGreetingReply, "");
    ASSERT_TRUE(ConnectSocketDirectly(proxy2.listener.Service(), h, 2000));
    EXPECT_FALSE(Socks5("192.0.2.10", 7867, h, 300));
    EXPECT_EQ(h, INVALID_SOCKET);
}

TEST_F(Socks5Test, NameTooLongAndUnreachableProxy)
{
    // This socket is never connected, so the error has to come from the length check and not from
    // sending. SOCKS5 stores the name length in one byte, which makes 255 the limit and 256 the
    // first length refused.
    SOCKET h = socket(AF_INET, SOCK_STREAM, 0);
    LogCapture log;
    EXPECT_FALSE(Socks5(std::string(256, 'a'), 1, h));
    EXPECT_EQ(h, INVALID_SOCKET);
    EXPECT_TRUE(log.Contains("ERROR: Hostname too long\n"));

    // A proxy nobody listens on: the caller learns that the proxy itself failed.
    CService dead;
    {
        // The inner scope closes the listener and frees its port before the address is used as a
        // proxy.
        LoopbackListener listener;
        dead = listener.Service();
    }
    ASSERT_TRUE(SetProxy(NETWORK_IPV4, dead));
    bool fProxyFailed = false;
    EXPECT_FALSE(ConnectSocket(CService(V4("192.0.2.10"), 7867), h, 2000, &fProxyFailed));
    // This is the opposite of the cases above, where the proxy answered and the flag came back
    // false: the flag separates a proxy that can't be reached from a destination that can't.
    EXPECT_TRUE(fProxyFailed);
}

TEST_F(Socks5Test, ConnectByName)
{
    // The setting is global and is switched several times below, so the value found here is put
    // back at the end.
    const bool fNameLookupSaved = fNameLookup;

    // Numeric text connects directly, whatever the name-lookup setting.
    LoopbackListener listener;
    fNameLookup = true;
    CService addr;
    SOCKET h = INVALID_SOCKET;
    // The default port 1 is not used because the text carries its own, and addr receives the
    // parsed address.
    ASSERT_TRUE(ConnectSocketByName(addr, h, listener.Service().ToString().c_str(), 1, 2000));
    EXPECT_EQ(addr, listener.Service());
    close(h);

    // A host name without name lookup and without a name proxy fails unresolved.
    fNameLookup = false;
    addr = listener.Service();
    EXPECT_FALSE(ConnectSocketByName(addr, h, "peer.quarnel.invalid:7867", 1, 2000));
    EXPECT_EQ(addr.ToString(), "0.0.0.0:0");

    // With a name proxy the name goes to it, even with name lookup on.
    fNameLookup = true;
    ScriptedProxy proxy(strGreetingReply, strReplyOk);
    ASSERT_TRUE(SetNameProxy(proxy.listener.Service()));
    bool fProxyFailed = true;
    // The name carries no port, so the default 7867 applies and ends the request as 1e bb.
    ASSERT_TRUE(ConnectSocketByName(addr, h, "peer.quarnel.invalid", 7867, 2000, &fProxyFailed));
    EXPECT_FALSE(fProxyFailed);
    // Only the proxy resolves the name. The caller gets a working socket but no address, so an
    // all-zero addr does not mean that the connect failed.
    EXPECT_EQ(addr.ToString(), "0.0.0.0:0");
    close(h);
    const std::string strName = "peer.quarnel.invalid";
    EXPECT_EQ(proxy.Received(), Bytes({5, 1, 0, 5, 1, 0, 3, (int)strName.size()}) + strName + Bytes({0x1e, 0xbb}));

    fNameLookup = fNameLookupSaved;
}
