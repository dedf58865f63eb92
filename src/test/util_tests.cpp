/*
 * Tests the process-wide helpers: option parsing, the configuration file, data directory, pid file
 * and file operations, the debug log, exception reports, translation and log holds. Much of the
 * state behind them is global, so the fixtures save the option maps and log flags in SetUp and put
 * them back in TearDown. Option tests feed a command line through Parse, drop the cached data
 * directory where a path must be worked out anew, and then check the getters. Log tests note the
 * size of debug.log first and look at what was added after it.
 */
#include "util.h"

#include "chainparams.h"
#include "init.h"
#include "test/log_capture.h"
#include "ui_interface.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = boost::filesystem;

namespace {

// Puts a program name in slot 0, as a real argv has. The pointers lead into vArgs, which outlives
// the call. Parsing starts from empty option maps, so a test can call this repeatedly without
// seeing options from the call before.
void Parse(const std::vector<std::string>& vArgs)
{
    std::vector<const char*> argv{"quarneld"};
    for (const std::string& str : vArgs)
        argv.push_back(str.c_str());
    ParseParameters(static_cast<int>(argv.size()), argv.data());
}

// Binary mode and truncation make the file hold exactly strContent, NUL bytes included, whatever
// was there before. The stream closes on return, so the code under test finds the bytes in place.
void WriteFile(const fs::path& path, const std::string& strContent)
{
    std::ofstream file(path.string(), std::ios::binary | std::ios::trunc);
    file << strContent;
}

// Reads to the end of the file, NUL bytes included. A file that cannot be opened gives an empty
// string.
std::string ReadFile(const fs::path& path)
{
    std::ifstream file(path.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Keeps the process-wide options, network and data-directory cache as they were, and
// gives each test a scratch directory of its own.
class ArgsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mapArgsSaved = mapArgs;
        mapMultiArgsSaved = mapMultiArgs;
        // Each % becomes a random hex digit, so test programs running side by side get different
        // directories.
        pathScratch = fs::temp_directory_path() / fs::unique_path("quarnel_args_%%%%%%%%");
        fs::create_directories(pathScratch);
    }

    void TearDown() override
    {
        mapArgs = mapArgsSaved;
        mapMultiArgs = mapMultiArgsSaved;
        // The selected network and the cached path outlive a test as well. Dropping the cache
        // makes the next lookup use the restored options.
        SelectParams(CChainParams::MAIN_NETWORK);
        ClearDatadirCache();
        boost::system::error_code ec;
        // The form with an error code keeps a failed clean-up from throwing out of TearDown.
        fs::remove_all(pathScratch, ec);
    }

    std::map<std::string, std::string> mapArgsSaved;
    std::map<std::string, std::vector<std::string>> mapMultiArgsSaved;
    fs::path pathScratch;
};

//
// Command line
//

struct ArgCase {
    // Arguments after the program name, which Parse adds itself.
    std::vector<std::string> vArgs;
    const char* pszName;
    const char* pszValue; // nullptr: absent from mapArgs
};

// The last -x wins over earlier ones. --x also sets -x, but a -x given with one dash wins in
// either order. -nox sets -x to 0, and -nox=0, a double negation, to 1, unless -x was given
// itself. Names are case-sensitive, and parsing stops at the first argument that does not begin
// with a dash, so the -y after "quarnel:abc", "" or "=1" is not seen.
const ArgCase argCases[] = {
    {{"-x"}, "-x", ""},
    {{"-x=0", "-x=1"}, "-x", "1"},
    {{"--x=5"}, "-x", "5"},
    {{"--x=5", "-x=6"}, "-x", "6"},
    {{"--x=5", "-x=6"}, "--x", "5"},
    {{"-x=6", "--x=5"}, "-x", "6"},
    {{"-nox"}, "-x", "0"},
    {{"-nox=1"}, "-x", "0"},
    {{"-nox=0"}, "-x", "1"},
    {{"-x=2", "-nox"}, "-x", "2"},
    {{"-nox", "-x=2"}, "-x", "2"},
    {{"--nox"}, "-x", "0"},
    {{"-a=b=c"}, "-a", "b=c"},
    {{"-Case=1"}, "-case", nullptr},
    {{"a", "-x"}, "-x", nullptr},
    {{"-x", "quarnel:abc", "-y"}, "-y", nullptr},
    {{"-x", "", "-y"}, "-y", nullptr},
    {{"-x", "=1", "-y"}, "-y", nullptr},
};

TEST_F(ArgsTest, ParseParametersTable)
{
    for (const ArgCase& c : argCases) {
        Parse(c.vArgs);
        auto it = mapArgs.find(c.pszName);
        if (c.pszValue == nullptr) {
            EXPECT_TRUE(it == mapArgs.end()) << c.pszName;
        } else {
            // Ends the test if the option is missing, because the next line dereferences the
            // iterator.
            ASSERT_TRUE(it != mapArgs.end()) << c.pszName;
            EXPECT_EQ(it->second, c.pszValue) << c.pszName;
        }
    }
}

TEST_F(ArgsTest, MultiValuesKeepEveryOccurrence)
{
    Parse({"-x=0", "-x=1", "-nox", "--y=5"});
    EXPECT_EQ(mapMultiArgs["-x"], (std::vector<std::string>{"0", "1"}));
    // Derived settings (negation, double dash) never reach the multi-value map.
    EXPECT_EQ(mapMultiArgs.count("-y"), 0u);
    // The multi-value map keeps the spelling of the command line, so both dashes are part of the
    // key.
    EXPECT_EQ(mapMultiArgs["--y"], (std::vector<std::string>{"5"}));
    EXPECT_EQ(mapMultiArgs["-nox"], (std::vector<std::string>{""}));

    // Parsing ends at "word", before -x. The maps are empty afterwards, which also shows that the
    // options of the first call were cleared.
    Parse({"word", "-x"});
    EXPECT_TRUE(mapArgs.empty());
    EXPECT_TRUE(mapMultiArgs.empty());
}

TEST_F(ArgsTest, TypedGetters)
{
    Parse({"-x"});
    // An option without a value is stored as an empty string. That counts as true for a flag, 0
    // for a number and "" for text; the default is used just when the option is absent.
    EXPECT_TRUE(GetBoolArg("-x", false));
    EXPECT_EQ(GetArg("-x", int64_t{5}), 0);
    EXPECT_EQ(GetArg("-x", "default"), "");
    EXPECT_EQ(GetArg("-absent", "default"), "default");
    EXPECT_EQ(GetArg("-absent", int64_t{-9}), -9);
    EXPECT_TRUE(GetBoolArg("-absent", true));
    EXPECT_FALSE(GetBoolArg("-absent", false));

    struct BoolCase {
        const char* pszValue;
        bool fExpected;
    };
    // A non-empty value is read as a number, and nonzero means true, so "true" has no digits and
    // comes out false. The number is cut to 32 bits: 4294967296 is 2^32 and leaves 0, while
    // 4294967297 leaves 1.
    const BoolCase boolCases[] = {
        {"1", true}, {"-1", true}, {"7", true}, {"0", false}, {"false", false}, {"true", false},
        {"no", false}, {"4294967296", false}, {"4294967297", true}, {" 2", true}, {"", true},
    };
    for (const BoolCase& c : boolCases) {
        Parse({std::string("-b=") + c.pszValue});
        // The default is the opposite of the expected answer, so a getter that ignored the option
        // would fail.
        EXPECT_EQ(GetBoolArg("-b", !c.fExpected), c.fExpected) << c.pszValue;
    }

    struct IntCase {
        const char* pszValue;
        int64_t nExpected;
    };
    // Leading space is skipped and text after the digits ignored. Text without a number gives 0,
    // not the default 77, and numbers out of range stop at the limits of int64_t.
    const IntCase intCases[] = {
        {"12", 12}, {" -5x", -5}, {"abc", 0}, {"99999999999999999999", std::numeric_limits<int64_t>::max()},
        {"-99999999999999999999", std::numeric_limits<int64_t>::min()},
    };
    for (const IntCase& c : intCases) {
        Parse({std::string("-n=") + c.pszValue});
        EXPECT_EQ(GetArg("-n", int64_t{77}), c.nExpected) << c.pszValue;
    }
}

TEST_F(ArgsTest, SoftSetters)
{
    Parse({"-x=1"});
    // A soft setter fills in an option that is absent and returns whether it did. It writes to
    // mapArgs alone, so -y gets no entry in the multi-value map.
    EXPECT_FALSE(SoftSetArg("-x", "2"));
    EXPECT_EQ(GetArg("-x", ""), "1");
    EXPECT_TRUE(SoftSetArg("-y", "abc"));
    EXPECT_EQ(GetArg("-y", ""), "abc");
    EXPECT_EQ(mapMultiArgs.count("-y"), 0u);
    EXPECT_TRUE(SoftSetBoolArg("-t", true));
    EXPECT_TRUE(SoftSetBoolArg("-f", false));
    EXPECT_EQ(GetArg("-t", ""), "1");
    EXPECT_EQ(GetArg("-f", ""), "0");
    // -f holds "0" by now, and a false value counts as set too, so the second call is refused.
    EXPECT_FALSE(SoftSetBoolArg("-f", true));
}

//
// Configuration file
//

class ConfigFileTest : public ArgsTest
{
protected:
    // Parses the command line with -conf pointing at a file holding strContent, then
    // reads the file into the global maps.
    void ReadConfig(const std::string& strContent, std::vector<std::string> vArgs = {})
    {
        const fs::path pathConf = pathScratch / "test.conf";
        WriteFile(pathConf, strContent);
        // Added last, so it wins over a -conf in vArgs. An argument without a dash in vArgs would
        // end the parsing before this one is reached.
        vArgs.push_back("-conf=" + pathConf.string());
        Parse(vArgs);
        // The maps already hold the command line at this point, which is how its values win over
        // those of the file. Reading the file before Parse would lose the file's settings.
        ReadConfigFile(mapArgs, mapMultiArgs);
    }
};

TEST_F(ConfigFileTest, CommandLineWinsThenFirstFileSetting)
{
    ReadConfig("x=1\nx=2\n", {"-x=3"});
    EXPECT_EQ(GetArg("-x", ""), "3");
    // The multi-value map loses nothing: the command line's value comes first, then the file's
    // values in the order of their lines.
    EXPECT_EQ(mapMultiArgs["-x"], (std::vector<std::string>{"3", "1", "2"}));

    ReadConfig("x=1\nx=2\n");
    EXPECT_EQ(GetArg("-x", ""), "1");
    EXPECT_EQ(mapMultiArgs["-x"], (std::vector<std::string>{"1", "2"}));
}

TEST_F(ConfigFileTest, Syntax)
{
    // Spaces around names and values are trimmed, and # starts a comment even inside a value, so
    // "ab#cd" becomes "ab". A section name goes in front of the key with a dot: name under [sec]
    // becomes -sec.name.
    ReadConfig("# comment\n\n  rpcuser = alice  \nrpcpassword=ab#cd\nempty=\n[sec]\nname=v\n");
    EXPECT_EQ(GetArg("-rpcuser", ""), "alice");
    EXPECT_EQ(GetArg("-rpcpassword", ""), "ab");
    EXPECT_EQ(GetArg("-empty", "x"), "");
    EXPECT_EQ(GetArg("-sec.name", ""), "v");
    EXPECT_EQ(mapArgs.count("-name"), 0u);
}

TEST_F(ConfigFileTest, Negation)
{
    // A "no" setting in the file is turned round as on the command line: 1 gives -listen the value
    // 0, and 0 gives it 1. The derived value goes into mapArgs alone.
    ReadConfig("nolisten=1\n");
    EXPECT_EQ(GetArg("-listen", ""), "0");
    EXPECT_EQ(mapMultiArgs.count("-listen"), 0u);

    ReadConfig("nolisten=0\n");
    EXPECT_EQ(GetArg("-listen", ""), "1");

    ReadConfig("nolisten=1\n", {"-listen=1"});
    EXPECT_EQ(GetArg("-listen", ""), "1");

    // A file setting that loses to the command line is not negated either.
    ReadConfig("nolisten=1\n", {"-nolisten=0"});
    EXPECT_EQ(GetArg("-listen", ""), "1");
}

TEST_F(ConfigFileTest, MalformedLineThrowsAfterEarlierLines)
{
    // Looks the path up before the file is read, so that the cache is filled and the last check
    // can tell whether it was dropped.
    const fs::path pathDataBefore = GetDataDir(false);
    const fs::path pathOther = pathScratch / "otherdir";
    fs::create_directory(pathOther);
    try {
        // The bare word has no = and stops the reading at the third line. By then a=1 is stored,
        // while b=2 is not reached.
        ReadConfig("a=1\ndatadir=" + pathOther.string() + "\nloneword\nb=2\n");
        FAIL() << "no exception";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("loneword"), std::string::npos) << e.what();
    }
    EXPECT_EQ(GetArg("-a", ""), "1");
    EXPECT_EQ(mapArgs.count("-b"), 0u);
    // The cache was not cleared: the file's datadir has not taken effect.
    EXPECT_EQ(GetDataDir(false), pathDataBefore);
}

TEST_F(ConfigFileTest, DatadirFromFileTakesEffect)
{
    const fs::path pathOther = pathScratch / "otherdir";
    fs::create_directory(pathOther);
    // Fills the cache with the old directory. Without this the last check would pass even if
    // reading a file did not clear the cache.
    GetDataDir(false);
    ReadConfig("datadir=" + pathOther.string() + "\n");
    EXPECT_EQ(GetDataDir(false), pathOther);
}

TEST_F(ConfigFileTest, MissingOrUnreadableFileIsIgnored)
{
    Parse({"-conf=" + (pathScratch / "missing.conf").string(), "-x=1"});
    ReadConfigFile(mapArgs, mapMultiArgs);
    // The two entries are -conf and -x themselves; the missing file adds nothing and raises no
    // error.
    EXPECT_EQ(mapArgs.size(), 2u);

    // A directory where the file should be opens but reads nothing.
    fs::create_directory(pathScratch / "dir.conf");
    Parse({"-conf=" + (pathScratch / "dir.conf").string()});
    EXPECT_NO_THROW(ReadConfigFile(mapArgs, mapMultiArgs));
    EXPECT_EQ(mapArgs.size(), 1u);

    // Binary junk is a syntax error, never a crash.
    EXPECT_THROW(ReadConfig(std::string("\x01\x02\xff\0zz\n", 6)), std::exception);
}

TEST_F(ConfigFileTest, ConfigFileLocation)
{
    Parse({"-datadir=" + pathScratch.string()});
    // Without -conf the file is quarnel.conf in the data directory. A relative -conf is joined to
    // that directory, and an absolute one is used as it stands.
    EXPECT_EQ(GetConfigFile(), pathScratch / "quarnel.conf");
    Parse({"-datadir=" + pathScratch.string(), "-conf=/etc/other.conf"});
    EXPECT_EQ(GetConfigFile(), fs::path("/etc/other.conf"));
    // On a test network the file is still looked for in the base directory.
    Parse({"-datadir=" + pathScratch.string(), "-conf=my.conf"});
    SelectParams(CChainParams::TEST_NETWORK);
    ClearDatadirCache();
    EXPECT_EQ(GetConfigFile(), pathScratch / "my.conf");
}

//
// Data directory and files
//

TEST_F(ArgsTest, DefaultDataDirFollowsHome)
{
    // The check is needed because a std::string must not be built from a null pointer. The text is
    // copied because the setenv calls below may change or free what getenv points to.
    const std::string strHome = getenv("HOME") ? getenv("HOME") : "";
    setenv("HOME", "/some/home", 1);
    EXPECT_EQ(GetDefaultDataDir(), fs::path("/some/home/.quarnel"));
    // An empty or unset HOME falls back to the root directory, so both give /.quarnel.
    setenv("HOME", "", 1);
    EXPECT_EQ(GetDefaultDataDir(), fs::path("/.quarnel"));
    unsetenv("HOME");
    EXPECT_EQ(GetDefaultDataDir(), fs::path("/.quarnel"));
    setenv("HOME", strHome.c_str(), 1);
}

TEST_F(ArgsTest, DataDirPerNetwork)
{
    Parse({"-datadir=" + pathScratch.string()});
    // Drops a path cached earlier, so that the lookups below work from the new -datadir.
    ClearDatadirCache();
    EXPECT_EQ(GetDataDir(false), pathScratch);
    EXPECT_EQ(GetDataDir(true), pathScratch);

    const CChainParams::Network networks[] = {CChainParams::TEST_NETWORK, CChainParams::REGTEST_NETWORK};
    const char* const subdirs[] = {"testnet", "regtest"};
    for (int i = 0; i < 2; ++i) {
        // The cache is not cleared between the networks, so a path remembered for one must not
        // come back for another.
        SelectParams(networks[i]);
        EXPECT_EQ(GetDataDir(true), pathScratch / subdirs[i]);
        // The lookup makes the network's subdirectory itself; nothing in this test creates it.
        EXPECT_TRUE(fs::is_directory(pathScratch / subdirs[i]));
        EXPECT_EQ(GetDataDir(false), pathScratch);
    }
}

TEST_F(ArgsTest, DefaultDataDirIsCreated)
{
    // Without options the path comes from HOME, and the lookup creates it there, so this test
    // needs a HOME it can write to.
    Parse({});
    ClearDatadirCache();
    EXPECT_EQ(GetDataDir(false), GetDefaultDataDir());
    EXPECT_TRUE(fs::is_directory(GetDefaultDataDir()));
}

TEST_F(ArgsTest, BadDatadirGivesEmptyPath)
{
    WriteFile(pathScratch / "afile", "x");
    // A plain file, a directory that does not exist and an empty value must all be refused.
    const std::string values[] = {(pathScratch / "afile").string(), (pathScratch / "missing").string(), ""};
    for (const std::string& strValue : values) {
        Parse({"-datadir=" + strValue});
        ClearDatadirCache();
        EXPECT_TRUE(GetDataDir(false).empty()) << strValue;
        EXPECT_TRUE(GetDataDir(true).empty()) << strValue;
        // Asked a second time, so that a failed lookup which left something behind in the cache
        // would show.
        EXPECT_TRUE(GetDataDir(false).empty()) << strValue;
    }
    // A missing directory named by -datadir is not created, unlike the default directory and the
    // network subdirectories.
    EXPECT_FALSE(fs::exists(pathScratch / "missing"));
    // Nothing was cached: once the directory exists it is found.
    fs::create_directory(pathScratch / "missing");
    Parse({"-datadir=" + values[1]});
    EXPECT_EQ(GetDataDir(false), pathScratch / "missing");
}

TEST_F(ArgsTest, RelativeDatadirResolvedAgainstWorkingDirectory)
{
    fs::create_directory(pathScratch / "rel");
    const fs::path pathCwd = fs::current_path();
    fs::current_path(pathScratch);
    Parse({"-datadir=rel"});
    ClearDatadirCache();
    // This must run while the scratch directory is the working directory. The result is absolute,
    // so it still holds after the change back.
    const fs::path pathData = GetDataDir(false);
    fs::current_path(pathCwd);
    EXPECT_EQ(pathData, pathScratch / "rel");
}

TEST_F(ArgsTest, DataDirThatCannotBeCreatedThrows)
{
    // "testnet" is taken by a plain file, so the network's directory cannot be made.
    WriteFile(pathScratch / "testnet", "x");
    Parse({"-datadir=" + pathScratch.string()});
    ClearDatadirCache();
    SelectParams(CChainParams::TEST_NETWORK);
    EXPECT_THROW(GetDataDir(true), fs::filesystem_error);
    // The lock was released (another thread gets in) and the entry keeps the path.
    auto result = std::async(std::launch::async, []() { return GetDataDir(true); });
    // The second lookup returns the remembered path and does not throw again, although "testnet"
    // is still a plain file.
    EXPECT_EQ(result.get(), pathScratch / "testnet");

    // A default directory under a missing home.
    const std::string strHome = getenv("HOME");
    // Neither "no" nor "home" exists, and the lookup does not make missing parents, so creating
    // the data directory below them must fail.
    setenv("HOME", (pathScratch / "no" / "home").string().c_str(), 1);
    Parse({});
    ClearDatadirCache();
    SelectParams(CChainParams::MAIN_NETWORK);
    EXPECT_THROW(GetDataDir(false), fs::filesystem_error);
    setenv("HOME", strHome.c_str(), 1);
}

TEST_F(ArgsTest, TryCreateDirectory)
{
    // True means that this call made the directory. One that already exists gives false, while a
    // missing parent or a plain file of that name throws.
    EXPECT_TRUE(TryCreateDirectory(pathScratch / "new"));
    EXPECT_TRUE(fs::is_directory(pathScratch / "new"));
    EXPECT_FALSE(TryCreateDirectory(pathScratch / "new"));
    EXPECT_THROW(TryCreateDirectory(pathScratch / "missing" / "new"), fs::filesystem_error);
    WriteFile(pathScratch / "file", "x");
    EXPECT_THROW(TryCreateDirectory(pathScratch / "file"), fs::filesystem_error);
}

TEST_F(ArgsTest, PidFile)
{
    Parse({"-datadir=" + pathScratch.string()});
    ClearDatadirCache();
    EXPECT_EQ(GetPidFile(), pathScratch / "quarneld.pid");
    SelectParams(CChainParams::REGTEST_NETWORK);
    // The default pid file lies in the directory of the selected network, so nodes on different
    // networks do not share one. An absolute -pid is used unchanged.
    EXPECT_EQ(GetPidFile(), pathScratch / "regtest" / "quarneld.pid");
    Parse({"-datadir=" + pathScratch.string(), "-pid=/run/q.pid"});
    EXPECT_EQ(GetPidFile(), fs::path("/run/q.pid"));

    CreatePidFile(pathScratch / "q.pid", 12345);
    EXPECT_EQ(ReadFile(pathScratch / "q.pid"), "12345\n");
    // The second write must replace the file: written over the old text without truncation, "7\n"
    // would leave the end of 12345 behind.
    CreatePidFile(pathScratch / "q.pid", 7);
    EXPECT_EQ(ReadFile(pathScratch / "q.pid"), "7\n");
    // An unwritable place is silently skipped.
    CreatePidFile(pathScratch / "missing" / "q.pid", 7);
    EXPECT_FALSE(fs::exists(pathScratch / "missing"));
}

TEST_F(ArgsTest, RenameOverAndFileCommit)
{
    FILE* file = fopen((pathScratch / "src").string().c_str(), "w");
    ASSERT_NE(file, nullptr);
    fputs("new", file);
    FileCommit(file);
    // The file is still open here, and fputs leaves such a short text in the stream's buffer. The
    // text can be read back because FileCommit has flushed it.
    EXPECT_EQ(ReadFile(pathScratch / "src"), "new");
    fclose(file);

    WriteFile(pathScratch / "dest", "old");
    EXPECT_TRUE(RenameOver(pathScratch / "src", pathScratch / "dest"));
    EXPECT_EQ(ReadFile(pathScratch / "dest"), "new");
    EXPECT_FALSE(fs::exists(pathScratch / "src"));
    // The first rename used up the source, so there is nothing left to move and the call returns
    // false.
    EXPECT_FALSE(RenameOver(pathScratch / "src", pathScratch / "dest"));
}

TEST_F(ArgsTest, SyncDirectory)
{
    fs::create_directory(pathScratch / "sub");
    WriteFile(pathScratch / "file", "x");
    // Relative paths, the empty one among them, are taken from inside the scratch
    // directory: an empty base (a database environment opened at "") names the working
    // directory, and that is the directory whose entries a rename there changes.
    const struct {
        fs::path path;
        bool fSynced;
    } cases[] = {
        {fs::path(), true},
        {".", true},
        {"sub", true},
        {pathScratch, true},
        {"missing", false},
        {"file", false},
    };
    const fs::path pathCwd = fs::current_path();
    fs::current_path(pathScratch);
    for (const auto& c : cases)
        EXPECT_EQ(SyncDirectory(c.path), c.fSynced) << "path \"" << c.path.string() << "\"";
    // Leaves the scratch directory before TearDown removes it; otherwise later tests would run in
    // a working directory that no longer exists.
    fs::current_path(pathCwd);
}

//
// Debug log
//

// The log file is opened once per process (in the test HOME's data directory); each
// test reads what it appended. Flags and options are restored afterwards.
class LogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fDebugSaved = fDebug;
        fTimestampsSaved = fLogTimestamps;
        mapMultiArgsSaved = mapMultiArgs;
        pathLog = GetDataDir(true) / "debug.log";
        LogPrintf("\n"); // make sure the log is open and at a line start
        // Whatever lies before this offset was written before the test body, the newline above
        // included.
        nStart = Size();
    }

    void TearDown() override
    {
        fDebug = fDebugSaved;
        fLogTimestamps = fTimestampsSaved;
        // Keeps a test that ended early by an exception from sending the output of later tests to
        // the console.
        fPrintToConsole = false;
        mapMultiArgs = mapMultiArgsSaved;
        SetMockTime(0);
    }

    uintmax_t Size() const { return fs::exists(pathLog) ? fs::file_size(pathLog) : 0; }

    // Returns the text behind the offset taken in SetUp. It reads through a stream of its own, so
    // it sees what the log has already passed on to the file. The offset means nothing once the
    // file is shrunk or replaced; the tests that do so read whole files instead.
    std::string Appended() const
    {
        std::ifstream file(pathLog.string(), std::ios::binary);
        file.seekg(static_cast<std::streamoff>(nStart));
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    // Runs f on a new thread, which reads the -debug values afresh.
    template <typename F>
    static auto OnNewThread(F f) -> decltype(f())
    {
        // std::launch::async forces a new thread; a deferred call would run on this one, with the
        // categories it already holds. get() waits for the end and passes on the result or an
        // exception.
        return std::async(std::launch::async, f).get();
    }

    bool fDebugSaved = false;
    bool fTimestampsSaved = false;
    std::map<std::string, std::vector<std::string>> mapMultiArgsSaved;
    fs::path pathLog;
    uintmax_t nStart = 0;
};

TEST_F(LogTest, NullCategoryAlwaysWrites)
{
    fDebug = false;
    // The return value is the number of characters written: "hello 5\n" has 8.
    EXPECT_EQ(LogPrintf("hello %d\n", 5), 8);
    EXPECT_EQ(LogPrint(nullptr, "plain\n"), 6);
    EXPECT_EQ(Appended(), "hello 5\nplain\n");
}

TEST_F(LogTest, DisabledCategoryNeitherWritesNorFormats)
{
    fDebug = false;
    // A mismatched format would throw if it were formatted.
    EXPECT_EQ(LogPrint("net", "%d %d\n", 1), 0);
    EXPECT_EQ(LogPrint("net", "net\n"), 0);
    EXPECT_EQ(Appended(), "");
}

TEST_F(LogTest, CategoriesFromDebugOption)
{
    fDebug = true;
    mapMultiArgs["-debug"] = {"net"};
    OnNewThread([]() {
        EXPECT_TRUE(LogAcceptCategory("net"));
        EXPECT_FALSE(LogAcceptCategory("db"));
        EXPECT_TRUE(LogAcceptCategory(nullptr));
        LogPrint("net", "net %s\n", "on");
        LogPrint("db", "db %s\n", "off");
        // An enabled category is formatted, so the mismatch that does no harm in a disabled one
        // throws here, before anything is written.
        EXPECT_THROW(LogPrint("net", "%d %d\n", 1), std::runtime_error);
        return 0;
    });
    EXPECT_EQ(Appended(), "net on\n");

    mapMultiArgs["-debug"] = {""};
    EXPECT_TRUE(OnNewThread([]() { return LogAcceptCategory("db") && LogAcceptCategory("anything"); }));

    mapMultiArgs["-debug"] = {"1"}; // only the empty value enables every category
    EXPECT_FALSE(OnNewThread([]() { return LogAcceptCategory("db"); }));

    // fDebug is the main switch: while it is off, "db" is refused even though the empty value
    // would enable every category.
    fDebug = false;
    mapMultiArgs["-debug"] = {""};
    EXPECT_FALSE(OnNewThread([]() { return LogAcceptCategory("db"); }));
}

TEST_F(LogTest, ThreadKeepsTheCategoriesItSawFirst)
{
    fDebug = true;
    mapMultiArgs["-debug"] = {"net"};
    // The promises fix the order of events: checked says that the worker has read its categories,
    // and changed that the option has been replaced. They also keep the map from being written
    // while the worker reads it.
    std::promise<void> checked, changed;
    auto result = std::async(std::launch::async, [&]() {
        const bool fFirst = LogAcceptCategory("db");
        checked.set_value();
        changed.get_future().wait();
        return std::make_pair(fFirst, LogAcceptCategory("db"));
    });
    checked.get_future().wait();
    mapMultiArgs["-debug"] = {"db"};
    changed.set_value();
    const auto answers = result.get();
    EXPECT_FALSE(answers.first);
    // The worker still goes by "net", which it read on its first call, although the option says
    // "db" by now. The new thread below reads the option afresh and accepts "db".
    EXPECT_FALSE(answers.second);
    EXPECT_TRUE(OnNewThread([]() { return LogAcceptCategory("db"); }));
}

TEST_F(LogTest, TimePrefixOnlyAtLineStart)
{
    fLogTimestamps = true;
    // This many seconds after the epoch is 2001-09-09 01:46:40 UTC, the prefix expected below.
    SetMockTime(1000000000);
    // Leaves the line unfinished, so the next call continues it and must not add a second time.
    LogPrintf("first ");
    LogPrintf("part\n");
    LogPrintf("second\n");
    EXPECT_EQ(Appended(), "2001-09-09 01:46:40 first part\n2001-09-09 01:46:40 second\n");
}

TEST_F(LogTest, PrintToConsoleBypassesFile)
{
    fLogTimestamps = true;
    fPrintToConsole = true;
    testing::internal::CaptureStdout();
    const int n = LogPrintf("to console %d\n", 1);
    const std::string strOut = testing::internal::GetCapturedStdout();
    fPrintToConsole = false;
    EXPECT_EQ(n, 13);
    // The time prefix is for the file: although fLogTimestamps is on, the console gets the bare 13
    // characters.
    EXPECT_EQ(strOut, "to console 1\n");
    EXPECT_EQ(Appended(), "");
}

TEST_F(LogTest, ErrorForm)
{
    fDebug = false;
    // error() puts "ERROR: " before the text and a newline after it, and returns false.
    EXPECT_FALSE(error("value %d bad", 5));
    // Without arguments the text is not treated as a format, so a percent sign stands for itself.
    EXPECT_FALSE(error("100% sure"));
    // The throw comes before any writing, so the log below holds the first two messages and no
    // trace of this one.
    EXPECT_THROW(error("%d %d", 5), std::runtime_error);
    EXPECT_EQ(Appended(), "ERROR: value 5 bad\nERROR: 100% sure\n");
}

TEST_F(LogTest, LonePercentWithoutArguments)
{
    LogPrintf("100% done\n");
    LogPrint(nullptr, "50%");
    LogPrintf("\n");
    EXPECT_EQ(Appended(), "100% done\n50%\n");
}

TEST_F(LogTest, ShrinkDebugFile)
{
    // Exactly the limit: untouched.
    std::string strBig(10000000, 'a');
    // This truncates the file that the log has open and does not replace it, so the log's stream
    // stays attached to it.
    WriteFile(pathLog, strBig);
    ShrinkDebugFile();
    EXPECT_EQ(fs::file_size(pathLog), 10000000u);

    // One byte more: only the last 200000 bytes stay.
    strBig.push_back('z');
    // Marks the start of the part to be kept. The text has 10000001 bytes, so the marker goes to
    // offset 9800001, and a cut one byte off would show.
    strBig.replace(strBig.size() - 200000, 3, "END");
    WriteFile(pathLog, strBig);
    ShrinkDebugFile();
    const std::string strKept = ReadFile(pathLog);
    ASSERT_EQ(strKept.size(), 200000u);
    EXPECT_EQ(strKept, strBig.substr(strBig.size() - 200000));

    // The open log keeps appending to the shrunk file.
    LogPrintf("after shrink\n");
    // "after shrink\n" has 13 characters. A log that went on writing at its old offset would leave
    // a gap and a far larger file.
    EXPECT_EQ(fs::file_size(pathLog), 200000u + 13u);
}

// Makes HandleSIGHUP the real handler of the process; without it, raise(SIGHUP) would end the test
// program. The zeroed struct sets no flags, and the empty mask blocks no further signals while the
// handler runs.
void InstallSighup()
{
    struct sigaction sa = {};
    sa.sa_handler = HandleSIGHUP;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGHUP, &sa, nullptr);
}

TEST_F(LogTest, SighupReopensLog)
{
    InstallSighup();
    LogPrintf("before rotation\n");
    const fs::path pathRotated = pathLog.string() + ".1";
    // The rename does not disturb the open stream, which goes on writing to the renamed file until
    // the log is reopened.
    fs::rename(pathLog, pathRotated);
    ASSERT_EQ(raise(SIGHUP), 0);
    // raise returns after the handler has run. The handler leaves a request in this flag, and the
    // next LogPrintf carries it out and clears the flag, so the old file gets nothing more.
    EXPECT_TRUE(fReopenDebugLog);
    LogPrintf("after rotation\n");
    EXPECT_FALSE(fReopenDebugLog);
    EXPECT_EQ(ReadFile(pathLog), "after rotation\n");
    const std::string strOld = ReadFile(pathRotated);
    // "before rotation\n" has 16 characters, so the renamed file must end with it.
    EXPECT_EQ(strOld.substr(strOld.size() - 16), "before rotation\n");
    fs::remove(pathRotated);
    signal(SIGHUP, SIG_DFL);
}

TEST_F(LogTest, FailedReopenKeepsWritingToOpenStream)
{
    const fs::path pathRotated = pathLog.string() + ".1";
    fs::rename(pathLog, pathRotated);
    // A directory in its place makes the reopen fail.
    fs::create_directory(pathLog);
    // Calls the handler as a plain function, so this test needs no InstallSighup.
    HandleSIGHUP(SIGHUP);
    EXPECT_EQ(LogPrintf("while blocked\n"), 14);
    EXPECT_EQ(LogPrintf("still blocked\n"), 14);
    const std::string strOld = ReadFile(pathRotated);
    // Two messages of 14 characters each make 28. Both went to the renamed file, which the log
    // kept open when it could not open a new one.
    EXPECT_EQ(strOld.substr(strOld.size() - 28), "while blocked\nstill blocked\n");

    // The next hang-up after the way is clear moves the log to a new file.
    fs::remove(pathLog);
    HandleSIGHUP(SIGHUP);
    LogPrintf("reopened\n");
    EXPECT_EQ(ReadFile(pathLog), "reopened\n");
    fs::remove(pathRotated);
}

TEST_F(LogTest, ConcurrentWritersKeepMessagesWhole)
{
    const int nThreads = 4;
    const int nLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < nThreads; ++t)
        threads.emplace_back([t]() {
            // nLines is a const int with a constant initial value, so the lambda may use it
            // without capturing it; t changes and is captured by value.
            for (int i = 0; i < nLines; ++i)
                LogPrintf("thread %d line %03d\n", t, i);
        });
    for (std::thread& th : threads)
        th.join();
    const std::string strLog = Appended();
    size_t nCount = 0;
    for (size_t pos = 0; (pos = strLog.find('\n', pos)) != std::string::npos; ++pos)
        ++nCount;
    EXPECT_EQ(nCount, static_cast<size_t>(nThreads * nLines));
    EXPECT_NE(strLog.find("thread 3 line 199\n"), std::string::npos);
    EXPECT_EQ(strLog.size(), static_cast<size_t>(nThreads * nLines) * 18);
}

//
// Exceptions, warning text, translation
//

class ExceptionTest : public LogTest
{
protected:
    // Clears the warning, which outlives the test. The base TearDown must be called by hand, since
    // this override takes its place and the log flags would otherwise stay changed.
    void TearDown() override
    {
        strMiscWarning = "";
        LogTest::TearDown();
    }
};

TEST_F(ExceptionTest, FormatException)
{
    const std::runtime_error e("boom");
    // The name that typeid gives depends on the compiler, so the expected text is built from the
    // same call.
    EXPECT_EQ(FormatException(&e, "net"),
              std::string("EXCEPTION: ") + typeid(e).name() + "       \nboom       \nquarnel in net       \n");
    // A null pointer stands for an exception of unknown type; the report then has neither a type
    // name nor a message.
    EXPECT_EQ(FormatException(nullptr, "ProcessMessages()"), "UNKNOWN EXCEPTION       \nquarnel in ProcessMessages()       \n");
}

TEST_F(ExceptionTest, PrintExceptionContinueReportsEverywhere)
{
    const std::runtime_error e("boom");
    testing::internal::CaptureStderr();
    PrintExceptionContinue(&e, "loadblk");
    const std::string strErr = testing::internal::GetCapturedStderr();
    const std::string strText = FormatException(&e, "loadblk");
    EXPECT_EQ(strErr, "\n\n************************\n" + strText + "\n");
    EXPECT_EQ(Appended(), "\n\n************************\n" + strText + "\n");
    EXPECT_EQ(strMiscWarning.get(), strText);
}

TEST_F(ExceptionTest, PrintExceptionRethrows)
{
    // Keeps the report out of the test output; the captured text is thrown away at the end.
    testing::internal::CaptureStderr();
    try {
        try {
            throw std::logic_error("inner");
        } catch (const std::exception& e) {
            // Called inside the handler, because the exception can be thrown again just while it
            // is being handled. The outer handler for std::logic_error shows that the original
            // type survives, although the pointer passed is to std::exception.
            PrintException(&e, "test");
        }
        FAIL() << "not rethrown";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "inner");
    }
    testing::internal::GetCapturedStderr();
    EXPECT_NE(strMiscWarning.get().find("inner"), std::string::npos);
}

TEST_F(ExceptionTest, WarningTextIsRaceFree)
{
    // Long texts make a torn read visible; run under TSan to see the locking itself.
    const std::string strA(1000, 'a');
    const std::string strB(2000, 'b');
    std::atomic<bool> fBad{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t]() {
            // Adding t makes the two writers start with different texts, so long and short ones
            // replace each other often.
            for (int i = 0; i < 2000; ++i)
                strMiscWarning = (i + t) % 2 ? strA : strB;
        });
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&]() {
            for (int i = 0; i < 2000; ++i) {
                // Takes one copy, so that the three comparisons look at the same text. It may be
                // empty, because a reader can run before the first write.
                const std::string str = strMiscWarning;
                if (!str.empty() && str != strA && str != strB) fBad = true;
            }
        });
    for (std::thread& th : threads)
        th.join();
    EXPECT_FALSE(fBad);
    EXPECT_TRUE(strMiscWarning == strA || strMiscWarning == strB);
    // The texts are 1000 and 2000 characters long, so a remainder would mean a mixture. The call
    // also shows that strprintf accepts the warning object itself.
    EXPECT_EQ(strprintf("%s", strMiscWarning).size() % 1000, 0u);
}

TEST(TranslateTest, WithoutHandlerReturnsText)
{
    EXPECT_EQ(_("Warning"), "Warning");
    // A scoped connection disconnects when it goes out of scope, so the handler cannot stay behind
    // for other tests if this one ends early.
    boost::signals2::scoped_connection conn =
        uiInterface.Translate.connect([](const char* psz) { return std::string("<") + psz + ">"; });
    EXPECT_EQ(_("Warning"), "<Warning>");
    conn.disconnect();
    EXPECT_EQ(_("Error"), "Error");
}

// Held text reaches the log only on release, whole and in order; dropped text never;
// an inner hold releases into the outer one; other threads log meanwhile as usual.
TEST(LogHoldTest, ReleaseWritesInOrderDropForgetsInnerGoesToOuter)
{
    LogCapture log;
    {
        CLogHold hold;
        LogPrintf("held one\n");
        error("held %d", 2);
        // A hold covers the thread that made it. This line goes straight to the log, which is why
        // it comes first in the expected text.
        std::thread([] { LogPrintf("other thread\n"); }).join();
        {
            CLogHold inner;
            // Neither Release nor Drop follows: the end of the block destroys the inner hold,
            // which passes its text to the outer one.
            LogPrintf("inner kept\n");
        }
        {
            CLogHold inner;
            LogPrintf("inner dropped\n");
            inner.Drop();
            inner.Release(); // ended already: nothing
            // The inner hold has ended though the object still exists, so this text goes to the
            // outer hold and does not share the fate of the dropped line.
            LogPrintf("after inner drop\n");
        }
        hold.Release();
        // Written directly, since the hold ended with Release; the Drop that follows cannot take
        // it back.
        LogPrintf("after release\n");
        hold.Drop(); // ended already: nothing
    }
    {
        CLogHold hold;
        LogPrintf("dropped\n");
        hold.Drop();
    }
    // "dropped" from the second block and "inner dropped" are missing; the held lines keep the
    // order in which they were logged.
    EXPECT_EQ(log.Text(), "other thread\nheld one\nERROR: held 2\ninner kept\nafter inner drop\nafter release\n");
}

} // namespace
