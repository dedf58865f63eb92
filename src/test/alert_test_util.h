// Alerts signed as the alert key's holder would sign them: with the test network's
// private key kept in the test data (the regression-test network shares that key).
#ifndef QUARNEL_TEST_ALERT_TEST_UTIL_H
#define QUARNEL_TEST_ALERT_TEST_UTIL_H

#include "alert.h"
#include "hash.h"
#include "key.h"
#include "serialize.h"
#include "utilstrencodings.h"

#include "data/testnet_alert_key.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace alert_test
{

inline CKey TestNetAlertKey()
{
    const std::vector<unsigned char> vchSecret = ParseHex(pszTestNetAlertSecret);
    CKey key;
    key.SetFromSecret(vchSecret.begin(), vchSecret.end(), false);
    return key;
}

// Content in force until nExpiration for every version and user agent, relayed only
// while it applies.
inline CUnsignedAlert AlertContent(int nID, int64_t nExpiration, int nPriority = 100, const std::string& strStatusBar = "Test alert")
{
    CUnsignedAlert content;
    content.nRelayUntil = 0;
    content.nExpiration = nExpiration;
    content.nID = nID;
    content.nCancel = 0;
    content.nMinVer = 0;
    content.nMaxVer = 999999;
    content.nPriority = nPriority;
    content.strComment = "comment";
    content.strStatusBar = strStatusBar;
    return content;
}

// The content encoded and signed with key; the content fields are set as well.
inline CAlert SignedAlert(const CUnsignedAlert& content, const CKey& key = TestNetAlertKey())
{
    CAlert alert;
    (CUnsignedAlert&)alert = content;
    CDataStream ss(STREAM_NETWORK, PROTOCOL_VERSION);
    ss << content;
    alert.vchMsg.assign(ss.begin(), ss.end());
    EXPECT_TRUE(key.Sign(Hash(alert.vchMsg.begin(), alert.vchMsg.end()), alert.vchSig));
    return alert;
}

// An alert as it arrives from a peer: only the two byte strings, the content unread.
inline CAlert Received(const CAlert& alert)
{
    CAlert received;
    received.vchMsg = alert.vchMsg;
    received.vchSig = alert.vchSig;
    return received;
}

} // namespace alert_test

#endif // QUARNEL_TEST_ALERT_TEST_UTIL_H
