// The script byte format: opcodes, CScript (a byte string of operations and pushes) with
// its builders, reader, search and text form; truth values and script numbers of stack
// items; the verification flags callers hand to the interpreter; and the limits of a run.
// Every node must read the same bytes the same way: these are consensus rules.
#ifndef QUARNEL_SCRIPT_H
#define QUARNEL_SCRIPT_H

#include "bignum.h"
#include "serialize.h"
#include "uint256.h"

#include <cstdint>
#include <string>
#include <vector>

class CPubKey;

// A stack item.
typedef std::vector<unsigned char> valtype;

// Limits of one script run.
static const unsigned int MAX_SCRIPT_SIZE = 12800;
static const unsigned int MAX_SCRIPT_ELEMENT_SIZE = 520;
static const int MAX_OPS_PER_SCRIPT = 201;
static const unsigned int MAX_STACK_SIZE = 1000;
static const int MAX_PUBKEYS_PER_MULTISIG = 20;
// Lock times below this are block heights, at or above it Unix times.
static const unsigned int LOCKTIME_THRESHOLD = 500000000;

// Verification flags (a bit set) for EvalScript, VerifyScript and VerifySignature.
enum {
    EVAL_NONE = 0,
    EVAL_NO_CACHE_STORE = (1U << 0),       // a verified signature is not added to the cache
    EVAL_EMPTY_DUMMY = (1U << 1),          // OP_CHECKMULTISIG's extra item must be empty
    EVAL_REJECT_NOPS = (1U << 2),          // the reserved no-ops fail the script
    EVAL_STRICT_ENCODING = (1U << 3),      // a badly encoded signature or key fails the script
    EVAL_ALLOW_EMPTY_SIG = (1U << 4),      // an empty signature passes the encoding check
    EVAL_SKIP_HASHTYPE_CHECK = (1U << 5),  // the encoding check ignores the hash-type byte
    EVAL_CHECKLOCKTIMEVERIFY = (1U << 6),  // 0xB1 is enforced instead of being a no-op
};

// The flag sets the chain and the wallet pass.
static const unsigned int EVAL_MANDATORY_FLAGS = EVAL_EMPTY_DUMMY | EVAL_STRICT_ENCODING | EVAL_ALLOW_EMPTY_SIG |
                                                 EVAL_SKIP_HASHTYPE_CHECK | EVAL_CHECKLOCKTIMEVERIFY; // 0x7A
static const unsigned int EVAL_STANDARD_FLAGS = EVAL_MANDATORY_FLAGS | EVAL_REJECT_NOPS;              // 0x7E
static const unsigned int EVAL_BLOCK_FLAGS = EVAL_MANDATORY_FLAGS | EVAL_NO_CACHE_STORE;              // 0x7B

enum opcodetype : int {
    // pushes
    OP_0 = 0x00,
    OP_FALSE = OP_0,
    OP_PUSHDATA1 = 0x4c,
    OP_PUSHDATA2 = 0x4d,
    OP_PUSHDATA4 = 0x4e,
    OP_1NEGATE = 0x4f,
    OP_RESERVED = 0x50,
    OP_1 = 0x51,
    OP_TRUE = OP_1,
    OP_2 = 0x52,
    OP_3 = 0x53,
    OP_4 = 0x54,
    OP_5 = 0x55,
    OP_6 = 0x56,
    OP_7 = 0x57,
    OP_8 = 0x58,
    OP_9 = 0x59,
    OP_10 = 0x5a,
    OP_11 = 0x5b,
    OP_12 = 0x5c,
    OP_13 = 0x5d,
    OP_14 = 0x5e,
    OP_15 = 0x5f,
    OP_16 = 0x60,

    // control
    OP_NOP = 0x61,
    OP_VER = 0x62,
    OP_IF = 0x63,
    OP_NOTIF = 0x64,
    OP_VERIF = 0x65,
    OP_VERNOTIF = 0x66,
    OP_ELSE = 0x67,
    OP_ENDIF = 0x68,
    OP_VERIFY = 0x69,
    OP_RETURN = 0x6a,

    // stack
    OP_TOALTSTACK = 0x6b,
    OP_FROMALTSTACK = 0x6c,
    OP_2DROP = 0x6d,
    OP_2DUP = 0x6e,
    OP_3DUP = 0x6f,
    OP_2OVER = 0x70,
    OP_2ROT = 0x71,
    OP_2SWAP = 0x72,
    OP_IFDUP = 0x73,
    OP_DEPTH = 0x74,
    OP_DROP = 0x75,
    OP_DUP = 0x76,
    OP_NIP = 0x77,
    OP_OVER = 0x78,
    OP_PICK = 0x79,
    OP_ROLL = 0x7a,
    OP_ROT = 0x7b,
    OP_SWAP = 0x7c,
    OP_TUCK = 0x7d,

    // splice
    OP_CAT = 0x7e,
    OP_SUBSTR = 0x7f,
    OP_LEFT = 0x80,
    OP_RIGHT = 0x81,
    OP_SIZE = 0x82,

    // bit logic
    OP_INVERT = 0x83,
    OP_AND = 0x84,
    OP_OR = 0x85,
    OP_XOR = 0x86,
    OP_EQUAL = 0x87,
    OP_EQUALVERIFY = 0x88,
    OP_RESERVED1 = 0x89,
    OP_RESERVED2 = 0x8a,

    // numeric
    OP_1ADD = 0x8b,
    OP_1SUB = 0x8c,
    OP_2MUL = 0x8d,
    OP_2DIV = 0x8e,
    OP_NEGATE = 0x8f,
    OP_ABS = 0x90,
    OP_NOT = 0x91,
    OP_0NOTEQUAL = 0x92,
    OP_ADD = 0x93,
    OP_SUB = 0x94,
    OP_MUL = 0x95,
    OP_DIV = 0x96,
    OP_MOD = 0x97,
    OP_LSHIFT = 0x98,
    OP_RSHIFT = 0x99,
    OP_BOOLAND = 0x9a,
    OP_BOOLOR = 0x9b,
    OP_NUMEQUAL = 0x9c,
    OP_NUMEQUALVERIFY = 0x9d,
    OP_NUMNOTEQUAL = 0x9e,
    OP_LESSTHAN = 0x9f,
    OP_GREATERTHAN = 0xa0,
    OP_LESSTHANOREQUAL = 0xa1,
    OP_GREATERTHANOREQUAL = 0xa2,
    OP_MIN = 0xa3,
    OP_MAX = 0xa4,
    OP_WITHIN = 0xa5,

    // crypto
    OP_RIPEMD160 = 0xa6,
    OP_SHA1 = 0xa7,
    OP_SHA256 = 0xa8,
    OP_HASH160 = 0xa9,
    OP_HASH256 = 0xaa,
    OP_CODESEPARATOR = 0xab,
    OP_CHECKSIG = 0xac,
    OP_CHECKSIGVERIFY = 0xad,
    OP_CHECKMULTISIG = 0xae,
    OP_CHECKMULTISIGVERIFY = 0xaf,

    // expansion
    OP_NOP1 = 0xb0,
    OP_CHECKLOCKTIMEVERIFY = 0xb1,
    OP_NOP2 = OP_CHECKLOCKTIMEVERIFY,
    OP_NOP3 = 0xb2,
    OP_NOP4 = 0xb3,
    OP_NOP5 = 0xb4,
    OP_NOP6 = 0xb5,
    OP_NOP7 = 0xb6,
    OP_NOP8 = 0xb7,
    OP_NOP9 = 0xb8,
    OP_NOP10 = 0xb9,

    // also what a reader reports for an operation it cannot read
    OP_INVALIDOPCODE = 0xff,
};

// The opcode's name ("OP_DUP", "0", "1".."16", "-1"); "OP_UNKNOWN" for unassigned values
// and for the direct pushes 0x01..0x4B.
const char* GetOpName(opcodetype opcode);

// Items of at most 4 bytes as their script number in decimal, longer ones as lower-case hex.
std::string ValueString(const valtype& vch);
// Space-separated ValueString of each item, bottom first.
std::string StackString(const std::vector<valtype>& vStack);

// The items the comparison and check opcodes push: the script numbers 1 and 0.
extern const valtype vchTrue;
extern const valtype vchFalse;
extern const CBigNum bnZero;
extern const CBigNum bnOne;

// False when every byte is zero, the last one allowed to be 0x80 (negative zero).
bool CastToBool(const valtype& vch);
// The item as a signed script number: little-endian magnitude, sign in the top bit of
// the last byte, non-minimal forms accepted. Throws scriptnum_error "CastToBigNum() :
// overflow" for an item longer than nMaxSize bytes.
CBigNum CastToBigNum(const valtype& vch, size_t nMaxSize = 4);
// The same value as a 64-bit integer (operands are at most 5 bytes, so it always fits);
// the interpreter's arithmetic runs on this form.
int64_t CastToInt64(const valtype& vch, size_t nMaxSize = 4);
// The shortest script-number bytes of n (0 is the empty item).
valtype ScriptNumBytes(int64_t n);

// Thrown by CastToBigNum and popstack; the interpreter turns it into a failed run.
class scriptnum_error : public std::runtime_error
{
public:
    explicit scriptnum_error(const std::string& str) : std::runtime_error(str) {}
};

// Removes the top item; throws scriptnum_error "popstack() : stack empty" on an empty stack.
void popstack(std::vector<valtype>& stack);

// A script: the byte string of a scriptSig, scriptPubKey or redeem script. Serialized as
// a CompactSize length and the bytes. Building never fails for valid input; reading never
// throws for a malformed script (GetOp2 answers false at the broken operation).
class CScript : public std::vector<unsigned char>
{
protected:
    CScript& push_int64(int64_t n);

public:
    CScript() {}
    CScript(const_iterator pbegin, const_iterator pend) : std::vector<unsigned char>(pbegin, pend) {}
    CScript(const unsigned char* pbegin, const unsigned char* pend) : std::vector<unsigned char>(pbegin, pend) {}

    IMPLEMENT_SERIALIZE(READWRITE(static_cast<const std::vector<unsigned char>&>(*this));)

    CScript& operator+=(const CScript& b)
    {
        insert(end(), b.begin(), b.end());
        return *this;
    }
    friend CScript operator+(const CScript& a, const CScript& b)
    {
        CScript ret = a;
        ret += b;
        return ret;
    }

    // Script numbers: -1 and 1..16 as their opcodes, anything else as a push of its bytes.
    explicit CScript(int64_t b) { operator<<(b); }
    explicit CScript(opcodetype b) { operator<<(b); }
    explicit CScript(const valtype& b) { operator<<(b); }

    CScript& operator<<(int64_t b) { return push_int64(b); }
    CScript& operator<<(int b) { return push_int64(b); }
    // Throws std::runtime_error "CScript::operator<<() : invalid opcode" above 255.
    CScript& operator<<(opcodetype opcode);
    // A push of the bytes in its shortest form; an empty item is OP_0.
    CScript& operator<<(const valtype& b);
    // One length byte (33 or 65; 0 for a key of invalid encoding) and the key's bytes.
    CScript& operator<<(const CPubKey& key);
    CScript& operator<<(const uint160& b);
    CScript& operator<<(const uint256& b);
    // Ambiguous between pushing and concatenating: use + to concatenate, or push the bytes
    // as a valtype.
    CScript& operator<<(const CScript& b) = delete;

    // Reads the operation at pc and moves pc past it. On a malformed operation (or at the
    // end) answers false, with opcodeRet OP_INVALIDOPCODE; pc may then stand past the
    // opcode and length bytes.
    bool GetOp2(const_iterator& pc, opcodetype& opcodeRet, valtype* pvchRet) const;
    bool GetOp(const_iterator& pc, opcodetype& opcodeRet, valtype& vchRet) const { return GetOp2(pc, opcodeRet, &vchRet); }
    bool GetOp(const_iterator& pc, opcodetype& opcodeRet) const { return GetOp2(pc, opcodeRet, nullptr); }
    // The same with a mutable cursor, for callers that edit the script as they walk it.
    bool GetOp(iterator& pc, opcodetype& opcodeRet, valtype& vchRet)
    {
        const_iterator pc2 = pc;
        const bool fRet = GetOp2(pc2, opcodeRet, &vchRet);
        pc = begin() + (pc2 - begin());
        return fRet;
    }

    // OP_0 <-> 0, OP_1..OP_16 <-> 1..16; other arguments are programming errors (assert).
    static int DecodeOP_N(opcodetype opcode);
    static opcodetype EncodeOP_N(int n);

    // Removes the pattern's bytes wherever they start at an operation boundary (repeats at
    // one place included) and answers how many were removed. Searching stops at a
    // malformed operation.
    int FindAndDelete(const CScript& b);
    // How often the opcode occurs as an operation, up to the first malformed one.
    int Find(opcodetype op) const;

    // Exactly OP_HASH160, a 20-byte push, OP_EQUAL (23 bytes).
    bool IsPayToScriptHash() const;
    // Every operation reads and is a push (opcode at most OP_16).
    bool IsPushOnly() const;
    // Every push uses its shortest opcode: OP_0/OP_1..OP_16 for one byte of 0..16 and
    // OP_PUSHDATA1/2/4 only when the shorter forms cannot hold the data. Opcodes above OP_16
    // are not examined; a malformed script is not canonical.
    bool HasCanonicalPushes() const;

    // Signature operations: OP_CHECKSIG(VERIFY) count 1, OP_CHECKMULTISIG(VERIFY) the key
    // count of a directly preceding OP_1..OP_16 when fAccurate, else 20. A malformed
    // operation ends the count.
    unsigned int GetSigOpCount(bool fAccurate) const;
    // On a pay-to-script-hash scriptPubKey: the accurate count of the redeem script that
    // ends scriptSig (0 when scriptSig is not push-only); otherwise this script's own count.
    unsigned int GetSigOpCount(const CScript& scriptSig) const;

    // Replaces the script by the standard output that pays to dest (a CTxDestination).
    // Defined with the standard templates, whose header a caller includes.
    template <typename TDestination>
    void SetDestination(const TDestination& dest);
    // Replaces the script by OP_m, a push of each key, OP_n, OP_CHECKMULTISIG. m and the
    // key count must each be 0..16 (the small-number opcodes); otherwise the script is
    // left empty and the answer is false.
    bool SetMultisig(int nRequired, const std::vector<CPubKey>& keys);

    // Operations separated by blanks: pushes as ValueString (cut to 10 characters when
    // fShort), other opcodes by name; a malformed operation appends "[error]" and ends it.
    std::string ToString(bool fShort = false) const;
};

#endif // QUARNEL_SCRIPT_H
