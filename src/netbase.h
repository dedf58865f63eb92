// Network addresses and the ways to reach them: a peer's address (IPv4, IPv6, or a Tor or
// I2P name, all in one 16-byte form) with its classification, group and reachability; an
// endpoint (address and port); name lookup; the SOCKS5 proxy table; and outbound TCP
// connections, directly or through a proxy.
//
// Thread-safety: the address types are plain values. Lookups and connects may run on any
// thread at once; the proxy table is guarded by cs_proxyInfos, a leaf lock.
// nConnectTimeout and fNameLookup are written only during start-up.
#ifndef QUARNEL_NETBASE_H
#define QUARNEL_NETBASE_H

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Sockets are plain descriptors.
typedef int SOCKET;
static const SOCKET INVALID_SOCKET = -1;

// The kind of network an address lies on. The values index the per-network tables and
// appear in group keys, so they never change.
enum Network {
    NETWORK_UNROUTABLE = 0, // not routable, or an unknown network name
    NETWORK_IPV4 = 1,
    NETWORK_IPV6 = 2, // everything routable that is none of the others
    NETWORK_TOR = 3,
    NETWORK_I2P = 4,

    NET_MAX = 5,
};

// Milliseconds allowed for a direct TCP connect (start-up may change it).
static const int DEFAULT_CONNECT_TIMEOUT = 5000;
extern int nConnectTimeout;
// Whether host names may go to the system resolver (start-up sets it).
extern bool fNameLookup;

// A peer's network address: 16 bytes in network byte order, laid out as an IPv6 address.
// IPv4 a.b.c.d is stored IPv4-mapped (::ffff:a.b.c.d), a Tor hidden service under the
// OnionCat prefix fd87:d87e:eb43::/48, an I2P destination under the GarliCat prefix
// fd60:db4d:ddb5::/48. Ordered by the 16 bytes as unsigned values, first byte most
// significant; the port is no part of it. The default is all zero, which is not valid.
class CNetAddr
{
protected:
    unsigned char ip[16]; // network byte order

public:
    CNetAddr();
    explicit CNetAddr(const struct in_addr& ipv4Addr);
    explicit CNetAddr(const struct in6_addr& ipv6Addr);
    // The first address LookupHost finds for the name; all zero when there is none.
    explicit CNetAddr(const char* pszIp, bool fAllowLookup = false);
    explicit CNetAddr(const std::string& strIp, bool fAllowLookup = false);

    void Init();
    void SetIP(const CNetAddr& ipIn);
    // Stores the 16 bytes as they are.
    void SetRaw(const unsigned char ipIn[16]);
    // A Tor name (16 base32 characters and ".onion") or an I2P name (the same and
    // ".oc.b32.i2p"); false, leaving the address alone, for anything else.
    bool SetSpecial(const std::string& strName);

    // The special ranges; "IPv4" below means IPv4-mapped.
    bool IsIPv4() const;    // ::ffff:0:0/96
    bool IsIPv6() const;    // neither IPv4, Tor nor I2P
    bool IsRFC1918() const; // IPv4 private networks (10/8, 172.16/12, 192.168/16)
    bool IsRFC3849() const; // IPv6 documentation 2001:db8::/32
    bool IsRFC3927() const; // IPv4 autoconfig 169.254/16
    bool IsRFC3964() const; // 6to4 2002::/16
    bool IsRFC4193() const; // IPv6 unique local fc00::/7
    bool IsRFC4380() const; // Teredo 2001::/32
    bool IsRFC4843() const; // ORCHID 2001:10::/28
    bool IsRFC4862() const; // IPv6 link-local fe80::/64
    bool IsRFC6052() const; // IPv4-embedded 64:ff9b::/96
    bool IsRFC6145() const; // IPv4-translated ::ffff:0:0:0/96
    bool IsTor() const;
    bool IsI2P() const;
    bool IsLocal() const; // 127/8, 0/8 and ::1
    bool IsRoutable() const;
    bool IsValid() const;
    bool IsMulticast() const;

    enum Network GetNetwork() const;
    // The key under which addresses count as one network operator's: a class byte (the
    // Network, 0 when not routable) and the leading bits of the address that identify the
    // operator. Compared as bytes.
    std::vector<unsigned char> GetGroup() const;
    // The first 8 bytes of the double SHA-256 of the 16 bytes, little-endian.
    uint64_t GetHash() const;
    // How well a peer at paddrPartner (which may be null) can reach this address:
    // 0 unreachable, 1 default, 2 Teredo, 3 weak IPv6, 4 IPv4, 5 strong IPv6, 6 private.
    int GetReachabilityFrom(const CNetAddr* paddrPartner = nullptr) const;

    // Byte n counted from the end: GetByte(0) is the last of the 16.
    unsigned int GetByte(int n) const;
    const unsigned char* GetRaw() const { return ip; }
    // IPv4 only: copies the four bytes.
    bool GetInAddr(struct in_addr* pipv4Addr) const;
    bool GetIn6Addr(struct in6_addr* pipv6Addr) const;

    // A Tor or I2P name in lower case; otherwise the numeric text (dotted IPv4, IPv6 in
    // its compressed form).
    std::string ToStringIP() const;
    std::string ToString() const { return ToStringIP(); }

    friend bool operator==(const CNetAddr& a, const CNetAddr& b) { return memcmp(a.ip, b.ip, 16) == 0; }
    friend bool operator!=(const CNetAddr& a, const CNetAddr& b) { return memcmp(a.ip, b.ip, 16) != 0; }
    friend bool operator<(const CNetAddr& a, const CNetAddr& b) { return memcmp(a.ip, b.ip, 16) < 0; }

    // The 16 bytes as they are, on every stream.
    unsigned int GetSerializeSize(int nType = 0, int nVersion = 0) const
    {
        (void)nType;
        (void)nVersion;
        return sizeof(ip);
    }
    template <typename Stream>
    void Serialize(Stream& s, int nType = 0, int nVersion = 0) const
    {
        (void)nType;
        (void)nVersion;
        s.write((const char*)ip, sizeof(ip));
    }
    template <typename Stream>
    void Unserialize(Stream& s, int nType = 0, int nVersion = 0)
    {
        (void)nType;
        (void)nVersion;
        s.read((char*)ip, sizeof(ip));
    }
};

// A network endpoint: an address and a port in host byte order.
class CService : public CNetAddr
{
protected:
    unsigned short port; // host byte order

public:
    CService();
    CService(const CNetAddr& ip, unsigned short port);
    CService(const struct in_addr& ipv4Addr, unsigned short port);
    CService(const struct in6_addr& ipv6Addr, unsigned short port);
    // The family must be AF_INET, respectively AF_INET6.
    explicit CService(const struct sockaddr_in& addr);
    explicit CService(const struct sockaddr_in6& addr);
    // The single-result Lookup of the text (a port in the text wins over portDefault); all
    // zero with port 0 when it fails.
    explicit CService(const char* pszIpPort, bool fAllowLookup = false);
    explicit CService(const char* pszIpPort, int portDefault, bool fAllowLookup = false);
    explicit CService(const std::string& strIpPort, bool fAllowLookup = false);
    explicit CService(const std::string& strIpPort, int portDefault, bool fAllowLookup = false);

    // Sets the port to 0; the address stays.
    void Init();
    unsigned short GetPort() const { return port; }
    void SetPort(unsigned short portIn) { port = portIn; }
    // AF_INET and AF_INET6 replace address and port; any other family returns false and
    // changes nothing.
    bool SetSockAddr(const struct sockaddr* paddr);
    // Fills *paddr as a sockaddr_in (IPv4) or sockaddr_in6 (IPv6) when *addrlen is large
    // enough, setting *addrlen; false for Tor and I2P addresses, which cannot be connected
    // to directly, and for a buffer too small.
    bool GetSockAddr(struct sockaddr* paddr, socklen_t* addrlen) const;
    // The 16 address bytes, then the port's high and low byte.
    std::vector<unsigned char> GetKey() const;
    std::string ToStringPort() const;
    // "a.b.c.d:port" for IPv4, Tor and I2P, "[ipv6]:port" for the rest.
    std::string ToStringIPPort() const;
    std::string ToString() const { return ToStringIPPort(); }

    friend bool operator==(const CService& a, const CService& b)
    {
        return (const CNetAddr&)a == (const CNetAddr&)b && a.port == b.port;
    }
    friend bool operator!=(const CService& a, const CService& b) { return !(a == b); }
    friend bool operator<(const CService& a, const CService& b)
    {
        return (const CNetAddr&)a < (const CNetAddr&)b ||
               ((const CNetAddr&)a == (const CNetAddr&)b && a.port < b.port);
    }

    // The 16 address bytes, then the port big-endian (network byte order).
    unsigned int GetSerializeSize(int nType = 0, int nVersion = 0) const
    {
        return CNetAddr::GetSerializeSize(nType, nVersion) + 2;
    }
    template <typename Stream>
    void Serialize(Stream& s, int nType = 0, int nVersion = 0) const
    {
        CNetAddr::Serialize(s, nType, nVersion);
        const unsigned char portN[2] = {(unsigned char)(port >> 8), (unsigned char)(port & 0xff)};
        s.write((const char*)portN, 2);
    }
    template <typename Stream>
    void Unserialize(Stream& s, int nType = 0, int nVersion = 0)
    {
        CNetAddr::Unserialize(s, nType, nVersion);
        unsigned char portN[2];
        s.read((char*)portN, 2);
        port = (unsigned short)((portN[0] << 8) | portN[1]);
    }
};

// "ipv4", "ipv6", "tor" or "i2p" in any case; NETWORK_UNROUTABLE for anything else.
enum Network ParseNetwork(std::string net);

// Splits "host:port", "[host]:port", "host" or "[host]". portOut enters holding the
// default and changes only for a port of 1 to 65535; a bare IPv6 address keeps its colons.
void SplitHostPort(std::string in, int& portOut, std::string& hostOut);

//
// Lookups: true when at least one address was found. Without fAllowLookup only numeric
// text and Tor/I2P names are accepted and the resolver is never asked. They never log.
//
// nMaxSolutions 0 means no limit. "[host]" is taken as host.
bool LookupHost(const char* pszName, std::vector<CNetAddr>& vIP, unsigned int nMaxSolutions, bool fAllowLookup);
// The text may carry a port (SplitHostPort); portDefault otherwise. vAddr is unchanged on
// failure.
bool Lookup(const char* pszName, std::vector<CService>& vAddr, int portDefault, bool fAllowLookup,
            unsigned int nMaxSolutions = 0);
// The first result; addr is unchanged on failure.
bool Lookup(const char* pszName, CService& addr, int portDefault, bool fAllowLookup);
bool LookupNumeric(const char* pszName, CService& addr, int portDefault = 0);

//
// Proxies: one SOCKS5 proxy per Network, and one for destinations given by name. An entry
// counts as set when its address is valid; nothing clears one.
//
typedef CService proxyType;

// A proxy that is not valid is refused (false) and changes nothing.
bool SetProxy(enum Network net, CService addrProxy);
bool GetProxy(enum Network net, proxyType& proxyInfoOut);
bool SetNameProxy(CService addrProxy);
bool GetNameProxy(proxyType& nameProxyOut);
bool HaveNameProxy();
// Whether addr has the address of a network's proxy entry (ports are not compared, and
// an unset entry is the all-zero address).
bool IsProxy(const CNetAddr& addr);

//
// Connecting. The socket handed back is connected and blocking; the caller owns it.
// pfProxyConnectFailed (may be null) becomes true when the proxy itself could not be
// reached.
//
bool ConnectSocket(const CService& addr, SOCKET& hSocketRet, int nTimeout, bool* pfProxyConnectFailed = nullptr);
// pszDest is "host", "host:port" or "[host]:port". addr receives what was connected to, or
// 0.0.0.0:0 when the name could not be resolved here (the name proxy resolves it).
bool ConnectSocketByName(CService& addr, SOCKET& hSocketRet, const char* pszDest, int portDefault, int nTimeout,
                         bool* pfProxyConnectFailed = nullptr);
// A TCP connect that waits at most nTimeout milliseconds for the handshake.
bool ConnectSocketDirectly(const CService& addrConnect, SOCKET& hSocketRet, int nTimeout);

// How long the SOCKS5 handshake waits for each answer of the proxy. A proxy that accepts
// the connection and never answers would otherwise hold the connecting thread for good.
static const int SOCKS5_RECV_TIMEOUT = 20 * 1000;
// The SOCKS5 CONNECT handshake (no authentication) on a socket connected to the proxy,
// asking it to reach strDest (a name, or an address as text) on port. On failure the
// socket is closed and hSocket set to INVALID_SOCKET.
bool Socks5(const std::string& strDest, int port, SOCKET& hSocket, int nTimeout = SOCKS5_RECV_TIMEOUT);

#endif // QUARNEL_NETBASE_H
