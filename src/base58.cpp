/*
 * Turns bytes into Base58 text and back in layers, each built on the one below: plain digits,
 * digits with a 4-byte hash tail, a version prefix plus payload, then addresses and private keys
 * with their own length and prefix rules. Writing joins prefix and payload, appends the tail and
 * converts; reading undoes these steps in reverse and refuses the text when one fails. Prefixes
 * are looked up through Params() at each call, so the network must be selected first, and validity
 * follows the current selection. Payloads may be private keys, which is why working buffers are
 * wiped along the way.
 */
#include "base58.h"

#include "chainparams.h"
#include "hash.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cstdint>
#include <cstring>

namespace {

const char* pszBase58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

// The value of each character as a Base58 digit; -1 outside the alphabet.
const int8_t pnBase58Digit[256] = {
    -1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,
    -1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1, 0, 1, 2, 3, 4, 5, 6, 7, 8,-1,-1,-1,-1,-1,-1,
    -1, 9,10,11,12,13,14,15,16,-1,17,18,19,20,21,-1,22,23,24,25,26,27,28,29,30,31,32,-1,-1,-1,-1,-1,
    -1,33,34,35,36,37,38,39,40,41,42,43,-1,44,45,46,47,48,49,50,51,52,53,54,55,56,57,-1,-1,-1,-1,-1,
    -1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,
    -1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,
    -1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,
    -1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,
};

// Wipes a buffer's whole storage: decoded text may be a private key.
void WipeVector(std::vector<unsigned char>& vch)
{
    // Capacity is tested rather than size, since a vector that was shrunk or cleared still owns
    // its old bytes. OPENSSL_cleanse is used because a compiler may drop a plain memset on memory
    // that is not read again.
    if (vch.capacity() > 0)
        OPENSSL_cleanse(vch.data(), vch.capacity());
    vch.clear();
}

} // namespace

std::string EncodeBase58(const unsigned char* pbegin, const unsigned char* pend)
{
    // Each leading zero byte is one leading '1'.
    size_t nZeros = 0;
    while (pbegin != pend && *pbegin == 0) {
        pbegin++;
        nZeros++;
    }

    // The rest as a number in base 58^5 (five digits to a 32-bit limb, least significant
    // limb first), built up three bytes at a time: number = number * 256^k + bytes.
    // Schoolbook arithmetic on a few limbs beats a big-number division per digit.
    static const uint32_t nLimbBase = 656356768; // 58^5
    std::vector<uint32_t> vLimbs;
    // A byte needs under 1.38 base 58 digits and a limb holds five, hence 138 / 500. For 25 bytes
    // this reserves 6 + 2 = 8 limbs where 7 suffice. The room matters beyond speed: growing would
    // free a block of limbs that the wipe at the end does not reach.
    vLimbs.reserve((pend - pbegin) * 138 / 500 + 2);
    while (pbegin != pend) {
        uint64_t nCarry = 0;
        int nShift = 0;
        // The last group may hold one or two bytes; nShift then ends at 8 or 16, so the limbs are
        // multiplied by just as much as was read.
        for (; nShift < 24 && pbegin != pend; nShift += 8)
            nCarry = (nCarry << 8) | *pbegin++;
        for (uint32_t& nLimb : vLimbs) {
            // A limb is below 2^30, so shifted by 24 bits it stays below 2^54 and the carry fits
            // easily in 64 bits.
            nCarry += (uint64_t)nLimb << nShift;
            nLimb = (uint32_t)(nCarry % nLimbBase);
            nCarry /= nLimbBase;
        }
        // What is left becomes new top limbs. A zero carry adds none, so the top limb is never
        // zero, which the digit trimming below relies on.
        for (; nCarry != 0; nCarry /= nLimbBase)
            vLimbs.push_back((uint32_t)(nCarry % nLimbBase));
    }

    std::string str;
    str.reserve(nZeros + vLimbs.size() * 5);
    str.assign(nZeros, pszBase58[0]);
    for (size_t i = vLimbs.size(); i-- > 0;) {
        char digits[5];
        uint32_t nLimb = vLimbs[i];
        for (int j = 4; j >= 0; j--) {
            digits[j] = pszBase58[nLimb % 58];
            nLimb /= 58;
        }
        // The top limb has no leading zero digits; every other limb has all five.
        int nFirst = 0;
        // Bytes 00 01 00 give one zero byte and the single limb 256 = 4 * 58 + 24. Its five digits
        // are "1115R"; trimming leaves "5R", and with the zero byte's "1" the result is "15R".
        // Trimming a lower limb would drop digits from the middle of the number.
        if (i + 1 == vLimbs.size())
            while (nFirst < 4 && digits[nFirst] == pszBase58[0])
                nFirst++;
        str.append(digits + nFirst, digits + 5);
    }
    // The limbs spell the data, which may be a private key.
    if (!vLimbs.empty())
        OPENSSL_cleanse(vLimbs.data(), vLimbs.size() * sizeof(uint32_t));
    return str;
}

std::string EncodeBase58(const std::vector<unsigned char>& vch)
{
    return EncodeBase58(vch.data(), vch.data() + vch.size());
}

bool DecodeBase58(const char* psz, std::vector<unsigned char>& vchRet)
{
    // Cleared before any check, so the early return for bad text leaves it empty.
    vchRet.clear();

    while (*psz && isspace((unsigned char)*psz))
        psz++;

    // Each leading '1' is one leading zero byte.
    size_t nZeros = 0;
    while (*psz == pszBase58[0]) {
        psz++;
        nZeros++;
    }

    // The remaining digits as a big-endian byte string, built digit by digit:
    // number = number * 58 + digit. Every 58 digits need at most 44 bytes (log 58 / log 256
    // < 0.733), and only the bytes already in use are multiplied.
    size_t nDigits = 0;
    const char* pEnd = psz;
    while (*pEnd && pnBase58Digit[(unsigned char)*pEnd] >= 0) {
        pEnd++;
        nDigits++;
    }
    // After the digits only white space may follow.
    for (const char* p = pEnd; *p; p++)
        if (!isspace((unsigned char)*p))
            return false;

    // Sized once for the worst case: 35 digits give 25 + 1 = 26 bytes. Unused bytes stay zero at
    // the front and are left out of the result.
    std::vector<unsigned char> vchNumber(nDigits * 733 / 1000 + 1);
    size_t nUsed = 0; // bytes of vchNumber in use, counted from its end
    for (const char* p = psz; p != pEnd; p++) {
        uint32_t nCarry = (uint32_t)pnBase58Digit[(unsigned char)*p];
        size_t i = 0;
        // Runs from the last byte towards the first, past the used bytes only while a carry
        // remains. For "5R", digit 4 stores 04; digit 24 then makes 4 * 58 + 24 = 256, which
        // stores 00 and carries 1 into a second byte, giving 01 00.
        for (auto it = vchNumber.rbegin(); (nCarry != 0 || i < nUsed) && it != vchNumber.rend(); ++it, ++i) {
            nCarry += 58 * (uint32_t)*it;
            *it = (unsigned char)(nCarry & 0xFF);
            nCarry >>= 8;
        }
        // A carry left here would mean the buffer was too small and the top of the number was
        // lost.
        assert(nCarry == 0);
        nUsed = i;
    }

    vchRet.reserve(nZeros + nUsed);
    vchRet.assign(nZeros, 0);
    vchRet.insert(vchRet.end(), vchNumber.end() - nUsed, vchNumber.end());
    WipeVector(vchNumber);
    return true;
}

bool DecodeBase58(const std::string& str, std::vector<unsigned char>& vchRet)
{
    return DecodeBase58(str.c_str(), vchRet);
}

std::string EncodeBase58Check(const std::vector<unsigned char>& vchIn)
{
    std::vector<unsigned char> vch(vchIn);
    const uint256 hash = Hash(vch.begin(), vch.end());
    // The tail goes last, where DecodeBase58Check looks for it, and is computed over the bytes
    // before it.
    vch.insert(vch.end(), hash.begin(), hash.begin() + 4);
    std::string str = EncodeBase58(vch);
    WipeVector(vch);
    return str;
}

bool DecodeBase58Check(const char* psz, std::vector<unsigned char>& vchRet)
{
    if (!DecodeBase58(psz, vchRet))
        return false;
    // Must come before the end() - 4 arithmetic, which would otherwise step outside the buffer.
    // Exactly 4 bytes pass and are checked as the tail of an empty payload.
    if (vchRet.size() < 4) {
        WipeVector(vchRet);
        return false;
    }
    const uint256 hash = Hash(vchRet.begin(), vchRet.end() - 4);
    if (memcmp(hash.begin(), &vchRet.end()[-4], 4) != 0) {
        WipeVector(vchRet);
        return false;
    }
    // Drops the tail: an address with one version byte decodes to 1 + 20 + 4 = 25 bytes and leaves
    // 21.
    vchRet.resize(vchRet.size() - 4);
    return true;
}

bool DecodeBase58Check(const std::string& str, std::vector<unsigned char>& vchRet)
{
    return DecodeBase58Check(str.c_str(), vchRet);
}

void CBase58Data::SetData(const std::vector<unsigned char>& vchVersionIn, const void* pdata, size_t nSize)
{
    vchVersion = vchVersionIn;
    vchData.resize(nSize);
    // With no bytes data() may be null, which memcpy does not allow even for a zero length.
    if (!vchData.empty())
        memcpy(vchData.data(), pdata, nSize);
}

bool CBase58Data::SetString(const char* psz, unsigned int nVersionBytes)
{
    std::vector<unsigned char> vchTemp;
    const bool fDecoded = DecodeBase58Check(psz, vchTemp);
    // The size test also protects the subtraction below, which is unsigned and would wrap around.
    // A text with the version bytes and no payload is accepted here; derived classes judge the
    // length in IsValid.
    if (!fDecoded || vchTemp.size() < nVersionBytes) {
        vchData.clear();
        vchVersion.clear();
        WipeVector(vchTemp);
        return false;
    }
    vchVersion.assign(vchTemp.begin(), vchTemp.begin() + nVersionBytes);
    vchData.resize(vchTemp.size() - nVersionBytes);
    if (!vchData.empty())
        memcpy(vchData.data(), vchTemp.data() + nVersionBytes, vchData.size());
    WipeVector(vchTemp);
    return true;
}

bool CBase58Data::SetString(const std::string& str)
{
    return SetString(str.c_str());
}

std::string CBase58Data::ToString() const
{
    // A plain vector, unlike vchData, does not wipe itself on release, hence the explicit wipe
    // below.
    std::vector<unsigned char> vch = vchVersion;
    vch.insert(vch.end(), vchData.begin(), vchData.end());
    std::string str = EncodeBase58Check(vch);
    WipeVector(vch);
    return str;
}

int CBase58Data::CompareTo(const CBase58Data& b58) const
{
    // The payload counts only when the versions are equal. A sequence that is a prefix of another
    // sorts first, so payload {2} comes before {2, 0}.
    if (std::lexicographical_compare(vchVersion.begin(), vchVersion.end(), b58.vchVersion.begin(), b58.vchVersion.end()))
        return -1;
    if (std::lexicographical_compare(b58.vchVersion.begin(), b58.vchVersion.end(), vchVersion.begin(), vchVersion.end()))
        return 1;
    if (std::lexicographical_compare(vchData.begin(), vchData.end(), b58.vchData.begin(), b58.vchData.end()))
        return -1;
    if (std::lexicographical_compare(b58.vchData.begin(), b58.vchData.end(), vchData.begin(), vchData.end()))
        return 1;
    return 0;
}

bool CTovisanAddress::Set(const CKeyID& id)
{
    SetData(Params().AddressPrefix(CChainParams::PREFIX_KEY_ADDRESS), id.begin(), 20);
    return true;
}

bool CTovisanAddress::Set(const CScriptID& id)
{
    SetData(Params().AddressPrefix(CChainParams::PREFIX_SCRIPT_ADDRESS), id.begin(), 20);
    return true;
}

bool CTovisanAddress::Set(const CTxDestination& dest)
{
    // The visitor calls back into the Set overload for the type held. For CNoDestination it
    // touches nothing, so an address that already had a value keeps it.
    return std::visit(CTovisanAddressVisitor(this), dest);
}

bool CTovisanAddress::IsValid() const
{
    const bool fCorrectSize = vchData.size() == 20;
    const bool fKnownVersion = vchVersion == Params().AddressPrefix(CChainParams::PREFIX_KEY_ADDRESS) ||
                               vchVersion == Params().AddressPrefix(CChainParams::PREFIX_SCRIPT_ADDRESS);
    return fCorrectSize && fKnownVersion;
}

CTxDestination CTovisanAddress::Get() const
{
    if (!IsValid())
        return CNoDestination();
    uint160 id;
    memcpy(id.begin(), vchData.data(), 20);
    if (vchVersion == Params().AddressPrefix(CChainParams::PREFIX_KEY_ADDRESS))
        return CKeyID(id);
    else if (vchVersion == Params().AddressPrefix(CChainParams::PREFIX_SCRIPT_ADDRESS))
        return CScriptID(id);
    return CNoDestination();
}

bool CTovisanAddress::GetKeyID(CKeyID& keyID) const
{
    // On false keyID is left as the caller passed it.
    if (!IsValid() || vchVersion != Params().AddressPrefix(CChainParams::PREFIX_KEY_ADDRESS))
        return false;
    uint160 id;
    memcpy(id.begin(), vchData.data(), 20);
    keyID = CKeyID(id);
    return true;
}

bool CTovisanAddress::IsScript() const
{
    return IsValid() && vchVersion == Params().AddressPrefix(CChainParams::PREFIX_SCRIPT_ADDRESS);
}

void CTovisanSecret::SetKey(const CKey& vchSecret)
{
    assert(vchSecret.IsValid());
    if (!vchSecret.IsValid())
        return; // only reached with assertions compiled out
    // The flag byte has to be appended after this call, because SetData resizes the payload to the
    // secret alone.
    SetData(Params().AddressPrefix(CChainParams::PREFIX_SECRET), vchSecret.begin(), vchSecret.size());
    if (vchSecret.IsCompressed())
        vchData.push_back(1);
}

CKey CTovisanSecret::GetKey() const
{
    CKey ret;
    if (vchData.size() < 32)
        return ret;
    // Checks neither the prefix nor the exact length; IsValid does both. The size test comes first
    // because byte 32 exists only in payloads of 33 bytes or more.
    const bool fCompressed = vchData.size() > 32 && vchData[32] == 1;
    ret.SetFromSecret(vchData.begin(), vchData.begin() + 32, fCompressed);
    return ret;
}

bool CTovisanSecret::IsValid() const
{
    // A 33rd byte other than 1 is refused rather than read as uncompressed.
    const bool fExpectedFormat = vchData.size() == 32 || (vchData.size() == 33 && vchData[32] == 1);
    const bool fCorrectVersion = vchVersion == Params().AddressPrefix(CChainParams::PREFIX_SECRET);
    return fExpectedFormat && fCorrectVersion;
}

bool CTovisanSecret::SetString(const char* pszSecret)
{
    // When the text decodes but IsValid refuses it, the decoded parts stay in the object, so go by
    // the result and not by whether there is data.
    return CBase58Data::SetString(pszSecret) && IsValid();
}

bool CTovisanSecret::SetString(const std::string& strSecret)
{
    return SetString(strSecret.c_str());
}
