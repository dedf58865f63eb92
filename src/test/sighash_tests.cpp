// Signature hashing and the signature and key encoding rules: SignatureHash against a
// straightforward copy-and-serialize construction for every hash type, its out-of-range
// cases, the strict-DER, low-S, hash-type and key rules with their log texts, and CheckSig.
#include "interpreter.h"

#include "core.h"
#include "hash.h"
#include "key.h"
#include "serialize.h"
#include "sigcache.h"
#include "test/script_test_util.h"
#include "utilstrencodings.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace script_test;

namespace {

// The signature hash built the plain way: modify a copy of the transaction, serialize it,
// append the hash type as 4 little-endian bytes, double SHA-256.
uint256 ReferenceSignatureHash(CScript scriptCode, const CTransaction& txTo, unsigned int nIn, int nHashType)
{
    // Checked first because vin[nIn] is indexed further down. The number one stands for a missing
    // input and is returned as it is, with nothing hashed.
    if (nIn >= txTo.vin.size())
        return uint256(1);
    CTransaction txTmp(txTo);
    scriptCode.FindAndDelete(CScript(OP_CODESEPARATOR));
    // Clear all inputs first and fill in the signed one afterwards; the other way round the loop
    // would wipe the script code again.
    for (CTxIn& txin : txTmp.vin)
        txin.scriptSig = CScript();
    txTmp.vin[nIn].scriptSig = scriptCode;

    // The mask keeps the low five bits, so 0x82 & 0x1f = 2 is NONE whatever the upper bits say.
    // Values such as 0, 1, 4 or 5 match neither branch and keep all outputs and sequence numbers,
    // as ALL does.
    if ((nHashType & 0x1f) == HASHTYPE_NONE) {
        txTmp.vout.clear();
        for (unsigned int i = 0; i < txTmp.vin.size(); i++)
            if (i != nIn)
                txTmp.vin[i].nSequence = 0;
    } else if ((nHashType & 0x1f) == HASHTYPE_SINGLE) {
        const unsigned int nOut = nIn;
        // This must come before the resize, which would otherwise create the missing output. It
        // also returns before the ANYONECANPAY step, so that bit does not alter the result.
        if (nOut >= txTmp.vout.size())
            return uint256(1);
        // Later outputs are cut and earlier ones blanked but kept, so the position still counts.
        // With nIn = 1 and three outputs, output 2 goes, output 0 is blank and output 1 is hashed
        // in full.
        txTmp.vout.resize(nOut + 1);
        for (unsigned int i = 0; i < nOut; i++)
            txTmp.vout[i].SetNull();
        for (unsigned int i = 0; i < txTmp.vin.size(); i++)
            if (i != nIn)
                txTmp.vin[i].nSequence = 0;
    }
    // Has to be last: the steps above compare and index with the original nIn, which may not fit
    // once a single input is left. For nIn = 2 of three inputs, input 2 moves to slot 0 and the
    // rest go.
    if (nHashType & HASHTYPE_ANYONECANPAY) {
        txTmp.vin[0] = txTmp.vin[nIn];
        txTmp.vin.resize(1);
    }

    CDataStream ss(STREAM_HASH, PROTOCOL_VERSION);
    ss << txTmp;
    const uint32_t nType = (uint32_t)nHashType;
    // Shifting an unsigned copy gives the least significant byte first on any host, so 0x81
    // becomes 81 00 00 00 and -1 becomes ff ff ff ff.
    const valtype vchType{(unsigned char)nType, (unsigned char)(nType >> 8), (unsigned char)(nType >> 16),
                          (unsigned char)(nType >> 24)};
    ss.write((const char*)vchType.data(), vchType.size());
    return Hash(ss.begin(), ss.end());
}

// Builds zero to nine items, about a quarter of them data pushes. The scripts are hashed but not
// run, so an OP_IF without its end does no harm.
CScript RandomScript(std::mt19937& rng)
{
    static const opcodetype ops[] = {OP_0, OP_1, OP_2, OP_3, OP_CHECKSIG, OP_IF, OP_VERIF, OP_CODESEPARATOR, OP_DUP};
    CScript script;
    const int nOps = rng() % 10;
    for (int i = 0; i < nOps; i++) {
        if (rng() % 4 == 0)
            script << valtype(rng() % 80, (unsigned char)(0xab + rng() % 2)); // 0xab: a separator byte inside data
        else
            script << ops[rng() % (sizeof(ops) / sizeof(ops[0]))];
    }
    return script;
}

// Makes one to four inputs and zero to three outputs, so SINGLE also meets inputs without an
// output. One input is the minimum because the caller takes rng() % tx.vin.size().
CTransaction RandomTransaction(std::mt19937& rng)
{
    CTransaction tx;
    tx.nVersion = (int)rng();
    tx.nTime = rng();
    tx.nLockTime = (rng() % 2) ? rng() : 0;
    const int nIns = 1 + rng() % 4;
    const int nOuts = rng() % 4;
    for (int i = 0; i < nIns; i++) {
        uint256 hash;
        for (int j = 0; j < 32; j++)
            hash.begin()[j] = (unsigned char)rng();
        tx.vin.push_back(CTxIn(hash, rng() % 4, RandomScript(rng), (rng() % 2) ? UINT32_MAX : rng()));
    }
    // The cast comes before the multiplication, so values up to 99,999,999,000 do not wrap at 32
    // bits.
    for (int i = 0; i < nOuts; i++)
        tx.vout.push_back(CTxOut((int64_t)(rng() % 100000000) * 1000, RandomScript(rng)));
    return tx;
}

} // namespace

// The seed is fixed, so one build repeats the same 2000 cases on each run. nIn is always a real
// input here.
TEST(SigHash, MatchesTheCopyConstructionForEveryHashType)
{
    std::mt19937 rng(424242);
    for (int i = 0; i < 2000; i++) {
        const CTransaction tx = RandomTransaction(rng);
        const CScript scriptCode = RandomScript(rng);
        const unsigned int nIn = rng() % tx.vin.size();
        int nHashType;
        switch (rng() % 3) {
        case 0: nHashType = (int)(rng() % 256); break;                       // any signature byte
        case 1: nHashType = (int)(rng() % 4) | ((rng() % 2) ? 0x80 : 0); break; // the named types
        default: nHashType = (int)rng(); break;                                // any int a caller passes
        }
        ASSERT_EQ(SignatureHash(scriptCode, tx, nIn, nHashType), ReferenceSignatureHash(scriptCode, tx, nIn, nHashType))
            << "iteration " << i << " type " << nHashType;
    }
}

TEST(SigHash, HashTypeBytesAreAppendedWhole)
{
    CTransaction tx = SpendingTransaction();
    tx.vin.push_back(CTxIn(uint256(2), 1, CScript() << OP_1, 7));
    tx.vout.push_back(CTxOut(3, CScript() << OP_2));
    const CScript scriptCode = CScript() << OP_1;

    // 0x05 is ALL with 05 00 00 00 appended.
    CTransaction txAll = tx;
    txAll.vin[0].scriptSig = scriptCode;
    txAll.vin[1].scriptSig = CScript();
    CDataStream ss(STREAM_HASH, PROTOCOL_VERSION);
    ss << txAll;
    const valtype vchBase(ss.begin(), ss.end());
    // Both types share one serialized transaction, because 5 is neither NONE nor SINGLE after
    // masking. Only the four trailing bytes, and with them the hash, differ.
    for (const char* pszType : {"01000000", "05000000"}) {
        valtype vch = vchBase;
        const valtype vchType = ParseHex(pszType);
        vch.insert(vch.end(), vchType.begin(), vchType.end());
        EXPECT_EQ(SignatureHash(scriptCode, tx, 0, vchType[0]), Hash(vch.begin(), vch.end())) << pszType;
    }
    EXPECT_NE(SignatureHash(scriptCode, tx, 0, 5), SignatureHash(scriptCode, tx, 0, HASHTYPE_ALL));

    // 0x81: ALL|ANYONECANPAY, only the signed input, 81 00 00 00 appended.
    CTransaction txOne = txAll;
    txOne.vin.resize(1);
    CDataStream ssOne(STREAM_HASH, PROTOCOL_VERSION);
    ssOne << txOne;
    valtype vchOne(ssOne.begin(), ssOne.end());
    const valtype vch81 = ParseHex("81000000");
    vchOne.insert(vchOne.end(), vch81.begin(), vch81.end());
    EXPECT_EQ(SignatureHash(scriptCode, tx, 0, 0x81), Hash(vchOne.begin(), vchOne.end()));

    // Separators go from the code before hashing, but only at operation boundaries.
    EXPECT_EQ(SignatureHash(CScript() << OP_CODESEPARATOR << OP_1 << OP_CODESEPARATOR, tx, 0, 1),
              SignatureHash(scriptCode, tx, 0, 1));
    // This code is the two bytes 01 ab, a push whose data happens to equal the separator. It is no
    // operation of its own, so it remains in what is hashed.
    EXPECT_NE(SignatureHash(CScript() << valtype(1, OP_CODESEPARATOR), tx, 0, 1),
              SignatureHash(CScript() << OP_0, tx, 0, 1));
}

TEST(SigHash, OutOfRangeIndexesHashToOne)
{
    CTransaction tx = SpendingTransaction();
    tx.vin.push_back(CTxIn(uint256(2), 1));
    tx.vin.push_back(CTxIn(uint256(3), 1));
    tx.vout.push_back(CTxOut(3, CScript() << OP_2)); // two outputs, three inputs
    const uint256 one(1);
    EXPECT_EQ(*one.begin(), 1);

    {
        LogCapture log;
        EXPECT_EQ(SignatureHash(CScript(), tx, 3, HASHTYPE_ALL), one);
        EXPECT_EQ(log.Text(), "ERROR: SignatureHash() : nIn=3 out of range\n");
    }
    {
        LogCapture log;
        // Input 2 exists, but the outputs are only 0 and 1. Each call reports the error, hence two
        // lines in the log.
        EXPECT_EQ(SignatureHash(CScript(), tx, 2, HASHTYPE_SINGLE), one);
        EXPECT_EQ(SignatureHash(CScript(), tx, 2, HASHTYPE_SINGLE | HASHTYPE_ANYONECANPAY), one);
        EXPECT_EQ(log.Text(), "ERROR: SignatureHash() : nOut=2 out of range\n"
                              "ERROR: SignatureHash() : nOut=2 out of range\n");
    }
    {
        LogCapture log;
        EXPECT_NE(SignatureHash(CScript(), tx, 1, HASHTYPE_SINGLE), one);
        EXPECT_NE(SignatureHash(CScript(), tx, 2, HASHTYPE_ALL), one);
        EXPECT_EQ(log.Text(), "");
    }

    // A signature over the number one verifies for such an input.
    CKey key;
    key.MakeNewKey(true);
    valtype vchSig;
    ASSERT_TRUE(key.Sign(one, vchSig));
    vchSig.push_back(HASHTYPE_SINGLE);
    LogCapture log;
    // CheckSig reads SINGLE from the last byte, gets one as the hash for input 2 and accepts. The
    // empty script code does not matter, since one does not depend on it.
    EXPECT_TRUE(CheckSig(vchSig, PubKeyBytes(key), CScript(), tx, 2, 0, EVAL_NO_CACHE_STORE));
}

TEST(SigHashEncoding, PublicKeyRules)
{
    struct Case {
        std::string strHex;
        const char* pszError; // null: canonical
    };
    const std::string x(64, '5');
    // x is 32 bytes, so a prefix with one x makes 33 bytes and with two 65. The minimum length
    // comes before the prefix: 02 with 31 bytes is "too short", not a wrong compressed length.
    const Case cases[] = {
        {"02" + x, nullptr},
        {"03" + x, nullptr},
        {"04" + x + x, nullptr},
        {"", "too short"},
        {"02" + x.substr(2), "too short"},
        {"04" + x, "invalid length for uncompressed key"},
        {"04" + x + x + "00", "invalid length for uncompressed key"},
        {"02" + x + x, "invalid length for compressed key"},
        {"03" + x + "00", "invalid length for compressed key"},
        {"05" + x, "neither compressed nor uncompressed"},
        {"06" + x + x, "neither compressed nor uncompressed"},
        {"07" + x + x, "neither compressed nor uncompressed"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        EXPECT_EQ(IsCompressedOrUncompressedPubKey(ParseHex(c.strHex)), c.pszError == nullptr) << c.strHex;
        EXPECT_EQ(log.Text(), c.pszError ? std::string("ERROR: Non-canonical public key: ") + c.pszError + "\n" : "")
            << c.strHex;
    }
}

TEST(SigHashEncoding, StrictDERRules)
{
    struct Case {
        std::string strHex;
        bool fWithHashType;
        const char* pszError; // null: valid
    };
    // The layout is 30, length, 02, R length, R, 02, S length, S and perhaps the hash type. The
    // length marker leaves out itself, the 30 and the type: 9 bytes with a type need 9 - 3 = 6,
    // without one 9 - 2 = 7. The first broken rule names the error, so 8 bytes marked 06 are "too
    // short" although 8 - 3 = 5 is off as well. A leading 00 is allowed only before a byte with
    // its top bit set: 00 80 passes, 00 7f is padding.
    const Case cases[] = {
        {"300602010102010101", true, nullptr},             // the smallest well-formed item
        {"300702020101020101", false, nullptr},            // 9 bytes without a hash type
        {"300702020101020101", true, "wrong length marker"},
        {"3006020101020101", false, "too short"},          // 9 is the bound either way
        {"300602010102010101", false, "wrong length marker"},
        {"3005020101020101", true, "too short"},
        {"3006020101020101", true, "too short"},
        {"30" + std::string(146, '1'), true, "too long"},  // 74 bytes
        {"30" + std::string(146, '1'), false, "too long"},
        {"310602010102010101", true, "wrong type"},
        {"300702010102010101", true, "wrong length marker"},
        {"300602050102010101", true, "S length misplaced"},
        {"300602010102020101", true, "R+S length mismatch"},
        {"300603010102010101", true, "R value type mismatch"},
        {"300602000202010101", true, "R length is zero"},
        {"300602018102010101", true, "R value negative"},
        {"30070202007f02010101", true, "R value excessively padded"},
        {"30070202008002010101", true, nullptr},
        {"300602010103010101", true, "S value type mismatch"},
        {"300602020101020001", true, "S length is zero"},
        {"300602010102018101", true, "S value negative"},
        {"30070201010202007f01", true, "S value excessively padded"},
        {"30070201010202008001", true, nullptr},
    };
    for (const Case& c : cases) {
        LogCapture log;
        EXPECT_EQ(IsDERSignature(ParseHex(c.strHex), c.fWithHashType), c.pszError == nullptr) << c.strHex;
        EXPECT_EQ(log.Text(), c.pszError ? std::string("ERROR: Non-canonical signature: ") + c.pszError + "\n" : "")
            << c.strHex;
    }
}

TEST(SigHashEncoding, LowSAndHashTypeByte)
{
    // S at half the curve order passes, one more fails.
    const std::string strHalf = "7fffffffffffffffffffffffffffffff5d576e7357a4501ddfe92f46681b20a0";
    const std::string strAbove = "7fffffffffffffffffffffffffffffff5d576e7357a4501ddfe92f46681b20a1";
    // The marker is 0x25 = 37: three bytes for R, two for the S header and 32 for S. S begins with
    // 7f, so it needs no leading zero.
    const valtype vchLow = ParseHex("30250201010220" + strHalf + "01");
    const valtype vchHigh = ParseHex("30250201010220" + strAbove + "01");
    {
        LogCapture log;
        EXPECT_TRUE(IsDERSignature(vchHigh, true));
        EXPECT_TRUE(IsLowDERSignature(vchLow, true));
        EXPECT_FALSE(IsLowDERSignature(vchHigh, true));
        EXPECT_EQ(log.Text(), "ERROR: Non-canonical signature: S value is unnecessarily high\n");
    }
    // Dropping the type byte needs no new marker: 40 - 3 and 39 - 2 are both 37.
    const valtype vchBareHigh(vchHigh.begin(), vchHigh.end() - 1);
    {
        LogCapture log;
        EXPECT_FALSE(IsLowDERSignature(vchBareHigh, false));
        EXPECT_TRUE(IsLowDERSignature(valtype(vchLow.begin(), vchLow.end() - 1), false));
    }

    struct Case {
        int nHashType;
        unsigned int flags;
        bool fValid;
    };
    // A type is known when it is 1 to 3 after the 0x80 bit is taken off: 0x83 leaves 3, 0x84
    // leaves 4 and 0x80 leaves 0. SignatureHash treats 5 like ALL, but this rule refuses it unless
    // the check is skipped.
    const Case cases[] = {
        {0x01, 0, true}, {0x02, 0, true}, {0x03, 0, true}, {0x81, 0, true}, {0x83, 0, true},
        {0x00, 0, false}, {0x04, 0, false}, {0x05, 0, false}, {0x80, 0, false}, {0x84, 0, false}, {0xff, 0, false},
        {0x05, EVAL_SKIP_HASHTYPE_CHECK, true}, {0x00, EVAL_SKIP_HASHTYPE_CHECK, true},
    };
    for (const Case& c : cases) {
        valtype vch = ParseHex("300602010102010101");
        vch.back() = (unsigned char)c.nHashType;
        LogCapture log;
        EXPECT_EQ(CheckSignatureEncoding(vch, c.flags), c.fValid) << c.nHashType << " " << c.flags;
        EXPECT_EQ(log.Text(), c.fValid ? "" : "ERROR: Non-canonical signature: unknown hashtype byte\n") << c.nHashType;
    }

    // The empty item passes only when allowed; the high-S item never does.
    LogCapture log;
    EXPECT_TRUE(CheckSignatureEncoding(valtype(), EVAL_ALLOW_EMPTY_SIG));
    EXPECT_FALSE(CheckSignatureEncoding(valtype(), 0));
    EXPECT_FALSE(CheckSignatureEncoding(vchHigh, EVAL_ALLOW_EMPTY_SIG | EVAL_SKIP_HASHTYPE_CHECK));
    EXPECT_EQ(log.Text(), "ERROR: Non-canonical signature: too short\n"
                          "ERROR: Non-canonical signature: S value is unnecessarily high\n");
}

TEST(SigHashCheckSig, KeysSignaturesAndHashTypes)
{
    // The cache is shared by the whole process; leftovers from other tests would upset the size
    // check at the end.
    GetSignatureCache().clear();
    CKey key;
    // Uncompressed, because the hybrid form tried below exists only for the 65-byte key.
    key.MakeNewKey(false);
    const valtype vchPubKey = PubKeyBytes(key);
    CTransaction tx = SpendingTransaction();
    tx.vout.push_back(CTxOut(2, CScript() << OP_2));
    const CScript scriptCode = CScript() << OP_DUP << OP_CHECKSIG;
    const valtype vchSig = SignItem(key, scriptCode, tx, 0, HASHTYPE_NONE);

    LogCapture log;
    // A hash type argument of 0 accepts the type the signature carries; another value must equal
    // it.
    EXPECT_TRUE(CheckSig(vchSig, vchPubKey, scriptCode, tx, 0, 0, EVAL_NO_CACHE_STORE));
    EXPECT_TRUE(CheckSig(vchSig, vchPubKey, scriptCode, tx, 0, HASHTYPE_NONE, EVAL_NO_CACHE_STORE));
    EXPECT_FALSE(CheckSig(vchSig, vchPubKey, scriptCode, tx, 0, HASHTYPE_ALL, 0)) << "hash type differs";
    EXPECT_FALSE(CheckSig(valtype(), vchPubKey, scriptCode, tx, 0, 0, 0)) << "empty signature";
    EXPECT_FALSE(CheckSig(vchSig, valtype(), scriptCode, tx, 0, 0, 0)) << "empty key";
    EXPECT_FALSE(CheckSig(vchSig, valtype(vchPubKey.begin(), vchPubKey.end() - 1), scriptCode, tx, 0, 0, 0));
    EXPECT_FALSE(CheckSig(vchSig, vchPubKey, CScript() << OP_CHECKSIG, tx, 0, 0, 0)) << "other code";
    // NONE commits to no outputs: changing them keeps the signature valid.
    tx.vout[1].nValue = 5;
    EXPECT_TRUE(CheckSig(vchSig, vchPubKey, scriptCode, tx, 0, 0, EVAL_NO_CACHE_STORE));
    // The lock time is hashed under NONE too, so this change does break the signature.
    tx.nLockTime = 1;
    EXPECT_FALSE(CheckSig(vchSig, vchPubKey, scriptCode, tx, 0, 0, 0));

    // The hybrid encoding of the same key is accepted by CheckSig itself.
    valtype vchHybrid = vchPubKey;
    // 0x06 marks an even y and 0x07 an odd one; byte 64 is the last of y, so its low bit picks the
    // prefix.
    vchHybrid[0] = 0x06 | (vchHybrid[64] & 1);
    // Put back so that the signature fits again and the result depends on the key encoding alone.
    tx.nLockTime = 0;
    EXPECT_TRUE(CheckSig(vchSig, vchHybrid, scriptCode, tx, 0, 0, EVAL_NO_CACHE_STORE));
    vchHybrid[0] ^= 1; // wrong parity
    EXPECT_FALSE(CheckSig(vchSig, vchHybrid, scriptCode, tx, 0, 0, 0));
    // None of these log anything: the encoding rules are the interpreter's business.
    EXPECT_EQ(log.Text(), "");
    // The accepted checks passed EVAL_NO_CACHE_STORE and the others failed, and a failure is not
    // stored.
    EXPECT_EQ(GetSignatureCache().size(), 0u);
}
