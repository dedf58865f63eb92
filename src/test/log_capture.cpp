/*
 * Echoes the log to standard output and captures it there until Text or the destructor ends that.
 */
#include "test/log_capture.h"

LogCapture::LogCapture()
{
    fPrintToConsole = true;
    testing::internal::CaptureStdout();
}

LogCapture::~LogCapture()
{
    if (!fDone)
        Text();
}

std::string LogCapture::Text()
{
    if (!fDone) {
        strText = testing::internal::GetCapturedStdout();
        fPrintToConsole = false;
        fDone = true;
    }
    return strText;
}
