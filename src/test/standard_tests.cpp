/*
 * Checks how output scripts are classified, built, turned into destinations and compressed. Most
 * tests feed a table of small scripts to one function and compare both its return value and its
 * output arguments, since a refusal can still report a type. The fixture supplies fresh keys for
 * each test and restores the one global that a test changes, the data-carrier limit. The helpers
 * build scripts that are deliberately malformed as well as sound ones, so the tables can sit right
 * on both sides of a boundary.
 */
#include "standard.h"

#include "test/script_test_util.h"
#include "utilstrencodings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using script_test::NewKey;

typedef std::vector<unsigned char> Bytes;

// The bytes need not form a real key: the tests use this to show that the pay-to-pubkey template
// goes by the length of the push alone.
CScript PushOf(size_t nSize, unsigned char c = 0x02)
{
    return CScript() << Bytes(nSize, c);
}

// The two counts are passed as opcodes, apart from the key list, and nothing compares them. That
// lets a test write a script whose n disagrees with its keys, such as OP_2 over a single key.
CScript Multisig(opcodetype opM, const std::vector<CPubKey>& keys, opcodetype opN)
{
    CScript script;
    script << opM;
    for (const CPubKey& key : keys)
        script << Bytes(key.begin(), key.end());
    script << opN << OP_CHECKMULTISIG;
    return script;
}

// Leaves the data-carrier limit as it found it.
class StandardTest : public ::testing::Test
{
protected:
    // The limit is a process-wide global, so a value left lowered would make the table cases sized
    // by MAX_OP_RETURN_RELAY fail in whichever test ran next.
    void TearDown() override { nMaxDatacarrierBytes = MAX_OP_RETURN_RELAY; }

    // key1 and key3 are compressed (33 bytes) and key2 is uncompressed (65 bytes), so a multisig
    // of all three mixes both encodings.
    const CPubKey key1 = NewKey(true).GetPubKey();
    const CPubKey key2 = NewKey(false).GetPubKey();
    const CPubKey key3 = NewKey(true).GetPubKey();
};

} // namespace

TEST_F(StandardTest, OutputTypeNames)
{
    EXPECT_STREQ(GetTxnOutputType(TXOUT_NONSTANDARD), "nonstandard");
    EXPECT_STREQ(GetTxnOutputType(TXOUT_PUBKEY), "pubkey");
    EXPECT_STREQ(GetTxnOutputType(TXOUT_PUBKEYHASH), "pubkeyhash");
    EXPECT_STREQ(GetTxnOutputType(TXOUT_SCRIPTHASH), "scripthash");
    EXPECT_STREQ(GetTxnOutputType(TXOUT_MULTISIG), "multisig");
    EXPECT_STREQ(GetTxnOutputType(TXOUT_NULLDATA), "nulldata");
    // A value outside the six types gives a null pointer, not a fallback name, so a caller must
    // not print the result unchecked.
    EXPECT_EQ(GetTxnOutputType((txnouttype)6), nullptr);
}

TEST_F(StandardTest, TemplateMatching)
{
    const Bytes hash20(20, 0xAB);
    // The result and the type are separate expectations because they can disagree: a multisig with
    // impossible counts returns false yet is still reported as TXOUT_MULTISIG.
    struct Case {
        const char* pszName;
        CScript script;
        bool fResult;
        txnouttype type;
    };
    // Boundaries come in pairs: a 120-byte key push matches and a 121-byte one does not. Multisig
    // needs 1 <= m <= n and n equal to the number of keys, so 2-of-1 fails. After OP_RETURN at
    // most one further element is allowed, whether a push or a plain opcode, and it must parse
    // completely.
    const Case cases[] = {
        {"p2pk compressed", CScript() << key1 << OP_CHECKSIG, true, TXOUT_PUBKEY},
        {"p2pk uncompressed", CScript() << key2 << OP_CHECKSIG, true, TXOUT_PUBKEY},
        {"p2pk 120-byte push", PushOf(120) << OP_CHECKSIG, true, TXOUT_PUBKEY},
        {"p2pk 121-byte push", PushOf(121) << OP_CHECKSIG, false, TXOUT_NONSTANDARD},
        {"p2pk 32-byte push", PushOf(32) << OP_CHECKSIG, false, TXOUT_NONSTANDARD},
        {"p2pkh", CScript() << OP_DUP << OP_HASH160 << hash20 << OP_EQUALVERIFY << OP_CHECKSIG, true,
         TXOUT_PUBKEYHASH},
        {"p2pkh 19-byte hash", CScript() << OP_DUP << OP_HASH160 << Bytes(19, 1) << OP_EQUALVERIFY << OP_CHECKSIG,
         false, TXOUT_NONSTANDARD},
        {"p2sh", CScript() << OP_HASH160 << hash20 << OP_EQUAL, true, TXOUT_SCRIPTHASH},
        {"p2sh and a trailing byte", CScript() << OP_HASH160 << hash20 << OP_EQUAL << OP_NOP, false,
         TXOUT_NONSTANDARD},
        {"1-of-1", Multisig(OP_1, {key1}, OP_1), true, TXOUT_MULTISIG},
        {"2-of-3", Multisig(OP_2, {key1, key2, key3}, OP_3), true, TXOUT_MULTISIG},
        {"1-of-4", Multisig(OP_1, {key1, key2, key3, key1}, OP_4), true, TXOUT_MULTISIG},
        {"0-of-1", Multisig(OP_0, {key1}, OP_1), false, TXOUT_MULTISIG},
        {"2-of-1", Multisig(OP_2, {key1}, OP_1), false, TXOUT_MULTISIG},
        {"n says 2, one key", Multisig(OP_1, {key1}, OP_2), false, TXOUT_MULTISIG},
        {"multisig without keys", Multisig(OP_1, {}, OP_1), false, TXOUT_MULTISIG},
        {"nulldata alone", CScript() << OP_RETURN, true, TXOUT_NULLDATA},
        {"nulldata push", CScript() << OP_RETURN << Bytes(80, 1), true, TXOUT_NULLDATA},
        {"nulldata at the limit", CScript() << OP_RETURN << Bytes(MAX_OP_RETURN_RELAY, 1), true, TXOUT_NULLDATA},
        {"nulldata over the limit", CScript() << OP_RETURN << Bytes(MAX_OP_RETURN_RELAY + 1, 1), false,
         TXOUT_NONSTANDARD},
        {"nulldata opcode", CScript() << OP_RETURN << OP_DUP, true, TXOUT_NULLDATA},
        {"nulldata two pushes", CScript() << OP_RETURN << Bytes(1, 1) << Bytes(1, 2), false, TXOUT_NONSTANDARD},
        {"empty", CScript(), false, TXOUT_NONSTANDARD},
        {"truncated push", CScript() << OP_RETURN << OP_PUSHDATA1, false, TXOUT_NONSTANDARD},
        {"anything else", CScript() << OP_1 << OP_ADD, false, TXOUT_NONSTANDARD},
    };
    for (const Case& c : cases) {
        // 99 is no valid type, so a Solver that returned without setting the type would fail the
        // comparison below.
        txnouttype type = (txnouttype)99;
        std::vector<valtype> vSolutions;
        EXPECT_EQ(Solver(c.script, type, vSolutions), c.fResult) << c.pszName;
        EXPECT_EQ(type, c.type) << c.pszName;
        // A malformed multisig is left out here: it is recognised as multisig before being
        // refused, so the table claims nothing about its solutions.
        if (!c.fResult && c.type == TXOUT_NONSTANDARD) {
            EXPECT_TRUE(vSolutions.empty()) << c.pszName;
        }
    }
}

TEST_F(StandardTest, Solutions)
{
    // The vector is reused without clearing, so the sizes expected below (1, 1, 5, then 0) also
    // show that each call drops the results of the one before.
    std::vector<valtype> vSolutions;
    txnouttype type;

    ASSERT_TRUE(Solver(CScript() << key2 << OP_CHECKSIG, type, vSolutions));
    ASSERT_EQ(vSolutions.size(), 1u);
    EXPECT_EQ(vSolutions[0], Bytes(key2.begin(), key2.end()));

    const Bytes hash20(20, 0x5C);
    ASSERT_TRUE(Solver(CScript() << OP_HASH160 << hash20 << OP_EQUAL, type, vSolutions));
    ASSERT_EQ(vSolutions.size(), 1u);
    EXPECT_EQ(vSolutions[0], hash20);

    // The solutions are m, the keys in script order, then n, which makes 1 + 3 + 1 = 5 entries.
    // The counts come back as one-byte vectors: Bytes(1, 2) is one byte of value 2, not two bytes.
    ASSERT_TRUE(Solver(Multisig(OP_2, {key1, key2, key3}, OP_3), type, vSolutions));
    ASSERT_EQ(vSolutions.size(), 5u);
    EXPECT_EQ(vSolutions[0], Bytes(1, 2));
    EXPECT_EQ(vSolutions[1], Bytes(key1.begin(), key1.end()));
    EXPECT_EQ(vSolutions[2], Bytes(key2.begin(), key2.end()));
    EXPECT_EQ(vSolutions[3], Bytes(key3.begin(), key3.end()));
    EXPECT_EQ(vSolutions[4], Bytes(1, 3));

    // The carried data is not handed back; a caller that wants it has to read the script itself.
    ASSERT_TRUE(Solver(CScript() << OP_RETURN << Bytes(3, 1), type, vSolutions));
    EXPECT_TRUE(vSolutions.empty());
}

TEST_F(StandardTest, DataCarrierLimitIsTheGlobal)
{
    nMaxDatacarrierBytes = 40;
    txnouttype type;
    std::vector<valtype> vSolutions;
    // The limit counts the data bytes only. The script here is 42 bytes long, with OP_RETURN and
    // the length byte in front of the 40, and still passes.
    EXPECT_TRUE(Solver(CScript() << OP_RETURN << Bytes(40, 1), type, vSolutions));
    EXPECT_FALSE(Solver(CScript() << OP_RETURN << Bytes(41, 1), type, vSolutions));
    EXPECT_EQ(type, TXOUT_NONSTANDARD);

    // A limit given by the caller (consensus code gives the default) wins over the global.
    EXPECT_TRUE(Solver(CScript() << OP_RETURN << Bytes(41, 1), type, vSolutions, MAX_OP_RETURN_RELAY));
    EXPECT_EQ(type, TXOUT_NULLDATA);
    EXPECT_TRUE(Solver(CScript() << OP_RETURN << Bytes(MAX_OP_RETURN_RELAY, 1), type, vSolutions, MAX_OP_RETURN_RELAY));
    EXPECT_FALSE(Solver(CScript() << OP_RETURN << Bytes(MAX_OP_RETURN_RELAY + 1, 1), type, vSolutions, MAX_OP_RETURN_RELAY));
    // 11 bytes fit the global limit of 40 but not the 10 passed in, so the argument can tighten
    // the limit as well as raise it.
    EXPECT_FALSE(Solver(CScript() << OP_RETURN << Bytes(11, 1), type, vSolutions, 10));
}

TEST_F(StandardTest, RelayPolicy)
{
    struct Case {
        const char* pszName;
        CScript script;
        bool fStandard;
        txnouttype type;
    };
    // IsStandard is stricter than Solver. 1-of-4 solves as a valid multisig in TemplateMatching
    // but is refused here for having more than three keys, and its type is still reported.
    const Case cases[] = {
        {"p2pk", CScript() << key1 << OP_CHECKSIG, true, TXOUT_PUBKEY},
        {"3-of-3", Multisig(OP_3, {key1, key2, key3}, OP_3), true, TXOUT_MULTISIG},
        {"1-of-4", Multisig(OP_1, {key1, key2, key3, key1}, OP_4), false, TXOUT_MULTISIG},
        {"2-of-1", Multisig(OP_2, {key1}, OP_1), false, TXOUT_MULTISIG},
        {"nulldata", CScript() << OP_RETURN, true, TXOUT_NULLDATA},
        {"nonstandard", CScript() << OP_NOP, false, TXOUT_NONSTANDARD},
    };
    for (const Case& c : cases) {
        txnouttype type = (txnouttype)99;
        EXPECT_EQ(IsStandard(c.script, type), c.fStandard) << c.pszName;
        EXPECT_EQ(type, c.type) << c.pszName;
    }
}

TEST_F(StandardTest, CountOpReturns)
{
    // Turns bytes into a script as they stand, without adding push opcodes. Streaming with <<
    // would prefix a correct length and could not produce the truncated pushes below.
    const auto raw = [](const Bytes& bytes) { return CScript(bytes.begin(), bytes.end()); };
    struct Case {
        const char* pszName;
        CScript script;
        int nCount;
    };
    // Counting goes opcode by opcode, so a 0x6a byte inside pushed data is not an OP_RETURN. At a
    // push that runs past the end the walk stops and keeps the count so far: the PUSHDATA4 case
    // counts its first OP_RETURN, then finds a length of 0xffffffff and never reaches the last
    // byte, giving 1. The direct push of 5 bytes has one left and gives 0.
    const Case cases[] = {
        {"empty", CScript(), 0},
        {"alone", CScript() << OP_RETURN, 1},
        {"with a remark", CScript() << OP_RETURN << Bytes{'h', 'i'}, 1},
        {"two", CScript() << OP_RETURN << Bytes{1} << OP_RETURN, 2},
        {"0x6a inside a push", CScript() << Bytes(3, OP_RETURN), 0},
        {"0x6a inside a PUSHDATA2", CScript() << OP_RETURN << Bytes(300, OP_RETURN), 1},
        {"PUSHDATA1 without its length", raw({OP_RETURN, OP_PUSHDATA1}), 1},
        {"PUSHDATA4 past the end, then 0x6a", raw({OP_RETURN, OP_PUSHDATA4, 0xff, 0xff, 0xff, 0xff, OP_RETURN}), 1},
        {"direct push past the end, then 0x6a", raw({0x05, OP_RETURN}), 0},
        {"payment", CScript() << OP_DUP << OP_HASH160 << Bytes(20, OP_RETURN) << OP_EQUALVERIFY << OP_CHECKSIG, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CountOpReturns(c.script), c.nCount) << c.pszName;
}

TEST_F(StandardTest, ArgsExpected)
{
    EXPECT_EQ(ScriptSigArgsExpected(TXOUT_PUBKEY, {}), 1);
    EXPECT_EQ(ScriptSigArgsExpected(TXOUT_PUBKEYHASH, {}), 2);
    // Only the serialized script itself is counted; the arguments which that script needs in turn
    // are not included.
    EXPECT_EQ(ScriptSigArgsExpected(TXOUT_SCRIPTHASH, {}), 1);
    // The first solution is m, here 2, and the answer is m + 1 = 3, because OP_CHECKMULTISIG pops
    // one extra stack element besides the signatures.
    EXPECT_EQ(ScriptSigArgsExpected(TXOUT_MULTISIG, {Bytes(1, 2), Bytes(33, 2), Bytes(1, 1)}), 3);
    // Without a readable m there is nothing to count, and -1 is returned, the same as for types
    // that have no known way of being spent.
    EXPECT_EQ(ScriptSigArgsExpected(TXOUT_MULTISIG, {}), -1);
    EXPECT_EQ(ScriptSigArgsExpected(TXOUT_MULTISIG, {Bytes()}), -1);
    EXPECT_EQ(ScriptSigArgsExpected(TXOUT_NULLDATA, {}), -1);
    EXPECT_EQ(ScriptSigArgsExpected(TXOUT_NONSTANDARD, {}), -1);
}

TEST_F(StandardTest, ExtractDestination)
{
    CTxDestination dest;
    // A bare key and a key hash lead to the same kind of destination, the key's identifier. It is
    // the hash of the key as encoded, so key2's comes from all 65 bytes.
    ASSERT_TRUE(ExtractDestination(CScript() << key2 << OP_CHECKSIG, dest));
    EXPECT_TRUE(dest == CTxDestination(key2.GetID()));

    ASSERT_TRUE(ExtractDestination(GetScriptForDestination(key1.GetID()), dest));
    EXPECT_TRUE(dest == CTxDestination(key1.GetID()));

    const CScriptID scriptID(Hash160(Bytes(5, 5)));
    ASSERT_TRUE(ExtractDestination(GetScriptForDestination(scriptID), dest));
    EXPECT_TRUE(dest == CTxDestination(scriptID));

    // A 33-byte push that is no key encoding still gives the identifier of empty data.
    ASSERT_TRUE(ExtractDestination(PushOf(33, 0x09) << OP_CHECKSIG, dest));
    // 0x09 is not a public key prefix, so the key read from the push is empty, although the
    // template matched on its length.
    EXPECT_TRUE(dest == CTxDestination(CKeyID(Hash160(Bytes()))));

    // Multisig and nulldata leave the destination as it was.
    dest = key3.GetID();
    EXPECT_FALSE(ExtractDestination(Multisig(OP_1, {key1}, OP_1), dest));
    EXPECT_FALSE(ExtractDestination(CScript() << OP_RETURN, dest));
    EXPECT_FALSE(ExtractDestination(CScript() << OP_NOP, dest));
    // key3 occurs in none of the three scripts, so a write by any of the refused calls would show
    // here.
    EXPECT_TRUE(dest == CTxDestination(key3.GetID()));
}

TEST_F(StandardTest, ExtractDestinations)
{
    txnouttype type;
    std::vector<CTxDestination> vDest;
    int nRequired = 0;

    // The required count is the script's m, and the destinations follow the order of the keys in
    // the script. Callers can therefore pair them by index.
    ASSERT_TRUE(ExtractDestinations(Multisig(OP_2, {key1, key2, key3}, OP_3), type, vDest, nRequired));
    EXPECT_EQ(type, TXOUT_MULTISIG);
    EXPECT_EQ(nRequired, 2);
    ASSERT_EQ(vDest.size(), 3u);
    EXPECT_TRUE(vDest[0] == CTxDestination(key1.GetID()));
    EXPECT_TRUE(vDest[1] == CTxDestination(key2.GetID()));
    EXPECT_TRUE(vDest[2] == CTxDestination(key3.GetID()));

    ASSERT_TRUE(ExtractDestinations(GetScriptForDestination(key1.GetID()), type, vDest, nRequired));
    EXPECT_EQ(type, TXOUT_PUBKEYHASH);
    EXPECT_EQ(nRequired, 1);
    ASSERT_EQ(vDest.size(), 1u);
    EXPECT_TRUE(vDest[0] == CTxDestination(key1.GetID()));

    // A refusal still sets the type. The list held key1 from the call before, so finding it empty
    // shows that it is cleared, whereas ExtractDestination leaves its output alone.
    EXPECT_FALSE(ExtractDestinations(CScript() << OP_RETURN << Bytes(4, 4), type, vDest, nRequired));
    EXPECT_EQ(type, TXOUT_NULLDATA);
    EXPECT_TRUE(vDest.empty());

    EXPECT_FALSE(ExtractDestinations(CScript() << OP_NOP, type, vDest, nRequired));
    EXPECT_EQ(type, TXOUT_NONSTANDARD);
}

TEST_F(StandardTest, BuildingOutputScripts)
{
    const CKeyID keyID = key1.GetID();
    const CScriptID scriptID(Hash160(Bytes(3, 3)));
    // 76 a9 14 is OP_DUP, OP_HASH160 and a push of 0x14 = 20 bytes; 88 ac is OP_EQUALVERIFY and
    // OP_CHECKSIG. With the hash between them the script is 3 + 20 + 2 = 25 bytes.
    EXPECT_EQ(HexStr(GetScriptForDestination(keyID)), "76a914" + HexStr(keyID.begin(), keyID.end()) + "88ac");
    EXPECT_EQ(HexStr(GetScriptForDestination(scriptID)), "a914" + HexStr(scriptID.begin(), scriptID.end()) + "87");
    EXPECT_TRUE(GetScriptForDestination(CNoDestination()).empty());

    // Starts with an opcode already in the script, so that a SetDestination which appended instead
    // of replacing would be caught.
    CScript script = CScript() << OP_1;
    script.SetDestination(keyID);
    EXPECT_EQ(script, GetScriptForDestination(keyID));
    script.SetDestination(CTxDestination(scriptID));
    EXPECT_EQ(script, GetScriptForDestination(scriptID));
    script.SetDestination(CNoDestination());
    EXPECT_TRUE(script.empty());

    // More keys than the small-number opcodes can count: refused, not asserted.
    EXPECT_FALSE(script.SetMultisig(1, std::vector<CPubKey>(17, key1)));
    EXPECT_TRUE(script.empty());
    // Only m is passed; n comes from the number of keys, so two keys end the script with OP_2.
    ASSERT_TRUE(script.SetMultisig(2, {key1, key2}));
    EXPECT_EQ(script, Multisig(OP_2, {key1, key2}, OP_2));
}

TEST_F(StandardTest, CompressorRoundTrips)
{
    CKey keyC = NewKey(true), keyU = NewKey(false);
    const CScriptID scriptID(Hash160(Bytes(7, 7)));
    // The kind is a range because for keys it depends on whether y is even or odd, which differs
    // from one random key to the next. nSize includes the leading kind byte: 1 + 20 for hashes, 1
    // + 32 for keys.
    struct Case {
        const char* pszName;
        CScript script;
        unsigned int nKindMin, nKindMax;
        size_t nSize;
    };
    const Case cases[] = {
        {"key hash", GetScriptForDestination(keyC.GetPubKey().GetID()), 0, 0, 21},
        {"script hash", GetScriptForDestination(scriptID), 1, 1, 21},
        {"compressed key", CScript() << keyC.GetPubKey() << OP_CHECKSIG, 2, 3, 33},
        {"uncompressed key", CScript() << keyU.GetPubKey() << OP_CHECKSIG, 4, 5, 33},
    };
    for (const Case& c : cases) {
        // Works on a copy, since the table is const and the compressor is built on a script it may
        // also write to.
        CScript script = c.script;
        std::vector<unsigned char> out;
        ASSERT_TRUE(CScriptCompressor(script).Compress(out)) << c.pszName;
        ASSERT_EQ(out.size(), c.nSize) << c.pszName;
        EXPECT_GE(out[0], c.nKindMin) << c.pszName;
        EXPECT_LE(out[0], c.nKindMax) << c.pszName;
        // The special size is that of the payload alone, one less than the compressed output, and
        // tells a reader how many bytes follow the kind.
        EXPECT_EQ(CScriptCompressor::GetSpecialSize(out[0]), c.nSize - 1) << c.pszName;

        CScript rebuilt;
        ASSERT_TRUE(CScriptCompressor(rebuilt).Decompress(out[0], std::vector<unsigned char>(out.begin() + 1, out.end())))
            << c.pszName;
        // For the uncompressed key this means that the 32 bytes of y, which were not stored, were
        // recomputed from x and the parity.
        EXPECT_EQ(rebuilt, c.script) << c.pszName;
    }

    // The uncompressed kind carries the parity of y.
    const CPubKey pubU = keyU.GetPubKey();
    CScript scriptU = CScript() << pubU << OP_CHECKSIG;
    std::vector<unsigned char> out;
    ASSERT_TRUE(CScriptCompressor(scriptU).Compress(out));
    // The key is 0x04, then 32 bytes of x and 32 of y, so index 64 is the lowest byte of y. If it
    // is 0x37, for example, y is odd and the kind is 4 + 1 = 5.
    EXPECT_EQ(out[0], 4 + (pubU[64] & 1));
}

TEST_F(StandardTest, CompressorRefusals)
{
    std::vector<unsigned char> out;
    // A script outside the special forms is refused with false, so the caller has to store it in
    // full.
    CScript scriptOther = CScript() << OP_RETURN;
    EXPECT_FALSE(CScriptCompressor(scriptOther).Compress(out));

    // A 65-byte "key" that is not on the curve has no compact form.
    Bytes vchBad(65, 0x01);
    // The 0x04 prefix makes the push look like an uncompressed key, so the refusal comes from the
    // curve check and not from the format.
    vchBad[0] = 0x04;
    CScript scriptBad = CScript() << vchBad << OP_CHECKSIG;
    EXPECT_FALSE(CScriptCompressor(scriptBad).Compress(out));

    // Kinds 0 to 5 are the special ones, so 6 has no payload size. The 32-byte payload tried below
    // would suit a key kind, which leaves the kind as the reason for the refusal.
    EXPECT_EQ(CScriptCompressor::GetSpecialSize(6), 0u);
    CScript rebuilt;
    EXPECT_FALSE(CScriptCompressor(rebuilt).Decompress(6, Bytes(32, 1)));
    // A payload shorter than its kind calls for.
    EXPECT_FALSE(CScriptCompressor(rebuilt).Decompress(0, Bytes(19, 1)));
    // An x with no point on the curve (x = 5 gives no square root for y^2 = x^3 + 7).
    Bytes x(32, 0);
    // x is big-endian, so the value 5 goes into the last byte. Then x^3 + 7 = 132, which has no
    // root in the field, and kind 4 cannot rebuild its y.
    x[31] = 5;
    EXPECT_FALSE(CScriptCompressor(rebuilt).Decompress(4, x));
}
