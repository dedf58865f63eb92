// The user's choice of coins for one payment (CCoinControl): the outputs to spend and
// where change goes. The desktop program's coin-control dialog owns and edits it; the
// wallet only reads it while it creates a transaction.
#ifndef QUARNEL_COINCONTROL_H
#define QUARNEL_COINCONTROL_H

#include "core.h"
#include "standard.h"

#include <set>
#include <vector>

class CCoinControl
{
public:
    // Where change goes; CNoDestination: to a fresh key of the key pool.
    CTxDestination destCustomChange;

    CCoinControl() { SetNull(); }

    void SetNull()
    {
        destCustomChange = CNoDestination();
        setChosenCoins.clear();
    }
    void Reset() { SetNull(); }

    // An empty choice means no filter: any coin may be spent.
    bool HasChosen() const { return !setChosenCoins.empty(); }
    bool IsChosen(const uint256& hash, unsigned int n) const { return setChosenCoins.count(COutPoint(hash, n)) > 0; }
    void Choose(const COutPoint& output) { setChosenCoins.insert(output); }
    void Unchoose(const COutPoint& output) { setChosenCoins.erase(output); }
    void UnchooseAll() { setChosenCoins.clear(); }
    // In the set's order: by transaction hash, then output index.
    void ListChosen(std::vector<COutPoint>& vOutpoints) const
    {
        vOutpoints.assign(setChosenCoins.begin(), setChosenCoins.end());
    }

private:
    std::set<COutPoint> setChosenCoins;
};

#endif // QUARNEL_COINCONTROL_H
