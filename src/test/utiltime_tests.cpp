/*
 * Checks the seconds clock with and without mock time, the finer clocks against each other, and
 * UTC date formatting. Mock time and the TZ variable belong to the whole process, so the tests
 * that change them restore them at the end; the checks are EXPECT ones, which let a failed test
 * still get there.
 */
#include "utiltime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

TEST(UtilTimeTest, MockTimeOnlyAffectsSeconds)
{
    const int64_t nBefore = GetTimeMillis();
    SetMockTime(1000000000);
    EXPECT_EQ(GetTime(), 1000000000);
    const int64_t nMillis = GetTimeMillis();
    EXPECT_GE(nMillis, nBefore);
    EXPECT_GT(nMillis, int64_t{1500000000} * 1000); // still the system clock
    // Zero turns mocking off, so GetTime follows the system again.
    SetMockTime(0);
    EXPECT_GT(GetTime(), 1500000000);
    EXPECT_LE(GetTime() - time(nullptr), 1);
}

TEST(UtilTimeTest, ClocksAgree)
{
    // The millisecond reading is taken between two microsecond readings, so it must lie between
    // them once they are divided by 1000.
    const int64_t nMicros = GetTimeMicros();
    const int64_t nMillis = GetTimeMillis();
    const int64_t nMicrosAfter = GetTimeMicros();
    const int64_t nSeconds = GetTime();
    EXPECT_LE(nMicros / 1000, nMillis);
    EXPECT_LE(nMillis, nMicrosAfter / 1000);
    EXPECT_LE(nMillis / 1000 - nSeconds, 1);
}

TEST(UtilTimeTest, DateTimeStrFormatIsUtcAndClassic)
{
    // A local zone far from UTC must not change anything.
    const char* pszTz = getenv("TZ");
    const std::string strTzSaved = pszTz ? pszTz : "";
    // POSIX counts the offset westward, so this zone is ten hours ahead of UTC, and local
    // formatting would show 10:00:00 for time 0.
    setenv("TZ", "XXX-10", 1);
    tzset();

    struct Case {
        const char* pszFormat;
        int64_t nTime;
        const char* pszExpected;
    };
    const Case cases[] = {
        {"%Y-%m-%d %H:%M:%S", 0, "1970-01-01 00:00:00"},
        {"%Y-%m-%d %H:%M:%S", 1000000000, "2001-09-09 01:46:40"},
        {strTimestampFormat.c_str(), 1546336094, "2019-01-01 09:48:14 UTC"},
        {"%x %H:%M:%S", 1000000000, "09/09/01 01:46:40"},
        {"%Y-%m-%dT%H:%M:%SZ", 1234567890, "2009-02-13T23:31:30Z"},
        {"plain", 0, "plain"},
        {"%Y", -86400, "1969"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DateTimeStrFormat(c.pszFormat, c.nTime), c.pszExpected) << c.pszFormat;
    // The year of this time doesn't fit the int in struct tm, so the result is empty.
    EXPECT_EQ(DateTimeStrFormat("%Y", INT64_MAX), "");
    EXPECT_EQ(DateTimeStrFormat("", 0), "");

    // pszTz is tested only for null here, to tell an unset TZ from an empty one; the value comes
    // from the copy.
    if (pszTz)
        setenv("TZ", strTzSaved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

} // namespace
