// The transaction and script forms shared by every command that shows chain data.
// They read the block tree: the caller holds cs_main.
#include "rpcserver.h"

#include "base58.h"
#include "main.h"
#include "standard.h"
#include "utilstrencodings.h"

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
