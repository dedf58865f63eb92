// The script interpreter: every opcode with its stack needs, the limits of a run,
// conditionals, the verification flags, signature and multisignature checks, the
// lock-time check, pay-to-script-hash, and a bounded randomized run over random and
// mutated scripts that must never throw.
#include "interpreter.h"

#include "core.h"
#include "key.h"
#include "script.h"
#include "sigcache.h"
#include "test/script_test_util.h"
#include "utilstrencodings.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace script_test;

namespace {

// Runs the script on an empty stack; the final stack as blank-separated ValueStrings.
bool RunScript(const CScript& script, unsigned int flags, std::string* pstrStack = nullptr,
         const CTransaction& tx = SpendingTransaction())
{
    std::vector<valtype> stack;
    // Input 0 is the one being checked, and the last 0, as hash type, accepts whatever type a
    // signature carries.
    const bool fResult = EvalScript(stack, script, tx, 0, flags, 0);
    // The stack is written out on failure as well, so a caller must look at the result before
    // relying on it.
    if (pstrStack)
        *pstrStack = StackString(stack);
    return fResult;
}

// Builds the text first and parses it once: Repeat("NOP", 3) parses "NOP NOP NOP ". A count of 0
// gives an empty script.
CScript Repeat(const std::string& strToken, int n)
{
    std::string str;
    for (int i = 0; i < n; i++)
        str += strToken + " ";
    return ParseScript(str);
}

} // namespace

TEST(InterpreterOpcodes, ResultingStacks)
{
    struct Case {
        const char* pszScript;
        const char* pszStack;
    };
    // A token like 0x0180 is raw script: push one byte, 0x80, which is negative zero and counts as
    // false. Numbers are little-endian with the sign in the top bit, so 0x020001 pushes 00 01, or
    // 256. Adding 1 to ffffff7f (2147483647) needs a fifth byte, 0000008000, as 0x80 alone would
    // read as the sign; items that long show as hex. EQUAL compares bytes and NUMEQUAL values, so
    // 0x0100 and 0 differ for the first only. WITHIN includes its lower bound and excludes the
    // upper.
    const Case cases[] = {
        {"-1 0 1 16", "-1 0 1 16"},
        {"17 0x020001", "17 256"},
        {"NOP 1", "1"},
        {"1 2 3 ROT", "2 3 1"},
        {"1 2 3 4 2SWAP", "3 4 1 2"},
        {"1 2 3 4 5 6 2ROT", "3 4 5 6 1 2"},
        {"1 2 3 4 2OVER", "1 2 3 4 1 2"},
        {"1 2 3 3DUP", "1 2 3 1 2 3"},
        {"1 2 2DUP", "1 2 1 2"},
        {"1 2 3 4 2DROP", "1 2"},
        {"1 2 TUCK", "2 1 2"},
        {"1 2 NIP", "2"},
        {"1 2 OVER", "1 2 1"},
        {"1 2 SWAP", "2 1"},
        {"1 DUP", "1 1"},
        {"1 2 DROP", "1"},
        {"0 IFDUP", "0"},
        {"0x0180 IFDUP", "0"},
        {"2 IFDUP", "2 2"},
        {"1 1 DEPTH", "1 1 2"},
        {"DEPTH", "0"},
        {"0x05aabbccddee SIZE", "aabbccddee 5"},
        {"0 SIZE", "0 0"},
        {"1 2 3 2 PICK", "1 2 3 1"},
        {"1 2 3 0 PICK", "1 2 3 3"},
        {"1 2 3 2 ROLL", "2 3 1"},
        {"1 2 3 0 ROLL", "1 2 3"},
        {"1 TOALTSTACK 2 FROMALTSTACK", "2 1"},
        {"5 1ADD", "6"},
        {"5 1SUB", "4"},
        {"5 NEGATE", "-5"},
        {"-5 NEGATE", "5"},
        {"0 NEGATE", "0"},
        {"-7 ABS", "7"},
        {"7 ABS", "7"},
        {"0 NOT", "1"},
        {"5 NOT", "0"},
        {"0x0180 NOT", "1"},
        {"5 0NOTEQUAL", "1"},
        {"0 0NOTEQUAL", "0"},
        {"2 3 ADD", "5"},
        {"2 3 SUB", "-1"},
        {"2 0 BOOLAND", "0"},
        {"2 3 BOOLAND", "1"},
        {"2 0 BOOLOR", "1"},
        {"0 0 BOOLOR", "0"},
        {"3 3 NUMEQUAL", "1"},
        {"3 4 NUMEQUAL", "0"},
        {"3 3 NUMEQUALVERIFY", ""},
        {"3 3 NUMNOTEQUAL", "0"},
        {"2 3 LESSTHAN", "1"},
        {"3 3 LESSTHAN", "0"},
        {"2 3 GREATERTHAN", "0"},
        {"3 3 LESSTHANOREQUAL", "1"},
        {"2 3 GREATERTHANOREQUAL", "0"},
        {"3 3 GREATERTHANOREQUAL", "1"},
        {"2 -3 MIN", "-3"},
        {"2 -3 MAX", "2"},
        {"2 2 3 WITHIN", "1"},
        {"3 2 3 WITHIN", "0"},
        {"1 2 3 WITHIN", "0"},
        {"1 2 EQUAL", "0"},
        {"2 2 EQUAL", "1"},
        {"2 2 EQUALVERIFY", ""},
        {"0x0100 0 EQUAL", "0"},
        {"0x0100 0 NUMEQUAL", "1"},
        {"0x0180 0 NUMEQUAL", "1"},
        {"0x020000 0 NUMEQUAL", "1"},
        {"0x04ffffff7f 1 ADD", "0000008000"},
        {"0x04ffffffff -1 ADD", "0000008080"},
        {"0x04ffffff7f 1 ADD 0x050000008000 EQUAL", "1"},
        {"1 1 CHECKSIG", "0"},
        {"1 CODESEPARATOR", "1"},
        {"0 IF 2 ELSE 3 ENDIF", "3"},
        {"1 IF 2 ELSE 3 ENDIF", "2"},
        {"1 NOTIF 2 ELSE 3 ENDIF", "3"},
        {"0x0180 IF 2 ELSE 3 ENDIF", "3"},
        {"0x020000 IF 2 ELSE 3 ENDIF", "3"},
        {"1 IF 0 IF 2 ELSE 3 ENDIF ENDIF", "3"},
        {"0 IF 1 IF 2 ELSE 3 ENDIF ELSE 4 ENDIF", "4"},
        {"1 IF 2 ELSE 3 ELSE 4 ENDIF", "2 4"},
        {"0 IF RETURN ENDIF 1", "1"},
        {"0 IF 0xba ENDIF 1", "1"},
        {"0 IF RESERVED VER RESERVED1 RESERVED2 0xff ENDIF 1", "1"},
        {"'abc' SHA256", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"'abc' SHA1", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"'abc' RIPEMD160", "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
        {"0 SHA256", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"'abc' HASH256", "4f8b42c22dd3729b519ba6f68d2da7cc5b2d606d05daed5ad5128cc03e6c6358"},
        {"'abc' HASH160", "bb1be98c142444d7a56aa3981c3942a978e4dc33"},
        {"0 HASH160", "b472a266d0bd89c13706a4132ccfb16f7c3b9fcb"},
    };
    for (const Case& c : cases) {
        std::string strStack;
        // The run itself must succeed; a final item of false, as in "0 NOT NOT", is no failure at
        // this level.
        EXPECT_TRUE(RunScript(ParseScript(c.pszScript), 0, &strStack)) << c.pszScript;
        EXPECT_EQ(strStack, c.pszStack) << c.pszScript;
    }
}

TEST(InterpreterOpcodes, FailingRuns)
{
    struct Case {
        const char* pszScript;
        const char* pszWhy;
    };
    // Causes fall into a few groups: too few items, a bad index, an operand over 4 bytes, an
    // opcode that fails when reached, an unbalanced conditional and a malformed push. PICK and
    // ROLL count from the top after popping n, so with two items left only 0 and 1 are valid. The
    // sum of 0x04ffffff7f and 1 may have 5 bytes, but 1ADD cannot read it back. VERIF and VERNOTIF
    // fail even in a branch not taken, unlike VER or RESERVED.
    const Case cases[] = {
        {"VERIFY", "empty stack"},
        {"0 VERIFY 1", "false"},
        {"0x0180 VERIFY 1", "negative zero is false"},
        {"TOALTSTACK", "empty stack"},
        {"1 FROMALTSTACK", "empty alternate stack"},
        {"1 2DROP", "needs 2"},
        {"1 2DUP", "needs 2"},
        {"1 2 3DUP", "needs 3"},
        {"1 2 3 2OVER", "needs 4"},
        {"1 2 3 4 5 2ROT", "needs 6"},
        {"1 2 3 2SWAP", "needs 4"},
        {"IFDUP", "needs 1"},
        {"DROP", "needs 1"},
        {"DUP", "needs 1"},
        {"1 NIP", "needs 2"},
        {"1 OVER", "needs 2"},
        {"0 PICK", "needs 2"},
        {"1 2 2 PICK", "n equal to the stack size after the pop"},
        {"1 2 -1 PICK", "negative n"},
        {"1 2 2 ROLL", "n equal to the stack size after the pop"},
        {"1 2 0x050000000000 PICK", "5-byte n"},
        {"1 2 ROT", "needs 3"},
        {"1 SWAP", "needs 2"},
        {"1 TUCK", "needs 2"},
        {"SIZE", "needs 1"},
        {"1 EQUAL", "needs 2"},
        {"1 2 EQUALVERIFY", "unequal"},
        {"1ADD", "needs 1"},
        {"1 ADD", "needs 2"},
        {"3 4 NUMEQUALVERIFY", "unequal"},
        {"1 2 WITHIN", "needs 3"},
        {"SHA256", "needs 1"},
        {"0x04ffffff7f 1 ADD 1ADD", "a 5-byte result is no operand"},
        {"0x050000000000 NOT", "5-byte operand"},
        {"1 RETURN", "OP_RETURN"},
        {"1 RESERVED", "OP_RESERVED"},
        {"1 VER", "OP_VER"},
        {"1 RESERVED1", "OP_RESERVED1"},
        {"1 RESERVED2", "OP_RESERVED2"},
        {"1 0xba", "unassigned"},
        {"1 0xfe", "unassigned"},
        {"1 0xff", "OP_INVALIDOPCODE"},
        {"1 VERIF", "OP_VERIF"},
        {"0 IF VERIF ENDIF 1", "OP_VERIF in a branch not taken"},
        {"0 IF VERNOTIF ENDIF 1", "OP_VERNOTIF in a branch not taken"},
        {"1 IF 1", "unclosed conditional"},
        {"1 ELSE 1", "lone ELSE"},
        {"1 ENDIF", "lone ENDIF"},
        {"IF 1 ENDIF", "IF on an empty stack"},
        {"1 0x4c", "malformed push"},
        {"1 0x4d0500ab", "push running past the end"},
        {"1 CHECKSIG", "needs 2"},
        {"1 CHECKSIGVERIFY", "needs 2"},
        {"1 1 CHECKSIGVERIFY", "a bad signature"},
    };
    // RunScript tells only that a script failed, not where, so the reason is printed beside it to
    // show what the case was meant to hit.
    for (const Case& c : cases)
        EXPECT_FALSE(RunScript(ParseScript(c.pszScript), 0)) << c.pszScript << " (" << c.pszWhy << ")";
}

TEST(InterpreterOpcodes, DisabledOpcodesFailExecutedOrNot)
{
    const char* disabled[] = {"CAT", "SUBSTR", "LEFT", "RIGHT", "INVERT", "AND", "OR", "XOR",
                              "2MUL", "2DIV", "MUL", "DIV", "MOD", "LSHIFT", "RSHIFT"};
    for (const char* psz : disabled) {
        // Three items lie ready, enough for any of these opcodes, so the failure comes from the
        // opcode and not from a short stack.
        EXPECT_FALSE(RunScript(ParseScript(std::string("1 1 1 ") + psz), 0)) << psz;
        // Without the opcode this script would leave 1 and succeed, so merely being present must
        // be what fails it.
        EXPECT_FALSE(RunScript(ParseScript(std::string("0 IF ") + psz + " ENDIF 1"), 0)) << psz << " not executed";
    }
}

TEST(InterpreterOpcodes, NoOpsAndTheRejectFlag)
{
    // NOP2 is not in the list; the lock-time opcode is tried under its own name below.
    const char* nops[] = {"NOP1", "NOP3", "NOP4", "NOP5", "NOP6", "NOP7", "NOP8", "NOP9", "NOP10"};
    for (const char* psz : nops) {
        const CScript script = ParseScript(std::string("1 ") + psz);
        EXPECT_TRUE(RunScript(script, 0)) << psz;
        EXPECT_TRUE(RunScript(script, EVAL_MANDATORY_FLAGS)) << psz;
        EXPECT_FALSE(RunScript(script, EVAL_REJECT_NOPS)) << psz;
        // Not executed, a reserved no-op is skipped even under the flag.
        EXPECT_TRUE(RunScript(ParseScript(std::string("0 IF ") + psz + " ENDIF 1"), EVAL_REJECT_NOPS)) << psz;
    }
    // 0xB1 without EVAL_CHECKLOCKTIMEVERIFY is OP_NOP1, whatever is on the stack.
    EXPECT_TRUE(RunScript(ParseScript("CHECKLOCKTIMEVERIFY"), 0));
    // With the lock-time flag a negative operand fails; without it the operand is not looked at.
    EXPECT_TRUE(RunScript(ParseScript("-1 CHECKLOCKTIMEVERIFY"), 0));
    EXPECT_FALSE(RunScript(ParseScript("1 CHECKLOCKTIMEVERIFY"), EVAL_REJECT_NOPS));
    // Plain NOP is not one of the reserved no-ops, so the flag leaves it alone.
    EXPECT_TRUE(RunScript(ParseScript("1 NOP"), EVAL_REJECT_NOPS));
}

TEST(InterpreterLimits, ScriptSize)
{
    // 25 pushes of 500 bytes, each dropped (504 bytes a pair), a 196-byte push dropped
    // (199 bytes) and OP_1: exactly 12800 bytes.
    CScript script;
    // Each push is dropped at once and stays under 520 bytes, so only the script size is near its
    // limit: the drops are 26 counted opcodes.
    for (int i = 0; i < 25; i++)
        script << valtype(500, 7) << OP_DROP;
    script << valtype(196, 7) << OP_DROP << OP_1;
    // Stops here if the sum is off; the checks below mean something only when the script is
    // exactly at the limit.
    ASSERT_EQ(script.size(), MAX_SCRIPT_SIZE);
    std::string strStack;
    EXPECT_TRUE(RunScript(script, 0, &strStack));
    EXPECT_EQ(strStack, "1");
    // One more byte makes 12801. The opcode is harmless in itself, so only the length can fail the
    // script.
    script << OP_1;
    EXPECT_FALSE(RunScript(script, 0));

    // Too long fails before its first operation: the stack is untouched.
    std::vector<valtype> stack(1, vchTrue);
    EXPECT_FALSE(EvalScript(stack, script, SpendingTransaction(), 0, 0, 0));
    EXPECT_EQ(stack.size(), 1u);
}

TEST(InterpreterLimits, PushSize)
{
    // 520 bytes is the longest item a script may push.
    EXPECT_TRUE(RunScript(CScript() << valtype(520, 1), 0));
    EXPECT_FALSE(RunScript(CScript() << valtype(521, 1), 0));
    // The length is checked while the script is read, before it matters whether the branch runs.
    EXPECT_FALSE(RunScript(CScript() << OP_0 << OP_IF << valtype(521, 1) << OP_ENDIF << OP_1, 0)) << "not executed";
    EXPECT_TRUE(RunScript(CScript() << OP_0 << OP_IF << valtype(520, 1) << OP_ENDIF << OP_1, 0));
}

TEST(InterpreterLimits, OperationCount)
{
    // The limit is 201 counted opcodes; the leading 1 is a push and costs nothing.
    EXPECT_TRUE(RunScript(ParseScript("1") + Repeat("NOP", 201), 0));
    EXPECT_FALSE(RunScript(ParseScript("1") + Repeat("NOP", 202), 0));
    // Pushes and OP_1..OP_16 are not counted.
    EXPECT_TRUE(RunScript(Repeat("NOP", 201) + Repeat("16", 100) + Repeat("0x0101", 100), 0));
    // Opcodes in a branch not taken are counted: IF, 199 NOPs and ENDIF are 201.
    EXPECT_TRUE(RunScript(ParseScript("0 IF") + Repeat("NOP", 199) + ParseScript("ENDIF 1"), 0));
    // IF, 200 NOPs and ENDIF make 202, one too many although the NOPs do not run.
    EXPECT_FALSE(RunScript(ParseScript("0 IF") + Repeat("NOP", 200) + ParseScript("ENDIF 1"), 0));
    // CHECKMULTISIG adds its key count: 20 keys after 181 counted opcodes fail, 20 after
    // 180 pass (the multisig itself is the 181st).
    const CScript scriptMulti = ParseScript("0 0") + Repeat("0", 20) + ParseScript("20 CHECKMULTISIG");
    // 180 NOPs, the multisig itself and its 20 keys make 201. No signature is asked for (m is 0),
    // so the empty keys are never used and the check succeeds.
    EXPECT_TRUE(RunScript(Repeat("NOP", 180) + scriptMulti, 0));
    EXPECT_FALSE(RunScript(Repeat("NOP", 181) + scriptMulti, 0));
}

TEST(InterpreterLimits, StackSize)
{
    // 1000 items is the most the main and alternate stacks may hold together.
    EXPECT_TRUE(RunScript(Repeat("1", 1000), 0));
    EXPECT_FALSE(RunScript(Repeat("1", 1001), 0));
    // The alternate stack counts as well.
    EXPECT_TRUE(RunScript(Repeat("1", 1000) + ParseScript("TOALTSTACK"), 0));
    // TOALTSTACK only moves an item, leaving 999 and 1; the next push brings the sum to 1001.
    EXPECT_FALSE(RunScript(Repeat("1", 1000) + ParseScript("TOALTSTACK 1"), 0));
    // The caller's items count too.
    std::vector<valtype> stack(999, vchTrue);
    // The first call leaves its item in the same vector, now 1000 long, so the second call starts
    // at the limit and its one push fails.
    EXPECT_TRUE(EvalScript(stack, ParseScript("1"), SpendingTransaction(), 0, 0, 0));
    EXPECT_FALSE(EvalScript(stack, ParseScript("1"), SpendingTransaction(), 0, 0, 0));
}

TEST(InterpreterMultisig, ItemLayoutAndDummy)
{
    struct Case {
        const char* pszScript;
        unsigned int flags;
        bool fResult;
        const char* pszStack;
    };
    // From the bottom, the items are the extra one, m signatures, m, n keys and n. In "9 0 0 0 1"
    // the opcode reads n = 1 from the top, one empty key, m = 0 and the extra item, and leaves the
    // 9 under its result. With no signature to match, the result is true whatever the keys hold.
    // The empty dummy rule is about bytes, not value: 0x0100 is zero as a number but not empty.
    const Case cases[] = {
        {"0 0 0 CHECKMULTISIG", 0, true, "1"},
        {"0 0 CHECKMULTISIG", 0, false, ""},                 // no extra item
        {"0 0 0 CHECKMULTISIGVERIFY", 0, true, ""},
        {"0x0100 0 0 CHECKMULTISIG", 0, true, "1"},
        {"0x0100 0 0 CHECKMULTISIG", EVAL_EMPTY_DUMMY, false, ""},
        {"0 0 0 CHECKMULTISIG", EVAL_EMPTY_DUMMY, true, "1"},
        {"0 1 0 CHECKMULTISIG", 0, false, ""},               // m above n
        {"0 0 -1 CHECKMULTISIG", 0, false, ""},              // n below 0
        {"0 0 21 CHECKMULTISIG", 0, false, ""},              // n above 20
        {"CHECKMULTISIG", 0, false, ""},
        {"0 0 1 CHECKMULTISIG", 0, false, ""},               // too few items for n keys
        {"9 0 0 0 1 CHECKMULTISIG", 0, true, "9 1"},          // extra item 0, m 0, key 0, n 1
        {"0 0x0103 1 0x0102 1 CHECKMULTISIG", 0, true, "0"}, // a badly encoded signature: false
        {"0 0x0103 1 0x0102 1 CHECKMULTISIG", EVAL_STRICT_ENCODING, false, ""},
        {"0 0x0103 1 0x0102 1 CHECKMULTISIGVERIFY", 0, false, ""},
    };
    for (const Case& c : cases) {
        std::string strStack;
        EXPECT_EQ(RunScript(ParseScript(c.pszScript), c.flags, &strStack), c.fResult) << c.pszScript;
        // A failed run may leave anything on the stack, so pszStack counts only for cases that
        // succeed.
        if (c.fResult) {
            EXPECT_EQ(strStack, c.pszStack) << c.pszScript;
        }
    }

    // Set up after the loop, so that only the message of this one run is in the captured text.
    LogCapture log;
    EXPECT_FALSE(RunScript(ParseScript("0x0100 0 0 CHECKMULTISIG"), EVAL_EMPTY_DUMMY));
    EXPECT_EQ(log.Text(), "ERROR: CHECKMULTISIG dummy argument not null\n");
}

// A funding transaction with outputs locked by the given scripts, a spending
// transaction, and fresh keys: signature checks over real transactions.
class InterpreterSignatures : public ::testing::Test
{
protected:
    // Keys 0 and 2 are compressed (33 bytes), key 1 is not (65), so the tests meet both forms.
    void SetUp() override
    {
        for (int i = 0; i < 3; i++) {
            keys[i].MakeNewKey(i != 1); // key 1 uncompressed
            vchPubKeys[i] = PubKeyBytes(keys[i]);
        }
        // The cache is shared by the whole process; emptying it means each result here comes from
        // a real check, not from one stored by another test.
        GetSignatureCache().clear();
    }

    // txTo spends output 0 of a transaction that pays to scriptPubKey.
    void Fund(const CScript& scriptPubKey)
    {
        // Both transactions start anew, so a test may call Fund more than once. Signatures have to
        // be made after it: they cover txTo, whose input names the hash of txFrom.
        txFrom = CTransaction();
        txFrom.vin.push_back(CTxIn(uint256(7), 0));
        txFrom.vout.push_back(CTxOut(5 * COIN, scriptPubKey));
        txTo = CTransaction();
        // txFrom has to be complete by now, as any later change would alter its hash and break the
        // link.
        txTo.vin.push_back(CTxIn(txFrom.GetHash(), 0));
        txTo.vout.push_back(CTxOut(4 * COIN, CScript() << OP_1));
    }

    // Puts scriptSig into the spending input and checks it against output 0 of txFrom. The
    // scriptSig is not part of what is signed, so one signature serves for several calls. Hash
    // type 0 accepts the type the signature names.
    bool Verify(const CScript& scriptSig, unsigned int flags)
    {
        txTo.vin[0].scriptSig = scriptSig;
        return VerifySignature(txFrom, txTo, 0, flags, 0);
    }

    CKey keys[3];
    valtype vchPubKeys[3];
    CTransaction txFrom;
    CTransaction txTo;
};

TEST_F(InterpreterSignatures, PayToPublicKeyHash)
{
    // The output locks to the hash of key 0; the spender has to show both the key and a signature
    // by it.
    const CPubKey pubkey = keys[0].GetPubKey();
    CScript scriptPubKey;
    scriptPubKey << OP_DUP << OP_HASH160 << pubkey.GetID() << OP_EQUALVERIFY << OP_CHECKSIG;
    Fund(scriptPubKey);
    const valtype vchSig = SignItem(keys[0], scriptPubKey, txTo, 0, HASHTYPE_ALL);

    for (unsigned int flags : {0u, EVAL_MANDATORY_FLAGS, EVAL_STANDARD_FLAGS, EVAL_BLOCK_FLAGS})
        EXPECT_TRUE(Verify(CScript() << vchSig << vchPubKeys[0], flags)) << flags;
    // The hash of key 2 does not match, so EQUALVERIFY ends the script before the signature is
    // looked at.
    EXPECT_FALSE(Verify(CScript() << vchSig << vchPubKeys[2], 0)) << "wrong key";
    // The lone key passes the hash comparison, but CHECKSIG then finds one item where it needs
    // two.
    EXPECT_FALSE(Verify(CScript() << vchPubKeys[0], 0)) << "no signature";

    // Another output value changes the hash the signature covers.
    txTo.vout[0].nValue += 1;
    EXPECT_FALSE(Verify(CScript() << vchSig << vchPubKeys[0], 0));
    // Put back so that the failures below have only their own cause.
    txTo.vout[0].nValue -= 1;

    // The input must refer to txFrom.
    txTo.vin[0].prevout.n = 1;
    EXPECT_FALSE(Verify(CScript() << vchSig << vchPubKeys[0], 0));
    // The output index is 0 again here; this time the hash names another transaction.
    txTo.vin[0].prevout = COutPoint(uint256(8), 0);
    EXPECT_FALSE(Verify(CScript() << vchSig << vchPubKeys[0], 0));
}

TEST_F(InterpreterSignatures, HashTypeArgumentMustMatchTheSignature)
{
    const CScript scriptPubKey = CScript() << vchPubKeys[0] << OP_CHECKSIG;
    Fund(scriptPubKey);
    const valtype vchSig = SignItem(keys[0], scriptPubKey, txTo, 0, HASHTYPE_ALL);
    txTo.vin[0].scriptSig = CScript() << vchSig;
    // 0 accepts any type. Otherwise the argument must equal the type byte at the end of the
    // signature: ALL passes, and NONE fails though the signature is valid.
    EXPECT_TRUE(VerifyScript(txTo.vin[0].scriptSig, scriptPubKey, txTo, 0, 0, 0));
    EXPECT_TRUE(VerifyScript(txTo.vin[0].scriptSig, scriptPubKey, txTo, 0, 0, HASHTYPE_ALL));
    EXPECT_FALSE(VerifyScript(txTo.vin[0].scriptSig, scriptPubKey, txTo, 0, 0, HASHTYPE_NONE));
}

TEST_F(InterpreterSignatures, StrictEncodingDecidesBetweenFalseAndFailure)
{
    // NOT turns the result round, which tells two outcomes apart: if CHECKSIG pushes false the
    // script ends true, while if CHECKSIG fails the script ends at once. With CHECKSIG alone both
    // would look like a refusal.
    const CScript scriptPubKey = CScript() << vchPubKeys[0] << OP_CHECKSIG << OP_NOT;
    Fund(scriptPubKey);
    const CScript scriptCode = CScript() << vchPubKeys[0] << OP_CHECKSIG << OP_NOT;
    valtype vchSig = SignItem(keys[0], scriptCode, txTo, 0, HASHTYPE_ALL);

    // High S: n - s verifies with the library but is refused by the low-S rule.
    valtype vchDER(vchSig.begin(), vchSig.end() - 1);
    // The bytes are 30, total length, 02, length of R, R, 02, length of S, S. With a 32-byte R,
    // the length of S is at 5 + 32 = 37 and S starts at 38. The hash-type byte that follows was
    // cut off above.
    const size_t nLenR = vchDER[3];
    const size_t nLenS = vchDER[5 + nLenR];
    CBigNum bnS;
    {
        valtype vchS(vchDER.begin() + 6 + nLenR, vchDER.begin() + 6 + nLenR + nLenS);
        BN_bin2bn(vchS.data(), (int)vchS.size(), bnS.get());
    }
    CBigNum bnOrder;
    bnOrder.SetHex("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141");
    // If (r, s) is a valid signature then so is (r, n - s), with n the order of the curve's group
    // set above. As s is low, n - s is high.
    const CBigNum bnHighS = bnOrder - bnS;
    valtype vchHighS(BN_num_bytes(bnHighS.get()));
    BN_bn2bin(bnHighS.get(), vchHighS.data());
    // DER integers are signed, so a top bit set needs a zero byte in front or the number would
    // read as negative.
    if (vchHighS[0] & 0x80)
        vchHighS.insert(vchHighS.begin(), 0x00);
    // Keeps the start up to the end of R, 4 + nLenR bytes; the tag, length and value of the new S
    // follow.
    valtype vchHighSig(vchDER.begin(), vchDER.begin() + 4 + nLenR);
    vchHighSig.push_back(0x02);
    vchHighSig.push_back((unsigned char)vchHighS.size());
    vchHighSig.insert(vchHighSig.end(), vchHighS.begin(), vchHighS.end());
    // The total length leaves out the first two bytes. With a 32-byte R and a 33-byte S the whole
    // is 71 bytes, so 69 is stored.
    vchHighSig[1] = (unsigned char)(vchHighSig.size() - 2);
    // Shows that the new signature is valid in itself, so a refusal below can only come from the
    // low-S rule. It has to run before the hash-type byte is added, as the library expects bare
    // DER.
    ASSERT_TRUE(CPubKey(vchPubKeys[0]).Verify(SignatureHash(scriptCode, txTo, 0, HASHTYPE_ALL), vchHighSig));
    vchHighSig.push_back(HASHTYPE_ALL);

    // A valid low-S signature makes "CHECKSIG NOT" false in every mode.
    EXPECT_FALSE(Verify(CScript() << vchSig, 0));
    EXPECT_FALSE(Verify(CScript() << vchSig, EVAL_STRICT_ENCODING));

    // Without strict encoding the high-S signature just makes CHECKSIG push false and the
    // script goes on; with it the script fails.
    {
        LogCapture log;
        EXPECT_TRUE(Verify(CScript() << vchHighSig, 0));
        EXPECT_EQ(log.Text(), "ERROR: Non-canonical signature: S value is unnecessarily high\n");
    }
    EXPECT_FALSE(Verify(CScript() << vchHighSig, EVAL_STRICT_ENCODING));

    // The same for a signature that is not strict DER (a padded R).
    valtype vchPadded(vchDER.begin(), vchDER.end());
    // A zero in front of R leaves its value alone but is not the shortest form. Both lengths grow
    // by one to match, so the padding is the only thing wrong.
    vchPadded.insert(vchPadded.begin() + 4, 0x00);
    vchPadded[3]++;
    vchPadded[1]++;
    vchPadded.push_back(HASHTYPE_ALL);
    EXPECT_TRUE(Verify(CScript() << vchPadded, 0));
    EXPECT_FALSE(Verify(CScript() << vchPadded, EVAL_STRICT_ENCODING));

    // An unknown hash-type byte fails strict encoding unless the hash type is not checked.
    const valtype vchSig5 = SignItem(keys[0], scriptCode, txTo, 0, 5);
    EXPECT_TRUE(Verify(CScript() << vchSig5, 0)) << "the encoding check fails, CHECKSIG pushes false";
    EXPECT_FALSE(Verify(CScript() << vchSig5, EVAL_STRICT_ENCODING));
    // With the type check skipped the signature counts as valid, so CHECKSIG pushes true and NOT
    // makes it false; the script ran to its end.
    EXPECT_FALSE(Verify(CScript() << vchSig5, EVAL_SKIP_HASHTYPE_CHECK)) << "a valid signature: NOT gives false";
    EXPECT_FALSE(Verify(CScript() << vchSig5, EVAL_STRICT_ENCODING | EVAL_SKIP_HASHTYPE_CHECK));

    // An empty signature: a failure under strict encoding, unless empty ones are allowed.
    EXPECT_TRUE(Verify(CScript() << OP_0, 0));
    EXPECT_FALSE(Verify(CScript() << OP_0, EVAL_STRICT_ENCODING));
    // Allowed to be empty, the signature is just a failed check: CHECKSIG pushes false and NOT
    // makes it true.
    EXPECT_TRUE(Verify(CScript() << OP_0, EVAL_STRICT_ENCODING | EVAL_ALLOW_EMPTY_SIG));
}

TEST_F(InterpreterSignatures, StrictEncodingOfKeys)
{
    // A hybrid key (06/07) verifies with the library but is no canonical script key.
    CPubKey pubkey = keys[1].GetPubKey();
    valtype vchHybrid(pubkey.begin(), pubkey.end());
    ASSERT_EQ(vchHybrid.size(), 65u);
    // A hybrid key is 65 bytes like an uncompressed one, but its first byte also gives the parity
    // of Y: 06 if the last byte is even, 07 if odd. A wrong parity would make the key invalid for
    // the library too.
    vchHybrid[0] = 0x06 | (vchHybrid[64] & 1);
    const CScript scriptPubKey = CScript() << vchHybrid << OP_CHECKSIG;
    Fund(scriptPubKey);
    const valtype vchSig = SignItem(keys[1], scriptPubKey, txTo, 0, HASHTYPE_ALL);
    // CheckSig accepts the key, so the refusals below come from the encoding check in the
    // interpreter and not from the signature.
    EXPECT_TRUE(CheckSig(vchSig, vchHybrid, scriptPubKey, txTo, 0, 0, 0));
    EXPECT_FALSE(Verify(CScript() << vchSig, 0)) << "CHECKSIG pushes false";
    EXPECT_FALSE(Verify(CScript() << vchSig, EVAL_STRICT_ENCODING));
    // As above, NOT separates a pushed false from a failed script. The script and the funding hash
    // are both new, hence the new signature.
    const CScript scriptNot = CScript() << vchHybrid << OP_CHECKSIG << OP_NOT;
    Fund(scriptNot);
    const valtype vchSigNot = SignItem(keys[1], scriptNot, txTo, 0, HASHTYPE_ALL);
    EXPECT_TRUE(Verify(CScript() << vchSigNot, 0)) << "without strict encoding the script goes on";
    EXPECT_FALSE(Verify(CScript() << vchSigNot, EVAL_STRICT_ENCODING));
}

TEST_F(InterpreterSignatures, MultisigNeedsSignaturesInKeyOrder)
{
    CScript scriptPubKey;
    // Two signatures out of three keys, with key 1 uncompressed among compressed ones.
    scriptPubKey << OP_2 << vchPubKeys[0] << vchPubKeys[1] << vchPubKeys[2] << OP_3 << OP_CHECKMULTISIG;
    Fund(scriptPubKey);
    const valtype sig0 = SignItem(keys[0], scriptPubKey, txTo, 0, HASHTYPE_ALL);
    const valtype sig1 = SignItem(keys[1], scriptPubKey, txTo, 0, HASHTYPE_ALL);
    const valtype sig2 = SignItem(keys[2], scriptPubKey, txTo, 0, HASHTYPE_ALL);

    for (unsigned int flags : {0u, EVAL_STANDARD_FLAGS}) {
        EXPECT_TRUE(Verify(CScript() << OP_0 << sig0 << sig1, flags)) << flags;
        EXPECT_TRUE(Verify(CScript() << OP_0 << sig0 << sig2, flags)) << flags;
        EXPECT_TRUE(Verify(CScript() << OP_0 << sig1 << sig2, flags)) << flags;
        // Keys and signatures are walked once in the same direction, and a key passed over is not
        // tried again. Once sig1 has matched key 1, key 0 is behind and sig0 has nothing left to
        // match.
        EXPECT_FALSE(Verify(CScript() << OP_0 << sig1 << sig0, flags)) << "key 2 before key 1";
        EXPECT_FALSE(Verify(CScript() << OP_0 << sig2 << sig0, flags));
        // A matched key is used up, so the same signature cannot count twice.
        EXPECT_FALSE(Verify(CScript() << OP_0 << sig0 << sig0, flags)) << "one key twice";
        // OP_0 is taken as the second signature, and no extra item is left under it.
        EXPECT_FALSE(Verify(CScript() << OP_0 << sig0, flags)) << "one signature short";
    }
    // The extra item may be anything unless it must be empty.
    EXPECT_TRUE(Verify(CScript() << OP_1 << sig0 << sig1, 0));
    EXPECT_FALSE(Verify(CScript() << OP_1 << sig0 << sig1, EVAL_EMPTY_DUMMY));
}

TEST_F(InterpreterSignatures, SignedCodeStartsAfterTheLastSeparatorAndDropsTheSignature)
{
    // Signed over the code after OP_CODESEPARATOR only.
    const CScript scriptTail = CScript() << vchPubKeys[0] << OP_CHECKSIG;
    const CScript scriptPubKey = CScript() << OP_1 << OP_DROP << OP_CODESEPARATOR << vchPubKeys[0] << OP_CHECKSIG;
    Fund(scriptPubKey);
    // Execution passes the separator, so the signed code is scriptTail, without OP_1, OP_DROP and
    // the separator before it.
    EXPECT_TRUE(Verify(CScript() << SignItem(keys[0], scriptTail, txTo, 0, HASHTYPE_ALL), 0));
    // This signature covers the whole script, including the part before the separator, and so a
    // different hash.
    EXPECT_FALSE(Verify(CScript() << SignItem(keys[0], scriptPubKey, txTo, 0, HASHTYPE_ALL), 0));

    // A script that contains the signature itself: it is taken out of the signed code.
    const CScript scriptWithoutSig = CScript() << OP_DROP << vchPubKeys[0] << OP_CHECKSIG;
    // Only sets up txTo. The locking script is handed straight to VerifyScript below, so the empty
    // one in txFrom plays no part.
    Fund(CScript());
    // A signature cannot cover itself, so it is made over the script as it reads once the
    // signature has been removed.
    const valtype vchSig = SignItem(keys[0], scriptWithoutSig, txTo, 0, HASHTYPE_ALL);
    const CScript scriptWithSig = CScript() << vchSig << OP_DROP << vchPubKeys[0] << OP_CHECKSIG;
    txTo.vin[0].scriptSig = CScript() << vchSig;
    EXPECT_TRUE(VerifyScript(txTo.vin[0].scriptSig, scriptWithSig, txTo, 0, EVAL_STANDARD_FLAGS, 0));
}

TEST_F(InterpreterSignatures, PayToScriptHash)
{
    // The redeem script is a 1-of-1 multisig; its hash locks the output.
    CScript scriptRedeem;
    scriptRedeem << OP_1 << vchPubKeys[0] << OP_1 << OP_CHECKMULTISIG;
    CScript scriptPubKey;
    scriptPubKey << OP_HASH160 << Hash160(scriptRedeem) << OP_EQUAL;
    // Only a script of exactly this pattern makes the interpreter run the pushed script as well;
    // without it the tests below would compare a hash and no more.
    ASSERT_TRUE(scriptPubKey.IsPayToScriptHash());
    Fund(scriptPubKey);
    // Signed over the redeem script, since that is the code being run when the signature is
    // checked.
    const valtype vchSig = SignItem(keys[0], scriptRedeem, txTo, 0, HASHTYPE_ALL);
    // The redeem script is pushed as plain bytes and must be the last item: it is hashed first,
    // and then run on what lies below it.
    const valtype vchRedeem(scriptRedeem.begin(), scriptRedeem.end());

    for (unsigned int flags : {0u, EVAL_STANDARD_FLAGS})
        EXPECT_TRUE(Verify(CScript() << OP_0 << vchSig << vchRedeem, flags)) << flags;
    // The redeem script runs: without its signature it fails although the hash matches.
    EXPECT_FALSE(Verify(CScript() << OP_0 << OP_0 << vchRedeem, 0));
    // Only pushes in the scriptSig, even when both scripts would succeed.
    EXPECT_FALSE(Verify(CScript() << OP_0 << vchSig << OP_NOP << vchRedeem, 0));
    // A redeem script that leaves false.
    const CScript scriptFalse = CScript() << OP_0;
    Fund(CScript() << OP_HASH160 << Hash160(scriptFalse) << OP_EQUAL);
    // The hash matches, but the redeem script leaves an empty item, which is false.
    EXPECT_FALSE(Verify(CScript() << valtype(scriptFalse.begin(), scriptFalse.end()), 0));
    const CScript scriptTrue = CScript() << OP_1;
    Fund(CScript() << OP_HASH160 << Hash160(scriptTrue) << OP_EQUAL);
    EXPECT_TRUE(Verify(CScript() << valtype(scriptTrue.begin(), scriptTrue.end()), 0));
    EXPECT_FALSE(Verify(CScript() << ParseHex("51ff"), 0)) << "another script with another hash";
}

TEST(InterpreterLockTime, CheckLockTimeVerify)
{
    struct Case {
        const char* pszOperand;
        uint32_t nLockTime;
        uint32_t nSequence;
        bool fResult;
        const char* pszWhy;
    };
    // Numbers under 500000000 are heights and the rest times; operand and lock time must be of the
    // same kind and the operand not the larger. Operands may have 5 bytes: 00f2052a01 is
    // 5000000000, above the largest lock time of 4294967295, while ffffffff00 equals it. The same
    // number written in 6 bytes is refused for its length. A sequence of 0xffffffff makes the
    // input final, which would switch the lock time off, so it fails too.
    const Case cases[] = {
        {"100", 100, 0, true, "equal heights"},
        {"99", 100, 0, true, "earlier height"},
        {"101", 100, 0, false, "later height"},
        {"-1", 100, 0, false, "negative"},
        {"0", 0, 0, true, "zero against zero"},
        {"", 100, 0, false, "empty stack"},
        {"100", 500000000, 0, false, "height against a time"},
        {"500000000", 100, 0, false, "time against a height"},
        {"500000000", 500000000, 0, true, "equal times"},
        {"499999999", 500000000, 0, false, "the last height against the first time"},
        {"0x0500f2052a01", 4294967295u, 0, false, "5-byte time above the lock time"},
        {"0x05ffffffff00", 4294967295u, 0, true, "5-byte operand"},
        {"0x06ffffffff0000", 4294967295u, 0, false, "6-byte operand"},
        {"100", 100, 0xffffffff, false, "final input"},
        {"100", 100, 0xfffffffe, true, "input not final"},
    };
    for (const Case& c : cases) {
        const CTransaction tx = SpendingTransaction(uint256(1), c.nSequence, c.nLockTime);
        const CScript scriptOperand = ParseScript(c.pszOperand);
        const CScript script = scriptOperand + ParseScript("CHECKLOCKTIMEVERIFY");
        std::vector<valtype> stack;
        EXPECT_EQ(EvalScript(stack, script, tx, 0, EVAL_CHECKLOCKTIMEVERIFY, 0), c.fResult)
            << c.pszOperand << " (" << c.pszWhy << ")";
        if (c.fResult) {
            // The operand stays on the stack.
            std::vector<valtype> stackOperand;
            // Runs the operand alone to get the expected stack: the opcode reads the top item but
            // does not pop it.
            ASSERT_TRUE(EvalScript(stackOperand, scriptOperand, tx, 0, 0, 0));
            EXPECT_EQ(stack, stackOperand) << c.pszOperand;
        }
        // Without the flag the opcode does nothing.
        std::vector<valtype> stack2;
        EXPECT_TRUE(EvalScript(stack2, script, tx, 0, 0, 0)) << c.pszOperand;
    }
    // An input index outside the transaction never passes the sequence test.
    std::vector<valtype> stack;
    // The operand equals the lock time, so only the index 5 can make this fail.
    EXPECT_FALSE(EvalScript(stack, ParseScript("100 CHECKLOCKTIMEVERIFY"), SpendingTransaction(uint256(1), 0, 100), 5,
                            EVAL_CHECKLOCKTIMEVERIFY, 0));
}

// Random and mutated scripts, flags, transactions and input indexes: the interpreter must
// answer true or false and never throw; under the sanitizers this also shows it reaches
// no undefined behaviour. The seed is fixed so that a failure can be replayed.
TEST(InterpreterRandomized, NeverThrowsOnAnyInput)
{
    // The standard fixes the number sequence of std::mt19937 for a given seed, so every platform
    // draws the same values.
    std::mt19937 rng(0x5c2b375e);
    // Gives 0 to n - 1. A bound of 0 gives 0 instead of dividing by zero.
    auto rand = [&](uint32_t n) { return n == 0 ? 0u : (uint32_t)(rng() % n); };

    CKey key;
    key.MakeNewKey(true);
    const valtype vchPubKey = PubKeyBytes(key);

    // Seeds for mutation: valid spends and scripts that exercise every opcode family.
    CTransaction txFrom;
    txFrom.vin.push_back(CTxIn(uint256(3), 0));
    CScript scriptP2PKH;
    scriptP2PKH << OP_DUP << OP_HASH160 << key.GetPubKey().GetID() << OP_EQUALVERIFY << OP_CHECKSIG;
    txFrom.vout.push_back(CTxOut(COIN, scriptP2PKH));
    CTransaction txTo;
    // A sequence of 5 is not final, so the lock-time check can go past the sequence test and reach
    // the comparison.
    txTo.vin.push_back(CTxIn(txFrom.GetHash(), 0, CScript(), 5));
    txTo.vin.push_back(CTxIn(uint256(9), 2));
    txTo.vout.push_back(CTxOut(COIN / 2, CScript() << OP_1));
    // Equal to the operand of CHECKLOCKTIMEVERIFY in one of the seeds, so that seed sits right on
    // the limit.
    txTo.nLockTime = 1000;
    const valtype vchSig = SignItem(key, scriptP2PKH, txTo, 0, HASHTYPE_ALL);
    const CScript scriptSigP2PKH = CScript() << vchSig << vchPubKey;
    // Makes sure mutation starts from a spend that really verifies; from a broken one the deeper
    // paths would hardly be reached.
    ASSERT_TRUE(VerifyScript(scriptSigP2PKH, scriptP2PKH, txTo, 0, EVAL_STANDARD_FLAGS, 0));

    // The first seed joins scriptSig and scriptPubKey, so a single EvalScript call runs the whole
    // spend.
    std::vector<CScript> vSeeds = {
        scriptSigP2PKH + scriptP2PKH,
        CScript() << OP_0 << vchSig << OP_1 << vchPubKey << OP_1 << OP_CHECKMULTISIG,
        ParseScript("1 2 3 4 5 6 2ROT 2SWAP 2OVER 3DUP ROT TUCK 3 PICK 2 ROLL DEPTH SIZE TOALTSTACK FROMALTSTACK"),
        ParseScript("0x04ffffff7f 1 ADD 5 SUB 7 MIN 3 MAX 1 9 WITHIN NOT IF 1 ELSE 0 ENDIF"),
        ParseScript("'abc' SHA256 HASH160 RIPEMD160 SHA1 HASH256 SIZE 1000 CHECKLOCKTIMEVERIFY CODESEPARATOR"),
        ParseScript("1 IF 0 NOTIF 2 ELSE 3 ENDIF ELSE 4 ENDIF 0 IF CAT ENDIF"),
    };

    // The last entry sets the low seven flag bits together, a mix the named sets need not contain.
    const unsigned int flagSets[] = {0, EVAL_MANDATORY_FLAGS, EVAL_STANDARD_FLAGS, EVAL_BLOCK_FLAGS, 0x7f};
    int nTrue = 0;
    int nFalse = 0;
    for (int iter = 0; iter < 20000; iter++) {
        CScript script;
        // A quarter of the scripts are random bytes, a quarter random operations, and the values 2
        // and 3 give the other half to mutated seeds.
        const uint32_t nKind = rand(4);
        if (nKind == 0) {
            // Random bytes.
            script.resize(rand(200));
            for (unsigned char& ch : script)
                ch = (unsigned char)rng();
        } else if (nKind == 1) {
            // Random well-formed operations, pushes of every width included.
            const uint32_t nOps = rand(60);
            for (uint32_t i = 0; i < nOps; i++) {
                // Out of ten: one push of up to 5 bytes, around the size limit of numbers; one of
                // up to 79, past the 75 bytes a single length byte can give; one 32-bit number;
                // and seven opcodes from 0x4f to 0xff, as 0x4f + 0xb0 = 0xff.
                const uint32_t nChoice = rand(10);
                if (nChoice < 2)
                    script << valtype(rand(nChoice == 0 ? 6 : 80), (unsigned char)rng());
                else if (nChoice == 2)
                    script << (int64_t)(int32_t)rng();
                else
                    script << (opcodetype)(0x4f + rand(0xb1));
            }
        } else {
            // A mutated seed: flipped, inserted, deleted and truncated bytes.
            script = vSeeds[rand((uint32_t)vSeeds.size())];
            const uint32_t nMutations = 1 + rand(4);
            // Deleting and truncating can leave nothing, and an empty script has no position to
            // change, so the loop ends there.
            for (uint32_t i = 0; i < nMutations && !script.empty(); i++) {
                const uint32_t nPos = rand((uint32_t)script.size());
                switch (rand(4)) {
                case 0: script[nPos] ^= (unsigned char)(1 << rand(8)); break;
                case 1: script.insert(script.begin() + nPos, (unsigned char)rng()); break;
                case 2: script.erase(script.begin() + nPos); break;
                // nPos is below the size, so this always removes at least one byte and may remove
                // them all.
                default: script.resize(nPos); break;
                }
            }
        }

        const unsigned int flags = flagSets[rand(5)];
        // Three runs out of four use input 0. The others take 1, 2 or 3; txTo has two inputs, so 1
        // is still valid.
        const unsigned int nIn = rand(4) == 0 ? 1 + rand(3) : 0; // sometimes past the inputs
        const int nHashType = rand(8) == 0 ? (int)rand(256) : 0;
        std::vector<valtype> stack;
        // Begins with none to two items of up to 4 bytes, so opcodes that need operands do not all
        // fail at once.
        for (uint32_t i = rand(3); i > 0; i--)
            stack.push_back(valtype(rand(5), (unsigned char)rng()));

        // Stays false if the call throws, so the count below still has a defined value.
        bool fResult = false;
        EXPECT_NO_THROW(fResult = EvalScript(stack, script, txTo, nIn, flags, nHashType)) << HexStr(script);
        (fResult ? nTrue : nFalse)++;
        // Here the random script plays the scriptSig in front of a real locking script.
        EXPECT_NO_THROW(VerifyScript(script, scriptP2PKH, txTo, nIn, flags, nHashType)) << HexStr(script);
        // And here it is the redeem script. The output is built from its own hash, so the
        // comparison can match and the script itself gets run, which a random script against a
        // fixed hash would not reach.
        EXPECT_NO_THROW(VerifyScript(CScript() << valtype(script.begin(), script.end()),
                                     CScript() << OP_HASH160 << Hash160(script) << OP_EQUAL, txTo, nIn, flags,
                                     nHashType))
            << HexStr(script);
    }
    // Both outcomes occur, so the run explored more than instant failures.
    EXPECT_GT(nTrue, 100);
    EXPECT_GT(nFalse, 100);
}
