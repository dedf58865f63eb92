/*
 * Turns a signed message into a stored alert and answers what warning applies now. ProcessAlert
 * drives it: CheckSignature verifies the raw bytes and decodes them into the content fields, the
 * alert then prunes mapAlerts, is tested against what remains, and is stored under its hash.
 * Validity is not stored but computed from the adjusted time at each call, so Cancels, AppliesTo
 * and GetWarnings can change their answer without a new message. The map is shared state, read and
 * changed here under cs_mapAlerts.
 */
#include "alert.h"

#include "chainparams.h"
#include "hash.h"
#include "key.h"
#include "strprintf.h"
#include "timedata.h"
#include "ui_interface.h"
#include "util.h"
#include "utilstrencodings.h"
#include "version.h"

#include <stdexcept>
#include <system_error>
#include <thread>

// Expired entries are removed when a later alert passes through ProcessAlert, not by a timer, so
// readers have to test IsInEffect themselves, directly or through AppliesToMe.
std::map<uint256, CAlert> mapAlerts;
CCriticalSection cs_mapAlerts;

void CUnsignedAlert::SetNull()
{
    nVersion = 1;
    nRelayUntil = 0;
    nExpiration = 0;
    nID = 0;
    nCancel = 0;
    setCancel.clear();
    nMinVer = 0;
    nMaxVer = 0;
    setSubVer.clear();
    nPriority = 0;

    strComment.clear();
    strStatusBar.clear();
    strReserved.clear();
}

std::string CUnsignedAlert::ToString() const
{
    std::string strSetCancel;
    for (int n : setCancel)
        strSetCancel += strprintf("%d ", n);
    std::string strSetSubVer;
    for (const std::string& str : setSubVer)
        strSetSubVer += "\"" + str + "\" ";
    return strprintf("CAlert(\n"
                     "    nVersion     = %d\n"
                     "    nRelayUntil  = %d\n"
                     "    nExpiration  = %d\n"
                     "    nID          = %d\n"
                     "    nCancel      = %d\n"
                     "    setCancel    = %s\n"
                     "    nMinVer      = %d\n"
                     "    nMaxVer      = %d\n"
                     "    setSubVer    = %s\n"
                     "    nPriority    = %d\n"
                     "    strComment   = \"%s\"\n"
                     "    strStatusBar = \"%s\"\n"
                     ")\n",
                     nVersion, nRelayUntil, nExpiration, nID, nCancel, strSetCancel, nMinVer, nMaxVer, strSetSubVer,
                     nPriority, strComment, strStatusBar);
}

void CAlert::SetNull()
{
    // The qualified name reaches the base version; a plain SetNull() here would call itself
    // without end.
    CUnsignedAlert::SetNull();
    vchMsg.clear();
    vchSig.clear();
}

uint256 CAlert::GetHash() const
{
    // The signature is left out, so the same message under two different signatures has one hash
    // and takes one place in mapAlerts.
    return Hash(vchMsg.begin(), vchMsg.end());
}

bool CAlert::IsInEffect() const
{
    return GetAdjustedTime() < nExpiration;
}

bool CAlert::Cancels(const CAlert& alert) const
{
    if (!IsInEffect())
        return false; // an expired alert cancels nothing
    // With nCancel = 5 and setCancel = {9}, ids 3, 5 and 9 are cancelled, 7 is not.
    return alert.nID <= nCancel || setCancel.count(alert.nID);
}

bool CAlert::AppliesTo(int nVersionIn, const std::string& strSubVerIn) const
{
    return IsInEffect() && nMinVer <= nVersionIn && nVersionIn <= nMaxVer &&
           (setSubVer.empty() || setSubVer.count(strSubVerIn));
}

bool CAlert::AppliesToMe() const
{
    return AppliesTo(PROTOCOL_VERSION, FormatSubVersion(CLIENT_NAME, CLIENT_VERSION, std::vector<std::string>()));
}

bool CAlert::IsWellFormedFinalAlert() const
{
    // nCancel is one below the alert's own id, so it covers every other id but does not cancel
    // itself.
    return nExpiration == ALERT_FINAL_ID && nCancel == ALERT_FINAL_ID - 1 && nMinVer == 0 && nMaxVer == ALERT_FINAL_ID &&
           setSubVer.empty() && nPriority == ALERT_FINAL_ID && strStatusBar == ALERT_FINAL_STATUS_BAR;
}

bool CAlert::CheckSignature()
{
    const CPubKey key(Params().AlertPublicKey());
    if (!key.Verify(Hash(vchMsg.begin(), vchMsg.end()), vchSig))
        return error("CAlert::CheckSignature() : verify signature failed");

    // The content is trusted only as the key holder signed it.
    CDataStream sMsg(vchMsg, STREAM_NETWORK, PROTOCOL_VERSION);
    // The cast selects the base class's serialization, which reads the content fields. Without it
    // CAlert's own would run and try to read vchMsg and vchSig out of the message.
    sMsg >> *(CUnsignedAlert*)this;
    return true;
}

CAlert CAlert::getAlertByHash(const uint256& hash)
{
    LOCK(cs_mapAlerts);
    std::map<uint256, CAlert>::const_iterator it = mapAlerts.find(hash);
    if (it != mapAlerts.end())
        return it->second;
    return CAlert();
}

std::string AlertNotifyText(const std::string& strStatusBar)
{
    return SanitizeString(strStatusBar);
}

std::string FormatAlertNotifyCommand(const std::string& strTemplate)
{
    // Which quotes surround each "%s" decides how the reference to $1 is written; the
    // text itself never appears in the command, so a mistaken guess here could only
    // change how the text is split into words, never what runs.
    enum { UNQUOTED, IN_SINGLE, IN_DOUBLE } quote = UNQUOTED;
    std::string strCmd;
    for (size_t i = 0; i < strTemplate.size(); i++) {
        const char c = strTemplate[i];
        if (c == '%' && i + 1 < strTemplate.size() && strTemplate[i + 1] == 's') {
            // Outside quotes, notify %s becomes notify "$1". Within single quotes the shell would
            // not expand $1, so '%s' becomes ''"$1"'': close the quote, expand in double quotes,
            // reopen. Within double quotes $1 expands already and the added single quotes are
            // literal characters, so "%s" becomes "'$1'".
            if (quote == UNQUOTED)
                strCmd += "\"$1\"";
            else if (quote == IN_SINGLE)
                strCmd += "'\"$1\"'";
            else
                strCmd += "'$1'";
            i++;
            continue;
        }
        strCmd += c;
        // The escaped character skips both the "%s" test and the quote tracking: \" does not open
        // a quote, and \%s stays as written. Within single quotes the shell takes a backslash
        // literally, hence the exception.
        if (c == '\\' && quote != IN_SINGLE && i + 1 < strTemplate.size()) {
            strCmd += strTemplate[++i]; // an escaped character is taken as it is
        } else if (c == '\'' && quote != IN_DOUBLE) {
            quote = quote == IN_SINGLE ? UNQUOTED : IN_SINGLE;
        } else if (c == '"' && quote != IN_SINGLE) {
            quote = quote == IN_DOUBLE ? UNQUOTED : IN_DOUBLE;
        }
    }
    return strCmd;
}

// Runs -alertnotify for the alert's text, on a detached thread when fThread is set.
static void RunAlertNotify(const std::string& strStatusBar, bool fThread)
{
    const std::string strTemplate = GetArg("-alertnotify", "");
    if (strTemplate.empty())
        return;
    const std::string strCmd = FormatAlertNotifyCommand(strTemplate);
    const std::vector<std::string> vArgs(1, AlertNotifyText(strStatusBar));
    if (!fThread) {
        runCommand(strCmd, vArgs);
        return;
    }
    try {
        // Captured by value, because the detached thread can outlive this function's locals.
        std::thread([strCmd, vArgs] { runCommand(strCmd, vArgs); }).detach();
    } catch (const std::system_error& e) {
        // The alert stands whether or not the operator's command could be started.
        LogPrintf("CAlert::ProcessAlert: cannot start -alertnotify: %s\n", e.what());
    }
}

bool CAlert::ProcessAlert(bool fThread)
{
    // Has to come first: the checks below read fields that CheckSignature fills from the signed
    // bytes.
    if (!CheckSignature())
        return false;
    if (!IsInEffect())
        return false;
    // A compromised key can only send this one text as the final alert.
    if (nID == ALERT_FINAL_ID && !IsWellFormedFinalAlert())
        return false;

    bool fAppliesToMe;
    {
        // One lock spans pruning, the cancellation test and the insertion, so no other thread can
        // store a cancelling alert between the test and the insert.
        LOCK(cs_mapAlerts);
        // Cancel what this alert cancels, and drop what expired meanwhile.
        for (std::map<uint256, CAlert>::iterator it = mapAlerts.begin(); it != mapAlerts.end();) {
            const CAlert& alert = it->second;
            if (Cancels(alert)) {
                LogPrintf("CAlert::Cancelling alert %d\n", alert.nID);
                // Notify before erasing, since it->first and alert refer into the entry. The it++
                // below moves the iterator on before its old position becomes invalid.
                uiInterface.NotifyAlertChanged(it->first, CT_DELETED);
                mapAlerts.erase(it++);
            } else if (!alert.IsInEffect()) {
                LogPrintf("CAlert::Expiring alert %d\n", alert.nID);
                uiInterface.NotifyAlertChanged(it->first, CT_DELETED);
                mapAlerts.erase(it++);
            } else {
                ++it;
            }
        }

        // The reverse test: a stored alert with nCancel = 10 refuses a new one with id 7. Expired
        // entries are already gone, and removals made above stand even when the new alert is
        // refused.
        for (const std::pair<const uint256, CAlert>& item : mapAlerts) {
            if (item.second.Cancels(*this)) {
                LogPrintf("CAlert::Alert already cancelled by %d\n", item.second.nID);
                return false;
            }
        }

        // insert leaves an entry with the same hash as it is.
        mapAlerts.insert(std::make_pair(GetHash(), *this));
        fAppliesToMe = AppliesToMe();
        if (fAppliesToMe) {
            uiInterface.NotifyAlertChanged(GetHash(), CT_NEW);
            RunAlertNotify(strStatusBar, fThread);
        }
    }

    LogPrintf("CAlert::Accepted alert %d, AppliesToMe()=%d\n", nID, fAppliesToMe);
    return true;
}

std::string GetWarnings(const std::string& strFor)
{
    if (strFor != "statusbar" && strFor != "rpc")
        throw std::logic_error("GetWarnings() : invalid parameter");

    const std::string strRPC = GetBoolArg("-testsafemode", false) ? "test" : "";

    int nPriority = 0;
    std::string strStatusBar;
    const std::string strMisc = strMiscWarning.get();
    if (!strMisc.empty()) {
        nPriority = 1000;
        strStatusBar = strMisc;
    }

    {
        LOCK(cs_mapAlerts);
        for (const std::pair<const uint256, CAlert>& item : mapAlerts) {
            const CAlert& alert = item.second;
            // The strict comparison means an alert of priority 1000 does not displace the misc
            // warning but 1001 does, equal priorities keep the first in hash order, and an alert
            // of priority 0 or less is not shown.
            if (alert.AppliesToMe() && alert.nPriority > nPriority) {
                nPriority = alert.nPriority;
                strStatusBar = alert.strStatusBar;
            }
        }
    }

    return strFor == "statusbar" ? strStatusBar : strRPC;
}
