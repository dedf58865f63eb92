// Network alerts: a text for the status bar that the holder of the network's alert key
// signs and peers pass on, with a priority, a validity period, the protocol versions and
// user agents it concerns, and the earlier alerts it cancels. This file checks an
// alert's signature against the chain parameters' alert key, keeps the alerts in force
// in mapAlerts, tells the user interface when one arrives or goes, runs -alertnotify and
// builds the warning texts (GetWarnings) that the status bar and the RPC layer show.
//
// Alerts live in memory only. Passing one on to a peer (CAlert::RelayTo) belongs to
// message handling, which owns the peers: it is declared here with the alert and
// defined there (msgalert.cpp); nothing in the chain calls it.
//
// Thread-safety: cs_mapAlerts guards mapAlerts and every peer's setAlertKnown. It comes
// after cs_main and cs_vNodes and before a peer's cs_vSend; ProcessAlert holds it while
// it notifies the user interface and while it runs -alertnotify without a thread.
#ifndef QUARNEL_ALERT_H
#define QUARNEL_ALERT_H

#include "serialize.h"
#include "sync.h"
#include "uint256.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

class CNode;

// The alert with this id cancels every other alert; it is taken only in the one form
// below (IsWellFormedFinalAlert), so a compromised key can do no more than say so.
static const int ALERT_FINAL_ID = 2147483647;
static const char* const ALERT_FINAL_STATUS_BAR = "URGENT: Alert key compromised, upgrade required";

// The signed content of an alert. Encoded with the network stream type and
// PROTOCOL_VERSION into the alert's message bytes.
class CUnsignedAlert
{
public:
    int nVersion;
    int64_t nRelayUntil; // relayed even to peers it does not concern until then
    int64_t nExpiration; // in force while the adjusted time is below it; 0: null alert
    int nID;
    int nCancel;             // cancels every alert with an id up to this
    std::set<int> setCancel; // and these
    int nMinVer;             // protocol versions it applies to
    int nMaxVer;
    std::set<std::string> setSubVer; // user agents it applies to; empty: all
    int nPriority;                   // the highest wins the status bar

    std::string strComment;   // not shown
    std::string strStatusBar; // shown and passed to -alertnotify
    std::string strReserved;  // carried and signed, never used

    CUnsignedAlert() { SetNull(); }

    IMPLEMENT_SERIALIZE(
        READWRITE(this->nVersion);
        READWRITE(nRelayUntil);
        READWRITE(nExpiration);
        READWRITE(nID);
        READWRITE(nCancel);
        READWRITE(setCancel);
        READWRITE(nMinVer);
        READWRITE(nMaxVer);
        READWRITE(setSubVer);
        READWRITE(nPriority);
        READWRITE(strComment);
        READWRITE(strStatusBar);
        READWRITE(strReserved);)

    // Every field 0 or empty, nVersion 1.
    void SetNull();

    // Fourteen lines for diagnostics; the reserved string is left out.
    std::string ToString() const;
};

// A signed alert: the content, its encoding (vchMsg) and the signature over the double
// SHA-256 of the encoding (vchSig). The content fields are trusted only once
// CheckSignature has filled them from vchMsg.
class CAlert : public CUnsignedAlert
{
public:
    std::vector<unsigned char> vchMsg;
    std::vector<unsigned char> vchSig;

    CAlert() { SetNull(); }

    // The "alert" message's payload.
    IMPLEMENT_SERIALIZE(
        READWRITE(vchMsg);
        READWRITE(vchSig);)

    void SetNull();
    bool IsNull() const { return nExpiration == 0; }
    // The double SHA-256 of vchMsg: the alert's key in mapAlerts and in peers' known sets.
    uint256 GetHash() const;
    // The adjusted time is below nExpiration.
    bool IsInEffect() const;
    // This alert is in effect and names the other's id in nCancel or setCancel.
    bool Cancels(const CAlert& alert) const;
    // In effect, nMinVer <= nVersionIn <= nMaxVer, and strSubVerIn listed in setSubVer
    // unless that is empty.
    bool AppliesTo(int nVersionIn, const std::string& strSubVerIn) const;
    // AppliesTo with our protocol version and user agent.
    bool AppliesToMe() const;
    // An id of ALERT_FINAL_ID is taken only with these exact fields.
    bool IsWellFormedFinalAlert() const;

    // Verifies vchSig against the network's alert key and, when it holds, decodes vchMsg
    // into the content fields. A vchMsg that ends early throws the stream's failure.
    bool CheckSignature();
    // Checks the alert (signature, in effect, the final alert's form); removes the stored
    // alerts it cancels and those expired; refuses it when a stored alert cancels it;
    // stores it, and when it applies to us tells the user interface and runs
    // -alertnotify (on a thread of its own with fThread). True when it was accepted.
    // Takes cs_mapAlerts.
    bool ProcessAlert(bool fThread);

    // Queues the alert to the peer once, when it is in effect, the peer finished its
    // version message, and the alert applies to the peer or to us or is still within
    // nRelayUntil; the hash joins the peer's setAlertKnown even when it is not sent.
    // True when it was queued. Takes cs_mapAlerts, then the peer's cs_vSend. Defined by
    // message handling.
    bool RelayTo(CNode* pnode) const;

    // A copy of the stored alert with this hash, or a null alert.
    static CAlert getAlertByHash(const uint256& hash);
};

// The alerts accepted and still in force, by hash.
extern std::map<uint256, CAlert> mapAlerts; // guarded by cs_mapAlerts
extern CCriticalSection cs_mapAlerts;

// The -alertnotify command for an alert text: every "%s" of strTemplate stands for the
// text, which the shell receives as its first positional parameter ($1) instead of as
// part of the command, so no text can change what the command does. Where "%s" is
// unquoted or inside single quotes it yields the text as one word; inside double quotes
// the text between single quotes.
std::string FormatAlertNotifyCommand(const std::string& strTemplate);
// strStatusBar with only the characters SanitizeString keeps.
std::string AlertNotifyText(const std::string& strStatusBar);

// The warning for "statusbar" (the misc warning at priority 1000, or the alert of
// highest priority above it that applies to us) or for "rpc" ("test" under
// -testsafemode, else empty). Any other argument is a programming error
// (std::logic_error).
std::string GetWarnings(const std::string& strFor);

#endif // QUARNEL_ALERT_H
