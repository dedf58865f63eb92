// Base58 and Base58Check text: addresses of key and script identifiers and exported
// private keys. The version prefixes come from the selected network's chain parameters,
// so text of one network is refused on another. Everything works on values; any thread
// may encode and decode once the network is selected.
#ifndef QUARNEL_BASE58_H
#define QUARNEL_BASE58_H

#include "allocators.h"
#include "key.h"
#include "standard.h"

#include <string>
#include <vector>

// Base58 of the bytes read as one big-endian number, with a "1" for each leading zero
// byte.
std::string EncodeBase58(const unsigned char* pbegin, const unsigned char* pend);
std::string EncodeBase58(const std::vector<unsigned char>& vch);
// The reverse. White space is allowed before and after the digits, nowhere else; any
// other character outside the alphabet gives false with vchRet empty.
bool DecodeBase58(const char* psz, std::vector<unsigned char>& vchRet);
bool DecodeBase58(const std::string& str, std::vector<unsigned char>& vchRet);

// Base58 of the bytes followed by the first 4 bytes of their double SHA-256.
std::string EncodeBase58Check(const std::vector<unsigned char>& vchIn);
// False (vchRet empty) when the text does not decode or its checksum does not match.
bool DecodeBase58Check(const char* psz, std::vector<unsigned char>& vchRet);
bool DecodeBase58Check(const std::string& str, std::vector<unsigned char>& vchRet);

// Version bytes and a payload, written as Base58Check. The payload may be a secret: its
// storage is wiped when released. Ordered by version bytes, then payload (unsigned
// lexicographic), which is the order of address sets and maps.
class CBase58Data
{
protected:
    std::vector<unsigned char> vchVersion;
    typedef std::vector<unsigned char, zero_after_free_allocator<unsigned char> > vector_uchar;
    vector_uchar vchData;

    CBase58Data() {}
    void SetData(const std::vector<unsigned char>& vchVersionIn, const void* pdata, size_t nSize);

public:
    // Base58Check text with nVersionBytes leading version bytes; false (both parts
    // cleared) for bad text, a wrong checksum or too few bytes.
    bool SetString(const char* psz, unsigned int nVersionBytes = 1);
    bool SetString(const std::string& str);
    std::string ToString() const;
    int CompareTo(const CBase58Data& b58) const;

    bool operator==(const CBase58Data& b58) const { return CompareTo(b58) == 0; }
    bool operator!=(const CBase58Data& b58) const { return CompareTo(b58) != 0; }
    bool operator<=(const CBase58Data& b58) const { return CompareTo(b58) <= 0; }
    bool operator>=(const CBase58Data& b58) const { return CompareTo(b58) >= 0; }
    bool operator<(const CBase58Data& b58) const { return CompareTo(b58) < 0; }
    bool operator>(const CBase58Data& b58) const { return CompareTo(b58) > 0; }
};

// The text of a destination: a 20-byte key or script identifier under the network's
// PREFIX_KEY_ADDRESS or PREFIX_SCRIPT_ADDRESS prefix. Text that does not decode, or
// decodes under another network's prefix, makes an invalid address.
class CTovisanAddress : public CBase58Data
{
public:
    bool Set(const CKeyID& id);
    bool Set(const CScriptID& id);
    // False (and nothing set) for CNoDestination.
    bool Set(const CTxDestination& dest);
    bool IsValid() const;

    CTovisanAddress() {}
    CTovisanAddress(const CTxDestination& dest) { Set(dest); }
    CTovisanAddress(const std::string& strAddress) { SetString(strAddress); }
    CTovisanAddress(const char* pszAddress) { SetString(pszAddress); }

    // CNoDestination unless valid.
    CTxDestination Get() const;
    // False for an invalid address and for a script address.
    bool GetKeyID(CKeyID& keyID) const;
    bool IsScript() const;
};

// Fills an address from a destination; answers whether it did.
class CTovisanAddressVisitor
{
private:
    CTovisanAddress* addr;

public:
    explicit CTovisanAddressVisitor(CTovisanAddress* addrIn) : addr(addrIn) {}

    bool operator()(const CKeyID& id) const { return addr->Set(id); }
    bool operator()(const CScriptID& id) const { return addr->Set(id); }
    bool operator()(const CNoDestination&) const { return false; }
};

// The text of a private key: the network's PREFIX_SECRET prefix, the 32 secret bytes
// and a 0x01 byte when the key's public key is used compressed.
class CTovisanSecret : public CBase58Data
{
public:
    // The key must be valid (asserted).
    void SetKey(const CKey& vchSecret);
    // The key of the payload; invalid when the 32 bytes are no valid secret, so test
    // IsValid() on the key before using it.
    CKey GetKey() const;
    bool IsValid() const;
    // Base58Check with one version byte, then IsValid.
    bool SetString(const char* pszSecret);
    bool SetString(const std::string& strSecret);

    explicit CTovisanSecret(const CKey& vchSecret) { SetKey(vchSecret); }
    CTovisanSecret() {}
};

#endif // QUARNEL_BASE58_H
