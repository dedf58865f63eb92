// Records of the peer-to-peer protocol. For now the peer address record, which the
// chain parameters use for the fixed seeds and the network layer for "addr" messages
// and peers.dat.
#ifndef QUARNEL_PROTOCOL_H
#define QUARNEL_PROTOCOL_H

#include "netbase.h"
#include "serialize.h"

#include <cstdint>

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

#endif // QUARNEL_PROTOCOL_H
