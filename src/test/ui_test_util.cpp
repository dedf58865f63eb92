/*
 * Records message boxes raised through uiInterface: the connected handler runs Show on the raising
 * thread, while the test thread watches with WaitForCalls or Calls and lets held boxes go with
 * Close.
 */
#include "test/ui_test_util.h"

#include "ui_interface.h"

#include <chrono>

void MessageBoxRecorder::Show(const std::string& message, const std::string& caption, unsigned int style)
{
    std::unique_lock<std::mutex> lock(mutex);
    nCalls++;
    strMessage = message;
    strCaption = caption;
    nStyle = style;
    cv.notify_all();
    // Waiting releases the mutex, so Calls and Close can still run while a box is held; fClosed
    // stays set, so later boxes return at once.
    cv.wait(lock, [this] { return !fHoldOpen || fClosed; });
}

bool MessageBoxRecorder::WaitForCalls(int n)
{
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return nCalls >= n; });
}

int MessageBoxRecorder::Calls()
{
    std::lock_guard<std::mutex> lock(mutex);
    return nCalls;
}

void MessageBoxRecorder::Close()
{
    std::lock_guard<std::mutex> lock(mutex);
    fClosed = true;
    cv.notify_all();
}

std::shared_ptr<MessageBoxRecorder> ConnectMessageBoxRecorder(boost::signals2::connection& connection)
{
    std::shared_ptr<MessageBoxRecorder> recorder = std::make_shared<MessageBoxRecorder>();
    connection = uiInterface.ThreadSafeMessageBox.connect(
        [recorder](const std::string& m, const std::string& c, unsigned int s) { recorder->Show(m, c, s); });
    return recorder;
}
