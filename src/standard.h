// The standard output forms: matching a script against the templates (Solver), the
// relay policy built on it, destinations (what an output pays to) read from and written
// into scripts, and the compact form of the standard outputs. Nothing here needs a key
// store; ownership and signing are in sign.h.
#ifndef QUARNEL_STANDARD_H
#define QUARNEL_STANDARD_H

#include "key.h"
#include "script.h"

#include <variant>
#include <vector>

// The largest data the standard nulldata output may carry by default.
static const unsigned int MAX_OP_RETURN_RELAY = 15000;
// The limit in force; start-up sets it from -datacarriersize before any thread runs.
extern unsigned int nMaxDatacarrierBytes;

enum txnouttype {
    TXOUT_NONSTANDARD,
    TXOUT_PUBKEY,
    TXOUT_PUBKEYHASH,
    TXOUT_SCRIPTHASH,
    TXOUT_MULTISIG,
    TXOUT_NULLDATA,
};

// An output that pays to nothing recognisable.
class CNoDestination
{
public:
    friend bool operator==(const CNoDestination&, const CNoDestination&) { return true; }
    friend bool operator!=(const CNoDestination&, const CNoDestination&) { return false; }
    friend bool operator<(const CNoDestination&, const CNoDestination&) { return false; }
};

// What an output pays to: nothing, a key identifier or a script identifier. Inspect it
// with std::get_if / std::visit.
typedef std::variant<CNoDestination, CKeyID, CScriptID> CTxDestination;

// "nonstandard", "pubkey", "pubkeyhash", "scripthash", "multisig", "nulldata"; null for
// any other value.
const char* GetTxnOutputType(txnouttype t);

// Matches the script against the templates. Solutions: pubkey the key bytes, pubkeyhash
// and scripthash the 20-byte hash, multisig m (one byte), the keys, n (one byte). A
// multisig form whose counts do not agree answers false with the type TXOUT_MULTISIG;
// otherwise false means TXOUT_NONSTANDARD. Never throws.
bool Solver(const CScript& scriptPubKey, txnouttype& typeRet, std::vector<valtype>& vSolutionsRet);
// The same with nMaxDatacarrier as the largest push a nulldata output may carry, instead
// of the node's own -datacarriersize. Consensus code passes MAX_OP_RETURN_RELAY, so that
// no node's setting changes which blocks it takes as valid.
bool Solver(const CScript& scriptPubKey, txnouttype& typeRet, std::vector<valtype>& vSolutionsRet,
            unsigned int nMaxDatacarrier);
// Items a standard scriptSig for this output supplies; -1 when there is no such form.
int ScriptSigArgsExpected(txnouttype t, const std::vector<valtype>& vSolutions);
// Relay policy for an output script: a recognised form and at most 3-of-3 multisig. The
// type is set in every case.
bool IsStandard(const CScript& scriptPubKey, txnouttype& whichType);
// The OP_RETURN opcodes of a script, stepping over push data; a malformed push ends the
// count. The wallet's remark is the output with exactly one.
int CountOpReturns(const CScript& script);

// The single destination of a pubkey, pubkeyhash or scripthash output; false (and dest
// unchanged) for any other form.
bool ExtractDestination(const CScript& scriptPubKey, CTxDestination& addressRet);
// Every destination of an output and how many must sign: all n keys of a multisig (in
// key order, also keys of invalid encoding), else the single destination with 1.
bool ExtractDestinations(const CScript& scriptPubKey, txnouttype& typeRet, std::vector<CTxDestination>& addressRet,
                         int& nRequiredRet);

// The standard output paying to dest (empty for CNoDestination); also reached as
// CScript::SetDestination. Multisig outputs are built with CScript::SetMultisig, which
// refuses more than 16 keys with a false answer.
CScript GetScriptForDestination(const CTxDestination& dest);

template <typename TDestination>
void CScript::SetDestination(const TDestination& dest)
{
    *this = GetScriptForDestination(CTxDestination(dest));
}

// Compact form of the standard outputs: a kind byte and a payload.
//   0: key hash (20) of a pay-to-key-hash output    1: script hash (20) of a script-hash output
//   2, 3: x (32) of a pay-to-compressed-key output whose key starts with the kind
//   4, 5: x (32) of a pay-to-uncompressed-key output, 4 + parity of y
// Works on the script it is given by reference; holds no other state.
class CScriptCompressor
{
private:
    CScript& script;

public:
    explicit CScriptCompressor(CScript& scriptIn) : script(scriptIn) {}

    bool IsToKeyID(CKeyID& hash) const;
    bool IsToScriptID(CScriptID& hash) const;
    bool IsToPubKey(CPubKey& pubkey) const;

    // Kind byte and payload; false for a script that has no compact form.
    bool Compress(std::vector<unsigned char>& out) const;
    // Payload size of a kind: 20, 32, or 0 for kinds without one.
    static unsigned int GetSpecialSize(unsigned int nSize);
    // Rebuilds the script from a kind and its payload; false for an unknown kind, a short
    // payload or an x that is no curve point.
    bool Decompress(unsigned int nSize, const std::vector<unsigned char>& in);
};

#endif // QUARNEL_STANDARD_H
