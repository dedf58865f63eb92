#include "msgalert.h"

#include "alert.h"
#include "net.h"
#include "timedata.h"

bool CAlert::RelayTo(CNode* pnode) const
{
    if (!IsInEffect() || pnode->nVersion == 0)
        return false;
    {
        // Known even when it is not sent below: offered once per peer.
        LOCK(cs_mapAlerts);
        if (!pnode->setAlertKnown.insert(GetHash()).second)
            return false;
    }
    if (AppliesTo(pnode->nVersion, pnode->strSubVer) || AppliesToMe() || GetAdjustedTime() < nRelayUntil) {
        pnode->PushMessage("alert", *this);
        return true;
    }
    return false;
}

bool ProcessAlertMessage(CNode* pfrom, CDataStream& vRecv, int64_t)
{
    CAlert alert;
    vRecv >> alert;

    const uint256 hashAlert = alert.GetHash();
    {
        LOCK(cs_mapAlerts);
        if (pfrom->setAlertKnown.count(hashAlert))
            return true;
    }
    if (alert.ProcessAlert(/*fThread=*/true)) {
        {
            LOCK(cs_mapAlerts);
            pfrom->setAlertKnown.insert(hashAlert);
        }
        LOCK(cs_vNodes);
        for (CNode* pnode : vNodes)
            alert.RelayTo(pnode);
    } else {
        // Invalid, expired or cancelled: a peer that keeps sending such is banned soon.
        pfrom->Misbehaving(ALERT_REFUSED_SCORE);
    }
    return true;
}

void RelayAlertsTo(CNode* pnode)
{
    LOCK(cs_mapAlerts);
    for (const std::pair<const uint256, CAlert>& item : mapAlerts)
        item.second.RelayTo(pnode);
}
