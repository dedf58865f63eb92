#include "protocol.h"

#include "chainparams.h"
#include "strprintf.h"
#include "util.h"

#include <cstring>
#include <stdexcept>

CAddress::CAddress() : CService()
{
    Init();
}

CAddress::CAddress(const CService& ipIn, uint64_t nServicesIn) : CService(ipIn)
{
    Init();
    nServices = nServicesIn;
}

void CAddress::Init()
{
    nServices = NODE_NETWORK;
    nTime = 100000000;
    nLastTried = 0;
}

CMessageHeader::CMessageHeader()
{
    memcpy(pchMessageStart, Params().NetMagic(), MESSAGE_START_SIZE);
    memset(pchCommand, 0, sizeof(pchCommand));
    nMessageSize = 0;
    nChecksum = 0;
}

CMessageHeader::CMessageHeader(const char* pszCommand, unsigned int nMessageSizeIn)
{
    memcpy(pchMessageStart, Params().NetMagic(), MESSAGE_START_SIZE);
    // The command is zero-padded and not terminated when it fills all twelve bytes.
    memset(pchCommand, 0, sizeof(pchCommand));
    memcpy(pchCommand, pszCommand, strnlen(pszCommand, COMMAND_SIZE));
    nMessageSize = nMessageSizeIn;
    nChecksum = 0;
}

std::string CMessageHeader::GetCommand() const
{
    return std::string(pchCommand, pchCommand + strnlen(pchCommand, COMMAND_SIZE));
}

bool CMessageHeader::IsValid() const
{
    if (memcmp(pchMessageStart, Params().NetMagic(), MESSAGE_START_SIZE) != 0)
        return false;

    // The command is printable characters, then NUL padding only.
    for (const char* p1 = pchCommand; p1 < pchCommand + COMMAND_SIZE; p1++) {
        if (*p1 == 0) {
            for (; p1 < pchCommand + COMMAND_SIZE; p1++)
                if (*p1 != 0)
                    return false;
        } else if (*p1 < ' ' || *p1 > 0x7E) {
            return false;
        }
    }

    if (nMessageSize > MAX_SIZE) {
        LogPrintf("CMessageHeader::IsValid() : (%s, %u bytes) nMessageSize > MAX_SIZE\n", GetCommand(), nMessageSize);
        return false;
    }
    return true;
}

bool CInv::IsKnownType() const
{
    return type == MSG_TX || type == MSG_BLOCK;
}

const char* CInv::GetCommand() const
{
    switch (type) {
    case MSG_TX:
        return "tx";
    case MSG_BLOCK:
        return "block";
    }
    throw std::out_of_range(strprintf("CInv::GetCommand() : type=%d unknown type", type));
}

std::string CInv::ToString() const
{
    if (!IsKnownType())
        return strprintf("type %d %s", type, hash.ToString());
    return strprintf("%s %s", GetCommand(), hash.ToString());
}
