/*
 * Holds the name-to-target registry, sets the process up and runs one target on one input at a
 * time. Registrations fill the map before main; Initialize then finds the name, calls SetUpProcess
 * and the target's initialiser, after which RunOne can be called for input after input. In a
 * libFuzzer build the two entry points at the end follow the same path, with the name taken from
 * FUZZ and kept in strSelected.
 */
#include "test/fuzz/fuzz.h"

#include "chainparams.h"
#include "util.h"

#include <boost/filesystem.hpp>

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace fuzz {

std::map<std::string, Target>& Targets()
{
    // Being local, the map is built on the first call, so registrations in other source files can
    // use it whatever order static objects are constructed in.
    static std::map<std::string, Target> mapTargets;
    return mapTargets;
}

namespace {

std::string strHome;

void RemoveHome()
{
    if (strHome.empty())
        return;
    boost::system::error_code ec;
    boost::filesystem::remove_all(strHome, ec);
}

} // namespace

void Initialize(const std::string& strTarget)
{
    std::map<std::string, Target>::const_iterator it = Targets().find(strTarget);
    if (it == Targets().end()) {
        std::cerr << "unknown fuzz target '" << strTarget << "'; the targets are:";
        for (const auto& entry : Targets())
            std::cerr << " " << entry.first;
        std::cerr << std::endl;
        std::exit(2);
    }
    SetUpProcess();
    if (it->second.init)
        it->second.init();
}

void SetUpProcess()
{
    // mkdtemp replaces the six X's in place, so strHome then holds the real directory name.
    strHome = (boost::filesystem::temp_directory_path() / "quarnel_fuzz_XXXXXX").string();
    if (!mkdtemp(&strHome[0])) {
        std::perror("mkdtemp");
        std::exit(2);
    }
    setenv("HOME", strHome.c_str(), 1);
    std::atexit(RemoveHome);
    // Logging costs more than most inputs; QUARNEL_FUZZ_LOG shows it while a finding is
    // looked at.
    fPrintToDebugLog = false;
    fPrintToConsole = getenv("QUARNEL_FUZZ_LOG") != nullptr;
    SelectParams(CChainParams::MAIN_NETWORK);
}

void RunOne(const std::string& strTarget, const uint8_t* data, size_t size)
{
    // The name must have passed Initialize: operator[] would insert an empty target for an unknown
    // one, and calling that throws.
    Targets()[strTarget].test(data, size);
}

void Fail(const char* pszFile, int nLine, const std::string& strWhat)
{
    std::fprintf(stderr, "%s:%d: %s\n", pszFile, nLine, strWhat.c_str());
    std::fflush(stderr);
    std::abort();
}

} // namespace fuzz

#ifdef QUARNEL_FUZZ_LIBFUZZER
namespace {
std::string strSelected;
}

// libFuzzer's entry points: the target is named by the environment variable FUZZ.
extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    const char* pszTarget = getenv("FUZZ");
    if (!pszTarget) {
        std::fprintf(stderr, "set FUZZ to the name of a fuzz target\n");
        std::exit(2);
    }
    strSelected = pszTarget;
    fuzz::Initialize(strSelected);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::RunOne(strSelected, data, size);
    return 0;
}
#endif
