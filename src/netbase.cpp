/*
 * Turns host text into 16-byte addresses, classifies them, and opens TCP connections to them,
 * directly or through a SOCKS5 proxy. IPv4, IPv6 and the two overlay networks share the one
 * 16-byte form and are told apart by prefix, so classification, grouping, printing and socket
 * addresses all rest on prefix tests. Text passes through SplitHostPort and LookupIntern into
 * CNetAddr and CService. ConnectSocket then picks a route by the network of the destination, while
 * ConnectSocketByName may hand an unresolved name to the name proxy. Proxy settings are shared by
 * threads under one lock, and connecting code works on copies of them.
 */
#include "netbase.h"

#include "hash.h"
#include "strprintf.h"
#include "sync.h"
#include "util.h"
#include "utilstrencodings.h"
#include "utiltime.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

int nConnectTimeout = DEFAULT_CONNECT_TIMEOUT;
// Lets ConnectSocketByName resolve host names locally. It has an effect there only while no name
// proxy is set.
bool fNameLookup = false;

static proxyType proxyInfo[NET_MAX];  // guarded by cs_proxyInfos
static proxyType nameProxy;           // guarded by cs_proxyInfos
// A proxy entry is an address plus a port, so readers copy it whole under this lock and never see
// half of an update.
static CCriticalSection cs_proxyInfos;

// The IPv4-mapped prefix ::ffff:0:0/96. With it in front, the four IPv4 bytes sit at ip[12] to
// ip[15].
static const unsigned char pchIPv4[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
// Six prefix bytes leave ten for the overlay identifier, which is what SetOverlayName stores and
// ToStringIP encodes back to text.
static const unsigned char pchOnionCat[6] = {0xFD, 0x87, 0xD8, 0x7E, 0xEB, 0x43};
static const unsigned char pchGarliCat[6] = {0xFD, 0x60, 0xDB, 0x4D, 0xDD, 0xB5};

//
// CNetAddr
//

CNetAddr::CNetAddr()
{
    Init();
}

CNetAddr::CNetAddr(const struct in_addr& ipv4Addr)
{
    memcpy(ip, pchIPv4, 12);
    memcpy(ip + 12, &ipv4Addr, 4);
}

CNetAddr::CNetAddr(const struct in6_addr& ipv6Addr)
{
    memcpy(ip, &ipv6Addr, 16);
}

// Text that does not resolve leaves the all-zero address, which IsValid rejects, so callers detect
// failure through IsValid. Only the first result is kept.
CNetAddr::CNetAddr(const char* pszIp, bool fAllowLookup)
{
    Init();
    std::vector<CNetAddr> vIP;
    if (LookupHost(pszIp, vIP, 1, fAllowLookup))
        *this = vIP[0];
}

CNetAddr::CNetAddr(const std::string& strIp, bool fAllowLookup) : CNetAddr(strIp.c_str(), fAllowLookup)
{
}

void CNetAddr::Init()
{
    memset(ip, 0, sizeof(ip));
}

// Copies the address bytes alone; when called on a CService its port stays as it was.
void CNetAddr::SetIP(const CNetAddr& ipIn)
{
    memcpy(ip, ipIn.ip, sizeof(ip));
}

void CNetAddr::SetRaw(const unsigned char ipIn[16])
{
    memcpy(ip, ipIn, 16);
}

// The 10 bytes after a 6-byte overlay prefix, from the base32 text before strSuffix.
static bool SetOverlayName(unsigned char* ip, const std::string& strName, const std::string& strSuffix,
                           const unsigned char (&pchPrefix)[6])
{
    // The caller must have checked the suffix first, since the unsigned subtraction would wrap for
    // a shorter name.
    const std::vector<unsigned char> vchAddr = DecodeBase32(strName.substr(0, strName.size() - strSuffix.size()).c_str());
    // Exactly 10 bytes must come out, which is 16 base32 characters of 5 bits each. Checking
    // before the copies leaves ip unchanged on failure.
    if (vchAddr.size() != 16 - sizeof(pchPrefix))
        return false;
    memcpy(ip, pchPrefix, sizeof(pchPrefix));
    memcpy(ip + sizeof(pchPrefix), vchAddr.data(), vchAddr.size());
    return true;
}

static bool EndsWith(const std::string& str, const std::string& strSuffix)
{
    // The size test must come first: without it the start position would wrap below zero and
    // compare would throw.
    return str.size() >= strSuffix.size() && str.compare(str.size() - strSuffix.size(), strSuffix.size(), strSuffix) == 0;
}

// Recognises overlay names by suffix and maps them straight to an address without a resolver.
// Returns false, with the address unchanged, for other names and for overlay names whose text does
// not decode to 10 bytes.
bool CNetAddr::SetSpecial(const std::string& strName)
{
    if (strName.size() > 6 && EndsWith(strName, ".onion"))
        return SetOverlayName(ip, strName, ".onion", pchOnionCat);
    if (strName.size() >= 12 && EndsWith(strName, ".oc.b32.i2p"))
        return SetOverlayName(ip, strName, ".oc.b32.i2p", pchGarliCat);
    return false;
}

bool CNetAddr::IsIPv4() const
{
    return memcmp(ip, pchIPv4, sizeof(pchIPv4)) == 0;
}

// IPv6 is what remains once the special prefixes are excluded, so a new prefix-mapped network must
// be excluded here too, or GetSockAddr would treat it as a real IPv6 address.
bool CNetAddr::IsIPv6() const
{
    return !IsIPv4() && !IsTor() && !IsI2P();
}

bool CNetAddr::IsRFC1918() const
{
    return IsIPv4() && (GetByte(3) == 10 || (GetByte(3) == 172 && GetByte(2) >= 16 && GetByte(2) <= 31) ||
                        (GetByte(3) == 192 && GetByte(2) == 168));
}

bool CNetAddr::IsRFC3927() const
{
    return IsIPv4() && GetByte(3) == 169 && GetByte(2) == 254;
}

// The documentation range 2001:db8::/32, which IsValid refuses.
bool CNetAddr::IsRFC3849() const
{
    return ip[0] == 0x20 && ip[1] == 0x01 && ip[2] == 0x0D && ip[3] == 0xB8;
}

bool CNetAddr::IsRFC3964() const
{
    return ip[0] == 0x20 && ip[1] == 0x02;
}

bool CNetAddr::IsRFC6052() const
{
    static const unsigned char pchRFC6052[12] = {0, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0};
    return memcmp(ip, pchRFC6052, sizeof(pchRFC6052)) == 0;
}

// Teredo, 2001::/32. Both zero bytes matter, because other 2001: ranges, such as those of
// IsRFC3849 and IsRFC4843, differ only there.
bool CNetAddr::IsRFC4380() const
{
    return ip[0] == 0x20 && ip[1] == 0x01 && ip[2] == 0 && ip[3] == 0;
}

bool CNetAddr::IsRFC4862() const
{
    static const unsigned char pchRFC4862[8] = {0xFE, 0x80, 0, 0, 0, 0, 0, 0};
    return memcmp(ip, pchRFC4862, sizeof(pchRFC4862)) == 0;
}

bool CNetAddr::IsRFC4193() const
{
    // Masking the lowest bit accepts both 0xFC and 0xFD as the first byte, which is fc00::/7. The
    // overlay prefixes begin with 0xFD and therefore match as well.
    return (ip[0] & 0xFE) == 0xFC;
}

bool CNetAddr::IsRFC6145() const
{
    static const unsigned char pchRFC6145[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0};
    return memcmp(ip, pchRFC6145, sizeof(pchRFC6145)) == 0;
}

bool CNetAddr::IsRFC4843() const
{
    // The range is a /28, so only the upper half of the fourth byte is compared: 2001:10:: to
    // 2001:1f:ffff:... match.
    return ip[0] == 0x20 && ip[1] == 0x01 && ip[2] == 0x00 && (ip[3] & 0xF0) == 0x10;
}

bool CNetAddr::IsTor() const
{
    return memcmp(ip, pchOnionCat, sizeof(pchOnionCat)) == 0;
}

bool CNetAddr::IsI2P() const
{
    return memcmp(ip, pchGarliCat, sizeof(pchGarliCat)) == 0;
}

// Covers 127/8 and 0/8 for IPv4 and ::1 for IPv6.
bool CNetAddr::IsLocal() const
{
    if (IsIPv4() && (GetByte(3) == 127 || GetByte(3) == 0))
        return true;
    static const unsigned char pchLocal[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return memcmp(ip, pchLocal, 16) == 0;
}

bool CNetAddr::IsMulticast() const
{
    // The IPv4 mask accepts first numbers 224 to 239, as 0xE0 to 0xEF share their upper four bits.
    // For IPv6 the first byte 0xFF decides.
    return (IsIPv4() && (GetByte(3) & 0xF0) == 0xE0) || ip[0] == 0xFF;
}

bool CNetAddr::IsValid() const
{
    // An IPv4-mapped prefix three bytes late only comes from a damaged record (an address
    // read as if its first bytes had been cut off).
    if (memcmp(ip, pchIPv4 + 3, sizeof(pchIPv4) - 3) == 0)
        return false;

    // The all-zero address is what Init leaves behind, so this test is also how a failed lookup or
    // an unset entry shows up as invalid.
    static const unsigned char ipNone[16] = {};
    if (memcmp(ip, ipNone, 16) == 0)
        return false;

    if (IsRFC3849())
        return false;

    if (IsIPv4()) {
        const uint32_t n = ((uint32_t)ip[12] << 24) | ((uint32_t)ip[13] << 16) | ((uint32_t)ip[14] << 8) | ip[15];
        if (n == 0xFFFFFFFF || n == 0)
            return false;
    }
    return true;
}

bool CNetAddr::IsRoutable() const
{
    // The overlay prefixes lie inside fc00::/7 but reach the whole overlay network.
    return IsValid() && !(IsRFC1918() || IsRFC3927() || IsRFC4862() || (IsRFC4193() && !IsTor() && !IsI2P()) ||
                          IsRFC4843() || IsLocal());
}

// Routability is tested first, so a private or invalid address yields NETWORK_UNROUTABLE whatever
// its family. Tunnelled forms such as 6to4 count as NETWORK_IPV6 here, unlike in GetGroup.
enum Network CNetAddr::GetNetwork() const
{
    if (!IsRoutable())
        return NETWORK_UNROUTABLE;
    if (IsIPv4())
        return NETWORK_IPV4;
    if (IsTor())
        return NETWORK_TOR;
    if (IsI2P())
        return NETWORK_I2P;
    return NETWORK_IPV6;
}

std::vector<unsigned char> CNetAddr::GetGroup() const
{
    std::vector<unsigned char> vchRet;
    int nClass = NETWORK_IPV6;
    int nStartByte = 0;
    int nBits = 16;

    if (!IsRoutable()) {
        // With no address bits all unroutable addresses fall into one group.
        nClass = NETWORK_UNROUTABLE;
        nBits = 0;
    } else if (IsIPv4() || IsRFC6145() || IsRFC6052()) {
        // The /16 of the (embedded) IPv4 address.
        nClass = NETWORK_IPV4;
        nStartByte = 12;
    } else if (IsRFC3964()) {
        // 6to4 carries the IPv4 address in bytes 2 to 5.
        nClass = NETWORK_IPV4;
        nStartByte = 2;
    } else if (IsRFC4380()) {
        // Teredo carries the client's IPv4 address inverted in the last four bytes.
        vchRet.push_back(NETWORK_IPV4);
        // XOR with 0xFF undoes the inversion. Stored bytes 0xFE, 0xFD become 1, 2, the same group
        // as plain 1.2.x.x. The result is returned at once because the loop below copies bytes
        // unmodified.
        vchRet.push_back(GetByte(3) ^ 0xFF);
        vchRet.push_back(GetByte(2) ^ 0xFF);
        return vchRet;
    } else if (IsTor() || IsI2P()) {
        nClass = IsTor() ? NETWORK_TOR : NETWORK_I2P;
        // The six prefix bytes are the same for the whole overlay, so grouping starts after them.
        // Four bits give at most 16 groups per overlay network.
        nStartByte = 6;
        nBits = 4;
    } else if (GetByte(15) == 0x20 && GetByte(14) == 0x11 && GetByte(13) == 0x04 && GetByte(12) == 0x70) {
        // One tunnel broker hands out /48s from this /32; group its users by /36.
        nBits = 36;
    } else {
        nBits = 32;
    }

    vchRet.push_back(nClass);
    while (nBits >= 8) {
        // GetByte counts from the end, so 15 - nStartByte reads ip[nStartByte].
        vchRet.push_back(GetByte(15 - nStartByte));
        nStartByte++;
        nBits -= 8;
    }
    // A partial byte keeps its upper nBits and has the rest set to one. With nBits = 4 the mask is
    // 0x0F, so 0xA7 and 0xA1 both become 0xAF.
    if (nBits > 0)
        vchRet.push_back(GetByte(15 - nStartByte) | ((1 << (8 - nBits)) - 1));
    return vchRet;
}

// Takes the first eight bytes of the hash of the address as a little-endian number. Starting at
// byte 7 makes it the most significant, so the result does not depend on the byte order of the
// machine.
uint64_t CNetAddr::GetHash() const
{
    const uint256 hash = Hash(&ip[0], &ip[16]);
    uint64_t nRet = 0;
    for (int i = 7; i >= 0; i--)
        nRet = (nRet << 8) | hash.begin()[i];
    return nRet;
}

namespace {
// Networks as reachability sees them: Network plus two of its own.
enum ExtNetwork {
    // Starting at NET_MAX keeps these values apart from every Network value, as both kinds are
    // used as labels in the same switch.
    EXT_UNKNOWN = NET_MAX,
    EXT_TEREDO,
};

// Teredo must be tested before GetNetwork, which would report such an address as plain
// NETWORK_IPV6. A null pointer means the partner is not known.
int ExtendedNetwork(const CNetAddr* paddr)
{
    if (paddr == nullptr)
        return EXT_UNKNOWN;
    if (paddr->IsRFC4380())
        return EXT_TEREDO;
    return paddr->GetNetwork();
}

// The order is the ranking: GetReachabilityFrom returns these as plain numbers, from 0 for
// unreachable to 6 for a private overlay match. Inserting or moving an entry changes the results.
enum Reachability {
    REACH_UNREACHABLE,
    REACH_DEFAULT,
    REACH_TEREDO,
    REACH_IPV6_WEAK,
    REACH_IPV4,
    REACH_IPV6_STRONG,
    REACH_PRIVATE,
};
} // namespace

// Rates how well this address suits a given partner, higher being better. The partner's network
// selects the case and our own network the rank within it. An IPv4 address gets REACH_IPV4 for an
// IPv6 partner, which is above a tunnelled IPv6 address and below a native one.
int CNetAddr::GetReachabilityFrom(const CNetAddr* paddrPartner) const
{
    if (!IsRoutable())
        return REACH_UNREACHABLE;

    const int ourNet = ExtendedNetwork(this);
    const int theirNet = ExtendedNetwork(paddrPartner);
    // These forms carry IPv4 inside IPv6. They matter only for an IPv6 partner, where they are
    // ranked below native IPv6.
    const bool fTunnel = IsRFC3964() || IsRFC6052() || IsRFC6145();

    switch (theirNet) {
    case NETWORK_IPV4:
        return ourNet == NETWORK_IPV4 ? REACH_IPV4 : REACH_DEFAULT;
    case NETWORK_IPV6:
        switch (ourNet) {
        case NETWORK_IPV4:
            return REACH_IPV4;
        case NETWORK_IPV6:
            return fTunnel ? REACH_IPV6_WEAK : REACH_IPV6_STRONG;
        case EXT_TEREDO:
            return REACH_TEREDO;
        default:
            return REACH_DEFAULT;
        }
    case NETWORK_TOR:
        switch (ourNet) {
        case NETWORK_IPV4:
            return REACH_IPV4; // Tor users can reach IPv4 through an exit
        case NETWORK_TOR:
            return REACH_PRIVATE;
        default:
            return REACH_DEFAULT;
        }
    case NETWORK_I2P:
        return ourNet == NETWORK_I2P ? REACH_PRIVATE : REACH_DEFAULT;
    case EXT_TEREDO:
        switch (ourNet) {
        case NETWORK_IPV4:
            return REACH_IPV4;
        case NETWORK_IPV6:
            return REACH_IPV6_WEAK;
        case EXT_TEREDO:
            return REACH_TEREDO;
        default:
            return REACH_DEFAULT;
        }
    default: // unroutable or unknown partner
        switch (ourNet) {
        case NETWORK_IPV4:
            return REACH_IPV4;
        case NETWORK_IPV6:
            return REACH_IPV6_WEAK;
        case NETWORK_TOR:
        case NETWORK_I2P:
            return REACH_PRIVATE;
        case EXT_TEREDO:
            return REACH_TEREDO;
        default:
            return REACH_DEFAULT;
        }
    }
}

// Counts from the last byte: n = 0 is ip[15], and for IPv4 n = 3 is the first dotted number. n
// must be within 0 to 15, as there is no check.
unsigned int CNetAddr::GetByte(int n) const
{
    return ip[15 - n];
}

bool CNetAddr::GetInAddr(struct in_addr* pipv4Addr) const
{
    if (!IsIPv4())
        return false;
    memcpy(pipv4Addr, ip + 12, 4);
    return true;
}

bool CNetAddr::GetIn6Addr(struct in6_addr* pipv6Addr) const
{
    memcpy(pipv6Addr, ip, 16);
    return true;
}

// Overlay addresses are printed as names first, since GetSockAddr refuses them. The others go
// through getnameinfo, and the manual formats below serve only when that fails.
std::string CNetAddr::ToStringIP() const
{
    if (IsTor())
        return EncodeBase32(&ip[6], 10) + ".onion";
    if (IsI2P())
        return EncodeBase32(&ip[6], 10) + ".oc.b32.i2p";

    const CService serv(*this, 0);
    struct sockaddr_storage sockaddr;
    socklen_t socklen = sizeof(sockaddr);
    if (serv.GetSockAddr((struct sockaddr*)&sockaddr, &socklen)) {
        char name[1025] = "";
        // NI_NUMERICHOST keeps this a pure formatting step with no reverse name lookup.
        if (getnameinfo((const struct sockaddr*)&sockaddr, socklen, name, sizeof(name), nullptr, 0, NI_NUMERICHOST) == 0)
            return std::string(name);
    }
    if (IsIPv4())
        return strprintf("%u.%u.%u.%u", GetByte(3), GetByte(2), GetByte(1), GetByte(0));
    // Each group joins two bytes, the higher first: 0x20 and 0x01 give 2001. This fallback does
    // not shorten runs of zeros.
    return strprintf("%x:%x:%x:%x:%x:%x:%x:%x", GetByte(15) << 8 | GetByte(14), GetByte(13) << 8 | GetByte(12),
                     GetByte(11) << 8 | GetByte(10), GetByte(9) << 8 | GetByte(8), GetByte(7) << 8 | GetByte(6),
                     GetByte(5) << 8 | GetByte(4), GetByte(3) << 8 | GetByte(2), GetByte(1) << 8 | GetByte(0));
}

//
// CService
//

CService::CService() : port(0)
{
}

CService::CService(const CNetAddr& cip, unsigned short portIn) : CNetAddr(cip), port(portIn)
{
}

CService::CService(const struct in_addr& ipv4Addr, unsigned short portIn) : CNetAddr(ipv4Addr), port(portIn)
{
}

CService::CService(const struct in6_addr& ipv6Addr, unsigned short portIn) : CNetAddr(ipv6Addr), port(portIn)
{
}

// The port is converted to host order for storage and GetSockAddr converts it back, while the
// address bytes stay in network order throughout.
CService::CService(const struct sockaddr_in& addr) : CNetAddr(addr.sin_addr), port(ntohs(addr.sin_port))
{
    assert(addr.sin_family == AF_INET);
}

CService::CService(const struct sockaddr_in6& addr) : CNetAddr(addr.sin6_addr), port(ntohs(addr.sin6_port))
{
    assert(addr.sin6_family == AF_INET6);
}

CService::CService(const char* pszIpPort, bool fAllowLookup) : CService(pszIpPort, 0, fAllowLookup)
{
}

// If the lookup fails the object keeps the zero address and port 0, so IsValid tells the outcome.
CService::CService(const char* pszIpPort, int portDefault, bool fAllowLookup) : port(0)
{
    CService ip;
    if (Lookup(pszIpPort, ip, portDefault, fAllowLookup))
        *this = ip;
}

CService::CService(const std::string& strIpPort, bool fAllowLookup) : CService(strIpPort.c_str(), 0, fAllowLookup)
{
}

CService::CService(const std::string& strIpPort, int portDefault, bool fAllowLookup)
    : CService(strIpPort.c_str(), portDefault, fAllowLookup)
{
}

void CService::Init()
{
    port = 0;
}

// Returns false for other address families and leaves the object unchanged.
bool CService::SetSockAddr(const struct sockaddr* paddr)
{
    switch (paddr->sa_family) {
    case AF_INET:
        *this = CService(*(const struct sockaddr_in*)paddr);
        return true;
    case AF_INET6:
        *this = CService(*(const struct sockaddr_in6*)paddr);
        return true;
    default:
        return false;
    }
}

// On entry addrlen holds the size of the buffer, on success the size used. Overlay addresses are
// neither IPv4 nor IPv6 here and return false, which is how ConnectSocketDirectly learns that it
// cannot reach them without a proxy.
bool CService::GetSockAddr(struct sockaddr* paddr, socklen_t* addrlen) const
{
    if (IsIPv4()) {
        if (*addrlen < (socklen_t)sizeof(struct sockaddr_in))
            return false;
        *addrlen = sizeof(struct sockaddr_in);
        struct sockaddr_in* paddrin = (struct sockaddr_in*)paddr;
        memset(paddrin, 0, *addrlen);
        if (!GetInAddr(&paddrin->sin_addr))
            return false;
        paddrin->sin_family = AF_INET;
        paddrin->sin_port = htons(port);
        return true;
    }
    if (IsIPv6()) {
        if (*addrlen < (socklen_t)sizeof(struct sockaddr_in6))
            return false;
        *addrlen = sizeof(struct sockaddr_in6);
        struct sockaddr_in6* paddrin6 = (struct sockaddr_in6*)paddr;
        memset(paddrin6, 0, *addrlen);
        if (!GetIn6Addr(&paddrin6->sin6_addr))
            return false;
        paddrin6->sin6_family = AF_INET6;
        paddrin6->sin6_port = htons(port);
        return true;
    }
    return false;
}

// The key has 18 bytes: 16 of address, then the port with its high byte first. Port 18333 is
// 0x479D and adds 0x47, 0x9D.
std::vector<unsigned char> CService::GetKey() const
{
    std::vector<unsigned char> vKey(ip, ip + 16);
    vKey.push_back(port / 0x100);
    vKey.push_back(port & 0xFF);
    return vKey;
}

std::string CService::ToStringPort() const
{
    return strprintf("%u", port);
}

std::string CService::ToStringIPPort() const
{
    if (IsIPv4() || IsTor() || IsI2P())
        return ToStringIP() + ":" + ToStringPort();
    // Without brackets the port could not be told from the last group of the address, and
    // SplitHostPort would leave the text unsplit.
    return "[" + ToStringIP() + "]:" + ToStringPort();
}

//
// Parsers
//

enum Network ParseNetwork(std::string net)
{
    // The cast to unsigned char is required because tolower is undefined for negative char values.
    for (char& c : net)
        c = (char)std::tolower((unsigned char)c);
    if (net == "ipv4")
        return NETWORK_IPV4;
    if (net == "ipv6")
        return NETWORK_IPV6;
    if (net == "tor")
        return NETWORK_TOR;
    if (net == "i2p")
        return NETWORK_I2P;
    return NETWORK_UNROUTABLE;
}

// Splits "host:port" and strips brackets. portOut is written only for a port from 1 to 65535, so
// callers preset it with their default. "[::1]:8333" gives ::1 and 8333, while "::1" stays whole
// and leaves the port alone.
void SplitHostPort(std::string in, int& portOut, std::string& hostOut)
{
    const size_t colon = in.find_last_of(':');
    if (colon != std::string::npos) {
        // A bare IPv6 address has several colons and no brackets: none of them is a port.
        const bool fBracketed = colon > 0 && in[0] == '[' && in[colon - 1] == ']';
        const bool fMultiColon = colon > 0 && in.find_last_of(':', colon - 1) != std::string::npos;
        if (colon == 0 || fBracketed || !fMultiColon) {
            const char* pszPort = in.c_str() + colon + 1;
            char* endp = nullptr;
            // strtol reports overflow only through errno and does not clear it on success, so an
            // old value has to be removed first.
            errno = 0;
            const long n = strtol(pszPort, &endp, 10);
            // A value beyond 32 bits keeps the text whole, as a negative one does,
            // instead of wrapping into a small port.
            if (endp != nullptr && *endp == 0 && errno == 0 && n >= 0 && n <= INT_MAX) {
                in = in.substr(0, colon);
                // For a number such as 0 or 70000 the text has already been cut at the colon, and
                // portOut keeps the caller's default.
                if (n > 0 && n < 0x10000)
                    portOut = (int)n;
            }
        }
    }
    if (!in.empty() && in[0] == '[' && in[in.size() - 1] == ']')
        hostOut = in.substr(1, in.size() - 2);
    else
        hostOut = in;
}

//
// Lookups
//

static bool LookupIntern(const char* pszName, std::vector<CNetAddr>& vIP, unsigned int nMaxSolutions, bool fAllowLookup)
{
    vIP.clear();

    {
        CNetAddr addr;
        if (addr.SetSpecial(std::string(pszName))) {
            vIP.push_back(addr);
            return true;
        }
    }

    struct addrinfo aiHint;
    memset(&aiHint, 0, sizeof(aiHint));
    // Fixing the socket type and protocol keeps getaddrinfo from listing the same address once for
    // each socket type.
    aiHint.ai_socktype = SOCK_STREAM;
    aiHint.ai_protocol = IPPROTO_TCP;
    aiHint.ai_family = AF_UNSPEC;
    // Numeric-only text never reaches the resolver.
    aiHint.ai_flags = fAllowLookup ? AI_ADDRCONFIG : AI_NUMERICHOST;
    struct addrinfo* aiRes = nullptr;
    if (getaddrinfo(pszName, nullptr, &aiHint, &aiRes) != 0)
        return false;

    for (struct addrinfo* aiTrav = aiRes; aiTrav != nullptr && (nMaxSolutions == 0 || vIP.size() < nMaxSolutions);
         aiTrav = aiTrav->ai_next) {
        if (aiTrav->ai_family == AF_INET) {
            assert(aiTrav->ai_addrlen >= sizeof(sockaddr_in));
            vIP.push_back(CNetAddr(((struct sockaddr_in*)aiTrav->ai_addr)->sin_addr));
        }
        if (aiTrav->ai_family == AF_INET6) {
            assert(aiTrav->ai_addrlen >= sizeof(sockaddr_in6));
            vIP.push_back(CNetAddr(((struct sockaddr_in6*)aiTrav->ai_addr)->sin6_addr));
        }
    }
    // The addresses were copied into vIP, so the list can be released before returning.
    freeaddrinfo(aiRes);
    return !vIP.empty();
}

bool LookupHost(const char* pszName, std::vector<CNetAddr>& vIP, unsigned int nMaxSolutions, bool fAllowLookup)
{
    std::string strHost(pszName);
    if (strHost.empty())
        return false;
    if (strHost.front() == '[' && strHost.back() == ']')
        strHost = strHost.substr(1, strHost.size() - 2);
    return LookupIntern(strHost.c_str(), vIP, nMaxSolutions, fAllowLookup);
}

// Resolves the host and gives all resulting addresses the same port, taken from the text or else
// portDefault. On failure vAddr is left as it was.
bool Lookup(const char* pszName, std::vector<CService>& vAddr, int portDefault, bool fAllowLookup, unsigned int nMaxSolutions)
{
    if (pszName[0] == 0)
        return false;
    int port = portDefault;
    std::string hostname;
    SplitHostPort(std::string(pszName), port, hostname);

    std::vector<CNetAddr> vIP;
    if (!LookupIntern(hostname.c_str(), vIP, nMaxSolutions, fAllowLookup))
        return false;
    vAddr.resize(vIP.size());
    for (size_t i = 0; i < vIP.size(); i++)
        vAddr[i] = CService(vIP[i], port);
    return true;
}

bool Lookup(const char* pszName, CService& addr, int portDefault, bool fAllowLookup)
{
    std::vector<CService> vService;
    if (!Lookup(pszName, vService, portDefault, fAllowLookup, 1))
        return false;
    addr = vService[0];
    return true;
}

bool LookupNumeric(const char* pszName, CService& addr, int portDefault)
{
    return Lookup(pszName, addr, portDefault, false);
}

//
// Proxies
//

bool SetProxy(enum Network net, CService addrProxy)
{
    assert(net >= 0 && net < NET_MAX);
    if (!addrProxy.IsValid())
        return false;
    LOCK(cs_proxyInfos);
    proxyInfo[net] = addrProxy;
    return true;
}

// Hands out a copy made under the lock, so the caller can connect without holding it. On false the
// output is not written.
bool GetProxy(enum Network net, proxyType& proxyInfoOut)
{
    assert(net >= 0 && net < NET_MAX);
    LOCK(cs_proxyInfos);
    if (!proxyInfo[net].IsValid())
        return false;
    proxyInfoOut = proxyInfo[net];
    return true;
}

bool SetNameProxy(CService addrProxy)
{
    if (!addrProxy.IsValid())
        return false;
    LOCK(cs_proxyInfos);
    nameProxy = addrProxy;
    return true;
}

bool GetNameProxy(proxyType& nameProxyOut)
{
    LOCK(cs_proxyInfos);
    if (!nameProxy.IsValid())
        return false;
    nameProxyOut = nameProxy;
    return true;
}

bool HaveNameProxy()
{
    LOCK(cs_proxyInfos);
    return nameProxy.IsValid();
}

bool IsProxy(const CNetAddr& addr)
{
    LOCK(cs_proxyInfos);
    for (int i = 0; i < NET_MAX; i++) {
        // The cast compares addresses without ports, so any port on a proxy host matches.
        if (addr == (const CNetAddr&)proxyInfo[i])
            return true;
    }
    return false;
}

// Declared for tests in test/reset_hooks.h.
void ResetProxiesForTests()
{
    LOCK(cs_proxyInfos);
    for (int i = 0; i < NET_MAX; i++)
        proxyInfo[i] = proxyType();
    nameProxy = proxyType();
}

//
// Connecting
//

static void CloseSocket(SOCKET& hSocket)
{
    if (hSocket != INVALID_SOCKET) {
        close(hSocket);
        hSocket = INVALID_SOCKET;
    }
}

static bool SetBlocking(SOCKET hSocket, bool fBlocking)
{
    // The existing flags are read first so that only O_NONBLOCK changes and the others survive.
    const int fFlags = fcntl(hSocket, F_GETFL, 0);
    if (fFlags == -1)
        return false;
    return fcntl(hSocket, F_SETFL, fBlocking ? (fFlags & ~O_NONBLOCK) : (fFlags | O_NONBLOCK)) != -1;
}

// Connects with a time limit by starting a non-blocking connect, polling for writability and then
// reading the result. hSocketRet receives a socket only on full success; each failure path closes
// the descriptor and leaves INVALID_SOCKET.
bool ConnectSocketDirectly(const CService& addrConnect, SOCKET& hSocketRet, int nTimeout)
{
    hSocketRet = INVALID_SOCKET;

    struct sockaddr_storage sockaddr;
    socklen_t len = sizeof(sockaddr);
    if (!addrConnect.GetSockAddr((struct sockaddr*)&sockaddr, &len)) {
        LogPrintf("Cannot connect to %s: unsupported network\n", addrConnect.ToString());
        return false;
    }

    SOCKET hSocket = socket(((struct sockaddr*)&sockaddr)->sa_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (hSocket == INVALID_SOCKET)
        return false;

    // A blocking connect would wait for the system's own limit and ignore nTimeout.
    if (!SetBlocking(hSocket, false)) {
        CloseSocket(hSocket);
        return false;
    }

    if (connect(hSocket, (struct sockaddr*)&sockaddr, len) == -1) {
        // errno is saved at once because later calls, including logging, may overwrite it.
        const int nErr = errno;
        if (nErr == EINPROGRESS || nErr == EAGAIN || nErr == EINVAL) {
            // poll instead of select: a descriptor above FD_SETSIZE cannot go into an fd_set.
            struct pollfd pfd;
            pfd.fd = hSocket;
            pfd.events = POLLOUT;
            pfd.revents = 0;
            int nRet;
            do {
                nRet = poll(&pfd, 1, nTimeout);
            } while (nRet == -1 && errno == EINTR);
            if (nRet == 0) {
                LogPrint("net", "connection to %s timeout\n", addrConnect.ToString());
                CloseSocket(hSocket);
                return false;
            }
            if (nRet == -1) {
                LogPrintf("select() for %s failed: %i\n", addrConnect.ToString(), errno);
                CloseSocket(hSocket);
                return false;
            }
            int nRetErr = 0;
            socklen_t nRetSize = sizeof(nRetErr);
            // A failed connect also makes the socket writable, so poll alone does not prove
            // success. SO_ERROR holds the actual result.
            if (getsockopt(hSocket, SOL_SOCKET, SO_ERROR, &nRetErr, &nRetSize) == -1) {
                LogPrintf("getsockopt() for %s failed: %i\n", addrConnect.ToString(), errno);
                CloseSocket(hSocket);
                return false;
            }
            if (nRetErr != 0) {
                LogPrintf("connect() to %s failed after select(): %s\n", addrConnect.ToString(), strerror(nRetErr));
                CloseSocket(hSocket);
                return false;
            }
        } else {
            LogPrintf("connect() to %s failed: %i\n", addrConnect.ToString(), nErr);
            CloseSocket(hSocket);
            return false;
        }
    }

    // Later users get an ordinary blocking socket. SendAll depends on this, as it treats a partial
    // send as failure.
    if (!SetBlocking(hSocket, true)) {
        CloseSocket(hSocket);
        return false;
    }
    hSocketRet = hSocket;
    return true;
}

namespace {
enum RecvResult {
    RECV_OK,
    RECV_SHORT, // the proxy closed the connection, failed, or was silent past the deadline
};

// Reads exactly len bytes, waiting at most until nDeadline (GetTimeMillis). A reply split
// over several segments is read whole.
RecvResult RecvExact(SOCKET hSocket, unsigned char* pch, size_t len, int64_t nDeadline)
{
    size_t nDone = 0;
    while (nDone < len) {
        // The remaining time is computed anew on each pass, so a peer sending one byte at a time
        // cannot stretch the wait beyond the deadline.
        const int64_t nLeft = nDeadline - GetTimeMillis();
        if (nLeft <= 0)
            return RECV_SHORT;
        struct pollfd pfd;
        pfd.fd = hSocket;
        pfd.events = POLLIN;
        pfd.revents = 0;
        // poll takes an int, so a longer remainder is capped and the loop waits again.
        const int nRet = poll(&pfd, 1, (int)std::min<int64_t>(nLeft, INT_MAX));
        if (nRet == -1 && errno == EINTR)
            continue;
        if (nRet <= 0)
            return RECV_SHORT;
        const ssize_t n = recv(hSocket, pch + nDone, len - nDone, 0);
        if (n == -1 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        // Zero means the peer closed the connection in an orderly way; negative is an error not
        // worth retrying.
        if (n <= 0)
            return RECV_SHORT;
        nDone += n;
    }
    return RECV_OK;
}

bool SendAll(SOCKET hSocket, const std::vector<unsigned char>& vch)
{
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE,
    // which would end the process by default.
    const ssize_t n = send(hSocket, vch.data(), vch.size(), MSG_NOSIGNAL);
    return n == (ssize_t)vch.size();
}

bool Socks5Fail(SOCKET& hSocket, const char* pszText)
{
    CloseSocket(hSocket);
    return error("%s", pszText);
}

const char* Socks5ReplyText(unsigned char nCode)
{
    switch (nCode) {
    case 1:
        return "Proxy error: general failure";
    case 2:
        return "Proxy error: connection not allowed";
    case 3:
        return "Proxy error: network unreachable";
    case 4:
        return "Proxy error: host unreachable";
    case 5:
        return "Proxy error: connection refused";
    case 6:
        return "Proxy error: TTL expired";
    case 7:
        return "Proxy error: protocol error";
    case 8:
        return "Proxy error: address type not supported";
    default:
        return "Proxy error: unknown";
    }
}
} // namespace

// Negotiates a tunnel over a socket already connected to the proxy: greeting, request, reply. On
// failure the socket is closed and hSocket reset. On success it stays open, and exactly the reply
// has been consumed, so the next byte read belongs to the destination.
bool Socks5(const std::string& strDest, int port, SOCKET& hSocket, int nTimeout)
{
    LogPrintf("SOCKS5 connecting %s\n", strDest);
    // The request carries the name length in a single byte, so 255 is the largest that can be
    // expressed.
    if (strDest.size() > 255)
        return Socks5Fail(hSocket, "Hostname too long");

    // Greeting: version 5, one method, "no authentication".
    if (!SendAll(hSocket, {0x05, 0x01, 0x00}))
        return Socks5Fail(hSocket, "Error sending to proxy");
    unsigned char pchRet1[2];
    if (RecvExact(hSocket, pchRet1, 2, GetTimeMillis() + nTimeout) != RECV_OK)
        return Socks5Fail(hSocket, "Error reading proxy response");
    if (pchRet1[0] != 0x05 || pchRet1[1] != 0x00)
        return Socks5Fail(hSocket, "Proxy failed to initialize");

    // CONNECT to a domain name (address type 3): numeric addresses go as text too.
    std::vector<unsigned char> vSocks5 = {0x05, 0x01, 0x00, 0x03, (unsigned char)strDest.size()};
    vSocks5.insert(vSocks5.end(), strDest.begin(), strDest.end());
    // The port goes out high byte first: 8333 is 0x208D, sent as 0x20, 0x8D. A request for
    // "example.com" has 5 + 11 + 2 = 18 bytes.
    vSocks5.push_back((port >> 8) & 0xFF);
    vSocks5.push_back(port & 0xFF);
    if (!SendAll(hSocket, vSocks5))
        return Socks5Fail(hSocket, "Error sending to proxy");

    unsigned char pchRet2[4];
    if (RecvExact(hSocket, pchRet2, 4, GetTimeMillis() + nTimeout) != RECV_OK)
        return Socks5Fail(hSocket, "Error reading proxy response");
    if (pchRet2[0] != 0x05)
        return Socks5Fail(hSocket, "Proxy failed to accept request");
    if (pchRet2[1] != 0x00)
        return Socks5Fail(hSocket, Socks5ReplyText(pchRet2[1]));
    if (pchRet2[2] != 0x00)
        return Socks5Fail(hSocket, "Error: malformed proxy response");

    // The address the proxy bound for us, then its port: read and dropped.
    unsigned char pchRet3[256];
    RecvResult nRecv;
    // One deadline covers the bound address and port together, whereas the two replies before each
    // had their own.
    const int64_t nDeadline = GetTimeMillis() + nTimeout;
    switch (pchRet2[3]) {
    case 0x01:
        nRecv = RecvExact(hSocket, pchRet3, 4, nDeadline);
        break;
    case 0x04:
        nRecv = RecvExact(hSocket, pchRet3, 16, nDeadline);
        break;
    case 0x03:
        // A domain name comes with its length in front. That length is passed by value before the
        // buffer is overwritten, and at most 255 bytes fit the 256-byte buffer. A length of 0
        // reads nothing and succeeds.
        nRecv = RecvExact(hSocket, pchRet3, 1, nDeadline);
        if (nRecv == RECV_OK)
            nRecv = RecvExact(hSocket, pchRet3, pchRet3[0], nDeadline);
        break;
    default:
        return Socks5Fail(hSocket, "Error: malformed proxy response");
    }
    if (nRecv != RECV_OK)
        return Socks5Fail(hSocket, "Error reading from proxy");
    if (RecvExact(hSocket, pchRet3, 2, nDeadline) != RECV_OK)
        return Socks5Fail(hSocket, "Error reading from proxy");

    LogPrintf("SOCKS5 connected %s\n", strDest);
    return true;
}

// Uses the proxy set for the destination's network, or connects directly if there is none.
// pfProxyConnectFailed, which may be null, becomes true only when the proxy itself cannot be
// reached; a refusal during the SOCKS5 exchange leaves it false.
bool ConnectSocket(const CService& addrDest, SOCKET& hSocketRet, int nTimeout, bool* pfProxyConnectFailed)
{
    if (pfProxyConnectFailed)
        *pfProxyConnectFailed = false;

    proxyType proxy;
    if (!GetProxy(addrDest.GetNetwork(), proxy))
        return ConnectSocketDirectly(addrDest, hSocketRet, nTimeout);

    SOCKET hSocket = INVALID_SOCKET;
    if (!ConnectSocketDirectly(proxy, hSocket, nTimeout)) {
        if (pfProxyConnectFailed)
            *pfProxyConnectFailed = true;
        return false;
    }
    // The address is sent as text, which lets overlay names pass through to a proxy that
    // understands them.
    if (!Socks5(addrDest.ToStringIP(), addrDest.GetPort(), hSocket))
        return false;
    hSocketRet = hSocket;
    return true;
}

// Text that yields a valid address takes the ConnectSocket route by network, with addr set to that
// address. Anything else goes by name through the name proxy, if there is one.
bool ConnectSocketByName(CService& addr, SOCKET& hSocketRet, const char* pszDest, int portDefault, int nTimeout,
                         bool* pfProxyConnectFailed)
{
    if (pfProxyConnectFailed)
        *pfProxyConnectFailed = false;

    std::string strDest;
    int port = portDefault;
    SplitHostPort(std::string(pszDest), port, strDest);

    proxyType nameProxyCopy;
    GetNameProxy(nameProxyCopy);

    // With a name proxy the proxy resolves names, so only numeric text (and Tor/I2P
    // names) is resolved here.
    const CService addrResolved(CNetAddr(strDest, fNameLookup && !HaveNameProxy()), port);
    if (addrResolved.IsValid()) {
        addr = addrResolved;
        return ConnectSocket(addr, hSocketRet, nTimeout);
    }

    struct in_addr any;
    any.s_addr = INADDR_ANY;
    addr = CService(any, 0);
    if (!HaveNameProxy())
        return false;

    SOCKET hSocket = INVALID_SOCKET;
    if (!ConnectSocketDirectly(nameProxyCopy, hSocket, nTimeout)) {
        if (pfProxyConnectFailed)
            *pfProxyConnectFailed = true;
        return false;
    }
    // The name is passed on unresolved, with the port from the text or else portDefault.
    if (!Socks5(strDest, port, hSocket))
        return false;
    hSocketRet = hSocket;
    return true;
}
