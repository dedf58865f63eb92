// The script interpreter and signature checking: the stack machine that runs a script
// (EvalScript), the decision whether an input may spend an output (VerifyScript,
// VerifySignature), the signature hash a signer commits to (SignatureHash), the encoding
// rules for signatures and keys, and the check of one signature (CheckSig). Consensus
// code: every node must answer the same for the same script, flags and transaction.
// Nothing here holds shared mutable state except the signature cache (sigcache.h); every
// function may run on many threads at once.
#ifndef QUARNEL_INTERPRETER_H
#define QUARNEL_INTERPRETER_H

#include "script.h"
#include "uint256.h"

#include <vector>

class CTransaction;

// Signature hash types: the byte a signer appends to its DER signature.
enum {
    HASHTYPE_ALL = 1,           // all inputs and all outputs
    HASHTYPE_NONE = 2,          // no outputs; other inputs' sequence numbers not committed
    HASHTYPE_SINGLE = 3,        // only the output at the signed input's index
    HASHTYPE_ANYONECANPAY = 0x80, // combined with the above: only the signed input
};

// The hash a signature with nHashType over input nIn of txTo commits to. Separators are
// removed from scriptCode first. An input index, or for SINGLE an output index, out of
// range logs an error and gives the number one (a signature over it verifies).
uint256 SignatureHash(CScript scriptCode, const CTransaction& txTo, unsigned int nIn, int nHashType);

// 33 bytes starting 02/03 or 65 bytes starting 04; a failure is logged with its reason.
bool IsCompressedOrUncompressedPubKey(const valtype& vchPubKey);
// Strict DER (the last byte being the hash type when fWithHashType); failures logged.
bool IsDERSignature(const valtype& vchSig, bool fWithHashType);
// IsDERSignature and an S of at most half the curve order; failures logged.
bool IsLowDERSignature(const valtype& vchSig, bool fWithHashType);
// The signature item rules under EVAL_ALLOW_EMPTY_SIG and EVAL_SKIP_HASHTYPE_CHECK;
// failures logged.
bool CheckSignatureEncoding(const valtype& vchSig, unsigned int flags);

// Whether the signature item (DER and hash-type byte) is key vchPubKey's over the
// signature hash of scriptCode. nHashType 0 takes the item's own last byte; any other
// value must equal it. Answers from the signature cache when it can, and adds a verified
// signature to it unless flags hold EVAL_NO_CACHE_STORE.
bool CheckSig(valtype vchSig, const valtype& vchPubKey, const CScript& scriptCode, const CTransaction& txTo,
              unsigned int nIn, int nHashType, unsigned int flags);

// Runs script on stack (which may hold items already). Never throws for any script: a
// failure is the result false, with stack left as it stood at the failure.
bool EvalScript(std::vector<valtype>& stack, const CScript& script, const CTransaction& txTo, unsigned int nIn,
                unsigned int flags, int nHashType);
// scriptSig, then scriptPubKey on the resulting stack, then for pay-to-script-hash the
// redeem script; true when the spend is valid.
bool VerifyScript(const CScript& scriptSig, const CScript& scriptPubKey, const CTransaction& txTo, unsigned int nIn,
                  unsigned int flags, int nHashType);
// VerifyScript of txTo's input nIn against the output of txFrom it spends; false when the
// input does not refer to txFrom. nIn must be a valid input index (asserted).
bool VerifySignature(const CTransaction& txFrom, const CTransaction& txTo, unsigned int nIn, unsigned int flags,
                     int nHashType);

#endif // QUARNEL_INTERPRETER_H
