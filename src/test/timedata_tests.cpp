#include "timedata.h"

#include "netbase.h"
#include "sync.h"
#include "test/reset_hooks.h"
#include "test/ui_test_util.h"
#include "ui_interface.h"
#include "util.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <boost/filesystem.hpp>

#include <chrono>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* const kClockWarning =
    "Warning: Please check that your computer's date and time are correct! If your clock is wrong Quarnel will "
    "not work properly.";

CNetAddr Peer(int n)
{
    struct in_addr a;
    a.s_addr = htonl(0x0a000000u + (uint32_t)n); // 10.x.y.z
    return CNetAddr(a);
}

class TimeDataTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TestOnlyResetTimeData();
        strMiscWarning = "";
        recorder = ConnectMessageBoxRecorder(connection);
        pathLog = GetDataDir(true) / "debug.log";
        LogPrintf("\n");
        nLogStart = boost::filesystem::file_size(pathLog);
    }

    void TearDown() override
    {
        recorder->Close();
        connection.disconnect();
        TestOnlyResetTimeData();
        strMiscWarning = "";
        SetMockTime(0);
    }

    // Peers first, first + 1, ... each report the offset.
    void Report(int first, int count, int64_t nOffset)
    {
        for (int i = 0; i < count; i++)
            AddTimeData(Peer(first + i), nOffset);
    }

    std::string LogAppended() const
    {
        std::ifstream file(pathLog.string(), std::ios::binary);
        file.seekg((std::streamoff)nLogStart);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    std::shared_ptr<MessageBoxRecorder> recorder;
    boost::signals2::connection connection;
    boost::filesystem::path pathLog;
    uintmax_t nLogStart = 0;
};

} // namespace

TEST(MedianFilterTest, MedianOfOddAndEvenCounts)
{
    CMedianFilter<int> filter(5, 15);
    EXPECT_EQ(filter.median(), 15);
    EXPECT_EQ(filter.size(), 1);
    filter.input(20); // 15 20
    EXPECT_EQ(filter.median(), 17);
    filter.input(30); // 15 20 30
    EXPECT_EQ(filter.median(), 20);
    filter.input(3); // 3 15 20 30
    EXPECT_EQ(filter.median(), 17);
    filter.input(7); // 3 7 15 20 30
    EXPECT_EQ(filter.median(), 15);
    EXPECT_EQ(filter.size(), 5);
    filter.input(18); // 15 is the oldest and drops out: 3 7 18 20 30
    EXPECT_EQ(filter.median(), 18);
    EXPECT_EQ(filter.size(), 5);
    EXPECT_EQ(filter.sorted(), (std::vector<int>{3, 7, 18, 20, 30}));
}

TEST(MedianFilterTest, EvenMeanTruncatesTowardZeroWithoutOverflow)
{
    CMedianFilter<int64_t> filter(4, -3);
    filter.input(-4);
    EXPECT_EQ(filter.median(), -3);
    CMedianFilter<int64_t> huge(2, INT64_MAX);
    huge.input(INT64_MAX);
    EXPECT_EQ(huge.median(), INT64_MAX);
    CMedianFilter<int64_t> tiny(2, INT64_MIN);
    tiny.input(INT64_MIN + 1);
    EXPECT_EQ(tiny.median(), INT64_MIN + 1); // (2*MIN + 1) / 2 truncated toward zero
}

TEST_F(TimeDataTest, FourPeersSetTheMedianOffset)
{
    SetMockTime(1000000000);
    EXPECT_EQ(GetAdjustedTime(), 1000000000);
    AddTimeData(Peer(1), 10);
    AddTimeData(Peer(2), 20);
    AddTimeData(Peer(3), 30);
    EXPECT_EQ(GetTimeOffset(), 0); // four samples: even and below five
    AddTimeData(Peer(4), 40);
    EXPECT_EQ(GetTimeOffset(), 20); // 0 10 20 30 40
    EXPECT_EQ(GetAdjustedTime(), 1000000020);
    // Even sizes leave the offset alone; the next odd size recomputes it.
    AddTimeData(Peer(5), 50);
    EXPECT_EQ(GetTimeOffset(), 20);
    AddTimeData(Peer(6), 60);
    EXPECT_EQ(GetTimeOffset(), 30); // 0 10 20 30 40 50 60
    const std::string log = LogAppended();
    EXPECT_NE(log.find("Added time data, samples 5, offset +40 (+0 minutes)\n"), std::string::npos);
    EXPECT_NE(log.find("nTimeOffset = +20  (+0 minutes)\n"), std::string::npos);
    EXPECT_EQ(recorder->Calls(), 0);
    EXPECT_EQ(strMiscWarning.get(), "");
}

TEST_F(TimeDataTest, ThreePeersSetNothing)
{
    Report(1, 3, 600);
    EXPECT_EQ(GetTimeOffset(), 0);
}

TEST_F(TimeDataTest, AnAddressCountsOnceWhateverItsPort)
{
    struct in_addr a;
    a.s_addr = htonl(0x0a000001);
    const CService first(a, 7867), again(a, 9999);
    AddTimeData(first, 100);
    AddTimeData(again, 100);
    AddTimeData(again, 100);
    Report(2, 2, 100);
    // Four distinct addresses would have made five samples and an offset.
    EXPECT_EQ(GetTimeOffset(), 0);
    AddTimeData(Peer(9), 100);
    EXPECT_EQ(GetTimeOffset(), 100);
}

TEST_F(TimeDataTest, BoundIsSeventyMinutes)
{
    Report(1, 4, -4199);
    EXPECT_EQ(GetTimeOffset(), -4199);
    TestOnlyResetTimeData();
    Report(1, 4, -4200);
    EXPECT_EQ(GetTimeOffset(), 0);
    TestOnlyResetTimeData();
    Report(1, 4, 4200);
    EXPECT_EQ(GetTimeOffset(), 0);
    // Each reset re-armed the warning; let both boxes arrive before the test ends.
    EXPECT_TRUE(recorder->WaitForCalls(2));
}

TEST_F(TimeDataTest, FarClocksWarnOnceWithoutHoldingLocks)
{
    // Message handling calls AddTimeData with cs_main held; stand in for it.
    CCriticalSection csCallerLock;
    recorder->fHoldOpen = true;
    {
        LOCK(csCallerLock);
        Report(1, 4, 5000);
    }
    // AddTimeData returned although the (modal) box is still open.
    ASSERT_TRUE(recorder->WaitForCalls(1));
    EXPECT_EQ(GetTimeOffset(), 0); // cs_nTimeOffset is free while the box is up
    {
        TRY_LOCK(csCallerLock, lockCaller);
        EXPECT_TRUE(lockCaller);
    }
    {
        std::lock_guard<std::mutex> lock(recorder->mutex);
        EXPECT_EQ(recorder->strMessage, kClockWarning);
        EXPECT_EQ(recorder->strCaption, "");
        EXPECT_EQ(recorder->nStyle, (unsigned int)CClientUIInterface::MSGBOX_WARNING);
    }
    recorder->Close();
    EXPECT_EQ(strMiscWarning.get(), kClockWarning);
    EXPECT_NE(LogAppended().find(std::string("*** ") + kClockWarning + "\n"), std::string::npos);

    // Never twice in a process: clear the text and trigger again.
    strMiscWarning = "";
    Report(5, 2, 5000);
    Report(7, 2, -9000);
    EXPECT_EQ(GetTimeOffset(), 0);
    EXPECT_EQ(strMiscWarning.get(), "");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(recorder->Calls(), 1);

    // A later median within the bound sets the offset again and leaves the text alone.
    strMiscWarning = "kept";
    Report(20, 10, 60);
    EXPECT_EQ(GetTimeOffset(), 60);
    EXPECT_EQ(strMiscWarning.get(), "kept");
}

TEST_F(TimeDataTest, OnePeerNearOurClockSuppressesTheWarning)
{
    AddTimeData(Peer(1), 100);
    Report(2, 3, 5000);
    EXPECT_EQ(GetTimeOffset(), 0); // median 5000 is out of bounds
    EXPECT_EQ(strMiscWarning.get(), "");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(recorder->Calls(), 0);
}

TEST_F(TimeDataTest, ExtremeOffsetsFromPeersAreHandled)
{
    // 0 and three times the smallest and once the largest 64-bit offset: the median is
    // the smallest, far out of bounds.
    Report(1, 3, INT64_MIN);
    Report(4, 1, INT64_MAX);
    EXPECT_EQ(GetTimeOffset(), 0);
    ASSERT_TRUE(recorder->WaitForCalls(1));
    Report(5, 2, INT64_MAX);
    EXPECT_EQ(GetTimeOffset(), 0);
}

TEST_F(TimeDataTest, NoSamplesAfterTwoHundredAddresses)
{
    Report(1, 199, 60);
    EXPECT_EQ(GetTimeOffset(), 60); // 0 and 199 samples of 60
    // The 200th address pushes out the initial 0; the size stays even from here on.
    AddTimeData(Peer(200), -3000);
    EXPECT_EQ(GetTimeOffset(), 60);
    nLogStart = boost::filesystem::file_size(pathLog);
    AddTimeData(Peer(201), 30);
    EXPECT_EQ(LogAppended().find("Added time data"), std::string::npos);
    EXPECT_EQ(GetTimeOffset(), 60);
}

TEST_F(TimeDataTest, ManyThreadsReadWhilePeersReport)
{
    std::atomic<bool> fStop{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; t++)
        readers.emplace_back([&] {
            while (!fStop) {
                const int64_t n = GetTimeOffset();
                EXPECT_TRUE(n == 0 || n == 30) << n;
                EXPECT_GT(GetAdjustedTime(), 0);
            }
        });
    std::vector<std::thread> writers;
    for (int t = 0; t < 2; t++)
        writers.emplace_back([this, t] { Report(1000 * (t + 1), 60, 30); });
    for (std::thread& w : writers)
        w.join();
    fStop = true;
    for (std::thread& r : readers)
        r.join();
    EXPECT_EQ(GetTimeOffset(), 30);
}
