#ifndef QUARNEL_UTILTIME_H
#define QUARNEL_UTILTIME_H

// The clocks every subsystem reads, the network-adjusted one among them, and the one
// function that turns a Unix time into text. All of them may be called from any thread
// without a lock.

#include <cstdint>
#include <string>

// Seconds since 1970-01-01 UTC: the mock time when one is set, else the system clock.
int64_t GetTime();
// Sets the mock time that GetTime returns; 0 switches it off. For tests only.
void SetMockTime(int64_t nMockTimeIn);
// System clock in milliseconds / microseconds since 1970-01-01 UTC; never mocked.
int64_t GetTimeMillis();
int64_t GetTimeMicros();

// The network-adjusted clock: GetTime() plus the offset that the peers' clocks suggest
// (0 until enough peers agree). AddTimeData (timedata.h) gathers the peers' samples and
// sets the offset; reading it takes no lock.
int64_t GetTimeOffset();
int64_t GetAdjustedTime();
// Only AddTimeData and its test reset call it.
void SetTimeOffset(int64_t nOffset);

// Formats a Unix time as UTC with strftime-style specifiers in the classic "C" locale,
// whatever the process's locale and time zone. A time the C library cannot convert
// gives the empty text.
std::string DateTimeStrFormat(const char* pszFormat, int64_t nTime);

// Time stamp format of the stake kernel's log lines and of RPC output.
extern const std::string strTimestampFormat;

#endif
