// The database environment and its handles on real files in a temporary data directory:
// opening and its options, flushing and detaching, verification and salvage, handles
// sharing files, transactions, cursors, the rewrite, and killed processes.
#include "db.h"

#include "test/db_test_util.h"
#include "test/log_capture.h"
#include "util.h"
#include "utilstrencodings.h"
#include "version.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <set>
#include <signal.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

using namespace db_test;
namespace fs = boost::filesystem;

namespace {

// Helpers for tests that prepare files by hand: read the cache size back, build a closed file,
// damage it in place. The order matters: MakeFile leaves bitdb reset, Damage then changes the
// bytes on disk, and the test calls bitdb.Open itself before Verify or Salvage.
class CDBEnvTest : public DBTestingSetup
{
protected:
    // Asks Berkeley DB for the size in use, not the option, as whole gigabytes plus the remaining
    // bytes; 1500 MiB comes back as 1 and 476 MiB. bitdb must be open.
    std::pair<u_int32_t, u_int32_t> CacheSize()
    {
        u_int32_t nGBytes = 0, nBytes = 0;
        int nCaches = 0;
        bitdb.dbenv->get_cachesize(&nGBytes, &nBytes, &nCaches);
        EXPECT_EQ(nCaches, 1);
        return {nGBytes, nBytes};
    }

    // A file of nRecords records "k<i>" -> a value of about 100 bytes, written through
    // an environment that is closed again, so that no page of it stays cached.
    void MakeFile(const std::string& strFile, int nRecords)
    {
        {
            // The inner scope releases the handle before Flush(true); a handle still counted as in
            // use would keep the environment open and fail the assertion below.
            CDB db(strFile, "cr+");
            // The letter follows i % 26, so k0027 holds a hundred times 'b'. The salvage test
            // builds its expected records by the same rule, so the two must change together.
            for (int i = 0; i < nRecords; i++)
                ASSERT_TRUE(db.Write(strprintf("k%04d", i), std::string(100, (char)('a' + i % 26))));
        }
        bitdb.Flush(true);
        ASSERT_FALSE(bitdb.fEnvOpen);
        // Leaves bitdb unopened with the file on disk, so the file can be changed from outside
        // before the next Open.
        ResetBitdbForTests();
    }

    // Overwrites n bytes from nOffset with 0xEE (8 * 4096 + 8: the header of a leaf page).
    void Damage(const std::string& strFile, long nOffset, size_t n)
    {
        // Opening for both reading and writing keeps the existing content; with std::ios::out
        // alone the file would be cut to nothing first.
        std::fstream file(PathOf(strFile).string(), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(nOffset);
        const std::string strJunk(n, '\xEE');
        file.write(strJunk.data(), strJunk.size());
    }
};

// Adds nothing to the helpers; the separate fixture puts the tests of CDB handles in a suite of
// their own.
class CDBTest : public CDBEnvTest
{
};

// Opens and shuts an environment for each trial, hence the memory-backed directory. A killed
// process loses nothing it has already handed to the kernel, so the disk's syncs play no part in
// what is tested.
class CDBCrashTest : public DBTestingSetup
{
protected:
    CDBCrashTest() : DBTestingSetup(/*fPreferTmpfs=*/true) {}
};

// Written by the two recover functions below and shared by the whole process, so a test sets the
// counter to zero before it relies on it.
static int nRecoverCalls = 0;
static std::string strRecoverFile;
// Claims success without repairing anything. The file stays damaged, so a test can verify it again
// and meet the same failure.
static bool RecoverTrue(CDBEnv& env, const std::string& strFile)
{
    EXPECT_EQ(&env, &bitdb);
    nRecoverCalls++;
    strRecoverFile = strFile;
    return true;
}
// Counts the call but leaves strRecoverFile as it was.
static bool RecoverFalse(CDBEnv&, const std::string&)
{
    nRecoverCalls++;
    return false;
}

} // namespace

TEST_F(CDBEnvTest, OpenCreatesTheLogDirectoryOnceAndKeepsItsSettings)
{
    ASSERT_FALSE(fs::exists(PathOf("database")));
    {
        LogCapture log;
        ASSERT_TRUE(bitdb.Open(pathDataDir));
        EXPECT_TRUE(log.Contains("dbenv.open LogDir=" + PathOf("database").string() + " ErrorFile=" + PathOf("db.log").string() + "\n"));
    }
    EXPECT_TRUE(bitdb.fEnvOpen);
    EXPECT_FALSE(bitdb.fMockEnv);
    EXPECT_TRUE(fs::is_directory(PathOf("database")));
    EXPECT_TRUE(fs::exists(PathOf("db.log")));
    EXPECT_EQ(bitdb.strEnvHome, pathDataDir.string());

    // Kept to compare after the second Open: with the environment already open, the new -dbcache
    // value must be ignored, and the call must succeed without logging anything.
    const auto cache = CacheSize();
    mapArgs["-dbcache"] = "100";
    LogCapture log;
    EXPECT_TRUE(bitdb.Open(pathDataDir));
    EXPECT_EQ(log.Text(), "");
    EXPECT_EQ(CacheSize(), cache);
}

TEST_F(CDBEnvTest, CacheSizeFromTheOption)
{
    ASSERT_TRUE(bitdb.Open(pathDataDir));
    // Read back instead of written as a number, because Berkeley DB enlarges small caches by an
    // overhead of its own. The 1500 MiB below is large enough to come back exactly.
    const auto cacheDefault = CacheSize();
    EXPECT_EQ(cacheDefault.first, 0u);
    ResetBitdbForTests();

    mapArgs["-dbcache"] = "1500";
    ASSERT_TRUE(bitdb.Open(pathDataDir));
    // 1500 MiB is 1024 + 476 MiB, so one gigabyte and 476 * 1048576 = 499122176 bytes.
    EXPECT_EQ(CacheSize(), std::make_pair(1u, 476u * 1048576u));
    ResetBitdbForTests();

    // Values Berkeley DB cannot use fall back to the default instead of failing (a
    // negative one would read as terabytes, a huge one would exhaust the memory).
    for (const char* pszValue : {"0", "-5", "-2000", "1099511627776", "abc"}) {
        mapArgs["-dbcache"] = pszValue;
        LogCapture log;
        ASSERT_TRUE(bitdb.Open(pathDataDir)) << pszValue;
        EXPECT_EQ(CacheSize(), cacheDefault) << pszValue;
        EXPECT_TRUE(log.Contains("cannot be used; using 25 MiB")) << pszValue;
        // Needed before the next value: an environment that is still open would ignore the changed
        // option.
        ResetBitdbForTests();
    }
}

TEST_F(CDBEnvTest, PrivateRegionsByDefault)
{
    ASSERT_TRUE(bitdb.Open(pathDataDir));
    u_int32_t nFlags = 0;
    bitdb.dbenv->get_open_flags(&nFlags);
    EXPECT_TRUE(nFlags & DB_PRIVATE);
    EXPECT_TRUE(nFlags & DB_RECOVER);
    EXPECT_TRUE(nFlags & DB_INIT_TXN);
    // With DB_PRIVATE the shared regions live in the process's memory; without it Berkeley DB
    // backs them with files named __db.001 and so on in the environment's home, which the second
    // half looks for.
    EXPECT_FALSE(fs::exists(PathOf("__db.001")));
    ResetBitdbForTests();

    mapArgs["-privdb"] = "0";
    ASSERT_TRUE(bitdb.Open(pathDataDir));
    bitdb.dbenv->get_open_flags(&nFlags);
    EXPECT_FALSE(nFlags & DB_PRIVATE);
    EXPECT_TRUE(fs::exists(PathOf("__db.001")));
    // A clean shutdown also removes the region files, not just the handles.
    bitdb.EnvShutdown();
    EXPECT_FALSE(fs::exists(PathOf("__db.001")));
}

TEST_F(CDBEnvTest, FlushDetachesOnlyUnusedFiles)
{
    // Stays open through the first two flushes to hold its use count at 1. The handle on
    // unused.dat closes at once, which brings its count to 0 but leaves its entry in the map.
    CDB dbInUse("inuse.dat", "cr+");
    { CDB dbUnused("unused.dat", "cr+"); }
    ASSERT_EQ(bitdb.mapFileUseCount["inuse.dat"], 1);
    ASSERT_EQ(bitdb.mapFileUseCount["unused.dat"], 0);

    const std::string strLog = WithDebugLog("db", [] { bitdb.Flush(false); });
    EXPECT_NE(strLog.find("Flush(false)\n"), std::string::npos);
    EXPECT_NE(strLog.find("inuse.dat refcount=1\n"), std::string::npos);
    // One search string for four lines, so their order is tested too: checkpoint, then detach,
    // then close.
    EXPECT_NE(strLog.find("unused.dat refcount=0\nunused.dat checkpoint\nunused.dat detach\nunused.dat closed\n"), std::string::npos);
    EXPECT_EQ(strLog.find("inuse.dat checkpoint"), std::string::npos);
    EXPECT_NE(strLog.find("DBFlush(false) ended "), std::string::npos);
    // Tested with count(), since indexing the map would add a missing name with the value 0 and
    // could not show that the entry is gone.
    EXPECT_EQ(bitdb.mapFileUseCount.count("unused.dat"), 0u);
    EXPECT_EQ(bitdb.mapDbHandles["unused.dat"], nullptr);
    EXPECT_NE(bitdb.mapDbHandles["inuse.dat"], nullptr);
    // Detached, the file is complete on its own.
    EXPECT_EQ(VerifyWithTool(PathOf("unused.dat")), 0);

    // A file in use keeps the environment open at shutdown.
    bitdb.Flush(true);
    // Flush(true) asks for shutdown, but the count of 1 on inuse.dat prevents it; the entry must
    // survive for the later flush.
    EXPECT_TRUE(bitdb.fEnvOpen);
    EXPECT_EQ(bitdb.mapFileUseCount["inuse.dat"], 1);

    // Brings the count to 0, after which the same Flush(true) call can close the environment.
    dbInUse.Close();
    bitdb.Flush(true);
    EXPECT_FALSE(bitdb.fEnvOpen);
    EXPECT_TRUE(bitdb.mapFileUseCount.empty());
    EXPECT_EQ(VerifyWithTool(PathOf("inuse.dat")), 0);
    // Counts the names that begin with "log."; a shutdown may leave one log file behind, but not a
    // pile of them.
    int nLogFiles = 0;
    for (const auto& entry : fs::directory_iterator(PathOf("database")))
        nLogFiles += entry.path().filename().string().compare(0, 4, "log.") == 0;
    EXPECT_LE(nLogFiles, 1);
    // Closing again does nothing.
    LogCapture log;
    bitdb.EnvShutdown();
    bitdb.Close();
    EXPECT_EQ(log.Text(), "");
    EXPECT_FALSE(bitdb.fEnvOpen);
}

TEST_F(CDBEnvTest, FlushBeforeOpenDoesNothing)
{
    const std::string strLog = WithDebugLog("db", [] {
        bitdb.Flush(false);
        bitdb.Flush(true);
    });
    // Compared as a whole, so nothing else may be logged. The missing log directory shows that a
    // flush does not open the environment as a side effect.
    EXPECT_EQ(strLog, "Flush(false) db not started\nFlush(true) db not started\n");
    EXPECT_FALSE(bitdb.fEnvOpen);
    EXPECT_FALSE(fs::exists(PathOf("database")));
}

TEST_F(CDBEnvTest, VerifyRunsTheRecoverFunctionOnlyOnFailure)
{
    MakeFile("good.dat", 200);
    MakeFile("bad.dat", 200);
    // Done while bitdb is reset. Offset 32776 skips eight pages of 4096 bytes and the first 8
    // bytes of the next.
    Damage("bad.dat", 8 * 4096 + 8, 200);
    ASSERT_TRUE(bitdb.Open(pathDataDir));

    nRecoverCalls = 0;
    EXPECT_EQ(bitdb.Verify("good.dat", RecoverTrue), CDBEnv::VERIFY_RESULT_OK);
    EXPECT_EQ(nRecoverCalls, 0);

    // Without a recover function a damaged file is simply reported as failed.
    EXPECT_EQ(bitdb.Verify("bad.dat", nullptr), CDBEnv::VERIFY_RESULT_FAILED);
    // The result follows what the function returns, not the state of the file: RecoverTrue repairs
    // nothing, so the RecoverFalse call below still finds the damage and runs.
    EXPECT_EQ(bitdb.Verify("bad.dat", RecoverTrue), CDBEnv::VERIFY_RESULT_RECOVERED);
    EXPECT_EQ(nRecoverCalls, 1);
    EXPECT_EQ(strRecoverFile, "bad.dat");
    EXPECT_EQ(bitdb.Verify("bad.dat", RecoverFalse), CDBEnv::VERIFY_RESULT_FAILED);
    EXPECT_EQ(nRecoverCalls, 2);

    // A missing file does not verify either.
    EXPECT_EQ(bitdb.Verify("missing.dat", nullptr), CDBEnv::VERIFY_RESULT_FAILED);
}

TEST_F(CDBEnvTest, SalvageReturnsTheReadableRecords)
{
    MakeFile("good.dat", 200);
    MakeFile("bad.dat", 200);
    // The header of the database's own meta page and of one leaf page.
    Damage("bad.dat", 2 * 4096 + 8, 64);
    // The file now has two damaged ranges, this one and the one at 2 * 4096 + 8 = 8200, both
    // written before the environment is opened.
    Damage("bad.dat", 8 * 4096 + 8, 200);
    ASSERT_TRUE(bitdb.Open(pathDataDir));
    std::vector<CDBEnv::KeyValPair> vRecords;
    ASSERT_TRUE(bitdb.Salvage("good.dat", false, vRecords));
    // Every record as stored, in the order of the pages that hold them.
    std::set<CDBEnv::KeyValPair> setExpected;
    for (int i = 0; i < 200; i++) {
        // Serialized through the same kind of stream as stored records, so the comparison is on
        // raw bytes and does not depend on decoding.
        CDataStream ssKey(STREAM_DISK, CLIENT_VERSION);
        ssKey << strprintf("k%04d", i);
        CDataStream ssValue(STREAM_DISK, CLIENT_VERSION);
        ssValue << std::string(100, (char)('a' + i % 26));
        setExpected.emplace(std::vector<unsigned char>(ssKey.begin(), ssKey.end()), std::vector<unsigned char>(ssValue.begin(), ssValue.end()));
    }
    // The version record a new file gets: 07 is the length of "version", followed by its letters;
    // 64 71 02 00 is little-endian 0x00027164 = 160100.
    setExpected.emplace(ParseHex("0776657273696f6e"), ParseHex("64710200"));
    EXPECT_EQ(std::set<CDBEnv::KeyValPair>(vRecords.begin(), vRecords.end()), setExpected);
    // 200 records and the version. The set comparison above would hide a record returned twice;
    // the count would not.
    EXPECT_EQ(vRecords.size(), 201u);

    vRecords.clear();
    {
        LogCapture log;
        EXPECT_FALSE(bitdb.Salvage("bad.dat", false, vRecords));
        EXPECT_EQ(log.Text(), "Error: Salvage found errors, all data may not be recoverable.\n"
                              "Error: Rerun with aggressive mode to ignore errors and continue.\n");
    }
    // Without aggressive mode an error means no records at all, even though many pages are still
    // readable.
    EXPECT_TRUE(vRecords.empty());
    // Berkeley DB still finds the records of the other pages, without the database they
    // belonged to.
    bitdb.Salvage("bad.dat", true, vRecords);
    // Aggressive salvage may return a record twice or in a mangled form, so repeats are dropped
    // and exact matches with the expected set are counted.
    size_t nWhole = 0;
    for (const auto& record : std::set<CDBEnv::KeyValPair>(vRecords.begin(), vRecords.end()))
        nWhole += setExpected.count(record);
    // Leaves room for the damaged leaf page: up to 21 of the 201 records may be missing.
    EXPECT_GE(nWhole, 180u);

    // A cut file gives the records of the pages before the cut, and false.
    MakeFile("cut.dat", 200);
    // 40000 bytes are nine whole pages (36864) and 3136 bytes of the tenth, so the cut falls
    // inside a page.
    boost::filesystem::resize_file(PathOf("cut.dat"), 40000);
    // MakeFile reset bitdb, so the environment has to be opened again.
    ASSERT_TRUE(bitdb.Open(pathDataDir));
    vRecords.clear();
    {
        LogCapture log;
        EXPECT_FALSE(bitdb.Salvage("cut.dat", true, vRecords));
        // The advice to rerun in aggressive mode is absent here, because this call already asked
        // for it.
        EXPECT_EQ(log.Text(), "Error: Salvage found errors, all data may not be recoverable.\n");
    }
    nWhole = 0;
    for (const auto& record : std::set<CDBEnv::KeyValPair>(vRecords.begin(), vRecords.end()))
        nWhole += setExpected.count(record);
    EXPECT_GE(nWhole, 50u);
    // The lower bound shows that pages before the cut were read, the upper one that the cut really
    // cost records.
    EXPECT_LT(nWhole, 201u);

    // No file at all: the verification itself fails.
    LogCapture log;
    EXPECT_FALSE(bitdb.Salvage("missing.dat", true, vRecords));
    EXPECT_TRUE(log.Contains("ERROR: db salvage failed: "));
}

TEST_F(CDBEnvTest, SalvageOfAFileWithoutRecords)
{
    {
        CDB db("empty.dat", "cr+");
        // A newly created file already holds its version record; erasing it is what makes the file
        // empty of records.
        ASSERT_TRUE(db.Erase(std::string("version")));
    }
    // Detaches the file so that it is complete on disk, while the environment stays open for
    // Salvage.
    bitdb.Flush(false);
    std::vector<CDBEnv::KeyValPair> vRecords;
    // An empty result with true means there was nothing to find; it must not be confused with a
    // failed salvage.
    EXPECT_TRUE(bitdb.Salvage("empty.dat", false, vRecords));
    EXPECT_TRUE(vRecords.empty());
}

TEST_F(CDBEnvTest, AFailedOpenCanBeRetried)
{
    // A log Berkeley DB cannot read makes recovery, and so the open, fail.
    fs::create_directories(PathOf("database"));
    {
        std::ofstream file(PathOf("database/log.0000000001").string(), std::ios::binary);
        file << std::string(4096, '\x5A');
    }
    {
#ifdef __SANITIZE_ADDRESS__
        // Berkeley DB keeps a few buffers of the failed recovery to the end of the process.
        __lsan::ScopedDisabler noLeakCheck;
#endif
        LogCapture log;
        EXPECT_FALSE(bitdb.Open(pathDataDir));
        EXPECT_TRUE(log.Contains("ERROR: CDB() : error "));
        EXPECT_TRUE(log.Contains(" opening database environment\n"));
        EXPECT_FALSE(bitdb.fEnvOpen);
        // The constructor tries to open the environment again, fails the same way and throws. It
        // must not leave a use count behind, since no object exists whose destructor could release
        // it.
        EXPECT_THROW(CDB("wallet.dat", "cr+"), std::runtime_error);
        EXPECT_TRUE(bitdb.mapFileUseCount.empty());
    }

    // Start-up moves the log directory aside and opens again: on a fresh handle.
    fs::rename(PathOf("database"), PathOf("database.bak"));
    // Called on the same bitdb with no reset in between: the failed attempts must not have left it
    // in a state that blocks a new open.
    ASSERT_TRUE(bitdb.Open(pathDataDir));
    CDB db("wallet.dat", "cr+");
    EXPECT_TRUE(db.Write(std::string("a"), 1));
}

TEST_F(CDBEnvTest, InMemoryEnvironment)
{
    {
        const std::string strLog = WithDebugLog("db", [] { bitdb.MakeMock(); });
        EXPECT_EQ(strLog, "CDBEnv::MakeMock()\n");
    }
    EXPECT_TRUE(bitdb.fEnvOpen);
    EXPECT_TRUE(bitdb.fMockEnv);
    // MakeMock refuses an environment that is already open instead of replacing it under its
    // users.
    EXPECT_THROW(bitdb.MakeMock(), std::runtime_error);
    {
        CDB db("wallet.dat", "cr+");
        EXPECT_TRUE(db.Write(std::string("name"), std::string("value")));
        // No file exists to read from, so this handle can see the record only through the database
        // the first one holds in memory.
        CDB db2("wallet.dat", "r");
        std::string str;
        EXPECT_TRUE(db2.Read(std::string("name"), str));
        EXPECT_EQ(str, "value");
        int nVersion = 0;
        EXPECT_TRUE(db2.Read(std::string("version"), nVersion));
        EXPECT_EQ(nVersion, CLIENT_VERSION);
        EXPECT_TRUE(db.TxnBegin());
        EXPECT_TRUE(db.Write(std::string("other"), 2));
        EXPECT_TRUE(db.TxnCommit());
    }
    // Both handles went out of scope above, so nothing is in use and the environment can close.
    bitdb.Flush(true);
    EXPECT_FALSE(bitdb.fEnvOpen);
    // Nothing was written to the disk.
    EXPECT_TRUE(fs::is_empty(pathDataDir));
}

TEST_F(CDBEnvTest, RemoveDb)
{
    { CDB db("gone.dat", "cr+"); }
    EXPECT_TRUE(fs::exists(PathOf("gone.dat")));
    // Works without a flush beforehand, although closing a CDB leaves its Berkeley DB handle in
    // bitdb's map. The second removal returns false because the file is gone.
    EXPECT_TRUE(bitdb.RemoveDb("gone.dat"));
    EXPECT_FALSE(fs::exists(PathOf("gone.dat")));
    EXPECT_FALSE(bitdb.RemoveDb("gone.dat"));
}

TEST_F(CDBTest, AnEmptyFileNameHoldsNothing)
{
    // The operations below report failure through their return values and never throw; no
    // environment is opened and no use count taken, so Close has nothing to release.
    CDB db("", "cr+");
    int n = 0;
    EXPECT_FALSE(db.Read(std::string("version"), n));
    EXPECT_FALSE(db.Write(std::string("a"), 1));
    EXPECT_FALSE(db.Erase(std::string("a")));
    EXPECT_FALSE(db.Exists(std::string("a")));
    EXPECT_EQ(db.GetCursor(), nullptr);
    EXPECT_FALSE(db.TxnBegin());
    EXPECT_FALSE(db.TxnCommit());
    EXPECT_FALSE(db.TxnAbort());
    db.Close();
    EXPECT_FALSE(bitdb.fEnvOpen);
    EXPECT_TRUE(bitdb.mapFileUseCount.empty());
}

TEST_F(CDBTest, HandlesShareOneBerkeleyHandle)
{
    {
        CDB db1("wallet.dat", "cr+");
        CDB db2("wallet.dat", "r");
        EXPECT_EQ(bitdb.mapFileUseCount["wallet.dat"], 2);
        ASSERT_NE(bitdb.mapDbHandles["wallet.dat"], nullptr);
        // Read back through db2 with no flush or close in between, which works because both
        // objects use the one Berkeley DB handle.
        EXPECT_TRUE(db1.Write(std::string("a"), 7));
        int n = 0;
        EXPECT_TRUE(db2.Read(std::string("a"), n));
        EXPECT_EQ(n, 7);
    }
    EXPECT_EQ(bitdb.mapFileUseCount["wallet.dat"], 0);
    // The count is 0 but the handle stays open for the next user; the same pointer after db3 opens
    // shows it was reused and not opened afresh.
    Db* pdb = bitdb.mapDbHandles["wallet.dat"];
    EXPECT_NE(pdb, nullptr);
    CDB db3("wallet.dat");
    EXPECT_EQ(bitdb.mapDbHandles["wallet.dat"], pdb);
}

TEST_F(CDBTest, CreateModeStampsANewFileOnly)
{
    int nVersion = 0;
    {
        CDB db("wallet.dat", "cr+");
        EXPECT_TRUE(db.Read(std::string("version"), nVersion));
        EXPECT_EQ(nVersion, 160100);
        // A value that differs from the stamp of a new file, so that stamping the existing file
        // again would show.
        EXPECT_TRUE(db.WriteVersion(60000));
    }
    // Detaches the file, so the next CDB has to open it from disk in create mode instead of
    // sharing the handle still in the map.
    bitdb.Flush(false);
    {
        CDB db("wallet.dat", "cr+");
        EXPECT_TRUE(db.Read(std::string("version"), nVersion));
        EXPECT_EQ(nVersion, 60000);
    }
    // A read-only creating handle stamps a new file all the same.
    {
        CDB db("other.dat", "c");
        EXPECT_TRUE(db.Read(std::string("version"), nVersion));
        EXPECT_EQ(nVersion, 160100);
    }

    // Caught by hand instead of with EXPECT_THROW because the message is checked: its first 12
    // characters are "CDB : Error ", then come a code and the file name.
    try {
        CDB db("missing.dat", "r+");
        FAIL() << "opened a missing file";
    } catch (const std::runtime_error& e) {
        const std::string strWhat = e.what();
        EXPECT_EQ(strWhat.compare(0, 12, "CDB : Error "), 0) << strWhat;
        EXPECT_NE(strWhat.find(", can't open database missing.dat"), std::string::npos) << strWhat;
    }
    // The failed constructor must give back its use count, or a later Flush(true) or Rewrite would
    // treat the file as still in use.
    EXPECT_EQ(bitdb.mapFileUseCount.count("missing.dat"), 0u);
    EXPECT_FALSE(fs::exists(PathOf("missing.dat")));
    // Nothing of the failed attempt is left to trip a later verification.
    EXPECT_EQ(bitdb.Verify("missing.dat", nullptr), CDBEnv::VERIFY_RESULT_FAILED);
}

TEST_F(CDBTest, WriteEraseExists)
{
    CDB db("wallet.dat", "cr+");
    EXPECT_TRUE(db.Write(std::string("a"), std::string("one")));
    // The last argument forbids overwriting: the write returns false and the stored "one"
    // survives.
    EXPECT_FALSE(db.Write(std::string("a"), std::string("two"), false));
    std::string str;
    EXPECT_TRUE(db.Read(std::string("a"), str));
    EXPECT_EQ(str, "one");
    EXPECT_TRUE(db.Write(std::string("a"), std::string("three")));
    EXPECT_TRUE(db.Read(std::string("a"), str));
    EXPECT_EQ(str, "three");

    EXPECT_TRUE(db.Exists(std::string("a")));
    EXPECT_TRUE(db.Erase(std::string("a")));
    EXPECT_FALSE(db.Exists(std::string("a")));
    EXPECT_FALSE(db.Read(std::string("a"), str));
    // Erasing a key that is not there succeeds, since the wanted outcome, no such record, already
    // holds.
    EXPECT_TRUE(db.Erase(std::string("a")));
    EXPECT_TRUE(db.Erase(std::string("never")));
}

TEST_F(CDBTest, UndecodableValuesReadAsFalse)
{
    CDB db("wallet.dat", "cr+");
    // A one-byte value where a string of 200 bytes and a 64-bit number are expected.
    ASSERT_TRUE(db.Write(std::string("short"), (unsigned char)200));
    std::string str;
    // The byte 200 reads as a string length with no characters after it. Read has to return false
    // here and not let the decoding error escape.
    EXPECT_FALSE(db.Read(std::string("short"), str));
    int64_t n = 0;
    EXPECT_FALSE(db.Read(std::string("short"), n));
    unsigned char ch = 0;
    // The record itself is intact: read as the type it was written with, it still decodes.
    EXPECT_TRUE(db.Read(std::string("short"), ch));
    EXPECT_EQ(ch, 200);
}

TEST_F(CDBTest, TransactionsOfAHandle)
{
    {
        CDB db("wallet.dat", "cr+");
        EXPECT_FALSE(db.TxnCommit());
        ASSERT_TRUE(db.TxnBegin());
        // A handle has one transaction at a time. The refused second begin leaves the first one
        // usable, as the write and commit below show.
        EXPECT_FALSE(db.TxnBegin());
        EXPECT_TRUE(db.Write(std::string("kept"), 1));
        EXPECT_TRUE(db.TxnCommit());

        ASSERT_TRUE(db.TxnBegin());
        EXPECT_TRUE(db.Write(std::string("dropped"), 2));
        // Inside the transaction the handle sees its own uncommitted write; after the abort the
        // record is gone.
        EXPECT_TRUE(db.Exists(std::string("dropped")));
        EXPECT_TRUE(db.TxnAbort());
        EXPECT_FALSE(db.Exists(std::string("dropped")));

        // Closing with a transaction open aborts it.
        ASSERT_TRUE(db.TxnBegin());
        EXPECT_TRUE(db.Write(std::string("open"), 3));
        // With the write above, the open transaction holds both an addition and a removal, and the
        // abort at the end of the scope has to undo both.
        EXPECT_TRUE(db.Erase(std::string("kept")));
    }
    CDB db("wallet.dat", "r");
    EXPECT_TRUE(db.Exists(std::string("kept")));
    EXPECT_FALSE(db.Exists(std::string("open")));
    EXPECT_FALSE(db.Exists(std::string("dropped")));
}

TEST_F(CDBTest, CursorReadsInKeyOrder)
{
    CDB db("wallet.dat", "cr+");
    // Written out of order, so that the sorted result can come only from the database.
    for (const char* psz : {"b", "d", "a", "c"})
        ASSERT_TRUE(db.Write(std::string(psz), std::string(psz) + std::string(psz)));

    Dbc* pcursor = db.GetCursor();
    ASSERT_NE(pcursor, nullptr);
    std::string strKeys;
    while (true) {
        CDataStream ssKey(STREAM_DISK, CLIENT_VERSION), ssValue(STREAM_DISK, CLIENT_VERSION);
        // With no flag given, ReadAtCursor steps to the next record; the first call on a new
        // cursor gives the first one.
        const int ret = db.ReadAtCursor(pcursor, ssKey, ssValue);
        if (ret == DB_NOTFOUND)
            break;
        ASSERT_EQ(ret, 0);
        std::string strKey, strValue;
        ssKey >> strKey;
        strKeys += strKey + ",";
        // Its value is an int, not a string, so it cannot go through the string check below.
        if (strKey == "version")
            continue;
        ssValue >> strValue;
        EXPECT_EQ(strValue, strKey + strKey);
    }
    // Keys sort by their serialized bytes, length first: the one-letter keys begin with 01 and
    // "version" with 07, so it would come last whatever its letters.
    EXPECT_EQ(strKeys, "a,b,c,d,version,");

    // Positioning: at the first key not below the bytes 01 62 ff ("b" and more), and
    // exactly at one.
    for (const unsigned int fFlags : {(unsigned int)DB_SET_RANGE, (unsigned int)DB_SET}) {
        // "b" is 01 62 and "c" is 01 63, so 01 62 ff lies between them and DB_SET_RANGE lands on
        // "c". DB_SET needs the exact key and is given "c" itself.
        CDataStream ssKey(STREAM_DISK, CLIENT_VERSION), ssValue(STREAM_DISK, CLIENT_VERSION);
        if (fFlags == DB_SET)
            ssKey << std::string("c");
        else
            ssKey.write("\x01\x62\xff", 3);
        ASSERT_EQ(db.ReadAtCursor(pcursor, ssKey, ssValue, fFlags), 0);
        std::string strKey, strValue;
        ssKey >> strKey;
        ssValue >> strValue;
        EXPECT_EQ(strKey, "c");
        EXPECT_EQ(strValue, "cc");
        // ssKey goes in as the search key and comes back as the key found. Nothing left after one
        // string shows the old bytes were replaced, not added to.
        EXPECT_TRUE(ssKey.empty());
    }
    CDataStream ssKey(STREAM_DISK, CLIENT_VERSION), ssValue(STREAM_DISK, CLIENT_VERSION);
    // Eight letters give a length byte of 08, above the 07 of "version", so no key lies at or
    // after it.
    ssKey << std::string("zzzzzzzz");
    EXPECT_EQ(db.ReadAtCursor(pcursor, ssKey, ssValue, DB_SET_RANGE), DB_NOTFOUND);
    pcursor->close();
}

TEST_F(CDBTest, RewriteDropsThePrefixAndStampsTheVersion)
{
    {
        CDB db("wallet.dat", "cr+");
        // An old stamp, so the test can tell that the rewrite writes the current version instead
        // of copying this record.
        ASSERT_TRUE(db.WriteVersion(70000));
        for (int64_t i = 1; i <= 50; i++)
            ASSERT_TRUE(db.Write(std::make_pair(std::string("pool"), i), std::string(60, 'p')));
        for (int i = 0; i < 50; i++)
            ASSERT_TRUE(db.Write(std::make_pair(std::string("name"), strprintf("addr%d", i)), strprintf("label %d", i)));
        ASSERT_TRUE(db.Write(std::string("poolish"), 1)); // "\x07poolish": not the prefix
    }
    {
        LogCapture log;
        // The prefix is matched against serialized keys, so it includes the length byte: a pair
        // starting with "pool" begins with 04 and then the four letters.
        ASSERT_TRUE(CDB::Rewrite("wallet.dat", "\x04pool"));
        EXPECT_EQ(log.Text(), "Rewriting wallet.dat...\n");
    }
    EXPECT_FALSE(fs::exists(PathOf("wallet.dat.rewrite")));
    // The rewrite swaps the file on disk, so the old handle and use count must be gone; a kept
    // handle would still refer to the replaced file.
    EXPECT_EQ(bitdb.mapFileUseCount.count("wallet.dat"), 0u);
    EXPECT_EQ(bitdb.mapDbHandles["wallet.dat"], nullptr);
    // Detached and complete on its own.
    EXPECT_EQ(VerifyWithTool(PathOf("wallet.dat")), 0);
    const auto vRecords = DumpWithTool(PathOf("wallet.dat"));
    // 50 names, "poolish" and the version; the 50 pool records are dropped.
    ASSERT_EQ(vRecords.size(), 52u);
    // Ten hex digits are the five bytes of the prefix, 04 and "pool".
    for (const auto& record : vRecords)
        EXPECT_NE(record.first.substr(0, 10), "04706f6f6c");
    // The version sorts last: it shares the length byte 07 with "poolish", and 'v' (76) comes
    // after 'p' (70). The value is 160100 in little-endian, not the 70000 written above.
    EXPECT_EQ(vRecords.back(), std::make_pair(std::string("0776657273696f6e"), std::string("64710200")));

    // The rewritten file works like any other, also after the environment is gone.
    {
        CDB db("wallet.dat");
        std::string str;
        EXPECT_TRUE(db.Read(std::make_pair(std::string("name"), std::string("addr7")), str));
        EXPECT_EQ(str, "label 7");
        EXPECT_FALSE(db.Exists(std::make_pair(std::string("pool"), (int64_t)1)));
        EXPECT_TRUE(db.Write(std::string("after"), std::string("rewrite")));
    }
    bitdb.Flush(true);
    ASSERT_FALSE(bitdb.fEnvOpen);
    // A fresh environment makes the next open depend on the file alone, not on handles or cached
    // pages from the rewrite.
    ResetBitdbForTests();
    EXPECT_EQ(VerifyWithTool(PathOf("wallet.dat")), 0);
    CDB db("wallet.dat");
    std::string str;
    EXPECT_TRUE(db.Read(std::string("after"), str));
    EXPECT_EQ(str, "rewrite");
    int nVersion = 0;
    EXPECT_TRUE(db.Read(std::string("version"), nVersion));
    EXPECT_EQ(nVersion, 160100);

    // Without a prefix every record is kept.
    db.Close();
    // Rewrite waits until the file is no longer in use, so this thread had to close its own handle
    // first or nobody would ever release it.
    ASSERT_TRUE(CDB::Rewrite("wallet.dat"));
    // The 52 records from before and "after".
    EXPECT_EQ(DumpWithTool(PathOf("wallet.dat")).size(), 53u);
}

TEST_F(CDBTest, RewriteStartsAfreshOverALeftoverCopy)
{
    { CDB db("wallet.dat", "cr+"); }
    {
        // A copy left by a rewrite that was killed, holding a record the file has lost.
        CDB db("wallet.dat.rewrite", "cr+");
        ASSERT_TRUE(db.Write(std::string("erased"), 1));
    }
    // Detaches both files, so the copy lies on disk with no open handle, as it would after its
    // process died.
    bitdb.Flush(false);
    ASSERT_TRUE(CDB::Rewrite("wallet.dat"));
    CDB db("wallet.dat");
    // The leftover must be discarded before copying; merging into it would bring an erased record
    // back into the wallet.
    EXPECT_FALSE(db.Exists(std::string("erased")));
    EXPECT_TRUE(db.Exists(std::string("version")));
    EXPECT_FALSE(fs::exists(PathOf("wallet.dat.rewrite")));
}

TEST_F(CDBTest, RewriteOfAMissingFileFails)
{
    LogCapture log;
    EXPECT_FALSE(CDB::Rewrite("missing.dat"));
    // The message names the copy, not the original. Neither file may exist afterwards: opening the
    // missing source must not create it, and the started copy is cleaned up.
    EXPECT_TRUE(log.Contains("Rewriting of missing.dat.rewrite FAILED!\n"));
    EXPECT_FALSE(fs::exists(PathOf("missing.dat")));
    EXPECT_FALSE(fs::exists(PathOf("missing.dat.rewrite")));
    EXPECT_EQ(bitdb.mapFileUseCount.count("missing.dat"), 0u);
}

TEST_F(CDBTest, RewriteWaitsForTheHandlesOfOtherThreads)
{
    { CDB db("wallet.dat", "cr+"); }
    // Set once the other thread's handle is open, so that Rewrite is not called before there is
    // something to wait for.
    std::atomic<bool> fHolding{false};
    std::atomic<int64_t> nReleased{0};
    std::thread holder([&] {
        CDB db("wallet.dat");
        fHolding = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Written just before the release: a rewrite that copied the file without waiting would
        // lose this record.
        db.Write(std::string("from the other thread"), 1);
        // Taken while db is still open, its destructor running afterwards, so a rewrite that waits
        // cannot finish before this time.
        nReleased = GetTimeMillis();
    });
    while (!fHolding)
        std::this_thread::yield();
    EXPECT_TRUE(CDB::Rewrite("wallet.dat"));
    const int64_t nDone = GetTimeMillis();
    holder.join();
    EXPECT_GE(nDone, nReleased.load());
    CDB db("wallet.dat");
    EXPECT_TRUE(db.Exists(std::string("from the other thread")));
}

TEST_F(CDBTest, WritingThroughAReadOnlyHandleIsAProgrammingError)
{
    { CDB db("wallet.dat", "cr+"); }
    // Forked, not started afresh: the child shares this test's data directory.
    GTEST_FLAG_SET(death_test_style, "fast");
    // The statement runs in a forked child, so its abort and its handle on the file do not touch
    // this process; the text is matched against what the child writes to standard error.
    EXPECT_DEATH(
        {
            CDB db("wallet.dat", "r");
            db.Write(std::string("a"), 1);
        },
        "Write called on database in read-only mode");
    EXPECT_DEATH(
        {
            CDB db("wallet.dat", "r");
            db.Erase(std::string("a"));
        },
        "Erase called on database in read-only mode");
}

// A process killed at any moment of a rewrite leaves a wallet file that opens and holds
// either the old or the new set of records.
TEST_F(CDBCrashTest, RewriteSurvivesAKilledProcess)
{
    const int nNames = 150, nPool = 50;
    {
        CDB db("wallet.dat", "cr+");
        for (int i = 0; i < nNames; i++)
            ASSERT_TRUE(db.Write(std::make_pair(std::string("name"), strprintf("addr%d", i)), std::string(200, 'n')));
        for (int64_t i = 1; i <= nPool; i++)
            ASSERT_TRUE(db.Write(std::make_pair(std::string("pool"), i), std::string(100, 'p')));
    }
    // Shuts the environment down so that wallet.dat is complete on its own before it is copied as
    // the starting point of the trials.
    bitdb.Flush(true);
    ASSERT_FALSE(bitdb.fEnvOpen);
    ResetBitdbForTests();
    const fs::path pathTemplate = PathOf("template.dat");
    fs::copy_file(PathOf("wallet.dat"), pathTemplate);

    // A fixed seed repeats the same delays in each run, although where in a rewrite they strike
    // still depends on the machine.
    std::mt19937 rng(21);
    int nKilledInside = 0;
    const int nTrials = 40, nAtOnce = 4;
    for (int nFirst = 0; nFirst < nTrials; nFirst += nAtOnce) {
        std::vector<fs::path> vDirs;
        for (int nTrial = nFirst; nTrial < nFirst + nAtOnce; nTrial++) {
            vDirs.push_back(PathOf(strprintf("trial%d", nTrial)));
            fs::create_directories(vDirs.back());
            fs::copy_file(pathTemplate, vDirs.back() / "wallet.dat");
        }
        // The children are not waited for (false), so a kill may strike at any time up to 150 ms
        // after they were started, even before the first rewrite begins.
        RunAndKillChildren(
            vDirs,
            [](int) {
                // The first rewrite drops the key pool, later ones copy the file unchanged.
                bool fOk = CDB::Rewrite("wallet.dat", "\x04pool");
                // Keeps rewriting until the kill. If a rewrite fails, the function returns and the
                // child exits, which the helper reports as a child that ended by itself.
                while (fOk)
                    fOk = CDB::Rewrite("wallet.dat");
            },
            false, 150000, rng);

        for (const fs::path& dir : vDirs) {
            const std::string strTrial = dir.filename().string();
            // Counted before the environment is opened: a copy still on disk means the kill struck
            // during a rewrite.
            nKilledInside += fs::exists(dir / "wallet.dat.rewrite");
            // Set for the checks too, so that the environment and the file opened below belong to
            // this trial's directory.
            mapArgs["-datadir"] = dir.string();
            ClearDatadirCache();
            ASSERT_TRUE(bitdb.Open(dir));
            EXPECT_EQ(bitdb.Verify("wallet.dat", nullptr), CDBEnv::VERIFY_RESULT_OK) << strTrial;
            {
                CDB db("wallet.dat", "r");
                std::string str;
                for (int i = 0; i < nNames; i++)
                    ASSERT_TRUE(db.Read(std::make_pair(std::string("name"), strprintf("addr%d", i)), str)) << strTrial;
                int nPoolLeft = 0;
                for (int64_t i = 1; i <= nPool; i++)
                    nPoolLeft += db.Exists(std::make_pair(std::string("pool"), i));
                // A rewrite replaces the file as a whole: 50 pool records mean the first one never
                // took effect, 0 that it did. A number between would be a half-finished copy in
                // the wallet's place.
                EXPECT_TRUE(nPoolLeft == 0 || nPoolLeft == nPool) << strTrial << ": " << nPoolLeft;
            }
            // Lets go of the environment before its directory is removed and the next trial opens
            // its own.
            ResetBitdbForTests();
            fs::remove_all(dir);
        }
    }
    // The loop left the option on the last trial's directory, which has been removed by now.
    mapArgs["-datadir"] = pathDataDir.string();
    ClearDatadirCache();
    // The kills did land inside the copy step, not only between rewrites.
    EXPECT_GT(nKilledInside, 0);
}
