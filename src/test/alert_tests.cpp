// Alerts on the chain's side: the signed record's exact bytes, the signature check
// against the network's alert key, what an accepted alert cancels, expires and is
// refused for, which versions and user agents it applies to, -alertnotify with the text
// kept out of the shell command, and the warning texts with their priorities.
#include "alert.h"
#include "chainparams.h"
#include "hash.h"
#include "key.h"
#include "test/alert_test_util.h"
#include "test/log_capture.h"
#include "timedata.h"
#include "ui_interface.h"
#include "util.h"
#include "utilstrencodings.h"
#include "utiltime.h"
#include "version.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <string>
#include <utility>
#include <vector>

using namespace alert_test;

namespace {

// Tests write expirations as offsets from this mocked time, so results do not depend on the date
// of the run.
const int64_t nNow = 1700000000;

// The stored alerts, options, misc warning, clock and chain parameters are globals, so the fixture
// clears them before a test and again after it. It also records the change notifications in the
// order they arrive.
class AlertTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // SignedAlert signs with the test network's key by default. With the main network
        // selected, those alerts would fail the signature check.
        SelectParams(CChainParams::REGTEST_NETWORK);
        SetMockTime(nNow);
        TestOnlyResetTimeData();
        Clear();
        // The slot captures this, so the connection is kept for TearDown to cut. Otherwise the
        // global signal would go on calling into a destroyed fixture.
        connNotify = uiInterface.NotifyAlertChanged.connect(
            [this](const uint256& hash, ChangeType status) { vNotified.emplace_back(hash, status); });
    }
    void TearDown() override
    {
        connNotify.disconnect();
        Clear();
        SetMockTime(0);
        SelectParams(CChainParams::MAIN_NETWORK);
    }

    // Static because it touches only globals. A leftover -alertnotify would make alerts of a later
    // test run a shell command, and a leftover alert could cancel or outrank that test's own.
    static void Clear()
    {
        {
            LOCK(cs_mapAlerts);
            mapAlerts.clear();
        }
        strMiscWarning = "";
        mapArgs.erase("-alertnotify");
        mapArgs.erase("-testsafemode");
    }

    // Processes a freshly received copy, as message handling does.
    static bool Process(const CAlert& alert)
    {
        // Only the two byte strings are passed on, so whatever ends up stored was decoded from the
        // signed bytes. The caller's alert stays unchanged and can be processed again, for example
        // under another network.
        CAlert received = Received(alert);
        // Without a thread the -alertnotify command has finished when this returns, so a test can
        // read its output file at once.
        return received.ProcessAlert(/*fThread=*/false);
    }

    // The map is keyed by hash, so its order says nothing about IDs. Sorting lets tests compare
    // with a plain ascending list.
    static std::vector<int> StoredIds()
    {
        std::vector<int> vIds;
        LOCK(cs_mapAlerts);
        for (const std::pair<const uint256, CAlert>& item : mapAlerts)
            vIds.push_back(item.second.nID);
        std::sort(vIds.begin(), vIds.end());
        return vIds;
    }

    // Order matters here: tests expect the deletions an alert causes before the CT_NEW of the
    // alert itself.
    std::vector<std::pair<uint256, ChangeType>> vNotified;
    boost::signals2::connection connNotify;
};

std::string OurSubVersion()
{
    return FormatSubVersion(CLIENT_NAME, CLIENT_VERSION, std::vector<std::string>());
}

// The numbers have distinct digits, so a swapped field or a wrong byte order shows up in the hex.
// For example, nMinVer 20001 is 0x4e21 and is written as 214e0000.
TEST_F(AlertTest, RecordBytesFollowTheWireLayout)
{
    CUnsignedAlert content;
    content.nVersion = 1;
    content.nRelayUntil = 0x0102030405060708LL;
    content.nExpiration = 0x1112131415161718LL;
    content.nID = 0x21222324;
    content.nCancel = 0x31323334;
    // Given in descending order on purpose: the set sorts, so the record must hold a count of 02,
    // then 1, then 3. The user agents below likewise come out with /a/ first, each after its
    // length byte.
    content.setCancel = {3, 1};
    content.nMinVer = 20001;
    content.nMaxVer = 0x41424344;
    content.setSubVer = {"/b/", "/a/"};
    content.nPriority = 0x51525354;
    content.strComment = "c";
    content.strStatusBar = "s";
    content.strReserved = "r";

    CDataStream ss(STREAM_NETWORK, PROTOCOL_VERSION);
    ss << content;
    EXPECT_EQ(HexStr(ss.begin(), ss.end()), "01000000"
                                            "0807060504030201"
                                            "1817161514131211"
                                            "24232221"
                                            "34333231"
                                            "02" "01000000" "03000000"
                                            "214e0000"
                                            "44434241"
                                            "02" "03" "2f612f" "03" "2f622f"
                                            "54535251"
                                            "0163"
                                            "0173"
                                            "0172");

    // The alert message: both byte strings with their lengths; the hash covers the
    // content bytes only.
    const CAlert alert = SignedAlert(content);
    CDataStream ssAlert(STREAM_NETWORK, PROTOCOL_VERSION);
    ssAlert << alert;
    // One length byte each is enough, since the compact size encoding needs more only from 253 up.
    // The content here is 64 bytes and a DER signature is about 70.
    std::vector<unsigned char> vchExpected(1, (unsigned char)alert.vchMsg.size());
    vchExpected.insert(vchExpected.end(), alert.vchMsg.begin(), alert.vchMsg.end());
    vchExpected.push_back((unsigned char)alert.vchSig.size());
    vchExpected.insert(vchExpected.end(), alert.vchSig.begin(), alert.vchSig.end());
    EXPECT_EQ(std::vector<unsigned char>(ssAlert.begin(), ssAlert.end()), vchExpected);
    EXPECT_EQ(alert.GetHash(), Hash(alert.vchMsg.begin(), alert.vchMsg.end()));

    CAlert nullAlert;
    EXPECT_TRUE(nullAlert.IsNull());
    // The version is 1 even in a null alert, so it cannot be used to tell a null alert from a real
    // one.
    EXPECT_EQ(nullAlert.nVersion, 1);
    EXPECT_TRUE(nullAlert.vchMsg.empty() && nullAlert.vchSig.empty());

    const std::string strText = content.ToString();
    // Fourteen lines are the opening one, twelve fields and the closing parenthesis. strReserved
    // is the thirteenth field and is not printed, which is why strStatusBar stands directly before
    // the closing line below.
    EXPECT_EQ(std::count(strText.begin(), strText.end(), '\n'), 14);
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test.
    EXPECT_EQ(strText.rfind("CAlert(\n    nVersion     = 1\n", 0), 0u) << strText;
    EXPECT_NE(strText.find("    setCancel    = 1 3 \n"), std::string::npos);
    EXPECT_NE(strText.find("    setSubVer    = \"/a/\" \"/b/\" \n"), std::string::npos);
    EXPECT_NE(strText.find("    strStatusBar = \"s\"\n)\n"), std::string::npos);
}

TEST_F(AlertTest, OnlyTheNetworksAlertKeySigns)
{
    const CAlert alert = SignedAlert(AlertContent(1, nNow + 100, 42, "Upgrade"));

    CAlert received = Received(alert);
    // CheckSignature also decodes the content into the fields. Until it succeeds, a received alert
    // has only its byte strings, hence the ASSERT before the fields are read.
    ASSERT_TRUE(received.CheckSignature());
    EXPECT_EQ(received.nID, 1);
    EXPECT_EQ(received.nPriority, 42);
    EXPECT_EQ(received.strStatusBar, "Upgrade");

    CKey keyOther;
    keyOther.MakeNewKey(false);
    struct Case {
        const char* pszName;
        CAlert alert;
    };
    std::vector<Case> cases = {
        {"another key", Received(SignedAlert(AlertContent(1, nNow + 100), keyOther))},
        {"content changed after signing", Received(alert)},
        {"no signature", Received(alert)},
    };
    // One flipped bit changes the hash of the content, so the signature no longer matches it.
    cases[1].alert.vchMsg.back() ^= 1;
    cases[2].alert.vchSig.clear();
    for (Case& c : cases) {
        LogCapture log;
        EXPECT_FALSE(c.alert.CheckSignature()) << c.pszName;
        EXPECT_TRUE(log.Contains("ERROR: CAlert::CheckSignature() : verify signature failed\n")) << c.pszName;
        // The ID still has its null value, which shows that content with a bad signature is not
        // decoded into the fields.
        EXPECT_EQ(c.alert.nID, 0) << c.pszName;
        EXPECT_FALSE(c.alert.ProcessAlert(false)) << c.pszName;
    }
    EXPECT_TRUE(StoredIds().empty());

    // The main network has a key of its own.
    SelectParams(CChainParams::MAIN_NETWORK);
    // The key is taken from the network selected at the time of the check. The same bytes are
    // refused here and accepted two lines on, so a refusal leaves nothing behind that blocks a
    // later attempt.
    EXPECT_FALSE(Process(alert));
    SelectParams(CChainParams::REGTEST_NETWORK);
    EXPECT_TRUE(Process(alert));
    EXPECT_EQ(StoredIds(), std::vector<int>({1}));
}

TEST_F(AlertTest, InEffectUntilItsExpiration)
{
    // Expiring exactly now is expiring.
    EXPECT_FALSE(Process(SignedAlert(AlertContent(1, nNow))));
    EXPECT_TRUE(Process(SignedAlert(AlertContent(2, nNow + 1))));
    EXPECT_EQ(StoredIds(), std::vector<int>({2}));
    // A single notification: the refused alert 1 caused none.
    ASSERT_EQ(vNotified.size(), 1u);
    EXPECT_EQ(vNotified[0].second, CT_NEW);

    // The adjusted time decides, not the local clock.
    const CAlert alert3 = SignedAlert(AlertContent(3, nNow + 100));
    CAlert received = Received(alert3);
    ASSERT_TRUE(received.CheckSignature());
    EXPECT_TRUE(received.IsInEffect());
    // The clock now stands exactly at the expiration of alert 3, and it has also passed that of
    // alert 2, nNow + 1. Alert 2 nevertheless stays in the map until another alert is processed.
    SetMockTime(nNow + 100);
    EXPECT_FALSE(received.IsInEffect());
    // An expired alert applies to nobody, whatever its version range and user agents say.
    EXPECT_FALSE(received.AppliesToMe());

    // A later alert sweeps out the one that expired meanwhile.
    vNotified.clear();
    {
        LogCapture log;
        EXPECT_TRUE(Process(SignedAlert(AlertContent(4, nNow + 1000))));
        EXPECT_TRUE(log.Contains("CAlert::Expiring alert 2\n")) << log.Text();
        EXPECT_TRUE(log.Contains("CAlert::Accepted alert 4, AppliesToMe()=1\n")) << log.Text();
    }
    EXPECT_EQ(StoredIds(), std::vector<int>({4}));
    ASSERT_EQ(vNotified.size(), 2u);
    EXPECT_EQ(vNotified[0].second, CT_DELETED);
    EXPECT_EQ(vNotified[1].second, CT_NEW);

    EXPECT_TRUE(CAlert::getAlertByHash(vNotified[1].first).nID == 4);
    // Looking up the hash of a removed alert gives a null alert, so a listener told of CT_DELETED
    // can no longer fetch the content.
    EXPECT_TRUE(CAlert::getAlertByHash(vNotified[0].first).IsNull());
}

TEST_F(AlertTest, CancellingByRangeAndBySet)
{
    // With nCancel 0 and an empty setCancel, none of these seven cancels another, so all of them
    // are stored side by side.
    for (int nID = 1; nID <= 7; nID++)
        ASSERT_TRUE(Process(SignedAlert(AlertContent(nID, nNow + 1000))));
    vNotified.clear();

    CUnsignedAlert content = AlertContent(8, nNow + 1000);
    // The range covers IDs up to and including 5, and the set adds 7. Alert 6 falls between the
    // two and survives.
    content.nCancel = 5;
    content.setCancel = {7};
    {
        LogCapture log;
        ASSERT_TRUE(Process(SignedAlert(content)));
        for (int nID : {1, 2, 3, 4, 5, 7})
            EXPECT_TRUE(log.Contains(strprintf("CAlert::Cancelling alert %d\n", nID))) << nID;
        EXPECT_FALSE(log.Contains("CAlert::Cancelling alert 6\n"));
    }
    EXPECT_EQ(StoredIds(), std::vector<int>({6, 8}));
    int nDeleted = 0;
    for (const auto& item : vNotified)
        nDeleted += item.second == CT_DELETED;
    // Six deletions, for 1 to 5 and 7. The notification for alert 8 itself is CT_NEW and adds 0.
    EXPECT_EQ(nDeleted, 6);

    // An alert that a stored one cancels is refused; the sweep before it stands.
    CUnsignedAlert contentLate = AlertContent(3, nNow + 1000);
    LogCapture log;
    // ID 3 lies within the range up to 5 of the stored alert 8, so cancelling also works against
    // alerts that arrive after it.
    EXPECT_FALSE(Process(SignedAlert(contentLate)));
    EXPECT_TRUE(log.Contains("CAlert::Alert already cancelled by 8\n")) << log.Text();
    EXPECT_EQ(StoredIds(), std::vector<int>({6, 8}));
}

TEST_F(AlertTest, FinalAlertOnlyInItsExactForm)
{
    ASSERT_TRUE(Process(SignedAlert(AlertContent(10, nNow + 1000))));
    // This is ALERT_FINAL_ID - 1, the highest ID the final alert's range can cover. Together with
    // 10 it shows that the range reaches its upper end.
    ASSERT_TRUE(Process(SignedAlert(AlertContent(2147483646, nNow + 1000))));

    // The remaining fields come from AlertContent: minimum version 0, an empty setCancel and no
    // user agents. nCancel stops one short of the alert's own ID, so it does not cancel itself.
    auto Final = [] {
        CUnsignedAlert content = AlertContent(ALERT_FINAL_ID, ALERT_FINAL_ID, ALERT_FINAL_ID, ALERT_FINAL_STATUS_BAR);
        content.nCancel = ALERT_FINAL_ID - 1;
        content.nMaxVer = ALERT_FINAL_ID;
        return content;
    };
    // One field off each time.
    std::vector<CUnsignedAlert> vBad(6, Final());
    vBad[0].strStatusBar = "URGENT: Alert key compromised, upgrade required!";
    vBad[1].nExpiration = ALERT_FINAL_ID - 1;
    vBad[2].nCancel = ALERT_FINAL_ID - 2;
    vBad[3].nMinVer = 1;
    // This alert would still apply to this node, but one that names user agents does not address
    // everybody and is refused as a final alert.
    vBad[4].setSubVer = {OurSubVersion()};
    vBad[5].nPriority = ALERT_FINAL_ID - 1;
    for (size_t i = 0; i < vBad.size(); i++)
        EXPECT_FALSE(Process(SignedAlert(vBad[i]))) << i;
    // Each bad copy has a range covering 10, yet both alerts are still stored. The form must
    // therefore be checked before anything is cancelled.
    EXPECT_EQ(StoredIds(), std::vector<int>({10, 2147483646}));

    ASSERT_TRUE(Process(SignedAlert(Final())));
    EXPECT_EQ(StoredIds(), std::vector<int>({ALERT_FINAL_ID}));
    EXPECT_EQ(GetWarnings("statusbar"), ALERT_FINAL_STATUS_BAR);

    // Nothing it covers is taken afterwards, unless it cancels the final alert itself.
    LogCapture log;
    EXPECT_FALSE(Process(SignedAlert(AlertContent(5, nNow + 1000))));
    EXPECT_TRUE(log.Contains("CAlert::Alert already cancelled by 2147483647\n")) << log.Text();
    // The final alert's range covers this ID, so the order of steps decides. The new alert first
    // removes what it cancels, here 2147483647, and only then is checked against the stored
    // alerts, where nothing refuses it any more.
    CUnsignedAlert contentCancelsFinal = AlertContent(2147483646, nNow + 1000);
    contentCancelsFinal.setCancel = {ALERT_FINAL_ID};
    EXPECT_TRUE(Process(SignedAlert(contentCancelsFinal)));
    EXPECT_EQ(StoredIds(), std::vector<int>({2147483646}));
}

TEST_F(AlertTest, AppliesToVersionsAndUserAgents)
{
    CUnsignedAlert content = AlertContent(1, nNow + 1000);
    content.nMinVer = 20000;
    content.nMaxVer = 20001;
    // SignedAlert fills in the content fields too, so AppliesTo can be asked without a signature
    // check first.
    CAlert alert = SignedAlert(content);
    // Both ends of the version range are inclusive. An empty setSubVer matches any user agent, so
    // /x/ is accepted wherever the version fits.
    EXPECT_FALSE(alert.AppliesTo(19999, "/x/"));
    EXPECT_TRUE(alert.AppliesTo(20000, "/x/"));
    EXPECT_TRUE(alert.AppliesTo(20001, "/x/"));
    EXPECT_FALSE(alert.AppliesTo(20002, "/x/"));
    EXPECT_TRUE(alert.AppliesToMe());

    content.setSubVer = {"/Quarnel Core:0.16.1/"};
    EXPECT_EQ(OurSubVersion(), "/Quarnel Core:0.16.1/");
    alert = SignedAlert(content);
    EXPECT_TRUE(alert.AppliesToMe());
    // The user agent must match the whole string. The version 20001 is in range, but 0.16.0 is not
    // in the set.
    EXPECT_FALSE(alert.AppliesTo(20001, "/Quarnel Core:0.16.0/"));

    content.setSubVer = {"/Quarnel Core:0.16.0/"};
    alert = SignedAlert(content);
    EXPECT_FALSE(alert.AppliesToMe());
    EXPECT_TRUE(alert.AppliesTo(20001, "/Quarnel Core:0.16.0/"));

    // Stored, but not announced to the user.
    LogCapture log;
    // Acceptance does not depend on whether the alert applies here. Other nodes may need it, as
    // the previous check with 0.16.0 shows.
    EXPECT_TRUE(Process(alert));
    EXPECT_TRUE(log.Contains("CAlert::Accepted alert 1, AppliesToMe()=0\n"));
    EXPECT_TRUE(vNotified.empty());
    EXPECT_EQ(GetWarnings("statusbar"), "");
}

TEST_F(AlertTest, WarningsByPriority)
{
    EXPECT_EQ(GetWarnings("statusbar"), "");
    EXPECT_EQ(GetWarnings("rpc"), "");
    mapArgs["-testsafemode"] = "";
    EXPECT_EQ(GetWarnings("rpc"), "test");
    EXPECT_EQ(GetWarnings("statusbar"), "");
    mapArgs.erase("-testsafemode");

    strMiscWarning = "Warning: clock";
    EXPECT_EQ(GetWarnings("statusbar"), "Warning: clock");
    // The misc warning counts as priority 1000 and an alert must exceed that, so 1000 loses the
    // tie and 1001 below replaces the text.
    ASSERT_TRUE(Process(SignedAlert(AlertContent(1, nNow + 1000, 1000, "Priority 1000"))));
    EXPECT_EQ(GetWarnings("statusbar"), "Warning: clock");
    ASSERT_TRUE(Process(SignedAlert(AlertContent(2, nNow + 1000, 1001, "Priority 1001"))));
    EXPECT_EQ(GetWarnings("statusbar"), "Priority 1001");
    // A higher one wins; alerts never reach the RPC text.
    ASSERT_TRUE(Process(SignedAlert(AlertContent(3, nNow + 1000, 5000, "Priority 5000"))));
    EXPECT_EQ(GetWarnings("statusbar"), "Priority 5000");
    EXPECT_EQ(GetWarnings("rpc"), "");

    // With the misc warning gone, only a stored alert could still supply a text, so the empty
    // result below is down to expiry.
    strMiscWarning = "";
    SetMockTime(nNow + 1000);
    // Expired but still stored: not shown.
    EXPECT_EQ(GetWarnings("statusbar"), "");

    // An unknown name is a caller's mistake and throws instead of returning an empty text, which
    // would read as no warning.
    EXPECT_THROW(GetWarnings("gui"), std::logic_error);
}

// The command refers to the alert text as the shell's first positional parameter, $1. Expanded
// inside double quotes, its value is neither split into words nor parsed as shell code.
TEST_F(AlertTest, NotifyCommandReferencesTheTextInsteadOfHoldingIt)
{
    struct Case {
        const char* pszTemplate;
        const char* pszCommand;
    };
    // The replacement depends on the quotes around %s. Unquoted it becomes "$1"; in single quotes
    // these are closed, "$1" inserted and they are reopened; in double quotes it becomes '$1',
    // whose apostrophes are plain characters there. The apostrophe in it's opens no quotes because
    // it stands in double quotes, and neither does an escaped one. An escaped percent sign is no
    // reference.
    const Case cases[] = {
        {"echo %s", "echo \"$1\""},
        {"echo '%s' and %s", "echo ''\"$1\"'' and \"$1\""},
        {"echo \"%s\"", "echo \"'$1'\""},
        {"echo \"it's %s\" '\"' %s", "echo \"it's '$1'\" '\"' \"$1\""},
        {"echo \\%s \\'%s", "echo \\%s \\'\"$1\""},
        {"no reference", "no reference"},
        {"%s%", "\"$1\"%"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatAlertNotifyCommand(c.pszTemplate), c.pszCommand) << c.pszTemplate;
}

TEST_F(AlertTest, NotifyCommandGetsTheSanitizedTextAndNothingElse)
{
    // mkdtemp writes the generated name over the X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char szDir[] = "/tmp/alertnotifyXXXXXX";
    ASSERT_NE(mkdtemp(szDir), nullptr);
    const boost::filesystem::path dir(szDir);
    const std::string strOut = (dir / "out").string();
    const std::string strPwned = (dir / "pwned").string();
    auto ReadOut = [&] {
        std::ifstream file(strOut);
        std::string strLine;
        std::getline(file, strLine);
        return strLine;
    };

    // Two references in one command; apostrophe, dollar sign and exclamation mark go.
    mapArgs["-alertnotify"] = "echo %s \"%s\" > " + strOut;
    ASSERT_TRUE(Process(SignedAlert(AlertContent(1, nNow + 1000, 100, "It's $5 now!"))));
    EXPECT_EQ(ReadOut(), "Its 5 now 'Its 5 now'");

    // A text that would end the command if it were pasted into it, whichever quotes the
    // operator put around the reference.
    const std::string strAttack = "x; touch " + strPwned + "; echo ";
    // A new ID in each round makes each alert a distinct record.
    int nID = 2;
    for (const std::string& strTemplate : {"echo %s > " + strOut, "echo '%s' > " + strOut, "echo \"%s\" > " + strOut}) {
        mapArgs["-alertnotify"] = strTemplate;
        ASSERT_TRUE(Process(SignedAlert(AlertContent(nID++, nNow + 1000, 100, strAttack)))) << strTemplate;
        // The semicolon survives the sanitizing, so only the way the text is passed keeps it from
        // ending the command. Finding it in the output shows that the command ran and got the
        // text; the missing file alone would not.
        EXPECT_NE(ReadOut().find("x; touch "), std::string::npos) << strTemplate;
        EXPECT_FALSE(boost::filesystem::exists(strPwned)) << strTemplate;
    }

    // Only for alerts that apply to this node.
    boost::filesystem::remove(strOut);
    mapArgs["-alertnotify"] = "echo %s > " + strOut;
    CUnsignedAlert content = AlertContent(10, nNow + 1000);
    content.setSubVer = {"/Other:1.0/"};
    ASSERT_TRUE(Process(SignedAlert(content)));
    EXPECT_FALSE(boost::filesystem::exists(strOut));

    // A failing command is only logged.
    mapArgs["-alertnotify"] = "exit 3";
    LogCapture log;
    ASSERT_TRUE(Process(SignedAlert(AlertContent(11, nNow + 1000))));
    // system returns a wait status with the exit code in its second byte: 3 * 256 = 768. The alert
    // is accepted all the same.
    EXPECT_TRUE(log.Contains("runCommand error: system(exit 3) returned 768\n")) << log.Text();

    boost::filesystem::remove_all(dir);
}

TEST_F(AlertTest, NotifyCommandOnItsOwnThread)
{
    char szDir[] = "/tmp/alertnotifyXXXXXX";
    ASSERT_NE(mkdtemp(szDir), nullptr);
    const std::string strOut = std::string(szDir) + "/out";
    // The output is written under another name and then renamed. Within one directory a rename is
    // atomic, so once the polling loop sees the file, its content is complete.
    mapArgs["-alertnotify"] = "echo %s > " + strOut + ".tmp && mv " + strOut + ".tmp " + strOut;
    CAlert received = Received(SignedAlert(AlertContent(1, nNow + 1000, 100, "threaded")));
    ASSERT_TRUE(received.ProcessAlert(/*fThread=*/true));
    bool fDone = false;
    // ProcessAlert may return before the command is done, so the test polls, at most 500 times 10
    // ms or about five seconds.
    for (int i = 0; i < 500 && !fDone; i++) {
        fDone = boost::filesystem::exists(strOut);
        if (!fDone)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(fDone);
    std::ifstream file(strOut);
    std::string strLine;
    std::getline(file, strLine);
    EXPECT_EQ(strLine, "threaded");
    boost::filesystem::remove_all(szDir);
}

} // namespace
