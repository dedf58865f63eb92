// The records of the protocol: the message header with its validity rules, the three
// forms of a peer address and the inventory item.
#include "protocol.h"

#include "chainparams.h"
#include "hash.h"
#include "test/log_capture.h"
#include "utilstrencodings.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Writes protocol records to streams, compares the bytes with literal hex and reads them back,
// then tries the edges of the rules for headers, inventory items and lists. The type and version
// of the stream choose the form of an address, so the bytes have to be read with the same pair
// they were written with. The header tests select a network first, because a new header takes its
// magic from the global chain parameters. Endpoint supplies the IPv4 endpoints for the address
// tests.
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

    // Only the services are passed in; the time stays at the fixed default and is not taken from
    // the clock.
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
    // An IPv4 address is written as 16 bytes: ten zeros, two 0xff, then c0000207 for 192.0.2.7.
    // The port follows in big-endian order, 7867 = 0x1ebb, unlike the little-endian integers
    // before it.
    const std::string strEndpoint = "00000000000000000000ffffc0000207" "1ebb";

    struct Case {
        int nType;
        int nVersion;
        std::string strHex;
        uint32_t nTimeRead;
    };
    // The disk form takes 34 bytes and starts with the stream version, 160100 = 0x00027164. The
    // network form drops that version and takes 30. Version 209 and the hash form drop the time as
    // well and take 26.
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
        // The size is asked for separately from the writing, so a change to the fields of one form
        // must show up in both.
        EXPECT_EQ(ss.size(), ::GetSerializeSize(addr, c.nType, c.nVersion));

        CAddress addrRead;
        // These starting values show that reading sets every field: where the data has no time,
        // nTime becomes the default and does not stay 7. nLastTried is in none of the forms and
        // goes back to 0.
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

TEST(ProtocolTest, MessageHeaderLayout)
{
    SelectParams(CChainParams::MAIN_NETWORK);
    CMessageHeader hdr("getblocks", 0x01020304);
    hdr.nChecksum = 0xAABBCCDD;
    CDataStream ss(STREAM_NETWORK, PROTOCOL_VERSION);
    ss << hdr;
    // 4 bytes of magic, 12 of command, 4 of size and 4 of checksum make 24.
    ASSERT_EQ(ss.size(), (size_t)CMessageHeader::HEADER_SIZE);
    // "qrnl", the command padded with NULs, then size and checksum little-endian.
    EXPECT_EQ(HexStr(ss.begin(), ss.end()), "71726e6c" + HexStr(std::string("getblocks")) + "000000" + "04030201" + "ddccbbaa");
    EXPECT_EQ(hdr.GetCommand(), "getblocks");
    // The same 24 bytes on a disk stream.
    CDataStream ssDisk(STREAM_DISK, 160100);
    ssDisk << hdr;
    EXPECT_EQ(ssDisk.str(), ss.str());

    CMessageHeader hdrRead;
    // This size is above the 33554432 allowed, so a header that was never filled in is not valid,
    // although its empty command and its magic would pass.
    EXPECT_EQ(hdrRead.nMessageSize, 0xFFFFFFFFu);
    EXPECT_EQ(hdrRead.nChecksum, 0u);
    EXPECT_EQ(hdrRead.GetCommand(), "");
    EXPECT_EQ(memcmp(hdrRead.chStart, Params().NetMagic(), 4), 0);
    // Reading uses up ss, so the comparison with ssDisk has to come first.
    ss >> hdrRead;
    EXPECT_EQ(hdrRead.GetCommand(), "getblocks");
    EXPECT_EQ(hdrRead.nMessageSize, 0x01020304u);
    EXPECT_EQ(hdrRead.nChecksum, 0xAABBCCDDu);

    // A longer command is cut to twelve characters, which then have no NUL.
    const CMessageHeader hdrLong("abcdefghijklmnop", 0);
    // With all twelve bytes in use, GetCommand must stop at the end of the array and not search on
    // for a NUL.
    EXPECT_EQ(hdrLong.GetCommand(), "abcdefghijkl");
    EXPECT_EQ(std::string(hdrLong.chCommand, 12), "abcdefghijkl");

    // The checksum of an empty payload.
    const std::vector<unsigned char> vchEmpty;
    const uint256 hashEmpty = Hash(vchEmpty.begin(), vchEmpty.end());
    EXPECT_EQ(HexStr(hashEmpty.begin(), hashEmpty.begin() + 4), "5df6e0e2");
}

TEST(ProtocolTest, MessageHeaderValidity)
{
    SelectParams(CChainParams::MAIN_NETWORK);
    struct Case {
        const char* name;
        // Strings with NULs are built with an explicit length, since a plain literal would end at
        // its first NUL and leave fewer than the 12 bytes copied below.
        std::string strCommand; // all 12 bytes
        unsigned int nSize;
        bool fOtherMagic;
        bool fValid;
    };
    // A command may hold bytes from 0x20 to 0x7e, and after the first NUL only further NULs. The
    // size limit itself, 33554432, is still allowed.
    const Case cases[] = {
        {"verack and six NULs", std::string("verack\0\0\0\0\0\0", 12), 0, false, true},
        {"twelve characters", "abcdefghijkl", 0, false, true},
        {"all NUL", std::string(12, '\0'), 0, false, true},
        {"space and tilde", std::string(" ~\0\0\0\0\0\0\0\0\0\0", 12), 0, false, true},
        {"NUL inside the name", std::string("ver\0ack\0\0\0\0\0", 12), 0, false, false},
        {"byte 0x7f", std::string("ver\x7f\0\0\0\0\0\0\0\0", 12), 0, false, false},
        {"byte 0x80", std::string("ver\x80\0\0\0\0\0\0\0\0", 12), 0, false, false},
        {"control character", std::string("ve\x01r\0\0\0\0\0\0\0\0", 12), 0, false, false},
        {"longest payload", std::string("block\0\0\0\0\0\0\0", 12), 33554432, false, true},
        {"payload one byte too large", std::string("block\0\0\0\0\0\0\0", 12), 33554433, false, false},
        {"another network", std::string("block\0\0\0\0\0\0\0", 12), 0, true, false},
    };
    for (const Case& c : cases) {
        CMessageHeader h;
        memcpy(h.chCommand, c.strCommand.data(), 12);
        h.nMessageSize = c.nSize;
        if (c.fOtherMagic)
            h.chStart[0] ^= 0x01;
        EXPECT_EQ(h.IsValid(), c.fValid) << c.name;
    }

    // Only the size is logged.
    CMessageHeader hBig("block", 33554433);
    LogCapture log;
    EXPECT_FALSE(hBig.IsValid());
    EXPECT_EQ(log.Text(), "CMessageHeader::IsValid() : (block, 33554433 bytes) nMessageSize > MAX_SIZE\n");
}

TEST(ProtocolTest, InventoryItem)
{
    uint256 hash;
    // Byte 0 is the lowest, so as a number this hash is 2^248 + 0xAB, larger than the hashSmall it
    // is compared with below.
    hash.begin()[0] = 0xAB;
    hash.begin()[31] = 0x01;
    const CInv inv(MSG_BLOCK, hash);

    CDataStream ss(STREAM_NETWORK, PROTOCOL_VERSION);
    ss << inv;
    EXPECT_EQ(HexStr(ss.begin(), ss.end()), "02000000" + HexStr(hash.begin(), hash.end()));
    CInv invRead;
    ss >> invRead;
    EXPECT_EQ(invRead, inv);
    EXPECT_EQ(CInv().type, 0);
    EXPECT_EQ(CInv().hash, uint256(0));

    EXPECT_EQ(inv.ToString(), "block " + hash.ToString());
    EXPECT_EQ(CInv(MSG_TX, hash).ToString(), "tx " + hash.ToString());
    // A peer's unknown type still prints (log lines name it).
    EXPECT_EQ(CInv(7, hash).ToString(), "type 7 " + hash.ToString());
    EXPECT_STREQ(CInv(MSG_TX, hash).GetCommand(), "tx");
    EXPECT_TRUE(CInv(MSG_TX, hash).IsKnownType());
    EXPECT_FALSE(CInv(3, hash).IsKnownType());
    EXPECT_FALSE(CInv(0, hash).IsKnownType());
    // ToString prints an unknown type, but GetCommand throws, so a caller with an item from a peer
    // has to ask IsKnownType first.
    try {
        CInv(0, hash).GetCommand();
        ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "CInv::GetCommand() : type=0 unknown type");
    }

    EXPECT_EQ(CInv("tx", hash), CInv(MSG_TX, hash));
    EXPECT_EQ(CInv("block", hash), CInv(MSG_BLOCK, hash));
    try {
        CInv("ERROR", hash);
        ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "CInv::CInv(string, uint256) : unknown type 'ERROR'");
    }

    // By type as a signed number first, then by hash from its most significant word.
    const uint256 hashSmall(1);
    // hash is larger than hashSmall, so only the type can make this true.
    EXPECT_TRUE(CInv(MSG_TX, hash) < CInv(MSG_BLOCK, hashSmall));
    EXPECT_TRUE(CInv(MSG_BLOCK, hashSmall) < CInv(MSG_BLOCK, hash));
    // Compared as unsigned numbers, -1 would be the largest type and sort last.
    EXPECT_TRUE(CInv(-1, hash) < CInv(0, hashSmall));
    // No item is less than itself, as ordered containers require of their comparison.
    EXPECT_FALSE(CInv(MSG_BLOCK, hash) < CInv(MSG_BLOCK, hash));
}

// A forged count makes a reader fail at the end of the data, having reserved at most
// one batch of about 5 MB of items ahead of what arrived.
TEST(ProtocolTest, InventoryListWithForgedCount)
{
    CDataStream ss(STREAM_NETWORK, PROTOCOL_VERSION);
    // The count is within the size limit and is accepted, but only two items of 36 bytes follow,
    // so reading the third fails. Reserving for the full count would take 36 MB.
    WriteCompactSize(ss, 1000000);
    ss << CInv(MSG_TX, uint256(1)) << CInv(MSG_TX, uint256(2));
    std::vector<CInv> vInv;
    try {
        ss >> vInv;
        ADD_FAILURE() << "no exception";
    } catch (const std::ios_base::failure& e) {
        EXPECT_STREQ(e.what(), "CDataStream::read() : end of data");
    }
    EXPECT_LE(vInv.capacity(), 138888u);
    // Ties the bound above to the item size: 5000000 / 36 rounds down to 138888. If CInv changes
    // size, both numbers must be worked out again.
    EXPECT_EQ(138888u, 5000000 / sizeof(CInv));

    // A count above the size limit is refused while it is read.
    CDataStream ssHuge(STREAM_NETWORK, PROTOCOL_VERSION);
    // 0x02000001 is 33554433, one above the limit, so the exception comes from the count and no
    // item is needed.
    WriteCompactSize(ssHuge, 0x02000001);
    EXPECT_THROW(ssHuge >> vInv, std::ios_base::failure);
}
