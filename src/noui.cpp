#include "noui.h"

#include "ui_interface.h"
#include "util.h"

#include <cstdint>
#include <cstdio>
#include <string>

void noui_ThreadSafeMessageBox(const std::string& message, const std::string& caption, unsigned int style)
{
    // Only the three named styles get a caption of their own; any other combination of
    // bits keeps the sender's, which may be empty.
    std::string strCaption;
    switch (style) {
    case CClientUIInterface::MSGBOX_ERROR:
        strCaption = _("Error");
        break;
    case CClientUIInterface::MSGBOX_WARNING:
        strCaption = _("Warning");
        break;
    case CClientUIInterface::MSGBOX_INFORMATION:
        strCaption = _("Information");
        break;
    default:
        strCaption = caption;
    }
    LogPrintf("%s: %s\n", caption, message);
    fprintf(stderr, "%s: %s\n", strCaption.c_str(), message.c_str());
}

bool noui_ThreadSafeAskFee(int64_t, const std::string&)
{
    return true;
}

void noui_InitMessage(const std::string& message)
{
    LogPrintf("init message: %s\n", message);
}

void noui_connect()
{
    uiInterface.ThreadSafeMessageBox.connect(noui_ThreadSafeMessageBox);
    uiInterface.ThreadSafeAskFee.connect(noui_ThreadSafeAskFee);
    uiInterface.InitMessage.connect(noui_InitMessage);
}
