/*
 * Holds the signal hub and sends message boxes through it, on the calling thread for start-up
 * reports and on a detached one otherwise.
 */
#include "ui_interface.h"

#include "threading.h"
#include "util.h"

#include <exception>
#include <thread>

CClientUIInterface uiInterface;

bool InitError(const std::string& str)
{
    uiInterface.ThreadSafeMessageBox(str, "", MSGBOX_ERROR);
    return false;
}

bool InitWarning(const std::string& str)
{
    uiInterface.ThreadSafeMessageBox(str, "", MSGBOX_WARNING);
    return true;
}

void ThreadSafeMessageBoxDetached(const std::string& message, const std::string& caption, unsigned int style,
                                  const char* pszThreadName)
{
    // The detached thread may outlive the caller's buffer, so it gets its own copy of the name and
    // texts.
    const std::string strName = pszThreadName;
    std::thread([message, caption, style, strName] {
        RenameThread(("quarnel-" + strName).c_str());
        // An exception leaving the thread's function would end the process through std::terminate.
        try {
            uiInterface.ThreadSafeMessageBox(message, caption, style);
        } catch (const std::exception& e) {
            PrintExceptionContinue(&e, strName.c_str());
        } catch (...) {
            PrintExceptionContinue(nullptr, strName.c_str());
        }
    }).detach();
}
