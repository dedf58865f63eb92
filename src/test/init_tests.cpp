#include "init.h"

#include "ui_interface.h"
#include "util.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

namespace {

TEST(ShutdownTest, RequestIsOneWay)
{
    EXPECT_TRUE(fRequestShutdown.is_lock_free());
    EXPECT_FALSE(ShutdownRequested());
    EXPECT_EXIT(
        {
            StartShutdown();
            StartShutdown();
            exit(ShutdownRequested() ? 7 : 1);
        },
        ::testing::ExitedWithCode(7), "");
    EXPECT_EXIT(
        {
            signal(SIGTERM, HandleSIGTERM);
            raise(SIGTERM);
            exit(ShutdownRequested() ? 7 : 1);
        },
        ::testing::ExitedWithCode(7), "");
    // The requests above ran in child processes.
    EXPECT_FALSE(ShutdownRequested());
}

TEST(ShutdownTest, SighupOnlyAsksForReopen)
{
    EXPECT_TRUE(fReopenDebugLog.is_lock_free());
    fReopenDebugLog = false;
    HandleSIGHUP(SIGHUP);
    EXPECT_TRUE(fReopenDebugLog);
    EXPECT_FALSE(ShutdownRequested());
    LogPrintf("clears the reopen flag\n");
    EXPECT_FALSE(fReopenDebugLog);
}

TEST(UIInterfaceTest, StyleConstants)
{
    EXPECT_EQ(MSGBOX_WARNING, 0x10000401u);
    EXPECT_EQ(MSGBOX_ERROR, 0x10000402u);
    EXPECT_EQ(MSGBOX_INFORMATION, 0x400u);
    EXPECT_EQ(MSGBOX_MODAL, 0x10000000u);
}

struct Box {
    std::string strMessage;
    std::string strCaption;
    unsigned int nStyle;
};

TEST(UIInterfaceTest, InitErrorAndWarningEmitMessageBoxes)
{
    // Without a handler nothing happens.
    EXPECT_FALSE(InitError("nobody listens"));

    std::vector<Box> boxes;
    boost::signals2::scoped_connection conn = uiInterface.ThreadSafeMessageBox.connect(
        [&](const std::string& msg, const std::string& caption, unsigned int style) { boxes.push_back({msg, caption, style}); });
    EXPECT_FALSE(InitError("bad thing"));
    EXPECT_TRUE(InitWarning("odd thing"));
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].strMessage, "bad thing");
    EXPECT_EQ(boxes[0].strCaption, "");
    EXPECT_EQ(boxes[0].nStyle, MSGBOX_ERROR);
    EXPECT_EQ(boxes[1].strMessage, "odd thing");
    EXPECT_EQ(boxes[1].nStyle, MSGBOX_WARNING);
}

TEST(UIInterfaceTest, AskFeeWithoutHandlerThrows)
{
    EXPECT_THROW(uiInterface.ThreadSafeAskFee(1000, "fee"), boost::signals2::no_slots_error);
    boost::signals2::scoped_connection c1 = uiInterface.ThreadSafeAskFee.connect([](int64_t, const std::string&) { return false; });
    boost::signals2::scoped_connection c2 = uiInterface.ThreadSafeAskFee.connect([](int64_t, const std::string&) { return true; });
    EXPECT_TRUE(uiInterface.ThreadSafeAskFee(1000, "fee")); // the last handler answers
}

} // namespace
