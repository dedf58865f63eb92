#ifndef QUARNEL_UI_INTERFACE_H
#define QUARNEL_UI_INTERFACE_H

// The node's only way to reach the user: signals that node code emits and that each
// program connects to its own handlers (window or console). Any thread may emit; the
// handlers run on the emitting thread with whatever locks the sender holds.

#include <cstdint>
#include <string>

#include <boost/signals2/last_value.hpp>
#include <boost/signals2/optional_last_value.hpp>
#include <boost/signals2/signal.hpp>

class uint256;

// What happened to an item a signal reports on.
enum ChangeType {
    CT_NEW,
    CT_UPDATED,
    CT_DELETED
};

// Signal hub; one instance, uiInterface, exists from before main to after it.
class CClientUIInterface
{
public:
    // Message-box style bits and their named combinations.
    enum MessageBoxFlags : uint32_t {
        ICON_WARNING = 0x1U,
        ICON_ERROR = 0x2U,
        BTN_OK = 0x400U,
        MODAL = 0x10000000U,

        MSGBOX_WARNING = ICON_WARNING | BTN_OK | MODAL,
        MSGBOX_ERROR = ICON_ERROR | BTN_OK | MODAL,
        MSGBOX_INFORMATION = BTN_OK,
    };

    // Shows a message; with a modal style the desktop handler blocks the sender until
    // the box is closed. Nothing happens without a handler.
    boost::signals2::signal<void(const std::string& message, const std::string& caption, unsigned int style)> ThreadSafeMessageBox;

    // Asks whether to pay the fee; the last handler answers. Emitting it with no handler
    // connected throws boost::signals2::no_slots_error.
    boost::signals2::signal<bool(int64_t nFeeRequired, const std::string& strCaption), boost::signals2::last_value<bool>> ThreadSafeAskFee;

    // Start-up progress.
    boost::signals2::signal<void(const std::string& message)> InitMessage;

    // The last handler's translation, or none without a handler.
    boost::signals2::signal<std::string(const char* psz)> Translate;

    boost::signals2::signal<void(int newNumConnections)> NotifyNumConnectionsChanged;

    // An alert was added (CT_NEW) or cancelled/expired (CT_DELETED).
    boost::signals2::signal<void(const uint256& hash, ChangeType status)> NotifyAlertChanged;
};

const uint32_t MSGBOX_MODAL = CClientUIInterface::MODAL;
const uint32_t MSGBOX_WARNING = CClientUIInterface::MSGBOX_WARNING;
const uint32_t MSGBOX_ERROR = CClientUIInterface::MSGBOX_ERROR;
const uint32_t MSGBOX_INFORMATION = CClientUIInterface::MSGBOX_INFORMATION;

extern CClientUIInterface uiInterface;

// Emits ThreadSafeMessageBox from a new detached thread named "quarnel-<pszThreadName>"
// and returns at once, so that a modal box never waits while the sender holds cs_main, a
// wallet lock or cs_vNodes: the way for code that may hold them to reach the user. An
// exception of a handler is reported and dropped there. Throws std::system_error when no
// thread can be started.
void ThreadSafeMessageBoxDetached(const std::string& message, const std::string& caption, unsigned int style,
                                  const char* pszThreadName);

// Reports a start-up failure as a modal error box with an empty caption; returns false.
bool InitError(const std::string& str);
// Reports a start-up warning as a modal warning box with an empty caption; returns true.
bool InitWarning(const std::string& str);

#endif
