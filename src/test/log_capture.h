// What the log receives during a test: everything while a LogCapture lives, and what
// code run with a debug category on writes.
#ifndef QUARNEL_TEST_LOG_CAPTURE_H
#define QUARNEL_TEST_LOG_CAPTURE_H

#include "test/reset_hooks.h"
#include "util.h"

#include <gtest/gtest.h>

#include <string>

// Everything the log receives while it lives. The debug log file stays where the test
// process opened it, so the capture goes through standard output, where the log writes
// with fPrintToConsole. One capture at a time.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Ends the capture on the first call; later calls return the same text.
    std::string Text();
    bool Contains(const std::string& str) { return Text().find(str) != std::string::npos; }

private:
    bool fDone = false;
    std::string strText;
};

// Runs f with the debug category strCategory on and returns what the log received
// meanwhile. f runs on the calling thread, with the locks it holds; the thread reads the
// categories afresh before and after.
template <typename F>
std::string WithDebugLog(const std::string& strCategory, F f)
{
    const bool fDebugSaved = fDebug;
    const auto mapMultiArgsSaved = mapMultiArgs;
    fDebug = true;
    mapMultiArgs["-debug"] = {strCategory};
    ResetLogCategoriesForTests();
    LogCapture log;
    f();
    const std::string strText = log.Text();
    fDebug = fDebugSaved;
    mapMultiArgs = mapMultiArgsSaved;
    ResetLogCategoriesForTests();
    return strText;
}

#endif // QUARNEL_TEST_LOG_CAPTURE_H
