// Records of the peer-to-peer protocol: the 24-byte message header, the peer address
// record (which the chain parameters also use for the fixed seeds, and peers.dat for its
// entries) and the inventory item that announces and requests transactions and blocks.
#ifndef QUARNEL_PROTOCOL_H
#define QUARNEL_PROTOCOL_H

#include "netbase.h"
#include "serialize.h"
#include "uint256.h"

#include <cstdint>
#include <string>

// The header that opens every message: the network's message start, the command name
// (NUL-padded to 12 bytes), the payload size and the first four bytes of the payload's
// double SHA-256, little-endian. 24 bytes, the same on every stream.
class CMessageHeader
{
public:
    enum {
        MESSAGE_START_SIZE = 4,
        COMMAND_SIZE = 12,
        MESSAGE_SIZE_SIZE = 4,
        CHECKSUM_SIZE = 4,
        MESSAGE_SIZE_OFFSET = MESSAGE_START_SIZE + COMMAND_SIZE,
        CHECKSUM_OFFSET = MESSAGE_SIZE_OFFSET + MESSAGE_SIZE_SIZE,
        HEADER_SIZE = MESSAGE_START_SIZE + COMMAND_SIZE + MESSAGE_SIZE_SIZE + CHECKSUM_SIZE,
    };
    // Largest payload a peer may announce.
    static const unsigned int MAX_SIZE = 0x02000000;

    // The selected network's message start, an empty command, size 0xFFFFFFFF (nothing
    // read yet) and checksum zero.
    CMessageHeader();
    // pszCommand longer than COMMAND_SIZE is cut to it.
    CMessageHeader(const char* pszCommand, unsigned int nMessageSizeIn);

    // The command up to its first NUL (at most COMMAND_SIZE characters).
    std::string GetCommand() const;
    // The selected network's message start, a command of printable characters padded
    // only with NULs, and a size within MAX_SIZE (an oversize is logged).
    bool IsValid() const;

    IMPLEMENT_SERIALIZE(
        READWRITE(FLATDATA(chStart));
        READWRITE(FLATDATA(chCommand));
        READWRITE(nMessageSize);
        READWRITE(nChecksum);)

    char chStart[MESSAGE_START_SIZE];
    char chCommand[COMMAND_SIZE];
    uint32_t nMessageSize;
    uint32_t nChecksum;
};

// The version of a peer's streams until the version handshake settles on another.
static const int INIT_PROTO_VERSION = 209;
// Peers of this protocol version and later send addresses with their last-seen time.
static const int CADDR_TIME_VERSION = 20000;

// Service bits a node announces.
enum {
    // A full node that serves blocks.
    NODE_NETWORK = (1 << 0),
};

// A peer's endpoint with the services it announces and when it was last known to be in
// use. Ordered and compared by the endpoint alone (CService), so two records of one
// address and port are the same entry whatever their times or services.
class CAddress : public CService
{
public:
    CAddress();
    // Last-seen time 100000000 (long ago), never tried.
    explicit CAddress(const CService& ipIn, uint64_t nServicesIn = NODE_NETWORK);

    // Services NODE_NETWORK, last-seen time 100000000, never tried.
    void Init();

    // Three forms, chosen by the stream:
    //   disk (STREAM_DISK): int32 stream version, nTime, nServices, endpoint (34 bytes);
    //   network at CADDR_TIME_VERSION or later, not hashing: nTime, nServices, endpoint (30);
    //   otherwise: nServices, endpoint (26).
    // Reading starts from Init(), so a form without a time gives 100000000; the version
    // word of the disk form is read and dropped.
    IMPLEMENT_SERIALIZE(
        if (fRead)
            const_cast<CAddress*>(this)->Init();
        if (nType & STREAM_DISK)
            READWRITE(nVersion);
        if ((nType & STREAM_DISK) || (nVersion >= CADDR_TIME_VERSION && !(nType & STREAM_HASH)))
            READWRITE(nTime);
        READWRITE(nServices);
        READWRITE(*(CService*)this);)

    uint64_t nServices;
    // Unix seconds.
    uint32_t nTime;
    // Unix seconds of the last connection attempt; memory only (the address manager's).
    int64_t nLastTried;
};

// Inventory types: what an inventory item names.
enum {
    MSG_TX = 1,
    MSG_BLOCK = 2,
};

// An inventory item: a transaction or block named by its hash, as announced in "inv" and
// requested in "getdata" and "getblocks" answers. Encoded as a signed 32-bit type and the
// hash (36 bytes). Ordered by type, then hash.
class CInv
{
public:
    CInv() : type(0) {}
    CInv(int typeIn, const uint256& hashIn) : type(typeIn), hash(hashIn) {}
    // From the command name of the type ("tx" or "block"); throws std::out_of_range for
    // another name.
    CInv(const std::string& strType, const uint256& hashIn);

    IMPLEMENT_SERIALIZE(READWRITE(type); READWRITE(hash);)

    friend bool operator<(const CInv& a, const CInv& b) { return a.type < b.type || (a.type == b.type && a.hash < b.hash); }
    friend bool operator==(const CInv& a, const CInv& b) { return a.type == b.type && a.hash == b.hash; }
    friend bool operator!=(const CInv& a, const CInv& b) { return !(a == b); }

    // MSG_TX or MSG_BLOCK.
    bool IsKnownType() const;
    // "tx" or "block"; throws std::out_of_range for another type.
    const char* GetCommand() const;
    // "<command> <hash hex>", or "type <n> <hash hex>" for an unknown type.
    std::string ToString() const;

    int type;
    uint256 hash;
};

#endif // QUARNEL_PROTOCOL_H
