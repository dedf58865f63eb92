/*
 * Derives ids, merkle roots, value sums and log text from transactions and blocks, and holds the
 * target and time-drift rules for headers. A transaction id covers the whole encoding; a block id
 * covers only the 80 header bytes, which commit to the transactions through hashMerkleRoot.
 * BuildMerkleTree lays the levels end to end in vMerkleTree, GetMerkleBranch picks siblings out of
 * that layout, and CheckMerkleBranch folds them back into a root. Scrypt results pass through a
 * cache with its own lock; vMerkleTree has none.
 */
#include "core.h"

#include "bignum.h"
#include "chainparams.h"
#include "hash.h"
#include "scrypt.h"
#include "strprintf.h"
#include "util.h"
#include "utilstrencodings.h"
#include "utiltime.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

std::string COutPoint::ToString() const
{
    return strprintf("COutPoint(%s, %u)", hash.ToString().substr(0, 10), n);
}

std::string CTxIn::ToString() const
{
    std::string str = "CTxIn(" + prevout.ToString();
    if (prevout.IsNull())
        str += strprintf(", coinbase %s", HexStr(scriptSig));
    else
        str += strprintf(", scriptSig=%s", scriptSig.ToString().substr(0, 24));
    if (nSequence != UINT32_MAX)
        str += strprintf(", nSequence=%u", nSequence);
    str += ")";
    return str;
}

std::string CTxOut::ToString() const
{
    if (IsEmpty())
        return "CTxOut(empty)";
    return strprintf("CTxOut(nValue=%s, scriptPubKey=%s)", FormatMoney(nValue), scriptPubKey.ToString());
}

void CTransaction::SetNull()
{
    nVersion = CURRENT_VERSION;
    nTime = (uint32_t)GetAdjustedTime();
    vin.clear();
    vout.clear();
    nLockTime = 0;
    nDoSScore = 0;
}

uint256 CTransaction::GetHash() const
{
    return SerializeHash(*this, STREAM_HASH, PROTOCOL_VERSION);
}

int64_t CTransaction::GetValueOut() const
{
    // Summed as unsigned numbers so that neither a negative value nor an overflow slips
    // through the range test.
    uint64_t nValueOut = 0;
    for (const CTxOut& txout : vout) {
        const uint64_t nValue = (uint64_t)txout.nValue;
        // A value of -1 turns into 2^64 - 1 and is refused here. Both addends below are at most
        // MAX_MONEY, so their sum cannot wrap before it is tested.
        if (nValue > (uint64_t)MAX_MONEY)
            throw std::runtime_error("CTransaction::GetValueOut() : value out of range");
        nValueOut += nValue;
        if (nValueOut > (uint64_t)MAX_MONEY)
            throw std::runtime_error("CTransaction::GetValueOut() : value out of range");
    }
    return (int64_t)nValueOut;
}

std::string CTransaction::ToString() const
{
    std::string str = IsCoinBase() ? "Coinbase" : (IsCoinStake() ? "Coinstake" : "CTransaction");
    str += strprintf("(hash=%s, nTime=%d, ver=%d, vin.size=%u, vout.size=%u, nLockTime=%d)\n", GetHash().ToString(),
                     nTime, nVersion, vin.size(), vout.size(), nLockTime);
    for (const CTxIn& txin : vin)
        str += "    " + txin.ToString() + "\n";
    for (const CTxOut& txout : vout)
        str += "    " + txout.ToString() + "\n";
    return str;
}

void CBlock::SetNull()
{
    nVersion = CURRENT_VERSION;
    hashPrevBlock = uint256();
    hashMerkleRoot = uint256();
    nTime = 0;
    nBits = 0;
    nNonce = 0;
    vtx.clear();
    vchBlockSig.clear();
    // Has to go together with vtx, because GetMerkleBranch reuses any non-empty tree. The scrypt
    // cache may stay: it compares header bytes before it answers.
    vMerkleTree.clear();
    nDoSScore = 0;
}

static void WriteLE32(unsigned char* p, uint32_t n)
{
    for (int i = 0; i < 4; i++)
        p[i] = (unsigned char)(n >> (8 * i));
}

void CBlock::GetHeaderBytes(unsigned char header[80]) const
{
    WriteLE32(header, (uint32_t)nVersion);
    std::copy(hashPrevBlock.begin(), hashPrevBlock.begin() + 32, header + 4);
    std::copy(hashMerkleRoot.begin(), hashMerkleRoot.begin() + 32, header + 36);
    WriteLE32(header + 68, nTime);
    WriteLE32(header + 72, nBits);
    WriteLE32(header + 76, nNonce);
}

// The mutex itself is not copied. scoped_lock takes both locks without deadlock when two threads
// assign in opposite directions, and the self test keeps one mutex from being locked twice.
CBlock::CScryptHashCache& CBlock::CScryptHashCache::operator=(const CScryptHashCache& other) noexcept
{
    if (this != &other) {
        std::scoped_lock lock(cs, other.cs);
        fValid = other.fValid;
        memcpy(vchHeader, other.vchHeader, sizeof(vchHeader));
        hash = other.hash;
    }
    return *this;
}

uint256 CBlock::CScryptHashCache::Get(const unsigned char header[80])
{
    {
        std::lock_guard<std::mutex> lock(cs);
        if (fValid && memcmp(vchHeader, header, sizeof(vchHeader)) == 0)
            return hash;
    }
    // Hashed outside the lock: readers of other headers need not wait for it.
    const uint256 hashNew = scrypt_blockhash(header);
    // Two threads that both miss each compute the hash, and the later one's entry stays. Header
    // and hash change under one lock, so a reader never sees a mismatched pair.
    std::lock_guard<std::mutex> lock(cs);
    memcpy(vchHeader, header, sizeof(vchHeader));
    hash = hashNew;
    fValid = true;
    return hashNew;
}

uint256 CBlock::GetHash() const
{
    unsigned char header[80];
    GetHeaderBytes(header);
    // The early blocks, the genesis blocks among them, are named by their scrypt hash.
    if (nVersion > 6)
        return Hash(header, header + 80);
    // The comparison is signed, so a negative version also ends here. GetPoWHash shares this
    // cache, so asking for both hashes of an unchanged header runs scrypt once.
    return scryptHashCache.Get(header);
}

uint256 CBlock::GetPoWHash() const
{
    unsigned char header[80];
    GetHeaderBytes(header);
    return scryptHashCache.Get(header);
}

int64_t CBlock::GetMaxTransactionTime() const
{
    int64_t nMaxTime = 0;
    for (const CTransaction& tx : vtx)
        nMaxTime = std::max(nMaxTime, (int64_t)tx.nTime);
    return nMaxTime;
}

std::pair<COutPoint, unsigned int> CBlock::GetProofOfStake() const
{
    // The coinstake test has already established that vtx[1] exists and has a first input.
    if (IsProofOfStake())
        return std::make_pair(vtx[1].vin[0].prevout, (unsigned int)vtx[1].nTime);
    return std::make_pair(COutPoint(), 0u);
}

uint256 CBlock::BuildMerkleTree() const
{
    vMerkleTree.clear();
    // Odd levels need more than twice the leaves: 5 transactions take 5 + 3 + 2 + 1 = 11 entries.
    vMerkleTree.reserve(vtx.size() * 2 + 16);
    for (const CTransaction& tx : vtx)
        vMerkleTree.push_back(tx.GetHash());
    size_t j = 0;
    for (size_t nSize = vtx.size(); nSize > 1; nSize = (nSize + 1) / 2) {
        for (size_t i = 0; i < nSize; i += 2) {
            // With 3 transactions, i = 2 gives i2 = min(3, 2) = 2, so the third id is hashed with
            // itself. The next level starts at j = 3 and the root lands in entry 5.
            const size_t i2 = std::min(i + 1, nSize - 1);
            const uint256& a = vMerkleTree[j + i];
            const uint256& b = vMerkleTree[j + i2];
            vMerkleTree.push_back(Hash(a.begin(), a.begin() + 32, b.begin(), b.begin() + 32));
        }
        j += nSize;
    }
    return vMerkleTree.empty() ? uint256() : vMerkleTree.back();
}

std::vector<uint256> CBlock::GetMerkleBranch(int nIndex) const
{
    std::vector<uint256> vMerkleBranch;
    if (nIndex < 0 || (size_t)nIndex >= vtx.size())
        return vMerkleBranch;
    // A cached tree is taken as it is, so after a change to vtx BuildMerkleTree must run first.
    if (vMerkleTree.empty())
        BuildMerkleTree();
    size_t j = 0;
    size_t i = (size_t)nIndex;
    for (size_t nSize = vtx.size(); nSize > 1; nSize = (nSize + 1) / 2) {
        // Flipping the lowest bit gives the sibling, clamped to the last entry of the level. For
        // index 2 of 3 transactions that is entry 2 itself, then entry 3 + 0 = 3.
        vMerkleBranch.push_back(vMerkleTree[j + std::min(i ^ 1, nSize - 1)]);
        i >>= 1;
        j += nSize;
    }
    return vMerkleBranch;
}

uint256 CBlock::CheckMerkleBranch(uint256 hash, const std::vector<uint256>& vMerkleBranch, int nIndex)
{
    if (nIndex == -1)
        return uint256();
    for (const uint256& otherside : vMerkleBranch) {
        // An odd index is a right child, so its sibling is hashed first. Index 2 is a left child
        // at the leaves and, halved to 1, a right child one level up.
        if (nIndex & 1)
            hash = Hash(otherside.begin(), otherside.begin() + 32, hash.begin(), hash.begin() + 32);
        else
            hash = Hash(hash.begin(), hash.begin() + 32, otherside.begin(), otherside.begin() + 32);
        nIndex >>= 1;
    }
    return hash;
}

std::string CBlock::ToString() const
{
    std::string str = strprintf("CBlock(hash=%s, ver=%d, hashPrevBlock=%s, hashMerkleRoot=%s, nTime=%u, nBits=%08x, "
                                "nNonce=%u, vtx=%u, vchBlockSig=%s)\n",
                                GetHash().ToString(), nVersion, hashPrevBlock.ToString(), hashMerkleRoot.ToString(),
                                nTime, nBits, nNonce, vtx.size(), HexStr(vchBlockSig));
    for (const CTransaction& tx : vtx)
        str += "  " + tx.ToString() + "\n";
    str += "  vMerkleTree: ";
    for (const uint256& hash : vMerkleTree)
        str += " " + hash.ToString();
    str += "\n";
    return str;
}

int64_t FutureDrift(int64_t nTime, int nHeight)
{
    const bool fTestNet = TestNet();
    // Outside the test network, time 1546887599 itself still gets 600 seconds and 1546887600 gets
    // 15; height 0 gets 600 whatever its time.
    if ((fTestNet || nHeight > 0) && (fTestNet || nTime > 1546887599))
        return nTime + 15;
    return nTime + 600;
}

bool CheckProofOfWork(const uint256& hash, unsigned int nBits)
{
    CBigNum bnTarget;
    bnTarget.SetCompact(nBits);

    // Tested before the conversion to uint256, which cannot carry a sign. A larger target means
    // less work, hence the upper bound.
    if (bnTarget <= CBigNum(0) || bnTarget > Params().EasiestTarget())
        return error("CheckProofOfWork() : nBits below minimum work");

    if (hash > bnTarget.getuint256())
        return error("CheckProofOfWork() : hash doesn't match nBits");

    return true;
}
