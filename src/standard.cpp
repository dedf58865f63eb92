/*
 * Recognises the standard output scripts and reads out what they pay to. Solver is the centre: it
 * compares a script, operation by operation, with a small table of templates and hands back a type
 * and the variable parts, from which IsStandard, ExtractDestination and ExtractDestinations take
 * their answers. GetScriptForDestination goes the other way, from a destination to a script.
 * CScriptCompressor works apart from Solver, on fixed byte positions, because Decompress has to
 * rebuild exactly the bytes that Compress accepted.
 */
#include "standard.h"

#include <cassert>
#include <cstring>
#include <map>

// Read at each call of the three-argument Solver, so its value also reaches the types that
// IsStandard and ExtractDestinations report.
unsigned int nMaxDatacarrierBytes = MAX_OP_RETURN_RELAY;

namespace {

// Pattern elements of the template scripts: opcode values no real script assigns.
const opcodetype TEMPLATE_SMALLDATA = (opcodetype)0xf9;
const opcodetype TEMPLATE_SMALLINTEGER = (opcodetype)0xfa;
// Stands for a run of keys and can consume several script operations; the template element after
// it meets the first operation that is no key.
const opcodetype TEMPLATE_PUBKEYS = (opcodetype)0xfb;
const opcodetype TEMPLATE_PUBKEYHASH = (opcodetype)0xfd;
const opcodetype TEMPLATE_PUBKEY = (opcodetype)0xfe;

typedef std::multimap<txnouttype, CScript> TemplateMap;

const TemplateMap& Templates()
{
    // Built once; tried in type order, the two nulldata forms in insertion order.
    static const TemplateMap mTemplates = [] {
        TemplateMap m;
        m.insert({TXOUT_PUBKEY, CScript() << TEMPLATE_PUBKEY << OP_CHECKSIG});
        m.insert({TXOUT_PUBKEYHASH,
                  CScript() << OP_DUP << OP_HASH160 << TEMPLATE_PUBKEYHASH << OP_EQUALVERIFY << OP_CHECKSIG});
        m.insert({TXOUT_MULTISIG,
                  CScript() << TEMPLATE_SMALLINTEGER << TEMPLATE_PUBKEYS << TEMPLATE_SMALLINTEGER << OP_CHECKMULTISIG});
        // Needs an operation after OP_RETURN; a script of OP_RETURN alone fails here and matches
        // the next entry.
        m.insert({TXOUT_NULLDATA, CScript() << OP_RETURN << TEMPLATE_SMALLDATA});
        m.insert({TXOUT_NULLDATA, CScript() << OP_RETURN});
        return m;
    }();
    return mTemplates;
}

// Judges by length alone, without a look at the prefix or the curve: 33 and 65 bytes pass, a
// 32-byte push does not. In a multisig script the first push outside the range ends the run of
// keys.
bool IsPubKeyPush(const valtype& vch)
{
    return vch.size() >= 33 && vch.size() <= 120;
}

} // namespace

const char* GetTxnOutputType(txnouttype t)
{
    switch (t) {
    case TXOUT_NONSTANDARD: return "nonstandard";
    case TXOUT_PUBKEY: return "pubkey";
    case TXOUT_PUBKEYHASH: return "pubkeyhash";
    case TXOUT_SCRIPTHASH: return "scripthash";
    case TXOUT_MULTISIG: return "multisig";
    case TXOUT_NULLDATA: return "nulldata";
    }
    return nullptr;
}

bool Solver(const CScript& scriptPubKey, txnouttype& typeRet, std::vector<valtype>& vSolutionsRet)
{
    return Solver(scriptPubKey, typeRet, vSolutionsRet, nMaxDatacarrierBytes);
}

// Moves two cursors in step, one through the script and one through a template. A mismatch leaves
// the inner loop and the next template starts from the beginning. The one early refusal is a
// multisig with wrong counts, which also leaves its solutions filled, so callers must test the
// answer before they use them.
bool Solver(const CScript& scriptPubKey, txnouttype& typeRet, std::vector<valtype>& vSolutionsRet,
            unsigned int nMaxDatacarrier)
{
    vSolutionsRet.clear();

    // Recognised by its exact bytes before any template: the consensus rule for the
    // redeem-script evaluation looks at the bytes, so the policy must too.
    if (scriptPubKey.IsPayToScriptHash()) {
        typeRet = TXOUT_SCRIPTHASH;
        // Byte 0 is OP_HASH160, byte 1 the push length 20, bytes 2 to 21 the hash and byte 22
        // OP_EQUAL.
        vSolutionsRet.push_back(valtype(scriptPubKey.begin() + 2, scriptPubKey.begin() + 22));
        return true;
    }

    const CScript& script1 = scriptPubKey;
    for (const auto& tplate : Templates()) {
        const CScript& script2 = tplate.second;
        // Drops what a template that failed halfway has already collected.
        vSolutionsRet.clear();

        opcodetype opcode1, opcode2;
        valtype vch1, vch2;

        CScript::const_iterator pc1 = script1.begin();
        CScript::const_iterator pc2 = script2.begin();
        while (true) {
            // Both cursors must end together: a script with operations left over, or one shorter
            // than the template, is no match. An empty script therefore matches nothing.
            if (pc1 == script1.end() && pc2 == script2.end()) {
                typeRet = tplate.first;
                if (typeRet == TXOUT_MULTISIG) {
                    const unsigned char m = vSolutionsRet.front()[0];
                    const unsigned char n = vSolutionsRet.back()[0];
                    // Two entries are the counts, the rest are keys. 2-of-3 gives five entries,
                    // and 5 - 2 equals n = 3. OP_1 OP_1 OP_CHECKMULTISIG has no keys, so 0 differs
                    // from 1 and it is refused. Both counts were pushed by the template, so the
                    // subtraction cannot wrap.
                    if (m < 1 || n < 1 || m > n || vSolutionsRet.size() - 2 != n)
                        return false;
                }
                return true;
            }
            if (!script1.GetOp(pc1, opcode1, vch1))
                break;
            if (!script2.GetOp(pc2, opcode2, vch2))
                break;

            if (opcode2 == TEMPLATE_PUBKEYS) {
                // On leaving the loop vch1 and opcode1 hold the first operation that is no key,
                // normally the count n. It has been read already, so only the template moves on
                // before the comparisons below.
                while (IsPubKeyPush(vch1)) {
                    vSolutionsRet.push_back(vch1);
                    if (!script1.GetOp(pc1, opcode1, vch1))
                        break;
                }
                if (!script2.GetOp(pc2, opcode2, vch2))
                    break;
                // The current script operation now meets the next template element.
            }

            if (opcode2 == TEMPLATE_PUBKEY) {
                if (!IsPubKeyPush(vch1))
                    break;
                vSolutionsRet.push_back(vch1);
            } else if (opcode2 == TEMPLATE_PUBKEYHASH) {
                if (vch1.size() != sizeof(uint160))
                    break;
                vSolutionsRet.push_back(vch1);
            } else if (opcode2 == TEMPLATE_SMALLINTEGER) {
                // OP_0 gets through here as the value 0 and is refused by the count check once the
                // whole template has matched.
                if (opcode1 == OP_0 || (opcode1 >= OP_1 && opcode1 <= OP_16)) {
                    const unsigned char n = (unsigned char)CScript::DecodeOP_N(opcode1);
                    vSolutionsRet.push_back(valtype(1, n));
                } else
                    break;
            } else if (opcode2 == TEMPLATE_SMALLDATA) {
                // Nothing is added to the solutions, so a nulldata output answers true with an
                // empty vector. With a limit of 80 an 81-byte push breaks off here, and the bare
                // OP_RETURN template is then too short for it.
                if (vch1.size() > nMaxDatacarrier)
                    break;
            } else if (opcode1 != opcode2 || vch1 != vch2) {
                break;
            }
        }
    }

    vSolutionsRet.clear();
    typeRet = TXOUT_NONSTANDARD;
    return false;
}

// For multisig this is m signatures and the extra item that OP_CHECKMULTISIG takes off the stack:
// 2-of-3 gives 3. For a script hash it counts only the serialized redeem script, not the items
// that script itself asks for.
int ScriptSigArgsExpected(txnouttype t, const std::vector<valtype>& vSolutions)
{
    switch (t) {
    case TXOUT_NONSTANDARD:
    case TXOUT_NULLDATA:
        return -1;
    case TXOUT_PUBKEY:
        return 1;
    case TXOUT_PUBKEYHASH:
        return 2;
    case TXOUT_MULTISIG:
        if (vSolutions.empty() || vSolutions[0].empty())
            return -1;
        return vSolutions[0][0] + 1;
    case TXOUT_SCRIPTHASH:
        return 1;
    }
    return -1;
}

// Solver has already checked the counts against the keys; the multisig branch adds the limit on n.
// A 1-of-4 output is refused here but still reports TXOUT_MULTISIG, so the type alone does not
// tell whether the script is standard.
bool IsStandard(const CScript& scriptPubKey, txnouttype& whichType)
{
    std::vector<valtype> vSolutions;
    if (!Solver(scriptPubKey, whichType, vSolutions))
        return false;

    if (whichType == TXOUT_MULTISIG) {
        const unsigned char m = vSolutions.front()[0];
        const unsigned char n = vSolutions.back()[0];
        // Larger forms are valid but not relayed: their outputs are costly to keep.
        if (n < 1 || n > 3)
            return false;
        if (m < 1 || m > n)
            return false;
    }

    return whichType != TXOUT_NONSTANDARD;
}

// Reading by operation and not by byte keeps an OP_RETURN value inside pushed data out of the
// count.
int CountOpReturns(const CScript& script)
{
    int nCount = 0;
    CScript::const_iterator pc = script.begin();
    opcodetype opcode;
    while (script.GetOp(pc, opcode)) {
        if (opcode == OP_RETURN)
            ++nCount;
    }
    return nCount;
}

bool ExtractDestination(const CScript& scriptPubKey, CTxDestination& addressRet)
{
    std::vector<valtype> vSolutions;
    txnouttype whichType;
    if (!Solver(scriptPubKey, whichType, vSolutions))
        return false;

    if (whichType == TXOUT_PUBKEY) {
        // The key is hashed, so a pubkey output and a pubkeyhash output of one key give the same
        // destination. Turning that destination back into a script gives the pubkeyhash form.
        addressRet = CPubKey(vSolutions[0]).GetID();
        return true;
    } else if (whichType == TXOUT_PUBKEYHASH) {
        addressRet = CKeyID(uint160(vSolutions[0]));
        return true;
    } else if (whichType == TXOUT_SCRIPTHASH) {
        addressRet = CScriptID(uint160(vSolutions[0]));
        return true;
    }
    return false;
}

// The answer must be tested before the outputs are used: nRequiredRet keeps the caller's value
// when Solver fails or the output is nulldata, and typeRet can be TXOUT_MULTISIG on a false
// answer.
bool ExtractDestinations(const CScript& scriptPubKey, txnouttype& typeRet, std::vector<CTxDestination>& addressRet,
                         int& nRequiredRet)
{
    addressRet.clear();
    typeRet = TXOUT_NONSTANDARD;
    std::vector<valtype> vSolutions;
    if (!Solver(scriptPubKey, typeRet, vSolutions))
        return false;
    if (typeRet == TXOUT_NULLDATA)
        return false;

    if (typeRet == TXOUT_MULTISIG) {
        nRequiredRet = vSolutions.front()[0];
        // Skips m at the front and n at the back; for 2-of-3 the keys are entries 1 to 3.
        for (size_t i = 1; i < vSolutions.size() - 1; i++)
            addressRet.push_back(CTxDestination(CPubKey(vSolutions[i]).GetID()));
        return true;
    }

    nRequiredRet = 1;
    CTxDestination address;
    if (!ExtractDestination(scriptPubKey, address))
        return false;
    addressRet.push_back(address);
    return true;
}

namespace {

// Needs one overload for each alternative of CTxDestination, or std::visit does not compile. The
// script is borrowed and must outlive the visitor.
class CScriptVisitor
{
private:
    CScript* script;

public:
    explicit CScriptVisitor(CScript* scriptin) : script(scriptin) {}

    bool operator()(const CNoDestination&) const
    {
        script->clear();
        return false;
    }
    bool operator()(const CKeyID& keyID) const
    {
        script->clear();
        *script << OP_DUP << OP_HASH160 << keyID << OP_EQUALVERIFY << OP_CHECKSIG;
        return true;
    }
    bool operator()(const CScriptID& scriptID) const
    {
        script->clear();
        *script << OP_HASH160 << scriptID << OP_EQUAL;
        return true;
    }
};

} // namespace

CScript GetScriptForDestination(const CTxDestination& dest)
{
    CScript script;
    std::visit(CScriptVisitor(&script), dest);
    return script;
}

// The size test comes first, so the fixed indexes stay in range: 25 bytes are three leading bytes,
// the 20-byte hash and two closing opcodes.
bool CScriptCompressor::IsToKeyID(CKeyID& hash) const
{
    if (script.size() == 25 && script[0] == OP_DUP && script[1] == OP_HASH160 && script[2] == 20 &&
        script[23] == OP_EQUALVERIFY && script[24] == OP_CHECKSIG) {
        memcpy(hash.begin(), &script[3], 20);
        return true;
    }
    return false;
}

bool CScriptCompressor::IsToScriptID(CScriptID& hash) const
{
    if (script.size() == 23 && script[0] == OP_HASH160 && script[1] == 20 && script[22] == OP_EQUAL) {
        memcpy(hash.begin(), &script[2], 20);
        return true;
    }
    return false;
}

// Wants one direct push of the key and OP_CHECKSIG: 1 + 33 + 1 = 35 bytes or 1 + 65 + 1 = 67. A
// compressed key needs no curve check because its bytes are stored as they are. The 0x04 prefix is
// required because Decompress restores no other for a long key.
bool CScriptCompressor::IsToPubKey(CPubKey& pubkey) const
{
    if (script.size() == 35 && script[0] == 33 && script[34] == OP_CHECKSIG && (script[1] == 0x02 || script[1] == 0x03)) {
        pubkey.Set(&script[1], &script[34]);
        return true;
    }
    if (script.size() == 67 && script[0] == 65 && script[66] == OP_CHECKSIG && script[1] == 0x04) {
        pubkey.Set(&script[1], &script[66]);
        // Only a point on the curve can be rebuilt from x and the parity of y.
        return pubkey.IsFullyValid();
    }
    return false;
}

// The three forms differ in length or opcodes, so at most one test succeeds. On a false answer out
// is left as it was.
bool CScriptCompressor::Compress(std::vector<unsigned char>& out) const
{
    CKeyID keyID;
    if (IsToKeyID(keyID)) {
        out.resize(21);
        out[0] = 0x00;
        memcpy(&out[1], keyID.begin(), 20);
        return true;
    }
    CScriptID scriptID;
    if (IsToScriptID(scriptID)) {
        out.resize(21);
        out[0] = 0x01;
        memcpy(&out[1], scriptID.begin(), 20);
        return true;
    }
    CPubKey pubkey;
    if (IsToPubKey(pubkey)) {
        out.resize(33);
        memcpy(&out[1], &pubkey[1], 32);
        if (pubkey[0] == 0x02 || pubkey[0] == 0x03) {
            out[0] = pubkey[0];
            return true;
        } else if (pubkey[0] == 0x04) {
            // The last byte of y carries its parity: an ending of 0x37 is odd and gives kind 5,
            // 0x36 gives kind 4.
            out[0] = 0x04 | (pubkey[64] & 0x01);
            return true;
        }
    }
    return false;
}

unsigned int CScriptCompressor::GetSpecialSize(unsigned int nSize)
{
    if (nSize == 0 || nSize == 1)
        return 20;
    if (nSize >= 2 && nSize <= 5)
        return 32;
    return 0;
}

// Takes the payload without its kind byte; bytes beyond the needed size are ignored. Each failure
// returns before the script is resized, so it then keeps its old content.
bool CScriptCompressor::Decompress(unsigned int nSize, const std::vector<unsigned char>& in)
{
    const unsigned int nSpecial = GetSpecialSize(nSize);
    if (nSpecial == 0 || in.size() < nSpecial)
        return false;

    switch (nSize) {
    case 0x00:
        script.resize(25);
        script[0] = OP_DUP;
        script[1] = OP_HASH160;
        script[2] = 20;
        memcpy(&script[3], in.data(), 20);
        script[23] = OP_EQUALVERIFY;
        script[24] = OP_CHECKSIG;
        return true;
    case 0x01:
        script.resize(23);
        script[0] = OP_HASH160;
        script[1] = 20;
        memcpy(&script[2], in.data(), 20);
        script[22] = OP_EQUAL;
        return true;
    case 0x02:
    case 0x03:
        script.resize(35);
        script[0] = 33;
        script[1] = (unsigned char)nSize;
        memcpy(&script[2], in.data(), 32);
        script[34] = OP_CHECKSIG;
        return true;
    case 0x04:
    case 0x05: {
        unsigned char vch[33] = {};
        // Kinds 4 and 5 become the compressed prefixes 2 and 3, from which the full key is
        // computed: kind 5 gives 0x03, the odd y.
        vch[0] = (unsigned char)(nSize - 2);
        memcpy(&vch[1], in.data(), 32);
        CPubKey pubkey(&vch[0], &vch[33]);
        if (!pubkey.Decompress())
            return false;
        assert(pubkey.size() == 65);
        script.resize(67);
        script[0] = 65;
        memcpy(&script[1], pubkey.begin(), 65);
        script[66] = OP_CHECKSIG;
        return true;
    }
    }
    return false;
}
