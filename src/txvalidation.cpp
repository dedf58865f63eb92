#include "txvalidation.h"

#include "blockfile.h"
#include "chain.h"
#include "chainparams.h"
#include "checkpoints.h"
#include "checkqueue.h"
#include "interpreter.h"
#include "script.h"
#include "standard.h"
#include "txdb-leveldb.h"
#include "txmempool.h"
#include "util.h"
#include "utilstrencodings.h"
#include "utiltime.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

int nCoinbaseMaturity = 120;

namespace {

// A block of this size pays a scaled minimum fee; one of twice it cannot be paid for.
const unsigned int FEE_SCALING_BLOCK_SIZE = 250000;
const unsigned int FEE_REFUSING_BLOCK_SIZE = 500000;

unsigned int EncodedSize(const CTransaction& tx)
{
    return tx.GetSerializeSize(STREAM_NETWORK, PROTOCOL_VERSION);
}

// Amounts are compared as unsigned so that a negative value is out of range as well.
bool WithinMoneyLimit(int64_t nValue)
{
    return (uint64_t)nValue <= (uint64_t)MAX_MONEY;
}

} // namespace

bool CheckTransaction(const CTransaction& tx)
{
    if (tx.vin.empty())
        return tx.DoS(10, error("CTransaction::CheckTransaction() : vin empty"));
    if (tx.vout.empty())
        return tx.DoS(10, error("CTransaction::CheckTransaction() : vout empty"));
    if (EncodedSize(tx) > MAX_TX_SIZE)
        return tx.DoS(100, error("CTransaction::CheckTransaction() : size limits failed"));

    int64_t nValueOut = 0;
    for (const CTxOut& txout : tx.vout) {
        if (txout.IsEmpty() && !tx.IsCoinBase() && !tx.IsCoinStake())
            return tx.DoS(100, error("CTransaction::CheckTransaction() : txout empty for user transaction"));
        if (txout.nValue < 0)
            return tx.DoS(100, error("CTransaction::CheckTransaction() : txout.nValue negative"));
        if (txout.nValue > MAX_MONEY)
            return tx.DoS(100, error("CTransaction::CheckTransaction() : txout.nValue too high"));
        nValueOut += txout.nValue;
        if (!WithinMoneyLimit(nValueOut))
            return tx.DoS(100, error("CTransaction::CheckTransaction() : txout total out of range"));
    }

    std::set<COutPoint> setInOutPoints;
    for (const CTxIn& txin : tx.vin) {
        if (!setInOutPoints.insert(txin.prevout).second)
            return false;
    }

    if (tx.IsCoinBase()) {
        const size_t nSize = tx.vin[0].scriptSig.size();
        if (nSize < 2 || nSize > 100)
            return tx.DoS(100, error("CTransaction::CheckTransaction() : coinbase script size is invalid"));
    } else {
        for (const CTxIn& txin : tx.vin) {
            if (txin.prevout.IsNull())
                return tx.DoS(10, error("CTransaction::CheckTransaction() : prevout is null"));
        }
    }
    return true;
}

bool IsFinalTx(const CTransaction& tx, int nBlockHeight, int64_t nBlockTime)
{
    if (tx.nLockTime == 0)
        return true;
    if (nBlockHeight == 0) {
        AssertLockHeld(cs_main);
        nBlockHeight = nBestHeight;
    }
    if (nBlockTime == 0)
        nBlockTime = GetAdjustedTime();
    const int64_t nLimit = (tx.nLockTime < LOCKTIME_THRESHOLD) ? (int64_t)nBlockHeight : nBlockTime;
    if ((int64_t)tx.nLockTime < nLimit)
        return true;
    for (const CTxIn& txin : tx.vin) {
        if (!txin.IsFinal())
            return false;
    }
    return true;
}

bool IsStandardTx(const CTransaction& tx, std::string& strReason)
{
    AssertLockHeld(cs_main);
    if (tx.nVersion != CTransaction::CURRENT_VERSION) {
        strReason = "version";
        return false;
    }

    // The next block is the earliest this transaction can enter.
    const int64_t nAdjustedTime = GetAdjustedTime();
    if (!IsFinalTx(tx, nBestHeight + 1, nAdjustedTime)) {
        strReason = "non-final";
        return false;
    }
    if ((int64_t)tx.nTime > FutureDrift(nAdjustedTime, nBestHeight + 1)) {
        strReason = "time-too-new";
        return false;
    }

    // Larger transactions cost the network more to relay than their fee pays for.
    if (EncodedSize(tx) > MAX_STANDARD_TX_SIZE) {
        strReason = "tx-size";
        return false;
    }

    for (const CTxIn& txin : tx.vin) {
        if (txin.scriptSig.size() > MAX_STANDARD_SCRIPTSIG_SIZE) {
            strReason = "scriptsig-size";
            return false;
        }
        if (!txin.scriptSig.IsPushOnly()) {
            strReason = "scriptsig-not-pushonly";
            return false;
        }
        // A second encoding of the same pushes would give the transaction a second id.
        if (!txin.scriptSig.HasCanonicalPushes()) {
            strReason = "scriptsig-non-canonical-push";
            return false;
        }
    }

    unsigned int nDataOut = 0;
    txnouttype whichType;
    for (const CTxOut& txout : tx.vout) {
        if (!::IsStandard(txout.scriptPubKey, whichType)) {
            strReason = "scriptpubkey";
            return false;
        }
        if (whichType == TXOUT_NULLDATA)
            nDataOut++;
        else if (txout.nValue == 0) {
            strReason = "dust";
            return false;
        }
        if (!txout.scriptPubKey.HasCanonicalPushes()) {
            strReason = "scriptpubkey-non-canonical-push";
            return false;
        }
    }

    // Data-carrying outputs may not outnumber the outputs that pay someone.
    if (nDataOut > 1 && nDataOut > tx.vout.size() / 2) {
        strReason = "multi-op-return";
        return false;
    }

    return true;
}

bool AreInputsStandard(const CTransaction& tx, const MapPrevTx& mapInputs)
{
    if (tx.IsCoinBase())
        return true;

    for (unsigned int i = 0; i < tx.vin.size(); i++) {
        const CTxOut& prev = GetOutputFor(tx.vin[i], mapInputs);

        std::vector<valtype> vSolutions;
        txnouttype whichType;
        const CScript& prevScript = prev.scriptPubKey;
        if (!Solver(prevScript, whichType, vSolutions))
            return false;
        int nArgsExpected = ScriptSigArgsExpected(whichType, vSolutions);
        if (nArgsExpected < 0)
            return false;

        // The scriptSig alone, so that the pushes it leaves can be counted; signatures are
        // not checked here.
        std::vector<valtype> stack;
        if (!EvalScript(stack, tx.vin[i].scriptSig, tx, i, 0, 0))
            return false;

        if (whichType == TXOUT_SCRIPTHASH) {
            if (stack.empty())
                return false;
            const CScript subscript(stack.back().begin(), stack.back().end());
            std::vector<valtype> vSolutions2;
            txnouttype whichType2;
            if (Solver(subscript, whichType2, vSolutions2)) {
                const int nTmpExpected = ScriptSigArgsExpected(whichType2, vSolutions2);
                if (nTmpExpected < 0)
                    return false;
                nArgsExpected += nTmpExpected;
            } else {
                // A redeem script of no known template is relayed when it is cheap to
                // check; the decision covers the whole transaction.
                return subscript.GetSigOpCount(true) <= MAX_P2SH_SIGOPS;
            }
        }

        if (stack.size() != (unsigned int)nArgsExpected)
            return false;
    }

    return true;
}

unsigned int GetLegacySigOpCount(const CTransaction& tx)
{
    unsigned int nSigOps = 0;
    for (const CTxIn& txin : tx.vin)
        nSigOps += txin.scriptSig.GetSigOpCount(false);
    for (const CTxOut& txout : tx.vout)
        nSigOps += txout.scriptPubKey.GetSigOpCount(false);
    return nSigOps;
}

unsigned int GetP2SHSigOpCount(const CTransaction& tx, const MapPrevTx& mapInputs)
{
    if (tx.IsCoinBase())
        return 0;

    unsigned int nSigOps = 0;
    for (const CTxIn& txin : tx.vin) {
        const CTxOut& prevout = GetOutputFor(txin, mapInputs);
        if (prevout.scriptPubKey.IsPayToScriptHash())
            nSigOps += prevout.scriptPubKey.GetSigOpCount(txin.scriptSig);
    }
    return nSigOps;
}

const CTxOut& GetOutputFor(const CTxIn& input, const MapPrevTx& mapInputs)
{
    MapPrevTx::const_iterator mi = mapInputs.find(input.prevout.hash);
    if (mi == mapInputs.end())
        throw std::runtime_error("CTransaction::GetOutputFor() : prevout.hash not found");

    const CTransaction& txPrev = mi->second.second;
    if (input.prevout.n >= txPrev.vout.size())
        throw std::runtime_error("CTransaction::GetOutputFor() : prevout.n out of range");

    return txPrev.vout[input.prevout.n];
}

int64_t GetValueIn(const CTransaction& tx, const MapPrevTx& mapInputs)
{
    if (tx.IsCoinBase())
        return 0;

    int64_t nResult = 0;
    for (const CTxIn& txin : tx.vin)
        nResult += GetOutputFor(txin, mapInputs).nValue;
    return nResult;
}

namespace {

// FetchInputs with ReadPrev(CTransaction&, const CDiskTxPos&) -> bool reading a previous
// transaction from the block files.
template <typename ReadPrev>
bool FetchInputsWith(const CTransaction& tx, CTxDB& txdb, const std::map<uint256, CTxIndex>& mapTestPool, bool fBlock,
                     bool fMiner, MapPrevTx& inputsRet, bool& fInvalid, ReadPrev readPrev)
{
    AssertLockHeld(cs_main);
    // fInvalid tells the caller that the transaction can never be valid, as opposed to
    // missing inputs that may yet arrive.
    fInvalid = false;

    if (tx.IsCoinBase())
        return true;

    for (const CTxIn& txin : tx.vin) {
        const COutPoint& prevout = txin.prevout;
        if (inputsRet.count(prevout.hash))
            continue;

        CTxIndex& txindex = inputsRet[prevout.hash].first;
        bool fFound = true;
        std::map<uint256, CTxIndex>::const_iterator mi = mapTestPool.find(prevout.hash);
        if ((fBlock || fMiner) && mi != mapTestPool.end()) {
            // Changed by an earlier transaction of the same block and not written yet.
            txindex = mi->second;
        } else {
            fFound = txdb.ReadTxIndex(prevout.hash, txindex);
        }
        if (!fFound && (fBlock || fMiner)) {
            if (fMiner)
                return false;
            return error("FetchInputs() : %s prev tx %s index entry not found", tx.GetHash().ToString(),
                         prevout.hash.ToString());
        }

        CTransaction& txPrev = inputsRet[prevout.hash].second;
        if (!fFound || txindex.pos == MempoolTxPos()) {
            if (!mempool.lookup(prevout.hash, txPrev))
                return error("FetchInputs() : %s mempool Tx prev not found %s", tx.GetHash().ToString(),
                             prevout.hash.ToString());
            if (!fFound)
                txindex.vSpent.resize(txPrev.vout.size());
        } else {
            if (!readPrev(txPrev, txindex.pos))
                return error("FetchInputs() : %s ReadFromDisk prev tx %s failed", tx.GetHash().ToString(),
                             prevout.hash.ToString());
        }
    }

    for (const CTxIn& txin : tx.vin) {
        const COutPoint& prevout = txin.prevout;
        const CTxIndex& txindex = inputsRet[prevout.hash].first;
        const CTransaction& txPrev = inputsRet[prevout.hash].second;
        if (prevout.n >= txPrev.vout.size() || prevout.n >= txindex.vSpent.size()) {
            fInvalid = true;
            return tx.DoS(100, error("FetchInputs() : %s prevout.n out of range %d %u %u prev tx %s\n%s",
                                     tx.GetHash().ToString(), prevout.n, txPrev.vout.size(), txindex.vSpent.size(),
                                     prevout.hash.ToString(), txPrev.ToString()));
        }
    }

    return true;
}

} // namespace

bool FetchInputs(const CTransaction& tx, CTxDB& txdb, const std::map<uint256, CTxIndex>& mapTestPool, bool fBlock,
                 bool fMiner, MapPrevTx& inputsRet, bool& fInvalid, CBlockFileReader* preader)
{
    return FetchInputsWith(tx, txdb, mapTestPool, fBlock, fMiner, inputsRet, fInvalid,
                           [preader](CTransaction& txPrev, const CDiskTxPos& pos) {
                               return preader ? preader->ReadTransaction(txPrev, pos) : ReadTransactionFromDisk(txPrev, pos);
                           });
}

bool FetchInputs(const CTransaction& tx, CTxDB& txdb, const std::map<uint256, CTxIndex>& mapTestPool, bool fBlock,
                 bool fMiner, MapPrevTx& inputsRet, bool& fInvalid, CPrevTxReader& reader)
{
    return FetchInputsWith(tx, txdb, mapTestPool, fBlock, fMiner, inputsRet, fInvalid,
                           [&reader](CTransaction& txPrev, const CDiskTxPos& pos) { return reader.ReadTransaction(txPrev, pos); });
}

bool CPrevTxReader::ReadTransaction(CTransaction& tx, const CDiskTxPos& pos)
{
    const std::pair<unsigned int, unsigned int> key(pos.nFile, pos.nTxPos);
    std::map<std::pair<unsigned int, unsigned int>, Read>::const_iterator it = mapRead.find(key);
    if (it == mapRead.end()) {
        Read read;
        // A failure is not kept: asking again reads again, and fails alike.
        if (!reader.ReadTransaction(read.tx, pos))
            return false;
        it = mapRead.emplace(key, std::move(read)).first;
    }
    tx = it->second.tx;
    return true;
}

const uint256* CPrevTxReader::IdOfRead(const CDiskTxPos& pos)
{
    std::map<std::pair<unsigned int, unsigned int>, Read>::iterator it = mapRead.find(std::make_pair(pos.nFile, pos.nTxPos));
    if (it == mapRead.end())
        return nullptr;
    if (!it->second.fHashed) {
        it->second.hash = it->second.tx.GetHash();
        it->second.fHashed = true;
    }
    return &it->second.hash;
}

bool ConnectInputs(const CTransaction& tx, CTxDB& txdb, MapPrevTx inputs, std::map<uint256, CTxIndex>& mapTestPool,
                   const CDiskTxPos& posThisTx, const CBlockIndex* pindexBlock, bool fBlock, bool fMiner,
                   unsigned int flags, CCheckQueueControl<CScriptCheck>* pChecks, CPrevTxReader* pPrevTx)
{
    AssertLockHeld(cs_main);
    (void)txdb; // the spent marks go to the test pool; the caller writes them
    if (tx.IsCoinBase())
        return true;

    // The id only names the transaction in a failure: hashed then, not for every one.
    auto TxId = [&tx]() { return tx.GetHash().ToString(); };

    // Every input is present in inputs after a successful fetch; a missing one would be
    // the caller's mistake and must not reach the lookups below.
    for (const CTxIn& txin : tx.vin) {
        if (!inputs.count(txin.prevout.hash))
            return error("ConnectInputs() : %s prev tx %s was not fetched", TxId(), txin.prevout.hash.ToString());
    }

    // The cheap checks of every input come before the first signature is verified.
    int64_t nValueIn = 0;
    for (const CTxIn& txin : tx.vin) {
        const COutPoint& prevout = txin.prevout;
        const CTxIndex& txindex = inputs[prevout.hash].first;
        const CTransaction& txPrev = inputs[prevout.hash].second;

        if (prevout.n >= txPrev.vout.size() || prevout.n >= txindex.vSpent.size())
            return tx.DoS(100, error("ConnectInputs() : %s prevout.n out of range %d %u %u prev tx %s\n%s",
                                     TxId(), prevout.n, txPrev.vout.size(), txindex.vSpent.size(),
                                     prevout.hash.ToString(), txPrev.ToString()));

        // Newly minted coins wait until their block is deep enough that a
        // reorganisation is unlikely to take them away again.
        if ((txPrev.IsCoinBase() || txPrev.IsCoinStake()) && pindexBlock && nCoinbaseMaturity > 0) {
            for (const CBlockIndex* pindex = pindexBlock;
                 pindex && pindexBlock->nHeight - pindex->nHeight < nCoinbaseMaturity; pindex = pindex->pprev) {
                if (pindex->nBlockPos == txindex.pos.nBlockPos && pindex->nFile == txindex.pos.nFile)
                    return error("ConnectInputs() : tried to spend %s at depth %d",
                                 txPrev.IsCoinBase() ? "coinbase" : "coinstake", pindexBlock->nHeight - pindex->nHeight);
            }
        }

        // The stake kernel relies on coins never being spent before they were created.
        if (txPrev.nTime > tx.nTime)
            return tx.DoS(100, error("ConnectInputs() : transaction timestamp earlier than input transaction"));

        // The empty first output of a coinstake marks it; it carries no coins.
        if (IsTimeSwitchOn(tx.nTime) && txPrev.vout[prevout.n].IsEmpty())
            return tx.DoS(1, error("ConnectInputs() : special marker is not spendable"));

        const int64_t nValue = txPrev.vout[prevout.n].nValue;
        if (!WithinMoneyLimit(nValue))
            return tx.DoS(100, error("ConnectInputs() : txin values out of range"));
        nValueIn += nValue;
        if (!WithinMoneyLimit(nValueIn))
            return tx.DoS(100, error("ConnectInputs() : txin values out of range"));
    }

    // Below the last checkpoint the chain is already known to be good.
    const bool fCheckSignatures = !(fBlock && nBestHeight < Checkpoints::GetTotalBlocksEstimate());

    // A stored transaction that is not the one its index entry names fails every
    // signature check of an input spending it. Hashed once per previous transaction.
    std::set<uint256> setPrevMismatch;
    if (fCheckSignatures) {
        for (const std::pair<const uint256, std::pair<CTxIndex, CTransaction>>& item : inputs) {
            const uint256* phashRead = pPrevTx ? pPrevTx->IdOfRead(item.second.first.pos) : nullptr;
            if ((phashRead ? *phashRead : item.second.second.GetHash()) != item.first)
                setPrevMismatch.insert(item.first);
        }
    }

    // Checks queued for other threads go to pChecks on every way out of this function,
    // failures included: they come before whatever stopped it, so they decide the
    // outcome if one of them fails.
    struct DeferredChecks {
        CCheckQueueControl<CScriptCheck>* pControl;
        std::vector<CScriptCheck> vChecks;
        ~DeferredChecks()
        {
            if (pControl)
                pControl->Add(std::move(vChecks));
        }
    } deferred{pChecks, {}};
    if (pChecks && fCheckSignatures)
        deferred.vChecks.reserve(tx.vin.size());

    for (unsigned int i = 0; i < tx.vin.size(); i++) {
        const COutPoint& prevout = tx.vin[i].prevout;
        CTxIndex& txindex = inputs[prevout.hash].first;
        const CTransaction& txPrev = inputs[prevout.hash].second;

        // A double spend may be an honest race with another transaction: no score.
        if (!txindex.vSpent[prevout.n].IsNull()) {
            if (fMiner)
                return false;
            return error("ConnectInputs() : %s prev tx already used at %s", TxId(),
                         txindex.vSpent[prevout.n].ToString());
        }

        if (fCheckSignatures) {
            CScriptCheck check(txPrev.vout[prevout.n].scriptPubKey, tx, i, flags, !setPrevMismatch.count(prevout.hash));
            if (pChecks)
                deferred.vChecks.push_back(std::move(check));
            else if (!check())
                return check.ReportFailure();
        }

        txindex.vSpent[prevout.n] = posThisTx;
        if (fBlock || fMiner)
            mapTestPool[prevout.hash] = txindex;
    }

    // A coinstake's reward is checked with its block.
    if (tx.IsCoinStake())
        return true;

    const int64_t nValueOut = tx.GetValueOut();
    if (nValueIn < nValueOut)
        return tx.DoS(100, error("ConnectInputs() : %s value in < value out", TxId()));

    const int64_t nTxFee = nValueIn - nValueOut;
    if (!IsTimeSwitchOn(tx.nTime) && nTxFee < MIN_TX_FEE) {
        if (fBlock)
            return tx.DoS(100, error("ConnectInputs() : %s not paying required fee=%s, paid=%s", TxId(),
                                     FormatMoney(MIN_TX_FEE), FormatMoney(nTxFee)));
        return false;
    }

    return true;
}

bool CScriptCheck::operator()()
{
    // The spend of an output of a transaction other than the one the input names is
    // invalid under any rules.
    fPolicyFailureOnly = false;
    if (!ptxTo || !fPrevMatches)
        return false;
    const CScript& scriptSig = ptxTo->vin[nIn].scriptSig;
    if (VerifyScript(scriptSig, scriptPubKey, *ptxTo, nIn, nFlags, 0))
        return true;
    // A failure under policy rules alone is no proof of malice: peers running other
    // rules may relay such a transaction in good faith.
    fPolicyFailureOnly = (nFlags & EVAL_REJECT_NOPS) && VerifyScript(scriptSig, scriptPubKey, *ptxTo, nIn, nFlags & ~EVAL_REJECT_NOPS, 0);
    return false;
}

bool CScriptCheck::ReportFailure() const
{
    const uint256 hashTx = ptxTo ? ptxTo->GetHash() : uint256();
    if (fPolicyFailureOnly)
        return error("ConnectInputs() : %s non-mandatory VerifySignature failed", hashTx.ToString());
    if (ptxTo)
        ptxTo->DoS(100, false);
    return error("ConnectInputs() : %s VerifySignature failed", hashTx.ToString());
}

int ScriptCheckThreadsFromOption(int64_t nPar)
{
    int64_t nThreads = nPar;
    if (nThreads <= 0)
        nThreads = (int64_t)std::thread::hardware_concurrency();
    return (int)std::max<int64_t>(1, std::min<int64_t>(nThreads, MAX_SCRIPTCHECK_THREADS));
}

CCheckQueue<CScriptCheck>& ScriptCheckQueue()
{
    static CCheckQueue<CScriptCheck> queue("scriptch");
    return queue;
}

void StartScriptCheckThreads(int nThreads)
{
    ScriptCheckQueue().Start(nThreads - 1);
}

void StopScriptCheckThreads()
{
    ScriptCheckQueue().Stop();
}

bool DisconnectInputs(const CTransaction& tx, CTxDB& txdb)
{
    AssertLockHeld(cs_main);
    if (!tx.IsCoinBase()) {
        for (const CTxIn& txin : tx.vin) {
            const COutPoint& prevout = txin.prevout;

            CTxIndex txindex;
            if (!txdb.ReadTxIndex(prevout.hash, txindex))
                return error("DisconnectInputs() : ReadTxIndex failed");
            if (prevout.n >= txindex.vSpent.size())
                return error("DisconnectInputs() : prevout.n out of range");

            txindex.vSpent[prevout.n].SetNull();
            if (!txdb.UpdateTxIndex(prevout.hash, txindex))
                return error("DisconnectInputs() : UpdateTxIndex failed");
        }
    }

    // The entry may be missing already when an earlier attempt was interrupted.
    txdb.EraseTxIndex(tx);
    return true;
}

int64_t GetMinFee(const CTransaction& tx, unsigned int nBlockSize, GetMinFee_mode mode, unsigned int nBytes)
{
    (void)tx;
    (void)mode;
    int64_t nMinFee = (1 + (int64_t)(nBytes / 1000)) * MIN_TX_FEE;

    // As a block fills up, the space left costs ever more.
    const unsigned int nNewBlockSize = nBlockSize + nBytes;
    if (nBlockSize != 1 && nNewBlockSize >= FEE_SCALING_BLOCK_SIZE) {
        if (nNewBlockSize >= FEE_REFUSING_BLOCK_SIZE)
            return MAX_MONEY;
        nMinFee *= FEE_REFUSING_BLOCK_SIZE / (FEE_REFUSING_BLOCK_SIZE - nNewBlockSize);
    }

    if (!WithinMoneyLimit(nMinFee))
        nMinFee = MAX_MONEY;
    return nMinFee;
}

bool ReadTransactionFromDisk(CTransaction& tx, CTxDB& txdb, const COutPoint& prevout, CTxIndex& txindexRet)
{
    tx.SetNull();
    if (!txdb.ReadTxIndex(prevout.hash, txindexRet))
        return false;
    if (!ReadTransactionFromDisk(tx, txindexRet.pos))
        return false;
    if (prevout.n >= tx.vout.size()) {
        tx.SetNull();
        return false;
    }
    return true;
}

bool ReadTransactionFromDisk(CTransaction& tx, CTxDB& txdb, const COutPoint& prevout)
{
    CTxIndex txindex;
    return ReadTransactionFromDisk(tx, txdb, prevout, txindex);
}

bool ReadTransactionFromDisk(CTransaction& tx, const COutPoint& prevout)
{
    CTxDB txdb("r");
    CTxIndex txindex;
    return ReadTransactionFromDisk(tx, txdb, prevout, txindex);
}

bool IsConfirmedInNPrevBlocks(const CTxIndex& txindex, const CBlockIndex* pindexFrom, int nMaxDepth, int& nActualDepth)
{
    AssertLockHeld(cs_main);
    if (!pindexFrom || nMaxDepth <= 0)
        return false;
    for (const CBlockIndex* pindex = pindexFrom; pindex && pindexFrom->nHeight - pindex->nHeight < nMaxDepth;
         pindex = pindex->pprev) {
        if (pindex->nBlockPos == txindex.pos.nBlockPos && pindex->nFile == txindex.pos.nFile) {
            nActualDepth = pindexFrom->nHeight - pindex->nHeight;
            return true;
        }
    }
    return false;
}
