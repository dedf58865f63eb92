#include "timedata.h"

#include "netbase.h"
#include "sync.h"
#include "threading.h"
#include "ui_interface.h"
#include "util.h"

#include <set>
#include <string>
#include <system_error>
#include <thread>

// A median further than this from the local clock is not believed.
static const int64_t nMaxTimeOffset = 70 * 60;
// A peer within this of the local clock shows that the clock may well be right.
static const int64_t nCloseEnough = 5 * 60;
static const unsigned int nMaxTimeSamples = 200;

// Built on first use: the genesis transactions of the chain parameters read the adjusted
// time during static initialisation, possibly before this file's globals are constructed.
static CCriticalSection& TimeOffsetLock()
{
    static CCriticalSection cs_nTimeOffset;
    return cs_nTimeOffset;
}
static int64_t nTimeOffset = 0;                                          // guarded by cs_nTimeOffset
static std::set<CNetAddr> setKnown;                                      // guarded by cs_nTimeOffset
static CMedianFilter<int64_t> vTimeOffsets(nMaxTimeSamples, 0);          // guarded by cs_nTimeOffset
static bool fClockWarningDone = false;                                   // guarded by cs_nTimeOffset

int64_t GetTimeOffset()
{
    LOCK(TimeOffsetLock());
    return nTimeOffset;
}

int64_t GetAdjustedTime()
{
    return GetTime() + GetTimeOffset();
}

// Shows the clock warning. A modal box waits for the user, so it runs on a thread of its
// own that holds no lock: the caller of AddTimeData holds cs_main.
static void RaiseClockWarning(const std::string& strMessage)
{
    try {
        std::thread([strMessage] {
            RenameThread("quarnel-clockwarn");
            try {
                uiInterface.ThreadSafeMessageBox(strMessage, "", CClientUIInterface::MSGBOX_WARNING);
            } catch (const std::exception& e) {
                PrintExceptionContinue(&e, "clockwarn");
            } catch (...) {
                PrintExceptionContinue(nullptr, "clockwarn");
            }
        }).detach();
    } catch (const std::system_error& e) {
        // No thread to be had: the warning text and the log line still stand.
        LogPrintf("AddTimeData : cannot start the clock warning thread: %s\n", e.what());
    }
}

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
            if (nMedian > -nMaxTimeOffset && nMedian < nMaxTimeOffset) {
                nTimeOffset = nMedian;
            } else {
                nTimeOffset = 0;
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
            LogPrintf("nTimeOffset = %+d  (%+d minutes)\n", nTimeOffset, nTimeOffset / 60);
        }
    }

    if (fWarn) {
        const std::string strMessage = _("Warning: Please check that your computer's date and time are correct! "
                                         "If your clock is wrong Quarnel will not work properly.");
        strMiscWarning = strMessage;
        LogPrintf("*** %s\n", strMessage);
        RaiseClockWarning(strMessage);
    }
}

void TestOnlyResetTimeData()
{
    LOCK(TimeOffsetLock());
    nTimeOffset = 0;
    setKnown.clear();
    vTimeOffsets = CMedianFilter<int64_t>(nMaxTimeSamples, 0);
    fClockWarningDone = false;
}
