// Network addresses: a peer's address and an endpoint (address and port).
#ifndef QUARNEL_NETBASE_H
#define QUARNEL_NETBASE_H

#include <netinet/in.h>

#include <cstring>
#include <string>

// A peer's network address: 16 bytes of IPv6, an IPv4 address in its IPv4-mapped form
// (::ffff:a.b.c.d). Ordered by the 16 bytes as unsigned values, first byte most
// significant; the port is no part of it.
class CNetAddr
{
protected:
    unsigned char ip[16]; // network byte order

public:
    CNetAddr();
    explicit CNetAddr(const struct in_addr& ipv4Addr);
    explicit CNetAddr(const struct in6_addr& ipv6Addr);

    // Stores the 16 bytes as they are.
    void SetRaw(const unsigned char ipIn[16]);
    bool IsIPv4() const;
    // Byte n counted from the end: GetByte(0) is the last of the 16.
    unsigned int GetByte(int n) const;
    const unsigned char* GetRaw() const { return ip; }
    // "a.b.c.d" for an IPv4-mapped address, else the IPv6 text.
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

// A network endpoint: an address and a port in host byte order. The constructors only
// store what they are given; there is no name lookup and no check.
class CService : public CNetAddr
{
protected:
    unsigned short port; // host byte order

public:
    CService();
    CService(const CNetAddr& ip, unsigned short port);
    CService(const struct in_addr& ipv4Addr, unsigned short port);
    CService(const struct in6_addr& ipv6Addr, unsigned short port);

    unsigned short GetPort() const { return port; }
    void SetPort(unsigned short portIn) { port = portIn; }
    std::string ToStringPort() const;
    // "a.b.c.d:port", or "[ipv6]:port".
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

#endif // QUARNEL_NETBASE_H
