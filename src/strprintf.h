#ifndef QUARNEL_STRPRINTF_H
#define QUARNEL_STRPRINTF_H

// The printf-style formatter behind strprintf, LogPrint and error. The format string
// keeps printf's syntax (flags "-+ #0", width, precision, "*" for either, length
// modifiers that are accepted and ignored), but every argument is printed by its own
// C++ type: "%d" takes an integer of any width whole, "%s" takes numbers as well as
// text, "%x" of a signed value shows its two's complement bits. A format whose
// conversion specifiers do not match the arguments in number, or that is malformed,
// throws std::runtime_error; nothing is ever read from a missing argument.

#include <cstddef>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

namespace strprintf_detail {

// One parsed conversion specifier.
struct FormatSpec {
    bool fLeft = false;   // '-'
    bool fPlus = false;   // '+'
    bool fSpace = false;  // ' '
    bool fAlt = false;    // '#'
    bool fZero = false;   // '0'
    int nWidth = -1;      // -1: none
    int nPrecision = -1;  // -1: none
    char chConv = 's';    // the conversion character
};

// A type-erased reference to one argument; lives only for the duration of the call.
struct FormatArg {
    const void* pValue;
    void (*pfnFormat)(std::string& out, const FormatSpec& spec, const void* pValue);
    bool (*pfnToInt)(const void* pValue, int& nOut); // for "*" widths and precisions
};

void FormatSigned(std::string& out, const FormatSpec& spec, long long n, unsigned long long nBits);
void FormatUnsigned(std::string& out, const FormatSpec& spec, unsigned long long n);
void FormatFloat(std::string& out, const FormatSpec& spec, long double d);
void FormatChar(std::string& out, const FormatSpec& spec, char ch, long long nCode);
void FormatText(std::string& out, const FormatSpec& spec, const char* psz, size_t nLen);
void FormatCString(std::string& out, const FormatSpec& spec, const char* psz);
void FormatPointer(std::string& out, const FormatSpec& spec, const void* p);

// Walks the format and appends the result to out; throws std::runtime_error on a
// malformed format or a count mismatch.
void FormatTo(std::string& out, const char* pszFormat, const FormatArg* args, size_t nArgs);

template <typename T>
struct IsStreamable {
    template <typename U>
    static auto Test(int) -> decltype(std::declval<std::ostream&>() << std::declval<const U&>(), std::true_type());
    template <typename U>
    static std::false_type Test(...);
    static const bool value = decltype(Test<T>(0))::value;
};

template <typename T>
struct AlwaysFalse : std::false_type {};

template <typename T>
void FormatValue(std::string& out, const FormatSpec& spec, const void* pValue)
{
    const T& v = *static_cast<const T*>(pValue);
    if constexpr (std::is_array_v<T>) {
        static_assert(std::is_same_v<std::remove_cv_t<std::remove_extent_t<T>>, char>, "strprintf: only char arrays can be printed");
        FormatCString(out, spec, v);
    } else if constexpr (std::is_same_v<T, bool>) {
        FormatSigned(out, spec, v ? 1 : 0, 8);
    } else if constexpr (std::is_same_v<T, char> || std::is_same_v<T, signed char> || std::is_same_v<T, unsigned char>) {
        FormatChar(out, spec, static_cast<char>(v), static_cast<long long>(v));
    } else if constexpr (std::is_enum_v<T>) {
        using U = std::underlying_type_t<T>;
        const U u = static_cast<U>(v);
        FormatValue<U>(out, spec, &u);
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        FormatSigned(out, spec, static_cast<long long>(v), sizeof(T) * 8);
    } else if constexpr (std::is_integral_v<T>) {
        FormatUnsigned(out, spec, static_cast<unsigned long long>(v));
    } else if constexpr (std::is_floating_point_v<T>) {
        FormatFloat(out, spec, static_cast<long double>(v));
    } else if constexpr (std::is_same_v<std::remove_cv_t<std::remove_pointer_t<T>>, char> && std::is_pointer_v<T>) {
        FormatCString(out, spec, v);
    } else if constexpr (std::is_same_v<T, std::string>) {
        FormatText(out, spec, v.data(), v.size());
    } else if constexpr (std::is_same_v<T, std::string_view>) {
        FormatText(out, spec, v.data(), v.size());
    } else if constexpr (std::is_pointer_v<T>) {
        FormatPointer(out, spec, static_cast<const void*>(v));
    } else if constexpr (std::is_null_pointer_v<T>) {
        FormatPointer(out, spec, nullptr);
    } else if constexpr (IsStreamable<T>::value) {
        std::ostringstream ss;
        ss << v;
        const std::string str = ss.str();
        FormatText(out, spec, str.data(), str.size());
    } else {
        static_assert(AlwaysFalse<T>::value, "strprintf: argument type cannot be printed");
    }
}

template <typename T>
bool ValueToInt(const void* pValue, int& nOut)
{
    if constexpr (std::is_integral_v<T>) {
        const T v = *static_cast<const T*>(pValue);
        if constexpr (std::is_signed_v<T>) {
            if (static_cast<long long>(v) < -2147483647LL - 1 || static_cast<long long>(v) > 2147483647LL) return false;
        } else {
            if (static_cast<unsigned long long>(v) > 2147483647ULL) return false;
        }
        nOut = static_cast<int>(v);
        return true;
    } else {
        (void)pValue;
        (void)nOut;
        return false;
    }
}

template <typename T>
FormatArg MakeArg(const T& value)
{
    return FormatArg{static_cast<const void*>(&value), &FormatValue<T>, &ValueToInt<T>};
}

} // namespace strprintf_detail

// Formats the arguments into a new string (see the top of this file for the rules).
template <typename... Args>
std::string strprintf(const char* pszFormat, const Args&... args)
{
    std::string out;
    if constexpr (sizeof...(Args) == 0) {
        strprintf_detail::FormatTo(out, pszFormat, nullptr, 0);
    } else {
        const strprintf_detail::FormatArg argv[] = {strprintf_detail::MakeArg(args)...};
        strprintf_detail::FormatTo(out, pszFormat, argv, sizeof...(Args));
    }
    return out;
}

template <typename... Args>
std::string strprintf(const std::string& strFormat, const Args&... args)
{
    return strprintf(strFormat.c_str(), args...);
}

#endif
