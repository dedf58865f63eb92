#ifndef QUARNEL_UTILSTRENCODINGS_H
#define QUARNEL_UTILSTRENCODINGS_H

// Small self-contained text conversions: amounts, hex, Base64 and Base32 (RFC 4648),
// decimal integers, the shell-safe filter, address masks, splitting, and running a
// shell command. The parsers never throw: they return what they read before the first
// unexpected character, and report a bad ending through a result or a flag. None of
// these depends on the process's locale.

#include <cstdint>
#include <string>
#include <vector>

// Amount text: "%d.%08d" of the magnitude with trailing zeros cut to two decimals,
// "-" for negative amounts, "+" for positive ones when fPlus. Defined for every
// 64-bit value, the most negative included.
std::string FormatMoney(int64_t n, bool fPlus = false);
// Whole coins (at most 10 digits) and up to 8 decimals, white space around; no sign.
// On failure nRet is left unchanged.
bool ParseMoney(const std::string& str, int64_t& nRet);
bool ParseMoney(const char* pszIn, int64_t& nRet);

// Value of a hex digit, or -1.
signed char HexDigit(char c);
bool IsHex(const std::string& str);
// Byte pairs, white space allowed between pairs; stops at the first non-pair.
std::vector<unsigned char> ParseHex(const char* psz);
std::vector<unsigned char> ParseHex(const std::string& str);

// Two lower-case hex digits per element (taken as a byte), optionally blank-separated.
template <typename T>
std::string HexStr(const T itbegin, const T itend, bool fSpaces = false)
{
    static const char hexmap[16] = {'0', '1', '2', '3', '4', '5', '6', '7',
                                    '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
    std::string rv;
    if (itbegin >= itend)
        return rv;
    const size_t nBytes = static_cast<size_t>(itend - itbegin);
    rv.resize(fSpaces ? nBytes * 3 - 1 : nBytes * 2);
    char* p = &rv[0];
    for (T it = itbegin; it < itend; ++it) {
        const unsigned char val = static_cast<unsigned char>(*it);
        if (fSpaces && it != itbegin) *p++ = ' ';
        *p++ = hexmap[val >> 4];
        *p++ = hexmap[val & 15];
    }
    return rv;
}

template <typename T>
inline std::string HexStr(const T& vch, bool fSpaces = false)
{
    return HexStr(vch.begin(), vch.end(), fSpaces);
}

std::string EncodeBase64(const unsigned char* pch, size_t len);
std::string EncodeBase64(const std::string& str);
// Decodes up to the first character outside the alphabet; *pfInvalid (when given)
// tells whether the text ended in a valid way. The bytes are returned either way.
std::vector<unsigned char> DecodeBase64(const char* p, bool* pfInvalid = nullptr);
std::string DecodeBase64(const std::string& str);
// Lower-case RFC 4648 alphabet; decoding accepts either case.
std::string EncodeBase32(const unsigned char* pch, size_t len);
std::string EncodeBase32(const std::string& str);
std::vector<unsigned char> DecodeBase32(const char* p, bool* pfInvalid = nullptr);
std::string DecodeBase32(const std::string& str);

// Keeps only letters, digits and " .,;_/:?@", so the text can go into a shell command.
std::string SanitizeString(const std::string& str);

// Mask with "*" (any run, also empty) and "?" (exactly one character); case-sensitive.
bool WildcardMatch(const char* psz, const char* mask);
bool WildcardMatch(const std::string& str, const std::string& mask);

// Appends the pieces between separators (empty ones too) to v; nothing for "".
void ParseString(const std::string& str, char c, std::vector<std::string>& v);

// Decimal conversion with strtoll's rules: leading white space and a sign allowed,
// stops at the first non-digit, 0 without digits, saturates at the 64-bit limits.
int64_t atoi64(const char* psz);
int64_t atoi64(const std::string& str);
// The same, truncated to int.
int atoi(const std::string& str);
std::string i64tostr(int64_t n);
std::string itostr(int n);

// Runs the command with /bin/sh and waits; a non-zero status is logged, not raised.
void runCommand(const std::string& strCommand);
// The same, with vArgs as the shell's positional parameters $1, $2, ...: a value handed
// over this way is never read as shell syntax, whatever it holds.
void runCommand(const std::string& strCommand, const std::vector<std::string>& vArgs);
// The operator's notification command with every "%s" replaced by strHex, a hash in hex:
// such an argument cannot change what the shell makes of the command. Anything but hex
// digits throws std::invalid_argument, so no other text ever reaches the shell this way.
std::string FormatHexNotifyCommand(const std::string& strCommand, const std::string& strHex);

#endif
