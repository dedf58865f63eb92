// Test support for the wallet's database layer: a fixture with a fresh data directory for
// the process's environment bitdb (its reset, ResetBitdbForTests, is declared in
// test/reset_hooks.h), Berkeley DB's own tools (db5.3_dump, db5.3_verify) run on a file
// the way a user would, and child processes killed at random moments.
#ifndef QUARNEL_TEST_DB_TEST_UTIL_H
#define QUARNEL_TEST_DB_TEST_UTIL_H

#include "db.h"
#include "test/log_capture.h"
#include "test/reset_hooks.h"
#include "util.h"
#include "utilstrencodings.h"
#include "walletdb.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <signal.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace db_test {

// A key or value written as the bytes given, without a length: for records no writer
// makes (damaged, foreign or obsolete forms).
struct RawBytes {
    std::vector<unsigned char> vch;
    explicit RawBytes(const std::string& strHex) : vch(ParseHex(strHex)) {}
    explicit RawBytes(std::vector<unsigned char> vchIn) : vch(std::move(vchIn)) {}
    template <typename T>
    static RawBytes Of(const T& obj)
    {
        CDataStream ss(STREAM_DISK, CLIENT_VERSION);
        ss << obj;
        return RawBytes(std::vector<unsigned char>(ss.begin(), ss.end()));
    }
    unsigned int GetSerializeSize(int, int) const { return vch.size(); }
    template <typename Stream>
    void Serialize(Stream& s, int, int) const
    {
        s.write((const char*)vch.data(), vch.size());
    }
};

// Every record of the file (serialized key, value) in key order, read through a CDB.
inline std::vector<CDBEnv::KeyValPair> AllRecords(const std::string& strFile)
{
    std::vector<CDBEnv::KeyValPair> vRecords;
    CDB db(strFile, "r");
    Dbc* pcursor = db.GetCursor();
    EXPECT_NE(pcursor, nullptr);
    if (!pcursor)
        return vRecords;
    while (true) {
        CDataStream ssKey(STREAM_DISK, CLIENT_VERSION), ssValue(STREAM_DISK, CLIENT_VERSION);
        if (db.ReadAtCursor(pcursor, ssKey, ssValue, DB_NEXT) != 0)
            break;
        vRecords.emplace_back(std::vector<unsigned char>(ssKey.begin(), ssKey.end()),
                              std::vector<unsigned char>(ssValue.begin(), ssValue.end()));
    }
    pcursor->close();
    return vRecords;
}

// A fresh data directory (main network, no subdirectory) in which bitdb opens on first
// use; TearDown resets bitdb and the options the tests set, and removes the directory.
// With fPreferTmpfs the directory goes to /dev/shm when there is one: tests that open
// and close environments by the hundred then do not wait for the disk's syncs.
class DBTestingSetup : public ::testing::Test
{
protected:
    explicit DBTestingSetup(bool fPreferTmpfsIn = false) : fPreferTmpfs(fPreferTmpfsIn) {}

    void SetUp() override
    {
        ResetBitdbForTests();
        boost::system::error_code ec;
        const bool fTmpfs = fPreferTmpfs && boost::filesystem::is_directory("/dev/shm", ec);
        pathDataDir = (fTmpfs ? boost::filesystem::path("/dev/shm") : boost::filesystem::temp_directory_path()) /
                      boost::filesystem::unique_path("quarnel_db_%%%%-%%%%-%%%%");
        boost::filesystem::create_directories(pathDataDir);
        mapArgs["-datadir"] = pathDataDir.string();
        ClearDatadirCache();
    }

    void TearDown() override
    {
        ResetBitdbForTests();
        for (const char* pszArg : {"-datadir", "-dbcache", "-privdb", "-dblogsize"})
            mapArgs.erase(pszArg);
        ClearDatadirCache();
        boost::system::error_code ec;
        boost::filesystem::remove_all(pathDataDir, ec);
    }

    boost::filesystem::path PathOf(const std::string& strFile) const { return pathDataDir / strFile; }

    const bool fPreferTmpfs;
    boost::filesystem::path pathDataDir;
};

// Runs a shell command; returns its exit status (-1 when it did not exit) and what it
// wrote to standard output.
inline std::pair<int, std::string> RunCommand(const std::string& strCommand)
{
    std::string strOut;
    FILE* pipe = popen(strCommand.c_str(), "r");
    if (pipe == nullptr)
        return {-1, strOut};
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0)
        strOut.append(buf, n);
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, strOut};
}

// Exit status of db5.3_verify on the file (0: it verifies).
inline int VerifyWithTool(const boost::filesystem::path& path)
{
    return RunCommand("db5.3_verify -q '" + path.string() + "' 2>&1").first;
}

// The records of the database "main" of the file as db5.3_dump prints them: pairs of
// lower-case hex key and value, in key order. Fails the test when the tool fails.
inline std::vector<std::pair<std::string, std::string>> DumpWithTool(const boost::filesystem::path& path)
{
    std::vector<std::pair<std::string, std::string>> vRecords;
    const auto result = RunCommand("db5.3_dump -s main '" + path.string() + "'");
    EXPECT_EQ(result.first, 0) << "db5.3_dump failed on " << path.string();
    std::vector<std::string> vLines;
    ParseString(result.second, '\n', vLines);
    size_t i = 0;
    while (i < vLines.size() && vLines[i] != "HEADER=END")
        i++;
    for (i++; i + 1 < vLines.size() && vLines[i] != "DATA=END"; i += 2)
        vRecords.emplace_back(vLines[i].substr(1), vLines[i + 1].substr(1));
    return vRecords;
}

// Value a killed child writes to its report pipe once it is ready.
static const uint32_t KILLED_CHILD_READY = 0xffffffff;

// Starts one child process per directory, each with -datadir set to its directory and
// running fnChild(fdReport), which writes 32-bit reports to the pipe and never returns.
// With fWaitReady the children are killed (SIGKILL) only after each has reported
// KILLED_CHILD_READY; each dies at its own random moment up to nMaxDelayMicros later. The
// children run at once, so that many trials take little time. Returns each child's
// reports (the ready mark left out); fails the test when a child ended by itself.
template <typename F>
std::vector<std::vector<uint32_t>> RunAndKillChildren(const std::vector<boost::filesystem::path>& vDirs, F fnChild,
                                                      bool fWaitReady, int nMaxDelayMicros, std::mt19937& rng)
{
    const std::string strDataDirSaved = mapArgs["-datadir"];
    std::vector<pid_t> vPids;
    std::vector<int> vFds;
    for (const boost::filesystem::path& dir : vDirs) {
        int fds[2];
        if (pipe(fds) != 0)
            throw std::runtime_error("pipe failed");
        fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
        mapArgs["-datadir"] = dir.string();
        ClearDatadirCache();
        const pid_t pid = fork();
        if (pid < 0)
            throw std::runtime_error("fork failed");
        if (pid == 0) {
            close(fds[0]);
            try {
                fnChild(fds[1]);
            } catch (...) {
            }
            _exit(3);
        }
        close(fds[1]);
        vPids.push_back(pid);
        vFds.push_back(fds[0]);
    }
    mapArgs["-datadir"] = strDataDirSaved;
    ClearDatadirCache();

    if (fWaitReady) {
        for (const int fd : vFds) {
            uint32_t n = 0;
            if (read(fd, &n, sizeof(n)) != sizeof(n) || n != KILLED_CHILD_READY)
                ADD_FAILURE() << "a child did not get ready";
        }
    }
    std::vector<std::pair<int, size_t>> vDelays;
    for (size_t i = 0; i < vPids.size(); i++)
        vDelays.emplace_back(std::uniform_int_distribution<int>(0, nMaxDelayMicros)(rng), i);
    std::sort(vDelays.begin(), vDelays.end());
    const auto start = std::chrono::steady_clock::now();
    for (const auto& delay : vDelays) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(delay.first));
        kill(vPids[delay.second], SIGKILL);
    }

    std::vector<std::vector<uint32_t>> vReports(vPids.size());
    for (size_t i = 0; i < vPids.size(); i++) {
        int status = 0;
        waitpid(vPids[i], &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status)) << "child " << i << " ended by itself";
        uint32_t n;
        while (read(vFds[i], &n, sizeof(n)) == sizeof(n))
            if (n != KILLED_CHILD_READY)
                vReports[i].push_back(n);
        close(vFds[i]);
    }
    return vReports;
}

} // namespace db_test

#endif // QUARNEL_TEST_DB_TEST_UTIL_H
