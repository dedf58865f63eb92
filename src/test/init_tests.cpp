/*
 * Checks the process-wide switches and hooks around startup: the shutdown and log-reopen flags,
 * the message signals of uiInterface, the help text and the console handlers. These are globals
 * shared by the tests, so each test has to leave them as it found them: shutdown requests run in
 * child processes, fHaveGUI is put back, and handlers are disconnected. Some tests start by
 * requiring that a signal has no handler and would fail if another left one connected. Console
 * output is checked by capturing standard error and the log around a call.
 */
#include "init.h"

#include "noui.h"
#include "test/log_capture.h"
#include "ui_interface.h"
#include "util.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sstream>
#include <string>
#include <vector>

namespace {

TEST(ShutdownTest, RequestIsOneWay)
{
    // A signal handler may touch an atomic only if it is lock-free; a lock could already be held
    // by the very thread the signal interrupted.
    EXPECT_TRUE(fRequestShutdown.is_lock_free());
    EXPECT_FALSE(ShutdownRequested());
    // The statement runs in a child process, where exit code 7 means the flag was set and 1 that
    // it was not. The second StartShutdown shows that a repeated request changes nothing. The
    // empty pattern accepts whatever goes to standard error.
    EXPECT_EXIT(
        {
            StartShutdown();
            StartShutdown();
            exit(ShutdownRequested() ? 7 : 1);
        },
        ::testing::ExitedWithCode(7), "");
    // The same through a real signal. If the handler did not take it, SIGTERM would kill the
    // child, which then does not count as an exit with code 7.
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
    // Starts from a known value, as the flag is global and an earlier test may have touched it.
    fReopenDebugLog = false;
    HandleSIGHUP(SIGHUP);
    EXPECT_TRUE(fReopenDebugLog);
    EXPECT_FALSE(ShutdownRequested());
    // The handler only sets the flag; the next write to the log acts on it and clears it, so the
    // work stays out of signal context.
    LogPrintf("clears the reopen flag\n");
    EXPECT_FALSE(fReopenDebugLog);
}

TEST(UIInterfaceTest, StyleConstants)
{
    // Warning and error both carry the modal bit 0x10000000 and 0x400, and differ in the low bits,
    // 1 against 2. Information is 0x400 alone, without the modal bit.
    EXPECT_EQ(MSGBOX_WARNING, 0x10000401u);
    EXPECT_EQ(MSGBOX_ERROR, 0x10000402u);
    EXPECT_EQ(MSGBOX_INFORMATION, 0x400u);
    EXPECT_EQ(MSGBOX_MODAL, 0x10000000u);
}

// One call of the message box signal, fields in the order of the handler's arguments, as the brace
// initialiser in the test relies on it.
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
    // A scoped connection drops the handler when the test ends. It is declared after boxes, so it
    // is destroyed first and no call can reach a vector that is gone.
    boost::signals2::scoped_connection conn = uiInterface.ThreadSafeMessageBox.connect(
        [&](const std::string& msg, const std::string& caption, unsigned int style) { boxes.push_back({msg, caption, style}); });
    // The return values hold with and without a listener: an error gives false, a warning true, so
    // a caller can return the result directly.
    EXPECT_FALSE(InitError("bad thing"));
    EXPECT_TRUE(InitWarning("odd thing"));
    // Must stop the test on failure, since the lines below index both entries.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].strMessage, "bad thing");
    EXPECT_EQ(boxes[0].strCaption, "");
    EXPECT_EQ(boxes[0].nStyle, MSGBOX_ERROR);
    EXPECT_EQ(boxes[1].strMessage, "odd thing");
    EXPECT_EQ(boxes[1].nStyle, MSGBOX_WARNING);
}

TEST(UIInterfaceTest, AskFeeWithoutHandlerThrows)
{
    // This signal has to return an answer, and with no handler there is none, so the call throws
    // instead of making one up.
    EXPECT_THROW(uiInterface.ThreadSafeAskFee(1000, "fee"), boost::signals2::no_slots_error);
    // Handlers run in the order they were connected and the last result wins, here true after
    // false.
    boost::signals2::scoped_connection c1 = uiInterface.ThreadSafeAskFee.connect([](int64_t, const std::string&) { return false; });
    boost::signals2::scoped_connection c2 = uiInterface.ThreadSafeAskFee.connect([](int64_t, const std::string&) { return true; });
    EXPECT_TRUE(uiInterface.ThreadSafeAskFee(1000, "fee")); // the last handler answers
}

// The help text of one program: fHaveGUI is what tells them apart.
std::string HelpFor(bool fGUI)
{
    // fHaveGUI is global, so the old value is put back for later tests.
    const bool fSaved = fHaveGUI;
    fHaveGUI = fGUI;
    const std::string strHelp = HelpMessage();
    fHaveGUI = fSaved;
    return strHelp;
}

// std::getline drops the newline, so a blank line becomes an empty string, while a newline at the
// very end adds no extra entry.
std::vector<std::string> Lines(const std::string& str)
{
    std::vector<std::string> vLines;
    std::istringstream ss(str);
    for (std::string strLine; std::getline(ss, strLine);)
        vLines.push_back(strLine);
    return vLines;
}

bool HasOption(const std::string& strHelp, const std::string& strForm)
{
    // The newline and two spaces pin the form to the start of an option line, and the space after
    // it to its end, so "-server" does not match a longer option or a mention inside a
    // description.
    return strHelp.find("\n  " + strForm + " ") != std::string::npos;
}

TEST(HelpMessageTest, ProgramsDiffer)
{
    const std::string strHeadless = HelpFor(false);
    const std::string strGUI = HelpFor(true);
    for (const char* psz : {"-daemon", "-rpcconnect=<ip>", "-rpcwait"}) {
        EXPECT_TRUE(HasOption(strHeadless, psz)) << psz;
        EXPECT_FALSE(HasOption(strGUI, psz)) << psz;
    }
    EXPECT_FALSE(HasOption(strHeadless, "-server"));
    EXPECT_TRUE(HasOption(strGUI, "-server"));
    EXPECT_NE(strHeadless.find("coinage, coinstake, creation, stakemodifier.\n  -logtimestamps"), std::string::npos);
    EXPECT_NE(strGUI.find("coinage, coinstake, creation, stakemodifier, qt.\n  -logtimestamps"), std::string::npos);
    EXPECT_NE(strHeadless.find("  -upnp                  Use UPnP to map the listening port (default: 0)\n"), std::string::npos);
    EXPECT_NE(strGUI.find("  -upnp                  Use UPnP to map the listening port (default: 1 when listening)\n"), std::string::npos);
    // Both sit between -mininput and -testnet.
    EXPECT_NE(strHeadless.find("than this (default: 0)\n  -daemon                Run in the background as a daemon and accept "
                               "commands\n  -testnet "),
              std::string::npos);
    EXPECT_NE(strGUI.find("than this (default: 0)\n  -server                Accept command line and JSON-RPC commands\n  -testnet "),
              std::string::npos);
    EXPECT_NE(strHeadless.find("\n  -rpcallowip=<ip>       Allow JSON-RPC connections from specified IP address\n"
                               "  -rpcconnect=<ip>       Send commands to node running on <ip> (default: 127.0.0.1)\n"
                               "  -rpcwait               Wait for RPC server to start\n"
                               "  -rpcthreads=<n> "),
              std::string::npos);
}

TEST(HelpMessageTest, Layout)
{
    for (bool fGUI : {false, true}) {
        const std::string strHelp = HelpFor(fGUI);
        ASSERT_EQ(strHelp.compare(0, 9, "Options:\n"), 0);
        ASSERT_EQ(strHelp.back(), '\n');
        // Blank lines only before the two headings.
        const std::vector<std::string> vLines = Lines(strHelp);
        std::vector<std::string> vAfterBlank;
        int nOptions = 0;
        for (size_t i = 0; i < vLines.size(); i++) {
            const std::string& strLine = vLines[i];
            if (strLine.empty()) {
                // A blank line must be followed by another line, which also keeps the index below
                // in range.
                ASSERT_LT(i + 1, vLines.size());
                vAfterBlank.push_back(vLines[i + 1]);
                continue;
            }
            if (strLine.compare(0, 3, "  -") != 0)
                continue;
            nOptions++;
            // The form runs from column 2 to the next space: "  -upnp   Use" gives "-upnp".
            const std::string strForm = strLine.substr(2, strLine.find(' ', 2) - 2);
            const size_t nDescription = strLine.find_first_not_of(' ', 2 + strForm.size());
            // This form is 23 characters, so with the indent it ends at column 25, and the one
            // space after it puts the description at 26.
            if (strForm == "-maxorphanblocksmib=<n>")
                EXPECT_EQ(nDescription, 26u) << strLine; // the form leaves no room for more
            else if (strForm.compare(0, 7, "-rpcssl") == 0)
                EXPECT_EQ(nDescription, 43u) << strLine;
            else
                EXPECT_EQ(nDescription, 25u) << strLine;
        }
        EXPECT_EQ(vAfterBlank, (std::vector<std::string>{"Block creation options:", "SSL options: (see the Tovisan Wiki for SSL setup instructions)"}));
        // The GUI text lacks three of the headless options (-daemon, -rpcconnect, -rpcwait) and
        // adds one (-server): 65 - 3 + 1 = 63. Adding an option means changing these counts.
        EXPECT_EQ(nOptions, fGUI ? 63 : 65);
        EXPECT_NE(strHelp.find("(default: 40)\n"), std::string::npos);
        EXPECT_NE(strHelp.find("relay and mine (default: 15000)\n"), std::string::npos);
        // Descriptions with "%s" are not format strings.
        EXPECT_NE(strHelp.find("(%s in cmd is replaced by block hash)\n"), std::string::npos);
    }
}

// Standard error and the log while f runs.
template <typename F>
std::pair<std::string, std::string> ConsoleOf(F f)
{
    // Both captures must be in place before f runs. The first of the returned pair is standard
    // error, the second the log.
    LogCapture log;
    testing::internal::CaptureStderr();
    f();
    const std::string strErr = testing::internal::GetCapturedStderr();
    return {strErr, log.Text()};
}

TEST(NoUITest, MessageBoxCaptions)
{
    struct Case {
        std::string strCaption;
        unsigned int nStyle;
        std::string strShown;
    };
    // An exact named style replaces the caption on standard error, while the log keeps the caption
    // it was given. An empty caption therefore logs as ": the message" even when the console shows
    // "Error".
    const Case cases[] = {
        {"", MSGBOX_ERROR, "Error"},
        {"Cap", MSGBOX_ERROR, "Error"},
        {"", MSGBOX_WARNING, "Warning"},
        {"Cap", MSGBOX_INFORMATION, "Information"},
        // Only the exact named styles are recognised.
        {"Cap", CClientUIInterface::MODAL | CClientUIInterface::BTN_OK, "Cap"},
        {"", CClientUIInterface::ICON_ERROR, ""},
    };
    for (const Case& c : cases) {
        const auto out = ConsoleOf([&] { noui_ThreadSafeMessageBox("the message", c.strCaption, c.nStyle); });
        EXPECT_EQ(out.first, c.strShown + ": the message\n") << c.nStyle;
        EXPECT_EQ(out.second, c.strCaption + ": the message\n") << c.nStyle;
    }
    EXPECT_TRUE(noui_ThreadSafeAskFee(100000000, "caption"));
    // Progress messages go to the log only; standard error stays empty.
    EXPECT_EQ(ConsoleOf([] { noui_InitMessage("Loading block index..."); }),
              std::make_pair(std::string(), std::string("init message: Loading block index...\n")));
}

TEST(NoUITest, ConnectRoutesTheHub)
{
    // The signals must be empty first, or a leftover handler would add output of its own to the
    // texts compared below.
    ASSERT_TRUE(uiInterface.ThreadSafeMessageBox.empty());
    ASSERT_TRUE(uiInterface.ThreadSafeAskFee.empty());
    ASSERT_TRUE(uiInterface.InitMessage.empty());
    noui_connect();
    const auto out = ConsoleOf([] {
        EXPECT_FALSE(InitError("bad thing"));
        EXPECT_TRUE(InitWarning("odd thing"));
        uiInterface.InitMessage("Done loading");
    });
    EXPECT_TRUE(uiInterface.ThreadSafeAskFee(1, ""));
    // Nothing is connected to Translate, so _() hands back its argument unchanged.
    EXPECT_TRUE(uiInterface.Translate.empty());
    EXPECT_EQ(_("Warning"), "Warning");
    // noui_connect gives no connection to hold, so everything is disconnected here; the tests that
    // expect no handler depend on it.
    uiInterface.ThreadSafeMessageBox.disconnect_all_slots();
    uiInterface.ThreadSafeAskFee.disconnect_all_slots();
    uiInterface.InitMessage.disconnect_all_slots();
    EXPECT_EQ(out.first, "Error: bad thing\nWarning: odd thing\n");
    EXPECT_EQ(out.second, ": bad thing\n: odd thing\ninit message: Done loading\n");
}

} // namespace
