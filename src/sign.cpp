/*
 * Answers ownership questions and builds scriptSigs by first sorting a script into a standard form
 * with the two-list Solver, then acting on the parts it returns. Signing runs from SignSignature
 * through ProduceSignature and the key-store Solver down to Sign1 or SignN, with a second round
 * for a redeem script; only SignSignature verifies the result. CombineSignatures works the other
 * way, evaluating finished scriptSigs back into stack items and merging those. No state is kept
 * between calls: everything comes from the key store and the arguments.
 */
#include "sign.h"

#include "core.h"
#include "interpreter.h"
#include "util.h"

#include <cassert>
#include <map>
#include <set>

// A key listed twice is counted twice, so the result equals pubkeys.size() exactly when every
// listed key is held, which is the comparison IsMine makes for multisig.
unsigned int HaveKeys(const std::vector<valtype>& pubkeys, const CKeyStore& keystore)
{
    unsigned int nResult = 0;
    for (const valtype& pubkey : pubkeys) {
        const CKeyID keyID = CPubKey(pubkey).GetID();
        if (keystore.HaveKey(keyID))
            ++nResult;
    }
    return nResult;
}

namespace {

// Answers IsMine for a destination, one overload for each alternative std::visit may meet. The
// store is borrowed and must outlive the visitor.
class CKeyStoreIsMineVisitor
{
private:
    const CKeyStore* keystore;

public:
    explicit CKeyStoreIsMineVisitor(const CKeyStore* keystoreIn) : keystore(keystoreIn) {}
    bool operator()(const CNoDestination&) const { return false; }
    bool operator()(const CKeyID& keyID) const { return keystore->HaveKey(keyID); }
    // Only the presence of the redeem script is tested here, not the keys it names; the script
    // overload of IsMine looks inside it.
    bool operator()(const CScriptID& scriptID) const { return keystore->HaveCScript(scriptID); }
};

// Collects held keys by mutual recursion: Process splits a script into destinations and visits
// each, and a script destination leads back to Process with its redeem script. The recursion ends
// at key destinations and at scripts the store does not know. Both members are references, so
// results land directly in the caller's vector.
class CAffectedKeysVisitor
{
private:
    const CKeyStore& keystore;
    std::vector<CKeyID>& vKeys;

public:
    CAffectedKeysVisitor(const CKeyStore& keystoreIn, std::vector<CKeyID>& vKeysIn)
        : keystore(keystoreIn), vKeys(vKeysIn)
    {
    }

    void Process(const CScript& script)
    {
        txnouttype type;
        std::vector<CTxDestination> vDest;
        int nRequired;
        // A script with no extractable destinations adds nothing and is not reported as an error.
        if (ExtractDestinations(script, type, vDest, nRequired)) {
            for (const CTxDestination& dest : vDest)
                std::visit(*this, dest);
        }
    }

    void operator()(const CKeyID& keyId)
    {
        // Keys of other parties, such as co-signers in a multisig, are passed over. Nothing
        // removes duplicates, so a key reached twice is appended twice.
        if (keystore.HaveKey(keyId))
            vKeys.push_back(keyId);
    }

    void operator()(const CScriptID& scriptId)
    {
        CScript script;
        if (keystore.GetCScript(scriptId, script))
            Process(script);
    }

    void operator()(const CNoDestination&) {}
};

} // namespace

bool IsMine(const CKeyStore& keystore, const CTxDestination& dest)
{
    return std::visit(CKeyStoreIsMineVisitor(&keystore), dest);
}

// Follows pay-to-script-hash by calling itself on the redeem script, so the form found inside
// decides the answer. A script Solver cannot classify is not ours.
bool IsMine(const CKeyStore& keystore, const CScript& scriptPubKey)
{
    std::vector<valtype> vSolutions;
    txnouttype whichType;
    if (!Solver(scriptPubKey, whichType, vSolutions))
        return false;

    switch (whichType) {
    case TXOUT_NONSTANDARD:
    case TXOUT_NULLDATA:
        return false;
    case TXOUT_PUBKEY:
        return keystore.HaveKey(CPubKey(vSolutions[0]).GetID());
    case TXOUT_PUBKEYHASH:
        return keystore.HaveKey(CKeyID(uint160(vSolutions[0])));
    case TXOUT_SCRIPTHASH: {
        CScript subscript;
        if (!keystore.GetCScript(CScriptID(uint160(vSolutions[0])), subscript))
            return false;
        return IsMine(keystore, subscript);
    }
    case TXOUT_MULTISIG: {
        // Only when every key is held: outputs a co-signer could move alone are not ours.
        const std::vector<valtype> keys(vSolutions.begin() + 1, vSolutions.begin() + vSolutions.size() - 1);
        // Stricter than being able to sign: with two keys of a 2-of-3, HaveKeys gives 2 against a
        // size of 3 and the answer is false, although SignN could make both signatures.
        return HaveKeys(keys, keystore) == keys.size();
    }
    }
    return false;
}

void ExtractAffectedKeys(const CKeyStore& keystore, const CScript& scriptPubKey, std::vector<CKeyID>& vKeys)
{
    CAffectedKeysVisitor(keystore, vKeys).Process(scriptPubKey);
}

// scriptSigRet is touched only after signing succeeded, so a failed call leaves it as it was and
// SignN can go on to the next key.
bool Sign1(const CKeyID& address, const CKeyStore& keystore, const uint256& hash, int nHashType,
           CScript& scriptSigRet)
{
    CKey key;
    if (!keystore.GetKey(address, key))
        return false;

    std::vector<unsigned char> vchSig;
    if (!key.Sign(hash, vchSig))
        return false;
    vchSig.push_back((unsigned char)nHashType);
    scriptSigRet << vchSig;
    return true;
}

// multisigdata is a multisig solution: m, then the public keys, then n. Signatures are appended in
// key order, which OP_CHECKMULTISIG requires. When fewer than m keys are held the answer is false
// but the signatures made stay in scriptSigRet, ready to be merged with a co-signer's by
// CombineSignatures.
bool SignN(const std::vector<valtype>& multisigdata, const CKeyStore& keystore, const uint256& hash, int nHashType,
           CScript& scriptSigRet)
{
    if (multisigdata.size() < 2 || multisigdata.front().empty())
        return false;
    int nSigned = 0;
    const int nRequired = multisigdata.front()[0];
    // Stops before the last item, which is n and not a key. For 2-of-3 the size is 5, so i runs
    // over 1 to 3 and the loop ends early once two signatures are made.
    for (size_t i = 1; i < multisigdata.size() - 1 && nSigned < nRequired; i++) {
        const CKeyID keyID = CPubKey(multisigdata[i]).GetID();
        if (Sign1(keyID, keystore, hash, nHashType, scriptSigRet))
            ++nSigned;
    }
    return nSigned == nRequired;
}

bool Solver(const CKeyStore& keystore, const CScript& scriptPubKey, const uint256& hash, int nHashType,
            CScript& scriptSigRet, txnouttype& whichTypeRet)
{
    // Whatever was there is lost, earlier signatures included. To add to a partly signed
    // scriptSig, keep a copy of it and merge the two with CombineSignatures.
    scriptSigRet.clear();

    std::vector<valtype> vSolutions;
    if (!Solver(scriptPubKey, whichTypeRet, vSolutions))
        return false;

    switch (whichTypeRet) {
    case TXOUT_NONSTANDARD:
    case TXOUT_NULLDATA:
        return false;
    case TXOUT_PUBKEY:
        return Sign1(CPubKey(vSolutions[0]).GetID(), keystore, hash, nHashType, scriptSigRet);
    case TXOUT_PUBKEYHASH: {
        const CKeyID keyID = CKeyID(uint160(vSolutions[0]));
        if (!Sign1(keyID, keystore, hash, nHashType, scriptSigRet))
            return false;
        CPubKey vch;
        keystore.GetPubKey(keyID, vch);
        // The public key follows the signature so that it ends on top of the stack, where the
        // output script duplicates and hashes it.
        scriptSigRet << vch;
        return true;
    }
    case TXOUT_SCRIPTHASH:
        // This is the bare script, not a push of it, and nothing is signed yet. whichTypeRet tells
        // the caller that a second pass is due.
        return keystore.GetCScript(CScriptID(uint160(vSolutions[0])), scriptSigRet);
    case TXOUT_MULTISIG:
        // The extra item OP_CHECKMULTISIG pops.
        scriptSigRet << OP_0;
        return SignN(vSolutions, keystore, hash, nHashType, scriptSigRet);
    }
    return false;
}

// False does not mean the scriptSig is untouched: a multisig short of signatures fails in
// ProduceSignature, before any verification, and leaves its partial result in the input.
bool SignSignature(const CKeyStore& keystore, const CScript& fromPubKey, CTransaction& txTo, unsigned int nIn,
                   int nHashType)
{
    if (!ProduceSignature(keystore, fromPubKey, txTo, nIn, nHashType))
        return false;
    const CTxIn& txin = txTo.vin[nIn];
    const bool fRet = VerifyScript(txin.scriptSig, fromPubKey, txTo, nIn, EVAL_STANDARD_FLAGS, 0);
    LogPrintf("SignSignature verifyRet = %i\n", fRet ? 1 : 0);
    return fRet;
}

bool ProduceSignature(const CKeyStore& keystore, const CScript& fromPubKey, CTransaction& txTo, unsigned int nIn,
                      int nHashType)
{
    assert(nIn < txTo.vin.size());
    // Must come before the call below, which indexes vin to form its last argument; the check
    // inside the callee would be too late.
    if (nIn >= txTo.vin.size())
        return false; // only reached with assertions compiled out
    return ProduceSignature(keystore, fromPubKey, txTo, nIn, nHashType, txTo.vin[nIn].scriptSig);
}

bool ProduceSignature(const CKeyStore& keystore, const CScript& fromPubKey, const CTransaction& txTo, unsigned int nIn,
                      int nHashType, CScript& scriptSigRet)
{
    assert(nIn < txTo.vin.size());
    if (nIn >= txTo.vin.size())
        return false; // only reached with assertions compiled out

    // Signs the input's spent output script; a redeem script is signed in a second pass
    // with itself as the script code. The signature hash leaves every scriptSig out, so
    // scriptSigRet may be the input's own.
    const uint256 hash = SignatureHash(fromPubKey, txTo, nIn, nHashType);

    txnouttype whichType;
    if (!Solver(keystore, fromPubKey, hash, nHashType, scriptSigRet, whichType)) {
        LogPrintf("SignSignature Solver error:1 nIn = %i ,nHashType = %i\n", nIn, nHashType);
        return false;
    }

    if (whichType == TXOUT_SCRIPTHASH) {
        // Has to be a copy, because the second Solver call clears scriptSigRet before writing the
        // signatures to it.
        const CScript subscript = scriptSigRet;

        const uint256 hash2 = SignatureHash(subscript, txTo, nIn, nHashType);

        txnouttype subType;
        // A redeem script that is itself pay-to-script-hash is refused, since Solver would again
        // hand back a script instead of signatures. For a 2-of-3 redeem script the finished
        // scriptSig is OP_0, two signatures, then the script as a single push.
        const bool fSolved =
            Solver(keystore, subscript, hash2, nHashType, scriptSigRet, subType) && subType != TXOUT_SCRIPTHASH;
        // The redeem script goes last whether or not it was solved.
        scriptSigRet << static_cast<const valtype&>(subscript);
        if (!fSolved) {
            LogPrintf("SignSignature Solver error:2 nIn = %i ,nHashType = %i\n", nIn, nHashType);
            return false;
        }
    }
    return true;
}

bool SignSignature(const CKeyStore& keystore, const CTransaction& txFrom, CTransaction& txTo, unsigned int nIn,
                   int nHashType)
{
    assert(nIn < txTo.vin.size());
    if (nIn >= txTo.vin.size())
        return false;
    // prevout.n selects the spent output. It is compared with the size of vout before being used
    // as an index, and the hash comparison ensures that txFrom really is the transaction being
    // spent.
    const CTxIn& txin = txTo.vin[nIn];
    assert(txin.prevout.n < txFrom.vout.size());
    assert(txin.prevout.hash == txFrom.GetHash());
    if (txin.prevout.n >= txFrom.vout.size() || txin.prevout.hash != txFrom.GetHash())
        return false;
    const CTxOut& txout = txFrom.vout[txin.prevout.n];

    LogPrintf("SignSignature 100 nHashType = %i\n", nHashType);
    return SignSignature(keystore, txout.scriptPubKey, txTo, nIn, nHashType);
}

CScript PushAll(const std::vector<valtype>& values)
{
    CScript result;
    for (const valtype& v : values)
        result << v;
    return result;
}

namespace {

// Finds out which key made each signature by trying them, then writes the signatures in key order.
// For a 2-of-3 with keys A, B, C, a signature by C in sigs1 and one by A in sigs2 give OP_0, A's,
// C's; C's alone gives OP_0, C's, OP_0. scriptPubKey must be the script the signatures commit to,
// so for pay-to-script-hash it is the redeem script.
CScript CombineMultisig(const CScript& scriptPubKey, const CTransaction& txTo, unsigned int nIn,
                        const std::vector<valtype>& vSolutions, const std::vector<valtype>& sigs1,
                        const std::vector<valtype>& sigs2)
{
    // Every distinct non-empty item of both; whatever is not a signature of one of the
    // keys is dropped below.
    std::set<valtype> allsigs;
    for (const valtype& v : sigs1)
        if (!v.empty())
            allsigs.insert(v);
    for (const valtype& v : sigs2)
        if (!v.empty())
            allsigs.insert(v);

    assert(vSolutions.size() > 1);
    const unsigned int nSigsRequired = vSolutions.front()[0];
    // The first item is m and the last is n, so a 2-of-3 solution of 5 items has 3 keys, found at
    // positions 1 to 3.
    const unsigned int nPubKeys = vSolutions.size() - 2;
    std::map<valtype, valtype> sigs;
    for (const valtype& sig : allsigs) {
        for (unsigned int i = 0; i < nPubKeys; i++) {
            const valtype& pubkey = vSolutions[i + 1];
            // One signature per key is enough; a key already matched is skipped, which also saves
            // a signature check.
            if (sigs.count(pubkey))
                continue;
            if (CheckSig(sig, pubkey, scriptPubKey, txTo, nIn, 0, 0)) {
                sigs[pubkey] = sig;
                break;
            }
        }
    }

    unsigned int nSigsHave = 0;
    CScript result;
    result << OP_0;
    // Stops at m signatures even if more are valid, because the script consumes exactly m.
    for (unsigned int i = 0; i < nPubKeys && nSigsHave < nSigsRequired; i++) {
        std::map<valtype, valtype>::const_iterator it = sigs.find(vSolutions[i + 1]);
        if (it != sigs.end()) {
            result << it->second;
            ++nSigsHave;
        }
    }
    // Placeholders keep the item count the script expects.
    for (unsigned int l = nSigsHave; l < nSigsRequired; l++)
        result << OP_0;
    return result;
}

// Works on evaluated stacks, bottom item first. Both vectors may be changed: the
// pay-to-script-hash case pops the redeem script from each before calling itself with that
// script's own form.
CScript CombineSignatures(const CScript& scriptPubKey, const CTransaction& txTo, unsigned int nIn,
                          const txnouttype txType, const std::vector<valtype>& vSolutions,
                          std::vector<valtype>& sigs1, std::vector<valtype>& sigs2)
{
    switch (txType) {
    case TXOUT_NONSTANDARD:
    case TXOUT_NULLDATA:
        // Nothing to merge: keep the one that supplies more.
        if (sigs1.size() >= sigs2.size())
            return PushAll(sigs1);
        return PushAll(sigs2);
    case TXOUT_PUBKEY:
    case TXOUT_PUBKEYHASH:
        // Either input alone can be complete here, so one is taken whole. The test is only whether
        // sigs1 starts with a non-empty item; no signature is checked.
        if (sigs1.empty() || sigs1[0].empty())
            return PushAll(sigs2);
        return PushAll(sigs1);
    case TXOUT_SCRIPTHASH:
        if (sigs1.empty() || sigs1.back().empty())
            return PushAll(sigs2);
        else if (sigs2.empty() || sigs2.back().empty())
            return PushAll(sigs1);
        else {
            // Both carry the redeem script on top: merge what lies beneath for its form.
            const valtype spk = sigs1.back();
            const CScript pubKey2(spk.begin(), spk.end());

            txnouttype txType2;
            std::vector<valtype> vSolutions2;
            Solver(pubKey2, txType2, vSolutions2);
            sigs1.pop_back();
            sigs2.pop_back();
            CScript result = CombineSignatures(pubKey2, txTo, nIn, txType2, vSolutions2, sigs1, sigs2);
            // The redeem script was popped for the merge and goes back last, where
            // pay-to-script-hash evaluation expects it.
            result << spk;
            return result;
        }
    case TXOUT_MULTISIG:
        return CombineMultisig(scriptPubKey, txTo, nIn, vSolutions, sigs1, sigs2);
    }

    return CScript();
}

} // namespace

CScript CombineSignatures(const CScript& scriptPubKey, const CTransaction& txTo, unsigned int nIn,
                          const CScript& scriptSig1, const CScript& scriptSig2)
{
    txnouttype txType;
    std::vector<valtype> vSolutions;
    Solver(scriptPubKey, txType, vSolutions);

    // The scriptSigs are only pushes, so running them against an empty transaction
    // yields their items; a failed run leaves what it had pushed.
    const CTransaction txEmpty;
    std::vector<valtype> stack1;
    EvalScript(stack1, scriptSig1, txEmpty, 0, 0, 0);
    std::vector<valtype> stack2;
    EvalScript(stack2, scriptSig2, txEmpty, 0, 0, 0);

    // The stacks are local to this call, so the overload is free to pop items from them.
    return CombineSignatures(scriptPubKey, txTo, nIn, txType, vSolutions, stack1, stack2);
}
