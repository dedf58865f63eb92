/*
 * Converts amounts, hex, Base64, Base32 and decimal integers to and from text, filters, matches
 * and splits strings, and runs shell commands. Base64 and Base32 share EncodeBits and DecodeBits,
 * which take the symbol width and the alphabet as parameters; each public decoder then checks the
 * padding by its own rules, starting from the character where DecodeBits stopped. Decimal parsing
 * goes through atoi64, which ParseMoney and atoi build on. The functions keep no state between
 * calls.
 */
#include "utilstrencodings.h"

#include "util.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <spawn.h>
#include <sys/wait.h>

// posix_spawn takes the environment as an argument, so it is passed on here for the child to
// inherit.
extern char** environ;

namespace {

const int64_t COIN_UNITS = 100000000;

// Locale-independent classes: the C library's depend on the global locale.
bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

const char* const pbase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char* const pbase32 = "abcdefghijklmnopqrstuvwxyz234567";

int Base64Value(char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

int Base32Value(char c)
{
    if (c >= 'a' && c <= 'z') return c - 'a';
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= '2' && c <= '7') return c - '2' + 26;
    return -1;
}

// Packs groups of 8 input bits into output symbols of nBits bits, RFC 4648 style, and
// pads with "=" to a multiple of nGroup characters.
std::string EncodeBits(const unsigned char* pch, size_t len, int nBits, size_t nGroup, const char* alphabet)
{
    std::string str;
    // Rounded up, so a partial last symbol counts. One byte at 6 bits gives (8 + 5) / 6 = 2
    // symbols, and the reserve rounds that up to a group of 4.
    const size_t nChars = (len * 8 + nBits - 1) / nBits;
    str.reserve((nChars + nGroup - 1) / nGroup * nGroup);
    uint32_t acc = 0;
    int nAcc = 0;
    const uint32_t mask = (1u << nBits) - 1;
    for (size_t i = 0; i < len; ++i) {
        acc = (acc << 8) | pch[i];
        nAcc += 8;
        while (nAcc >= nBits) {
            nAcc -= nBits;
            str += alphabet[(acc >> nAcc) & mask];
        }
        // Drops the bits already written. Fewer than nBits remain, so the next shift by 8 cannot
        // overflow 32 bits.
        acc &= (1u << nAcc) - 1;
    }
    // The remaining bits go to the top of a last symbol, with zeros below. For the byte 0x66 in
    // Base64, 102 >> 2 = 25 gives "Z", the left-over 2 becomes 2 << 4 = 32, "g", and padding makes
    // it "Zg==".
    if (nAcc > 0) str += alphabet[(acc << (nBits - nAcc)) & mask];
    while (str.size() % nGroup) str += '=';
    return str;
}

// Decodes symbols of nBits bits while they are in the alphabet. Returns the count of
// symbols read and leaves p on the stop character and nLeft on the unused low bits.
template <typename F>
std::vector<unsigned char> DecodeBits(const char*& p, int nBits, F value, size_t& nSymbols, uint32_t& nLeft)
{
    std::vector<unsigned char> vchRet;
    vchRet.reserve(std::strlen(p) * nBits / 8);
    uint32_t acc = 0;
    int nAcc = 0;
    nSymbols = 0;
    // The terminating zero is in neither alphabet, so value() returns -1 there and the loop cannot
    // run past the end of the text.
    for (int v; (v = value(*p)) >= 0; ++p) {
        acc = (acc << nBits) | static_cast<uint32_t>(v);
        nAcc += nBits;
        if (nAcc >= 8) {
            nAcc -= 8;
            vchRet.push_back(static_cast<unsigned char>(acc >> nAcc));
        }
        // At most 7 bits stay behind. After "Zg" the accumulator is 25 * 64 + 32 = 1632: the byte
        // is 1632 >> 4 = 102 and the low 4 bits are 0. After "Zh" they are 1, which the callers
        // report as invalid through nLeft.
        acc &= (1u << nAcc) - 1;
        ++nSymbols;
    }
    nLeft = acc;
    return vchRet;
}

} // namespace

std::string FormatMoney(int64_t n, bool fPlus)
{
    // The magnitude is taken unsigned so that the most negative amount has one.
    const uint64_t nAbs = n < 0 ? uint64_t{0} - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
    std::string str = strprintf("%d.%08d", nAbs / COIN_UNITS, nAbs % COIN_UNITS);

    // Cut trailing zeros, keeping at least two decimals.
    size_t nTrim = 0;
    // Stops when the character two places back is the point. "1.50000000" loses six zeros and
    // becomes "1.50"; "1.00000000" becomes "1.00". The sign is added only afterwards, so it plays
    // no part in the indexes.
    for (size_t i = str.size() - 1; i >= 2 && str[i] == '0' && IsDigit(str[i - 2]); --i)
        ++nTrim;
    str.erase(str.size() - nTrim, nTrim);

    if (n < 0)
        str.insert(0, 1, '-');
    else if (fPlus && n > 0)
        str.insert(0, 1, '+');
    return str;
}

bool ParseMoney(const std::string& str, int64_t& nRet)
{
    return ParseMoney(str.c_str(), nRet);
}

// Collects the whole coins as text and sums the decimals directly in units. nRet is written only
// at the end, once every check has passed.
bool ParseMoney(const char* pszIn, int64_t& nRet)
{
    std::string strWhole;
    int64_t nUnits = 0;
    const char* p = pszIn;
    while (IsSpace(*p))
        ++p;
    for (; *p; ++p) {
        if (*p == '.') {
            ++p;
            int64_t nMult = COIN_UNITS / 10;
            // Each decimal is worth a tenth of the one before: in "1.5" the 5 adds 5 * 10000000
            // units. nMult reaches 0 after the eighth decimal, so a ninth digit is left unread and
            // fails the white space check below.
            while (IsDigit(*p) && nMult > 0) {
                nUnits += nMult * (*p - '0');
                ++p;
                nMult /= 10;
            }
            break;
        }
        if (IsSpace(*p)) break;
        if (!IsDigit(*p)) return false;
        strWhole.push_back(*p);
    }
    for (; *p; ++p)
        if (!IsSpace(*p)) return false;
    // Counts characters, so leading zeros use up the limit too. The largest whole part,
    // 9999999999, gives just under 10^18 units.
    if (strWhole.size() > 10) return false; // also keeps the product below 2^63
    const int64_t nWhole = atoi64(strWhole);
    nRet = nWhole * COIN_UNITS + nUnits;
    return true;
}

signed char HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Stricter than ParseHex: empty text, an odd number of digits and white space all give false.
bool IsHex(const std::string& str)
{
    for (char c : str)
        if (HexDigit(c) < 0) return false;
    return !str.empty() && str.size() % 2 == 0;
}

std::vector<unsigned char> ParseHex(const char* psz)
{
    std::vector<unsigned char> vch;
    while (true) {
        while (IsSpace(*psz))
            ++psz;
        // A terminating zero makes HexDigit return -1, and the loop ends before the next character
        // is read. A lone last digit is dropped: "0a b" gives the single byte 0x0a.
        const signed char hi = HexDigit(*psz++);
        if (hi < 0) break;
        const signed char lo = HexDigit(*psz++);
        if (lo < 0) break;
        vch.push_back(static_cast<unsigned char>((hi << 4) | lo));
    }
    return vch;
}

std::vector<unsigned char> ParseHex(const std::string& str)
{
    return ParseHex(str.c_str());
}

std::string EncodeBase64(const unsigned char* pch, size_t len)
{
    return EncodeBits(pch, len, 6, 4, pbase64);
}

std::string EncodeBase64(const std::string& str)
{
    return EncodeBase64(reinterpret_cast<const unsigned char*>(str.data()), str.size());
}

std::vector<unsigned char> DecodeBase64(const char* p, bool* pfInvalid)
{
    if (pfInvalid) *pfInvalid = false;
    size_t nSymbols = 0;
    uint32_t nLeft = 0;
    std::vector<unsigned char> vchRet = DecodeBits(p, 6, Base64Value, nSymbols, nLeft);
    // Without a flag the ending is not examined at all, so the std::string overload returns
    // whatever was decoded with no sign of a bad ending.
    if (pfInvalid) {
        // A remainder of 1 holds 6 bits, too few for a byte, so no input encodes to it. Remainders
        // 2 and 3 carry one and two bytes and need two and one "=", with no unused bits set and no
        // further symbol after the padding.
        switch (nSymbols % 4) {
        case 0:
            break;
        case 1:
            *pfInvalid = true;
            break;
        case 2:
            // p[1] is read only when p[0] is "=", p[2] only when p[1] is: never past the end.
            if (nLeft || p[0] != '=' || p[1] != '=' || Base64Value(p[2]) >= 0) *pfInvalid = true;
            break;
        case 3:
            if (nLeft || p[0] != '=' || Base64Value(p[1]) >= 0) *pfInvalid = true;
            break;
        }
    }
    return vchRet;
}

std::string DecodeBase64(const std::string& str)
{
    const std::vector<unsigned char> vch = DecodeBase64(str.c_str());
    return std::string(vch.begin(), vch.end());
}

std::string EncodeBase32(const unsigned char* pch, size_t len)
{
    return EncodeBits(pch, len, 5, 8, pbase32);
}

std::string EncodeBase32(const std::string& str)
{
    return EncodeBase32(reinterpret_cast<const unsigned char*>(str.data()), str.size());
}

std::vector<unsigned char> DecodeBase32(const char* p, bool* pfInvalid)
{
    if (pfInvalid) *pfInvalid = false;
    size_t nSymbols = 0;
    uint32_t nLeft = 0;
    std::vector<unsigned char> vchRet = DecodeBits(p, 5, Base32Value, nSymbols, nLeft);
    if (pfInvalid) {
        // Pad characters that must follow each count of symbols modulo 8 (-1: never valid).
        static const int nPadFor[8] = {0, -1, 6, -1, 4, 3, -1, 1};
        // One to four bytes take 2, 4, 5 or 7 symbols, and the padding fills the group to 8.
        // Counts of 1, 3 and 6 add a symbol without completing another byte, so encoding cannot
        // produce them.
        const int nPad = nPadFor[nSymbols % 8];
        if (nPad < 0 || nLeft) {
            *pfInvalid = true;
        } else if (nPad > 0) {
            int i = 0;
            // Stops at the first character that is not "=", the terminating zero included, so
            // p[nPad] is read below only when all the padding is there.
            while (i < nPad && p[i] == '=')
                ++i;
            if (i < nPad || Base32Value(p[nPad]) >= 0) *pfInvalid = true;
        }
    }
    return vchRet;
}

std::string DecodeBase32(const std::string& str)
{
    const std::vector<unsigned char> vch = DecodeBase32(str.c_str());
    return std::string(vch.begin(), vch.end());
}

// Characters outside the list are dropped, not replaced, so different inputs can give the same
// text: "a-b" and "ab" both give "ab".
std::string SanitizeString(const std::string& str)
{
    static const std::string safeChars("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ01234567890 .,;_/:?@");
    std::string strResult;
    for (char c : str)
        if (safeChars.find(c) != std::string::npos) strResult.push_back(c);
    return strResult;
}

bool WildcardMatch(const char* psz, const char* mask)
{
    // Greedy match that backtracks only to the last "*": the same answers as trying
    // every run length, without the exponential cost of nested stars.
    const char* pszStar = nullptr;
    const char* maskStar = nullptr;
    // For "abcbd" against "a*bd", the star first takes nothing and "b" matches, but "c" is not
    // "d". The star's run then grows by one character at a time until "bd" lines up with the end.
    while (*psz) {
        if (*mask == '*') {
            maskStar = mask++;
            pszStar = psz;
        } else if (*mask && (*mask == '?' || *mask == *psz)) {
            ++mask;
            ++psz;
        } else if (maskStar) {
            mask = maskStar + 1;
            psz = ++pszStar;
        } else {
            return false;
        }
    }
    // The text is used up, and what is left of the mask can match only if it is all stars.
    while (*mask == '*')
        ++mask;
    return *mask == '\0';
}

bool WildcardMatch(const std::string& str, const std::string& mask)
{
    return WildcardMatch(str.c_str(), mask.c_str());
}

void ParseString(const std::string& str, char c, std::vector<std::string>& v)
{
    if (str.empty()) return;
    std::string::size_type i1 = 0;
    std::string::size_type i2;
    while (true) {
        i2 = str.find(c, i1);
        if (i2 == std::string::npos) {
            v.push_back(str.substr(i1));
            return;
        }
        v.push_back(str.substr(i1, i2 - i1));
        // May equal str.size() after a trailing separator; substr then gives an empty last piece,
        // so "a," yields "a" and "".
        i1 = i2 + 1;
    }
}

int64_t atoi64(const char* psz)
{
    return static_cast<int64_t>(strtoll(psz, nullptr, 10));
}

int64_t atoi64(const std::string& str)
{
    return atoi64(str.c_str());
}

// Clamps to the int limits instead of wrapping: "3000000000" gives 2147483647.
int atoi(const std::string& str)
{
    const int64_t n = atoi64(str);
    if (n > INT_MAX) return INT_MAX;
    if (n < INT_MIN) return INT_MIN;
    return static_cast<int>(n);
}

std::string i64tostr(int64_t n)
{
    return strprintf("%d", n);
}

std::string itostr(int n)
{
    return strprintf("%d", n);
}

std::string FormatHexNotifyCommand(const std::string& strCommand, const std::string& strHex)
{
    if (strHex.empty() || strHex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        throw std::invalid_argument("FormatHexNotifyCommand() : argument is not hex");
    std::string strResult = strCommand;
    // The search resumes behind the inserted text. strHex is not empty and holds no "%", so a
    // replacement cannot form a new "%s".
    for (std::string::size_type nPos = strResult.find("%s"); nPos != std::string::npos;
         nPos = strResult.find("%s", nPos + strHex.size()))
        strResult.replace(nPos, 2, strHex);
    return strResult;
}

void runCommand(const std::string& strCommand)
{
    // system() returns a wait status, not the plain exit code: on Linux a command that exits with
    // 1 is logged as 256.
    const int nErr = ::system(strCommand.c_str());
    if (nErr) LogPrintf("runCommand error: system(%s) returned %d\n", strCommand, nErr);
}

void runCommand(const std::string& strCommand, const std::vector<std::string>& vArgs)
{
    // sh -c <command> <$0> <$1> ...: the arguments never pass through the shell's parser.
    std::vector<std::string> vWords = {"sh", "-c", strCommand, "sh"};
    vWords.insert(vWords.end(), vArgs.begin(), vArgs.end());
    // These pointers refer to the strings inside vWords, which must not be changed or resized
    // until posix_spawn has returned.
    std::vector<char*> vArgv;
    for (std::string& str : vWords)
        vArgv.push_back(&str[0]);
    vArgv.push_back(nullptr);

    pid_t pid;
    // The error number is the return value itself, not errno; pid is meaningful only when it is 0.
    int nErr = posix_spawn(&pid, "/bin/sh", nullptr, nullptr, vArgv.data(), environ);
    if (nErr == 0) {
        int nStatus = 0;
        pid_t nWaited;
        // A signal can interrupt the wait. Without the retry the function would return while the
        // command still runs and leave the child uncollected.
        do {
            nWaited = waitpid(pid, &nStatus, 0);
        } while (nWaited < 0 && errno == EINTR);
        nErr = nWaited < 0 ? -1 : nStatus;
    }
    if (nErr) LogPrintf("runCommand error: system(%s) returned %d\n", strCommand, nErr);
}
