// The records of the block chain and their one binary encoding, used alike on the wire,
// in the block files and for hashing: outpoints, transaction inputs and outputs,
// transactions (with their own timestamp), blocks (80-byte header, transactions, block
// signature) and block locators; their ids, the proof-of-work hash, the merkle tree, the
// classification of transactions and blocks, and their text forms for the log.
#ifndef QUARNEL_CORE_H
#define QUARNEL_CORE_H

#include "script.h"
#include "serialize.h"
#include "uint256.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class CBlockIndex;

// Amounts are signed 64-bit counts of base units.
static const int64_t COIN = 100000000;
static const int64_t CENT = 1000000;
// No amount, and no sum of amounts, may exceed this.
static const int64_t MAX_MONEY = 18200000000000000LL;
inline bool MoneyRange(int64_t nValue) { return nValue >= 0 && nValue <= MAX_MONEY; }

// One output of an earlier transaction. The null outpoint (zero hash, n 0xFFFFFFFF) is
// what a coinbase input spends.
class COutPoint
{
public:
    uint256 hash;
    uint32_t n;

    COutPoint() { SetNull(); }
    COutPoint(const uint256& hashIn, uint32_t nIn) : hash(hashIn), n(nIn) {}

    IMPLEMENT_SERIALIZE(READWRITE(hash); READWRITE(n);)

    void SetNull()
    {
        hash = uint256();
        n = (uint32_t)-1;
    }
    bool IsNull() const { return !hash && n == (uint32_t)-1; }

    // By hash as a 256-bit number, then by n.
    friend bool operator<(const COutPoint& a, const COutPoint& b) { return a.hash < b.hash || (a.hash == b.hash && a.n < b.n); }
    friend bool operator==(const COutPoint& a, const COutPoint& b) { return a.hash == b.hash && a.n == b.n; }
    friend bool operator!=(const COutPoint& a, const COutPoint& b) { return !(a == b); }

    // "COutPoint(<first 10 hex digits of hash>, n)".
    std::string ToString() const;
};

// A transaction input: the outpoint it spends, the unlocking script and the sequence
// number (0xFFFFFFFF, final, unless the creator chose another).
class CTxIn
{
public:
    COutPoint prevout;
    CScript scriptSig;
    uint32_t nSequence;

    CTxIn() : nSequence(UINT32_MAX) {}
    explicit CTxIn(const COutPoint& prevoutIn, const CScript& scriptSigIn = CScript(), uint32_t nSequenceIn = UINT32_MAX)
        : prevout(prevoutIn), scriptSig(scriptSigIn), nSequence(nSequenceIn)
    {
    }
    CTxIn(const uint256& hashPrevTx, uint32_t nOut, const CScript& scriptSigIn = CScript(), uint32_t nSequenceIn = UINT32_MAX)
        : prevout(hashPrevTx, nOut), scriptSig(scriptSigIn), nSequence(nSequenceIn)
    {
    }

    IMPLEMENT_SERIALIZE(READWRITE(prevout); READWRITE(scriptSig); READWRITE(nSequence);)

    bool IsFinal() const { return nSequence == UINT32_MAX; }

    friend bool operator==(const CTxIn& a, const CTxIn& b)
    {
        return a.prevout == b.prevout && a.scriptSig == b.scriptSig && a.nSequence == b.nSequence;
    }
    friend bool operator!=(const CTxIn& a, const CTxIn& b) { return !(a == b); }

    std::string ToString() const;
};

// A transaction output: an amount and the locking script. A fresh output is null (value
// -1); value 0 with an empty script is empty (the first output of a coinstake).
class CTxOut
{
public:
    int64_t nValue;
    CScript scriptPubKey;

    CTxOut() { SetNull(); }
    CTxOut(int64_t nValueIn, const CScript& scriptPubKeyIn) : nValue(nValueIn), scriptPubKey(scriptPubKeyIn) {}

    IMPLEMENT_SERIALIZE(READWRITE(nValue); READWRITE(scriptPubKey);)

    void SetNull()
    {
        nValue = -1;
        scriptPubKey.clear();
    }
    bool IsNull() const { return nValue == -1; }
    void SetEmpty()
    {
        nValue = 0;
        scriptPubKey.clear();
    }
    bool IsEmpty() const { return nValue == 0 && scriptPubKey.empty(); }

    friend bool operator==(const CTxOut& a, const CTxOut& b) { return a.nValue == b.nValue && a.scriptPubKey == b.scriptPubKey; }
    friend bool operator!=(const CTxOut& a, const CTxOut& b) { return !(a == b); }

    std::string ToString() const;
};

// A transaction. Its id is the double SHA-256 of its encoding, recomputed on every call.
// nDoSScore is the in-memory score that validation raises when it rejects the
// transaction; it is copied with it and never serialized.
class CTransaction
{
public:
    static const int CURRENT_VERSION = 1;

    int nVersion;
    uint32_t nTime;
    std::vector<CTxIn> vin;
    std::vector<CTxOut> vout;
    uint32_t nLockTime;
    mutable int nDoSScore;

    // Version 1, no inputs or outputs, lock time 0, nTime the network-adjusted time.
    CTransaction() { SetNull(); }

    // The same bytes for every serialization type; the transaction's own version is handed
    // to its inputs and outputs.
    IMPLEMENT_SERIALIZE(
        READWRITE(this->nVersion);
        nVersion = this->nVersion;
        READWRITE(nTime);
        READWRITE(vin);
        READWRITE(vout);
        READWRITE(nLockTime);)

    void SetNull();
    bool IsNull() const { return vin.empty() && vout.empty(); }

    uint256 GetHash() const;

    // One input spending the null outpoint, and at least one output.
    bool IsCoinBase() const { return vin.size() == 1 && vin[0].prevout.IsNull() && !vout.empty(); }
    // A real first input, at least two outputs, and an empty first output.
    bool IsCoinStake() const { return !vin.empty() && !vin[0].prevout.IsNull() && vout.size() >= 2 && vout[0].IsEmpty(); }

    // Sum of the outputs. Throws std::runtime_error "CTransaction::GetValueOut() : value out
    // of range" when a value or a running sum is outside 0..MAX_MONEY.
    int64_t GetValueOut() const;

    // Raises nDoSScore by nDoSIn and answers fIn, so a check can "return tx.DoS(10, error(...))".
    bool DoS(int nDoSIn, bool fIn) const
    {
        nDoSScore += nDoSIn;
        return fIn;
    }

    // Equal in version, time, inputs, outputs and lock time; the score plays no part.
    friend bool operator==(const CTransaction& a, const CTransaction& b)
    {
        return a.nVersion == b.nVersion && a.nTime == b.nTime && a.vin == b.vin && a.vout == b.vout &&
               a.nLockTime == b.nLockTime;
    }
    friend bool operator!=(const CTransaction& a, const CTransaction& b) { return !(a == b); }

    // A header line, then one line per input and per output, each indented by four blanks.
    std::string ToString() const;
};

// A block: the 80-byte header, the transactions (coinbase first; in a proof-of-stake
// block the coinstake second) and the block signature. vMerkleTree caches every level
// of the merkle tree once BuildMerkleTree ran; nDoSScore is the in-memory score the block
// checks raise. Neither is serialized.
class CBlock
{
public:
    static const int CURRENT_VERSION = 7;

    // header
    int nVersion;
    uint256 hashPrevBlock;
    uint256 hashMerkleRoot;
    uint32_t nTime;
    uint32_t nBits;
    uint32_t nNonce;

    std::vector<CTransaction> vtx;
    std::vector<unsigned char> vchBlockSig;

    mutable std::vector<uint256> vMerkleTree;
    mutable int nDoSScore;

    CBlock() { SetNull(); }

    // The transactions and the signature are carried only when the type has neither
    // STREAM_HASH nor STREAM_HEADER_ONLY; reading such a stream leaves the block with the
    // header alone. The block's version is handed to its transactions.
    IMPLEMENT_SERIALIZE(
        READWRITE(this->nVersion);
        nVersion = this->nVersion;
        READWRITE(hashPrevBlock);
        READWRITE(hashMerkleRoot);
        READWRITE(nTime);
        READWRITE(nBits);
        READWRITE(nNonce);
        if (!(nType & (STREAM_HASH | STREAM_HEADER_ONLY))) {
            READWRITE(vtx);
            READWRITE(vchBlockSig);
        } else if (fRead) {
            const_cast<CBlock*>(this)->vtx.clear();
            const_cast<CBlock*>(this)->vchBlockSig.clear();
        }
        if (fRead)
            vMerkleTree.clear();)

    // Version 7, every other header field zero, no transactions, no signature.
    void SetNull();
    bool IsNull() const { return nBits == 0; }

    // The 80 header bytes as they are encoded and hashed.
    void GetHeaderBytes(unsigned char header[80]) const;
    // The block id: double SHA-256 of the header for versions above 6, its scrypt hash for
    // version 6 and below (the genesis blocks).
    uint256 GetHash() const;
    // The proof-of-work hash: scrypt of the header, whatever the version.
    uint256 GetPoWHash() const;

    int64_t GetBlockTime() const { return (int64_t)nTime; }
    // The largest nTime among the transactions; 0 without transactions.
    int64_t GetMaxTransactionTime() const;

    // At least two transactions and the second a coinstake.
    bool IsProofOfStake() const { return vtx.size() > 1 && vtx[1].IsCoinStake(); }
    bool IsProofOfWork() const { return !IsProofOfStake(); }
    // The staked outpoint with the coinstake's time; the null outpoint and 0 for a
    // proof-of-work block.
    std::pair<COutPoint, unsigned int> GetProofOfStake() const;

    // Fills vMerkleTree with every level (ids first, root last) and returns the root; zero
    // for a block without transactions. An odd last entry of a level pairs with itself.
    uint256 BuildMerkleTree() const;
    // The sibling hashes from transaction nIndex up to the root, lowest level first (builds
    // the tree when none is cached); empty for an index outside the block.
    std::vector<uint256> GetMerkleBranch(int nIndex) const;
    // The root implied by a leaf, its branch and its index; zero for index -1.
    static uint256 CheckMerkleBranch(uint256 hash, const std::vector<uint256>& vMerkleBranch, int nIndex);

    std::string ToString() const;

private:
    // The scrypt hash of the header together with the 80 bytes it was computed from, given
    // out again only while the header still encodes to exactly those bytes: a header
    // changed since (a raised nonce) is always hashed afresh. Accepting one block asks for
    // it several times, and each hash costs about 150 microseconds. The lock makes it safe
    // on a block that several threads read (the networks' genesis blocks); a copy of the
    // block takes the cached pair with it.
    class CScryptHashCache
    {
    public:
        CScryptHashCache() = default;
        CScryptHashCache(const CScryptHashCache& other) noexcept { *this = other; }
        CScryptHashCache& operator=(const CScryptHashCache& other) noexcept;
        uint256 Get(const unsigned char header[80]);

    private:
        mutable std::mutex cs;
        bool fValid = false;
        unsigned char vchHeader[80] = {};
        uint256 hash;
    };
    mutable CScryptHashCache scryptHashCache;
};

// Raises the block's nDoSScore by nDoSIn and answers fIn, as CTransaction::DoS does for a
// transaction, so a check can "return DoS(block, 10, error(...))".
inline bool DoS(const CBlock& block, int nDoSIn, bool fIn)
{
    block.nDoSScore += nDoSIn;
    return fIn;
}

// Block hashes from a block back to the genesis block, newest first, ending with the
// genesis hash; sent in block requests and kept by the wallet as its best-chain record.
// The version field is written with the stream's version (not in hashing streams) and
// ignored when read.
class CBlockLocator
{
public:
    std::vector<uint256> vBlockHashes;

    CBlockLocator() {}
    explicit CBlockLocator(const std::vector<uint256>& vBlockHashesIn) : vBlockHashes(vBlockHashesIn) {}
    // The block and its 11 predecessors, then ever larger steps back, then the genesis
    // hash. Defined with the block index.
    explicit CBlockLocator(const CBlockIndex* pindex);

    IMPLEMENT_SERIALIZE(
        int nVersionField = nVersion;
        if (!(nType & STREAM_HASH))
            READWRITE(nVersionField);
        READWRITE(vBlockHashes);)

    void SetNull() { vBlockHashes.clear(); }
    bool IsNull() const { return vBlockHashes.empty(); }

    // The first listed block that is on the main chain, else the genesis entry. Defined
    // with the block index; the caller holds cs_main.
    CBlockIndex* GetBlockIndex();
};

// hash is a block's scrypt proof-of-work hash. False, with the reason logged, when nBits
// is not a positive target within the network's proof-of-work limit or the hash lies
// above it. With the record, because reading a stored block checks it too.
bool CheckProofOfWork(const uint256& hash, unsigned int nBits);

// nTime plus the future drift allowed for a block at nHeight: 15 seconds once the
// network's switch is on (test network, or height above 0 and a time after 1546887599),
// else 600.
int64_t FutureDrift(int64_t nTime, int nHeight);

#endif // QUARNEL_CORE_H
