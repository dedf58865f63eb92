#include "utiltime.h"

#include <atomic>
#include <ctime>
#include <locale.h>
#include <sys/time.h>
#include <vector>

namespace {
// Written only by tests through SetMockTime, read by every thread.
std::atomic<int64_t> nMockTime{0};
// Constant-initialised, so the genesis transactions built during static initialisation
// read 0 whatever the order in which files are initialised.
std::atomic<int64_t> nTimeOffset{0};

locale_t ClassicLocale()
{
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return loc;
}
} // namespace

const std::string strTimestampFormat = "%Y-%m-%d %H:%M:%S UTC";

int64_t GetTime()
{
    const int64_t nMock = nMockTime.load(std::memory_order_relaxed);
    if (nMock) return nMock;
    return static_cast<int64_t>(time(nullptr));
}

void SetMockTime(int64_t nMockTimeIn)
{
    nMockTime.store(nMockTimeIn, std::memory_order_relaxed);
}

int64_t GetTimeOffset()
{
    return nTimeOffset.load(std::memory_order_relaxed);
}

int64_t GetAdjustedTime()
{
    return GetTime() + GetTimeOffset();
}

void SetTimeOffset(int64_t nOffset)
{
    nTimeOffset.store(nOffset, std::memory_order_relaxed);
}

int64_t GetTimeMicros()
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

int64_t GetTimeMillis()
{
    return GetTimeMicros() / 1000;
}

std::string DateTimeStrFormat(const char* pszFormat, int64_t nTime)
{
    const time_t t = static_cast<time_t>(nTime);
    struct tm tmUtc;
    if (!pszFormat || !*pszFormat || gmtime_r(&t, &tmUtc) == nullptr) return std::string();
    const locale_t loc = ClassicLocale();
    // strftime reports a buffer too small and an empty result alike by 0: grow a few times.
    for (size_t nSize = 256; nSize <= 65536; nSize *= 4) {
        std::vector<char> buf(nSize);
        size_t n = loc ? strftime_l(buf.data(), buf.size(), pszFormat, &tmUtc, loc)
                       : strftime(buf.data(), buf.size(), pszFormat, &tmUtc);
        if (n > 0) return std::string(buf.data(), n);
    }
    return std::string();
}
