/*
 * Names threads and runs their work inside handlers that log how it ended and decide which
 * exceptions travel on.
 */
#include "threading.h"

#include "util.h"

#include <boost/chrono/duration.hpp>
#include <boost/thread/thread_only.hpp>

#include <sys/prctl.h>

#include <exception>
#include <string>

void RenameThread(const char* name)
{
    // The kernel cuts the name to 15 bytes and a terminator.
    ::prctl(PR_SET_NAME, name, 0, 0, 0);
}

void TraceThreadBody(const char* name, const std::function<void()>& func)
{
    // The prefix takes 8 of the 15 bytes kept, so 7 remain for the name: "flushwallet" shows as
    // "quarnel-flushwa".
    const std::string s = strprintf("quarnel-%s", name);
    RenameThread(s.c_str());
    try {
        LogPrintf("%s thread start\n", name);
        func();
        LogPrintf("%s thread exit\n", name);
    } catch (const boost::thread_interrupted&) {
        // boost::thread_interrupted does not derive from std::exception; without this handler the
        // catch-all would report it as an error.
        LogPrintf("%s thread interrupt\n", name);
        throw;
    } catch (const std::exception& e) {
        PrintException(&e, name);
    } catch (...) {
        PrintException(nullptr, name);
    }
}

void LoopForeverBody(const char* name, const std::function<void()>& func, int64_t nMilliseconds)
{
    const std::string s = strprintf("quarnel-%s", name);
    RenameThread(s.c_str());
    LogPrintf("%s thread start\n", name);
    try {
        while (true) {
            // The first call to func comes only after one full interval.
            boost::this_thread::sleep_for(boost::chrono::milliseconds(nMilliseconds));
            func();
        }
    } catch (const boost::thread_interrupted&) {
        LogPrintf("%s thread stop\n", name);
        throw;
    } catch (const std::exception& e) {
        PrintException(&e, name);
    } catch (...) {
        PrintException(nullptr, name);
    }
}
