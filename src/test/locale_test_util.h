// A decimal-comma locale for the span of a test, to show that text the node writes or
// reads for other programs does not follow the user's locale.
#ifndef QUARNEL_TEST_LOCALE_TEST_UTIL_H
#define QUARNEL_TEST_LOCALE_TEST_UTIL_H

#include <boost/filesystem.hpp>

#include <clocale>
#include <cstdlib>
#include <locale>
#include <string>

namespace locale_test {

// Decimal comma and groups of three digits separated by points, as in German.
struct CommaNumpunct : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

// The C library's de_DE.UTF-8, compiled once per process into a directory under the
// test's HOME (Debian installs the sources but no compiled locale). Empty when that
// cannot be done without root; then only the C++ side is switched.
inline std::string CompiledCommaLocale()
{
    static const std::string strName = [] {
        const char* pszHome = getenv("HOME");
        if (pszHome == nullptr)
            return std::string();
        const boost::filesystem::path dir = boost::filesystem::path(pszHome) / "locales";
        boost::system::error_code ec;
        boost::filesystem::create_directories(dir, ec);
        const std::string strCommand = "localedef -i de_DE -f UTF-8 '" + (dir / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
        if (std::system(strCommand.c_str()) != 0 && !boost::filesystem::exists(dir / "de_DE.UTF-8"))
            return std::string();
        setenv("LOCPATH", dir.string().c_str(), 1);
        return std::string("de_DE.UTF-8");
    }();
    return strName;
}

// While it lives, the global C++ locale has a decimal comma and digit grouping, and
// the C library's numeric and time categories are German when the locale could be
// compiled (HasCLocale).
class ScopedCommaLocale
{
public:
    ScopedCommaLocale() : locSaved(std::locale::global(std::locale(std::locale::classic(), new CommaNumpunct)))
    {
        const std::string strName = CompiledCommaLocale();
        if (!strName.empty() && setlocale(LC_NUMERIC, strName.c_str()) && setlocale(LC_TIME, strName.c_str()))
            fCLocale = std::string(localeconv()->decimal_point) == ",";
    }
    ~ScopedCommaLocale()
    {
        setlocale(LC_NUMERIC, "C");
        setlocale(LC_TIME, "C");
        std::locale::global(locSaved);
    }
    ScopedCommaLocale(const ScopedCommaLocale&) = delete;
    ScopedCommaLocale& operator=(const ScopedCommaLocale&) = delete;

    bool HasCLocale() const { return fCLocale; }

private:
    std::locale locSaved;
    bool fCLocale = false;
};

} // namespace locale_test

#endif // QUARNEL_TEST_LOCALE_TEST_UTIL_H
