// Fixed-width unsigned integers: the type of every hash, identifier, trust total and
// proof-of-work target in the node.
#ifndef QUARNEL_UINT256_H
#define QUARNEL_UINT256_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// An unsigned integer of BITS bits, arithmetic modulo 2^BITS.
// Stored as BITS/32 little-endian 32-bit words, least significant word first, so the
// object's bytes run from least to most significant. A digest is stored as these bytes
// unchanged, and that is also the wire and disk form; hex text shows the bytes reversed.
template <unsigned int BITS>
class base_uint
{
protected:
    static_assert(BITS % 32 == 0, "base_uint needs a whole number of 32-bit words");
    enum { WIDTH = BITS / 32 };
    uint32_t pn[WIDTH];

public:
    base_uint()
    {
        for (int i = 0; i < WIDTH; i++)
            pn[i] = 0;
    }

    base_uint(uint64_t b)
    {
        pn[0] = (uint32_t)b;
        pn[1] = (uint32_t)(b >> 32);
        for (int i = 2; i < WIDTH; i++)
            pn[i] = 0;
    }

    bool operator!() const
    {
        for (int i = 0; i < WIDTH; i++)
            if (pn[i] != 0)
                return false;
        return true;
    }

    const base_uint operator~() const
    {
        base_uint ret;
        for (int i = 0; i < WIDTH; i++)
            ret.pn[i] = ~pn[i];
        return ret;
    }

    const base_uint operator-() const
    {
        base_uint ret = ~*this;
        ++ret;
        return ret;
    }

    base_uint& operator=(uint64_t b)
    {
        *this = base_uint(b);
        return *this;
    }

    base_uint& operator^=(const base_uint& b)
    {
        for (int i = 0; i < WIDTH; i++)
            pn[i] ^= b.pn[i];
        return *this;
    }

    base_uint& operator&=(const base_uint& b)
    {
        for (int i = 0; i < WIDTH; i++)
            pn[i] &= b.pn[i];
        return *this;
    }

    base_uint& operator|=(const base_uint& b)
    {
        for (int i = 0; i < WIDTH; i++)
            pn[i] |= b.pn[i];
        return *this;
    }

    // A shift by BITS or more clears the value.
    base_uint& operator<<=(unsigned int shift)
    {
        base_uint a(*this);
        const unsigned int k = shift / 32, r = shift % 32;
        for (int i = 0; i < WIDTH; i++)
            pn[i] = 0;
        for (int i = 0; i < WIDTH; i++) {
            if (i + k + 1 < (unsigned int)WIDTH && r != 0)
                pn[i + k + 1] |= (a.pn[i] >> (32 - r));
            if (i + k < (unsigned int)WIDTH)
                pn[i + k] |= (a.pn[i] << r);
        }
        return *this;
    }

    base_uint& operator>>=(unsigned int shift)
    {
        base_uint a(*this);
        const unsigned int k = shift / 32, r = shift % 32;
        for (int i = 0; i < WIDTH; i++)
            pn[i] = 0;
        for (int i = 0; i < WIDTH; i++) {
            if (i - (int)k - 1 >= 0 && r != 0)
                pn[i - k - 1] |= (a.pn[i] << (32 - r));
            if (i - (int)k >= 0)
                pn[i - k] |= (a.pn[i] >> r);
        }
        return *this;
    }

    base_uint& operator+=(const base_uint& b)
    {
        uint64_t carry = 0;
        for (int i = 0; i < WIDTH; i++) {
            uint64_t n = carry + pn[i] + b.pn[i];
            pn[i] = (uint32_t)n;
            carry = n >> 32;
        }
        return *this;
    }

    base_uint& operator-=(const base_uint& b)
    {
        *this += -b;
        return *this;
    }

    base_uint& operator+=(uint64_t b) { return *this += base_uint(b); }
    base_uint& operator-=(uint64_t b) { return *this -= base_uint(b); }

    base_uint& operator++()
    {
        int i = 0;
        while (i < WIDTH && ++pn[i] == 0)
            i++;
        return *this;
    }

    const base_uint operator++(int)
    {
        const base_uint ret = *this;
        ++(*this);
        return ret;
    }

    base_uint& operator--()
    {
        int i = 0;
        while (i < WIDTH && --pn[i] == (uint32_t)-1)
            i++;
        return *this;
    }

    const base_uint operator--(int)
    {
        const base_uint ret = *this;
        --(*this);
        return ret;
    }

    // Negative, zero or positive as a is below, equal to or above b (unsigned).
    static int Compare(const base_uint& a, const base_uint& b)
    {
        for (int i = WIDTH - 1; i >= 0; i--) {
            if (a.pn[i] < b.pn[i])
                return -1;
            if (a.pn[i] > b.pn[i])
                return 1;
        }
        return 0;
    }

    friend inline bool operator<(const base_uint& a, const base_uint& b) { return Compare(a, b) < 0; }
    friend inline bool operator<=(const base_uint& a, const base_uint& b) { return Compare(a, b) <= 0; }
    friend inline bool operator>(const base_uint& a, const base_uint& b) { return Compare(a, b) > 0; }
    friend inline bool operator>=(const base_uint& a, const base_uint& b) { return Compare(a, b) >= 0; }
    friend inline bool operator==(const base_uint& a, const base_uint& b) { return memcmp(a.pn, b.pn, sizeof(a.pn)) == 0; }
    friend inline bool operator!=(const base_uint& a, const base_uint& b) { return !(a == b); }

    // Equal only when the low 64 bits are b and every higher word is zero.
    friend inline bool operator==(const base_uint& a, uint64_t b)
    {
        if (a.pn[0] != (uint32_t)b || a.pn[1] != (uint32_t)(b >> 32))
            return false;
        for (int i = 2; i < WIDTH; i++)
            if (a.pn[i] != 0)
                return false;
        return true;
    }
    friend inline bool operator!=(const base_uint& a, uint64_t b) { return !(a == b); }

    friend inline const base_uint operator+(const base_uint& a, const base_uint& b) { return base_uint(a) += b; }
    friend inline const base_uint operator-(const base_uint& a, const base_uint& b) { return base_uint(a) -= b; }
    friend inline const base_uint operator^(const base_uint& a, const base_uint& b) { return base_uint(a) ^= b; }
    friend inline const base_uint operator&(const base_uint& a, const base_uint& b) { return base_uint(a) &= b; }
    friend inline const base_uint operator|(const base_uint& a, const base_uint& b) { return base_uint(a) |= b; }
    friend inline const base_uint operator<<(const base_uint& a, unsigned int shift) { return base_uint(a) <<= shift; }
    friend inline const base_uint operator>>(const base_uint& a, unsigned int shift) { return base_uint(a) >>= shift; }

    // Lower-case hex, most significant byte first, always 2*BITS/8 digits.
    std::string GetHex() const
    {
        static const char digits[] = "0123456789abcdef";
        const unsigned char* p = begin();
        std::string str(sizeof(pn) * 2, '0');
        for (unsigned int i = 0; i < sizeof(pn); i++) {
            const unsigned char c = p[sizeof(pn) - 1 - i];
            str[2 * i] = digits[c >> 4];
            str[2 * i + 1] = digits[c & 15];
        }
        return str;
    }

    // Reads hex text, most significant digit first: leading white space and one "0x" are
    // skipped, the first character that is not a hex digit ends the number, and digits
    // beyond the width drop out at the most significant end. Never rejects text.
    void SetHex(const char* psz)
    {
        for (int i = 0; i < WIDTH; i++)
            pn[i] = 0;
        while (*psz == ' ' || *psz == '\t' || *psz == '\n' || *psz == '\v' || *psz == '\f' || *psz == '\r')
            psz++;
        if (psz[0] == '0' && (psz[1] == 'x' || psz[1] == 'X'))
            psz += 2;
        const char* pbegin = psz;
        while (HexDigit(*psz) >= 0)
            psz++;
        unsigned char* p1 = (unsigned char*)pn;
        unsigned char* pend = p1 + WIDTH * 4;
        while (psz > pbegin && p1 < pend) {
            *p1 = (unsigned char)HexDigit(*--psz);
            if (psz > pbegin)
                *p1 |= (unsigned char)(HexDigit(*--psz) << 4);
            p1++;
        }
    }

    void SetHex(const std::string& str) { SetHex(str.c_str()); }

    std::string ToString() const { return GetHex(); }

    unsigned char* begin() { return (unsigned char*)&pn[0]; }
    unsigned char* end() { return (unsigned char*)&pn[WIDTH]; }
    const unsigned char* begin() const { return (const unsigned char*)&pn[0]; }
    const unsigned char* end() const { return (const unsigned char*)&pn[WIDTH]; }
    static constexpr unsigned int size() { return sizeof(uint32_t) * WIDTH; }

    uint64_t GetLow64() const { return pn[0] | (uint64_t)pn[1] << 32; }
    // The n-th 64-bit word, least significant first.
    uint64_t Get64(int n = 0) const { return pn[2 * n] | (uint64_t)pn[2 * n + 1] << 32; }

    // Raw bytes on every stream, whatever the type and version.
    unsigned int GetSerializeSize(int nType = 0, int nVersion = 0) const
    {
        (void)nType;
        (void)nVersion;
        return sizeof(pn);
    }

    template <typename Stream>
    void Serialize(Stream& s, int nType = 0, int nVersion = 0) const
    {
        (void)nType;
        (void)nVersion;
        s.write((const char*)pn, sizeof(pn));
    }

    template <typename Stream>
    void Unserialize(Stream& s, int nType = 0, int nVersion = 0)
    {
        (void)nType;
        (void)nVersion;
        s.read((char*)pn, sizeof(pn));
    }

private:
    static int HexDigit(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }
};

typedef base_uint<160> base_uint160;
typedef base_uint<256> base_uint256;

// 160-bit number: RIPEMD-160 results (key and script identifiers).
class uint160 : public base_uint160
{
public:
    uint160() {}
    uint160(const base_uint160& b) : base_uint160(b) {}
    uint160(uint64_t b) : base_uint160(b) {}
    explicit uint160(const std::string& str) { SetHex(str); }
    // Copies the bytes when there are exactly 20 of them; any other length gives zero.
    explicit uint160(const std::vector<unsigned char>& vch)
    {
        if (vch.size() == size())
            memcpy(pn, vch.data(), size());
    }
};

// 256-bit number: SHA-256 results, block and transaction ids, targets and trust.
class uint256 : public base_uint256
{
public:
    uint256() {}
    uint256(const base_uint256& b) : base_uint256(b) {}
    uint256(uint64_t b) : base_uint256(b) {}
    explicit uint256(const std::string& str) { SetHex(str); }
    // Copies the bytes when there are exactly 32 of them; any other length gives zero.
    explicit uint256(const std::vector<unsigned char>& vch)
    {
        if (vch.size() == size())
            memcpy(pn, vch.data(), size());
    }
};

#endif // QUARNEL_UINT256_H
