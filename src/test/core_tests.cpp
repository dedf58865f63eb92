// Transaction and block records: byte-exact encodings in every serialization type, ids,
// the merkle tree and branches, classification, the sum of outputs, future drift and the
// text forms.
#include "core.h"

#include "chainparams.h"
#include "hash.h"
#include "scrypt.h"
#include "serialize.h"
#include "test/script_test_util.h"
#include "utilstrencodings.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <ios>
#include <random>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using script_test::ScriptFromHex;

// The stream type and version reach the record's own serializer, so one object can give different
// hex per type: a block under STREAM_HASH is just its header, and a locator writes nVersion
// itself. The result holds two hex digits per byte, which is why later offsets and sizes are
// doubled or halved.
template <typename T>
std::string EncodeHex(const T& obj, int nType, int nVersion = PROTOCOL_VERSION)
{
    CDataStream ss(nType, nVersion);
    ss << obj;
    return HexStr(ss.begin(), ss.end());
}

// Needs a default-constructible T, since the object is built first and then filled from the
// stream.
template <typename T>
T DecodeHex(const std::string& strHex, int nType, int nVersion = PROTOCOL_VERSION)
{
    CDataStream ss(ParseHex(strHex), nType, nVersion);
    T obj;
    ss >> obj;
    // A decoder that stops too early would still return a plausible object, so leftover bytes are
    // reported here. The expectation is non-fatal and the object is returned either way.
    EXPECT_TRUE(ss.empty()) << "bytes left over";
    return obj;
}

// Sets byte 0, the least significant one, so HashFromByte(1) is the number 1. The text form starts
// at the other end, so the shortened hash of such a value prints as 0000000000.
uint256 HashFromByte(unsigned char ch)
{
    uint256 hash;
    *hash.begin() = ch;
    return hash;
}

// One input spending (hash aa00..00, 1) with scriptSig OP_1, one output of 1 coin to
// OP_1, time 1546336094.
CTransaction SampleTransaction()
{
    CTransaction tx;
    tx.nVersion = 1;
    tx.nTime = 1546336094;
    tx.vin.push_back(CTxIn(HashFromByte(0xaa), 1, CScript() << OP_1));
    tx.vout.push_back(CTxOut(COIN, CScript() << OP_1));
    tx.nLockTime = 0;
    return tx;
}

// Integers are little-endian: 1546336094 is 0x5c2b375e and is written 5e372b5c, and one coin,
// 100000000 or 0x05f5e100, is written 00e1f505 followed by four zero bytes. Each script is a
// length byte 01 and the opcode 51. The whole record is 66 bytes, and any change to
// SampleTransaction must be mirrored here.
const std::string strSampleTxHex = "01000000"                                                      // nVersion
                                   "5e372b5c"                                                      // nTime
                                   "01"                                                            // inputs
                                   "aa00000000000000000000000000000000000000000000000000000000000000" // prevout.hash
                                   "01000000"                                                      // prevout.n
                                   "0151"                                                          // scriptSig
                                   "ffffffff"                                                      // nSequence
                                   "01"                                                            // outputs
                                   "00e1f50500000000"                                              // nValue
                                   "0151"                                                          // scriptPubKey
                                   "00000000";                                                     // nLockTime

// Transactions with random shapes, for size and round-trip checks.
CTransaction RandomTransaction(std::mt19937& rng)
{
    CTransaction tx;
    tx.nVersion = (int)rng();
    tx.nTime = rng();
    tx.nLockTime = rng();
    // Zero to three of each, so records with no inputs or no outputs are drawn too.
    const int nIns = rng() % 4;
    const int nOuts = rng() % 4;
    for (int i = 0; i < nIns; i++) {
        CTxIn txin(HashFromByte(rng() & 0xff), rng(), CScript(), (rng() & 1) ? UINT32_MAX : rng());
        // Lengths from 0 to 299 fall on both sides of 253, where the compact size prefix grows
        // from one byte to three.
        txin.scriptSig.resize(rng() % 300);
        for (unsigned char& ch : txin.scriptSig)
            ch = rng() & 0xff;
        tx.vin.push_back(txin);
    }
    for (int i = 0; i < nOuts; i++) {
        // The cast comes before the multiplication so the product is formed in 64 bits; a 32-bit
        // draw times 1000 can reach about 4.3 trillion.
        CTxOut txout((int64_t)rng() * 1000, CScript());
        // About one script in 700 gets 70000 bytes, a length above 65535 that takes a five-byte
        // prefix. The others stay under 40 bytes to keep the records small.
        txout.scriptPubKey.resize(rng() % 70000 < 100 ? 70000 : rng() % 40);
        tx.vout.push_back(txout);
    }
    return tx;
}

// The merkle root by the textbook definition: hash pairs level by level, an odd last
// entry paired with itself.
uint256 ReferenceMerkleRoot(std::vector<uint256> level)
{
    if (level.empty())
        return uint256();
    // A single leaf never enters the loop, so the root of one transaction is its id, not hashed
    // again.
    while (level.size() > 1) {
        std::vector<uint256> next;
        for (size_t i = 0; i < level.size(); i += 2) {
            const uint256& a = level[i];
            // For three entries and i = 2, min(3, 2) gives 2, so the last entry is paired with
            // itself. Both references point into level, which therefore must stay unchanged until
            // the whole of next is built.
            const uint256& b = level[std::min(i + 1, level.size() - 1)];
            next.push_back(Hash(a.begin(), a.begin() + 32, b.begin(), b.begin() + 32));
        }
        level = next;
    }
    return level[0];
}

CBlock SampleBlock(int nTransactions)
{
    CBlock block;
    block.nVersion = 7;
    block.hashPrevBlock = HashFromByte(0x11);
    block.nTime = 1546336200;
    block.nBits = 0x1e0fffff;
    block.nNonce = 12345;
    for (int i = 0; i < nTransactions; i++) {
        CTransaction tx = SampleTransaction();
        // The lock time is the one field that differs between the transactions. It gives each its
        // own id, so a merkle tree that mixed up its leaves would be noticed.
        tx.nLockTime = i;
        block.vtx.push_back(tx);
    }
    // Must follow the loop, because the root covers the transactions present at the call. The call
    // also fills vMerkleTree, so a sample block starts with a stored tree; tests that need it
    // empty clear it first.
    block.hashMerkleRoot = block.BuildMerkleTree();
    block.vchBlockSig = ParseHex("3006020101020101");
    return block;
}

} // namespace

TEST(CoreTransaction, EncodingIsByteExactInEveryType)
{
    const CTransaction tx = SampleTransaction();
    // A transaction has no header-only form, so the flag that shortens a block must leave its
    // encoding unchanged.
    for (int nType : std::initializer_list<int>{STREAM_NETWORK, STREAM_DISK, STREAM_HASH, STREAM_DISK | STREAM_HEADER_ONLY}) {
        EXPECT_EQ(EncodeHex(tx, nType), strSampleTxHex) << nType;
        EXPECT_EQ(GetSerializeSize(tx, nType, PROTOCOL_VERSION), strSampleTxHex.size() / 2) << nType;
        EXPECT_EQ(DecodeHex<CTransaction>(strSampleTxHex, nType), tx) << nType;
    }
    // The id is the double SHA-256 of exactly those bytes.
    const valtype vch = ParseHex(strSampleTxHex);
    EXPECT_EQ(tx.GetHash(), Hash(vch.begin(), vch.end()));
}

TEST(CoreTransaction, SizeIsTheEncodedLengthAndRecordsRoundTrip)
{
    std::mt19937 rng(20190101);
    for (int i = 0; i < 200; i++) {
        const CTransaction tx = RandomTransaction(rng);
        // The stream carries version 160100 while the size below is asked for with version 0.
        // Their agreement shows that the transaction's length does not depend on the stream
        // version.
        CDataStream ss(STREAM_DISK, 160100);
        ss << tx;
        ASSERT_EQ(GetSerializeSize(tx, STREAM_DISK, 0), ss.size());
        // The 12 fixed bytes are nVersion, nTime and nLockTime at 4 each. An input adds 40 (a
        // 32-byte hash, a 4-byte index and a 4-byte sequence) and an output 8 for its value, each
        // plus its length-prefixed script.
        size_t nExpected = 12 + GetSizeOfCompactSize(tx.vin.size()) + GetSizeOfCompactSize(tx.vout.size());
        for (const CTxIn& txin : tx.vin)
            nExpected += 40 + GetSizeOfCompactSize(txin.scriptSig.size()) + txin.scriptSig.size();
        for (const CTxOut& txout : tx.vout)
            nExpected += 8 + GetSizeOfCompactSize(txout.scriptPubKey.size()) + txout.scriptPubKey.size();
        ASSERT_EQ(ss.size(), nExpected);
        CTransaction txRead;
        ss >> txRead;
        ASSERT_EQ(txRead, tx);
        ASSERT_EQ(txRead.GetHash(), tx.GetHash());
    }
}

TEST(CoreTransaction, DefaultsScoreAndTruncatedInput)
{
    const CTransaction txNew;
    EXPECT_EQ(txNew.nVersion, 1);
    EXPECT_EQ(txNew.nLockTime, 0u);
    EXPECT_TRUE(txNew.IsNull());
    EXPECT_EQ(txNew.nDoSScore, 0);

    const CTxIn txinNew;
    EXPECT_TRUE(txinNew.prevout.IsNull());
    EXPECT_EQ(txinNew.prevout.n, 0xffffffffu);
    EXPECT_TRUE(txinNew.scriptSig.empty());
    EXPECT_EQ(txinNew.nSequence, 0xffffffffu);
    EXPECT_TRUE(CTxOut().IsNull());
    EXPECT_EQ(CTxOut().nValue, -1);

    // The score is copied with the transaction but never encoded.
    CTransaction tx = SampleTransaction();
    // The score grows by the first argument in both calls, 10 + 5 = 15, while the result just
    // hands back the second argument.
    EXPECT_FALSE(tx.DoS(10, false));
    EXPECT_TRUE(tx.DoS(5, true));
    EXPECT_EQ(tx.nDoSScore, 15);
    const CTransaction txCopy = tx;
    EXPECT_EQ(txCopy.nDoSScore, 15);
    EXPECT_EQ(EncodeHex(tx, STREAM_NETWORK), strSampleTxHex);
    EXPECT_EQ(DecodeHex<CTransaction>(strSampleTxHex, STREAM_NETWORK).nDoSScore, 0);

    // Every prefix of a valid encoding fails with the stream's exception.
    for (size_t n = 0; n < strSampleTxHex.size() / 2; n++) {
        CDataStream ss(ParseHex(strSampleTxHex.substr(0, 2 * n)), STREAM_NETWORK, PROTOCOL_VERSION);
        CTransaction txRead;
        EXPECT_THROW(ss >> txRead, std::ios_base::failure) << n;
    }
    // A forged input count far beyond the data fails without allocating for it.
    CDataStream ssForged(ParseHex("01000000" "00000000" "fe00000002"), STREAM_NETWORK, PROTOCOL_VERSION);
    // The fe prefix announces a four-byte count, here 0x02000000 or 33554432 inputs, and the data
    // ends right after it.
    CTransaction txForged;
    EXPECT_THROW(ssForged >> txForged, std::ios_base::failure);
}

TEST(CoreTransaction, Classification)
{
    CTransaction tx;
    tx.vin.push_back(CTxIn());
    // A null input alone is not enough: a coinbase also needs at least one output.
    EXPECT_FALSE(tx.IsCoinBase()) << "a null-input transaction without outputs";
    tx.vout.push_back(CTxOut(50 * COIN, CScript() << OP_1));
    EXPECT_TRUE(tx.IsCoinBase());
    EXPECT_FALSE(tx.IsCoinStake());
    tx.vin.push_back(CTxIn());
    EXPECT_FALSE(tx.IsCoinBase()) << "two inputs";

    // A coinstake needs a first input that is not null and at least two outputs, the first of them
    // empty. The checks below reach that state and then break one condition at a time.
    CTransaction txStake;
    txStake.vin.push_back(CTxIn(HashFromByte(1), 0));
    CTxOut txoutEmpty;
    // Empty is not the same as null: an empty output has value 0, while a default-constructed one
    // has value -1.
    txoutEmpty.SetEmpty();
    txStake.vout.push_back(txoutEmpty);
    EXPECT_FALSE(txStake.IsCoinStake()) << "one output";
    txStake.vout.push_back(CTxOut(10 * COIN, CScript() << OP_1));
    EXPECT_TRUE(txStake.IsCoinStake());
    EXPECT_FALSE(txStake.IsCoinBase());
    txStake.vout[0].nValue = 1;
    EXPECT_FALSE(txStake.IsCoinStake()) << "first output not empty";
    // Makes the first output empty again, so that the null input is the sole reason for the next
    // rejection.
    txStake.vout[0].nValue = 0;
    txStake.vin[0].prevout.SetNull();
    EXPECT_FALSE(txStake.IsCoinStake()) << "null stake input";
}

TEST(CoreTransaction, ValueOutChecksEveryValueAndSum)
{
    struct Case {
        std::vector<int64_t> vValues;
        bool fThrows;
        int64_t nSum;
    };
    // The limit itself is allowed, both as one value and as a sum. In {MAX_MONEY, 1} each value is
    // in range and just the sum is not. The INT64_MAX pair has to be refused before the addition,
    // which would overflow a signed 64-bit integer. nSum is not looked at in the throwing cases.
    const Case cases[] = {
        {{}, false, 0},
        {{1, 2, 3}, false, 6},
        {{MAX_MONEY}, false, MAX_MONEY},
        {{MAX_MONEY - 1, 1}, false, MAX_MONEY},
        {{MAX_MONEY, 1}, true, 0},
        {{MAX_MONEY + 1}, true, 0},
        {{-1}, true, 0},
        {{5, INT64_MIN}, true, 0},
        {{INT64_MAX, INT64_MAX}, true, 0},
    };
    for (const Case& c : cases) {
        CTransaction tx;
        for (int64_t nValue : c.vValues)
            tx.vout.push_back(CTxOut(nValue, CScript()));
        if (c.fThrows) {
            // Caught by hand rather than with EXPECT_THROW so that the message text can be
            // compared as well.
            try {
                tx.GetValueOut();
                ADD_FAILURE() << "no exception for " << c.vValues.size() << " values";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "CTransaction::GetValueOut() : value out of range");
            }
        } else {
            EXPECT_EQ(tx.GetValueOut(), c.nSum);
        }
    }
}

TEST(CoreOutPoint, OrderAndNull)
{
    const COutPoint a(HashFromByte(1), 5);
    const COutPoint b(HashFromByte(1), 6);
    uint256 hashHigh;
    hashHigh.begin()[31] = 1; // most significant byte
    const COutPoint c(hashHigh, 0);
    EXPECT_TRUE(a < b);
    EXPECT_FALSE(b < a);
    // b has the larger index, 6 against 0, yet sorts first because its hash is the number 1 while
    // c's has its top byte set. Comparing the bytes from index 0 upwards would give the opposite
    // order.
    EXPECT_TRUE(b < c) << "the hash is compared as a number first";
    EXPECT_TRUE(COutPoint(HashFromByte(1), 0xffffffff) < c);
    EXPECT_TRUE(COutPoint().IsNull());
    // Null takes both parts together, a zero hash and the index 0xffffffff. These two lines each
    // supply just one of them.
    EXPECT_FALSE(COutPoint(uint256(), 0).IsNull());
    EXPECT_FALSE(COutPoint(HashFromByte(1), 0xffffffff).IsNull());
}

TEST(CoreText, RecordForms)
{
    const CTransaction tx = SampleTransaction();
    const std::string strHash = tx.GetHash().ToString();
    EXPECT_EQ(tx.vin[0].prevout.ToString(), "COutPoint(0000000000, 1)");
    EXPECT_EQ(tx.vin[0].ToString(), "CTxIn(COutPoint(0000000000, 1), scriptSig=1)");
    EXPECT_EQ(tx.vout[0].ToString(), "CTxOut(nValue=1.00, scriptPubKey=1)");
    EXPECT_EQ(tx.ToString(), "CTransaction(hash=" + strHash +
                                 ", nTime=1546336094, ver=1, vin.size=1, vout.size=1, nLockTime=0)\n"
                                 "    CTxIn(COutPoint(0000000000, 1), scriptSig=1)\n"
                                 "    CTxOut(nValue=1.00, scriptPubKey=1)\n");

    // A null prevout switches the text to the raw script in hex. The sequence 7 is printed because
    // it differs from the default 0xffffffff, which the forms above leave out.
    CTxIn txinCoinbase(COutPoint(), ScriptFromHex("04ffff001d0104"), 7);
    EXPECT_EQ(txinCoinbase.ToString(),
              "CTxIn(COutPoint(0000000000, 4294967295), coinbase 04ffff001d0104, nSequence=7)");
    // The scriptSig text is cut to 24 characters.
    CTxIn txinLong(HashFromByte(0xab), 0, ScriptFromHex("76a90a0102030405060708090a88ac"));
    // "OP_DUP OP_HASH160 010203" is exactly 24 characters, so the cut falls inside the pushed
    // data.
    EXPECT_EQ(txinLong.ToString(), "CTxIn(COutPoint(0000000000, 0), scriptSig=OP_DUP OP_HASH160 010203)");
    CTxOut txoutEmpty;
    txoutEmpty.SetEmpty();
    EXPECT_EQ(txoutEmpty.ToString(), "CTxOut(empty)");
    // -COIN / 2 is -50000000, which must keep its sign although the whole-coin part is zero.
    EXPECT_EQ(CTxOut(-COIN / 2, CScript()).ToString(), "CTxOut(nValue=-0.50, scriptPubKey=)");

    CTransaction txCoinbase;
    txCoinbase.nTime = 5;
    txCoinbase.vin.push_back(CTxIn(COutPoint(), ScriptFromHex("0101")));
    // An empty output still counts as an output, which is what lets this transaction be named a
    // coinbase.
    txCoinbase.vout.push_back(txoutEmpty);
    EXPECT_EQ(txCoinbase.ToString().substr(0, 14), "Coinbase(hash=");
    CTransaction txStake = SampleTransaction();
    // With the empty output in front, the sample has two outputs and a non-null input, which makes
    // it a coinstake.
    txStake.vout.insert(txStake.vout.begin(), txoutEmpty);
    EXPECT_EQ(txStake.ToString().substr(0, 15), "Coinstake(hash=");
}

TEST(CoreBlock, EncodingFullAndHeaderOnly)
{
    const CBlock block = SampleBlock(2);
    // The header is written field by field as a reference independent of the block's own
    // serializer. Its length is 4 + 32 + 32 + 4 + 4 + 4 = 80 bytes, or 160 hex digits.
    CDataStream ssHeader(STREAM_HASH, PROTOCOL_VERSION);
    ssHeader << block.nVersion << block.hashPrevBlock << block.hashMerkleRoot << block.nTime << block.nBits
             << block.nNonce;
    const std::string strHeader = HexStr(ssHeader.begin(), ssHeader.end());
    ASSERT_EQ(strHeader.size(), 160u);
    EXPECT_EQ(strHeader.substr(0, 8), "07000000");
    // nBits starts at byte 4 + 32 + 32 + 4 = 72, hence digit 144. 0x1e0fffff is stored as
    // ffff0f1e, and 12345 or 0x3039 as 39300000.
    EXPECT_EQ(strHeader.substr(144, 16), "ffff0f1e39300000"); // nBits, nNonce
    unsigned char header[80];
    block.GetHeaderBytes(header);
    EXPECT_EQ(HexStr(header, header + 80), strHeader);

    const std::string strTx0 = EncodeHex(block.vtx[0], STREAM_NETWORK);
    const std::string strTx1 = EncodeHex(block.vtx[1], STREAM_NETWORK);
    // After the header come the transaction count 02, the two transactions, and the signature
    // behind its length 08.
    const std::string strFull = strHeader + "02" + strTx0 + strTx1 + "08" + "3006020101020101";
    for (int nType : std::initializer_list<int>{STREAM_NETWORK, STREAM_DISK}) {
        EXPECT_EQ(EncodeHex(block, nType), strFull) << nType;
        EXPECT_EQ(GetSerializeSize(block, nType, PROTOCOL_VERSION), strFull.size() / 2) << nType;
    }
    // Hashing needs no extra flag to get the short form: STREAM_HASH alone already limits a block
    // to its header.
    for (int nType : std::initializer_list<int>{STREAM_HASH, STREAM_DISK | STREAM_HEADER_ONLY, STREAM_NETWORK | STREAM_HEADER_ONLY}) {
        EXPECT_EQ(EncodeHex(block, nType), strHeader) << nType;
        EXPECT_EQ(GetSerializeSize(block, nType, PROTOCOL_VERSION), 80u) << nType;
    }

    // A full stored block read back whole, and read header-only.
    const CBlock blockRead = DecodeHex<CBlock>(strFull, STREAM_DISK);
    EXPECT_EQ(EncodeHex(blockRead, STREAM_DISK), strFull);
    EXPECT_EQ(blockRead.vtx.size(), 2u);
    EXPECT_EQ(blockRead.vchBlockSig, block.vchBlockSig);
    CDataStream ss(ParseHex(strFull), STREAM_DISK | STREAM_HEADER_ONLY, PROTOCOL_VERSION);
    // Starts with three transactions, a signature and a merkle tree on purpose, so the checks
    // below can tell that a header-only read empties them and does not merely leave them alone.
    CBlock blockHeader = SampleBlock(3);
    blockHeader.BuildMerkleTree();
    ss >> blockHeader;
    EXPECT_EQ(ss.size(), strFull.size() / 2 - 80) << "only the header is consumed";
    EXPECT_EQ(blockHeader.GetHash(), block.GetHash());
    EXPECT_EQ(blockHeader.hashMerkleRoot, block.hashMerkleRoot);
    EXPECT_TRUE(blockHeader.vtx.empty());
    EXPECT_TRUE(blockHeader.vchBlockSig.empty());
    EXPECT_TRUE(blockHeader.vMerkleTree.empty());

    // The first transaction starts right after the header and the count.
    const size_t nTxOffset = 80 + GetSizeOfCompactSize(block.vtx.size());
    EXPECT_EQ(strFull.substr(2 * nTxOffset, strTx0.size()), strTx0);
}

TEST(CoreBlock, DefaultsAndCopy)
{
    const CBlock blockNew;
    EXPECT_EQ(blockNew.nVersion, 7);
    EXPECT_TRUE(!blockNew.hashPrevBlock && !blockNew.hashMerkleRoot);
    EXPECT_EQ(blockNew.nTime + blockNew.nBits + blockNew.nNonce, 0u);
    EXPECT_TRUE(blockNew.vtx.empty() && blockNew.vchBlockSig.empty() && blockNew.vMerkleTree.empty());
    EXPECT_EQ(blockNew.nDoSScore, 0);
    EXPECT_EQ(blockNew.GetMaxTransactionTime(), 0);
    // The 152 zero digits are the 76 header bytes after nVersion: two hashes of 32 and three
    // integers of 4. The last two bytes are the transaction count and the signature length, both
    // zero.
    EXPECT_EQ(EncodeHex(blockNew, STREAM_NETWORK), "07000000" + std::string(152, '0') + "00" + "00");

    CBlock block = SampleBlock(3);
    block.nDoSScore = 100;
    const CBlock blockCopy = block;
    EXPECT_EQ(blockCopy.nDoSScore, 100);
    EXPECT_EQ(blockCopy.vMerkleTree, block.vMerkleTree);
    EXPECT_EQ(EncodeHex(blockCopy, STREAM_DISK), EncodeHex(block, STREAM_DISK));
}

// The id of a version 7 block is the double SHA-256 of its header, while for versions 6 and 1 it
// is the scrypt hash. The proof-of-work hash is scrypt in either case, so for the early versions
// the two coincide.
TEST(CoreBlock, IdByVersionAndProofOfWorkHash)
{
    CBlock block7 = SampleBlock(1);
    CBlock block6 = block7;
    block6.nVersion = 6;
    unsigned char header7[80], header6[80];
    block7.GetHeaderBytes(header7);
    block6.GetHeaderBytes(header6);

    EXPECT_EQ(block7.GetHash(), Hash(header7, header7 + 80));
    // Agrees with the line above because hashing serializes just the 80 header bytes; transactions
    // and signature do not enter the id directly.
    EXPECT_EQ(block7.GetHash(), SerializeHash(block7));
    EXPECT_EQ(block7.GetPoWHash(), scrypt_blockhash(header7));
    EXPECT_EQ(block6.GetHash(), scrypt_blockhash(header6));
    EXPECT_EQ(block6.GetPoWHash(), block6.GetHash());
    EXPECT_NE(block6.GetHash(), Hash(header6, header6 + 80));
    CBlock block1 = block7;
    block1.nVersion = 1;
    unsigned char header1[80];
    block1.GetHeaderBytes(header1);
    EXPECT_EQ(block1.GetHash(), scrypt_blockhash(header1));
}

// Works from freshly written header bytes and never asks the block for its hash, so it can serve
// as the reference for GetPoWHash, whatever that has remembered.
uint256 UncachedScryptHash(const CBlock& block)
{
    unsigned char header[80];
    block.GetHeaderBytes(header);
    return scrypt_blockhash(header);
}

// The scrypt hash is kept with the header bytes it was computed from, so any header
// field changed after a hash was asked for gives the new header's hash, for the
// proof-of-work hash and for the id of an early version alike.
TEST(CoreBlock, ScryptHashFollowsEveryHeaderChange)
{
    struct HeaderChange {
        const char* pszField;
        std::function<void(CBlock&)> change;
    };
    // Each change touches one field. The version goes from 6 to 5 and so stays early, which keeps
    // GetHash equal to the scrypt hash after that change too.
    const std::vector<HeaderChange> changes = {
        {"nNonce", [](CBlock& b) { b.nNonce++; }},
        {"nTime", [](CBlock& b) { b.nTime++; }},
        {"nBits", [](CBlock& b) { b.nBits ^= 1; }},
        {"hashPrevBlock", [](CBlock& b) { b.hashPrevBlock.begin()[31] ^= 0x80; }},
        {"hashMerkleRoot", [](CBlock& b) { b.hashMerkleRoot.begin()[0] ^= 1; }},
        {"nVersion", [](CBlock& b) { b.nVersion = 5; }},
    };
    for (const HeaderChange& c : changes) {
        CBlock block = SampleBlock(1);
        block.nVersion = 6;
        // Asking for the hash before the change is essential: a block that had remembered nothing
        // could not return an outdated value, and the loop would prove nothing.
        const uint256 hashBefore = block.GetPoWHash();
        EXPECT_EQ(hashBefore, UncachedScryptHash(block));
        EXPECT_EQ(block.GetHash(), hashBefore);

        c.change(block);
        const uint256 hashAfter = UncachedScryptHash(block);
        // Confirms that the change really alters the hash; without that, the next two checks would
        // pass even on an outdated value.
        EXPECT_NE(hashAfter, hashBefore) << c.pszField;
        EXPECT_EQ(block.GetPoWHash(), hashAfter) << c.pszField;
        EXPECT_EQ(block.GetHash(), hashAfter) << c.pszField;
    }

    // Back to a header hashed before, and a version-7 id beside the scrypt hash.
    CBlock block = SampleBlock(1);
    const uint256 hashFirst = block.GetPoWHash();
    block.nNonce++;
    EXPECT_NE(block.GetPoWHash(), hashFirst);
    block.nNonce--;
    EXPECT_EQ(block.GetPoWHash(), hashFirst);
    unsigned char header[80];
    block.GetHeaderBytes(header);
    EXPECT_EQ(block.GetHash(), Hash(header, header + 80));
    EXPECT_EQ(block.GetPoWHash(), scrypt_blockhash(header));
}

// A copy, an assignment, a move and a header read into a block that had hashed another
// header: each gives the hash of the header it holds, and the original keeps its own.
TEST(CoreBlock, ScryptHashOfCopiesAndReusedBlocks)
{
    // A growing std::vector moves its elements only if the move cannot throw; a copyable type
    // whose move may throw is copied instead, with all its transactions.
    static_assert(std::is_nothrow_move_constructible<CBlock>::value, "blocks move, not copy, when a vector grows");

    CBlock block = SampleBlock(2);
    const uint256 hash = block.GetPoWHash();
    CBlock copy = block;
    EXPECT_EQ(copy.GetPoWHash(), hash);
    // The copy may have taken over the remembered hash, so it must notice its own change, and the
    // original must not be affected by it.
    copy.nNonce++;
    const uint256 hashCopy = UncachedScryptHash(copy);
    EXPECT_NE(hashCopy, hash);
    EXPECT_EQ(copy.GetPoWHash(), hashCopy);
    EXPECT_EQ(block.GetPoWHash(), hash);

    block = copy;
    EXPECT_EQ(block.GetPoWHash(), hashCopy);
    // Assigns the block to itself through a reference, which must leave both header and hash as
    // they were.
    const CBlock& same = block;
    block = same;
    EXPECT_EQ(block.GetPoWHash(), hashCopy);
    CBlock moved = std::move(copy);
    EXPECT_EQ(moved.GetPoWHash(), hashCopy);

    CBlock reused = SampleBlock(1);
    reused.nNonce = 99;
    // Makes the block remember a hash for nonce 99 before another header is read over it and,
    // further down, before SetNull resets it.
    EXPECT_EQ(reused.GetPoWHash(), UncachedScryptHash(reused));
    CDataStream ss(STREAM_DISK, PROTOCOL_VERSION);
    ss << SampleBlock(3);
    ss >> reused;
    EXPECT_EQ(reused.GetPoWHash(), UncachedScryptHash(SampleBlock(3)));
    reused.SetNull();
    EXPECT_EQ(reused.GetPoWHash(), UncachedScryptHash(CBlock()));
}

// One block read by several threads at once (as the genesis block of the parameters
// is), each also hashing changing headers of its own copy.
TEST(CoreBlock, ScryptHashFromSeveralThreads)
{
    const CBlock shared = SampleBlock(1);
    // Taken from the reference function, not from the block, so no scrypt hash has been requested
    // from shared when the threads start. Its first computation can then happen in several threads
    // at once.
    const uint256 hashShared = UncachedScryptHash(shared);
    std::vector<std::future<int>> vWrong;
    for (int t = 0; t < 4; t++) {
        // The references stay valid because the results are collected below before the locals go
        // away. t is captured by value since the loop goes on changing it.
        vWrong.push_back(std::async(std::launch::async, [&shared, &hashShared, t] {
            CBlock own = shared;
            int nWrong = 0;
            for (int i = 0; i < 8; i++) {
                // Threads use separate nonce ranges, 0 to 7, 100 to 107 and so on, so a hash
                // leaking from one block into another would show as a wrong value.
                own.nNonce = (uint32_t)(t * 100 + i);
                // Each comparison adds 0 or 1, so a thread reports its number of mismatches and
                // the expectation is checked on the main thread.
                nWrong += own.GetPoWHash() != UncachedScryptHash(own);
                nWrong += shared.GetPoWHash() != hashShared;
            }
            return nWrong;
        }));
    }
    for (std::future<int>& f : vWrong)
        EXPECT_EQ(f.get(), 0);
}

TEST(CoreBlock, MerkleRootsAndBranchesForZeroToSevenTransactions)
{
    for (int n = 0; n <= 7; n++) {
        CBlock block = SampleBlock(n);
        std::vector<uint256> vLeaves;
        for (const CTransaction& tx : block.vtx)
            vLeaves.push_back(tx.GetHash());
        const uint256 root = block.BuildMerkleTree();
        EXPECT_EQ(root, ReferenceMerkleRoot(vLeaves)) << n;
        for (int i = 0; i < n; i++) {
            const std::vector<uint256> vBranch = block.GetMerkleBranch(i);
            // With one transaction the branch is empty and the leaf itself must come back as the
            // root. The line after it makes sure a foreign leaf does not lead to the same root.
            EXPECT_EQ(CBlock::CheckMerkleBranch(vLeaves[i], vBranch, i), root) << n << " " << i;
            EXPECT_NE(CBlock::CheckMerkleBranch(HashFromByte(0xee), vBranch, i), root) << n << " " << i;
        }
        // Valid positions are 0 to n - 1, so both n and -1 lie just outside and give an empty
        // branch.
        EXPECT_TRUE(block.GetMerkleBranch(n).empty());
        EXPECT_TRUE(block.GetMerkleBranch(-1).empty());
    }

    // Spelled out: none is zero, one is the id, three pairs the third with itself.
    EXPECT_EQ(SampleBlock(0).BuildMerkleTree(), uint256());
    const CBlock block1 = SampleBlock(1);
    EXPECT_EQ(block1.BuildMerkleTree(), block1.vtx[0].GetHash());
    const CBlock block3 = SampleBlock(3);
    const uint256 a = block3.vtx[0].GetHash(), b = block3.vtx[1].GetHash(), c = block3.vtx[2].GetHash();
    const uint256 ab = Hash(a.begin(), a.begin() + 32, b.begin(), b.begin() + 32);
    const uint256 cc = Hash(c.begin(), c.begin() + 32, c.begin(), c.begin() + 32);
    EXPECT_EQ(block3.BuildMerkleTree(), Hash(ab.begin(), ab.begin() + 32, cc.begin(), cc.begin() + 32));
    // Three leaves, two pair hashes and the root make 3 + 2 + 1 = 6; the repeated third leaf is
    // not stored twice.
    EXPECT_EQ(block3.vMerkleTree.size(), 6u);
    // The branch is the right one for a, but the index -1 makes the check return zero instead of a
    // root.
    EXPECT_EQ(CBlock::CheckMerkleBranch(a, std::vector<uint256>{b, cc}, -1), uint256());
}

TEST(CoreBlock, ProofOfStakeAndTimes)
{
    CBlock block = SampleBlock(1);
    CTransaction txStake = SampleTransaction();
    txStake.nTime = 1546339999;
    CTxOut txoutEmpty;
    txoutEmpty.SetEmpty();
    txStake.vout.insert(txStake.vout.begin(), txoutEmpty);
    ASSERT_TRUE(txStake.IsCoinStake());

    // Puts the coinstake in the first slot of a one-transaction block, which must still give the
    // null outpoint and time 0.
    CBlock blockOne = block;
    blockOne.vtx[0] = txStake;
    EXPECT_FALSE(blockOne.IsProofOfStake()) << "one transaction is never proof of stake";
    EXPECT_TRUE(blockOne.GetProofOfStake().first.IsNull());
    EXPECT_EQ(blockOne.GetProofOfStake().second, 0u);

    block.vtx.push_back(txStake);
    EXPECT_TRUE(block.IsProofOfStake());
    EXPECT_FALSE(block.IsProofOfWork());
    EXPECT_EQ(block.GetProofOfStake().first, txStake.vin[0].prevout);
    // The second part of the pair is the coinstake's own nTime, not the block's 1546336200. It is
    // also the later of the two transaction times, the other being 1546336094.
    EXPECT_EQ(block.GetProofOfStake().second, 1546339999u);
    EXPECT_EQ(block.GetMaxTransactionTime(), 1546339999);
}

TEST(CoreBlock, TextForm)
{
    CBlock block = SampleBlock(1);
    // SampleBlock has already stored a tree, which would otherwise appear in the text; the first
    // form is meant to show an empty list.
    block.vMerkleTree.clear();
    const std::string strTx = block.vtx[0].ToString();
    const std::string strHead = "CBlock(hash=" + block.GetHash().ToString() + ", ver=7, hashPrevBlock=" +
                                block.hashPrevBlock.ToString() + ", hashMerkleRoot=" + block.hashMerkleRoot.ToString() +
                                ", nTime=1546336200, nBits=1e0fffff, nNonce=12345, vtx=1, vchBlockSig=3006020101020101)\n";
    // The transaction text already ends in a line break, so the one added here leaves a blank line
    // after it.
    EXPECT_EQ(block.ToString(), strHead + "  " + strTx + "\n" + "  vMerkleTree: \n");
    block.BuildMerkleTree();
    EXPECT_EQ(block.ToString(), strHead + "  " + strTx + "\n" + "  vMerkleTree:  " + block.vtx[0].GetHash().ToString() + "\n");
    CBlock blockSmallBits;
    // 0x1234 has four digits, so the expected text shows that nBits is padded with zeros to eight.
    blockSmallBits.nBits = 0x1234;
    EXPECT_NE(blockSmallBits.ToString().find("nBits=00001234,"), std::string::npos);
}

TEST(CoreLocator, VersionOnlyOutsideHashing)
{
    // The stream version is written ahead of the hashes as four little-endian bytes: 20001 is
    // 0x4e21, giving 214e0000, and 160100 is 0x27164, giving 64710200. Under STREAM_HASH it is
    // left out, so a hash of the locator does not vary with the version.
    CBlockLocator locator(std::vector<uint256>{HashFromByte(1), HashFromByte(2)});
    const std::string strHashes = "02" "01" + std::string(62, '0') + "02" + std::string(62, '0');
    EXPECT_EQ(EncodeHex(locator, STREAM_NETWORK, 20001), "214e0000" + strHashes);
    EXPECT_EQ(EncodeHex(locator, STREAM_DISK, 160100), "64710200" + strHashes);
    EXPECT_EQ(EncodeHex(locator, STREAM_HASH, 20001), strHashes);
    EXPECT_EQ(GetSerializeSize(locator, STREAM_NETWORK, 20001), 4 + strHashes.size() / 2);
    EXPECT_EQ(GetSerializeSize(locator, STREAM_HASH, 20001), strHashes.size() / 2);

    // The version read is discarded, whatever it says.
    const CBlockLocator locatorRead = DecodeHex<CBlockLocator>("ffffffff" + strHashes, STREAM_DISK);
    EXPECT_EQ(locatorRead.vBlockHashes, locator.vBlockHashes);
    EXPECT_TRUE(CBlockLocator().IsNull());
}

// The selected network is global to the process. TearDown puts the main network back even when a
// check has failed, so tests that run later do not inherit the last network of the table.
class CoreFutureDrift : public ::testing::Test
{
protected:
    void TearDown() override { SelectParams(CChainParams::MAIN_NETWORK); }
};

TEST_F(CoreFutureDrift, AllowanceByNetworkHeightAndTime)
{
    struct Case {
        CChainParams::Network network;
        int64_t nTime;
        int nHeight;
        int64_t nDrift;
    };
    // On the main and regtest networks the allowance falls from 600 to 15 seconds once the time
    // has reached 1546887600, that second included, and the height is above 0; height 0 keeps 600
    // at any listed time. The test network rows give 15 even at time 0 and height 0.
    const Case cases[] = {
        {CChainParams::MAIN_NETWORK, 1546887600, 0, 600},
        {CChainParams::MAIN_NETWORK, 2000000000, 0, 600},
        {CChainParams::MAIN_NETWORK, 1546887599, 1, 600},
        {CChainParams::MAIN_NETWORK, 1546887600, 1, 15},
        {CChainParams::MAIN_NETWORK, 1546887600, 500000, 15},
        {CChainParams::TEST_NETWORK, 0, 0, 15},
        {CChainParams::TEST_NETWORK, 1546887599, 0, 15},
        {CChainParams::REGTEST_NETWORK, 1546887600, 0, 600},
        {CChainParams::REGTEST_NETWORK, 1546887599, 1, 600},
        {CChainParams::REGTEST_NETWORK, 1546887600, 1, 15},
    };
    for (const Case& c : cases) {
        SelectParams(c.network);
        // FutureDrift returns the latest allowed time rather than the allowance: main network,
        // height 1, time 1546887600 gives 1546887615.
        EXPECT_EQ(FutureDrift(c.nTime, c.nHeight), c.nTime + c.nDrift) << c.network << " " << c.nTime << " " << c.nHeight;
    }
}
