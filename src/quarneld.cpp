// quarneld: the headless node. It prints its usage, sends one command to a running node
// (client mode), or runs the node in the foreground or as a daemon until a shutdown is
// requested.

#include "chainparams.h"
#include "init.h"
#include "noui.h"
#include "rpcclient.h"
#include "ui_interface.h"
#include "util.h"
#include "version.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem.hpp>
#include <boost/thread/thread.hpp>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace {

// Polls the request every 200 ms; then stops the node's threads and waits for them.
void WaitForShutdown(boost::thread_group& threadGroup)
{
    while (!ShutdownRequested())
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    threadGroup.interrupt_all();
    threadGroup.join_all();
}

std::string UsageText()
{
    std::string strUsage = _("Quarnel version") + " " + FormatFullVersion() + "\n\n" + _("Usage:") + "\n";
    strUsage += "  quarneld [options]                     \n";
    strUsage += "  quarneld [options] <command> [params]  " + _("Send command to -server or quarneld") + "\n";
    strUsage += "  quarneld [options] help                " + _("List commands") + "\n";
    strUsage += "  quarneld [options] help <command>      " + _("Get help for a command") + "\n";
    return strUsage + "\n" + HelpMessage();
}

// -?, -h and -help (also as --help): what people type first. Looked at before anything
// else, so that asking for help opens no data directory, wallet or socket.
bool HelpRequested()
{
    return mapArgs.count("-?") || mapArgs.count("-h") || mapArgs.count("-help");
}

// A word that is neither an option nor a payment link makes the run a client call.
bool IsClientCommand(int argc, char* argv[])
{
    for (int i = 1; i < argc; i++)
        if (argv[i][0] != '-' && !boost::algorithm::istarts_with(argv[i], "quarnel:"))
            return true;
    return false;
}

bool AppInit(int argc, char* argv[])
{
    boost::thread_group threadGroup;
    bool fRet = false;
    try {
        ParseParameters(argc, argv);
        if (HelpRequested()) {
            fprintf(stdout, "%s", UsageText().c_str());
            return false;
        }

        if (!boost::filesystem::is_directory(GetDataDir(false))) {
            fprintf(stderr, "Error: Specified directory does not exist\n");
            return false;
        }
        ReadConfigFile(mapArgs, mapMultiArgs);

        if (IsClientCommand(argc, argv)) {
            fCommandLine = true;
            if (!SelectParamsFromCommandLine()) {
                fprintf(stderr, "Error: invalid combination of -regtest and -testnet.\n");
                return false;
            }
            exit(CommandLineRPC(argc, argv));
        }

        fDaemon = GetBoolArg("-daemon", false);
        if (fDaemon) {
            // The network is chosen before the fork, so that the parent writes the pid
            // file under the same network's directory as the one the child's shutdown
            // removes.
            if (!SelectParamsFromCommandLine())
                return InitError("Invalid combination of -testnet and -regtest.");
            // Whatever stdout holds must not be written twice.
            fflush(stdout);
            const pid_t pid = fork();
            if (pid < 0) {
                fprintf(stderr, "Error: fork() returned %d errno %d\n", (int)pid, errno);
                return false;
            }
            if (pid > 0) {
                CreatePidFile(GetPidFile(), pid);
                return true;
            }
            const pid_t sid = setsid();
            if (sid < 0)
                fprintf(stderr, "Error: setsid() returned %d errno %d\n", (int)sid, errno);
        }

        fRet = AppInit2(threadGroup);
    } catch (const std::exception& e) {
        PrintExceptionContinue(&e, "AppInit()");
    } catch (...) {
        PrintExceptionContinue(nullptr, "AppInit()");
    }

    if (fRet) {
        WaitForShutdown(threadGroup);
    } else {
        // Threads a failed start-up already started are stopped and waited for, so that
        // none of them still runs while Shutdown frees what they use.
        threadGroup.interrupt_all();
        threadGroup.join_all();
    }
    Shutdown();
    return fRet;
}

} // namespace

int main(int argc, char* argv[])
{
    fHaveGUI = false;
    noui_connect();
    return AppInit(argc, argv) ? 0 : 1;
}
