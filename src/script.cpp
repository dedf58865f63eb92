/*
 * Encodes, decodes and inspects transaction scripts, and converts between stack items and numbers.
 * Scripts are built by the push operators, which pick an encoding for each item, and are read back
 * through GetOp2, which takes one opcode with its data and moves the iterator on. The inspecting
 * methods walk a script opcode by opcode, so bytes inside pushed data are not mistaken for
 * opcodes. A read fails both at the end of a script and on a truncated push, so most walks test
 * the position first to tell the two apart.
 */
#include "script.h"

#include "key.h"
#include "strprintf.h"
#include "utilstrencodings.h"

#include <cassert>
#include <cstring>
#include <stdexcept>

// The results that script operations leave on the stack: true is the single byte 1, false is the
// empty item, which is also how the number 0 is encoded.
const valtype vchTrue(1, 1);
const valtype vchFalse(0);
const CBigNum bnZero(0);
const CBigNum bnOne(1);

// Small numbers come back as bare digits, so a printed script reads like its values. The direct
// pushes of 1 to 75 bytes have no name and fall to the default; ToString prints their data
// instead.
const char* GetOpName(opcodetype opcode)
{
    switch (opcode) {
    // pushes
    case OP_0: return "0";
    case OP_PUSHDATA1: return "OP_PUSHDATA1";
    case OP_PUSHDATA2: return "OP_PUSHDATA2";
    case OP_PUSHDATA4: return "OP_PUSHDATA4";
    case OP_1NEGATE: return "-1";
    case OP_RESERVED: return "OP_RESERVED";
    case OP_1: return "1";
    case OP_2: return "2";
    case OP_3: return "3";
    case OP_4: return "4";
    case OP_5: return "5";
    case OP_6: return "6";
    case OP_7: return "7";
    case OP_8: return "8";
    case OP_9: return "9";
    case OP_10: return "10";
    case OP_11: return "11";
    case OP_12: return "12";
    case OP_13: return "13";
    case OP_14: return "14";
    case OP_15: return "15";
    case OP_16: return "16";

    // control
    case OP_NOP: return "OP_NOP";
    case OP_VER: return "OP_VER";
    case OP_IF: return "OP_IF";
    case OP_NOTIF: return "OP_NOTIF";
    case OP_VERIF: return "OP_VERIF";
    case OP_VERNOTIF: return "OP_VERNOTIF";
    case OP_ELSE: return "OP_ELSE";
    case OP_ENDIF: return "OP_ENDIF";
    case OP_VERIFY: return "OP_VERIFY";
    case OP_RETURN: return "OP_RETURN";

    // stack
    case OP_TOALTSTACK: return "OP_TOALTSTACK";
    case OP_FROMALTSTACK: return "OP_FROMALTSTACK";
    case OP_2DROP: return "OP_2DROP";
    case OP_2DUP: return "OP_2DUP";
    case OP_3DUP: return "OP_3DUP";
    case OP_2OVER: return "OP_2OVER";
    case OP_2ROT: return "OP_2ROT";
    case OP_2SWAP: return "OP_2SWAP";
    case OP_IFDUP: return "OP_IFDUP";
    case OP_DEPTH: return "OP_DEPTH";
    case OP_DROP: return "OP_DROP";
    case OP_DUP: return "OP_DUP";
    case OP_NIP: return "OP_NIP";
    case OP_OVER: return "OP_OVER";
    case OP_PICK: return "OP_PICK";
    case OP_ROLL: return "OP_ROLL";
    case OP_ROT: return "OP_ROT";
    case OP_SWAP: return "OP_SWAP";
    case OP_TUCK: return "OP_TUCK";

    // splice
    case OP_CAT: return "OP_CAT";
    case OP_SUBSTR: return "OP_SUBSTR";
    case OP_LEFT: return "OP_LEFT";
    case OP_RIGHT: return "OP_RIGHT";
    case OP_SIZE: return "OP_SIZE";

    // bit logic
    case OP_INVERT: return "OP_INVERT";
    case OP_AND: return "OP_AND";
    case OP_OR: return "OP_OR";
    case OP_XOR: return "OP_XOR";
    case OP_EQUAL: return "OP_EQUAL";
    case OP_EQUALVERIFY: return "OP_EQUALVERIFY";
    case OP_RESERVED1: return "OP_RESERVED1";
    case OP_RESERVED2: return "OP_RESERVED2";

    // numeric
    case OP_1ADD: return "OP_1ADD";
    case OP_1SUB: return "OP_1SUB";
    case OP_2MUL: return "OP_2MUL";
    case OP_2DIV: return "OP_2DIV";
    case OP_NEGATE: return "OP_NEGATE";
    case OP_ABS: return "OP_ABS";
    case OP_NOT: return "OP_NOT";
    case OP_0NOTEQUAL: return "OP_0NOTEQUAL";
    case OP_ADD: return "OP_ADD";
    case OP_SUB: return "OP_SUB";
    case OP_MUL: return "OP_MUL";
    case OP_DIV: return "OP_DIV";
    case OP_MOD: return "OP_MOD";
    case OP_LSHIFT: return "OP_LSHIFT";
    case OP_RSHIFT: return "OP_RSHIFT";
    case OP_BOOLAND: return "OP_BOOLAND";
    case OP_BOOLOR: return "OP_BOOLOR";
    case OP_NUMEQUAL: return "OP_NUMEQUAL";
    case OP_NUMEQUALVERIFY: return "OP_NUMEQUALVERIFY";
    case OP_NUMNOTEQUAL: return "OP_NUMNOTEQUAL";
    case OP_LESSTHAN: return "OP_LESSTHAN";
    case OP_GREATERTHAN: return "OP_GREATERTHAN";
    case OP_LESSTHANOREQUAL: return "OP_LESSTHANOREQUAL";
    case OP_GREATERTHANOREQUAL: return "OP_GREATERTHANOREQUAL";
    case OP_MIN: return "OP_MIN";
    case OP_MAX: return "OP_MAX";
    case OP_WITHIN: return "OP_WITHIN";

    // crypto
    case OP_RIPEMD160: return "OP_RIPEMD160";
    case OP_SHA1: return "OP_SHA1";
    case OP_SHA256: return "OP_SHA256";
    case OP_HASH160: return "OP_HASH160";
    case OP_HASH256: return "OP_HASH256";
    case OP_CODESEPARATOR: return "OP_CODESEPARATOR";
    case OP_CHECKSIG: return "OP_CHECKSIG";
    case OP_CHECKSIGVERIFY: return "OP_CHECKSIGVERIFY";
    case OP_CHECKMULTISIG: return "OP_CHECKMULTISIG";
    case OP_CHECKMULTISIGVERIFY: return "OP_CHECKMULTISIGVERIFY";

    // expansion
    case OP_NOP1: return "OP_NOP1";
    case OP_CHECKLOCKTIMEVERIFY: return "OP_CHECKLOCKTIMEVERIFY";
    case OP_NOP3: return "OP_NOP3";
    case OP_NOP4: return "OP_NOP4";
    case OP_NOP5: return "OP_NOP5";
    case OP_NOP6: return "OP_NOP6";
    case OP_NOP7: return "OP_NOP7";
    case OP_NOP8: return "OP_NOP8";
    case OP_NOP9: return "OP_NOP9";
    case OP_NOP10: return "OP_NOP10";

    case OP_INVALIDOPCODE: return "OP_INVALIDOPCODE";

    default: return "OP_UNKNOWN";
    }
}

// An item is false when it is empty, all zeros, or zeros ending in 0x80. So 00 80 is false, while
// 80 00 is true, because there the 0x80 is not in the last byte.
bool CastToBool(const valtype& vch)
{
    for (size_t i = 0; i < vch.size(); i++) {
        if (vch[i] != 0) {
            // Negative zero is still zero.
            if (i == vch.size() - 1 && vch[i] == 0x80)
                return false;
            return true;
        }
    }
    return false;
}

// Reads a little-endian number whose top bit in the last byte is the sign. For e8 83 the bytes
// combine to 0x83e8; clearing the sign bit leaves 0x3e8, so the result is -1000. An item longer
// than nMaxSize throws, and an empty one is 0.
int64_t CastToInt64(const valtype& vch, size_t nMaxSize)
{
    // Operands are at most 5 bytes, so the magnitude always fits 63 bits.
    assert(nMaxSize <= 7);
    if (vch.size() > nMaxSize)
        throw scriptnum_error("CastToBigNum() : overflow");
    if (vch.empty())
        return 0;
    int64_t nResult = 0;
    for (size_t i = 0; i < vch.size(); i++)
        nResult |= (int64_t)vch[i] << (8 * i);
    if (vch.back() & 0x80)
        return -(nResult & ~((int64_t)0x80 << (8 * (vch.size() - 1))));
    return nResult;
}

CBigNum CastToBigNum(const valtype& vch, size_t nMaxSize)
{
    return CBigNum((long long)CastToInt64(vch, nMaxSize));
}

// The inverse of CastToInt64, giving the shortest form: 0 is empty, 5 is 05, -5 is 85. The value
// 128 needs an extra byte and becomes 80 00, and -128 becomes 80 80.
valtype ScriptNumBytes(int64_t n)
{
    valtype vch;
    if (n == 0)
        return vch;
    const bool fNegative = n < 0;
    // Negating in unsigned arithmetic also works for the lowest 64-bit value, whose magnitude does
    // not fit the signed type.
    uint64_t nAbs = fNegative ? (uint64_t)0 - (uint64_t)n : (uint64_t)n;
    while (nAbs) {
        vch.push_back(nAbs & 0xff);
        nAbs >>= 8;
    }
    // The top bit of the last byte is the sign: add a byte when the magnitude needs it.
    if (vch.back() & 0x80)
        vch.push_back(fNegative ? 0x80 : 0x00);
    else if (fNegative)
        vch.back() |= 0x80;
    return vch;
}

// Throws on an empty stack, where a bare pop_back() would be undefined behaviour.
void popstack(std::vector<valtype>& stack)
{
    if (stack.empty())
        throw scriptnum_error("popstack() : stack empty");
    stack.pop_back();
}

// Items of up to 4 bytes are shown as a number and longer ones as hex, so short data also appears
// in decimal: the two bytes e8 03 print as 1000.
std::string ValueString(const valtype& vch)
{
    if (vch.size() <= 4)
        return strprintf("%d", CastToInt64(vch, 4));
    return HexStr(vch);
}

std::string StackString(const std::vector<valtype>& vStack)
{
    std::string str;
    for (const valtype& vch : vStack) {
        // ValueString gives at least one character, even "0" for an empty item, so an empty str
        // does mean that this is the first item.
        if (!str.empty())
            str += " ";
        str += ValueString(vch);
    }
    return str;
}

CScript& CScript::push_int64(int64_t n)
{
    // These values have opcodes of their own, laid out so that n + (OP_1 - 1) finds them; -1 lands
    // on OP_1NEGATE. Zero takes the other branch, where its empty encoding is pushed as a length
    // byte of 0, which is OP_0.
    if (n == -1 || (n >= 1 && n <= 16))
        push_back((unsigned char)(n + (OP_1 - 1)));
    else
        *this << ScriptNumBytes(n);
    return *this;
}

CScript& CScript::operator<<(opcodetype opcode)
{
    // Without this check the cast would cut a larger value down to another opcode: 0x100 would
    // become OP_0.
    if (opcode < 0 || opcode > 0xff)
        throw std::runtime_error("CScript::operator<<() : invalid opcode");
    push_back((unsigned char)opcode);
    return *this;
}

// Pushes data behind the shortest length prefix that fits: up to 75 bytes the length is the opcode
// itself, then one, two or four length bytes follow a PUSHDATA opcode, low byte first. For 300
// bytes that gives OP_PUSHDATA2, 2c, 01. Small numbers are not turned into OP_1 to OP_16 here;
// push_int64 does that.
CScript& CScript::operator<<(const valtype& b)
{
    const size_t nSize = b.size();
    if (nSize < OP_PUSHDATA1) {
        push_back((unsigned char)nSize);
    } else if (nSize <= 0xff) {
        push_back(OP_PUSHDATA1);
        push_back((unsigned char)nSize);
    } else if (nSize <= 0xffff) {
        push_back(OP_PUSHDATA2);
        push_back((unsigned char)(nSize & 0xff));
        push_back((unsigned char)(nSize >> 8));
    } else {
        push_back(OP_PUSHDATA4);
        for (int i = 0; i < 4; i++)
            push_back((unsigned char)(nSize >> (8 * i)));
    }
    insert(end(), b.begin(), b.end());
    return *this;
}

CScript& CScript::operator<<(const CPubKey& key)
{
    // The length byte is the key's own encoded length (0 for an invalid key).
    push_back((unsigned char)key.size());
    insert(end(), key.begin(), key.end());
    return *this;
}

// The hash goes in as raw bytes in storage order, behind the length byte 0x14.
CScript& CScript::operator<<(const uint160& b)
{
    return *this << valtype(b.begin(), b.end());
}

CScript& CScript::operator<<(const uint256& b)
{
    return *this << valtype(b.begin(), b.end());
}

// Reads one opcode at pc and moves pc past it and its data. On failure the opcode is
// OP_INVALIDOPCODE, the data is empty, and pc may already stand behind the opcode and its length
// bytes. pvchRet may be null when the data is not wanted.
bool CScript::GetOp2(const_iterator& pc, opcodetype& opcodeRet, valtype* pvchRet) const
{
    opcodeRet = OP_INVALIDOPCODE;
    if (pvchRet)
        pvchRet->clear();
    // The end of the script also returns false, so callers that must tell it from a broken push
    // compare pc with end() first.
    if (pc >= end())
        return false;

    const unsigned int opcode = *pc++;
    if (opcode <= OP_PUSHDATA4) {
        uint64_t nSize = 0;
        if (opcode < OP_PUSHDATA1) {
            nSize = opcode;
        } else if (opcode == OP_PUSHDATA1) {
            if (end() - pc < 1)
                return false;
            nSize = *pc++;
        } else if (opcode == OP_PUSHDATA2) {
            if (end() - pc < 2)
                return false;
            nSize = (uint64_t)pc[0] | (uint64_t)pc[1] << 8;
            pc += 2;
        } else {
            if (end() - pc < 4)
                return false;
            nSize = (uint64_t)pc[0] | (uint64_t)pc[1] << 8 | (uint64_t)pc[2] << 16 | (uint64_t)pc[3] << 24;
            pc += 4;
        }
        // The claimed length is checked against what is left before pc moves, so pc never passes
        // the end. For the bytes 05 aa bb, 2 bytes remain where 5 are claimed, and the read fails.
        if ((uint64_t)(end() - pc) < nSize)
            return false;
        if (pvchRet)
            pvchRet->assign(pc, pc + nSize);
        pc += nSize;
    }
    opcodeRet = (opcodetype)opcode;
    return true;
}

// The caller must pass OP_0 or OP_1 to OP_16, as anything else trips the assert. GetSigOpCount
// tests the range before calling.
int CScript::DecodeOP_N(opcodetype opcode)
{
    if (opcode == OP_0)
        return 0;
    assert(opcode >= OP_1 && opcode <= OP_16);
    return (int)opcode - (int)(OP_1 - 1);
}

opcodetype CScript::EncodeOP_N(int n)
{
    assert(n >= 0 && n <= 16);
    if (n == 0)
        return OP_0;
    return (opcodetype)(OP_1 + n - 1);
}

// Removes each occurrence of b that starts at an opcode boundary and returns how many there were.
// Deleting 51 from 01 51 51 finds one: the first 51 is data of the push 01, so the result is 01
// 51. An empty b would match without end in the inner loop, hence the early return.
int CScript::FindAndDelete(const CScript& b)
{
    if (b.empty())
        return 0;
    // Copy the kept bytes forward instead of erasing in place: one pass, whatever the
    // number of matches.
    CScript result;
    result.reserve(size());
    int nFound = 0;
    const_iterator pc = cbegin();
    const_iterator pcKeep = pc;
    opcodetype opcode;
    do {
        // Appends the opcode read in the previous round. pcKeep was set behind any match, so
        // deleted bytes are skipped.
        result.insert(result.end(), pcKeep, pc);
        // A loop rather than a single test, so that matches standing directly behind one another
        // all go. The size test comes first and keeps memcmp inside the script.
        while ((size_t)(cend() - pc) >= b.size() && memcmp(&*pc, b.data(), b.size()) == 0) {
            pc += b.size();
            ++nFound;
        }
        pcKeep = pc;
    } while (GetOp2(pc, opcode, nullptr));
    if (nFound > 0) {
        // A failed read may leave pc past the end of a truncated push; keep the tail as is.
        result.insert(result.end(), pcKeep, cend());
        swap(result);
    }
    return nFound;
}

// Counts the opcode's occurrences, so 0 means it is absent. Counting stops quietly at a truncated
// push.
int CScript::Find(opcodetype op) const
{
    int nFound = 0;
    opcodetype opcode;
    for (const_iterator pc = begin(); pc != end() && GetOp(pc, opcode);)
        if (opcode == op)
            ++nFound;
    return nFound;
}

bool CScript::IsPayToScriptHash() const
{
    // Matches the exact bytes: OP_HASH160, a direct push of 20 bytes, OP_EQUAL. The same hash
    // pushed with OP_PUSHDATA1 would make 24 bytes and does not count.
    return size() == 23 && (*this)[0] == OP_HASH160 && (*this)[1] == 0x14 && (*this)[22] == OP_EQUAL;
}

bool CScript::IsPushOnly() const
{
    const_iterator pc = begin();
    while (pc < end()) {
        opcodetype opcode;
        if (!GetOp(pc, opcode))
            return false;
        // The opcodes up to OP_16 are the pushes and the small numbers. OP_RESERVED lies in that
        // range too and so passes.
        if (opcode > OP_16)
            return false;
    }
    return true;
}

// False when a push could have been written shorter, or when the script is truncated. Opcodes
// above OP_16 carry no data and are skipped.
bool CScript::HasCanonicalPushes() const
{
    const_iterator pc = begin();
    while (pc < end()) {
        opcodetype opcode;
        valtype data;
        if (!GetOp(pc, opcode, data))
            return false;
        if (opcode > OP_16)
            continue;
        // A single byte of 0 to 16 must not be pushed as data, since small numbers have their own
        // opcodes: 01 05 fails where OP_5 passes.
        if (opcode > OP_0 && opcode < OP_PUSHDATA1 && data.size() == 1 && data[0] <= 16)
            return false;
        if (opcode == OP_PUSHDATA1 && data.size() < OP_PUSHDATA1)
            return false;
        if (opcode == OP_PUSHDATA2 && data.size() <= 0xff)
            return false;
        if (opcode == OP_PUSHDATA4 && data.size() <= 0xffff)
            return false;
    }
    return true;
}

// Counts the signature checks without running the script. A truncated push ends the walk, and what
// was counted up to there is returned.
unsigned int CScript::GetSigOpCount(bool fAccurate) const
{
    unsigned int n = 0;
    const_iterator pc = begin();
    opcodetype lastOpcode = OP_INVALIDOPCODE;
    while (pc < end()) {
        opcodetype opcode;
        if (!GetOp(pc, opcode))
            break;
        if (opcode == OP_CHECKSIG || opcode == OP_CHECKSIGVERIFY) {
            n++;
        } else if (opcode == OP_CHECKMULTISIG || opcode == OP_CHECKMULTISIGVERIFY) {
            // In accurate mode the opcode just before the multisig gives the number of keys: a
            // script ending in OP_3 OP_CHECKMULTISIG adds 3. Without such a number, or when not
            // accurate, the maximum is assumed.
            if (fAccurate && lastOpcode >= OP_1 && lastOpcode <= OP_16)
                n += DecodeOP_N(lastOpcode);
            else
                n += MAX_PUBKEYS_PER_MULTISIG;
        }
        lastOpcode = opcode;
    }
    return n;
}

// For a pay-to-script-hash output the checks are in the redeem script, so that is what gets
// counted; other scripts are counted as they stand. A scriptSig that is truncated or holds
// anything but pushes gives 0.
unsigned int CScript::GetSigOpCount(const CScript& scriptSig) const
{
    if (!IsPayToScriptHash())
        return GetSigOpCount(true);

    // The redeem script is the last item scriptSig pushes.
    const_iterator pc = scriptSig.begin();
    // Overwritten by each read, so after the loop it holds the last push. An empty scriptSig
    // leaves it empty and the count is 0.
    valtype data;
    while (pc < scriptSig.end()) {
        opcodetype opcode;
        if (!scriptSig.GetOp(pc, opcode, data))
            return 0;
        if (opcode > OP_16)
            return 0;
    }
    const CScript subscript(data.begin(), data.end());
    return subscript.GetSigOpCount(true);
}

// Builds the required count, the keys in the given order, the key count and OP_CHECKMULTISIG. The
// limit of 16 comes from EncodeOP_N, which has no opcode for more. The script is cleared first, so
// a refusal leaves it empty.
bool CScript::SetMultisig(int nRequired, const std::vector<CPubKey>& keys)
{
    clear();
    if (nRequired < 0 || nRequired > 16 || keys.size() > 16)
        return false;
    *this << EncodeOP_N(nRequired);
    for (const CPubKey& key : keys)
        *this << valtype(key.begin(), key.end());
    *this << EncodeOP_N((int)keys.size()) << OP_CHECKMULTISIG;
    return true;
}

// Prints pushed data as values and the rest by name, separated by spaces. A truncated push ends
// the text with [error].
std::string CScript::ToString(bool fShort) const
{
    std::string str;
    opcodetype opcode;
    valtype vch;
    const_iterator pc = begin();
    while (pc < end()) {
        if (!str.empty())
            str += " ";
        if (!GetOp(pc, opcode, vch)) {
            str += "[error]";
            return str;
        }
        if (opcode <= OP_PUSHDATA4) {
            std::string strValue = ValueString(vch);
            // Cuts long values to their first 10 characters; opcode names stay whole.
            if (fShort)
                strValue = strValue.substr(0, 10);
            str += strValue;
        } else {
            str += GetOpName(opcode);
        }
    }
    return str;
}
