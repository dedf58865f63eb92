#include "util.h"

#include "ui_interface.h"

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <set>
#include <typeinfo>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <boost/program_options/detail/config_file.hpp>

namespace fs = boost::filesystem;

std::map<std::string, std::string> mapArgs;
std::map<std::string, std::vector<std::string>> mapMultiArgs;
bool fDebug = false;
std::atomic<bool> fPrintToConsole{false};
bool fPrintToDebugLog = true;
bool fLogTimestamps = false;
std::atomic<bool> fReopenDebugLog{false};
bool fDaemon = false;
bool fHaveGUI = false;
bool fServer = false;
bool fCommandLine = false;
bool fNoListen = false;
CWarningText strMiscWarning;
std::atomic<bool> fRequestShutdown{false};

static_assert(std::atomic<bool>::is_always_lock_free, "signal handlers store into fRequestShutdown");

void StartShutdown()
{
    fRequestShutdown = true;
}

bool ShutdownRequested()
{
    return fRequestShutdown;
}

// A signal handler stores into fReopenDebugLog; that is only safe when the store
// needs no lock.
static_assert(std::atomic<bool>::is_always_lock_free, "the log reopen flag must be lock-free");

CWarningText& CWarningText::operator=(const std::string& str)
{
    std::lock_guard<std::mutex> lock(mutex);
    strText = str;
    return *this;
}

std::string CWarningText::get() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return strText;
}

bool CWarningText::empty() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return strText.empty();
}

std::ostream& operator<<(std::ostream& os, const CWarningText& text)
{
    return os << text.get();
}

//
// Options
//

namespace {

bool InterpretBool(const std::string& strValue)
{
    if (strValue.empty()) return true;
    // Only the low 32 bits count: 4294967296 reads as false.
    return (static_cast<uint64_t>(atoi64(strValue)) & 0xffffffffULL) != 0;
}

// -noname (or -noname=1) gives -name the value "0" and -noname=0 gives "1", unless
// -name is set itself.
void InterpretNegativeSetting(const std::string& strName, std::map<std::string, std::string>& mapSettingsRet)
{
    if (strName.compare(0, 3, "-no") != 0) return;
    const std::string strPositive = "-" + strName.substr(3);
    if (mapSettingsRet.count(strPositive)) return;
    auto it = mapSettingsRet.find(strName);
    const bool fNegated = it != mapSettingsRet.end() && InterpretBool(it->second);
    mapSettingsRet[strPositive] = fNegated ? "0" : "1";
}

} // namespace

void ParseParameters(int argc, const char* const argv[])
{
    mapArgs.clear();
    mapMultiArgs.clear();
    for (int i = 1; i < argc; i++) {
        std::string str(argv[i]);
        std::string strValue;
        const size_t nEq = str.find('=');
        if (nEq != std::string::npos) {
            strValue = str.substr(nEq + 1);
            str = str.substr(0, nEq);
        }
        // The first word that is no option ends the options: the rest is a payment
        // link or an RPC command for the caller.
        if (str.empty() || str[0] != '-') break;
        mapArgs[str] = strValue;
        mapMultiArgs[str].push_back(strValue);
    }

    // Keys inserted by the walk are visited too (map iterators stay valid).
    for (auto it = mapArgs.begin(); it != mapArgs.end(); ++it) {
        std::string strName = it->first;
        if (strName.compare(0, 2, "--") == 0) {
            const std::string strSingle = strName.substr(1);
            if (!mapArgs.count(strSingle)) mapArgs[strSingle] = it->second;
            strName = strSingle;
        }
        InterpretNegativeSetting(strName, mapArgs);
    }
}

std::string GetArg(const std::string& strArg, const std::string& strDefault)
{
    auto it = mapArgs.find(strArg);
    return it != mapArgs.end() ? it->second : strDefault;
}

int64_t GetArg(const std::string& strArg, int64_t nDefault)
{
    auto it = mapArgs.find(strArg);
    return it != mapArgs.end() ? atoi64(it->second) : nDefault;
}

bool GetBoolArg(const std::string& strArg, bool fDefault)
{
    auto it = mapArgs.find(strArg);
    return it != mapArgs.end() ? InterpretBool(it->second) : fDefault;
}

bool SoftSetArg(const std::string& strArg, const std::string& strValue)
{
    if (mapArgs.count(strArg)) return false;
    mapArgs[strArg] = strValue;
    return true;
}

bool SoftSetBoolArg(const std::string& strArg, bool fValue)
{
    return SoftSetArg(strArg, fValue ? "1" : "0");
}

fs::path GetConfigFile()
{
    fs::path pathConfigFile(GetArg("-conf", "quarnel.conf"));
    if (!pathConfigFile.is_absolute()) pathConfigFile = GetDataDir(false) / pathConfigFile;
    return pathConfigFile;
}

void ReadConfigFile(std::map<std::string, std::string>& mapSettingsRet,
                    std::map<std::string, std::vector<std::string>>& mapMultiSettingsRet)
{
    std::ifstream streamConfig(GetConfigFile().string());
    if (!streamConfig.good()) return; // no file is no error

    const std::set<std::string> setOptions{"*"};
    for (boost::program_options::detail::config_file_iterator it(streamConfig, setOptions), end; it != end; ++it) {
        const std::string strKey = "-" + it->string_key;
        const std::string strValue = it->value.empty() ? std::string() : it->value[0];
        // The command line wins over the file, and the file's first setting wins.
        if (mapSettingsRet.count(strKey) == 0) {
            mapSettingsRet[strKey] = strValue;
            InterpretNegativeSetting(strKey, mapSettingsRet);
        }
        mapMultiSettingsRet[strKey].push_back(strValue);
    }
    // A datadir set in the file governs every later lookup.
    ClearDatadirCache();
}

//
// Data directory and files
//

namespace {
// The base directory and, by subdirectory, each network's that was asked for.
fs::path pathCachedBase;
std::map<std::string, fs::path> mapPathCachedNet;
std::string strNetDataSubdir;
std::recursive_mutex csPathCached;
} // namespace

void SetDataDirNetwork(const std::string& strSubdir)
{
    std::lock_guard<std::recursive_mutex> lock(csPathCached);
    strNetDataSubdir = strSubdir;
}

fs::path GetDefaultDataDir()
{
    const char* pszHome = getenv("HOME");
    fs::path pathRet = (pszHome == nullptr || *pszHome == '\0') ? fs::path("/") : fs::path(pszHome);
    return pathRet / ".quarnel";
}

const fs::path& GetDataDir(bool fNetSpecific)
{
    std::lock_guard<std::recursive_mutex> lock(csPathCached);
    fs::path& path = fNetSpecific ? mapPathCachedNet[strNetDataSubdir] : pathCachedBase;
    if (!path.empty()) return path;

    auto it = mapArgs.find("-datadir");
    if (it != mapArgs.end()) {
        if (!it->second.empty()) path = fs::absolute(it->second);
        boost::system::error_code ec;
        if (path.empty() || !fs::is_directory(path, ec)) {
            // Not cached: the next call looks again.
            path.clear();
            return path;
        }
    } else {
        path = GetDefaultDataDir();
    }
    if (fNetSpecific && !strNetDataSubdir.empty()) path /= strNetDataSubdir;

    // Only the last component: a missing parent is an error. On failure the entry
    // keeps the path and the error goes to the caller.
    fs::create_directory(path);
    return path;
}

void ClearDatadirCache()
{
    std::lock_guard<std::recursive_mutex> lock(csPathCached);
    // Cleared in place: references handed out stay valid.
    pathCachedBase.clear();
    for (auto& item : mapPathCachedNet)
        item.second.clear();
}

bool TryCreateDirectory(const fs::path& p)
{
    try {
        return fs::create_directory(p);
    } catch (const fs::filesystem_error&) {
        boost::system::error_code ec;
        if (!fs::exists(p, ec) || !fs::is_directory(p, ec)) throw;
    }
    return false;
}

fs::path GetPidFile()
{
    fs::path pathPidFile(GetArg("-pid", "quarneld.pid"));
    if (!pathPidFile.is_absolute()) pathPidFile = GetDataDir(true) / pathPidFile;
    return pathPidFile;
}

void CreatePidFile(const fs::path& path, pid_t pid)
{
    FILE* file = fopen(path.string().c_str(), "w");
    if (file) {
        fprintf(file, "%d\n", static_cast<int>(pid));
        fclose(file);
    }
}

bool RenameOver(const fs::path& src, const fs::path& dest)
{
    return rename(src.string().c_str(), dest.string().c_str()) == 0;
}

void FileCommit(FILE* fileout)
{
    fflush(fileout);
    fsync(fileno(fileout));
}

bool SyncDirectory(const fs::path& path)
{
    const int fd = open(path.empty() ? "." : path.string().c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return false;
    const bool fOk = fsync(fd) == 0;
    close(fd);
    return fOk;
}

//
// Debug log
//

namespace {
std::once_flag debugLogInitFlag;
// Leaf lock: serialises the reopen, the time prefix and the write.
std::mutex mutexDebugLog;
// Guarded by mutexDebugLog after the first-call set-up.
FILE* fileDebugLog = nullptr;
bool fStartedNewLine = true;

FILE* OpenDebugLog()
{
    try {
        const fs::path pathDebug = GetDataDir(true) / "debug.log";
        FILE* file = fopen(pathDebug.string().c_str(), "a");
        if (file) setbuf(file, nullptr);
        return file;
    } catch (const std::exception&) {
        // A data directory that cannot be created means no file log, like a file
        // that cannot be opened; the log writer never throws on its own account.
        return nullptr;
    }
}

// Each thread reads the -debug values once; the set is freed when the thread ends.
thread_local std::unique_ptr<std::set<std::string>> ptrDebugCategories;
} // namespace

bool LogAcceptCategory(const char* category)
{
    if (category == nullptr) return true;
    if (!fDebug) return false;
    if (!ptrDebugCategories) {
        ptrDebugCategories.reset(new std::set<std::string>());
        auto it = mapMultiArgs.find("-debug");
        if (it != mapMultiArgs.end()) ptrDebugCategories->insert(it->second.begin(), it->second.end());
    }
    return ptrDebugCategories->count(std::string()) != 0 || ptrDebugCategories->count(category) != 0;
}

// Declared for tests in test/reset_hooks.h.
void ResetLogCategoriesForTests()
{
    ptrDebugCategories.reset();
}

namespace {
// The text of the thread's innermost CLogHold, null when none holds.
thread_local std::string* pstrLogHeld = nullptr;
} // namespace

CLogHold::CLogHold() : pstrOuter(pstrLogHeld)
{
    pstrLogHeld = &strHeld;
}

void CLogHold::Release()
{
    if (!fHolding) return;
    fHolding = false;
    pstrLogHeld = pstrOuter;
    // Line by line, so that each gets its time stamp; into the outer hold, if any.
    size_t nStart = 0;
    while (nStart < strHeld.size()) {
        const size_t nEnd = strHeld.find('\n', nStart);
        const size_t nNext = nEnd == std::string::npos ? strHeld.size() : nEnd + 1;
        LogPrintStr(strHeld.substr(nStart, nNext - nStart));
        nStart = nNext;
    }
    strHeld.clear();
}

void CLogHold::Drop()
{
    if (!fHolding) return;
    fHolding = false;
    pstrLogHeld = pstrOuter;
    strHeld.clear();
}

int LogPrintStr(const std::string& str)
{
    if (pstrLogHeld) {
        pstrLogHeld->append(str);
        return static_cast<int>(str.size());
    }
    if (fPrintToConsole) {
        // One C library call keeps one message whole between threads.
        return static_cast<int>(fwrite(str.data(), 1, str.size(), stdout));
    }
    if (!fPrintToDebugLog) return 0;

    std::call_once(debugLogInitFlag, []() { fileDebugLog = OpenDebugLog(); });

    std::lock_guard<std::mutex> lock(mutexDebugLog);
    if (fileDebugLog == nullptr) return 0;

    if (fReopenDebugLog.exchange(false)) {
        // Open the new file before closing the old one: when the new one cannot be
        // opened, messages keep going to the stream already open instead of to a
        // closed one, and the next SIGHUP tries again.
        FILE* fileNew = OpenDebugLog();
        if (fileNew) {
            fclose(fileDebugLog);
            fileDebugLog = fileNew;
        }
    }

    if (fLogTimestamps && fStartedNewLine) {
        const std::string strPrefix = DateTimeStrFormat("%Y-%m-%d %H:%M:%S", GetTime()) + " ";
        fwrite(strPrefix.data(), 1, strPrefix.size(), fileDebugLog);
    }
    fStartedNewLine = !str.empty() && str.back() == '\n';
    return static_cast<int>(fwrite(str.data(), 1, str.size(), fileDebugLog));
}

void ShrinkDebugFile()
{
    const fs::path pathLog = GetDataDir(true) / "debug.log";
    FILE* file = fopen(pathLog.string().c_str(), "r");
    if (!file) return;
    const long nKeep = 200000;
    if (fseek(file, 0, SEEK_END) == 0 && ftell(file) > 10 * 1000000L && fseek(file, -nKeep, SEEK_END) == 0) {
        std::vector<char> vch(nKeep);
        const size_t nRead = fread(vch.data(), 1, vch.size(), file);
        fclose(file);
        file = fopen(pathLog.string().c_str(), "w");
        if (file) {
            fwrite(vch.data(), 1, nRead, file);
            fclose(file);
        }
    } else {
        fclose(file);
    }
}

//
// Exceptions
//

std::string FormatException(const std::exception* pex, const char* pszThread)
{
    if (pex)
        return strprintf("EXCEPTION: %s       \n%s       \n%s in %s       \n", typeid(*pex).name(), pex->what(), "quarnel", pszThread);
    return strprintf("UNKNOWN EXCEPTION       \n%s in %s       \n", "quarnel", pszThread);
}

void PrintException(const std::exception* pex, const char* pszThread)
{
    PrintExceptionContinue(pex, pszThread);
    throw;
}

void PrintExceptionContinue(const std::exception* pex, const char* pszThread)
{
    const std::string strMessage = FormatException(pex, pszThread);
    LogPrintf("\n\n************************\n%s\n", strMessage);
    fprintf(stderr, "\n\n************************\n%s\n", strMessage.c_str());
    strMiscWarning = strMessage;
}

//
// Translation
//

std::string _(const char* psz)
{
    boost::optional<std::string> rv = uiInterface.Translate(psz);
    return rv ? *rv : std::string(psz);
}
