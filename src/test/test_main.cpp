// Entry of the unit tests. Process-wide set-up shared by every suite goes here.
#include "txvalidation.h"
#include "util.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);

    // Each test process gets a fresh HOME, so the default data directory and the debug
    // log in it never touch the user's real home; it is removed at the end. A death-test
    // child started anew by gtest inherits its parent's directory and leaves it alone.
    const char* pszInherited = getenv("QUARNEL_TEST_HOME");
    const bool fOwnHome = pszInherited == nullptr || !boost::filesystem::is_directory(pszInherited);
    std::string strHome = fOwnHome ? (boost::filesystem::temp_directory_path() / "quarnel_test_XXXXXX").string() : pszInherited;
    if (fOwnHome && !mkdtemp(&strHome[0])) return 1;
    setenv("HOME", strHome.c_str(), 1);
    setenv("QUARNEL_TEST_HOME", strHome.c_str(), 1);
    LogPrintf("Quarnel unit tests\n"); // opens debug.log in $HOME/.quarnel

    // QUARNEL_TEST_PAR=<n> runs the suites with the script threads of -par=<n>, so that
    // every block connected in them checks its inputs on the pool; without it they run on
    // the connecting thread, as with -par=1.
    const char* pszPar = getenv("QUARNEL_TEST_PAR");
    if (pszPar)
        StartScriptCheckThreads(ScriptCheckThreadsFromOption(atoi(pszPar)));

    const int ret = RUN_ALL_TESTS();
    StopScriptCheckThreads();

    if (fOwnHome) {
        boost::system::error_code ec;
        boost::filesystem::remove_all(strHome, ec);
    }
    return ret;
}
