// The transaction and script forms shared by every command that shows chain data (they
// read the block tree: the caller holds cs_main), and the raw transaction commands:
// built, decoded, fetched, signed (several partly signed copies merged) and sent by
// hand, with the wallet's unspent outputs as their usual inputs.
//
// Every command here runs under cs_main (and cs_wallet with a wallet), taken by the
// dispatcher. Signing keeps the caller's keys in a key store of the call's own, freed
// when the call ends; nothing here stores anything in the wallet. Its inputs are signed
// and verified on helper threads of the call (as many as -par gives script checks),
// which take no lock but the key store's own and leaf locks.
#include "rpcserver.h"

#include "base58.h"
#include "blockfile.h"
#include "checkqueue.h"
#include "hash.h"
#include "interpreter.h"
#include "keystore.h"
#include "main.h"
#include "net.h"
#include "serialize.h"
#include "sign.h"
#include "standard.h"
#include "txdb-leveldb.h"
#include "txvalidation.h"
#include "utilstrencodings.h"
#include "wallet.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

using namespace json;

void ScriptPubKeyToJSON(const CScript& scriptPubKey, Object& out, bool fIncludeHex)
{
    txnouttype type;
    std::vector<CTxDestination> addresses;
    int nRequired;

    out.emplace_back("asm", scriptPubKey.ToString());
    if (fIncludeHex)
        out.emplace_back("hex", HexStr(scriptPubKey.begin(), scriptPubKey.end()));

    if (!ExtractDestinations(scriptPubKey, type, addresses, nRequired)) {
        out.emplace_back("type", GetTxnOutputType(type));
        return;
    }

    out.emplace_back("reqSigs", nRequired);
    out.emplace_back("type", GetTxnOutputType(type));

    Array a;
    a.reserve(addresses.size());
    for (const CTxDestination& addr : addresses)
        a.emplace_back(CTovisanAddress(addr).ToString());
    out.emplace_back("addresses", std::move(a));
}

void TxToJSON(const CTransaction& tx, const uint256& hashBlock, Object& entry)
{
    entry.emplace_back("txid", tx.GetHash().GetHex());
    entry.emplace_back("version", tx.nVersion);
    entry.emplace_back("time", tx.nTime);
    entry.emplace_back("locktime", tx.nLockTime);

    // Decided for the whole transaction: a coinbase's one input shows its script as data.
    const bool fCoinBase = tx.IsCoinBase();
    Array vin;
    vin.reserve(tx.vin.size());
    for (const CTxIn& txin : tx.vin) {
        Object in;
        if (fCoinBase) {
            in.emplace_back("coinbase", HexStr(txin.scriptSig.begin(), txin.scriptSig.end()));
        } else {
            in.emplace_back("txid", txin.prevout.hash.GetHex());
            in.emplace_back("vout", txin.prevout.n);
            Object o;
            o.emplace_back("asm", txin.scriptSig.ToString());
            o.emplace_back("hex", HexStr(txin.scriptSig.begin(), txin.scriptSig.end()));
            in.emplace_back("scriptSig", std::move(o));
        }
        in.emplace_back("sequence", txin.nSequence);
        vin.emplace_back(std::move(in));
    }
    entry.emplace_back("vin", std::move(vin));

    Array vout;
    vout.reserve(tx.vout.size());
    for (unsigned int i = 0; i < tx.vout.size(); i++) {
        const CTxOut& txout = tx.vout[i];
        Object out;
        out.emplace_back("value", ValueFromAmount(txout.nValue));
        out.emplace_back("n", i);
        Object o;
        ScriptPubKeyToJSON(txout.scriptPubKey, o, true);
        out.emplace_back("scriptPubKey", std::move(o));
        vout.emplace_back(std::move(out));
    }
    entry.emplace_back("vout", std::move(vout));

    if (hashBlock == uint256())
        return;
    entry.emplace_back("blockhash", hashBlock.GetHex());
    AssertLockHeld(cs_main);
    const std::map<uint256, CBlockIndex*>::const_iterator mi = mapBlockIndex.find(hashBlock);
    if (mi == mapBlockIndex.end() || mi->second == nullptr)
        return;
    const CBlockIndex* pindex = mi->second;
    if (pindex->IsInMainChain()) {
        entry.emplace_back("confirmations", 1 + nBestHeight - pindex->nHeight);
        // The block's time follows the transaction's own: the form carries "time" twice.
        entry.emplace_back("time", pindex->nTime);
        entry.emplace_back("blocktime", pindex->nTime);
    } else {
        entry.emplace_back("confirmations", 0);
    }
}

//
// Raw transaction commands
//

namespace {

// One transaction from hex text (bytes after it ignored); -22 "TX decode failed".
CTransaction DecodeRawTransaction(const std::string& strHex)
{
    CDataStream ssData(ParseHex(strHex), STREAM_NETWORK, PROTOCOL_VERSION);
    CTransaction tx;
    try {
        ssData >> tx;
    } catch (const std::exception&) {
        throw JSONRPCError(RPC_DESERIALIZATION_ERROR, "TX decode failed");
    }
    return tx;
}

std::string EncodeRawTransaction(const CTransaction& tx)
{
    CDataStream ssTx(STREAM_NETWORK, PROTOCOL_VERSION);
    ssTx << tx;
    return HexStr(ssTx.begin(), ssTx.end());
}

// The signature hash types by name (the published values; 0x80 is anyone-can-pay).
int SigHashTypeFromName(const std::string& strName)
{
    static const std::map<std::string, int> mapSigHashValues = {
        {"ALL", HASHTYPE_ALL},
        {"ALL|ANYONECANPAY", HASHTYPE_ALL | HASHTYPE_ANYONECANPAY},
        {"NONE", HASHTYPE_NONE},
        {"NONE|ANYONECANPAY", HASHTYPE_NONE | HASHTYPE_ANYONECANPAY},
        {"SINGLE", HASHTYPE_SINGLE},
        {"SINGLE|ANYONECANPAY", HASHTYPE_SINGLE | HASHTYPE_ANYONECANPAY},
    };
    auto it = mapSigHashValues.find(strName);
    if (it == mapSigHashValues.end())
        throw JSONRPCError(RPC_INVALID_PARAMETER, "Invalid sighash param");
    return it->second;
}

// Runs fn(i) for every input number below nInputs, on the caller's thread and on as
// many helper threads as -par gives script checks (ScriptCheckQueue's workers), at
// least a few inputs each. fn must be safe to run on several threads at once; the first
// exception it throws is thrown here once every thread has stopped.
void ForEachInputInParallel(unsigned int nInputs, const std::function<void(unsigned int)>& fn)
{
    // A signature and its verification cost far more than starting a thread; fewer
    // inputs than this per thread gain nothing.
    const unsigned int nMinPerThread = 4;
    const unsigned int nHelpers =
        std::min<unsigned int>((unsigned int)ScriptCheckQueue().Workers(), nInputs / nMinPerThread);
    CParallelFor(nInputs, nHelpers, [&fn](size_t i) { fn((unsigned int)i); }).Wait();
}

} // namespace

COutPoint OutPointFromJSON(const Value& input)
{
    const Object& o = input.get_obj();

    const Value& txidValue = find_value(o, "txid");
    if (txidValue.type() != str_type)
        throw JSONRPCError(RPC_INVALID_PARAMETER, "Invalid parameter, missing txid key");
    const std::string& strTxid = txidValue.get_str();
    if (!IsHex(strTxid))
        throw JSONRPCError(RPC_INVALID_PARAMETER, "Invalid parameter, expected hex txid");

    const Value& voutValue = find_value(o, "vout");
    if (voutValue.type() != int_type)
        throw JSONRPCError(RPC_INVALID_PARAMETER, "Invalid parameter, missing vout key");
    const int nOutput = voutValue.get_int();
    if (nOutput < 0)
        throw JSONRPCError(RPC_INVALID_PARAMETER, "Invalid parameter, vout must be positive");

    uint256 hash;
    hash.SetHex(strTxid);
    return COutPoint(hash, (uint32_t)nOutput);
}

Value getrawtransaction(const Array& params, bool fHelp)
{
    if (fHelp || params.size() < 1 || params.size() > 2)
        throw std::runtime_error(
            "getrawtransaction <txid> [verbose=0]\n"
            "If verbose=0, returns a string that is\n"
            "serialized, hex-encoded data for <txid>.\n"
            "If verbose is non-zero, returns an Object\n"
            "with information about <txid>.");

    uint256 hash;
    hash.SetHex(params[0].get_str());

    bool fVerbose = false;
    if (params.size() > 1)
        fVerbose = (params[1].get_int() != 0);

    CTransaction tx;
    uint256 hashBlock;
    if (!GetTransaction(hash, tx, hashBlock))
        throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "No information available about transaction");

    std::string strHex = EncodeRawTransaction(tx);
    if (!fVerbose)
        return strHex;

    Object result;
    result.emplace_back("hex", std::move(strHex));
    TxToJSON(tx, hashBlock, result);
    return result;
}

Value createrawtransaction(const Array& params, bool fHelp)
{
    if (fHelp || params.size() != 2)
        throw std::runtime_error(
            "createrawtransaction [{\"txid\":txid,\"vout\":n},...] {address:amount,...}\n"
            "Create a transaction spending given inputs\n"
            "(array of objects containing transaction id and output number),\n"
            "sending to given address(es).\n"
            "Returns hex-encoded raw transaction.\n"
            "Note that the transaction's inputs are not signed, and\n"
            "it is not stored in the wallet or transmitted to the network.");

    RPCTypeCheck(params, {array_type, obj_type});

    const Array& inputs = params[0].get_array();
    const Object& sendTo = params[1].get_obj();

    CTransaction rawTx; // version 1, the adjusted time, lock time 0

    for (const Value& input : inputs)
        rawTx.vin.push_back(CTxIn(OutPointFromJSON(input)));

    std::set<CTovisanAddress> setAddress;
    for (const Pair& s : sendTo) {
        CTovisanAddress address(s.name_);
        if (!address.IsValid())
            throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, std::string("Invalid Quarnel address: ") + s.name_);
        if (setAddress.count(address))
            throw JSONRPCError(RPC_INVALID_PARAMETER, std::string("Invalid parameter, duplicated address: ") + s.name_);
        setAddress.insert(address);

        CScript scriptPubKey;
        scriptPubKey.SetDestination(address.Get());
        const int64_t nAmount = AmountFromValue(s.value_);
        rawTx.vout.push_back(CTxOut(nAmount, scriptPubKey));
    }

    return EncodeRawTransaction(rawTx);
}

Value decoderawtransaction(const Array& params, bool fHelp)
{
    if (fHelp || params.size() != 1)
        throw std::runtime_error(
            "decoderawtransaction <hex string>\n"
            "Return a JSON object representing the serialized, hex-encoded transaction.");

    RPCTypeCheck(params, {str_type});
    const CTransaction tx = DecodeRawTransaction(params[0].get_str());

    Object result;
    TxToJSON(tx, uint256(), result);
    return result;
}

Value decodescript(const Array& params, bool fHelp)
{
    if (fHelp || params.size() != 1)
        throw std::runtime_error(
            "decodescript <hex string>\n"
            "Decode a hex-encoded script.");

    RPCTypeCheck(params, {str_type});

    CScript script;
    if (params[0].get_str().size() > 0) {
        const std::vector<unsigned char> scriptData(ParseHexV(params[0], "argument"));
        script = CScript(scriptData.begin(), scriptData.end());
    }

    Object r;
    ScriptPubKeyToJSON(script, r, false);
    r.emplace_back("p2sh", CTovisanAddress(CScriptID(Hash160(script))).ToString());
    return r;
}

Value signrawtransaction(const Array& params, bool fHelp)
{
    if (fHelp || params.size() < 1 || params.size() > 4)
        throw std::runtime_error(
            "signrawtransaction <hex string> [{\"txid\":txid,\"vout\":n,\"scriptPubKey\":hex,\"redeemScript\":hex},...] [<privatekey1>,...] [sighashtype=\"ALL\"]\n"
            "Sign inputs for raw transaction (serialized, hex-encoded).\n"
            "Second optional argument (may be null) is an array of previous transaction outputs that\n"
            "this transaction depends on but may not yet be in the block chain.\n"
            "Third optional argument (may be null) is an array of base58-encoded private\n"
            "keys that, if given, will be the only keys used to sign the transaction.\n"
            "Fourth optional argument is a string that is one of six values; ALL, NONE, SINGLE or\n"
            "ALL|ANYONECANPAY, NONE|ANYONECANPAY, SINGLE|ANYONECANPAY.\n"
            "Returns json object with keys:\n"
            "  hex : raw transaction with signature(s) (hex-encoded string)\n"
            "  complete : 1 if transaction has a complete set of signature (0 if not)" +
            HelpRequiringPassphrase());

    RPCTypeCheck(params, {str_type, array_type, array_type, str_type}, true);

    // Every copy given, one after the other; each must be whole.
    CDataStream ssData(ParseHex(params[0].get_str()), STREAM_NETWORK, PROTOCOL_VERSION);
    std::vector<CTransaction> txVariants;
    while (!ssData.empty()) {
        try {
            CTransaction tx;
            ssData >> tx;
            txVariants.push_back(tx);
        } catch (const std::exception&) {
            throw JSONRPCError(RPC_DESERIALIZATION_ERROR, "TX decode failed");
        }
    }
    if (txVariants.empty())
        throw JSONRPCError(RPC_DESERIALIZATION_ERROR, "Missing transaction");

    // The result: the first copy with the signatures of all of them.
    CTransaction mergedTx(txVariants[0]);
    bool fComplete = true;

    // The outputs the node knows, fetched one input at a time so that one it lacks does
    // not hide the others; each previous transaction is read once, through one index
    // handle and one open block file.
    std::map<COutPoint, CScript> mapPrevOut;
    {
        const std::map<uint256, CTxIndex> mapTestPoolEmpty;
        CTxDB txdb("r");
        CBlockFileReader reader;
        MapPrevTx mapPrevTx;
        for (const CTxIn& txin : mergedTx.vin) {
            CTransaction tempTx;
            tempTx.vin.push_back(txin);
            bool fInvalid = false;
            FetchInputs(tempTx, txdb, mapTestPoolEmpty, /*fBlock=*/false, /*fMiner=*/false, mapPrevTx, fInvalid, &reader);
            auto mi = mapPrevTx.find(txin.prevout.hash);
            if (mi != mapPrevTx.end() && txin.prevout.n < mi->second.second.vout.size())
                mapPrevOut[txin.prevout] = mi->second.second.vout[txin.prevout.n].scriptPubKey;
        }
    }

    bool fGivenKeys = false;
    CBasicKeyStore tempKeystore;
    if (params.size() > 2 && params[2].type() != null_type) {
        fGivenKeys = true;
        for (const Value& k : params[2].get_array()) {
            CTovisanSecret vchSecret;
            if (!vchSecret.SetString(k.get_str()))
                throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid private key");
            const CKey key = vchSecret.GetKey();
            if (!key.IsValid())
                throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid private key");
            tempKeystore.AddKey(key);
        }
    } else if (pwalletMain) {
        EnsureWalletIsUnlocked();
    }

    // Previous outputs the caller describes.
    if (params.size() > 1 && params[1].type() != null_type) {
        for (const Value& p : params[1].get_array()) {
            if (p.type() != obj_type)
                throw JSONRPCError(RPC_DESERIALIZATION_ERROR, "expected object with {\"txid'\",\"vout\",\"scriptPubKey\"}");
            const Object& prevOut = p.get_obj();

            RPCTypeCheck(prevOut, {{"txid", str_type}, {"vout", int_type}, {"scriptPubKey", str_type}});

            const std::string& strTxid = find_value(prevOut, "txid").get_str();
            if (!IsHex(strTxid))
                throw JSONRPCError(RPC_DESERIALIZATION_ERROR, "txid must be hexadecimal");
            uint256 txid;
            txid.SetHex(strTxid);

            const int nOut = find_value(prevOut, "vout").get_int();
            if (nOut < 0)
                throw JSONRPCError(RPC_DESERIALIZATION_ERROR, "vout must be positive");

            const std::string& strScript = find_value(prevOut, "scriptPubKey").get_str();
            if (!IsHex(strScript))
                throw JSONRPCError(RPC_DESERIALIZATION_ERROR, "scriptPubKey must be hexadecimal");
            const std::vector<unsigned char> pkData(ParseHex(strScript));
            const CScript scriptPubKey(pkData.begin(), pkData.end());

            const COutPoint outpoint(txid, (uint32_t)nOut);
            auto it = mapPrevOut.find(outpoint);
            if (it != mapPrevOut.end()) {
                if (it->second != scriptPubKey) {
                    const std::string strErr = "Previous output scriptPubKey mismatch:\n" + it->second.ToString() +
                                               "\nvs:\n" + scriptPubKey.ToString();
                    throw JSONRPCError(RPC_DESERIALIZATION_ERROR, strErr);
                }
            } else {
                mapPrevOut[outpoint] = scriptPubKey;
            }

            // With given keys the redeem script must come along; otherwise the wallet's serve.
            if (fGivenKeys && scriptPubKey.IsPayToScriptHash()) {
                RPCTypeCheck(prevOut, {{"txid", str_type}, {"vout", int_type}, {"scriptPubKey", str_type},
                                       {"redeemScript", str_type}});
                const std::vector<unsigned char> rsData(ParseHexV(find_value(prevOut, "redeemScript"), "redeemScript"));
                tempKeystore.AddCScript(CScript(rsData.begin(), rsData.end()));
            }
        }
    }

    const CKeyStore& keystore = (fGivenKeys || !pwalletMain) ? static_cast<const CKeyStore&>(tempKeystore)
                                                             : static_cast<const CKeyStore&>(*pwalletMain);

    int nHashType = HASHTYPE_ALL;
    if (params.size() > 3 && params[3].type() != null_type)
        nHashType = SigHashTypeFromName(params[3].get_str());
    const bool fHashSingle = ((nHashType & ~HASHTYPE_ANYONECANPAY) == HASHTYPE_SINGLE);

    // Each input is signed, merged with the other copies and verified on its own: the
    // signature hash leaves every scriptSig out, so the inputs need not wait for each
    // other and run on the script threads (-par) while mergedTx stays unchanged.
    std::vector<CScript> vScriptSig(mergedTx.vin.size());
    std::vector<char> vVerified(mergedTx.vin.size(), 0);
    const CTransaction& txToSign = mergedTx;
    ForEachInputInParallel(mergedTx.vin.size(), [&](unsigned int i) {
        auto it = mapPrevOut.find(txToSign.vin[i].prevout);
        if (it == mapPrevOut.end()) {
            vScriptSig[i] = txToSign.vin[i].scriptSig;
            return;
        }
        const CScript& prevPubKey = it->second;
        CScript& scriptSig = vScriptSig[i];
        // SINGLE signs the output of the input's own index: past the outputs there is none.
        // Verified below, once the other copies' signatures are merged in.
        if (!fHashSingle || i < txToSign.vout.size())
            ProduceSignature(keystore, prevPubKey, txToSign, i, nHashType, scriptSig);

        // A copy with fewer inputs has nothing to add for this one.
        for (const CTransaction& txv : txVariants) {
            if (i < txv.vin.size())
                scriptSig = CombineSignatures(prevPubKey, txToSign, i, scriptSig, txv.vin[i].scriptSig);
        }
        // The one check of the signatures made or merged: an input that does not verify
        // leaves the transaction incomplete.
        vVerified[i] = VerifyScript(scriptSig, prevPubKey, txToSign, i, EVAL_STANDARD_FLAGS, 0);
    });
    for (unsigned int i = 0; i < mergedTx.vin.size(); i++) {
        mergedTx.vin[i].scriptSig = vScriptSig[i];
        if (!vVerified[i])
            fComplete = false;
    }

    Object result;
    result.emplace_back("hex", EncodeRawTransaction(mergedTx));
    result.emplace_back("complete", fComplete);
    return result;
}

Value sendrawtransaction(const Array& params, bool fHelp)
{
    if (fHelp || params.size() != 1)
        throw std::runtime_error(
            "sendrawtransaction <hex string>\n"
            "Submits raw transaction (serialized, hex-encoded) to local node and network.");

    RPCTypeCheck(params, {str_type});
    const CTransaction tx = DecodeRawTransaction(params[0].get_str());
    const uint256 hashTx = tx.GetHash();

    CTransaction existingTx;
    uint256 hashBlock;
    if (GetTransaction(hashTx, existingTx, hashBlock)) {
        if (hashBlock != uint256())
            throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, std::string("transaction already in block ") + hashBlock.GetHex());
        // Already in the pool: announced again below.
    } else if (!AcceptToMemoryPool(mempool, tx, /*fLimitFree=*/true, nullptr)) {
        throw JSONRPCError(RPC_DESERIALIZATION_ERROR, "TX rejected");
    }

    RelayTransaction(tx, hashTx);
    return hashTx.GetHex();
}

Value listunspent(const Array& params, bool fHelp)
{
    if (fHelp || params.size() > 3)
        throw std::runtime_error(
            "listunspent [minconf=1] [maxconf=9999999]  [\"address\",...]\n"
            "Returns array of unspent transaction outputs\n"
            "with between minconf and maxconf (inclusive) confirmations.\n"
            "Optionally filtered to only include txouts paid to specified addresses.\n"
            "Results are an array of Objects, each of which has:\n"
            "{txid, vout, scriptPubKey, amount, confirmations}");

    RPCTypeCheck(params, {int_type, int_type, array_type});

    const int nMinDepth = params.size() > 0 ? params[0].get_int() : 1;
    const int nMaxDepth = params.size() > 1 ? params[1].get_int() : 9999999;

    std::set<CTovisanAddress> setAddress;
    if (params.size() > 2) {
        for (const Value& input : params[2].get_array()) {
            const std::string& strAddress = input.get_str();
            CTovisanAddress address(strAddress);
            if (!address.IsValid())
                throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, std::string("Invalid Quarnel address: ") + strAddress);
            if (setAddress.count(address))
                throw JSONRPCError(RPC_INVALID_PARAMETER, std::string("Invalid parameter, duplicated address: ") + strAddress);
            setAddress.insert(address);
        }
    }

    std::vector<COutput> vecOutputs;
    pwalletMain->AvailableCoins(vecOutputs, /*fOnlyConfirmed=*/false);

    Array results;
    for (const COutput& out : vecOutputs) {
        if (out.nConfirmDepth < nMinDepth || out.nConfirmDepth > nMaxDepth)
            continue;

        const CTxOut& txout = out.ptxWallet->vout[out.nOutIndex];
        CTxDestination address;
        const bool fHaveAddress = ExtractDestination(txout.scriptPubKey, address);
        if (!setAddress.empty() && (!fHaveAddress || !setAddress.count(CTovisanAddress(address))))
            continue;

        Object entry;
        entry.emplace_back("txid", out.ptxWallet->GetHash().GetHex());
        entry.emplace_back("vout", out.nOutIndex);
        if (fHaveAddress) {
            entry.emplace_back("address", CTovisanAddress(address).ToString());
            auto mi = pwalletMain->mapAddressBook.find(address);
            if (mi != pwalletMain->mapAddressBook.end())
                entry.emplace_back("account", mi->second);
        }
        entry.emplace_back("scriptPubKey", HexStr(txout.scriptPubKey.begin(), txout.scriptPubKey.end()));
        if (txout.scriptPubKey.IsPayToScriptHash()) {
            const CScriptID* pScriptID = std::get_if<CScriptID>(&address);
            CScript redeemScript;
            if (fHaveAddress && pScriptID && pwalletMain->GetCScript(*pScriptID, redeemScript))
                entry.emplace_back("redeemScript", HexStr(redeemScript.begin(), redeemScript.end()));
        }
        entry.emplace_back("amount", ValueFromAmount(txout.nValue));
        entry.emplace_back("confirmations", out.nConfirmDepth);
        results.emplace_back(std::move(entry));
    }
    return results;
}
