// Scripts as they come in transactions: a scriptSig run and then the scriptPubKey it
// spends, with every verification flag set (and once more with flags from the input),
// against a spending transaction taken from the input; and the readers that look at a
// script's shape (templates, destinations, operation counts, text). The signature cache
// is never filled, so no input changes what a later one does.
#include "test/fuzz/fuzz.h"

#include "core.h"
#include "interpreter.h"
#include "script.h"
#include "serialize.h"
#include "standard.h"
#include "version.h"

#include <ios>

namespace {

const unsigned int EVAL_ALL_FLAGS = EVAL_NO_CACHE_STORE | EVAL_EMPTY_DUMMY | EVAL_REJECT_NOPS | EVAL_STRICT_ENCODING |
                                    EVAL_ALLOW_EMPTY_SIG | EVAL_SKIP_HASHTYPE_CHECK | EVAL_CHECKLOCKTIMEVERIFY;

void Shape(const CScript& script)
{
    txnouttype type;
    std::vector<std::vector<unsigned char>> vSolutions;
    if (Solver(script, type, vSolutions))
        (void)ScriptSigArgsExpected(type, vSolutions);
    (void)GetTxnOutputType(type);
    (void)IsStandard(script, type);
    CTxDestination dest;
    if (ExtractDestination(script, dest)) {
        const CScript scriptAgain = GetScriptForDestination(dest);
        CTxDestination destAgain;
        FUZZ_CHECK(ExtractDestination(scriptAgain, destAgain) && destAgain == dest);
    }
    std::vector<CTxDestination> vDest;
    int nRequired = 0;
    (void)ExtractDestinations(script, type, vDest, nRequired);
    (void)script.GetSigOpCount(true);
    (void)script.GetSigOpCount(false);
    (void)script.IsPayToScriptHash();
    (void)script.IsPushOnly();
    (void)script.HasCanonicalPushes();
    (void)script.ToString();
    (void)script.ToString(true);
}

} // namespace

FUZZ_TARGET(script)
{
    fuzz::Input in(data, size);
    const unsigned int nFlags = in.Integral<uint32_t>() | EVAL_NO_CACHE_STORE;
    const int nHashType = in.Byte() & 1 ? 0 : in.Byte();
    const std::vector<unsigned char> vchSig = in.Bytes(12900);
    const std::vector<unsigned char> vchPubKey = in.Bytes(12900);
    const CScript scriptSig(vchSig.data(), vchSig.data() + vchSig.size());
    const CScript scriptPubKey(vchPubKey.data(), vchPubKey.data() + vchPubKey.size());

    // The spending transaction: from the rest of the input when it decodes, else one input
    // and one output with the scripts above.
    CTransaction txTo;
    const std::vector<unsigned char> vchTx = in.Rest();
    try {
        CDataStream ss(vchTx, STREAM_NETWORK, PROTOCOL_VERSION);
        ss >> txTo;
    } catch (const std::ios_base::failure&) {
        txTo = CTransaction();
    }
    if (txTo.vin.empty()) {
        txTo.vin.resize(1);
        txTo.vin[0].scriptSig = scriptSig;
        txTo.vout.resize(1);
        txTo.vout[0].scriptPubKey = scriptPubKey;
    }

    for (unsigned int flags : {EVAL_ALL_FLAGS, nFlags}) {
        std::vector<std::vector<unsigned char>> stack;
        (void)EvalScript(stack, scriptSig, txTo, 0, flags, nHashType);
        (void)EvalScript(stack, scriptPubKey, txTo, 0, flags, nHashType);
        (void)VerifyScript(scriptSig, scriptPubKey, txTo, 0, flags, nHashType);
    }
    (void)CheckSignatureEncoding(vchSig, EVAL_ALL_FLAGS);
    (void)CheckSignatureEncoding(vchSig, 0);
    (void)IsCompressedOrUncompressedPubKey(vchPubKey);

    Shape(scriptSig);
    Shape(scriptPubKey);
    CScript scriptDeleted = scriptPubKey;
    const int nDeleted = scriptDeleted.FindAndDelete(scriptSig);
    FUZZ_CHECK(nDeleted >= 0 && scriptDeleted.size() + nDeleted * scriptSig.size() == scriptPubKey.size());
}
