#include "timedata.h"

#include "netbase.h"
#include "sync.h"
#include "ui_interface.h"
#include "util.h"

#include <set>
#include <string>
#include <system_error>

// A median further than this from the local clock is not believed.
static const int64_t nMaxTimeOffset = 70 * 60;
// A peer within this of the local clock shows that the clock may well be right.
static const int64_t nCloseEnough = 5 * 60;
static const unsigned int nMaxTimeSamples = 200;

// Guards the samples and the warning flag for the whole of AddTimeData, so that the
// offset it sets always follows the samples in arrival order. Built on first use.
static CCriticalSection& TimeOffsetLock()
{
    static CCriticalSection cs_nTimeOffset;
    return cs_nTimeOffset;
}
static std::set<CNetAddr> setKnown;                                      // guarded by cs_nTimeOffset
static CMedianFilter<int64_t> vTimeOffsets(nMaxTimeSamples, 0);          // guarded by cs_nTimeOffset
static bool fClockWarningDone = false;                                   // guarded by cs_nTimeOffset

void AddTimeData(const CNetAddr& ip, int64_t nTime)
{
    bool fWarn = false;
    {
        LOCK(TimeOffsetLock());
        if (setKnown.size() == nMaxTimeSamples)
            return;
        if (!setKnown.insert(ip).second)
            return;

        vTimeOffsets.input(nTime);
        LogPrintf("Added time data, samples %d, offset %+d (%+d minutes)\n", vTimeOffsets.size(), nTime, nTime / 60);

        // Recomputed only at odd sizes, so a new median is always one peer's own sample.
        if (vTimeOffsets.size() >= 5 && vTimeOffsets.size() % 2 == 1) {
            const int64_t nMedian = vTimeOffsets.median();
            const std::vector<int64_t> vSorted = vTimeOffsets.sorted();
            int64_t nTimeOffset = 0;
            if (nMedian > -nMaxTimeOffset && nMedian < nMaxTimeOffset) {
                nTimeOffset = nMedian;
            } else {
                if (!fClockWarningDone) {
                    // One peer within five minutes of our clock suggests ours is right.
                    bool fMatch = false;
                    for (int64_t nOffset : vSorted)
                        if (nOffset != 0 && nOffset > -nCloseEnough && nOffset < nCloseEnough)
                            fMatch = true;
                    if (!fMatch) {
                        fClockWarningDone = true;
                        fWarn = true;
                    }
                }
            }
            if (fDebug) {
                for (int64_t n : vSorted)
                    LogPrintf("%+d  ", n);
                LogPrintf("|  ");
            }
            SetTimeOffset(nTimeOffset);
            LogPrintf("nTimeOffset = %+d  (%+d minutes)\n", nTimeOffset, nTimeOffset / 60);
        }
    }

    if (fWarn) {
        const std::string strMessage = _("Warning: Please check that your computer's date and time are correct! "
                                         "If your clock is wrong Quarnel will not work properly.");
        strMiscWarning = strMessage;
        LogPrintf("*** %s\n", strMessage);
        // The caller holds cs_main (message handling): the box must not wait on it.
        try {
            ThreadSafeMessageBoxDetached(strMessage, "", CClientUIInterface::MSGBOX_WARNING, "clockwarn");
        } catch (const std::system_error& e) {
            // No thread to be had: the warning text and the log line still stand.
            LogPrintf("AddTimeData : cannot start the clock warning thread: %s\n", e.what());
        }
    }
}

// Declared for tests in test/reset_hooks.h.
void TestOnlyResetTimeData()
{
    LOCK(TimeOffsetLock());
    SetTimeOffset(0);
    setKnown.clear();
    vTimeOffsets = CMedianFilter<int64_t>(nMaxTimeSamples, 0);
    fClockWarningDone = false;
}
