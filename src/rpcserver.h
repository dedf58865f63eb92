// The RPC command table and its dispatcher, the two commands of the table itself (help
// and stop), the decoder of one JSON-RPC request, and the conversions and checks every
// command uses on its parameters.
//
// Every command is one row of the static array vRPCCommands in rpcserver.cpp, from
// which the global tableRPC is built before main runs; nothing adds or removes a
// command afterwards. The HTTP server and the GUI's debug console both run commands
// through tableRPC.execute, so both see the same checks, locks and errors.
//
// A command's handler takes its parameters and a help flag and returns one JSON value.
// With the help flag set, or with a parameter count it does not accept, it throws
// std::runtime_error with its help text (first line: the usage line), and with the flag
// set it touches no shared state before that. Other failures it throws as a JSON-RPC
// error object (JSONRPCError with a code of RPCErrorCode); any other std::exception
// reaches the caller as code -1 with its message.
#ifndef QUARNEL_RPCSERVER_H
#define QUARNEL_RPCSERVER_H

#include "json.h"
#include "rpcprotocol.h"
#include "sync.h"
#include "uint256.h"

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

class CBlock;
class CBlockIndex;
class CScript;
class CTransaction;
class CWallet;

typedef json::Value (*rpcfn_type)(const json::Array& params, bool fHelp);

// One row of the command table.
class CRPCCommand
{
public:
    std::string name; // lower-case letters only, unique in the table
    rpcfn_type handler;
    bool fSafeModeOk;   // may run while safe mode is in force
    bool fRunsUnlocked; // dispatched without cs_main and cs_wallet; takes what it needs itself
    bool fNeedsWallet;  // exists only while a wallet is loaded (refused and left out of help otherwise)
};

// The registry: command name -> row, in ascending byte order of the name. The rows
// belong to the array the table was built from, which outlives it. Read only after
// construction, so every method may be called from any thread.
class CRPCTable
{
private:
    std::map<std::string, const CRPCCommand*> mapCommands;

public:
    // The node's table, from vRPCCommands.
    CRPCTable();
    // A table of other rows (tests); a later row replaces an earlier one of its name.
    CRPCTable(const CRPCCommand* pcmd, size_t nCount);

    // The row of exactly that name (case matters), or null.
    const CRPCCommand* operator[](const std::string& name) const;

    // One usage line per visible command in name order, or with a name that command's
    // whole help text, or "help: unknown command: <name>". No lock is taken: handlers
    // run with the help flag set only.
    std::string help(const std::string& name) const;

    // Runs one command: refuses an unknown name (-32601 "Method not found"), a wallet
    // command while no wallet is loaded (-32601 "Method not found (disabled)"), a
    // command not safe-mode-ok while safe mode is in force (-2 "Safe mode: ..."); then
    // calls the handler holding cs_main and, with a wallet, cs_wallet, unless the
    // command runs unlocked. Every failure leaves as a thrown JSON-RPC error object.
    json::Value execute(const std::string& method, const json::Array& params) const;
};

extern const CRPCTable tableRPC;

// The wallet seam. Dispatch needs to know whether a wallet is loaded and, if so, its
// cs_wallet, but the wallet is built in its own layer and may be absent from a node.
// The function returns the loaded wallet's cs_wallet, or null while no wallet is
// loaded; dispatch and help call it afresh every time. Start-up sets it once the
// wallet exists, e.g. to a function returning pwalletMain ? &pwalletMain->cs_wallet :
// nullptr; while none is set no wallet is loaded. Tests set a lock of their own.
typedef CCriticalSection* (*RPCWalletLockFn)();
void SetRPCWalletLock(RPCWalletLockFn fn);

// One decoded JSON-RPC request.
class JSONRequest
{
public:
    json::Value id; // null until parse reads it; every later error of the request carries it
    std::string strMethod;
    json::Array params; // empty when the request carries none

    // Fills the request from one decoded JSON value: the first member named "id",
    // "method" and "params" each. Throws a JSON-RPC error object (-32600) for a value
    // that is no request. Runs nothing. The second form takes the parameters out of
    // the value instead of copying them.
    void parse(const json::Value& valRequest);
    void parse(json::Value&& valRequest);
};

//
// Conversions and checks for command parameters. Each throws a JSON-RPC error object
// on a bad value and changes nothing.
//

// The amount in coins as a real (150000000 -> 1.5).
json::Value ValueFromAmount(int64_t amount);
// A real (or integer) count of coins in base units, rounded half up; -3 "Invalid
// amount" below zero, at zero (also once rounded) unless fAllowZero, and above the
// money range. A value of
// another type throws the JSON type error (a std::runtime_error).
int64_t AmountFromValue(const json::Value& value, bool fAllowZero = false);

// Hex text as a 256-bit number (most significant digit first); -8 "<name> must be
// hexadecimal string (not '<text>')" unless the value is a non-empty even-length
// string of hex digits.
uint256 ParseHashV(const json::Value& v, const std::string& strName);
uint256 ParseHashO(const json::Object& o, const std::string& strKey);
// The bytes hex text spells, checked as above.
std::vector<unsigned char> ParseHexV(const json::Value& v, const std::string& strName);
std::vector<unsigned char> ParseHexO(const json::Object& o, const std::string& strKey);

// Checks parameters by position against the types, as far as both lists go; -3
// "Expected type <wanted>, got <actual>" on the first mismatch. With fAllowNull a null
// passes anywhere.
void RPCTypeCheck(const json::Array& params, const std::list<json::Value_type>& typesExpected, bool fAllowNull = false);
// Checks the first member of each name in the map, in name order: -3 "Missing <name>"
// for an absent or null member (unless fAllowNull), -3 "Expected type <wanted> for
// <name>, got <actual>" for one of another type. Other members are left alone.
void RPCTypeCheck(const json::Object& o, const std::map<std::string, json::Value_type>& typesExpected, bool fAllowNull = false);

//
// Command handlers. Each command family declares its handlers here, under the name of
// its file, and adds its rows to vRPCCommands in rpcserver.cpp.
//

// rpcserver.cpp
json::Value help(const json::Array& params, bool fHelp);
json::Value stop(const json::Array& params, bool fHelp);

// rpcnet.cpp
json::Value getconnectioncount(const json::Array& params, bool fHelp);
json::Value getpeerinfo(const json::Array& params, bool fHelp);
json::Value addnode(const json::Array& params, bool fHelp);
json::Value getaddednodeinfo(const json::Array& params, bool fHelp);
json::Value ping(const json::Array& params, bool fHelp);
json::Value getnettotals(const json::Array& params, bool fHelp);
json::Value getnetworkinfo(const json::Array& params, bool fHelp);
json::Value sendalert(const json::Array& params, bool fHelp);

// rpcblockchain.cpp
json::Value getblockcount(const json::Array& params, bool fHelp);
json::Value getbestblockhash(const json::Array& params, bool fHelp);
json::Value getdifficulty(const json::Array& params, bool fHelp);
json::Value getrawmempool(const json::Array& params, bool fHelp);
json::Value getblockhash(const json::Array& params, bool fHelp);
json::Value getblock(const json::Array& params, bool fHelp);
json::Value getblockbynumber(const json::Array& params, bool fHelp);
json::Value getcheckpoint(const json::Array& params, bool fHelp);

// The estimators below and the JSON forms read the block tree: the caller holds cs_main.

// The difficulty of a block as a multiple of the easiest target 0x1d00ffff: 65535 over
// the mantissa of nBits, scaled by 256 per step of its exponent from 29. Null means the
// latest proof-of-work block of the best chain (1.0 without a chain). A zero mantissa
// gives +infinity, which the JSON writer turns into null.
double GetDifficulty(const CBlockIndex* blockindex = nullptr);
// The network's proof-of-work hash rate in millions of hashes per second, from a moving
// average of the spacing between proof-of-work blocks over the whole main chain; 0 once
// the tip has reached the network's last proof-of-work height.
double GetPoWMHashPS();
// The network's stake weight: the average of difficulty * 2^32 per second of block time
// over the last 72 intervals between proof-of-stake blocks, times 16 (except at height 0
// on the networks other than the test network); 0 without two proof-of-stake blocks.
double GetPoSKernelPS();

// The block form: the block's own fields with those of its index entry (never null),
// and its transactions as ids or, with fTxDetails, as transaction forms without block
// keys.
json::Object blockToJSON(const CBlock& block, const CBlockIndex* blockindex, bool fTxDetails);
// str without its leading run of chr.
std::string leftTrim(std::string str, char chr);

// rpcrawtransaction.cpp

// Appends the transaction form to entry; with a non-zero hashBlock also the keys of that
// block ("blockhash", and where the block is known its confirmations and times).
void TxToJSON(const CTransaction& tx, const uint256& hashBlock, json::Object& entry);
// Appends the script form (asm, optional hex, type, and for standard destinations the
// signature count and the addresses) to out.
void ScriptPubKeyToJSON(const CScript& scriptPubKey, json::Object& out, bool fIncludeHex);
// rpcmisc.cpp
json::Value getinfo(const json::Array& params, bool fHelp);
json::Value validateaddress(const json::Array& params, bool fHelp);
json::Value validatepubkey(const json::Array& params, bool fHelp);
json::Value verifymessage(const json::Array& params, bool fHelp);

// rpcdump.cpp
json::Value dumpprivkey(const json::Array& params, bool fHelp);
json::Value importprivkey(const json::Array& params, bool fHelp);
json::Value dumpwallet(const json::Array& params, bool fHelp);
json::Value importwallet(const json::Array& params, bool fHelp);

// The dump file's time stamps. DecodeDumpTime reads the first of these forms that the
// whole text matches exactly (UTC; years 1400 to 9999, real dates only):
// 2019-02-08T17:18:27Z, 2019-02-08 17:18:27, 2019/02/08 17:18:27, 08.02.2019 17:18:27,
// 2019-02-08; any other text gives DUMP_TIME_NOT_A_DATE.
static const int64_t DUMP_TIME_NOT_A_DATE = 9223372036854; // INT64_MAX / 1000000
int64_t DecodeDumpTime(const std::string& str);
// The first form above.
std::string EncodeDumpTime(int64_t nTime);
// A label as one field of a key line: bytes up to 0x20, from 0x80 and "%" as "%" and
// two lower-case hex digits.
std::string EncodeDumpString(const std::string& str);
// Undoes EncodeDumpString; a "%" among the last two characters stays as it is.
std::string DecodeDumpString(const std::string& str);

// rpcwalletlock.cpp
json::Value encryptwallet(const json::Array& params, bool fHelp);
json::Value walletpassphrase(const json::Array& params, bool fHelp);
json::Value walletlock(const json::Array& params, bool fHelp);
json::Value walletpassphrasechange(const json::Array& params, bool fHelp);
json::Value backupwallet(const json::Array& params, bool fHelp);
json::Value keypoolrefill(const json::Array& params, bool fHelp);
json::Value reservebalance(const json::Array& params, bool fHelp);
json::Value checkwallet(const json::Array& params, bool fHelp);
json::Value repairwallet(const json::Array& params, bool fHelp);
json::Value resendtx(const json::Array& params, bool fHelp);
json::Value makekeypair(const json::Array& params, bool fHelp);

// Unix time at which the timed unlock ends and the relock timer locks the wallet again;
// 0 while the wallet is locked (or was never unlocked). Set by walletpassphrase, zeroed
// by walletlock and the relock. Leaf lock apart from the key store's lock, which the
// relock takes inside it: cs_main -> cs_wallet -> cs_nWalletUnlockTime -> cs_KeyStore.
extern CCriticalSection cs_nWalletUnlockTime;
extern int64_t nWalletUnlockTime; // guarded by cs_nWalletUnlockTime
// For the commands that need the keys of the loaded wallet: -13 while it is encrypted
// and locked, or unlocked for staking only.
void EnsureWalletIsUnlocked();
// The line those commands add to their help while the loaded wallet is encrypted.
std::string HelpRequiringPassphrase();
// GetTime() + timeout, saturated at the ends of the 64-bit range.
int64_t WalletUnlockDeadline(int64_t nNow, int64_t nTimeout);
// The relock: zeroes the deadline, then locks the wallet's key store.
void LockWallet(CWallet* pWallet);

// rpcaccounts.cpp
json::Value getnewaddress(const json::Array& params, bool fHelp);
json::Value getnewpubkey(const json::Array& params, bool fHelp);
json::Value getaccountaddress(const json::Array& params, bool fHelp);
json::Value setaccount(const json::Array& params, bool fHelp);
json::Value getaccount(const json::Array& params, bool fHelp);
json::Value getaddressesbyaccount(const json::Array& params, bool fHelp);
json::Value getbalance(const json::Array& params, bool fHelp);
json::Value getreceivedbyaddress(const json::Array& params, bool fHelp);
json::Value getreceivedbyaccount(const json::Array& params, bool fHelp);
json::Value movecmd(const json::Array& params, bool fHelp); // "move"

// rpcpayments.cpp
json::Value sendtoaddress(const json::Array& params, bool fHelp);
json::Value sendfrom(const json::Array& params, bool fHelp);
json::Value sendmany(const json::Array& params, bool fHelp);
json::Value burn(const json::Array& params, bool fHelp);
json::Value settxfee(const json::Array& params, bool fHelp);

// rpclistings.cpp
json::Value listtransactions(const json::Array& params, bool fHelp);
json::Value listsinceblock(const json::Array& params, bool fHelp);
json::Value gettransaction(const json::Array& params, bool fHelp);
json::Value listreceivedbyaddress(const json::Array& params, bool fHelp);
json::Value listreceivedbyaccount(const json::Array& params, bool fHelp);
json::Value listaccounts(const json::Array& params, bool fHelp);
json::Value listaddressgroupings(const json::Array& params, bool fHelp);

// rpcmultisig.cpp
json::Value addmultisigaddress(const json::Array& params, bool fHelp);
json::Value addredeemscript(const json::Array& params, bool fHelp);
json::Value signmessage(const json::Array& params, bool fHelp);

// rpcmining.cpp

class CReserveKey;

// The wallet key every block built for outside miners pays, and with which submitblock
// signs a block staked outside: one key-pool entry, reserved on first use and kept only
// when a solved unit is submitted. Null without a wallet. Used under cs_main.
extern CReserveKey* pMiningKey;
// Start-up, after the network has started and before the RPC server: creates pMiningKey
// on the loaded wallet (nothing without one).
void InitRPCMining();
// Shutdown, right after the RPC server stopped: returns the reserved entry to the pool
// and deletes pMiningKey.
void ShutdownRPCMining();

json::Value getsubsidy(const json::Array& params, bool fHelp);
json::Value getstakesubsidy(const json::Array& params, bool fHelp);
json::Value getmininginfo(const json::Array& params, bool fHelp);
json::Value getstakinginfo(const json::Array& params, bool fHelp);
json::Value checkkernel(const json::Array& params, bool fHelp);
json::Value getwork(const json::Array& params, bool fHelp);
json::Value getworkex(const json::Array& params, bool fHelp);
json::Value getblocktemplate(const json::Array& params, bool fHelp);
json::Value submitblock(const json::Array& params, bool fHelp);

// rpcrawtransaction.cpp (commands)

class COutPoint;

// One {"txid": hex, "vout": n} element of an input list: the JSON type error when it is
// no object; -8 "Invalid parameter, missing txid key" / "expected hex txid" / "missing
// vout key" / "vout must be positive". The id is read as uint256 SetHex reads it.
COutPoint OutPointFromJSON(const json::Value& input);

json::Value getrawtransaction(const json::Array& params, bool fHelp);
json::Value createrawtransaction(const json::Array& params, bool fHelp);
json::Value decoderawtransaction(const json::Array& params, bool fHelp);
json::Value decodescript(const json::Array& params, bool fHelp);
json::Value signrawtransaction(const json::Array& params, bool fHelp);
json::Value sendrawtransaction(const json::Array& params, bool fHelp);
json::Value listunspent(const json::Array& params, bool fHelp);

#endif // QUARNEL_RPCSERVER_H
