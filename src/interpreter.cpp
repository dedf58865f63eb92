/*
 * Runs the stack scripts that decide whether a transaction input may spend an output, and checks
 * the signatures they call for. VerifySignature finds the spent output and passes both scripts to
 * VerifyScript, which runs them through EvalScript one after the other on the same stack, plus a
 * third script for pay-to-script-hash. The signature opcodes check encodings first and then call
 * CheckSig, which builds the signed digest with SignatureHash and asks the signature cache before
 * verifying with the key. Failure at any level comes back as false, and exceptions thrown while a
 * script runs are turned into false too.
 */
#include "interpreter.h"

#include "core.h"
#include "hash.h"
#include "key.h"
#include "serialize.h"
#include "sigcache.h"
#include "util.h"

#include <openssl/ripemd.h>
#include <openssl/sha.h>

#include <cassert>
#include <utility>

//
// Signature hashing
//

uint256 SignatureHash(CScript scriptCode, const CTransaction& txTo, unsigned int nIn, int nHashType)
{
    // The bad index yields the number 1 as the digest, not a separate failure signal. CheckSig
    // uses whatever comes back as the hash to verify against, so this value is part of what
    // decides whether a script passes.
    if (nIn >= txTo.vin.size()) {
        error("SignatureHash() : nIn=%d out of range", nIn);
        return uint256(1);
    }

    // The low five bits pick which outputs are signed: 0x83 & 0x1f is 3. A base type that is
    // neither NONE nor SINGLE takes the last branch further down and signs all outputs.
    const int nBaseType = nHashType & 0x1f;
    const bool fNone = nBaseType == HASHTYPE_NONE;
    const bool fSingle = nBaseType == HASHTYPE_SINGLE;
    const bool fAnyoneCanPay = (nHashType & HASHTYPE_ANYONECANPAY) != 0;

    // SINGLE pairs input nIn with the output of the same index, so that output has to exist before
    // vout[nIn] is read below.
    if (fSingle && nIn >= txTo.vout.size()) {
        error("SignatureHash() : nOut=%d out of range", nIn);
        return uint256(1);
    }

    // The parameter is a by-value copy, so this edit doesn't reach the caller's script.
    scriptCode.FindAndDelete(CScript(OP_CODESEPARATOR));

    // The hashed copy is streamed into the hash field by field rather than built: the
    // bytes are those of the modified transaction's encoding.
    CHashWriter ss(STREAM_HASH, PROTOCOL_VERSION);
    // The order of the fields written from here on is part of the signed message. Moving, adding
    // or dropping one changes every digest and invalidates existing signatures.
    ss << txTo.nVersion << txTo.nTime;

    // With ANYONECANPAY the digest claims a single input, the one being signed, so other inputs
    // can be added or removed without breaking the signature.
    const unsigned int nInputs = fAnyoneCanPay ? 1 : (unsigned int)txTo.vin.size();
    WriteCompactSize(ss, nInputs);
    for (unsigned int i = 0; i < nInputs; i++) {
        // Maps the loop index to the real input. With nIn = 2 and ANYONECANPAY the loop runs once
        // and takes input 2; otherwise it visits every input in order.
        const unsigned int nInput = fAnyoneCanPay ? nIn : i;
        const CTxIn& txin = txTo.vin[nInput];
        ss << txin.prevout;
        // The signed input carries scriptCode where its scriptSig would stand, since a signature
        // cannot cover the script that contains it. The other inputs get a zero length, which is
        // an empty script.
        if (nInput == nIn)
            ss << scriptCode;
        else
            WriteCompactSize(ss, 0);
        // NONE and SINGLE let the other inputs be replaced: their sequence is not signed.
        if (nInput != nIn && (fNone || fSingle))
            ss << (uint32_t)0;
        else
            ss << txin.nSequence;
    }

    if (fNone) {
        // An output count of zero: the signer leaves the outputs open.
        WriteCompactSize(ss, 0);
    } else if (fSingle) {
        // The output list is cut off after the paired one. For nIn = 2 the count is 3: two
        // default-constructed outputs as placeholders, then the real vout[2]. The placeholders
        // keep the index signed while leaving the contents of the earlier outputs free.
        WriteCompactSize(ss, nIn + 1);
        const CTxOut txoutNull;
        for (unsigned int i = 0; i < nIn; i++)
            ss << txoutNull;
        ss << txTo.vout[nIn];
    } else {
        ss << txTo.vout;
    }

    // The hash type goes in as the whole int, not only the masked base type, so a signature made
    // for one type does not verify under another.
    ss << txTo.nLockTime << nHashType;
    return ss.GetHash();
}

//
// Encoding rules
//

bool IsCompressedOrUncompressedPubKey(const valtype& vchPubKey)
{
    // Comes first so that reading byte 0 is valid for an empty vector as well. Only the length and
    // the prefix are examined here, not whether the bytes describe a point on the curve.
    if (vchPubKey.size() < 33)
        return error("Non-canonical public key: too short");
    // Prefix 0x04 is followed by both 32-byte coordinates, 1 + 32 + 32 = 65. Prefixes 0x02 and
    // 0x03 are followed by one coordinate and carry the parity of the other, 1 + 32 = 33.
    if (vchPubKey[0] == 0x04) {
        if (vchPubKey.size() != 65)
            return error("Non-canonical public key: invalid length for uncompressed key");
    } else if (vchPubKey[0] == 0x02 || vchPubKey[0] == 0x03) {
        if (vchPubKey.size() != 33)
            return error("Non-canonical public key: invalid length for compressed key");
    } else {
        return error("Non-canonical public key: neither compressed nor uncompressed");
    }
    return true;
}

// Accepts one strict byte layout, so that a pair (R, S) has a single valid encoding. The order of
// the tests matters: each length is bounded before it is used to index further into the vector.
bool IsDERSignature(const valtype& vchSig, bool fWithHashType)
{
    // 0x30 [total-length] 0x02 [R-length] [R] 0x02 [S-length] [S] [hashtype]
    const size_t n = vchSig.size();
    // The trailing hash type byte lies outside the DER structure, so it is left out of the DER
    // length but counted in the vector's size.
    const size_t nTail = fWithHashType ? 1 : 0;
    // Six marker and length bytes, at least one byte each for R and S, and the hash type make 9.
    // The bound also makes the fixed indexes 0 to 3 below valid.
    if (n < 9)
        return error("Non-canonical signature: too short");
    // The largest form is 6 + 33 + 33 + 1 = 73, where 33 is a 32-byte number with a leading zero
    // byte.
    if (n > 73)
        return error("Non-canonical signature: too long");
    if (vchSig[0] != 0x30)
        return error("Non-canonical signature: wrong type");
    // The marker counts what follows it, without the hash type. A 71-byte signature with its hash
    // type must hold 71 - 2 - 1 = 68 here.
    if (vchSig[1] != n - 2 - nTail)
        return error("Non-canonical signature: wrong length marker");
    const size_t nLenR = vchSig[3];
    // Keeps the read of the S length inside the vector. With nLenR = 32 it sits at index 37, so n
    // has to be at least 38.
    if (5 + nLenR >= n)
        return error("Non-canonical signature: S length misplaced");
    const size_t nLenS = vchSig[5 + nLenR];
    // The parts must fill the vector exactly, for example 32 + 32 + 6 + 1 = 71. After this test
    // both numbers are known to lie inside it, with no bytes left over.
    if (nLenR + nLenS + 6 + nTail != n)
        return error("Non-canonical signature: R+S length mismatch");

    const unsigned char* R = &vchSig[4];
    // R[-2] is index 2, the type byte in front of the R length.
    if (R[-2] != 0x02)
        return error("Non-canonical signature: R value type mismatch");
    // Has to precede the tests on R[0], which for an empty R would look at the marker of S
    // instead.
    if (nLenR == 0)
        return error("Non-canonical signature: R length is zero");
    // DER integers are signed, so a set top bit in the first byte means a negative number.
    if (R[0] & 0x80)
        return error("Non-canonical signature: R value negative");
    // A leading zero is allowed only where it keeps the number positive: 00 80 passes, 00 7f is
    // refused because the zero adds nothing.
    if (nLenR > 1 && R[0] == 0x00 && !(R[1] & 0x80))
        return error("Non-canonical signature: R value excessively padded");

    // With nLenR = 32, S starts at index 38, its type byte is at 36 and its length at 37. The
    // tests repeat those made on R.
    const unsigned char* S = &vchSig[6 + nLenR];
    if (S[-2] != 0x02)
        return error("Non-canonical signature: S value type mismatch");
    if (nLenS == 0)
        return error("Non-canonical signature: S length is zero");
    if (S[0] & 0x80)
        return error("Non-canonical signature: S value negative");
    if (nLenS > 1 && S[0] == 0x00 && !(S[1] & 0x80))
        return error("Non-canonical signature: S value excessively padded");
    return true;
}

bool IsLowDERSignature(const valtype& vchSig, bool fWithHashType)
{
    // Must run first: it establishes that the length bytes read below point inside the vector.
    if (!IsDERSignature(vchSig, fWithHashType))
        return false;
    // A high S has a twin (n - S) that verifies as well; only the low one is accepted, so
    // nobody can change a transaction's id by flipping it.
    const size_t nLenR = vchSig[3];
    const size_t nLenS = vchSig[5 + nLenR];
    if (!CKey::CheckSignatureElement(&vchSig[6 + nLenR], (int)nLenS, true))
        return error("Non-canonical signature: S value is unnecessarily high");
    return true;
}

bool CheckSignatureEncoding(const valtype& vchSig, unsigned int flags)
{
    // An empty signature is how a signer leaves a multisignature slot open.
    if ((flags & EVAL_ALLOW_EMPTY_SIG) && vchSig.empty())
        return true;
    // Passing true means the last byte is taken to be the hash type. Success also guarantees at
    // least 9 bytes, so back() below has something to read.
    if (!IsLowDERSignature(vchSig, true))
        return false;
    if (!(flags & EVAL_SKIP_HASHTYPE_CHECK)) {
        // The ANYONECANPAY bit may accompany any base type, so it is cleared before the range
        // test. What remains must lie between ALL and SINGLE, both included.
        const unsigned char nBaseType = vchSig.back() & (~HASHTYPE_ANYONECANPAY);
        if (nBaseType < HASHTYPE_ALL || nBaseType > HASHTYPE_SINGLE)
            return error("Non-canonical signature: unknown hashtype byte");
    }
    return true;
}

// True only when vchSig, whose last byte is its hash type, signs input nIn of txTo with vchPubKey.
// Encoding rules are not tested here; the signature opcodes apply them before calling. The
// signature is taken by value because the function strips that last byte.
bool CheckSig(valtype vchSig, const valtype& vchPubKey, const CScript& scriptCode, const CTransaction& txTo,
              unsigned int nIn, int nHashType, unsigned int flags)
{
    const CPubKey pubkey(vchPubKey);
    if (!pubkey.IsValid())
        return false;

    // An empty signature may have passed the encoding check under EVAL_ALLOW_EMPTY_SIG. It ends
    // here as a plain mismatch, before back() is called on it.
    if (vchSig.empty())
        return false;
    // Zero means the caller accepts whatever type the signature names. Any other value must equal
    // the signature's last byte exactly: asking for 1 refuses a signature that ends in 0x81.
    if (nHashType == 0)
        nHashType = vchSig.back();
    else if (nHashType != vchSig.back())
        return false;
    // What remains is the bare DER signature, the form both the cache and the key work with. The
    // hash type is not lost, since the digest commits to it.
    vchSig.pop_back();

    const uint256 sighash = SignatureHash(scriptCode, txTo, nIn, nHashType);

    CSignatureCache& cache = GetSignatureCache();
    // A hit can stand in for verification because the store below is reached only after Verify has
    // succeeded for the same digest, signature and key.
    if (cache.Get(sighash, vchSig, pubkey))
        return true;
    if (!pubkey.Verify(sighash, vchSig))
        return false;
    // Block connection passes EVAL_NO_CACHE_STORE: its signatures are not seen again.
    if (!(flags & EVAL_NO_CACHE_STORE))
        cache.Set(sighash, vchSig, pubkey);
    return true;
}

//
// The interpreter
//

namespace {

// Item i counted from the top (1 is the top); the caller has checked the stack depth.
inline valtype& stacktop(std::vector<valtype>& stack, size_t i)
{
    // With five items, i = 1 is stack[4] and i = 5 is stack[0]. The reference may dangle once the
    // vector grows, so opcodes that duplicate an item copy it to a local before pushing.
    return stack[stack.size() - i];
}

// The ranges rely on the numeric order of the opcodetype enumeration; an opcode placed between two
// ends of a range becomes disabled as well.
bool IsDisabledOpcode(opcodetype opcode)
{
    return (opcode >= OP_CAT && opcode <= OP_RIGHT) || (opcode >= OP_INVERT && opcode <= OP_XOR) ||
           opcode == OP_2MUL || opcode == OP_2DIV || (opcode >= OP_MUL && opcode <= OP_RSHIFT);
}

// Expects one of the five hash opcodes. The default branch serves OP_HASH256, so any other value
// passed in would be hashed that way.
valtype DigestOf(opcodetype opcode, const valtype& vch)
{
    // The buffer is sized up front because the Final calls below write the full digest straight
    // into it: 32 bytes for the SHA-256 results, 20 for the others.
    valtype vchHash((opcode == OP_SHA256 || opcode == OP_HASH256) ? 32 : 20);
    switch (opcode) {
    case OP_RIPEMD160: {
        RIPEMD160_CTX ctx;
        RIPEMD160_Init(&ctx);
        RIPEMD160_Update(&ctx, vch.data(), vch.size());
        RIPEMD160_Final(vchHash.data(), &ctx);
        break;
    }
    case OP_SHA1: {
        SHA_CTX ctx;
        SHA1_Init(&ctx);
        SHA1_Update(&ctx, vch.data(), vch.size());
        SHA1_Final(vchHash.data(), &ctx);
        break;
    }
    case OP_SHA256: {
        SHA256_CTX ctx;
        SHA256_Init(&ctx);
        SHA256_Update(&ctx, vch.data(), vch.size());
        SHA256_Final(vchHash.data(), &ctx);
        break;
    }
    case OP_HASH160: {
        const uint160 hash160 = Hash160(vch);
        std::copy(hash160.begin(), hash160.begin() + 20, vchHash.begin());
        break;
    }
    default: { // OP_HASH256
        const uint256 hash = Hash(vch.begin(), vch.end());
        std::copy(hash.begin(), hash.begin() + 32, vchHash.begin());
        break;
    }
    }
    return vchHash;
}

} // namespace

// Runs one script on the caller's stack. True means it reached its end with every conditional
// closed; whether the top item is true is left to the caller. On false the stack keeps whatever
// state the script had reached.
bool EvalScript(std::vector<valtype>& stack, const CScript& script, const CTransaction& txTo, unsigned int nIn,
                unsigned int flags, int nHashType)
{
    if (script.size() > MAX_SCRIPT_SIZE)
        return false;

    CScript::const_iterator pc = script.begin();
    const CScript::const_iterator pend = script.end();
    // Start of the code that signatures cover. It moves forward when an OP_CODESEPARATOR is
    // executed.
    CScript::const_iterator pbegincodehash = script.begin();
    opcodetype opcode;
    valtype vchPushValue;
    // One entry for each open conditional, innermost last, telling whether its current branch is
    // the chosen one.
    std::vector<bool> vfExec;
    // Number of false entries in vfExec: an operation executes when it is zero.
    size_t nExecFalse = 0;
    // Local to this call, so items parked here by one script are not visible to the next one.
    std::vector<valtype> altstack;
    int nOpCount = 0;
    const bool fStrictEncoding = (flags & EVAL_STRICT_ENCODING) != 0;

    try {
        while (pc < pend) {
            // Taken before the opcode is handled, so an OP_ELSE or OP_ENDIF that changes the state
            // takes effect from the following opcode.
            const bool fExec = nExecFalse == 0;

            // Advances pc past the opcode and its data, and fails when a push announces more bytes
            // than the script has left.
            if (!script.GetOp(pc, opcode, vchPushValue))
                return false;
            // Applies to pushes in skipped branches too, as the test does not look at fExec.
            if (vchPushValue.size() > MAX_SCRIPT_ELEMENT_SIZE)
                return false;
            // Counted whether executed or not, so a script's cost is fixed by its bytes.
            if (opcode > OP_16 && ++nOpCount > MAX_OPS_PER_SCRIPT)
                return false;
            // Also independent of fExec: a disabled opcode fails the script even inside a branch
            // that is not taken.
            if (IsDisabledOpcode(opcode))
                return false;

            if (fExec && opcode <= OP_PUSHDATA4) {
                stack.push_back(vchPushValue);
            } else if (fExec || (OP_IF <= opcode && opcode <= OP_ENDIF)) {
                // Conditionals arrive here even in a skipped branch, so that nested ones keep
                // vfExec in step with the script. Every other opcode gets here only while fExec
                // holds.
                switch (opcode) {
                //
                // Push value
                //
                case OP_1NEGATE:
                case OP_1:
                case OP_2:
                case OP_3:
                case OP_4:
                case OP_5:
                case OP_6:
                case OP_7:
                case OP_8:
                case OP_9:
                case OP_10:
                case OP_11:
                case OP_12:
                case OP_13:
                case OP_14:
                case OP_15:
                case OP_16:
                    // OP_1 maps to 1 and OP_16 to 16. OP_1NEGATE sits two below OP_1, with
                    // OP_RESERVED between them, and so gives -1.
                    stack.push_back(ScriptNumBytes((int)opcode - (int)(OP_1 - 1)));
                    break;

                //
                // Control
                //
                case OP_NOP:
                    break;

                case OP_NOP1:
                case OP_NOP3:
                case OP_NOP4:
                case OP_NOP5:
                case OP_NOP6:
                case OP_NOP7:
                case OP_NOP8:
                case OP_NOP9:
                case OP_NOP10:
                    if (flags & EVAL_REJECT_NOPS)
                        return false;
                    break;

                case OP_CHECKLOCKTIMEVERIFY: {
                    // Without the flag the opcode behaves like the spare NOPs above, including
                    // their refusal under EVAL_REJECT_NOPS.
                    if (!(flags & EVAL_CHECKLOCKTIMEVERIFY)) {
                        if (flags & EVAL_REJECT_NOPS)
                            return false;
                        break;
                    }
                    // The operand is read but never popped, so the stack is the same as after a
                    // NOP. A script that has no further use for it must drop it itself.
                    if (stack.size() < 1)
                        return false;
                    // Five bytes: times up to 2^39 - 1 must be expressible.
                    const int64_t nLockTime = CastToInt64(stacktop(stack, 1), 5);
                    if (nLockTime < 0)
                        return false;
                    // Widened to 64 bits so that it compares correctly with a five-byte operand.
                    const int64_t nTxLockTime = txTo.nLockTime;
                    // Values below the threshold are block heights and the rest are times. Both
                    // sides must be of the same kind, as comparing a height with a time would mean
                    // nothing.
                    if (!((nTxLockTime < LOCKTIME_THRESHOLD && nLockTime < LOCKTIME_THRESHOLD) ||
                          (nTxLockTime >= LOCKTIME_THRESHOLD && nLockTime >= LOCKTIME_THRESHOLD)))
                        return false;
                    // The transaction's own lock time must be at least the operand: for an operand
                    // of 100, a lock time of 99 fails and 100 passes.
                    if (nLockTime > nTxLockTime)
                        return false;
                    // A final input would make the transaction's lock time ineffective.
                    if (nIn >= txTo.vin.size() || txTo.vin[nIn].IsFinal())
                        return false;
                    break;
                }

                case OP_IF:
                case OP_NOTIF: {
                    // In a skipped branch nothing is read or popped and the entry stays false.
                    // That still raises nExecFalse, so the matching OP_ENDIF has an entry to take
                    // away.
                    bool fValue = false;
                    if (fExec) {
                        if (stack.size() < 1)
                            return false;
                        fValue = CastToBool(stacktop(stack, 1));
                        if (opcode == OP_NOTIF)
                            fValue = !fValue;
                        popstack(stack);
                    }
                    vfExec.push_back(fValue);
                    if (!fValue)
                        nExecFalse++;
                    break;
                }

                case OP_ELSE:
                    if (vfExec.empty())
                        return false;
                    // The counter follows the flip of the innermost entry. In a conditional nested
                    // in a skipped branch nExecFalse is 2; its OP_ELSE lowers it to 1, not 0, so
                    // the code remains skipped. A second OP_ELSE simply flips the entry back.
                    if (vfExec.back())
                        nExecFalse++;
                    else
                        nExecFalse--;
                    vfExec.back() = !vfExec.back();
                    break;

                case OP_ENDIF:
                    if (vfExec.empty())
                        return false;
                    // The counter is corrected before the entry goes, because the entry tells
                    // whether it was counted.
                    if (!vfExec.back())
                        nExecFalse--;
                    vfExec.pop_back();
                    break;

                case OP_VERIFY:
                    if (stack.size() < 1)
                        return false;
                    if (!CastToBool(stacktop(stack, 1)))
                        return false;
                    popstack(stack);
                    break;

                //
                // Stack ops
                //
                case OP_TOALTSTACK:
                    if (stack.size() < 1)
                        return false;
                    // The move leaves an emptied item on the main stack, which the pop then
                    // removes.
                    altstack.push_back(std::move(stacktop(stack, 1)));
                    popstack(stack);
                    break;

                case OP_FROMALTSTACK:
                    if (altstack.size() < 1)
                        return false;
                    stack.push_back(std::move(altstack.back()));
                    altstack.pop_back();
                    break;

                case OP_2DROP:
                    if (stack.size() < 2)
                        return false;
                    popstack(stack);
                    popstack(stack);
                    break;

                case OP_2DUP: {
                    if (stack.size() < 2)
                        return false;
                    // Both copies are taken before the first push, because each push shifts the
                    // positions counted from the top.
                    valtype vch1 = stacktop(stack, 2);
                    valtype vch2 = stacktop(stack, 1);
                    stack.push_back(std::move(vch1));
                    stack.push_back(std::move(vch2));
                    break;
                }

                case OP_3DUP: {
                    if (stack.size() < 3)
                        return false;
                    valtype vch1 = stacktop(stack, 3);
                    valtype vch2 = stacktop(stack, 2);
                    valtype vch3 = stacktop(stack, 1);
                    stack.push_back(std::move(vch1));
                    stack.push_back(std::move(vch2));
                    stack.push_back(std::move(vch3));
                    break;
                }

                case OP_2OVER: {
                    if (stack.size() < 4)
                        return false;
                    // x1 x2 x3 x4 becomes x1 x2 x3 x4 x1 x2.
                    valtype vch1 = stacktop(stack, 4);
                    valtype vch2 = stacktop(stack, 3);
                    stack.push_back(std::move(vch1));
                    stack.push_back(std::move(vch2));
                    break;
                }

                case OP_2ROT: {
                    if (stack.size() < 6)
                        return false;
                    valtype vch1 = stacktop(stack, 6);
                    valtype vch2 = stacktop(stack, 5);
                    // Removes the two lowest of the six items, already copied: x1 x2 x3 x4 x5 x6
                    // becomes x3 x4 x5 x6 x1 x2.
                    stack.erase(stack.end() - 6, stack.end() - 4);
                    stack.push_back(std::move(vch1));
                    stack.push_back(std::move(vch2));
                    break;
                }

                case OP_2SWAP:
                    if (stack.size() < 4)
                        return false;
                    // The pairs trade places and keep their inner order: x1 x2 x3 x4 becomes x3 x4
                    // x1 x2.
                    std::swap(stacktop(stack, 4), stacktop(stack, 2));
                    std::swap(stacktop(stack, 3), stacktop(stack, 1));
                    break;

                case OP_IFDUP: {
                    if (stack.size() < 1)
                        return false;
                    if (CastToBool(stacktop(stack, 1))) {
                        valtype vch = stacktop(stack, 1);
                        stack.push_back(std::move(vch));
                    }
                    break;
                }

                case OP_DEPTH:
                    // The size is taken before the push, so the new item does not count itself.
                    stack.push_back(ScriptNumBytes((int64_t)stack.size()));
                    break;

                case OP_DROP:
                    if (stack.size() < 1)
                        return false;
                    popstack(stack);
                    break;

                case OP_DUP: {
                    if (stack.size() < 1)
                        return false;
                    valtype vch = stacktop(stack, 1);
                    stack.push_back(std::move(vch));
                    break;
                }

                case OP_NIP:
                    if (stack.size() < 2)
                        return false;
                    stack.erase(stack.end() - 2);
                    break;

                case OP_OVER: {
                    if (stack.size() < 2)
                        return false;
                    valtype vch = stacktop(stack, 2);
                    stack.push_back(std::move(vch));
                    break;
                }

                case OP_PICK:
                case OP_ROLL: {
                    // Two items are needed: the index and at least one item to pick.
                    if (stack.size() < 2)
                        return false;
                    const int64_t n = CastToInt64(stacktop(stack, 1), 4);
                    popstack(stack);
                    // Checked after the index is popped, so n counts among the remaining items.
                    // With three left, n = 0 is the top, n = 2 the bottom and n = 3 fails.
                    if (n < 0 || (uint64_t)n >= stack.size())
                        return false;
                    // Copied before the erase, which OP_ROLL uses to move the item where OP_PICK
                    // duplicates it.
                    valtype vch = stacktop(stack, (size_t)n + 1);
                    if (opcode == OP_ROLL)
                        stack.erase(stack.end() - n - 1);
                    stack.push_back(std::move(vch));
                    break;
                }

                case OP_ROT:
                    if (stack.size() < 3)
                        return false;
                    // Two swaps make the rotation: x1 x2 x3 becomes x2 x1 x3, then x2 x3 x1.
                    std::swap(stacktop(stack, 3), stacktop(stack, 2));
                    std::swap(stacktop(stack, 2), stacktop(stack, 1));
                    break;

                case OP_SWAP:
                    if (stack.size() < 2)
                        return false;
                    std::swap(stacktop(stack, 2), stacktop(stack, 1));
                    break;

                case OP_TUCK: {
                    if (stack.size() < 2)
                        return false;
                    valtype vch = stacktop(stack, 1);
                    // The copy of the top goes below the second item: x1 x2 becomes x2 x1 x2.
                    stack.insert(stack.end() - 2, std::move(vch));
                    break;
                }

                case OP_SIZE:
                    if (stack.size() < 1)
                        return false;
                    // The measured item stays on the stack beneath its size.
                    stack.push_back(ScriptNumBytes((int64_t)stacktop(stack, 1).size()));
                    break;

                //
                // Bitwise logic
                //
                case OP_EQUAL:
                case OP_EQUALVERIFY: {
                    if (stack.size() < 2)
                        return false;
                    // Compares raw bytes, not numbers: an empty item and a single zero byte are
                    // different here.
                    const bool fEqual = stacktop(stack, 2) == stacktop(stack, 1);
                    popstack(stack);
                    popstack(stack);
                    stack.push_back(fEqual ? vchTrue : vchFalse);
                    if (opcode == OP_EQUALVERIFY) {
                        // The VERIFY form leaves nothing behind on success and ends the whole
                        // script on failure.
                        if (!fEqual)
                            return false;
                        popstack(stack);
                    }
                    break;
                }

                //
                // Numeric
                //
                case OP_1ADD:
                case OP_1SUB:
                case OP_NEGATE:
                case OP_ABS:
                case OP_NOT:
                case OP_0NOTEQUAL: {
                    if (stack.size() < 1)
                        return false;
                    // Operands are at most 4 bytes, so no result leaves 64 bits.
                    int64_t bn = CastToInt64(stacktop(stack, 1), 4);
                    switch (opcode) {
                    case OP_1ADD: bn += 1; break;
                    case OP_1SUB: bn -= 1; break;
                    case OP_NEGATE: bn = -bn; break;
                    case OP_ABS: if (bn < 0) bn = -bn; break;
                    case OP_NOT: bn = (bn == 0); break;
                    default: bn = (bn != 0); break; // OP_0NOTEQUAL
                    }
                    popstack(stack);
                    stack.push_back(ScriptNumBytes(bn));
                    break;
                }

                case OP_ADD:
                case OP_SUB:
                case OP_BOOLAND:
                case OP_BOOLOR:
                case OP_NUMEQUAL:
                case OP_NUMEQUALVERIFY:
                case OP_NUMNOTEQUAL:
                case OP_LESSTHAN:
                case OP_GREATERTHAN:
                case OP_LESSTHANOREQUAL:
                case OP_GREATERTHANOREQUAL:
                case OP_MIN:
                case OP_MAX: {
                    if (stack.size() < 2)
                        return false;
                    const int64_t bn1 = CastToInt64(stacktop(stack, 2), 4);
                    const int64_t bn2 = CastToInt64(stacktop(stack, 1), 4);
                    int64_t bn = 0;
                    switch (opcode) {
                    // A result may outgrow the operand limit: 2147483647 + 2147483647 = 4294967294
                    // takes five bytes with its sign. It can be pushed, but no longer fits the
                    // 4-byte limit for operands.
                    case OP_ADD: bn = bn1 + bn2; break;
                    case OP_SUB: bn = bn1 - bn2; break;
                    case OP_BOOLAND: bn = (bn1 != 0 && bn2 != 0); break;
                    case OP_BOOLOR: bn = (bn1 != 0 || bn2 != 0); break;
                    case OP_NUMEQUAL: bn = (bn1 == bn2); break;
                    case OP_NUMEQUALVERIFY: bn = (bn1 == bn2); break;
                    case OP_NUMNOTEQUAL: bn = (bn1 != bn2); break;
                    case OP_LESSTHAN: bn = (bn1 < bn2); break;
                    case OP_GREATERTHAN: bn = (bn1 > bn2); break;
                    case OP_LESSTHANOREQUAL: bn = (bn1 <= bn2); break;
                    case OP_GREATERTHANOREQUAL: bn = (bn1 >= bn2); break;
                    case OP_MIN: bn = (bn1 < bn2 ? bn1 : bn2); break;
                    default: bn = (bn1 > bn2 ? bn1 : bn2); break; // OP_MAX
                    }
                    popstack(stack);
                    popstack(stack);
                    stack.push_back(ScriptNumBytes(bn));
                    if (opcode == OP_NUMEQUALVERIFY) {
                        if (!CastToBool(stacktop(stack, 1)))
                            return false;
                        popstack(stack);
                    }
                    break;
                }

                case OP_WITHIN: {
                    if (stack.size() < 3)
                        return false;
                    const int64_t bn1 = CastToInt64(stacktop(stack, 3), 4);
                    const int64_t bn2 = CastToInt64(stacktop(stack, 2), 4);
                    const int64_t bn3 = CastToInt64(stacktop(stack, 1), 4);
                    // The lower bound is included and the upper one is not: for bounds 5 and 8, 5
                    // is within and 8 is outside.
                    const bool fValue = bn2 <= bn1 && bn1 < bn3;
                    popstack(stack);
                    popstack(stack);
                    popstack(stack);
                    stack.push_back(fValue ? vchTrue : vchFalse);
                    break;
                }

                //
                // Crypto
                //
                case OP_RIPEMD160:
                case OP_SHA1:
                case OP_SHA256:
                case OP_HASH160:
                case OP_HASH256: {
                    if (stack.size() < 1)
                        return false;
                    // The digest is computed before the pop, since the argument refers to the item
                    // being removed.
                    valtype vchHash = DigestOf(opcode, stacktop(stack, 1));
                    popstack(stack);
                    stack.push_back(std::move(vchHash));
                    break;
                }

                case OP_CODESEPARATOR:
                    // pc already points past this opcode, so the signed code starts with the one
                    // that follows.
                    pbegincodehash = pc;
                    break;

                case OP_CHECKSIG:
                case OP_CHECKSIGVERIFY: {
                    if (stack.size() < 2)
                        return false;
                    // Both are references into the stack, so everything that uses them has to
                    // finish before the pops below.
                    const valtype& vchSig = stacktop(stack, 2);
                    const valtype& vchPubKey = stacktop(stack, 1);

                    // A signature cannot sign itself: its own push is taken out of the
                    // signed code.
                    CScript scriptCode(pbegincodehash, pend);
                    scriptCode.FindAndDelete(CScript(vchSig));

                    bool fSuccess;
                    // Strict mode ends the script on a badly encoded signature or key. Otherwise
                    // such an item only makes the result false, and the script goes on and may act
                    // on it.
                    if (fStrictEncoding) {
                        if (!CheckSignatureEncoding(vchSig, flags) || !IsCompressedOrUncompressedPubKey(vchPubKey))
                            return false;
                        fSuccess = CheckSig(vchSig, vchPubKey, scriptCode, txTo, nIn, nHashType, flags);
                    } else {
                        fSuccess = CheckSignatureEncoding(vchSig, flags) && IsCompressedOrUncompressedPubKey(vchPubKey) &&
                                   CheckSig(vchSig, vchPubKey, scriptCode, txTo, nIn, nHashType, flags);
                    }

                    popstack(stack);
                    popstack(stack);
                    stack.push_back(fSuccess ? vchTrue : vchFalse);
                    if (opcode == OP_CHECKSIGVERIFY) {
                        if (!fSuccess)
                            return false;
                        popstack(stack);
                    }
                    break;
                }

                case OP_CHECKMULTISIG:
                case OP_CHECKMULTISIGVERIFY: {
                    // ([extra] [sig ...] m [pubkey ...] n -- bool)
                    size_t i = 1;
                    if (stack.size() < i)
                        return false;

                    // For 2 of 3, counted from the top: n is at 1, the keys at 2 to 4, m at 5, the
                    // signatures at 6 and 7 and the extra item at 8. The index i walks down this
                    // layout, and each count is range-checked before it moves i.
                    int64_t nKeysCount = CastToInt64(stacktop(stack, i), 4);
                    if (nKeysCount < 0 || nKeysCount > MAX_PUBKEYS_PER_MULTISIG)
                        return false;
                    // Every listed key costs one operation, whether or not it is tried later, on
                    // top of the opcode itself.
                    nOpCount += (int)nKeysCount;
                    if (nOpCount > MAX_OPS_PER_SCRIPT)
                        return false;
                    // ikey is 2, the key pushed last, so matching runs from the last key back to
                    // the first. In the example i then becomes 5, the position of m.
                    size_t ikey = ++i;
                    i += (size_t)nKeysCount;
                    if (stack.size() < i)
                        return false;

                    int64_t nSigsCount = CastToInt64(stacktop(stack, i), 4);
                    if (nSigsCount < 0 || nSigsCount > nKeysCount)
                        return false;
                    // In the example isig is 6 and i ends at 8, so the depth test below covers the
                    // extra item as well.
                    size_t isig = ++i;
                    i += (size_t)nSigsCount;
                    if (stack.size() < i)
                        return false;

                    // All the signatures are removed before any is checked, so each one is
                    // verified against the same code.
                    CScript scriptCode(pbegincodehash, pend);
                    for (int64_t k = 0; k < nSigsCount; k++)
                        scriptCode.FindAndDelete(CScript(stacktop(stack, isig + (size_t)k)));

                    // Signatures must come in the order of their keys: each key is tried
                    // once, against the next signature still unmatched.
                    bool fSuccess = true;
                    // With keys A B C and signatures by A and C, C's signature matches key C, A's
                    // fails on B and then matches A. With m = 0 the loop is not entered and the
                    // result is true.
                    while (fSuccess && nSigsCount > 0) {
                        const valtype& vchSig = stacktop(stack, isig);
                        const valtype& vchPubKey = stacktop(stack, ikey);

                        bool fOk;
                        if (fStrictEncoding) {
                            if (!CheckSignatureEncoding(vchSig, flags) || !IsCompressedOrUncompressedPubKey(vchPubKey))
                                return false;
                            fOk = CheckSig(vchSig, vchPubKey, scriptCode, txTo, nIn, nHashType, flags);
                        } else {
                            fOk = CheckSignatureEncoding(vchSig, flags) && IsCompressedOrUncompressedPubKey(vchPubKey) &&
                                  CheckSig(vchSig, vchPubKey, scriptCode, txTo, nIn, nHashType, flags);
                        }
                        if (fOk) {
                            isig++;
                            nSigsCount--;
                        }
                        ikey++;
                        nKeysCount--;
                        // Stops once the signatures left outnumber the keys left. For 2 of 3, the
                        // first mismatch leaves 2 keys and the second leaves 1, which cannot
                        // satisfy 2 signatures.
                        if (nSigsCount > nKeysCount)
                            fSuccess = false;
                    }

                    // Pops i - 1 items: with i = 8 that is seven, both counts, three keys and two
                    // signatures, leaving the extra item on top.
                    while (i-- > 1)
                        popstack(stack);

                    // The extra item is consumed as well; it must be empty where the
                    // flags ask, so that nobody can alter it in transit.
                    if (stack.size() < 1)
                        return false;
                    if ((flags & EVAL_EMPTY_DUMMY) && !stacktop(stack, 1).empty())
                        return error("CHECKMULTISIG dummy argument not null");
                    popstack(stack);

                    stack.push_back(fSuccess ? vchTrue : vchFalse);
                    if (opcode == OP_CHECKMULTISIGVERIFY) {
                        if (!fSuccess)
                            return false;
                        popstack(stack);
                    }
                    break;
                }

                default:
                    // OP_RESERVED, OP_VER, OP_VERIF, OP_VERNOTIF, OP_RETURN, OP_RESERVED1,
                    // OP_RESERVED2 and every unassigned value.
                    return false;
                }
            }

            // Both stacks share one limit, so moving items to the alternate stack gains no room.
            // It is tested after each opcode, skipped ones included.
            if (stack.size() + altstack.size() > MAX_STACK_SIZE)
                return false;
        }
    } catch (...) {
        // Anything thrown while an opcode runs counts as a failed script and does not reach the
        // caller.
        return false;
    }

    // A conditional still open at the end fails the script, whatever is on the stack.
    return vfExec.empty();
}

bool VerifyScript(const CScript& scriptSig, const CScript& scriptPubKey, const CTransaction& txTo, unsigned int nIn,
                  unsigned int flags, int nHashType)
{
    try {
        // The two scripts share only this stack. Each runs in its own EvalScript call, so an open
        // conditional or an alternate stack item in scriptSig cannot carry over into scriptPubKey.
        std::vector<valtype> stack;
        if (!EvalScript(stack, scriptSig, txTo, nIn, flags, nHashType))
            return false;
        // Saved before scriptPubKey runs, because that script consumes the pushed redeem script
        // that the pay-to-script-hash step needs again.
        std::vector<valtype> stackCopy = stack;
        if (!EvalScript(stack, scriptPubKey, txTo, nIn, flags, nHashType))
            return false;
        // Only the top item decides; items left below it are ignored.
        if (stack.empty() || !CastToBool(stack.back()))
            return false;

        // Pay-to-script-hash: the scriptSig's last push is the real script, which must
        // succeed too. Only pushes are allowed, so the pushed script cannot be altered by
        // code that runs before it.
        if (scriptPubKey.IsPayToScriptHash()) {
            if (!scriptSig.IsPushOnly())
                return false;
            if (stackCopy.empty())
                return false;
            // Copied out of the stack, since the pop below destroys the original.
            const valtype vchRedeem = stackCopy.back();
            const CScript scriptRedeem(vchRedeem.begin(), vchRedeem.end());
            // The items that remain are the arguments of the redeem script.
            popstack(stackCopy);
            if (!EvalScript(stackCopy, scriptRedeem, txTo, nIn, flags, nHashType))
                return false;
            // This result is final: a redeem script that itself has the pay-to-script-hash form is
            // not unpacked a second time.
            return !stackCopy.empty() && CastToBool(stackCopy.back());
        }
        return true;
    } catch (...) {
        return false;
    }
}

// Checks input nIn of txTo against txFrom, the transaction whose output it spends. The result of
// VerifyScript is returned unchanged.
bool VerifySignature(const CTransaction& txFrom, const CTransaction& txTo, unsigned int nIn, unsigned int flags,
                     int nHashType)
{
    // The input index comes from the calling code, so a bad one is treated as a programming error.
    // The output index below is transaction data, and a bad one is simply refused.
    assert(nIn < txTo.vin.size());
    const CTxIn& txin = txTo.vin[nIn];
    if (txin.prevout.n >= txFrom.vout.size())
        return false;
    const CTxOut& txout = txFrom.vout[txin.prevout.n];
    // Ensures that txFrom really is the transaction the input names; otherwise the script of an
    // unrelated output would be checked.
    if (txin.prevout.hash != txFrom.GetHash())
        return false;
    return VerifyScript(txin.scriptSig, txout.scriptPubKey, txTo, nIn, flags, nHashType);
}
