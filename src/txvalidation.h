// Whether a transaction may be accepted: the context-free check, finality, the relay
// policy (standardness of the transaction and of its inputs), signature-operation
// counts, the minimum fee, and the inputs: fetching the transactions an input spends,
// connecting (checking and marking spent) and releasing them in the transaction index.
//
// Nothing here keeps chain state; the one process-wide object is the pool of script
// threads that block connection hands input checks to. A failed check raises the
// transaction's nDoSScore by the amount the rule carries, logs through error() and
// answers false; double spends, immature spends and failures under non-mandatory script
// flags raise nothing. What reads the chain's state (IsFinalTx for the best height,
// IsStandardTx, FetchInputs, ConnectInputs, DisconnectInputs, IsConfirmedInNPrevBlocks)
// needs cs_main from its caller; the context-free checks need no lock; the memory pool
// is read through its own lock.
#ifndef QUARNEL_TXVALIDATION_H
#define QUARNEL_TXVALIDATION_H

#include "blockfile.h"
#include "core.h"
#include "script.h"
#include "uint256.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>

class CBlockIndex;
class CTxDB;
class CTxIndex;
template <typename T>
class CCheckQueue;
class CBlockFileReader;
template <typename T>
class CCheckQueueControl;

// For each transaction that a transaction's inputs spend: its index entry (position and
// one spender position per output) and the transaction itself, by id. Code that fills
// or reads one includes txdb-leveldb.h for CTxIndex.
typedef std::map<uint256, std::pair<CTxIndex, CTransaction>> MapPrevTx;

// Largest encoded size of any transaction.
static const unsigned int MAX_TX_SIZE = 1000000;
// Largest encoded size of a standard transaction.
static const unsigned int MAX_STANDARD_TX_SIZE = 99999;
// Largest standard input script: room for a 15-of-15 multisig redeem script of
// compressed keys with its 15 signatures.
static const unsigned int MAX_STANDARD_SCRIPTSIG_SIZE = 1650;
// Signature operations allowed in a standard redeem script of no known template.
static const unsigned int MAX_P2SH_SIGOPS = 15;
// The fee step: each started 1000 bytes cost this much. Also the fee every transaction
// had to pay before the time switch, and the memory pool's floor.
static const int64_t MIN_TX_FEE = 10000;

// Where the memory pool says a transaction lies: passed as the position of a pooled
// transaction, and found as the position of an index entry whose transaction is read
// from the pool instead of the block files.
inline CDiskTxPos MempoolTxPos() { return CDiskTxPos(1, 1, 1); }

// Blocks a coinbase or coinstake output waits before it may be spent: 120, and 10 once
// start-up has selected the test network.
extern int nCoinbaseMaturity;

// Who asks for a minimum fee; it does not change the result.
enum GetMinFee_mode {
    GMF_BLOCK = 0, // block assembly
    GMF_RELAY = 1, // relay
    GMF_SEND = 2,  // sending from the wallet
};

// Context-free validity: inputs and outputs present, size, output values and their sum,
// distinct prevouts, coinbase script length, no null prevout outside a coinbase.
bool CheckTransaction(const CTransaction& tx);

// Whether the lock time has passed at that height and time (0: the best height, the
// network-adjusted time), or every input is final.
bool IsFinalTx(const CTransaction& tx, int nBlockHeight = 0, int64_t nBlockTime = 0);

// The relay policy for the transaction alone; on false strReason holds a short keyword
// ("version", "non-final", "time-too-new", "tx-size", "scriptsig-size", ...).
bool IsStandardTx(const CTransaction& tx, std::string& strReason);
// The relay policy for the inputs: each spends a known template with exactly the
// expected number of pushes. mapInputs must hold every input's previous transaction.
bool AreInputsStandard(const CTransaction& tx, const MapPrevTx& mapInputs);

// Signature operations in every input and output script, without looking at redeem
// scripts (a multisig counts 20).
unsigned int GetLegacySigOpCount(const CTransaction& tx);
// Signature operations in the redeem scripts of the pay-to-script-hash inputs.
unsigned int GetP2SHSigOpCount(const CTransaction& tx, const MapPrevTx& mapInputs);

// The output the input spends, as a reference into mapInputs. Throws std::runtime_error
// when mapInputs lacks the transaction or the output; fetched inputs always have both.
const CTxOut& GetOutputFor(const CTxIn& input, const MapPrevTx& mapInputs);
// Sum of the spent outputs (0 for a coinbase), without range checks.
int64_t GetValueIn(const CTransaction& tx, const MapPrevTx& mapInputs);

// Fills inputsRet with the previous transaction of every input: from mapTestPool when
// fBlock or fMiner is set and it has the id, else from the index and the block files,
// else (or for an entry at MempoolTxPos) from the memory pool. False with fInvalid clear:
// an input is missing (entries found before stay in the map). False with fInvalid set:
// an input names an output its transaction does not have (score 100). With preader the
// previous transactions are read through it (a caller fetching many keeps files open).
bool FetchInputs(const CTransaction& tx, CTxDB& txdb, const std::map<uint256, CTxIndex>& mapTestPool, bool fBlock,
                 bool fMiner, MapPrevTx& inputsRet, bool& fInvalid, CBlockFileReader* preader = nullptr);

// Reads the previous transactions of many inputs, as connecting a block does: a block's
// transactions often spend several outputs of one earlier transaction, which is then
// read from the block files once and its id computed at most once. What it read stays
// valid while cs_main is held: stored transactions are never rewritten.
class CPrevTxReader
{
public:
    // The transaction stored at pos, into tx; false (logged) when it cannot be read.
    bool ReadTransaction(CTransaction& tx, const CDiskTxPos& pos);
    // The id of the transaction this reader read at pos; null for a position it has not
    // read (successfully).
    const uint256* IdOfRead(const CDiskTxPos& pos);

private:
    struct Read {
        CTransaction tx;
        uint256 hash;
        bool fHashed = false;
    };
    CBlockFileReader reader;
    // By file and offset: what ReadTransaction reads by.
    std::map<std::pair<unsigned int, unsigned int>, Read> mapRead;
};

// The same, reading the previous transactions through reader.
bool FetchInputs(const CTransaction& tx, CTxDB& txdb, const std::map<uint256, CTxIndex>& mapTestPool, bool fBlock,
                 bool fMiner, MapPrevTx& inputsRet, bool& fInvalid, CPrevTxReader& reader);

// The script run of one input (scriptSig, the spent output's scriptPubKey, a redeem
// script), taken out of ConnectInputs so that it can run on another thread. It keeps its
// own copy of the spent script and points at the spending transaction, which must
// outlive it. Running it reads only that and the signature cache.
class CScriptCheck
{
public:
    CScriptCheck() = default;
    // fPrevMatches: the transaction whose output is spent has the id the input names.
    CScriptCheck(const CScript& scriptPubKeyIn, const CTransaction& txToIn, unsigned int nInIn, unsigned int nFlagsIn,
                 bool fPrevMatchesIn)
        : scriptPubKey(scriptPubKeyIn), ptxTo(&txToIn), nIn(nInIn), nFlags(nFlagsIn), fPrevMatches(fPrevMatchesIn)
    {
    }

    // Whether the input may spend the output under the flags. On a failure it notes
    // whether the spend would pass without EVAL_REJECT_NOPS (a policy failure only).
    bool operator()();

    // What ConnectInputs reports for this failed check: the error logged and, unless the
    // failure is under policy rules alone, 100 added to the spending transaction's score.
    // Answers false.
    bool ReportFailure() const;

    const CTransaction* GetTxTo() const { return ptxTo; }
    unsigned int GetInput() const { return nIn; }

private:
    CScript scriptPubKey;
    const CTransaction* ptxTo = nullptr;
    unsigned int nIn = 0;
    unsigned int nFlags = 0;
    bool fPrevMatches = false;
    bool fPolicyFailureOnly = false;
};

// The input-script checks of the blocks being connected run on a pool of threads: the
// caller's own thread and -par - 1 workers (script threads). Start-up starts them and
// shutdown stops them; without workers every check runs in order on the caller's thread.
static const int MAX_SCRIPTCHECK_THREADS = 16;
// The number of script threads -par asks for: 0 or less the number of cores, at most
// MAX_SCRIPTCHECK_THREADS, at least 1.
int ScriptCheckThreadsFromOption(int64_t nPar);
// Starts nThreads - 1 workers (after stopping those that run); 1 or less starts none.
void StartScriptCheckThreads(int nThreads);
// Stops and joins the workers; block connection goes on in order on its own thread.
void StopScriptCheckThreads();
// The queue the workers serve.
CCheckQueue<CScriptCheck>& ScriptCheckQueue();

// Checks every input against the fetched inputs (range, maturity below pindexBlock, time
// order, values, then double spends and signatures under flags) and the fee, marking
// each spent output with posThisTx in this call's copy of inputs; with fBlock or fMiner
// the updated entries go to mapTestPool. Signatures are verified only after every input
// passed the cheap checks, and not at all when connecting a block below the last
// checkpoint. With fMiner a double spend fails silently. tx must have passed
// CheckTransaction and every input must be in inputs.
//
// With pChecks the signature checks are not run here but queued on it, in input order,
// also when a later check fails; true then means every other check passed, and the
// caller learns the rest from pChecks->Wait(). tx must outlive the round.
//
// With pPrevTx, inputs were fetched through it: the id of a previous transaction it read
// is taken from it instead of being computed again.
bool ConnectInputs(const CTransaction& tx, CTxDB& txdb, MapPrevTx inputs, std::map<uint256, CTxIndex>& mapTestPool,
                   const CDiskTxPos& posThisTx, const CBlockIndex* pindexBlock, bool fBlock, bool fMiner,
                   unsigned int flags, CCheckQueueControl<CScriptCheck>* pChecks = nullptr,
                   CPrevTxReader* pPrevTx = nullptr);

// Marks the outputs the inputs spend unspent again and erases the transaction's own
// index entry. Stops at the first input that fails; those released stay released.
bool DisconnectInputs(const CTransaction& tx, CTxDB& txdb);

// MIN_TX_FEE for each started 1000 of nBytes; in a block that reaches half its
// generation limit with this transaction the fee grows steeply, and past the limit it
// is the whole money range. nBlockSize 1 turns the scaling off.
int64_t GetMinFee(const CTransaction& tx, unsigned int nBlockSize, GetMinFee_mode mode, unsigned int nBytes);

// Reads the transaction that prevout names through its index entry (returned in
// txindexRet). On false tx is the empty transaction: no entry, an unreadable block file
// or an output index beyond the transaction's outputs.
bool ReadTransactionFromDisk(CTransaction& tx, CTxDB& txdb, const COutPoint& prevout, CTxIndex& txindexRet);
bool ReadTransactionFromDisk(CTransaction& tx, CTxDB& txdb, const COutPoint& prevout);
// Opens the index read-only for the call.
bool ReadTransactionFromDisk(CTransaction& tx, const COutPoint& prevout);

// Whether the entry's block is pindexFrom or one of its predecessors less than
// nMaxDepth below it; nActualDepth is then how far below.
bool IsConfirmedInNPrevBlocks(const CTxIndex& txindex, const CBlockIndex* pindexFrom, int nMaxDepth, int& nActualDepth);

#endif // QUARNEL_TXVALIDATION_H
