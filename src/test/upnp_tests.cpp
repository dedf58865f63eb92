// UPnP port mapping. Discovery multicasts to the local network, so the test runs it only
// inside an empty network namespace that it makes itself: it starts itself again under
// unshare, and the copy inside checks that loopback is its only interface before it
// discovers anything.
#include "upnp.h"

#include "netlocal.h"
#include "test/log_capture.h"
#include "util.h"

#include <gtest/gtest.h>

#include <ifaddrs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* const ENV_IN_EMPTY_NETNS = "QUARNEL_TEST_IN_EMPTY_NETNS";

// Whether every interface of this network namespace is loopback.
bool OnlyLoopback()
{
    struct ifaddrs* myaddrs;
    if (getifaddrs(&myaddrs) != 0)
        return false;
    bool fOnlyLoopback = true;
    for (struct ifaddrs* ifa = myaddrs; ifa != nullptr; ifa = ifa->ifa_next)
        if (std::string(ifa->ifa_name) != "lo")
            fOnlyLoopback = false;
    freeifaddrs(myaddrs);
    return fOnlyLoopback;
}

// Runs the named test of this program again inside a new, empty network namespace;
// false in strReason when the system does not let the test make one.
bool RunInEmptyNetworkNamespace(const std::string& strTest, int& nExitStatus, std::string& strReason)
{
    char pszSelf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", pszSelf, sizeof(pszSelf) - 1);
    if (n <= 0) {
        strReason = "cannot find the test program";
        return false;
    }
    pszSelf[n] = 0;
    // As root a network namespace alone; otherwise one inside a user namespace.
    std::string strUnshare;
    for (const char* pszCommand : {"unshare -n", "unshare -rn"}) {
        if (system(strprintf("%s true >/dev/null 2>&1", pszCommand).c_str()) == 0) {
            strUnshare = pszCommand;
            break;
        }
    }
    if (strUnshare.empty()) {
        strReason = "this system does not allow the test to make an empty network namespace (unshare -n and unshare -rn failed)";
        return false;
    }
    const int rc = system(strprintf("%s=1 %s '%s' --gtest_filter=%s", ENV_IN_EMPTY_NETNS, strUnshare, pszSelf, strTest).c_str());
    nExitStatus = WIFEXITED(rc) ? WEXITSTATUS(rc) : 128;
    return true;
}

TEST(UpnpTest, NoGatewayInAnEmptyNetwork)
{
#ifndef USE_UPNP
    GTEST_SKIP() << "built without UPnP (QUARNEL_USE_UPNP=OFF)";
#endif
    if (getenv(ENV_IN_EMPTY_NETNS) == nullptr) {
        int nExitStatus = 0;
        std::string strReason;
        if (!RunInEmptyNetworkNamespace("UpnpTest.NoGatewayInAnEmptyNetwork", nExitStatus, strReason))
            GTEST_SKIP() << "UPnP discovery runs only inside an empty network namespace: " << strReason;
        EXPECT_EQ(nExitStatus, 0) << "the run inside the empty network namespace failed";
        return;
    }

    ASSERT_TRUE(OnlyLoopback()) << "not inside an empty network namespace: no discovery here";
    const std::string strStart = "upnp thread start\n", strNone = "No valid UPnP IGDs found\n";
    {
        // Without a gateway the thread says so and ends; stopping it afterwards returns
        // at once and adds no local address.
        LogCapture log;
        MapPort(true);
        MapPort(false);
        const std::string strLog = log.Text();
        EXPECT_NE(strLog.find(strStart), std::string::npos) << strLog;
        EXPECT_NE(strLog.find(strNone), std::string::npos) << strLog;
        EXPECT_NE(strLog.find("upnp thread exit\n"), std::string::npos) << strLog;
        LOCK(cs_mapLocalHost);
        EXPECT_TRUE(mapLocalHost.empty());
    }
    {
        // Start-up, shutdown and the options dialog may call at once: the calls take
        // turns, each stopping the thread the one before started (a discovery takes
        // its two seconds).
        LogCapture log;
        std::vector<std::thread> vThreads;
        for (int t = 0; t < 3; t++)
            vThreads.emplace_back([] { MapPort(true); });
        for (std::thread& thread : vThreads)
            thread.join();
        MapPort(false);
        const std::string strLog = log.Text();
        size_t nStarts = 0, nNone = 0;
        for (size_t pos = 0; (pos = strLog.find(strStart, pos)) != std::string::npos; pos++)
            nStarts++;
        for (size_t pos = 0; (pos = strLog.find(strNone, pos)) != std::string::npos; pos++)
            nNone++;
        EXPECT_EQ(nStarts, 3u) << strLog;
        EXPECT_EQ(nNone, 3u) << strLog;
    }
}

} // namespace
