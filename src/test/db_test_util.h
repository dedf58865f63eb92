// Test support for the wallet's database layer: the test-only reset of the process's
// environment bitdb, a fixture with a fresh data directory for it, and Berkeley DB's own
// tools (db5.3_dump, db5.3_verify) run on a file the way a user would.
#ifndef QUARNEL_TEST_DB_TEST_UTIL_H
#define QUARNEL_TEST_DB_TEST_UTIL_H

#include "db.h"
#include "test/log_capture.h"
#include "util.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <utility>
#include <vector>

// Test-only: closes every open file handle and the environment (whatever uses them),
// forgets every file, and leaves bitdb as freshly constructed, so the next test can
// open it on another directory. No CDB may live across the call. Also zeroes the
// wallet-file write counter.
inline void ResetBitdbForTests()
{
    bitdb.EnvShutdown();
    LOCK(bitdb.cs_db);
    bitdb.mapFileUseCount.clear();
    bitdb.mapDbHandles.clear();
    bitdb.fMockEnv = false;
    nWalletDBUpdated = 0;
}

namespace db_test {

// A fresh data directory (main network, no subdirectory) in which bitdb opens on first
// use; TearDown resets bitdb and the options the tests set, and removes the directory.
class DBTestingSetup : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ResetBitdbForTests();
        pathDataDir = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("quarnel_db_%%%%-%%%%-%%%%");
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

} // namespace db_test

#endif // QUARNEL_TEST_DB_TEST_UTIL_H
