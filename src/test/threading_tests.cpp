/*
 * Runs the thread helpers and checks what they leave behind: the kernel's thread name, the lines
 * in debug.log and the text in strMiscWarning. The fixture records the log's size before each
 * test, so its searches cover only what was appended since. Tests that start a thread join it
 * before they read the log, so the lines it wrote on its way out can be checked.
 */
#include "threading.h"

#include "util.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <boost/thread/thread.hpp>

#include <sys/prctl.h>

#include <atomic>
#include <fstream>
#include <stdexcept>
#include <string>

namespace {

// Returns the name of the calling thread, so it has to run on the thread under test.
std::string ThreadName()
{
    // The kernel writes at most 16 bytes, terminator included.
    char name[17] = {0};
    prctl(PR_GET_NAME, name, 0, 0, 0);
    return name;
}

// Reads what the tests append to the debug log.
class ThreadingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        pathLog = GetDataDir(true) / "debug.log";
        // Something is logged before measuring because file_size throws if the file does not
        // exist.
        LogPrintf("\n");
        nLogStart = boost::filesystem::file_size(pathLog);
        strMiscWarning = "";
    }
    void TearDown() override { strMiscWarning = ""; }

    // Opens the file anew on each call, so text logged since the previous call is seen as well.
    std::string LogAppended() const
    {
        std::ifstream file(pathLog.string(), std::ios::binary);
        file.seekg((std::streamoff)nLogStart);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    bool Logged(const std::string& line) const { return LogAppended().find(line) != std::string::npos; }

    boost::filesystem::path pathLog;
    uintmax_t nLogStart = 0;
};

void NothingToDo() {}

} // namespace

TEST(RenameThreadTest, KernelKeepsFifteenBytes)
{
    boost::thread t([] {
        RenameThread("quarnel-net");
        EXPECT_EQ(ThreadName(), "quarnel-net");
        // This name has 16 characters; the kernel keeps 15 and the terminator, so the final r is
        // lost.
        RenameThread("quarnel-dumpaddr");
        EXPECT_EQ(ThreadName(), "quarnel-dumpadd");
    });
    t.join();
}

TEST_F(ThreadingTest, TraceThreadNamesAndLogsTheThread)
{
    std::string strName;
    boost::thread t([&] { TraceThread("tracetest", [&] { strName = ThreadName(); }); });
    t.join();
    // The prefix takes 8 of the 15 bytes, which leaves 7 for "tracete". The log lines carry the
    // full name without the prefix.
    EXPECT_EQ(strName, "quarnel-tracete");
    EXPECT_TRUE(Logged("tracetest thread start\n"));
    EXPECT_TRUE(Logged("tracetest thread exit\n"));
    // The classic way of starting a thread in a group still compiles.
    boost::thread_group group;
    // TraceThread is a template, so its argument must be spelled out before its address can be
    // bound.
    group.create_thread(std::bind(&TraceThread<void (*)()>, "plainfn", &NothingToDo));
    group.join_all();
    EXPECT_TRUE(Logged("plainfn thread exit\n"));
}

TEST_F(ThreadingTest, TraceThreadInterruptionEndsQuietly)
{
    boost::thread t([] {
        TraceThread("interrupted", [] {
            while (true)
                boost::this_thread::sleep_for(boost::chrono::milliseconds(5));
        });
    });
    // An interruption sent before the thread reaches its sleep stays pending and is delivered
    // there, so no wait is needed first.
    t.interrupt();
    t.join(); // boost::thread swallows the interruption at the top of the thread
    EXPECT_TRUE(Logged("interrupted thread interrupt\n"));
    EXPECT_FALSE(Logged("interrupted thread exit\n"));
    EXPECT_EQ(strMiscWarning.get(), "");
}

TEST_F(ThreadingTest, TraceThreadReportsAndRethrows)
{
    // Called directly on the test's thread, because EXPECT_THROW cannot catch what is thrown on
    // another one.
    EXPECT_THROW(TraceThread("thrower", [] { throw std::runtime_error("boom"); }), std::runtime_error);
    EXPECT_TRUE(Logged("thrower thread start\n"));
    EXPECT_TRUE(Logged("boom"));
    EXPECT_NE(strMiscWarning.get().find("boom"), std::string::npos);
    EXPECT_NE(strMiscWarning.get().find("thrower"), std::string::npos);
    // An int carries no message, so the warning holds a fixed text, yet the exception still
    // reaches the caller with its own type.
    EXPECT_THROW(TraceThread("unknown", [] { throw 5; }), int);
    EXPECT_NE(strMiscWarning.get().find("UNKNOWN EXCEPTION"), std::string::npos);
}

TEST_F(ThreadingTest, LoopForeverRunsUntilInterruptedInItsSleep)
{
    std::atomic<int> nCalls{0};
    boost::thread t([&] { LoopForever("looper", [&] { nCalls++; }, 1); });
    // Waiting for three calls proves that the body repeats. The counter is atomic because both
    // threads use it.
    while (nCalls < 3)
        boost::this_thread::sleep_for(boost::chrono::milliseconds(1));
    t.interrupt();
    t.join();
    EXPECT_GE(nCalls.load(), 3);
    EXPECT_TRUE(Logged("looper thread start\n"));
    EXPECT_TRUE(Logged("looper thread stop\n"));
}

TEST_F(ThreadingTest, LoopForeverBodyThatThrowsEndsAfterTheReport)
{
    int nCalls = 0;
    EXPECT_THROW(LoopForever("badloop", [&] {
        if (++nCalls == 2)
            throw std::runtime_error("loop body failed");
    }, 1),
                 std::runtime_error);
    // Exactly two calls: the loop went on after the first one returned and did not retry after the
    // throw.
    EXPECT_EQ(nCalls, 2);
    EXPECT_TRUE(Logged("loop body failed"));
    EXPECT_NE(strMiscWarning.get().find("loop body failed"), std::string::npos);
    // The stop line belongs to the interrupted ending, not to a failing body.
    EXPECT_FALSE(Logged("badloop thread stop\n"));
}
