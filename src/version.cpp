/*
 * Holds the client's name and build texts and formats version numbers for display.
 * FormatSubVersion builds on FormatVersion, while FormatFullVersion returns the fixed build text,
 * which is not derived from any version number.
 */
#include "version.h"

#include <cstdio>

const std::string CLIENT_NAME("Quarnel Core");
const std::string CLIENT_BUILD("v0.16.1.0-gQuarnel-org");
#ifdef QUARNEL_BUILD_DATE
const std::string CLIENT_DATE(QUARNEL_BUILD_DATE);
#else
const std::string CLIENT_DATE("");
#endif

std::string FormatVersion(int nVersion)
{
    char buf[64];
    if (nVersion % 100 == 0)
        std::snprintf(buf, sizeof(buf), "%d.%d.%d", nVersion / 1000000, (nVersion / 10000) % 100, (nVersion / 100) % 100);
    else
        std::snprintf(buf, sizeof(buf), "%d.%d.%d.%d", nVersion / 1000000, (nVersion / 10000) % 100, (nVersion / 100) % 100, nVersion % 100);
    return buf;
}

std::string FormatFullVersion()
{
    return CLIENT_BUILD;
}

std::string FormatSubVersion(const std::string& name, int nClientVersion, const std::vector<std::string>& comments)
{
    std::string ret = "/" + name + ":" + FormatVersion(nClientVersion);
    // Two comments "a" and "b" give "(a; b)" before the closing slash.
    if (!comments.empty()) {
        ret += "(";
        for (size_t i = 0; i < comments.size(); ++i) {
            if (i) ret += "; ";
            ret += comments[i];
        }
        ret += ")";
    }
    return ret + "/";
}
