/*
 * Turns a list of wallet outputs into the set of coins that pays a target value.
 * SelectCoinsFromOutputs shuffles and filters the list, then splits it into small candidates and
 * the one smallest larger coin, returning early when a single coin or the sum of the small ones
 * settles the matter. Otherwise ApproximateBestSubset searches the small candidates by random
 * trial, and its best total is weighed against the larger coin. The search needs candidates that
 * together reach the target, which the early returns ensure.
 */
#include "coinselection.h"

#include "random.h"
#include "strprintf.h"
#include "util.h"
#include "utilstrencodings.h"
#include "wallettx.h"

#include <algorithm>
#include <limits>

int64_t COutput::Value() const
{
    return ptxWallet->vout[nOutIndex].nValue;
}

std::string COutput::ToString() const
{
    return strprintf("COutput(%s, %d, %d) [%s]", ptxWallet->GetHash().ToString(), nOutIndex, nConfirmDepth,
                     FormatMoney(Value()));
}

void ApproximateBestSubset(const std::vector<CCoinCandidate>& vValue, int64_t nTotalLower, int64_t nTargetValue,
                           std::vector<char>& vfBest, int64_t& nBest, int nIterations)
{
    // The rounds read values only; a flat copy keeps them in cache.
    std::vector<int64_t> vAmounts(vValue.size());
    for (size_t i = 0; i < vValue.size(); i++)
        vAmounts[i] = vValue[i].first;

    std::vector<char> vfIncluded;
    // Taking every candidate is the fallback answer, valid only because the caller has checked
    // that nTotalLower reaches the target.
    vfBest.assign(vValue.size(), true);
    nBest = nTotalLower;

    seed_insecure_rand();

    for (int nRep = 0; nRep < nIterations && nBest != nTargetValue; nRep++) {
        vfIncluded.assign(vValue.size(), false);
        int64_t nTotal = 0;
        bool fReachedTarget = false;
        // The second pass runs only if the random half fell short. Take values 7, 5, 3 and target
        // 8, with only the 5 drawn at first: the second pass adds 7 for a total of 12 and records
        // it, takes 7 out again, then adds 3 and records the exact 8.
        for (int nPass = 0; nPass < 2 && !fReachedTarget; nPass++) {
            for (size_t i = 0; i < vAmounts.size(); i++) {
                // The first pass takes a random half, the second fills up what it left.
                if (nPass == 0 ? (insecure_rand_next() & 1) != 0 : !vfIncluded[i]) {
                    nTotal += vAmounts[i];
                    vfIncluded[i] = true;
                    if (nTotal >= nTargetValue) {
                        fReachedTarget = true;
                        if (nTotal < nBest) {
                            nBest = nTotal;
                            // The flags are copied while coin i is still marked, so they match
                            // nBest; the removal below affects only the continuing walk.
                            vfBest = vfIncluded;
                        }
                        // Without it the walk may still find a closer total further on.
                        nTotal -= vAmounts[i];
                        vfIncluded[i] = false;
                    }
                }
            }
        }
    }
}

bool SelectCoinsFromOutputs(int64_t nTargetValue, unsigned int nSpendTime, int nConfMine, int nConfTheirs,
                            std::vector<COutput> vCoins,
                            const std::function<bool(const CWalletTx&)>& fnSpendsFromWallet,
                            CSelectedCoinSet& setCoinsRet, int64_t& nValueRet)
{
    setCoinsRet.clear();
    nValueRet = 0;

    // The smallest output above target + one cent less one unit.
    std::pair<int64_t, CSelectedCoin> coinLowestLarger(std::numeric_limits<int64_t>::max(),
                                                       CSelectedCoin(nullptr, 0));
    std::vector<CCoinCandidate> vValue;
    int64_t nTotalLower = 0;

    // Shuffled, so that which of several fitting coins gets spent does not follow the
    // wallet's order.
    for (size_t i = 1; i < vCoins.size(); i++)
        std::swap(vCoins[i], vCoins[GetRandInt((int)i + 1)]);

    for (const COutput& output : vCoins) {
        const CWalletTx* pcoin = output.ptxWallet;
        // The required depth depends on who funded the transaction, so the test is made anew for
        // each output.
        if (output.nConfirmDepth < (fnSpendsFromWallet(*pcoin) ? nConfMine : nConfTheirs))
            continue;
        if (pcoin->nTime > nSpendTime)
            continue;

        const int64_t n = pcoin->vout[output.nOutIndex].nValue;
        const CCoinCandidate coin(n, CSelectedCoin(pcoin, (unsigned int)output.nOutIndex));

        // Nothing has been inserted yet at this point, so an exact match is returned as the only
        // coin.
        if (n == nTargetValue) {
            setCoinsRet.insert(coin.second);
            nValueRet = coin.first;
            return true;
        } else if (n < nTargetValue + COIN_SELECTION_CENT) {
            // Candidates may exceed the target by less than a cent: for a target of 5000000, a
            // coin of 5999999 lands here, while one of 6000000 competes as the larger coin.
            vValue.push_back(coin);
            nTotalLower += n;
        } else if (n < coinLowestLarger.first) {
            coinLowestLarger = coin;
        }
    }

    if (nTotalLower == nTargetValue) {
        for (const CCoinCandidate& coin : vValue) {
            setCoinsRet.insert(coin.second);
            nValueRet += coin.first;
        }
        return true;
    }

    if (nTotalLower < nTargetValue) {
        // A null transaction pointer marks that no larger coin was met, so the eligible outputs
        // cannot pay the target.
        if (coinLowestLarger.second.first == nullptr)
            return false;
        setCoinsRet.insert(coinLowestLarger.second);
        nValueRet += coinLowestLarger.first;
        return true;
    }

    // Largest first lets the walk overshoot with big coins early and close the remaining gap with
    // smaller ones. The flags in vfBest refer to this order, so vValue must not be rearranged
    // afterwards.
    std::sort(vValue.begin(), vValue.end(),
              [](const CCoinCandidate& a, const CCoinCandidate& b) { return a.first > b.first; });

    std::vector<char> vfBest;
    int64_t nBest;
    ApproximateBestSubset(vValue, nTotalLower, nTargetValue, vfBest, nBest);
    // A total just above the target would leave change below a cent; aim a cent higher.
    if (nBest != nTargetValue && nTotalLower >= nTargetValue + COIN_SELECTION_CENT)
        ApproximateBestSubset(vValue, nTotalLower, nTargetValue + COIN_SELECTION_CENT, vfBest, nBest);

    // The larger coin wins if the subset would leave change below a cent, or if it costs no more
    // than the subset. For a target of 5000000, a subset of 5400000 loses even to a coin of
    // 9000000; a subset of 6500000 beats that coin but loses to one of 6200000.
    if (coinLowestLarger.second.first != nullptr &&
        ((nBest != nTargetValue && nBest < nTargetValue + COIN_SELECTION_CENT) || coinLowestLarger.first <= nBest)) {
        setCoinsRet.insert(coinLowestLarger.second);
        nValueRet += coinLowestLarger.first;
    } else {
        std::string strLog = "SelectCoins() best subset: ";
        for (size_t i = 0; i < vValue.size(); i++) {
            if (vfBest[i]) {
                setCoinsRet.insert(vValue[i].second);
                nValueRet += vValue[i].first;
                strLog += strprintf("%s ", FormatMoney(vValue[i].first));
            }
        }
        LogPrint("selectcoins", "%stotal %s\n", strLog, FormatMoney(nBest));
    }
    return true;
}
