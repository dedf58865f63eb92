// Helpers for tests of what the node shows the user through uiInterface.
#ifndef QUARNEL_TEST_UI_TEST_UTIL_H
#define QUARNEL_TEST_UI_TEST_UTIL_H

#include <boost/signals2/connection.hpp>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

// Records message boxes on whatever thread they arrive; optionally holds each one open
// (as a modal box does) until Close() is called.
struct MessageBoxRecorder {
    std::mutex mutex;
    std::condition_variable cv;
    int nCalls = 0;
    std::string strMessage, strCaption;
    unsigned int nStyle = 0;
    bool fHoldOpen = false;
    bool fClosed = false;

    void Show(const std::string& message, const std::string& caption, unsigned int style);
    // Waits up to 10 seconds for the n-th box; false when it did not come.
    bool WaitForCalls(int n);
    int Calls();
    void Close();
};

// Connects a fresh recorder to uiInterface.ThreadSafeMessageBox. The handler shares the
// recorder, so a box still on its way after the test (from a detached thread) finds it
// alive; disconnect the connection when done.
std::shared_ptr<MessageBoxRecorder> ConnectMessageBoxRecorder(boost::signals2::connection& connection);

#endif // QUARNEL_TEST_UI_TEST_UTIL_H
