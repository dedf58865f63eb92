/*
 * Checks how version numbers and the client's subversion string are written as text.
 */
#include "version.h"

#include <gtest/gtest.h>

TEST(VersionTests, FormatVersion)
{
    struct Case { int version; const char* text; };
    // Two decimal digits make one part, and a last part of zero is left out: 160103 splits into 0,
    // 16, 1 and 3.
    const Case cases[] = {
        {160100, "0.16.1"},
        {160103, "0.16.1.3"},
        {1000000, "1.0.0"},
        {CLIENT_VERSION, "0.16.1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatVersion(c.version), c.text) << c.version;
}

TEST(VersionTests, FormatSubVersion)
{
    EXPECT_EQ(FormatSubVersion(CLIENT_NAME, CLIENT_VERSION, {}), "/Quarnel Core:0.16.1/");
    EXPECT_EQ(FormatSubVersion("n", 160103, {"a", "b"}), "/n:0.16.1.3(a; b)/");
    EXPECT_EQ(FormatFullVersion(), "v0.16.1.0-gQuarnel-org");
}
