/*
 * Turns decoded JSON-RPC requests into handler calls, and their failures into JSON-RPC error
 * objects. JSONRequest::parse splits a request into id, method and parameters; CRPCTable::execute
 * finds the method's row, checks wallet and safe mode, takes the locks the row calls for and runs
 * the handler. The conversions at the top are for handlers to use on their parameters. The table
 * is filled once from vRPCCommands and then only read; the state that can change later is the
 * wallet lock function, which SetRPCWalletLock must store before a wallet command is accepted.
 */
#include "rpcserver.h"

#include "alert.h"
#include "core.h"
#include "main.h"
#include "util.h"

#include <atomic>
#include <cmath>
#include <stdexcept>

using namespace json;

//
// Conversions and checks
//

Value ValueFromAmount(int64_t amount)
{
    // Both operands become doubles first, because integer division would drop the fraction:
    // 150000000 would give 1 instead of 1.5.
    return static_cast<double>(amount) / static_cast<double>(COIN);
}

int64_t AmountFromValue(const Value& value, bool fAllowZero)
{
    const double dAmount = value.get_real();
    // A NaN makes both comparisons false and so gets past this test; the range check below is what
    // stops it.
    if (dAmount < 0.0 || (dAmount == 0.0 && !fAllowZero))
        throw JSONRPCError(RPC_TYPE_ERROR, "Invalid amount");
    // The comparison also refuses what no integer can hold (a NaN or an infinity that
    // a value built in code may carry), before the conversion would be undefined.
    const double dCount = dAmount * static_cast<double>(COIN) + 0.5;
    // The bound is 2^63, one more than the largest int64_t and exact as a double. The test is
    // written as a negated "less than" because a NaN compares false with everything.
    if (!(dCount < 9223372036854775808.0))
        throw JSONRPCError(RPC_TYPE_ERROR, "Invalid amount");
    // The cast cuts off the fraction, so the 0.5 added above makes it round to the nearest unit:
    // 1.000000017 coins give 100000001.7 + 0.5 = 100000002.2, hence 100000002. An input of
    // 0.000000004 gives 0.9, hence 0, which is refused below unless fAllowZero is set.
    const int64_t nAmount = static_cast<int64_t>(dCount);
    if (!MoneyRange(nAmount))
        throw JSONRPCError(RPC_TYPE_ERROR, "Invalid amount");
    // Less than half a base unit is nothing: refused like zero itself, not passed on
    // as an amount of nothing.
    if (nAmount == 0 && !fAllowZero)
        throw JSONRPCError(RPC_TYPE_ERROR, "Invalid amount");
    return nAmount;
}

namespace {

// Shared check of the four hex parsers. The result is a reference that can point into v, so it
// must be used while v is alive; the callers convert it within the same expression.
const std::string& HexText(const Value& v, const std::string& strName)
{
    // Static because a reference to it can be returned, which a plain local would not survive.
    static const std::string strEmpty;
    // A value of another type counts as empty text, so a number or a missing member is refused
    // with the same message as bad hex instead of a JSON type error.
    const std::string& strHex = v.type() == str_type ? v.get_str() : strEmpty;
    if (!IsHex(strHex))
        throw JSONRPCError(RPC_INVALID_PARAMETER, strName + " must be hexadecimal string (not '" + strHex + "')");
    return strHex;
}

} // namespace

// Only the digits are checked, not their count: text shorter than 64 digits is accepted as a small
// number, so "ff" gives 255.
uint256 ParseHashV(const Value& v, const std::string& strName)
{
    uint256 result;
    result.SetHex(HexText(v, strName));
    return result;
}

// A missing key reads as null, which HexText refuses, so the error names the key and no separate
// presence test is needed.
uint256 ParseHashO(const Object& o, const std::string& strKey)
{
    return ParseHashV(find_value(o, strKey), strKey);
}

// Two digits make one byte, in text order: "0aff" gives the bytes 0x0a, 0xff.
std::vector<unsigned char> ParseHexV(const Value& v, const std::string& strName)
{
    return ParseHex(HexText(v, strName));
}

std::vector<unsigned char> ParseHexO(const Object& o, const std::string& strKey)
{
    return ParseHexV(find_value(o, strKey), strKey);
}

void RPCTypeCheck(const Array& params, const std::list<Value_type>& typesExpected, bool fAllowNull)
{
    size_t i = 0;
    for (Value_type t : typesExpected) {
        // Running out of parameters is no error, which lets optional trailing ones be listed too.
        // Handlers must check the count themselves, as parameters beyond the list are not looked
        // at either.
        if (i >= params.size())
            break;
        const Value& v = params[i++];
        // The types must be equal and nothing is converted: the string "5" is refused where a
        // numeric type is listed.
        if (v.type() != t && !(fAllowNull && v.is_null()))
            throw JSONRPCError(RPC_TYPE_ERROR, strprintf("Expected type %s, got %s", type_name(t), type_name(v.type())));
    }
}

void RPCTypeCheck(const Object& o, const std::map<std::string, Value_type>& typesExpected, bool fAllowNull)
{
    for (const auto& item : typesExpected) {
        const Value& v = find_value(o, item.first);
        // An absent member and an explicit null look the same here, so both are reported as
        // missing.
        if (!fAllowNull && v.is_null())
            throw JSONRPCError(RPC_TYPE_ERROR, strprintf("Missing %s", item.first));
        if (v.type() != item.second && !(fAllowNull && v.is_null()))
            throw JSONRPCError(RPC_TYPE_ERROR, strprintf("Expected type %s for %s, got %s",
                                                         type_name(item.second), item.first, type_name(v.type())));
    }
}

//
// The commands of the table itself
//

Value help(const Array& params, bool fHelp)
{
    // CRPCTable::help calls this handler as well, with the flag set. Throwing before the table is
    // used keeps the two from calling each other without end.
    if (fHelp || params.size() > 1)
        throw std::runtime_error(
            "help [command]\n"
            "List commands, or get help for a command.");

    // Stays empty when no name is given, which CRPCTable::help takes as a request for the whole
    // list.
    std::string strCommand;
    if (params.size() > 0)
        strCommand = params[0].get_str();

    return tableRPC.help(strCommand);
}

Value stop(const Array& params, bool fHelp)
{
    if (fHelp || params.size() > 1)
        throw std::runtime_error(
            "stop\n"
            "Stop Quarnel server.");
    // Only records the request: the reply reaches the client before the node stops.
    StartShutdown();
    return "Quarnel server stopping";
}

//
// The table
//

// Every command of the node, one row each, help and stop first. Lookups go through the
// name map, so the order of the rows decides nothing at run time (no name repeats).
static const CRPCCommand vRPCCommands[] = {
    //  name      handler  fSafeModeOk  fRunsUnlocked  fNeedsWallet
    {"help", &help, true, true, false},
    {"stop", &stop, true, true, false},
    {"getbestblockhash", &getbestblockhash, true, false, false},
    {"getblockcount", &getblockcount, true, false, false},
    {"getconnectioncount", &getconnectioncount, true, false, false},
    {"getpeerinfo", &getpeerinfo, true, false, false},
    {"addnode", &addnode, true, true, false},
    {"getaddednodeinfo", &getaddednodeinfo, true, true, false},
    {"ping", &ping, true, false, false},
    {"getnettotals", &getnettotals, true, true, false},
    {"getdifficulty", &getdifficulty, true, false, false},
    {"getinfo", &getinfo, true, false, false},
    {"getnetworkinfo", &getnetworkinfo, true, false, false},
    {"getrawmempool", &getrawmempool, true, false, false},
    {"getblock", &getblock, false, false, false},
    {"getblockbynumber", &getblockbynumber, false, false, false},
    {"getblockhash", &getblockhash, false, false, false},
    {"getrawtransaction", &getrawtransaction, false, false, false},
    {"createrawtransaction", &createrawtransaction, false, false, false},
    {"decoderawtransaction", &decoderawtransaction, false, false, false},
    {"decodescript", &decodescript, false, false, false},
    {"signrawtransaction", &signrawtransaction, false, false, false},
    {"sendrawtransaction", &sendrawtransaction, false, false, false},
    {"getcheckpoint", &getcheckpoint, true, false, false},
    {"sendalert", &sendalert, false, false, false},
    {"validateaddress", &validateaddress, true, false, false},
    {"validatepubkey", &validatepubkey, true, false, false},
    {"verifymessage", &verifymessage, false, false, false},
    {"getmininginfo", &getmininginfo, true, false, false},
    {"getstakinginfo", &getstakinginfo, true, false, false},
    {"getnewaddress", &getnewaddress, true, false, true},
    {"getnewpubkey", &getnewpubkey, true, false, true},
    {"getaccountaddress", &getaccountaddress, true, false, true},
    {"setaccount", &setaccount, true, false, true},
    {"getaccount", &getaccount, false, false, true},
    {"getaddressesbyaccount", &getaddressesbyaccount, true, false, true},
    {"sendtoaddress", &sendtoaddress, false, false, true},
    {"burn", &burn, false, false, true},
    {"getreceivedbyaddress", &getreceivedbyaddress, false, false, true},
    {"getreceivedbyaccount", &getreceivedbyaccount, false, false, true},
    {"listreceivedbyaddress", &listreceivedbyaddress, false, false, true},
    {"listreceivedbyaccount", &listreceivedbyaccount, false, false, true},
    {"backupwallet", &backupwallet, true, false, true},
    {"keypoolrefill", &keypoolrefill, true, false, true},
    {"walletpassphrase", &walletpassphrase, true, false, true},
    {"walletpassphrasechange", &walletpassphrasechange, false, false, true},
    {"walletlock", &walletlock, true, false, true},
    {"encryptwallet", &encryptwallet, false, false, true},
    {"getbalance", &getbalance, false, false, true},
    {"move", &movecmd, false, false, true},
    {"sendfrom", &sendfrom, false, false, true},
    {"sendmany", &sendmany, false, false, true},
    {"addmultisigaddress", &addmultisigaddress, false, false, true},
    {"addredeemscript", &addredeemscript, false, false, true},
    {"gettransaction", &gettransaction, false, false, true},
    {"listtransactions", &listtransactions, false, false, true},
    {"listaddressgroupings", &listaddressgroupings, false, false, true},
    {"signmessage", &signmessage, false, false, true},
    {"getwork", &getwork, true, false, true},
    {"getworkex", &getworkex, true, false, true},
    {"listaccounts", &listaccounts, false, false, true},
    {"getblocktemplate", &getblocktemplate, true, false, false},
    {"submitblock", &submitblock, false, false, false},
    {"listsinceblock", &listsinceblock, false, false, true},
    {"dumpprivkey", &dumpprivkey, false, false, true},
    {"dumpwallet", &dumpwallet, true, false, true},
    {"importprivkey", &importprivkey, false, false, true},
    {"importwallet", &importwallet, false, false, true},
    {"listunspent", &listunspent, false, false, true},
    {"settxfee", &settxfee, false, false, true},
    {"getsubsidy", &getsubsidy, true, true, false},
    {"getstakesubsidy", &getstakesubsidy, true, true, false},
    {"reservebalance", &reservebalance, false, true, true},
    {"checkwallet", &checkwallet, false, true, true},
    {"repairwallet", &repairwallet, false, true, true},
    {"resendtx", &resendtx, false, true, true},
    {"makekeypair", &makekeypair, false, true, false},
    {"checkkernel", &checkkernel, true, false, true},
};

namespace {

// Atomic because start-up stores it while other threads may already be dispatching commands. It
// starts as null, which means no wallet.
std::atomic<RPCWalletLockFn> pfnWalletLock{nullptr};

// The loaded wallet's cs_wallet, or null while no wallet is loaded.
CCriticalSection* WalletLock()
{
    // Read once into a local, so the pointer tested is the pointer called even if another thread
    // stores a new one in between.
    const RPCWalletLockFn fn = pfnWalletLock.load();
    return fn ? fn() : nullptr;
}

} // namespace

void SetRPCWalletLock(RPCWalletLockFn fn)
{
    pfnWalletLock.store(fn);
}

// The row count comes from the array itself, so adding a row to vRPCCommands is enough to register
// a command.
CRPCTable::CRPCTable() : CRPCTable(vRPCCommands, sizeof(vRPCCommands) / sizeof(vRPCCommands[0])) {}

// Keeps pointers to the rows, not copies, so the array must neither move nor go away while the
// table is in use.
CRPCTable::CRPCTable(const CRPCCommand* pcmd, size_t nCount)
{
    for (size_t i = 0; i < nCount; i++)
        mapCommands[pcmd[i].name] = &pcmd[i];
}

const CRPCCommand* CRPCTable::operator[](const std::string& name) const
{
    // Uses find because the map's own operator[] would insert an empty entry for an unknown name,
    // and cannot be called on a const map.
    const auto it = mapCommands.find(name);
    return it == mapCommands.end() ? nullptr : it->second;
}

// The table stores no help texts: each one is obtained by calling the handler with the help flag
// set and catching the exception that carries it.
std::string CRPCTable::help(const std::string& strCommand) const
{
    std::string strRet;
    // Asked once before the loop, so one listing treats all wallet commands alike even if a wallet
    // is loaded meanwhile.
    const bool fWallet = WalletLock() != nullptr;
    for (const auto& item : mapCommands) {
        const CRPCCommand* pcmd = item.second;
        if (!strCommand.empty() && item.first != strCommand)
            continue;
        // Also applies to a command asked for by name, which then ends up reported as unknown.
        if (pcmd->fNeedsWallet && !fWallet)
            continue;
        try {
            const Array params;
            // The return value is dropped: a handler that returned instead of throwing would add
            // nothing to the list.
            pcmd->handler(params, true);
        } catch (const std::exception& e) {
            std::string strHelp = e.what();
            // The full list keeps just the usage line: "stop\nStop Quarnel server." becomes
            // "stop". A request by name keeps the whole text.
            if (strCommand.empty()) {
                const size_t nNewLine = strHelp.find('\n');
                if (nNewLine != std::string::npos)
                    strHelp = strHelp.substr(0, nNewLine);
            }
            strRet += strHelp + "\n";
        }
    }
    if (strRet.empty())
        strRet = strprintf("help: unknown command: %s\n", strCommand);
    // Drops the final newline. The string cannot be empty here, since both the loop and the
    // fallback above end their text with one.
    strRet.resize(strRet.size() - 1);
    return strRet;
}

Value CRPCTable::execute(const std::string& strMethod, const Array& params) const
{
    const CRPCCommand* pcmd = (*this)[strMethod];
    if (!pcmd)
        throw JSONRPCError(RPC_METHOD_NOT_FOUND, "Method not found");

    // Fetched once, so the wallet check and the locking below work with the same answer. Past the
    // check, a wallet command is sure to have a non-null lock.
    CCriticalSection* pcsWallet = WalletLock();
    if (pcmd->fNeedsWallet && !pcsWallet)
        throw JSONRPCError(RPC_METHOD_NOT_FOUND, "Method not found (disabled)");

    // Comes after the lookup and the wallet check, so an unknown or disabled command is reported
    // as such even in safe mode.
    const std::string strWarning = GetWarnings("rpc");
    if (!strWarning.empty() && !GetBoolArg("-disablesafemode", false) && !pcmd->fSafeModeOk)
        throw JSONRPCError(RPC_FORBIDDEN_BY_SAFE_MODE, "Safe mode: " + strWarning);

    try {
        if (pcmd->fRunsUnlocked)
            return pcmd->handler(params, false);
        // Only commands that need no wallet get here with a null lock, so cs_main alone is enough.
        if (!pcsWallet) {
            LOCK(cs_main);
            return pcmd->handler(params, false);
        }
        CCriticalSection& cs_wallet = *pcsWallet;
        // cs_main comes before cs_wallet, the order used throughout the node; taking them the
        // other way round could deadlock with another thread. Both are held until the handler
        // returns or throws, even for commands that do not need the wallet.
        LOCK2(cs_main, cs_wallet);
        return pcmd->handler(params, false);
    } catch (const Object&) {
        // Errors that handlers raise through JSONRPCError pass on with their own code and message.
        throw;
    } catch (const json::range_error& e) {
        // A number that the parameter's type cannot hold is refused, never cut to fit.
        throw JSONRPCError(RPC_INVALID_PARAMETER, std::string("Invalid parameter, ") + e.what());
    } catch (const std::exception& e) {
        // A wrong parameter count ends here too, so the caller receives the command's help text as
        // the error message.
        throw JSONRPCError(RPC_MISC_ERROR, e.what());
    }
}

// Must stay below vRPCCommands: objects in one source file are initialised in the order of their
// definitions, and the constructor reads the row names.
const CRPCTable tableRPC;

//
// Request decoding
//

void JSONRequest::parse(const Value& valRequest)
{
    // The other overload moves the parameters out of its argument, so the caller's const value is
    // copied first to stay intact.
    Value copy(valRequest);
    parse(std::move(copy));
}

void JSONRequest::parse(Value&& valRequest)
{
    if (valRequest.type() != obj_type)
        throw JSONRPCError(RPC_INVALID_REQUEST, "Invalid Request object");
    const Object& request = valRequest.get_obj();

    // Read before the method and parameter checks, so their errors can be answered with the
    // request's id. A value that is no object fails earlier and leaves id as it was.
    id = find_value(request, "id");

    const Value& valMethod = find_value(request, "method");
    if (valMethod.is_null())
        throw JSONRPCError(RPC_INVALID_REQUEST, "Missing method");
    if (valMethod.type() != str_type)
        throw JSONRPCError(RPC_INVALID_REQUEST, "Method must be a string");
    // Whether such a command exists is not checked here; execute does that.
    strMethod = valMethod.get_str();
    // Miners poll these two many times a second.
    if (strMethod != "getwork" && strMethod != "getblocktemplate")
        LogPrint("rpc", "ThreadRPCServer method=%s\n", strMethod);

    // The first member of the name, as find_value takes it, but taken out of the value.
    Value* pvalParams = nullptr;
    // Walks the members by hand because moving the array out needs a pointer that can be written
    // through.
    for (Pair& pair : valRequest.get_obj()) {
        if (pair.name_ == "params") {
            pvalParams = &pair.value_;
            break;
        }
    }
    const Value& valParams = pvalParams ? *pvalParams : Value::null;
    // pvalParams cannot be null in this branch, because an absent member reads as Value::null,
    // which is not an array. Absent and null parameters both give an empty array, while an object
    // of named parameters is refused.
    if (valParams.type() == array_type)
        params = std::move(pvalParams->get_array());
    else if (valParams.is_null())
        params = Array();
    else
        throw JSONRPCError(RPC_INVALID_REQUEST, "Params must be an array");
}
