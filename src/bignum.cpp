/*
 * Signed integers of arbitrary size, built on OpenSSL's BIGNUM. Each CBigNum owns one BIGNUM,
 * allocated by its constructor and freed by its destructor, so the other methods can rely on bn
 * being there. Values come in and go out as machine words, uint256, little-endian byte vectors,
 * the compact 32-bit form or text, and the byte forms pass through OpenSSL's MPI layout. When an
 * OpenSSL call reports failure, the code throws bignum_error instead of returning a status.
 * Multiplication and division take scratch space from a CAutoBN_CTX created for that one
 * operation, so no context is shared between calls.
 */
#include "bignum.h"

#include <algorithm>

CAutoBN_CTX::CAutoBN_CTX()
{
    pctx = BN_CTX_new();
    if (pctx == nullptr)
        throw bignum_error("CAutoBN_CTX : BN_CTX_new() returned NULL");
}

CBigNum::CBigNum()
{
    bn = BN_new();
    if (bn == nullptr)
        throw bignum_error("CBigNum::CBigNum() : BN_new failed");
}

// Delegating to the default constructor allocates bn before the copy. It also makes the object
// count as constructed, so the destructor still frees bn if BN_copy fails and this throws.
CBigNum::CBigNum(const CBigNum& b) : CBigNum()
{
    if (!BN_copy(bn, b.bn))
        throw bignum_error("CBigNum::CBigNum(const CBigNum&) : BN_copy failed");
}

CBigNum& CBigNum::operator=(const CBigNum& b)
{
    if (!BN_copy(bn, b.bn))
        throw bignum_error("CBigNum::operator= : BN_copy failed");
    return *this;
}

CBigNum::~CBigNum()
{
    // Wipes the number's memory before freeing it, in case it held a secret.
    BN_clear_free(bn);
}

void CBigNum::setulong(uint64_t n)
{
    if (!BN_set_word(bn, n))
        throw bignum_error("CBigNum conversion from unsigned long : BN_set_word failed");
}

void CBigNum::setint64(int64_t sn)
{
    // The magnitude of the smallest 64-bit number, 2^63, still fits the unsigned word.
    const uint64_t n = sn < 0 ? 0 - (uint64_t)sn : (uint64_t)sn;
    if (!BN_set_word(bn, n))
        throw bignum_error("CBigNum::setint64 : BN_set_word failed");
    // Must follow BN_set_word, which leaves the number non-negative. For -5 the word stored is 5
    // and the sign is added here.
    BN_set_negative(bn, sn < 0);
}

// Returns the magnitude only, as BN_get_word ignores the sign. A number too wide for the word
// comes back as all ones.
uint64_t CBigNum::getulong() const
{
    return BN_get_word(bn);
}

// Clamps to the int range instead of wrapping: 3000000000 gives 2147483647 and -3000000000 gives
// -2147483648. BN_get_word's all-ones answer for an oversized number lands on the same limits.
int CBigNum::getint() const
{
    const uint64_t n = BN_get_word(bn);
    if (!BN_is_negative(bn))
        return n <= 2147483647 ? (int)n : 2147483647;
    return n <= 2147483647 ? -(int)n : (int)(-2147483647 - 1);
}

void CBigNum::setuint256(const uint256& n)
{
    // BN_bin2bn reads big-endian; a uint256's bytes run least significant first.
    unsigned char be[32];
    std::reverse_copy(n.begin(), n.end(), be);
    if (!BN_bin2bn(be, sizeof(be), bn))
        throw bignum_error("CBigNum::setuint256 : BN_bin2bn failed");
}

// Keeps the low 256 bits of the magnitude and drops the sign, so 2^256 + 5 gives 5.
uint256 CBigNum::getuint256() const
{
    const int nBytes = BN_num_bytes(bn);
    std::vector<unsigned char> be(nBytes);
    if (nBytes > 0)
        BN_bn2bin(bn, be.data());
    uint256 n;
    unsigned char* p = n.begin();
    for (int i = 0; i < nBytes && i < 32; i++)
        p[i] = be[nBytes - 1 - i];
    return n;
}

void CBigNum::setvch(const std::vector<unsigned char>& vch)
{
    // The MPI form is a 4-byte big-endian length followed by the big-endian magnitude with
    // the sign in its top bit: the vector form reversed.
    const size_t nSize = vch.size();
    std::vector<unsigned char> vch2(nSize + 4);
    vch2[0] = (unsigned char)(nSize >> 24);
    vch2[1] = (unsigned char)(nSize >> 16);
    vch2[2] = (unsigned char)(nSize >> 8);
    vch2[3] = (unsigned char)nSize;
    // The bytes 34 12 become 00 00 00 02 12 34, which is 0x1234. An empty vector leaves just a
    // zero length, which reads as zero.
    std::reverse_copy(vch.begin(), vch.end(), vch2.begin() + 4);
    if (!BN_mpi2bn(vch2.data(), (int)vch2.size(), bn))
        throw bignum_error("CBigNum::setvch : BN_mpi2bn failed");
}

std::vector<unsigned char> CBigNum::getvch() const
{
    const int nSize = BN_bn2mpi(bn, nullptr);
    // Zero has no magnitude bytes, so its MPI form is the length alone and its vector form is
    // empty.
    if (nSize <= 4)
        return std::vector<unsigned char>();
    std::vector<unsigned char> vch(nSize);
    BN_bn2mpi(bn, vch.data());
    // Drops the length prefix, then reverses to least significant first. 128 gives 80 00: the
    // extra byte keeps the top bit of 80 from being read as a sign.
    vch.erase(vch.begin(), vch.begin() + 4);
    std::reverse(vch.begin(), vch.end());
    return vch;
}

// The top byte is the length of the number in bytes and the lower three are its leading bytes,
// with the sign in the highest of those bits. 0x04123456 means the bytes 12 34 56 00, or
// 0x12345600, and 0x04923456 is its negative. With a length under three the surplus low bytes are
// ignored.
CBigNum& CBigNum::SetCompact(unsigned int nCompact)
{
    const unsigned int nSize = nCompact >> 24;
    std::vector<unsigned char> vch(4 + nSize);
    vch[3] = (unsigned char)nSize;
    if (nSize >= 1)
        vch[4] = (nCompact >> 16) & 0xff;
    if (nSize >= 2)
        vch[5] = (nCompact >> 8) & 0xff;
    if (nSize >= 3)
        vch[6] = (nCompact >> 0) & 0xff;
    if (!BN_mpi2bn(vch.data(), (int)vch.size(), bn))
        throw bignum_error("CBigNum::SetCompact : BN_mpi2bn failed");
    return *this;
}

// Keeps just the three leading bytes, so precision is lost: 0x12345678 gives 0x04123456, which
// SetCompact reads back as 0x12345600. 0x80 gives 0x02008000, since the MPI form puts a zero byte
// ahead of a set top bit.
unsigned int CBigNum::GetCompact() const
{
    const int nMpi = BN_bn2mpi(bn, nullptr);
    std::vector<unsigned char> vch(nMpi);
    BN_bn2mpi(bn, vch.data());
    const unsigned int nSize = nMpi - 4;
    unsigned int nCompact = nSize << 24;
    if (nSize >= 1)
        nCompact |= (vch[4] << 16);
    if (nSize >= 2)
        nCompact |= (vch[5] << 8);
    if (nSize >= 3)
        nCompact |= (vch[6] << 0);
    return nCompact;
}

// Accepts leading whitespace, then a minus sign, then 0x, in that order and each optional. Reading
// stops at the first character that is not a hex digit, so "-0x1fz" gives -31, and text without
// digits gives zero.
void CBigNum::SetHex(const std::string& str)
{
    const char* psz = str.c_str();
    while (*psz == ' ' || *psz == '\t' || *psz == '\n' || *psz == '\v' || *psz == '\f' || *psz == '\r')
        psz++;
    bool fNegative = false;
    if (*psz == '-') {
        fNegative = true;
        psz++;
    }
    if (psz[0] == '0' && (psz[1] == 'x' || psz[1] == 'X'))
        psz += 2;
    std::string strDigits;
    while ((*psz >= '0' && *psz <= '9') || (*psz >= 'a' && *psz <= 'f') || (*psz >= 'A' && *psz <= 'F'))
        strDigits += *psz++;
    if (strDigits.empty()) {
        setulong(0);
        return;
    }
    // A null pointer makes BN_hex2bn allocate the result, so it has to be freed here whether or
    // not the copy succeeds.
    BIGNUM* parsed = nullptr;
    if (!BN_hex2bn(&parsed, strDigits.c_str()))
        throw bignum_error("CBigNum::SetHex : BN_hex2bn failed");
    const bool fCopied = BN_copy(bn, parsed) != nullptr;
    BN_clear_free(parsed);
    if (!fCopied)
        throw bignum_error("CBigNum::SetHex : BN_copy failed");
    BN_set_negative(bn, fNegative);
}

// Divides the magnitude by the base repeatedly and collects remainders, lowest digit first. -10 in
// base 10 collects "0", "1", "-" and is reversed to "-10". nBase must lie between 2 and 16: the
// digit table has sixteen entries, and the quotient must shrink for the loop to end.
std::string CBigNum::ToString(int nBase) const
{
    CAutoBN_CTX pctx;
    CBigNum bnBase = nBase;
    CBigNum bn0 = 0;
    std::string str;
    CBigNum bnValue = *this;
    BN_set_negative(bnValue.bn, false);
    CBigNum dv;
    CBigNum rem;
    if (BN_cmp(bnValue.bn, bn0.bn) == 0)
        return "0";
    while (BN_cmp(bnValue.bn, bn0.bn) > 0) {
        if (!BN_div(dv.bn, rem.bn, bnValue.bn, bnBase.bn, pctx))
            throw bignum_error("CBigNum::ToString() : BN_div failed");
        bnValue = dv;
        const unsigned int c = rem.getuint();
        str += "0123456789abcdef"[c];
    }
    if (BN_is_negative(bn))
        str += "-";
    std::reverse(str.begin(), str.end());
    return str;
}

unsigned int CBigNum::GetSerializeSize(int nType, int nVersion) const
{
    (void)nType;
    (void)nVersion;
    const uint64_t n = getvch().size();
    // The length prefix takes 1, 3, 5 or 9 bytes depending on the size. Zero needs 1 byte in
    // total, and a 300-byte vector needs 303.
    const unsigned int nLengthSize = n < 253 ? 1 : n <= 0xffff ? 3 : n <= 0xffffffffu ? 5 : 9;
    return nLengthSize + (unsigned int)n;
}

CBigNum& CBigNum::operator+=(const CBigNum& b)
{
    if (!BN_add(bn, bn, b.bn))
        throw bignum_error("CBigNum::operator+= : BN_add failed");
    return *this;
}

CBigNum& CBigNum::operator-=(const CBigNum& b)
{
    if (!BN_sub(bn, bn, b.bn))
        throw bignum_error("CBigNum::operator-= : BN_sub failed");
    return *this;
}

CBigNum& CBigNum::operator*=(const CBigNum& b)
{
    CAutoBN_CTX pctx;
    if (!BN_mul(bn, bn, b.bn, pctx))
        throw bignum_error("CBigNum::operator*= : BN_mul failed");
    return *this;
}

// The quotient is built in a temporary, so a division that throws, as by zero, leaves this number
// unchanged.
CBigNum& CBigNum::operator/=(const CBigNum& b)
{
    *this = *this / b;
    return *this;
}

CBigNum& CBigNum::operator%=(const CBigNum& b)
{
    *this = *this % b;
    return *this;
}

CBigNum& CBigNum::operator<<=(unsigned int shift)
{
    if (!BN_lshift(bn, bn, (int)shift))
        throw bignum_error("CBigNum:operator<<= : BN_lshift failed");
    return *this;
}

// Shifts the magnitude and keeps the sign, which rounds toward zero: -5 >> 1 gives -2, where an
// arithmetic shift of a machine integer gives -3.
CBigNum& CBigNum::operator>>=(unsigned int shift)
{
    if (!BN_rshift(bn, bn, (int)shift))
        throw bignum_error("CBigNum:operator>>= : BN_rshift failed");
    return *this;
}

CBigNum& CBigNum::operator++()
{
    if (!BN_add(bn, bn, BN_value_one()))
        throw bignum_error("CBigNum::operator++ : BN_add failed");
    return *this;
}

const CBigNum CBigNum::operator++(int)
{
    const CBigNum ret = *this;
    ++(*this);
    return ret;
}

CBigNum& CBigNum::operator--()
{
    if (!BN_sub(bn, bn, BN_value_one()))
        throw bignum_error("CBigNum::operator-- : BN_sub failed");
    return *this;
}

const CBigNum CBigNum::operator--(int)
{
    const CBigNum ret = *this;
    --(*this);
    return ret;
}

const CBigNum operator+(const CBigNum& a, const CBigNum& b)
{
    CBigNum r;
    if (!BN_add(r.bn, a.bn, b.bn))
        throw bignum_error("CBigNum::operator+ : BN_add failed");
    return r;
}

const CBigNum operator-(const CBigNum& a, const CBigNum& b)
{
    CBigNum r;
    if (!BN_sub(r.bn, a.bn, b.bn))
        throw bignum_error("CBigNum::operator- : BN_sub failed");
    return r;
}

// Negating zero gives plain zero, because BN_set_negative does not put a sign on it.
const CBigNum operator-(const CBigNum& a)
{
    CBigNum r(a);
    BN_set_negative(r.bn, !BN_is_negative(r.bn));
    return r;
}

const CBigNum operator*(const CBigNum& a, const CBigNum& b)
{
    CAutoBN_CTX pctx;
    CBigNum r;
    if (!BN_mul(r.bn, a.bn, b.bn, pctx))
        throw bignum_error("CBigNum::operator* : BN_mul failed");
    return r;
}

// Truncates toward zero, so -7 / 2 is -3. A zero divisor makes BN_div fail and this throws.
const CBigNum operator/(const CBigNum& a, const CBigNum& b)
{
    CAutoBN_CTX pctx;
    CBigNum r;
    if (!BN_div(r.bn, nullptr, a.bn, b.bn, pctx))
        throw bignum_error("CBigNum::operator/ : BN_div failed");
    return r;
}

// The remainder takes the sign of a, matching the truncated quotient: -7 % 2 is -1. Code that
// needs a residue in 0..b-1 must adjust a negative result.
const CBigNum operator%(const CBigNum& a, const CBigNum& b)
{
    CAutoBN_CTX pctx;
    CBigNum r;
    if (!BN_div(nullptr, r.bn, a.bn, b.bn, pctx))
        throw bignum_error("CBigNum::operator% : BN_div failed");
    return r;
}

const CBigNum operator<<(const CBigNum& a, unsigned int shift)
{
    CBigNum r;
    if (!BN_lshift(r.bn, a.bn, (int)shift))
        throw bignum_error("CBigNum:operator<< : BN_lshift failed");
    return r;
}

const CBigNum operator>>(const CBigNum& a, unsigned int shift)
{
    CBigNum r = a;
    // Works on the copy through operator>>=, so both forms round alike and a stays as it was.
    r >>= shift;
    return r;
}
