// Coin selection: which of the wallet's spendable outputs (COutput) pay for a target
// value. The search prefers one output of exactly the target, then all small outputs
// when they add up to it exactly, then the better of a randomised subset close to the
// target and the smallest single output above it. The wallet lists its outputs and
// picks the confirmation policies (CWallet::AvailableCoins, SelectCoins,
// SelectCoinsMinConf); the search itself reads only the outputs handed to it.
//
// Records hold plain pointers into the wallet's transaction map: they are made and
// dropped while the caller holds cs_main and cs_wallet.
#ifndef QUARNEL_COINSELECTION_H
#define QUARNEL_COINSELECTION_H

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class CWalletTx;

// One spendable output of the wallet.
class COutput
{
public:
    // Not owned: an entry of the wallet's transaction map.
    const CWalletTx* ptxWallet;
    int nOutIndex;
    // The transaction's depth when the record was made (0: only in the memory pool).
    int nConfirmDepth;

    COutput(const CWalletTx* ptxWalletIn, int nOutIndexIn, int nConfirmDepthIn)
        : ptxWallet(ptxWalletIn), nOutIndex(nOutIndexIn), nConfirmDepth(nConfirmDepthIn)
    {
    }

    int64_t Value() const;
    // "COutput(<hash>, <index>, <depth>) [<value>]".
    std::string ToString() const;
};

// A selected coin: its transaction and output index. Sets of them are ordered by the
// transaction object's address, then the index; a created transaction's inputs follow
// that order.
typedef std::pair<const CWalletTx*, unsigned int> CSelectedCoin;
typedef std::set<CSelectedCoin> CSelectedCoinSet;
// A candidate of the subset search: value and coin.
typedef std::pair<int64_t, CSelectedCoin> CCoinCandidate;

// Values below target + CENT count as "close"; an overshoot by less than this loses to
// any single larger output.
static const int64_t COIN_SELECTION_CENT = 1000000;
static const int SUBSET_SEARCH_ITERATIONS = 1000;

// Randomised search for the subset of vValue (sorted largest first by the caller) whose
// sum reaches nTargetValue with the least excess, within nIterations rounds; stops early
// on an exact match. vfBest gets one chosen flag per candidate and nBest their sum
// (nTotalLower, all flags set, when no round does better). Reseeds the fast generator.
void ApproximateBestSubset(const std::vector<CCoinCandidate>& vValue, int64_t nTotalLower, int64_t nTargetValue,
                           std::vector<char>& vfBest, int64_t& nBest, int nIterations = SUBSET_SEARCH_ITERATIONS);

// One confirmation policy over the listed outputs (shuffled here, hence by value):
// outputs need nConfMine confirmations when fnSpendsFromWallet says their transaction
// spends from the wallet, else nConfTheirs, and a transaction time not after
// nSpendTime. Clears setCoinsRet and nValueRet first; false when the eligible outputs
// do not reach the target. The wallet's SelectCoinsMinConf passes its debit test.
bool SelectCoinsFromOutputs(int64_t nTargetValue, unsigned int nSpendTime, int nConfMine, int nConfTheirs,
                            std::vector<COutput> vCoins,
                            const std::function<bool(const CWalletTx&)>& fnSpendsFromWallet,
                            CSelectedCoinSet& setCoinsRet, int64_t& nValueRet);

#endif // QUARNEL_COINSELECTION_H
