#ifndef QUARNEL_KEY_H
#define QUARNEL_KEY_H

// Keys and signatures on secp256k1: private keys (CKey), encoded public keys (CPubKey),
// key and script identifiers, DER signatures (always low S from Sign), 65-byte compact
// signatures with public-key recovery, the wallet's DER private-key form and the
// hierarchical deterministic extended keys.
//
// Bad input gives false; a broken precondition (using an invalid key where a valid one
// is required) stops the program, so callers test IsValid() first. Keys hold no shared
// state: each operation builds its own library key object and frees it.

#include "allocators.h"
#include "hash.h"
#include "serialize.h"
#include "uint256.h"

#include <cstring>
#include <string>
#include <vector>

// The wallet's private-key form: DER of an ECPrivateKey with explicit curve parameters.
// Kept in locked, wiped memory.
typedef std::vector<unsigned char, secure_allocator<unsigned char>> CPrivKey;

// Hash160 of an encoded public key; the payload of a key address.
class CKeyID : public uint160
{
public:
    CKeyID() : uint160(0) {}
    explicit CKeyID(const uint160& in) : uint160(in) {}
};

// Hash160 of a redeem script's bytes (no length prefix); the payload of a script address.
class CScriptID : public uint160
{
public:
    CScriptID() : uint160(0) {}
    explicit CScriptID(const uint160& in) : uint160(in) {}
};

// The text every signed message is prefixed with before hashing.
extern const std::string strMessageMagic;

// An encoded public key: 33 bytes compressed (header 2/3), 65 uncompressed (header 4)
// or hybrid (header 6/7). The header alone fixes the length; any other header makes an
// invalid key (header 0xFF). Bytes beyond the length are always zero.
class CPubKey
{
public:
    // The encoded length a header calls for, 0 for a header no encoding uses.
    static unsigned int GetLen(unsigned char chHeader)
    {
        if (chHeader == 2 || chHeader == 3)
            return 33;
        if (chHeader == 4 || chHeader == 6 || chHeader == 7)
            return 65;
        return 0;
    }

    CPubKey() { Invalidate(); }

    template <typename T>
    CPubKey(const T pbegin, const T pend)
    {
        Set(pbegin, pend);
    }

    explicit CPubKey(const std::vector<unsigned char>& vchIn) { Set(vchIn.begin(), vchIn.end()); }

    // Takes the bytes only when their length is exactly the one the first byte calls
    // for; otherwise the key becomes invalid.
    template <typename T>
    void Set(const T pbegin, const T pend)
    {
        const size_t nLen = pend - pbegin;
        const unsigned int nWant = nLen == 0 ? 0 : GetLen((unsigned char)pbegin[0]);
        if (nWant != 0 && nWant == nLen) {
            memcpy(vch, (const unsigned char*)&pbegin[0], nLen);
            memset(vch + nLen, 0, sizeof(vch) - nLen);
        } else {
            Invalidate();
        }
    }

    unsigned int size() const { return GetLen(vch[0]); }
    const unsigned char* begin() const { return vch; }
    const unsigned char* end() const { return vch + size(); }
    const unsigned char& operator[](unsigned int pos) const { return vch[pos]; }

    friend bool operator==(const CPubKey& a, const CPubKey& b)
    {
        return a.vch[0] == b.vch[0] && memcmp(a.vch, b.vch, a.size()) == 0;
    }
    friend bool operator!=(const CPubKey& a, const CPubKey& b) { return !(a == b); }
    // By header, then by the encoded bytes; the signature cache keys on this order.
    friend bool operator<(const CPubKey& a, const CPubKey& b)
    {
        return a.vch[0] < b.vch[0] || (a.vch[0] == b.vch[0] && memcmp(a.vch, b.vch, a.size()) < 0);
    }

    // A CompactSize length and the bytes; an invalid key writes length 0.
    unsigned int GetSerializeSize(int, int) const { return size() + GetSizeOfCompactSize(size()); }
    template <typename Stream>
    void Serialize(Stream& s, int, int) const
    {
        const unsigned int nLen = size();
        WriteCompactSize(s, nLen);
        s.write((const char*)vch, nLen);
    }
    // A length that disagrees with the header read makes the key invalid, so no bytes
    // of an earlier value survive; a length above 65 is skipped byte by byte.
    template <typename Stream>
    void Unserialize(Stream& s, int, int)
    {
        const uint64_t nLen = ReadCompactSize(s);
        if (nLen <= 65) {
            unsigned char buf[65];
            s.read((char*)buf, nLen);
            Set(buf, buf + nLen);
        } else {
            char dummy;
            for (uint64_t i = 0; i < nLen; i++)
                s.read(&dummy, 1);
            Invalidate();
        }
    }

    CKeyID GetID() const { return CKeyID(Hash160(vch, vch + size())); }
    // Double SHA-256 of the encoded bytes (the wallet derives encryption IVs from it).
    uint256 GetHash() const { return Hash(vch, vch + size()); }

    // Looks at the header only, not at the point.
    bool IsValid() const { return size() > 0; }
    // The header and a parse of the point on the curve.
    bool IsFullyValid() const;
    bool IsCompressed() const { return size() == 33; }

    // ECDSA verification of a DER signature over the hash. No low-S or strict-encoding
    // test here; callers that need them apply them first.
    bool Verify(const uint256& hash, const std::vector<unsigned char>& vchSig) const;
    // Whether the 65-byte compact signature recovers to this key, in this key's form.
    bool VerifyCompact(const uint256& hash, const std::vector<unsigned char>& vchSig) const;
    // Becomes the key that made the compact signature; false leaves this key unchanged.
    bool RecoverCompact(const uint256& hash, const std::vector<unsigned char>& vchSig);
    // Re-encodes a parsable key in its 65-byte form; false leaves it unchanged.
    bool Decompress();
    // Non-hardened child of a valid 33-byte key (nChild < 2^31, else the program stops).
    bool Derive(CPubKey& pubkeyChild, unsigned char ccChild[32], unsigned int nChild, const unsigned char cc[32]) const;

private:
    void Invalidate()
    {
        memset(vch, 0, sizeof(vch));
        vch[0] = 0xFF;
    }

    unsigned char vch[65];
};

// A private key: a 32-byte big-endian secret d with 1 <= d <= n-1 and a flag telling
// whether its public key is used compressed. The secret's pages are locked for the
// object's life and wiped at its end; every copy locks its own.
class CKey
{
public:
    CKey() : fValid(false), fCompressed(false)
    {
        LockObject(vch);
        memset(vch, 0, sizeof(vch));
    }
    CKey(const CKey& secret) : fValid(secret.fValid), fCompressed(secret.fCompressed)
    {
        LockObject(vch);
        memcpy(vch, secret.vch, sizeof(vch));
    }
    CKey& operator=(const CKey& secret)
    {
        if (this != &secret) {
            fValid = secret.fValid;
            fCompressed = secret.fCompressed;
            memcpy(vch, secret.vch, sizeof(vch));
        }
        return *this;
    }
    ~CKey() { UnlockObject(vch); }

    friend bool operator==(const CKey& a, const CKey& b)
    {
        return a.fCompressed == b.fCompressed && a.size() == b.size() && memcmp(a.vch, b.vch, a.size()) == 0;
    }

    // Takes exactly 32 bytes that Check accepts; anything else leaves the key invalid.
    template <typename T>
    void SetFromSecret(const T pbegin, const T pend, bool fCompressedIn)
    {
        if ((size_t)(pend - pbegin) != sizeof(vch) || !Check((const unsigned char*)&pbegin[0])) {
            fValid = false;
            return;
        }
        memcpy(vch, (const unsigned char*)&pbegin[0], sizeof(vch));
        fValid = true;
        fCompressed = fCompressedIn;
    }

    unsigned int size() const { return fValid ? sizeof(vch) : 0; }
    const unsigned char* begin() const { return vch; }
    const unsigned char* end() const { return vch + size(); }
    bool IsValid() const { return fValid; }
    bool IsCompressed() const { return fCompressed; }

    // Whether 32 big-endian bytes are a valid secret: not zero and not above n-1.
    static bool Check(const unsigned char* vch);
    // Whether a signature element (big-endian, any length) is in 1..n-1, or in
    // 1..floor(n/2) when fHalf is set (the low-S test).
    static bool CheckSignatureElement(const unsigned char* vch, int len, bool fHalf);

    // A fresh random secret. Throws rand_error (random.h), leaving the key invalid, when
    // the random generator fails; it never uses unchecked bytes.
    void MakeNewKey(bool fCompressed);

    // The public key d*G in the key's form. The key must be valid.
    CPubKey GetPubKey() const;
    // The wallet's DER form: 279 bytes uncompressed, 214 compressed (fewer when the
    // secret starts with zero bytes). The key must be valid.
    CPrivKey GetPrivKey() const;
    // The same with the public key the caller has already derived with GetPubKey, which
    // saves deriving it again; pubkey must be that key (its form is asserted).
    CPrivKey GetPrivKey(const CPubKey& pubkey) const;
    // Parses any secp256k1 ECPrivateKey DER whose consistency check passes; false
    // leaves the key unchanged.
    bool SetPrivKey(const CPrivKey& vchPrivKey, bool fCompressed);
    // Like SetPrivKey, then (unless fSkipCheck) whether the given public key is this
    // key's; the key stays set when only that comparison fails.
    bool Load(const CPrivKey& privkey, const CPubKey& vchPubKey, bool fSkipCheck);

    // DER signature of the hash with s <= floor(n/2); false (sig untouched) for an
    // invalid key, false with sig empty when the library fails.
    bool Sign(const uint256& hash, std::vector<unsigned char>& vchSig) const;
    // 65-byte recoverable signature: header 27 + recovery id (+4 when compressed), r, s.
    bool SignCompact(const uint256& hash, std::vector<unsigned char>& vchSig) const;

    // Child key of a valid compressed key; hardened when bit 31 of nChild is set.
    bool Derive(CKey& keyChild, unsigned char ccChild[32], unsigned int nChild, const unsigned char cc[32]) const;

private:
    bool fValid;
    bool fCompressed;
    unsigned char vch[32];
};

// Makes a DER signature's s low (n - s when s > floor(n/2)) and re-encodes it; false
// when the bytes are empty or not a DER signature the library parses.
bool EnsureLowS(std::vector<unsigned char>& vchSig);

// Whether the crypto library can make secp256k1 keys; start-up refuses to run without.
bool ECC_InitSanityCheck();

// Double SHA-256 of the serialized strMessageMagic followed by the serialized message.
uint256 GetSignedMessageHash(const std::string& strMessage);

// Extended public key of the hierarchical deterministic scheme.
struct CExtPubKey {
    unsigned char nDepth = 0;
    unsigned char vchFingerprint[4] = {};
    unsigned int nChild = 0;
    unsigned char vchChainCode[32] = {};
    CPubKey pubkey;

    friend bool operator==(const CExtPubKey& a, const CExtPubKey& b)
    {
        return a.nDepth == b.nDepth && memcmp(a.vchFingerprint, b.vchFingerprint, 4) == 0 &&
               a.nChild == b.nChild && memcmp(a.vchChainCode, b.vchChainCode, 32) == 0 && a.pubkey == b.pubkey;
    }

    // 74 bytes: depth, fingerprint, child number (big-endian), chain code, 33-byte key.
    void Encode(unsigned char code[74]) const;
    void Decode(const unsigned char code[74]);
    bool Derive(CExtPubKey& out, unsigned int nChild) const;
};

// Extended private key of the hierarchical deterministic scheme.
struct CExtKey {
    unsigned char nDepth = 0;
    unsigned char vchFingerprint[4] = {};
    unsigned int nChild = 0;
    unsigned char vchChainCode[32] = {};
    CKey key;

    friend bool operator==(const CExtKey& a, const CExtKey& b)
    {
        return a.nDepth == b.nDepth && memcmp(a.vchFingerprint, b.vchFingerprint, 4) == 0 &&
               a.nChild == b.nChild && memcmp(a.vchChainCode, b.vchChainCode, 32) == 0 && a.key == b.key;
    }

    // 74 bytes: depth, fingerprint, child number (big-endian), chain code, 0, secret.
    void Encode(unsigned char code[74]) const;
    void Decode(const unsigned char code[74]);
    bool Derive(CExtKey& out, unsigned int nChild) const;
    CExtPubKey Neuter() const;
    void SetMaster(const unsigned char* seed, unsigned int nSeedLen);
};

#endif // QUARNEL_KEY_H
