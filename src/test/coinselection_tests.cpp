// Coin selection over hand-made outputs: the edge cases of one confirmation policy, the
// policies' confirmation and time rules, properties over random coin sets, and the
// subset search on its own.
#include "coinselection.h"

#include "random.h"
#include "test/log_capture.h"
#include "util.h"
#include "utilstrencodings.h"
#include "wallettx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <random>
#include <set>
#include <vector>

namespace {

const int64_t COIN_ = 100000000;
const int64_t CENT_ = 1000000;

// Outputs of one-output transactions, each remembered with whether it spends from the
// wallet.
class Coins
{
public:
    const COutput& Add(int64_t nValue, int nDepth = 20, bool fFromMe = false, unsigned int nTime = 0)
    {
        auto ptx = std::make_unique<CWalletTx>();
        ptx->vout.resize(1);
        ptx->vout[0].nValue = nValue;
        ptx->nTime = nTime;
        if (fFromMe)
            setFromMe.insert(ptx.get());
        vOutputs.emplace_back(ptx.get(), 0, nDepth);
        vtx.push_back(std::move(ptx));
        return vOutputs.back();
    }

    bool Select(int64_t nTarget, CSelectedCoinSet& setRet, int64_t& nValueRet, int nConfMine = 1, int nConfTheirs = 1,
                unsigned int nSpendTime = 0xffffffff) const
    {
        return SelectCoinsFromOutputs(
            nTarget, nSpendTime, nConfMine, nConfTheirs, vOutputs,
            [this](const CWalletTx& wtx) { return setFromMe.count(&wtx) > 0; }, setRet, nValueRet);
    }

    bool Eligible(const COutput& out, int nConfMine, int nConfTheirs, unsigned int nSpendTime) const
    {
        return out.nConfirmDepth >= (setFromMe.count(out.ptxWallet) ? nConfMine : nConfTheirs) &&
               out.ptxWallet->nTime <= nSpendTime;
    }

    CSelectedCoin CoinOf(size_t i) const { return CSelectedCoin(vOutputs[i].ptxWallet, 0); }

    std::vector<COutput> vOutputs;

private:
    std::vector<std::unique_ptr<CWalletTx>> vtx;
    std::set<const CWalletTx*> setFromMe;
};

int64_t SumOf(const CSelectedCoinSet& setCoins)
{
    int64_t n = 0;
    for (const CSelectedCoin& coin : setCoins)
        n += coin.first->vout[coin.second].nValue;
    return n;
}

TEST(CoinSelectionTest, AnOutputOfExactlyTheTargetIsTakenAlone)
{
    Coins coins;
    coins.Add(1 * COIN_);
    coins.Add(2 * COIN_);
    coins.Add(3 * COIN_);
    coins.Add(7 * COIN_);
    for (int i = 0; i < 20; i++) {
        CSelectedCoinSet setRet;
        int64_t nValue = 0;
        ASSERT_TRUE(coins.Select(3 * COIN_, setRet, nValue));
        EXPECT_EQ(setRet, CSelectedCoinSet{coins.CoinOf(2)});
        EXPECT_EQ(nValue, 3 * COIN_);
    }
}

TEST(CoinSelectionTest, EdgeCasesOfOnePolicy)
{
    struct Case {
        const char* pszName;
        std::vector<int64_t> vValues;
        int64_t nTarget;
        bool fResult;
        std::vector<size_t> vExpected; // indexes of the chosen outputs
    };
    const Case cases[] = {
        {"nothing for nothing", {}, 0, true, {}},
        {"small ones adding up exactly are all taken", {10 * CENT_, 20 * CENT_, 30 * CENT_, 5 * COIN_}, 60 * CENT_, true, {0, 1, 2}},
        {"small ones short and nothing larger", {10 * CENT_, 20 * CENT_}, 1 * COIN_, false, {}},
        {"small ones short: the larger alone", {10 * CENT_, 20 * CENT_, 3 * COIN_, 2 * COIN_}, 1 * COIN_, true, {3}},
        {"a larger one not above the subset wins", {40 * CENT_, 40 * CENT_, 40 * CENT_, 110 * CENT_}, 1 * COIN_, true, {3}},
        {"an overshoot below a cent loses to any larger", {50 * CENT_, 50 * CENT_ + 500000, 100 * COIN_}, 1 * COIN_, true, {2}},
        {"the same overshoot without a larger one", {50 * CENT_, 50 * CENT_ + 500000}, 1 * COIN_, true, {0, 1}},
        {"a subset well above beats a far larger one", {60 * CENT_, 60 * CENT_, 100 * COIN_}, 1 * COIN_, true, {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        Coins coins;
        for (const int64_t nValue : c.vValues)
            coins.Add(nValue);
        for (int i = 0; i < 10; i++) {
            CSelectedCoinSet setRet;
            int64_t nValue = -1;
            EXPECT_EQ(coins.Select(c.nTarget, setRet, nValue), c.fResult);
            if (!c.fResult)
                continue;
            CSelectedCoinSet setExpected;
            for (const size_t n : c.vExpected)
                setExpected.insert(coins.CoinOf(n));
            EXPECT_EQ(setRet, setExpected);
            EXPECT_EQ(nValue, SumOf(setExpected));
        }
    }
}

TEST(CoinSelectionTest, ConfirmationsAndSpendTimeDecideWhatIsEligible)
{
    struct Case {
        int nDepth;
        bool fFromMe;
        unsigned int nTime;
        int nConfMine, nConfTheirs;
        bool fEligible;
    };
    const Case cases[] = {
        // The first policy: change (from the wallet) needs 1, everything else 10.
        {1, true, 0, 1, 10, true},
        {0, true, 0, 1, 10, false},
        {9, false, 0, 1, 10, false},
        {10, false, 0, 1, 10, true},
        // The last policy: unconfirmed change is fine, the rest still needs 1.
        {0, true, 0, 0, 1, true},
        {0, false, 0, 0, 1, false},
        {1, false, 0, 0, 1, true},
        // Later than the spend time (1000): never, however deep.
        {50, false, 1001, 0, 0, false},
        {50, false, 1000, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nDepth << " " << c.fFromMe << " " << c.nTime << " " << c.nConfMine << "/"
                                        << c.nConfTheirs);
        Coins coins;
        coins.Add(1 * COIN_, c.nDepth, c.fFromMe, c.nTime);
        CSelectedCoinSet setRet;
        int64_t nValue = 0;
        // Both the exact match and the larger-coin path go through the same checks.
        EXPECT_EQ(coins.Select(1 * COIN_, setRet, nValue, c.nConfMine, c.nConfTheirs, 1000), c.fEligible);
        EXPECT_EQ(coins.Select(50 * CENT_, setRet, nValue, c.nConfMine, c.nConfTheirs, 1000), c.fEligible);
    }
}

// Over random coin sets: the selection succeeds exactly when the eligible outputs reach
// the target, takes only eligible outputs, reports their sum, and its choice follows the
// rules of an exact match, all small outputs, the single larger output and the subset.
TEST(CoinSelectionTest, PropertiesOverRandomCoinSets)
{
    std::mt19937_64 rng(std::random_device{}());
    auto uniform = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
    for (int nRound = 0; nRound < 400; nRound++) {
        Coins coins;
        const int64_t nTarget = uniform(1, 20) * (uniform(0, 1) ? COIN_ : CENT_) + uniform(0, 1) * uniform(0, CENT_);
        const int nCoins = (int)uniform(0, 30);
        for (int i = 0; i < nCoins; i++) {
            int64_t nValue;
            switch (uniform(0, 3)) {
            case 0: nValue = nTarget; break;
            case 1: nValue = uniform(1, nTarget); break;
            case 2: nValue = nTarget + uniform(1, 2 * CENT_); break;
            default: nValue = uniform(1, 5 * nTarget); break;
            }
            coins.Add(nValue, (int)uniform(0, 12), uniform(0, 1) == 1, (unsigned int)uniform(0, 1100));
        }
        const int nConfMine = (int)uniform(0, 1), nConfTheirs = (int)uniform(1, 10);
        const unsigned int nSpendTime = 1000;
        SCOPED_TRACE(testing::Message() << "round " << nRound << " target " << nTarget);

        int64_t nEligible = 0, nLower = 0, nLowestLarger = -1;
        bool fExact = false;
        std::set<CSelectedCoin> setEligible;
        for (size_t i = 0; i < coins.vOutputs.size(); i++) {
            if (!coins.Eligible(coins.vOutputs[i], nConfMine, nConfTheirs, nSpendTime))
                continue;
            const int64_t n = coins.vOutputs[i].Value();
            setEligible.insert(coins.CoinOf(i));
            nEligible += n;
            fExact |= n == nTarget;
            if (n < nTarget + CENT_)
                nLower += n;
            else if (nLowestLarger < 0 || n < nLowestLarger)
                nLowestLarger = n;
        }

        CSelectedCoinSet setRet;
        int64_t nValue = -1;
        const bool fResult = coins.Select(nTarget, setRet, nValue, nConfMine, nConfTheirs, nSpendTime);
        ASSERT_EQ(fResult, nEligible >= nTarget);
        if (!fResult)
            continue;
        EXPECT_EQ(nValue, SumOf(setRet));
        EXPECT_GE(nValue, nTarget);
        for (const CSelectedCoin& coin : setRet)
            EXPECT_EQ(setEligible.count(coin), 1u);

        const bool fLargerTaken = setRet.size() == 1 && nValue >= nTarget + CENT_;
        if (fExact) {
            EXPECT_EQ(setRet.size(), 1u);
            EXPECT_EQ(nValue, nTarget);
        } else if (nLower == nTarget) {
            EXPECT_EQ(nValue, nLower);
        } else if (nLower < nTarget) {
            EXPECT_TRUE(fLargerTaken);
            EXPECT_EQ(nValue, nLowestLarger);
        } else if (fLargerTaken) {
            EXPECT_EQ(nValue, nLowestLarger);
        } else {
            for (const CSelectedCoin& coin : setRet)
                EXPECT_LT(coin.first->vout[coin.second].nValue, nTarget + CENT_);
            // A subset wins over a larger output only when it is exact or at least a
            // cent above the target, and below that output.
            if (nLowestLarger >= 0) {
                EXPECT_TRUE(nValue == nTarget || nValue >= nTarget + CENT_);
                EXPECT_LT(nValue, nLowestLarger);
            }
        }
    }
}

TEST(CoinSelectionTest, TheSubsetChoiceIsLogged)
{
    Coins coins;
    coins.Add(60 * CENT_);
    coins.Add(60 * CENT_);
    const std::string strLog = WithDebugLog("selectcoins", [&] {
        CSelectedCoinSet setRet;
        int64_t nValue;
        coins.Select(1 * COIN_, setRet, nValue);
    });
    EXPECT_NE(strLog.find("SelectCoins() best subset: 0.60 0.60 total 1.20\n"), std::string::npos) << strLog;
}

TEST(SubsetSearchTest, FindsTheClosestTotalAndReseedsItself)
{
    // 2 + 3 = 5 exactly; the search stops there.
    const std::vector<CCoinCandidate> vSmall = {
        {7, {nullptr, 0}}, {4, {nullptr, 1}}, {3, {nullptr, 2}}, {2, {nullptr, 3}}};
    std::vector<char> vfBest;
    int64_t nBest = 0;
    ApproximateBestSubset(vSmall, 16, 5, vfBest, nBest);
    EXPECT_EQ(nBest, 5);
    int64_t nFlagged = 0;
    for (size_t i = 0; i < vSmall.size(); i++)
        if (vfBest[i])
            nFlagged += vSmall[i].first;
    EXPECT_EQ(nFlagged, 5);

    // Unreachable: everything stays chosen.
    ApproximateBestSubset(vSmall, 16, 17, vfBest, nBest);
    EXPECT_EQ(nBest, 16);
    EXPECT_EQ(std::count(vfBest.begin(), vfBest.end(), 1), 4);

    // 40 equal coins and a target of 10.5 of them: any 11 are best, and which ones
    // depends on the generator. Resetting it to its fixed start before each search
    // would give the same choice every time unless the search reseeds.
    std::vector<CCoinCandidate> vEqual;
    for (unsigned int i = 0; i < 40; i++)
        vEqual.push_back({COIN_, {nullptr, i}});
    std::set<std::vector<char>> setChoices;
    for (int i = 0; i < 8; i++) {
        seed_insecure_rand(true);
        ApproximateBestSubset(vEqual, 40 * COIN_, 10 * COIN_ + COIN_ / 2, vfBest, nBest);
        EXPECT_EQ(nBest, 11 * COIN_);
        setChoices.insert(vfBest);
    }
    EXPECT_GT(setChoices.size(), 1u);
}

} // namespace
