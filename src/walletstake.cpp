// The wallet's side of staking: which outputs may stake, the coinstake, the stake
// weight and the immature stake (declared with CWallet in wallet.h).
#include "wallet.h"

#include "hash.h"
#include "interpreter.h"
#include "main.h"
#include "sign.h"
#include "standard.h"
#include "util.h"

#include <boost/thread/thread.hpp>

#include <algorithm>

namespace {

// Outputs worth this much or more are never added to a coinstake beside its kernel.
const int64_t STAKE_COMBINE_LIMIT = 49999999999LL;
// A coinstake crediting this much is paid out in two outputs.
const int64_t STAKE_SPLIT_AGE_THRESHOLD = 1000 * COIN;
// Kernel times tried per output, and inputs per coinstake.
const int64_t STAKE_MAX_SEARCH_INTERVAL = 60;
// The kernel counts towards this limit, so at most nine other outputs can join it.
const size_t STAKE_MAX_INPUTS = 10;

} // namespace

// Rebuilds vCoins from the whole wallet. Each COutput points to its entry in mapWallet, and the
// locks taken here end on return, so a caller that reads the entries afterwards must hold both
// locks itself.
void CWallet::AvailableCoinsForStaking(std::vector<COutput>& vCoins) const
{
    LOCK2(cs_main, cs_wallet);
    vCoins.clear();
    for (std::map<uint256, CWalletTx>::const_iterator it = mapWallet.begin(); it != mapWallet.end(); ++it) {
        const CWalletTx* pcoin = &it->second;
        const int nDepth = pcoin->GetDepthInMainChain();
        // The test against 1 keeps unconfirmed transactions out even when nStakeMinConfirmations
        // is zero.
        if (nDepth < 1 || nDepth < nStakeMinConfirmations || pcoin->GetBlocksToMaturity() > 0)
            continue;
        for (unsigned int i = 0; i < pcoin->vout.size(); i++) {
            if (!pcoin->IsSpent(i) && IsMine(pcoin->vout[i]) && pcoin->vout[i].nValue >= nMinimumInputValue)
                vCoins.push_back(COutput(pcoin, (int)i, nDepth));
        }
    }
}

// Takes outputs in mapWallet order until their sum reaches the target, without looking for a best
// fit. With a target of 100 and outputs of 60, 30 and 50 it takes all three and returns 140. The
// sum may thus pass the target, or fall short when the wallet has too little; the result is true
// in each case, so callers must test for an empty set.
bool CWallet::SelectCoinsForStaking(int64_t nTargetValue, CSelectedCoinSet& setCoinsRet, int64_t& nValueRet) const
{
    std::vector<COutput> vCoins;
    AvailableCoinsForStaking(vCoins);
    setCoinsRet.clear();
    nValueRet = 0;
    for (const COutput& output : vCoins) {
        if (nValueRet >= nTargetValue)
            break;
        const int64_t nValue = output.ptxWallet->vout[output.nOutIndex].nValue;
        setCoinsRet.insert(CSelectedCoin(output.ptxWallet, (unsigned int)output.nOutIndex));
        nValueRet += nValue;
        if (nValue >= nTargetValue)
            break;
    }
    return true;
}

// Finds one output that meets the kernel condition, joins further outputs of the same owner to it,
// adds the reward and signs. The caller sets txNew.nTime beforehand, as the search runs backwards
// from it. On success key holds the kernel's private key; on failure txNew may be left partly
// filled.
bool CWallet::CreateCoinStake(const CKeyStore& keystore, unsigned int nBits, int64_t nSearchInterval, int64_t nFees,
                              CTransaction& txNew, CKey& key)
{
    // The selected entries are read until the coinstake is signed: neither the chain nor
    // the wallet may change them meanwhile.
    LOCK2(cs_main, cs_wallet);
    const CBlockIndex* pindexPrev = pindexBest;

    txNew.vin.clear();
    txNew.vout.clear();
    // An empty first output is what marks a transaction as a coinstake. The kernel's payout
    // therefore sits at index 1, which the code below relies on.
    txNew.vout.push_back(CTxOut(0, CScript()));

    const int64_t nBalance = GetBalance();
    if (nBalance <= nReserveBalance)
        return false;
    const int64_t nStakeable = nBalance - nReserveBalance;

    CSelectedCoinSet setCoins;
    int64_t nValueIn = 0;
    if (!SelectCoinsForStaking(nStakeable, setCoins, nValueIn) || setCoins.empty())
        return false;

    std::vector<const CWalletTx*> vwtxPrev;
    int64_t nCredit = 0;
    CScript scriptPubKeyKernel;
    for (const CSelectedCoin& coin : setCoins) {
        if (!vwtxPrev.empty())
            break;
        // An interval of 200 gives 60 tries, one of 5 gives 5. Zero or less skips every output,
        // and the call then fails for want of credit.
        const int64_t nTries = std::min(nSearchInterval, STAKE_MAX_SEARCH_INTERVAL);
        if (nTries <= 0 || pindexPrev != pindexBest)
            continue;
        const COutPoint prevout(coin.first->GetHash(), coin.second);
        for (int64_t i = 0; i < nTries && pindexPrev == pindexBest; i++) {
            // Throws when the staking thread is asked to stop, so a long search does not hold up
            // shutdown; unwinding releases the locks.
            boost::this_thread::interruption_point();
            if (!CheckKernel(pindexPrev, nBits, (int64_t)txNew.nTime - i, prevout))
                continue;

            LogPrint("coinstake", "CreateCoinStake : kernel found\n");
            const CScript& scriptKernel = coin.first->vout[coin.second].scriptPubKey;
            std::vector<valtype> vSolutions;
            txnouttype whichType;
            // A script that cannot be used stays so at any other time, so this and the failures
            // below leave the time loop and go on to the next output.
            if (!Solver(scriptKernel, whichType, vSolutions)) {
                LogPrint("coinstake", "CreateCoinStake : failed to parse kernel\n");
                break;
            }
            LogPrint("coinstake", "CreateCoinStake : parsed kernel type=%d\n", (int)whichType);
            if (whichType != TXOUT_PUBKEY && whichType != TXOUT_PUBKEYHASH) {
                LogPrint("coinstake", "CreateCoinStake : no support for kernel type=%d\n", (int)whichType);
                break;
            }
            CScript scriptPubKeyOut;
            if (whichType == TXOUT_PUBKEYHASH) {
                if (!keystore.GetKey(CKeyID(uint160(vSolutions[0])), key)) {
                    LogPrint("coinstake", "CreateCoinStake : failed to get key for kernel type=%d\n", (int)whichType);
                    break;
                }
                // Pay to the key itself: the block signature is checked against it.
                scriptPubKeyOut << key.GetPubKey() << OP_CHECKSIG;
            } else {
                const valtype& vchPubKey = vSolutions[0];
                if (!keystore.GetKey(CKeyID(Hash160(vchPubKey)), key)) {
                    LogPrint("coinstake", "CreateCoinStake : failed to get key for kernel type=%d\n", (int)whichType);
                    break;
                }
                // This script names the public key itself, so the key found by hash must yield
                // exactly that one.
                if (key.GetPubKey() != CPubKey(vchPubKey)) {
                    LogPrint("coinstake", "CreateCoinStake : invalid key for kernel type=%d\n", (int)whichType);
                    break;
                }
                scriptPubKeyOut = scriptKernel;
            }

            // The transaction must carry the time the kernel was accepted at: starting from 1000,
            // a hit at i = 7 sets 993.
            txNew.nTime -= (uint32_t)i;
            // The kernel has to be input 0. From here on vin and vwtxPrev grow together, since
            // signing pairs them by index.
            txNew.vin.push_back(CTxIn(prevout));
            nCredit += coin.first->vout[coin.second].nValue;
            vwtxPrev.push_back(coin.first);
            scriptPubKeyKernel = scriptKernel;
            txNew.vout.push_back(CTxOut(0, scriptPubKeyOut));
            LogPrint("coinstake", "CreateCoinStake : added kernel type=%d\n", (int)whichType);
            break;
        }
    }

    // Zero means no kernel was found. The selection can overshoot, so the kernel alone may reach
    // into the reserve: with a balance of 100 and a reserve of 40, a kernel of 70 is refused.
    if (nCredit == 0 || nCredit > nStakeable)
        return false;

    for (const CSelectedCoin& coin : setCoins) {
        const CTxOut& txout = coin.first->vout[coin.second];
        // Only the kernel owner's small outputs, and never a second output of the
        // kernel's own transaction.
        if (txNew.vout.size() != 2 ||
            (txout.scriptPubKey != scriptPubKeyKernel && txout.scriptPubKey != txNew.vout[1].scriptPubKey) ||
            coin.first->GetHash() == txNew.vin[0].prevout.hash)
            continue;
        // The first output that would cut into the reserve ends the search, even if a smaller one
        // follows.
        if (txNew.vin.size() >= STAKE_MAX_INPUTS || nCredit + txout.nValue > nStakeable)
            break;
        // An output worth exactly the limit is still added; a larger one is passed over and the
        // search goes on.
        if (txout.nValue > STAKE_COMBINE_LIMIT)
            continue;
        txNew.vin.push_back(CTxIn(coin.first->GetHash(), coin.second));
        nCredit += txout.nValue;
        vwtxPrev.push_back(coin.first);
    }

    const int64_t nReward = GetProofOfStakeReward(pindexPrev, nFees);
    if (nReward <= 0)
        return false;
    // Added after the reserve checks, so the reward never counts against the stakeable amount,
    // though it does count towards the split below.
    nCredit += nReward;

    if (nCredit >= STAKE_SPLIT_AGE_THRESHOLD)
        txNew.vout.push_back(CTxOut(0, txNew.vout[1].scriptPubKey));
    if (txNew.vout.size() == 3) {
        // Half, rounded down to a whole cent.
        txNew.vout[1].nValue = (nCredit / (2 * CENT)) * CENT;
        // The remainder goes here so that nothing is lost: a credit of 100123.5 cents becomes
        // 50061 and 50062.5.
        txNew.vout[2].nValue = nCredit - txNew.vout[1].nValue;
    } else {
        txNew.vout[1].nValue = nCredit;
    }

    // Signing comes last because each signature covers all inputs and outputs; changing either
    // afterwards would invalidate it. The keys come from the wallet here, not from keystore.
    for (unsigned int k = 0; k < vwtxPrev.size(); k++) {
        if (!SignSignature(*this, *vwtxPrev[k], txNew, k, HASHTYPE_ALL))
            return error("CreateCoinStake : failed to sign coinstake");
    }

    // Measured only now, as the signatures add to the size.
    if (txNew.GetSerializeSize(STREAM_NETWORK, PROTOCOL_VERSION) > MAX_STANDARD_TX_SIZE)
        return error("CreateCoinStake : exceeded coinstake size limit");
    return true;
}

// Adds up the plain value, without regard to age, of the outputs CreateCoinStake would select for
// the same balance and reserve.
int64_t CWallet::GetStakeWeight() const
{
    // The selected entries are read below: hold what keeps them in place.
    LOCK2(cs_main, cs_wallet);
    const int64_t nBalance = GetBalance();
    if (nBalance <= nReserveBalance) {
        LogPrintf("GetStakeWeight nBalance = 0\n");
        return 0;
    }
    CSelectedCoinSet setCoins;
    int64_t nValueIn = 0;
    if (!SelectCoinsForStaking(nBalance - nReserveBalance, setCoins, nValueIn)) {
        LogPrintf("GetStakeWeight SelectCoinsForStaking = 0\n");
        return 0;
    }
    if (setCoins.empty()) {
        LogPrintf("GetStakeWeight setCoins = 0\n");
        return 0;
    }

    int64_t nWeight = 0;
    for (const CSelectedCoin& coin : setCoins) {
        if (coin.first->GetDepthInMainChain() >= nStakeMinConfirmations)
            nWeight += coin.first->vout[coin.second].nValue;
    }
    return nWeight;
}

// Counts the whole credit of each immature coinstake, so the staked coins it pays back are
// included along with the reward.
int64_t CWallet::GetStake() const
{
    LOCK2(cs_main, cs_wallet);
    int64_t nTotal = 0;
    for (std::map<uint256, CWalletTx>::const_iterator it = mapWallet.begin(); it != mapWallet.end(); ++it) {
        const CWalletTx& wtx = it->second;
        // A coinstake whose block was disconnected stays in the wallet while its inputs are marked
        // unspent again; without the depth test its value would count twice.
        if (wtx.IsCoinStake() && wtx.GetBlocksToMaturity() > 0 && wtx.GetDepthInMainChain() > 0)
            nTotal += GetCredit(wtx);
    }
    LogPrintf("CWallet::GetStake: nTotal=%d\n", nTotal);
    return nTotal;
}
