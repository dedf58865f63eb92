// Signed integers of any size over OpenSSL's big-number library: targets during
// difficulty and kernel arithmetic, the 32-bit compact target form (nBits), script
// numbers and Base58 conversion.
#ifndef QUARNEL_BIGNUM_H
#define QUARNEL_BIGNUM_H

#include "uint256.h"

#include <openssl/bn.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// Raised by every failing CBigNum operation; the text names the operation.
class bignum_error : public std::runtime_error
{
public:
    explicit bignum_error(const std::string& str) : std::runtime_error(str) {}
};

// Owns one BN_CTX (scratch space for multiplication and division) for one scope.
class CAutoBN_CTX
{
protected:
    BN_CTX* pctx;

public:
    CAutoBN_CTX();
    ~CAutoBN_CTX() { BN_CTX_free(pctx); }
    CAutoBN_CTX(const CAutoBN_CTX&) = delete;
    CAutoBN_CTX& operator=(const CAutoBN_CTX&) = delete;

    operator BN_CTX*() { return pctx; }
    BN_CTX* operator->() { return pctx; }
};

namespace bignum_detail {
// Outside the class, so that the member Serialize/Unserialize do not hide the free ones.
template <typename Stream>
void WriteBytes(Stream& s, const std::vector<unsigned char>& vch, int nType, int nVersion)
{
    Serialize(s, vch, nType, nVersion);
}
template <typename Stream>
void ReadBytes(Stream& s, std::vector<unsigned char>& vch, int nType, int nVersion)
{
    Unserialize(s, vch, nType, nVersion);
}
} // namespace bignum_detail

// A signed integer of any size; a new one is 0. OpenSSL 3 keeps BIGNUM opaque, so the
// number owns a BIGNUM* and wipes it when destroyed (it may have held a secret-derived
// value). get() gives the raw BIGNUM for library calls that have no operator here.
class CBigNum
{
    BIGNUM* bn;

public:
    CBigNum();
    // The conversions delegate to CBigNum() so that a failing one still frees the BIGNUM.
    CBigNum(const CBigNum& b);
    CBigNum& operator=(const CBigNum& b);
    ~CBigNum();

    CBigNum(signed char n) : CBigNum() { if (n >= 0) setulong(n); else setint64(n); }
    CBigNum(short n) : CBigNum() { if (n >= 0) setulong(n); else setint64(n); }
    CBigNum(int n) : CBigNum() { if (n >= 0) setulong(n); else setint64(n); }
    CBigNum(long n) : CBigNum() { if (n >= 0) setulong(n); else setint64(n); }
    CBigNum(long long n) : CBigNum() { if (n >= 0) setulong(n); else setint64(n); }
    CBigNum(unsigned char n) : CBigNum() { setulong(n); }
    CBigNum(unsigned short n) : CBigNum() { setulong(n); }
    CBigNum(unsigned int n) : CBigNum() { setulong(n); }
    CBigNum(unsigned long n) : CBigNum() { setulong(n); }
    CBigNum(unsigned long long n) : CBigNum() { setulong(n); }
    explicit CBigNum(const uint256& n) : CBigNum() { setuint256(n); }
    explicit CBigNum(const std::vector<unsigned char>& vch) : CBigNum() { setvch(vch); }

    BIGNUM* get() { return bn; }
    const BIGNUM* get() const { return bn; }

    void setulong(uint64_t n);
    void setint64(int64_t n);
    // The magnitude as a 64-bit word; all ones when it does not fit.
    uint64_t getulong() const;
    unsigned int getuint() const { return (unsigned int)getulong(); }
    // Clamped to [-2147483648, 2147483647].
    int getint() const;

    void setuint256(const uint256& n);
    // The low 256 bits of the magnitude; the sign is dropped.
    uint256 getuint256() const;

    // Little-endian sign-magnitude bytes (sign in the top bit of the last byte); zero is
    // the empty vector. The script number format and the serialized form.
    void setvch(const std::vector<unsigned char>& vch);
    std::vector<unsigned char> getvch() const;

    // The 32-bit compact form: 8-bit byte length, then the first three magnitude bytes,
    // with 0x00800000 as the sign bit.
    CBigNum& SetCompact(unsigned int nCompact);
    unsigned int GetCompact() const;

    // Optional "-", optional "0x", then hex digits; stops at the first other character.
    void SetHex(const std::string& str);
    std::string ToString(int nBase = 10) const;
    std::string GetHex() const { return ToString(16); }

    bool IsNegative() const { return BN_is_negative(bn); }
    bool operator!() const { return BN_is_zero(bn); }

    CBigNum& operator+=(const CBigNum& b);
    CBigNum& operator-=(const CBigNum& b);
    CBigNum& operator*=(const CBigNum& b);
    CBigNum& operator/=(const CBigNum& b);
    CBigNum& operator%=(const CBigNum& b);
    CBigNum& operator<<=(unsigned int shift);
    // Shifts the magnitude; the sign is kept (-5 >> 1 is -2).
    CBigNum& operator>>=(unsigned int shift);
    CBigNum& operator++();
    const CBigNum operator++(int);
    CBigNum& operator--();
    const CBigNum operator--(int);

    friend const CBigNum operator+(const CBigNum& a, const CBigNum& b);
    friend const CBigNum operator-(const CBigNum& a, const CBigNum& b);
    friend const CBigNum operator-(const CBigNum& a);
    friend const CBigNum operator*(const CBigNum& a, const CBigNum& b);
    // Quotient truncated toward zero; division by zero raises bignum_error.
    friend const CBigNum operator/(const CBigNum& a, const CBigNum& b);
    // Remainder with the sign of a.
    friend const CBigNum operator%(const CBigNum& a, const CBigNum& b);
    friend const CBigNum operator<<(const CBigNum& a, unsigned int shift);
    friend const CBigNum operator>>(const CBigNum& a, unsigned int shift);

    friend inline bool operator==(const CBigNum& a, const CBigNum& b) { return BN_cmp(a.bn, b.bn) == 0; }
    friend inline bool operator!=(const CBigNum& a, const CBigNum& b) { return BN_cmp(a.bn, b.bn) != 0; }
    friend inline bool operator<=(const CBigNum& a, const CBigNum& b) { return BN_cmp(a.bn, b.bn) <= 0; }
    friend inline bool operator>=(const CBigNum& a, const CBigNum& b) { return BN_cmp(a.bn, b.bn) >= 0; }
    friend inline bool operator<(const CBigNum& a, const CBigNum& b) { return BN_cmp(a.bn, b.bn) < 0; }
    friend inline bool operator>(const CBigNum& a, const CBigNum& b) { return BN_cmp(a.bn, b.bn) > 0; }

    // Serialized as a byte vector (CompactSize length, then getvch()) through the
    // serialization layer's vector encoding, which is found when a stream is used.
    unsigned int GetSerializeSize(int nType = 0, int nVersion = 0) const;

    template <typename Stream>
    void Serialize(Stream& s, int nType = 0, int nVersion = 0) const
    {
        bignum_detail::WriteBytes(s, getvch(), nType, nVersion);
    }

    template <typename Stream>
    void Unserialize(Stream& s, int nType = 0, int nVersion = 0)
    {
        std::vector<unsigned char> vch;
        bignum_detail::ReadBytes(s, vch, nType, nVersion);
        setvch(vch);
    }
};

#endif // QUARNEL_BIGNUM_H
