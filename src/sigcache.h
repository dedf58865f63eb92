// The process-wide cache of signatures already found valid, so that a transaction
// verified when it entered the memory pool is not verified again when its block is
// connected. Lives in memory only and starts empty at every start.
#ifndef QUARNEL_SIGCACHE_H
#define QUARNEL_SIGCACHE_H

#include "key.h"
#include "uint256.h"

#include <cstddef>
#include <set>
#include <shared_mutex>
#include <tuple>
#include <vector>

// Entries (signature hash, DER signature without the hash-type byte, public key), each
// recording that the signature by the key over the hash verified. Lookups share a
// readers-writer lock; insertion and eviction hold it alone. The lock is a leaf lock.
class CSignatureCache
{
public:
    // Default of -maxsigcachesize, in entries.
    static const int64_t DEFAULT_MAX_SIZE = 50000;

    // Whether the entry is present.
    bool Get(const uint256& hash, const std::vector<unsigned char>& vchSig, const CPubKey& pubKey) const;
    // Adds the entry. Reads -maxsigcachesize first: at 0 or less nothing is stored;
    // otherwise random entries are evicted while the cache holds more than that many, so
    // it may hold one more afterwards. When no random number can be drawn the entry is
    // simply not stored.
    void Set(const uint256& hash, const std::vector<unsigned char>& vchSig, const CPubKey& pubKey);

    size_t size() const;
    // Drops every entry (tests and benchmarks start from a cold cache).
    void clear();

private:
    typedef std::tuple<uint256, std::vector<unsigned char>, CPubKey> sigdata_type;

    std::set<sigdata_type> setValid;
    mutable std::shared_mutex cs_sigcache;
};

// The one instance, created on first use (thread-safe).
CSignatureCache& GetSignatureCache();

#endif // QUARNEL_SIGCACHE_H
