/*
 * Builds and checks the small records that peers exchange. Both header constructors and IsValid
 * read the message start from Params(), so the network must be selected before a header is made or
 * tested. The inventory functions map between numeric types and the command names "tx" and
 * "block".
 */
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
    // Runs first because it also sets the services, which the argument then replaces.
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
    memcpy(chStart, Params().NetMagic(), MESSAGE_START_SIZE);
    memset(chCommand, 0, sizeof(chCommand));
    nMessageSize = 0xFFFFFFFF;
    nChecksum = 0;
}

CMessageHeader::CMessageHeader(const char* pszCommand, unsigned int nMessageSizeIn)
{
    memcpy(chStart, Params().NetMagic(), MESSAGE_START_SIZE);
    // The command is zero-padded and not terminated when it fills all twelve bytes.
    memset(chCommand, 0, sizeof(chCommand));
    // The bounded length stops at the NUL or at twelve bytes: "version" copies 7 bytes and leaves
    // 5 zeros.
    memcpy(chCommand, pszCommand, strnlen(pszCommand, COMMAND_SIZE));
    nMessageSize = nMessageSizeIn;
    // Nothing here computes the checksum; whoever has the payload must fill it in.
    nChecksum = 0;
}

std::string CMessageHeader::GetCommand() const
{
    return std::string(chCommand, chCommand + strnlen(chCommand, COMMAND_SIZE));
}

bool CMessageHeader::IsValid() const
{
    if (memcmp(chStart, Params().NetMagic(), MESSAGE_START_SIZE) != 0)
        return false;

    // The command is printable characters, then NUL padding only.
    for (const char* p1 = chCommand; p1 < chCommand + COMMAND_SIZE; p1++) {
        const unsigned char ch = (unsigned char)*p1;
        if (ch == 0) {
            // The inner loop moves the outer loop's own pointer, so after the first NUL only NULs
            // may follow: "tx", a NUL and then "a" is refused.
            for (; p1 < chCommand + COMMAND_SIZE; p1++)
                if (*p1 != 0)
                    return false;
        } else if (ch < 0x20 || ch > 0x7E) {
            return false;
        }
    }

    // Tested after the command, so the name written to the log is known to be printable.
    if (nMessageSize > MAX_SIZE) {
        LogPrintf("CMessageHeader::IsValid() : (%s, %u bytes) nMessageSize > MAX_SIZE\n", GetCommand(), nMessageSize);
        return false;
    }
    return true;
}

CInv::CInv(const std::string& strType, const uint256& hashIn) : hash(hashIn)
{
    if (strType == "tx")
        type = MSG_TX;
    else if (strType == "block")
        type = MSG_BLOCK;
    else
        throw std::out_of_range(strprintf("CInv::CInv(string, uint256) : unknown type '%s'", strType));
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
    // Checked first because GetCommand throws for an unknown type.
    if (!IsKnownType())
        return strprintf("type %d %s", type, hash.ToString());
    return strprintf("%s %s", GetCommand(), hash.ToString());
}
