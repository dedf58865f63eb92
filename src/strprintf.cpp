/*
 * Turns a printf-style format and an array of type-erased arguments into text. FormatTo parses
 * each specifier into a FormatSpec and calls the argument's own function, which picks one of the
 * Format functions here by C++ type. Numbers and pointers then go through a rebuilt C format and
 * snprintf, while text is cut, padded and appended directly. Output is appended as the walk
 * proceeds, so an exception can leave out partly written.
 */
#include "strprintf.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace strprintf_detail {
namespace {

bool IsIntegerConv(char c) { return c == 'd' || c == 'i' || c == 'u' || c == 'x' || c == 'X' || c == 'o'; }
// strchr also finds the terminating zero, so c must not be '\0'; FormatTo refuses that before a
// specifier gets here.
bool IsFloatConv(char c) { return std::strchr("fFeEgGaA", c) != nullptr; }

// The C format for one value: "%" flags width .precision length conversion.
std::string CFormat(const FormatSpec& spec, const char* pszLength, char chConv, bool fPrecision)
{
    std::string fmt = "%";
    if (spec.fLeft) fmt += '-';
    if (spec.fPlus) fmt += '+';
    if (spec.fSpace) fmt += ' ';
    if (spec.fAlt) fmt += '#';
    if (spec.fZero) fmt += '0';
    if (spec.nWidth >= 0) fmt += std::to_string(spec.nWidth);
    if (fPrecision && spec.nPrecision >= 0) fmt += "." + std::to_string(spec.nPrecision);
    fmt += pszLength;
    fmt += chConv;
    return fmt;
}

template <typename T>
void AppendC(std::string& out, const std::string& fmt, T value)
{
    char buf[128];
    int n = std::snprintf(buf, sizeof(buf), fmt.c_str(), value);
    if (n < 0) throw std::runtime_error("strprintf: conversion failed");
    // snprintf returns the full length without the terminator, so 127 characters fit the buffer
    // and 128 need the second pass.
    if (static_cast<size_t>(n) < sizeof(buf)) {
        out.append(buf, n);
        return;
    }
    // One more byte for the terminator, which the append leaves out.
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(&big[0], big.size(), fmt.c_str(), value);
    out.append(big.data(), n);
}

void Pad(std::string& out, const FormatSpec& spec, size_t nLen)
{
    if (spec.nWidth > 0 && static_cast<size_t>(spec.nWidth) > nLen) out.append(spec.nWidth - nLen, ' ');
}

[[noreturn]] void Fail(const char* pszWhat, const char* pszFormat)
{
    throw std::runtime_error(std::string("strprintf: ") + pszWhat + " in format \"" + pszFormat + "\"");
}

// Reads a decimal width or precision; refuses values that do not fit an int.
int ReadNumber(const char*& p, const char* pszFormat)
{
    long long n = 0;
    while (*p >= '0' && *p <= '9') {
        n = n * 10 + (*p - '0');
        // Tested after each digit, so n stays far from overflowing its wider type. With no digits
        // the result is 0, which makes "%.f" mean precision 0.
        if (n > INT_MAX) Fail("width or precision too large", pszFormat);
        ++p;
    }
    return static_cast<int>(n);
}

} // namespace

// Calls FormatChar only for 'c', while FormatChar calls back only for integer and float
// conversions, so the two cannot recurse endlessly. Decimal output is always signed: -1 with "%u"
// prints -1.
void FormatSigned(std::string& out, const FormatSpec& spec, long long n, unsigned long long nBits)
{
    const char c = spec.chConv;
    if (c == 'x' || c == 'X' || c == 'o') {
        unsigned long long u = static_cast<unsigned long long>(n);
        // Removes the sign extension above the argument's own width: a 16-bit -1 prints ffff. At
        // 64 bits the shift would be undefined and there is nothing to remove.
        if (nBits < 64) u &= (1ULL << nBits) - 1;
        AppendC(out, CFormat(spec, "ll", c, true), u);
    } else if (c == 'c') {
        FormatChar(out, spec, static_cast<char>(static_cast<unsigned char>(n)), n);
    } else if (IsFloatConv(c)) {
        FormatFloat(out, spec, static_cast<long double>(n));
    } else {
        AppendC(out, CFormat(spec, "ll", 'd', IsIntegerConv(c)), n);
    }
}

void FormatUnsigned(std::string& out, const FormatSpec& spec, unsigned long long n)
{
    const char c = spec.chConv;
    if (c == 'x' || c == 'X' || c == 'o') {
        AppendC(out, CFormat(spec, "ll", c, true), n);
    } else if (c == 'c') {
        // Keeps the low byte: 321 becomes 65, printed as 'A'.
        FormatChar(out, spec, static_cast<char>(static_cast<unsigned char>(n)), static_cast<long long>(n & 0xff));
    } else if (IsFloatConv(c)) {
        FormatFloat(out, spec, static_cast<long double>(n));
    } else {
        AppendC(out, CFormat(spec, "ll", 'u', IsIntegerConv(c)), n);
    }
}

void FormatFloat(std::string& out, const FormatSpec& spec, long double d)
{
    // A float printed with a non-float conversion ("%d", "%s") reads like "%g".
    const char c = IsFloatConv(spec.chConv) ? spec.chConv : 'g';
    AppendC(out, CFormat(spec, "L", c, true), d);
}

// nCode carries the numeric value apart from ch, so an unsigned char of 200 prints 200 under "%d"
// even where char is signed.
void FormatChar(std::string& out, const FormatSpec& spec, char ch, long long nCode)
{
    if (IsIntegerConv(spec.chConv) || IsFloatConv(spec.chConv)) {
        FormatSigned(out, spec, nCode, 8);
        return;
    }
    FormatSpec specText = spec;
    // A precision of 0 would otherwise cut the single character away.
    specText.nPrecision = -1;
    FormatText(out, specText, &ch, 1);
}

// Cuts first and pads afterwards: "%5.2s" with "abc" gives three spaces and "ab". The length is
// passed in, so zero bytes inside the text are kept.
void FormatText(std::string& out, const FormatSpec& spec, const char* psz, size_t nLen)
{
    if (spec.nPrecision >= 0 && static_cast<size_t>(spec.nPrecision) < nLen) nLen = spec.nPrecision;
    if (!spec.fLeft) Pad(out, spec, nLen);
    out.append(psz, nLen);
    if (spec.fLeft) Pad(out, spec, nLen);
}

void FormatCString(std::string& out, const FormatSpec& spec, const char* psz)
{
    if (!psz) psz = "(null)";
    FormatText(out, spec, psz, std::strlen(psz));
}

void FormatPointer(std::string& out, const FormatSpec& spec, const void* p)
{
    FormatSpec specPtr = spec;
    // C defines no effect for the zero flag or a precision with "%p", so both are left out.
    specPtr.fZero = false;
    AppendC(out, CFormat(specPtr, "", 'p', false), p);
}

// Arguments are consumed strictly from left to right; "%*.*f" takes the width, the precision and
// then the value.
void FormatTo(std::string& out, const char* pszFormat, const FormatArg* args, size_t nArgs)
{
    if (!pszFormat) throw std::runtime_error("strprintf: null format");
    size_t iArg = 0;
    auto takeInt = [&]() {
        if (iArg >= nArgs) Fail("too few arguments", pszFormat);
        int n = 0;
        if (!args[iArg].pfnToInt(args[iArg].pValue, n)) Fail("'*' needs an int argument", pszFormat);
        ++iArg;
        return n;
    };

    const char* p = pszFormat;
    while (*p) {
        if (*p != '%') {
            const char* pEnd = std::strchr(p, '%');
            if (!pEnd) pEnd = p + std::strlen(p);
            out.append(p, pEnd - p);
            p = pEnd;
            continue;
        }
        ++p;
        // Only an immediate "%%" is a literal percent sign; "%5%" is refused below as unsupported.
        if (*p == '%') {
            out += '%';
            ++p;
            continue;
        }

        FormatSpec spec;
        for (bool fFlag = true; fFlag;) {
            switch (*p) {
            case '-': spec.fLeft = true; ++p; break;
            case '+': spec.fPlus = true; ++p; break;
            case ' ': spec.fSpace = true; ++p; break;
            case '#': spec.fAlt = true; ++p; break;
            // A leading zero is taken as a flag before the width is read: "%08x" is the zero flag
            // and width 8.
            case '0': spec.fZero = true; ++p; break;
            default: fFlag = false;
            }
        }
        if (*p == '*') {
            ++p;
            int n = takeInt();
            if (n < 0) {
                // As in printf: a negative width from an argument means left-justified.
                spec.fLeft = true;
                // -INT_MIN does not fit an int, so the largest width takes its place.
                n = (n == INT_MIN) ? INT_MAX : -n;
            }
            spec.nWidth = n;
        } else if (*p >= '0' && *p <= '9') {
            spec.nWidth = ReadNumber(p, pszFormat);
        }
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                ++p;
                const int n = takeInt();
                // A negative precision from an argument counts as none given, as in printf.
                spec.nPrecision = n < 0 ? -1 : n;
            } else {
                spec.nPrecision = ReadNumber(p, pszFormat);
            }
        }
        while (*p && std::strchr("hlLqjzt", *p)) ++p;

        const char c = *p;
        // Must come before the strchr test, which would accept the terminator and let p step past
        // the end of the format.
        if (c == '\0') Fail("conversion specifier cut off by the end", pszFormat);
        if (!std::strchr("diuoxXfFeEgGaAcsp", c)) Fail("unsupported conversion specifier", pszFormat);
        ++p;
        spec.chConv = c;
        if (iArg >= nArgs) Fail("too few arguments", pszFormat);
        args[iArg].pfnFormat(out, spec, args[iArg].pValue);
        ++iArg;
    }
    // Surplus arguments show only once the whole format has been read.
    if (iArg != nArgs) Fail("too many arguments", pszFormat);
}

} // namespace strprintf_detail
