#include "netbase.h"

#include <arpa/inet.h>

#include <cstdio>

static const unsigned char pchIPv4[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

CNetAddr::CNetAddr()
{
    memset(ip, 0, sizeof(ip));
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

void CNetAddr::SetRaw(const unsigned char ipIn[16])
{
    memcpy(ip, ipIn, 16);
}

bool CNetAddr::IsIPv4() const
{
    return memcmp(ip, pchIPv4, sizeof(pchIPv4)) == 0;
}

unsigned int CNetAddr::GetByte(int n) const
{
    return ip[15 - n];
}

std::string CNetAddr::ToStringIP() const
{
    if (IsIPv4()) {
        char buf[16];
        snprintf(buf, sizeof(buf), "%u.%u.%u.%u", GetByte(3), GetByte(2), GetByte(1), GetByte(0));
        return buf;
    }
    char buf[INET6_ADDRSTRLEN];
    struct in6_addr addr;
    memcpy(&addr, ip, 16);
    if (inet_ntop(AF_INET6, &addr, buf, sizeof(buf)) == nullptr)
        return std::string();
    return buf;
}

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

std::string CService::ToStringPort() const
{
    return std::to_string(port);
}

std::string CService::ToStringIPPort() const
{
    if (IsIPv4())
        return ToStringIP() + ":" + ToStringPort();
    return "[" + ToStringIP() + "]:" + ToStringPort();
}
