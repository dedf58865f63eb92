#ifndef QUARNEL_UTIL_H
#define QUARNEL_UTIL_H

// The node's options (command line and "quarnel.conf"), its data directory and the few
// file helpers shared by the block files, the peer file and start-up, the debug log
// with LogPrint/LogPrintf/error, exception reporting, the general warning text and the
// translation hook _. Options and flags are written during single-threaded start-up
// and only read afterwards; the log and the warning text may be used from any thread.

#include "strprintf.h"
#include "utilstrencodings.h"
#include "utiltime.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

#include <boost/filesystem/path.hpp>

// A text shared by threads that have no common lock: every read copies under a leaf
// lock of its own, every write replaces the whole text.
class CWarningText
{
public:
    CWarningText() = default;
    CWarningText(const CWarningText&) = delete;
    CWarningText& operator=(const CWarningText&) = delete;

    CWarningText& operator=(const std::string& str);
    std::string get() const;
    operator std::string() const { return get(); }
    bool empty() const;

    bool operator==(const std::string& str) const { return get() == str; }
    bool operator!=(const std::string& str) const { return get() != str; }
    bool operator==(const char* psz) const { return get() == psz; }
    bool operator!=(const char* psz) const { return get() != psz; }

private:
    mutable std::mutex mutex;
    std::string strText;
};
std::ostream& operator<<(std::ostream& os, const CWarningText& text);

// Option name (leading dash kept) -> the value that wins.
extern std::map<std::string, std::string> mapArgs;
// Option name -> every value given, command line first, then the configuration file.
extern std::map<std::string, std::vector<std::string>> mapMultiArgs;

extern bool fDebug;
// Atomic: tests switch console output on and off while other threads log.
extern std::atomic<bool> fPrintToConsole;
extern bool fPrintToDebugLog;
extern bool fLogTimestamps;
// Set by the SIGHUP handler at any moment; the next log write reopens "debug.log".
extern std::atomic<bool> fReopenDebugLog;
extern bool fDaemon;
// A window is present: set by each program's entry before start-up (true in the desktop
// program, false in quarneld); shared code asks it where the two programs differ.
extern bool fHaveGUI;
extern bool fServer;
extern bool fCommandLine;
extern bool fNoListen;
// Set once by StartShutdown or a termination signal, never cleared; the programs'
// main loops poll it. Lock-free, so signal handlers may store into it.
extern std::atomic<bool> fRequestShutdown;
// The latest general warning (uncaught exception, clock, obsolete version, disk space).
extern CWarningText strMiscWarning;

// Asks for an orderly shutdown and returns at once; callable from any thread and layer.
void StartShutdown();
bool ShutdownRequested();

// Rebuilds mapArgs and mapMultiArgs from the program's arguments, argv[0] skipped.
// Parsing stops at the first argument that does not begin with "-".
void ParseParameters(int argc, const char* const argv[]);
std::string GetArg(const std::string& strArg, const std::string& strDefault);
// Base-10 value (strtoll rules: saturates, no digits gives 0) or the default when absent.
int64_t GetArg(const std::string& strArg, int64_t nDefault);
// Absent: the default; empty value: true; otherwise the value's low 32 bits are not 0.
bool GetBoolArg(const std::string& strArg, bool fDefault);
// Sets the option only when it is not set yet; true when it was set.
bool SoftSetArg(const std::string& strArg, const std::string& strValue);
bool SoftSetBoolArg(const std::string& strArg, bool fValue);

// "-conf" (default "quarnel.conf"), relative to the base data directory.
boost::filesystem::path GetConfigFile();
// Adds the configuration file's settings to the maps: only names still unset take a
// value, every value is appended to the multi-value map. A file that cannot be opened
// is ignored; a malformed line throws the parser's exception (a std::exception) with
// the settings before it already added.
void ReadConfigFile(std::map<std::string, std::string>& mapSettingsRet,
                    std::map<std::string, std::vector<std::string>>& mapMultiSettingsRet);

// $HOME/.quarnel ("/.quarnel" without HOME).
boost::filesystem::path GetDefaultDataDir();
// The base (false) or the selected network's (true) data directory, created when
// missing. An empty path when "-datadir" is not an existing directory; throws
// boost::filesystem::filesystem_error when the directory cannot be created. The
// reference stays valid until ClearDatadirCache.
const boost::filesystem::path& GetDataDir(bool fNetSpecific = true);
void ClearDatadirCache();
// The selected network's subdirectory of the data directory ("" for the main network,
// also before any selection). The network selection sets it; GetDataDir(true) answers
// for the network selected at the time of the call.
void SetDataDirNetwork(const std::string& strSubdir);
// True when it created the directory, false when it already existed; throws
// boost::filesystem::filesystem_error otherwise.
bool TryCreateDirectory(const boost::filesystem::path& p);
// "-pid" (default "quarneld.pid"), relative to the network's data directory.
boost::filesystem::path GetPidFile();
// Writes "<pid>\n"; silent when the file cannot be written.
void CreatePidFile(const boost::filesystem::path& path, pid_t pid);
// Atomic rename that replaces an existing destination.
bool RenameOver(const boost::filesystem::path& src, const boost::filesystem::path& dest);
// fflush, then fsync: the stream's data is on the disk when it returns.
void FileCommit(FILE* fileout);
// fsync of a directory, so that a rename in it survives a power cut. An empty path is the
// working directory, where a file named relative to an empty base lives. False when the
// directory cannot be opened or synced.
bool SyncDirectory(const boost::filesystem::path& path);

// Writes the text to the log unchanged; returns the bytes of it written (0 when none).
// Safe from any thread; mutexDebugLog inside is a leaf lock.
int LogPrintStr(const std::string& str);
// While one lives, what its thread logs is held back instead of written: Release writes
// it out, Drop forgets it; either ends the hold (later calls do nothing), and the
// destructor releases. For code that may find out only later that what it logged was
// not the outcome (block connection, whose script checks run on other threads). Holds
// nest: the inner one's text goes to the outer one.
class CLogHold
{
public:
    CLogHold();
    ~CLogHold() { Release(); }
    CLogHold(const CLogHold&) = delete;
    CLogHold& operator=(const CLogHold&) = delete;
    void Release();
    void Drop();

private:
    std::string strHeld;
    std::string* pstrOuter = nullptr;
    bool fHolding = true;
};
// A null category is always accepted; others need -debug (bare) or -debug=<category>.
// The -debug values are read once per thread.
bool LogAcceptCategory(const char* category);

// Without arguments the format is written as it is (a lone "%" is fine).
inline int LogPrint(const char* category, const char* format)
{
    if (!LogAcceptCategory(category)) return 0;
    return LogPrintStr(format);
}
// Formats only when the category is accepted; a specifier/argument mismatch throws.
template <typename... Args>
int LogPrint(const char* category, const char* format, const Args&... args)
{
    if (!LogAcceptCategory(category)) return 0;
    return LogPrintStr(strprintf(format, args...));
}
#define LogPrintf(...) LogPrint(nullptr, __VA_ARGS__)

// Logs "ERROR: <text>\n" whatever the categories and returns false.
inline bool error(const char* format)
{
    LogPrintStr(std::string("ERROR: ") + format + "\n");
    return false;
}
template <typename... Args>
bool error(const char* format, const Args&... args)
{
    LogPrintStr("ERROR: " + strprintf(format, args...) + "\n");
    return false;
}

// Cuts a "debug.log" larger than 10000000 bytes to its last 200000 bytes.
void ShrinkDebugFile();

// The report text of an exception (null: unknown exception) caught on a thread.
std::string FormatException(const std::exception* pex, const char* pszThread);
// Reports to the log, standard error and strMiscWarning, then rethrows; only inside a
// catch block.
[[noreturn]] void PrintException(const std::exception* pex, const char* pszThread);
// Reports to the log, standard error and strMiscWarning, and returns.
void PrintExceptionContinue(const std::exception* pex, const char* pszThread);

// Translation of a user-facing text through uiInterface.Translate; the text itself
// when no handler answers.
std::string _(const char* psz);

#endif
