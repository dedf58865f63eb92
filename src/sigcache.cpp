#include "sigcache.h"

#include "random.h"
#include "util.h"

#include <mutex>

bool CSignatureCache::Get(const uint256& hash, const std::vector<unsigned char>& vchSig, const CPubKey& pubKey) const
{
    std::shared_lock<std::shared_mutex> lock(cs_sigcache);
    return setValid.count(sigdata_type(hash, vchSig, pubKey)) != 0;
}

void CSignatureCache::Set(const uint256& hash, const std::vector<unsigned char>& vchSig, const CPubKey& pubKey)
{
    // The bound is read on every insertion, outside the lock, so a changed option applies
    // at once.
    const int64_t nMaxCacheSize = GetArg("-maxsigcachesize", DEFAULT_MAX_SIZE);
    if (nMaxCacheSize <= 0)
        return;

    std::unique_lock<std::shared_mutex> lock(cs_sigcache);
    try {
        // Random eviction needs no bookkeeping and cannot be steered by whoever chooses
        // the signatures.
        while (setValid.size() > (uint64_t)nMaxCacheSize) {
            const uint256 hashRandom = GetRandHash();
            auto it = setValid.lower_bound(sigdata_type(hashRandom, std::vector<unsigned char>(), CPubKey()));
            if (it == setValid.end())
                it = setValid.begin();
            setValid.erase(it);
        }
    } catch (const rand_error&) {
        // Without a random draw the bound cannot be kept: store nothing rather than grow.
        return;
    }
    setValid.insert(sigdata_type(hash, vchSig, pubKey));
}

size_t CSignatureCache::size() const
{
    std::shared_lock<std::shared_mutex> lock(cs_sigcache);
    return setValid.size();
}

void CSignatureCache::clear()
{
    std::unique_lock<std::shared_mutex> lock(cs_sigcache);
    setValid.clear();
}

CSignatureCache& GetSignatureCache()
{
    static CSignatureCache signatureCache;
    return signatureCache;
}
