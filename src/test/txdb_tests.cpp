// The block and transaction index database: records in their exact bytes, batches and
// what each object sees, the layout-version rule, loading the tree, damaged records.
#include "txdb-leveldb.h"

#include "bignum.h"
#include "blockload.h"
#include "chain.h"
#include "chainparams.h"
#include "core.h"
#include "pow.h"
#include "test/chain_test_util.h"
#include "test/reset_hooks.h"
#include "util.h"
#include "version.h"

#include <gtest/gtest.h>

#include <leveldb/db.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <fstream>
#include <ios>
#include <map>
#include <random>
#include <stdexcept>

using namespace chain_test;

namespace {

// Builds the expected bytes by shifting, so the result is little-endian whatever the byte order of
// the machine running the test. 70510 is 0x1136e, so LE32(70510) gives 6e 13 01 00, the bytes the
// version tests compare against.
std::string LE32(uint32_t n)
{
    std::string str(4, '\0');
    for (int i = 0; i < 4; i++)
        str[i] = (char)(n >> (8 * i));
    return str;
}

std::string LE64(uint64_t n)
{
    // The low half goes first, which makes the eight bytes little-endian as a whole:
    // 0x0102030405060708 becomes 08 07 06 05 04 03 02 01.
    return LE32((uint32_t)n) + LE32((uint32_t)(n >> 32));
}

std::string Raw(const uint256& hash)
{
    // The 32 bytes as they lie in the object, with no length in front. The printed form of a
    // uint256 runs the other way round: a hash written as 00...ff starts with the byte ff here.
    return std::string((const char*)hash.begin(), 32);
}

std::string Hex(const std::string& str)
{
    // Tests compare the hex form of keys and values rather than the bytes, so that a failed
    // comparison prints something readable.
    return HexStr(str.begin(), str.end());
}

// The writer's stream version, 160100, leads every index record.
const std::string VERSION_FIELD = LE32(160100);

// Adds raw access to the index underneath CTxDB. Tests write through CTxDB and check the bytes
// with Dump, or plant bytes with PutRaw and read them through CTxDB. Both helpers close the shared
// database first and leave it closed, so the next CTxDB constructed opens it anew.
class TxDBTest : public ChainTestingSetup
{
protected:
    boost::filesystem::path IndexDir() const { return NetDataDir() / "txleveldb"; }

    // Every record of the closed database, raw key to raw value.
    std::map<std::string, std::string> Dump()
    {
        // LevelDB locks its directory while a database is open, so the handle behind CTxDB has to
        // go before the Open below can succeed. The handle outlives the CTxDB objects, so ending
        // their scope is not enough.
        CloseTxDBForTests();
        std::map<std::string, std::string> mapRecords;
        leveldb::DB* pdb = nullptr;
        leveldb::Options options;
        leveldb::Status status = leveldb::DB::Open(options, IndexDir().string(), &pdb);
        // ASSERT macros return without a value and so cannot be used in a function that returns a
        // map. The failure is recorded here and the early return keeps a null pdb from being used.
        EXPECT_TRUE(status.ok()) << status.ToString();
        if (!status.ok())
            return mapRecords;
        std::unique_ptr<leveldb::Iterator> it(pdb->NewIterator(leveldb::ReadOptions()));
        for (it->SeekToFirst(); it->Valid(); it->Next())
            mapRecords[it->key().ToString()] = it->value().ToString();
        // LevelDB requires its iterators to be destroyed before the database they came from. Left
        // to the end of the function, the unique_ptr would release the iterator after the delete.
        it.reset();
        delete pdb;
        return mapRecords;
    }

    // Writes raw records straight into the closed database.
    void PutRaw(const std::map<std::string, std::string>& mapRecords, const std::vector<std::string>& vErase = {})
    {
        CloseTxDBForTests();
        leveldb::DB* pdb = nullptr;
        leveldb::Options options;
        // Lets a test plant records before a CTxDB has created the index. The directories are made
        // separately because LevelDB creates just the last level of its path.
        options.create_if_missing = true;
        boost::filesystem::create_directories(IndexDir());
        ASSERT_TRUE(leveldb::DB::Open(options, IndexDir().string(), &pdb).ok());
        for (const auto& item : mapRecords)
            ASSERT_TRUE(pdb->Put(leveldb::WriteOptions(), item.first, item.second).ok());
        // Erasing comes after the puts, so a key named in both arguments ends up absent.
        for (const std::string& strKey : vErase)
            ASSERT_TRUE(pdb->Delete(leveldb::WriteOptions(), strKey).ok());
        delete pdb;
    }

    void WriteFile(const boost::filesystem::path& path, const std::string& str)
    {
        std::ofstream file(path.string(), std::ios::binary | std::ios::trunc);
        file << str;
    }

    std::string ReadFile(const boost::filesystem::path& path)
    {
        std::ifstream file(path.string(), std::ios::binary);
        // A file that does not exist reads as an empty string, so comparing the result with
        // non-empty text also checks that the file is there.
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
};

// A string key is stored with its length in front: 7 for "version", 13 (0x0d) for "hashBestChain",
// 18 (0x12) for "bnBestInvalidTrust". The second argument counts that byte too, giving 8, 14 and
// 19.
const std::string KEY_VERSION("\x07version", 8);
const std::string KEY_BEST("\x0dhashBestChain", 14);
// The literal is split after \x12 because a hex escape takes in as many hex digits as follow, and
// the b of "bn" is one. KeyBlock splits its literal for the same reason.
const std::string KEY_INVALID("\x12" "bnBestInvalidTrust", 19);

std::string KeyTx(const uint256& hash)
{
    // A pair is stored as its two members back to back. The string brings its length byte and the
    // hash has a fixed size, so the key is 1 + 2 + 32 = 35 bytes.
    return std::string("\x02tx", 3) + Raw(hash);
}

std::string KeyBlock(const uint256& hash)
{
    // One length byte (0x0a, ten characters), the name and the hash: 1 + 10 + 32 = 43 bytes.
    return std::string("\x0a" "blockindex", 11) + Raw(hash);
}

TEST_F(TxDBTest, NewDatabaseGetsTheVersionRecord)
{
    {
        CTxDB txdb("cr+");
    }
    const std::map<std::string, std::string> mapRecords = Dump();
    ASSERT_EQ(mapRecords.size(), 1U);
    EXPECT_EQ(Hex(mapRecords.begin()->first), Hex(KEY_VERSION));
    EXPECT_EQ(Hex(mapRecords.begin()->second), "6e130100"); // 70510
}

// What waits for a commit runs after it, in its order, and only when the batch commits.
TEST_F(TxDBTest, ActionsQueuedForTheCommitRunOnlyAfterIt)
{
    std::vector<std::string> vRan;
    CTxDB txdb("cr+");
    // From here the write below is held in the batch, which is why the callback can tell a commit
    // from a mere write by looking through a second object.
    ASSERT_TRUE(txdb.TxnBegin());
    ASSERT_TRUE(txdb.WriteHashBestChain(uint256(1)));
    txdb.OnCommit([&] {
        // The batch is written by then: a second access object reads it.
        CTxDB txdbOther("r");
        uint256 hash;
        vRan.push_back(txdbOther.ReadHashBestChain(hash) && hash == uint256(1) ? "first, stored" : "first, not stored");
    });
    txdb.OnCommit([&] { vRan.push_back("second"); });
    // Queuing alone must not run anything; both callbacks wait for TxnCommit.
    EXPECT_TRUE(vRan.empty());
    ASSERT_TRUE(txdb.TxnCommit());
    EXPECT_EQ(vRan, (std::vector<std::string>{"first, stored", "second"}));

    // A discarded batch, and one dropped with its object, run nothing; a later commit
    // does not run what an earlier batch queued.
    vRan.clear();
    ASSERT_TRUE(txdb.TxnBegin());
    txdb.OnCommit([&] { vRan.push_back("discarded"); });
    ASSERT_TRUE(txdb.TxnDiscard());
    {
        CTxDB txdbDropped("r+");
        ASSERT_TRUE(txdbDropped.TxnBegin());
        txdbDropped.OnCommit([&] { vRan.push_back("dropped"); });
    }
    // An empty batch is committed on the same object whose earlier batch was discarded. If
    // TxnDiscard left its queue behind, "discarded" would run now.
    ASSERT_TRUE(txdb.TxnBegin());
    ASSERT_TRUE(txdb.TxnCommit());
    EXPECT_TRUE(vRan.empty());
}

TEST_F(TxDBTest, MissingDatabaseWithoutCreateFailsToOpen)
{
    try {
        CTxDB txdb("r+");
        FAIL() << "opened a missing database";
    } catch (const std::runtime_error& e) {
        // Position 0 means the message starts with this text. What follows it is left open and is
        // printed if the check fails.
        EXPECT_EQ(std::string(e.what()).find("init_blockindex(): error opening database environment "), 0U) << e.what();
    }
    // The next attempt is a fresh one.
    EXPECT_NO_THROW(CTxDB("cr+"));
}

TEST_F(TxDBTest, RecordsInTheirExactBytes)
{
    const uint256 hashBest("0x00000000000000000000000000000000000000000000000000000000000000ff");
    const uint256 txid("0x1111111111111111111111111111111111111111111111111111111111111122");
    {
        CTxDB txdb("cr+");
        EXPECT_TRUE(txdb.WriteHashBestChain(hashBest));
        EXPECT_TRUE(txdb.WriteBestInvalidTrust(CBigNum(0x80)));
        CTxIndex txindex(CDiskTxPos(1, 8, 89), 3);
        // Output 1 of three is marked as spent, so the expected record has a filled position
        // between two null ones and a mix-up in their order would show.
        txindex.vSpent[1] = CDiskTxPos(2, 16, 200);
        EXPECT_TRUE(txdb.UpdateTxIndex(txid, txindex));
    }
    const std::map<std::string, std::string> mapRecords = Dump();
    // Three records written above and the version record that creating the database adds.
    ASSERT_EQ(mapRecords.size(), 4U);
    ASSERT_EQ(mapRecords.count(KEY_BEST), 1U);
    EXPECT_EQ(Hex(mapRecords.at(KEY_BEST)), Hex(Raw(hashBest)));
    ASSERT_EQ(mapRecords.count(KEY_INVALID), 1U);
    // The value 0x80 takes two bytes, 80 00, after the length 02. The top bit of the last byte is
    // the sign, so without the extra zero byte the number would read as negative.
    EXPECT_EQ(Hex(mapRecords.at(KEY_INVALID)), "028000");

    ASSERT_EQ(KeyTx(txid).size(), 35U);
    ASSERT_EQ(mapRecords.count(KeyTx(txid)), 1U);
    const std::string strTxIndex = mapRecords.at(KeyTx(txid));
    // 4 bytes of version, 12 for the transaction's position, 1 for the count of outputs and 3 x 12
    // for their spent positions: 4 + 12 + 1 + 36 = 53.
    EXPECT_EQ(strTxIndex.size(), 53U);
    // A null position is stored in full, with nFile at 0xFFFFFFFF and the other two numbers at
    // zero, so an unspent output takes as much room as a spent one.
    const std::string strNull = LE32(0xFFFFFFFF) + LE32(0) + LE32(0);
    EXPECT_EQ(Hex(strTxIndex), Hex(VERSION_FIELD + LE32(1) + LE32(8) + LE32(89) + "\x03" + strNull + LE32(2) + LE32(16) + LE32(200) + strNull));
}

TEST_F(TxDBTest, BestInvalidTrustForms)
{
    struct Case {
        CBigNum bn;
        const char* pszHex;
    };
    // The form is a length byte and then the magnitude, lowest byte first. Zero is a length of 0
    // with nothing after it, 0x7f fits one byte, and 0x80 needs a zero byte to keep the sign bit
    // clear. For 1 << 255 that padding makes 33 bytes, hence the length 0x21.
    const Case cases[] = {
        {CBigNum(0), "00"},
        {CBigNum(1), "0101"},
        {CBigNum(0x7f), "017f"},
        {CBigNum(0x80), "028000"},
        {CBigNum(0x1234), "023412"},
        {CBigNum(1) << 255, "21" "0000000000000000000000000000000000000000000000000000000000000080" "00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszHex);
        {
            CTxDB txdb("cr+");
            ASSERT_TRUE(txdb.WriteBestInvalidTrust(c.bn));
            // Starts at 5, a value that none of the cases uses, so a read that reports success
            // without filling it in is caught.
            CBigNum bnRead(5);
            ASSERT_TRUE(txdb.ReadBestInvalidTrust(bnRead));
            EXPECT_TRUE(bnRead == c.bn);
        }
        EXPECT_EQ(Hex(Dump().at(KEY_INVALID)), c.pszHex);
    }
}

// A block index entry with every field set to a recognisable value.
CDiskBlockIndex MakeDiskIndex(bool fProofOfStake)
{
    CDiskBlockIndex disk;
    // The hashes repeat one byte but end in 01, so a record that stored them in the wrong byte
    // order would not match.
    disk.hashNextBlock = uint256("0x0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a01");
    disk.nFile = 2;
    disk.nBlockPos = 0x01020304;
    disk.nHeight = 3000;
    disk.nMint = 5 * COIN;
    disk.nMoneySupply = 0x0102030405060708LL;
    // 7 and 6 differ in the lowest bit, the one that marks proof of stake. A record with that bit
    // set carries prevoutStake and nStakeTime; one without it leaves them out.
    disk.nFlags = fProofOfStake ? 7 : 6;
    disk.nStakeModifier = 0x1122334455667788ULL;
    disk.nStakeModifierV2 = uint256("0x2222222222222222222222222222222222222222222222222222222222222201");
    if (fProofOfStake) {
        disk.prevoutStake = COutPoint(uint256("0x3333333333333333333333333333333333333333333333333333333333333301"), 4);
        disk.nStakeTime = 1546400100;
    }
    disk.hashProof = uint256("0x4444444444444444444444444444444444444444444444444444444444444401");
    disk.nVersion = 7;
    disk.hashPrevBlock = uint256("0x5555555555555555555555555555555555555555555555555555555555555501");
    disk.hashMerkleRoot = uint256("0x6666666666666666666666666666666666666666666666666666666666666601");
    disk.nTime = 1546400200;
    disk.nBits = 0x1b00ffff;
    disk.nNonce = 0xdeadbeef;
    return disk;
}

TEST_F(TxDBTest, BlockIndexRecordsInTheirExactBytes)
{
    for (bool fProofOfStake : {false, true}) {
        SCOPED_TRACE(fProofOfStake);
        // The database is closed before its directory is removed, so that the next CTxDB creates a
        // new one and the record of the previous round cannot be mistaken for this one's.
        UnloadBlockIndexForTests();
        CloseTxDBForTests();
        boost::filesystem::remove_all(IndexDir());
        const CDiskBlockIndex disk = MakeDiskIndex(fProofOfStake);
        {
            CTxDB txdb("cr+");
            ASSERT_TRUE(txdb.WriteBlockIndex(disk));
        }
        // A fresh record is keyed and stored with its header hash.
        CBlock header;
        // The hash is worked out from a separate CBlock with the same six header fields.
        // MakeDiskIndex sets no block hash, so a match shows that WriteBlockIndex derived both the
        // key and the stored hash from the header.
        header.nVersion = 7;
        header.hashPrevBlock = disk.hashPrevBlock;
        header.hashMerkleRoot = disk.hashMerkleRoot;
        header.nTime = disk.nTime;
        header.nBits = disk.nBits;
        header.nNonce = disk.nNonce;
        const uint256 hash = header.GetHash();

        const std::map<std::string, std::string> mapRecords = Dump();
        ASSERT_EQ(KeyBlock(hash).size(), 43U);
        ASSERT_EQ(mapRecords.count(KeyBlock(hash)), 1U);
        const std::string strValue = mapRecords.at(KeyBlock(hash));

        std::string strExpected = VERSION_FIELD + Raw(disk.hashNextBlock) + LE32(2) + LE32(0x01020304) + LE32(3000) +
                                  LE64(5 * COIN) + LE64(0x0102030405060708ULL) + LE32(disk.nFlags) +
                                  LE64(0x1122334455667788ULL) + Raw(disk.nStakeModifierV2);
        if (fProofOfStake)
            strExpected += Raw(disk.prevoutStake.hash) + LE32(4) + LE32(1546400100);
        strExpected += Raw(disk.hashProof) + LE32(7) + Raw(disk.hashPrevBlock) + Raw(disk.hashMerkleRoot) + LE32(1546400200) +
                       LE32(0x1b00ffff) + LE32(0xdeadbeef) + Raw(hash);
        // Without stake fields: version 4, next hash 32, file, position and height 12, mint and
        // supply 16, flags 4, the two modifiers 8 + 32, proof hash 32, header 80, own hash 32,
        // together 252. The stake outpoint (36) and time (4) add 40, giving 292.
        EXPECT_EQ(strValue.size(), fProofOfStake ? 292U : 252U);
        EXPECT_EQ(Hex(strValue), Hex(strExpected));

        // Read back; a proof-of-work record leaves the stake fields null.
        CDiskBlockIndex read;
        // Filled with values other than null, so the proof-of-work round passes only if reading
        // resets the fields that its record does not contain.
        read.prevoutStake = COutPoint(uint256(9), 9);
        read.nStakeTime = 9;
        CTxDB txdb("r");
        ASSERT_TRUE(txdb.Read(std::make_pair(std::string("blockindex"), hash), read));
        EXPECT_EQ(read.prevoutStake, disk.prevoutStake);
        EXPECT_EQ(read.prevoutStake.n, fProofOfStake ? 4U : 0xFFFFFFFFU);
        EXPECT_EQ(read.nStakeTime, disk.nStakeTime);
        EXPECT_EQ(read.hashBlock, hash);
        EXPECT_EQ(read.nMoneySupply, disk.nMoneySupply);
        EXPECT_EQ(read.hashNextBlock, disk.hashNextBlock);
    }
}

TEST_F(TxDBTest, TransactionIndexRecords)
{
    CTransaction tx;
    tx.nTime = 1546400000;
    tx.vin.push_back(CTxIn(uint256(5), 0));
    tx.vout.resize(3, CTxOut(COIN, CScript()));
    const uint256 txid = tx.GetHash();

    CTxDB txdb("cr+");
    EXPECT_FALSE(txdb.ContainsTx(txid));
    // Starts out with a position and one output, so the checks after the failed read show that
    // ReadTxIndex clears its result even when it finds nothing.
    CTxIndex txindex(CDiskTxPos(1, 1, 1), 1);
    EXPECT_FALSE(txdb.ReadTxIndex(txid, txindex));
    EXPECT_TRUE(txindex.IsNull());
    EXPECT_TRUE(txindex.vSpent.empty());

    ASSERT_TRUE(txdb.AddTxIndex(tx, CDiskTxPos(1, 8, 90), 12));
    EXPECT_TRUE(txdb.ContainsTx(txid));
    ASSERT_TRUE(txdb.ReadTxIndex(txid, txindex));
    EXPECT_EQ(txindex.pos, CDiskTxPos(1, 8, 90));
    // AddTxIndex makes one null entry for each of the transaction's three outputs; none is spent
    // yet.
    ASSERT_EQ(txindex.vSpent.size(), 3U);
    for (const CDiskTxPos& spent : txindex.vSpent)
        EXPECT_TRUE(spent.IsNull());

    txindex.vSpent[2] = CDiskTxPos(1, 500, 600);
    ASSERT_TRUE(txdb.UpdateTxIndex(txid, txindex));
    CTxIndex txindexRead;
    ASSERT_TRUE(txdb.ReadTxIndex(txid, txindexRead));
    EXPECT_EQ(txindexRead, txindex);

    ASSERT_TRUE(txdb.EraseTxIndex(tx));
    EXPECT_FALSE(txdb.ContainsTx(txid));
    EXPECT_FALSE(txdb.ReadTxIndex(txid, txindexRead));
    // Erasing what is not stored succeeds.
    EXPECT_TRUE(txdb.EraseTxIndex(tx));
}

TEST_F(TxDBTest, ReadDiskTxFollowsTheIndexIntoTheBlockFiles)
{
    CBlock block;
    block.nVersion = 7;
    // A very easy target that about half of all hashes meet, so the grinding below ends after a
    // few tries.
    block.nBits = 0x207fffff;
    CTransaction coinbase;
    coinbase.vin.push_back(CTxIn());
    coinbase.vin[0].scriptSig = CScript() << OP_1;
    coinbase.vout.push_back(CTxOut(COIN, CScript() << OP_TRUE));
    block.vtx.push_back(coinbase);
    // The header contains the merkle root, so it must be in place before the nonce is searched
    // for; setting it afterwards would change the hash and undo the work.
    block.hashMerkleRoot = block.BuildMerkleTree();
    GrindProofOfWork(block);
    unsigned int nFile = 0, nBlockPos = 0;
    ASSERT_TRUE(WriteBlockToDisk(block, nFile, nBlockPos, /*fSync=*/false));
    // The transaction's own position lies past the 80-byte header and the one-byte transaction
    // count: 80 + 1 = 81 bytes after the start of the block.
    const CDiskTxPos pos(nFile, nBlockPos, nBlockPos + 81);

    CTxDB txdb("cr+");
    const uint256 txid = coinbase.GetHash();
    CTransaction tx;
    EXPECT_FALSE(txdb.ReadDiskTx(txid, tx));
    EXPECT_TRUE(tx.vin.empty()); // reset first
    ASSERT_TRUE(txdb.AddTxIndex(coinbase, pos, 0));
    CTxIndex txindex;
    ASSERT_TRUE(txdb.ReadDiskTx(txid, tx, txindex));
    EXPECT_EQ(tx.GetHash(), txid);
    EXPECT_EQ(txindex.pos, pos);
    // Emptied so that the overload taking an outpoint has to fill it again, rather than pass on
    // what the previous read left.
    tx.SetNull();
    ASSERT_TRUE(txdb.ReadDiskTx(COutPoint(txid, 0), tx));
    EXPECT_EQ(tx.GetHash(), txid);

    // An index record pointing at the wrong bytes fails to read.
    ASSERT_TRUE(txdb.UpdateTxIndex(txid, CTxIndex(CDiskTxPos(nFile, nBlockPos, nBlockPos + 100000), 1)));
    EXPECT_FALSE(txdb.ReadDiskTx(COutPoint(txid, 0), tx, txindex));
}

TEST_F(TxDBTest, UndecodableValuesReadAsMissing)
{
    {
        // Creates the index with its version record, so the damaged values below sit in an
        // otherwise normal database.
        CTxDB txdb("cr+");
    }
    // A best-chain hash one byte short of 32, and a transaction record that ends after nFile, the
    // first of the three numbers of its position.
    PutRaw({{KEY_BEST, std::string(31, '\x01')}, {KeyTx(uint256(1)), VERSION_FIELD + LE32(1)}});
    CTxDB txdb("r");
    uint256 hash;
    EXPECT_FALSE(txdb.ReadHashBestChain(hash));
    CTxIndex txindex;
    EXPECT_FALSE(txdb.ReadTxIndex(uint256(1), txindex));
    // Extra bytes after a value are ignored.
    CloseTxDBForTests();
    PutRaw({{KEY_BEST, Raw(uint256(7)) + "xyz"}});
    CTxDB txdb2("r");
    ASSERT_TRUE(txdb2.ReadHashBestChain(hash));
    EXPECT_EQ(hash, uint256(7));
}

TEST_F(TxDBTest, BatchVisibility)
{
    const uint256 hashA(0xA), hashB(0xB), hashC(0xC), hashD(0xD);
    CTxDB txdb("cr+");
    // Written outside a batch, so hashA is in the database from the start. It is what the second
    // object must see and what must come back after each discard.
    ASSERT_TRUE(txdb.WriteHashBestChain(hashA));
    ASSERT_TRUE(txdb.UpdateTxIndex(hashC, CTxIndex(CDiskTxPos(1, 1, 1), 1)));

    struct Case {
        const char* name;
        std::vector<std::pair<bool, uint256>> vOps; // (erase, value to write)
        bool fFound;
        uint256 hashExpected;
    };
    const Case cases[] = {
        {"written in the batch reads from the batch", {{false, hashB}}, true, hashB},
        {"deleted in the batch reads as absent", {{true, uint256()}}, false, uint256()},
        {"written then deleted reads as absent", {{false, hashB}, {true, uint256()}}, false, uint256()},
        {"deleted then written reads the new value", {{true, uint256()}, {false, hashD}}, true, hashD},
        {"the last of several writes wins", {{false, hashB}, {false, hashD}, {false, hashC}}, true, hashC},
        {"untouched in the batch reads the database", {}, true, hashA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(txdb.TxnBegin());
        // An unrelated write in the same batch. It keeps the batch from being empty in the last
        // case and shows that a lookup goes by key, not by whatever the batch holds.
        ASSERT_TRUE(txdb.UpdateTxIndex(hashD, CTxIndex(CDiskTxPos(1, 2, 3), 2))); // some other key
        for (const std::pair<bool, uint256>& op : c.vOps) {
            if (op.first)
                ASSERT_TRUE(txdb.Erase(std::string("hashBestChain")));
            else
                ASSERT_TRUE(txdb.WriteHashBestChain(op.second));
        }
        uint256 hash;
        EXPECT_EQ(txdb.ReadHashBestChain(hash), c.fFound);
        if (c.fFound) {
            EXPECT_EQ(hash, c.hashExpected);
        }

        // Another object sees only the database.
        {
            // Shares the database but has no batch of its own, so it must still find hashA and
            // must not see the transaction record waiting in the other object's batch.
            CTxDB txdbOther("r");
            uint256 hashOther;
            ASSERT_TRUE(txdbOther.ReadHashBestChain(hashOther));
            EXPECT_EQ(hashOther, hashA);
            EXPECT_FALSE(txdbOther.ContainsTx(hashD));
        }
        EXPECT_TRUE(txdb.ContainsTx(hashD));
        // Discarding puts the database view back to hashA, which keeps the cases independent of
        // one another.
        ASSERT_TRUE(txdb.TxnDiscard());
        EXPECT_FALSE(txdb.ContainsTx(hashD));
        ASSERT_TRUE(txdb.ReadHashBestChain(hash));
        EXPECT_EQ(hash, hashA);
    }
}

TEST_F(TxDBTest, ExistsAndEraseThroughABatch)
{
    const uint256 hashC(0xC), hashE(0xE);
    CTxDB txdb("cr+");
    ASSERT_TRUE(txdb.UpdateTxIndex(hashC, CTxIndex(CDiskTxPos(1, 1, 1), 1)));
    ASSERT_TRUE(txdb.TxnBegin());
    ASSERT_TRUE(txdb.Erase(std::make_pair(std::string("tx"), hashC)));
    // The record reads as absent but still "exists": Exists asks the database when the
    // batch's last word on a key is a deletion.
    CTxIndex txindex;
    EXPECT_FALSE(txdb.ReadTxIndex(hashC, txindex));
    EXPECT_TRUE(txdb.ContainsTx(hashC));
    EXPECT_TRUE(txdb.Exists(std::make_pair(std::string("tx"), hashC)));
    // A key deleted in the batch and absent from the database does not exist.
    ASSERT_TRUE(txdb.Erase(std::make_pair(std::string("tx"), hashE)));
    // Both the batch and the database are asked here, and neither has the key. For hashC above,
    // the database still held the record and the answer was yes.
    EXPECT_FALSE(txdb.ContainsTx(hashE));
    // Written in the batch only: exists.
    ASSERT_TRUE(txdb.UpdateTxIndex(hashE, CTxIndex(CDiskTxPos(1, 1, 1), 1)));
    EXPECT_TRUE(txdb.ContainsTx(hashE));
    ASSERT_TRUE(txdb.TxnCommit());
    // The commit has carried out the deletion, so reading and existence agree again.
    EXPECT_FALSE(txdb.ContainsTx(hashC));
    EXPECT_TRUE(txdb.ContainsTx(hashE));
    // Erase of a key that is not stored.
    EXPECT_TRUE(txdb.Erase(std::make_pair(std::string("tx"), uint256(0x1234))));
}

TEST_F(TxDBTest, CommitWritesEverythingAtOnce)
{
    CTxDB txdb("cr+");
    ASSERT_TRUE(txdb.TxnBegin());
    for (unsigned int i = 1; i <= 200; i++)
        ASSERT_TRUE(txdb.UpdateTxIndex(uint256(i), CTxIndex(CDiskTxPos(1, i, i), i % 5)));
    // Deletions of keys 1001, 1003 up to 1199 are mixed into the batch. They match nothing and
    // must neither fail the commit nor disturb the 200 records written before them.
    for (unsigned int i = 1; i <= 200; i += 2)
        ASSERT_TRUE(txdb.Erase(std::make_pair(std::string("tx"), uint256(1000 + i)))); // keys never stored
    ASSERT_TRUE(txdb.WriteHashBestChain(uint256(200)));
    ASSERT_TRUE(txdb.TxnCommit());
    // A separate object has no batch to read from, so what it finds was really stored. The sizes i
    // % 5 include empty spent lists, as for i = 5.
    CTxDB txdbOther("r");
    for (unsigned int i = 1; i <= 200; i++) {
        CTxIndex txindex;
        ASSERT_TRUE(txdbOther.ReadTxIndex(uint256(i), txindex));
        EXPECT_EQ(txindex.pos, CDiskTxPos(1, i, i));
        EXPECT_EQ(txindex.vSpent.size(), i % 5);
    }
    // A new batch after a commit starts empty.
    ASSERT_TRUE(txdb.TxnBegin());
    uint256 hash;
    ASSERT_TRUE(txdb.ReadHashBestChain(hash));
    EXPECT_EQ(hash, uint256(200));
    EXPECT_TRUE(txdb.TxnDiscard());
}

TEST_F(TxDBTest, ObjectGoneWithAnOpenBatchWritesNothing)
{
    {
        CTxDB txdb("cr+");
        ASSERT_TRUE(txdb.TxnBegin());
        ASSERT_TRUE(txdb.WriteHashBestChain(uint256(3)));
    }
    // The earlier object was destroyed without TxnCommit, so its batch must be gone and no
    // best-chain record found.
    CTxDB txdb("r");
    uint256 hash;
    EXPECT_FALSE(txdb.ReadHashBestChain(hash));
}

#ifndef NDEBUG
TEST_F(TxDBTest, WritingThroughAReadOnlyObjectIsAProgrammingError)
{
    // The checks are asserts, which is why this test is left out when NDEBUG is defined. In the
    // threadsafe style the child process starts the test program afresh instead of continuing from
    // a fork, which matters with a library such as LevelDB that runs a background thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    {
        CTxDB txdb("cr+");
    }
    EXPECT_DEATH(
        {
            CTxDB txdb("r");
            txdb.WriteHashBestChain(uint256(1));
        },
        "Write called on database in read-only mode");
    EXPECT_DEATH(
        {
            CTxDB txdb("r");
            txdb.Erase(std::string("hashBestChain"));
        },
        "Erase called on database in read-only mode");
    // Opened for writing, so the read-only checks above cannot be what ends the process; a second
    // TxnBegin with a batch still open is.
    EXPECT_DEATH(
        {
            CTxDB txdb("r+");
            txdb.TxnBegin();
            txdb.TxnBegin();
        },
        "!activeBatch");
    EXPECT_DEATH(
        {
            CTxDB txdb("r+");
            txdb.TxnCommit();
        },
        "activeBatch");
}
#endif

//
// The layout version
//

class TxDBVersionTest : public TxDBTest
{
protected:
    // A database holding version nVersion (raw bytes strVersion when given), a
    // best-chain record, and block files 1, 2, 3 and 5.
    void Prepare(const std::string& strVersion)
    {
        {
            CTxDB txdb("cr+");
        }
        // The version record that CTxDB has just written is replaced with the bytes under test.
        // PutRaw leaves the database closed, so the next CTxDB constructed meets this version as
        // it opens.
        PutRaw({{KEY_VERSION, strVersion}, {KEY_BEST, Raw(uint256(1))}});
        // Number 4 is left out on purpose: the wipe walks up from 1 and stops at the first missing
        // file, so file 5 shows where it ended.
        for (unsigned int n : {1, 2, 3, 5})
            WriteFile(NetDataDir() / strprintf("blk%04u.dat", n), strprintf("file %u", n));
    }

    bool BlockFileExists(unsigned int n) { return boost::filesystem::exists(NetDataDir() / strprintf("blk%04u.dat", n)); }
};

TEST_F(TxDBVersionTest, OldVersionWipesIndexAndBlockFiles)
{
    // One below the current 70510, zero, a value that is negative as a signed number, a record cut
    // to two bytes and an empty one. The last two cannot be decoded and count as old. That differs
    // from a record that is absent, which wipes nothing.
    for (const std::string& strVersion : {LE32(70509), LE32(0), LE32(0x80000000), std::string("\x6e\x13", 2), std::string()}) {
        SCOPED_TRACE(Hex(strVersion));
        // An existing bootstrap.dat is kept by the wipe, so one left from the previous round would
        // satisfy the check below without this round having produced it.
        boost::filesystem::remove(NetDataDir() / "bootstrap.dat");
        Prepare(strVersion);
        CloseTxDBForTests();
        {
            CTxDB txdb("cr+");
            uint256 hash;
            EXPECT_FALSE(txdb.ReadHashBestChain(hash));
        }
        // The content shows that the first block file was kept under this name while the others
        // were deleted.
        EXPECT_EQ(ReadFile(NetDataDir() / "bootstrap.dat"), "file 1");
        EXPECT_FALSE(BlockFileExists(1));
        EXPECT_FALSE(BlockFileExists(2));
        EXPECT_FALSE(BlockFileExists(3));
        EXPECT_TRUE(BlockFileExists(5)); // beyond the first missing number
        const std::map<std::string, std::string> mapRecords = Dump();
        ASSERT_EQ(mapRecords.size(), 1U);
        EXPECT_EQ(Hex(mapRecords.at(KEY_VERSION)), "6e130100");
        boost::filesystem::remove(NetDataDir() / "blk0005.dat");
    }
}

TEST_F(TxDBVersionTest, ExistingBootstrapIsKept)
{
    WriteFile(NetDataDir() / "bootstrap.dat", "older bootstrap");
    Prepare(LE32(70509));
    CloseTxDBForTests();
    {
        CTxDB txdb("r+"); // the wipe reopens even without 'c'
    }
    EXPECT_EQ(ReadFile(NetDataDir() / "bootstrap.dat"), "older bootstrap");
    // With the name already taken, the first block file is deleted like the rest instead of being
    // renamed.
    EXPECT_FALSE(BlockFileExists(1));
    EXPECT_FALSE(BlockFileExists(2));
}

TEST_F(TxDBVersionTest, CurrentOrNewerVersionIsKept)
{
    for (int nVersion : {70510, 70511, 2000000000}) {
        SCOPED_TRACE(nVersion);
        Prepare(LE32(nVersion));
        CloseTxDBForTests();
        {
            CTxDB txdb("cr+");
            uint256 hash;
            EXPECT_TRUE(txdb.ReadHashBestChain(hash));
        }
        EXPECT_TRUE(BlockFileExists(1));
        EXPECT_TRUE(BlockFileExists(2));
        EXPECT_FALSE(boost::filesystem::exists(NetDataDir() / "bootstrap.dat"));
        // A newer version number stays as it was; opening does not lower it to 70510.
        EXPECT_EQ(Hex(Dump().at(KEY_VERSION)), Hex(LE32(nVersion)));
    }
}

TEST_F(TxDBVersionTest, MissingVersionIsWrittenOnlyWithCreate)
{
    {
        CTxDB txdb("cr+");
        ASSERT_TRUE(txdb.WriteHashBestChain(uint256(1)));
    }
    // Takes away the version record alone and leaves the best chain in place, so the two opens
    // below differ just in the mode they ask for.
    PutRaw({}, {KEY_VERSION});
    {
        CTxDB txdb("r+");
    }
    EXPECT_EQ(Dump().count(KEY_VERSION), 0U);
    {
        CTxDB txdb("cr+");
    }
    const std::map<std::string, std::string> mapRecords = Dump();
    EXPECT_EQ(Hex(mapRecords.at(KEY_VERSION)), "6e130100");
    EXPECT_EQ(mapRecords.count(KEY_BEST), 1U); // nothing wiped
}

TEST_F(TxDBVersionTest, ReadErrorOnTheVersionStopsAndDeletesNothing)
{
    // The version is the current one, so if it could be read this index would be accepted. What
    // follows is therefore caused by the read error alone.
    Prepare(LE32(70510));
    // Move the records into a table file, then cut that file short: the version can no
    // longer be read, which says nothing about its value.
    CloseTxDBForTests();
    {
        leveldb::DB* pdb = nullptr;
        leveldb::Options options;
        ASSERT_TRUE(leveldb::DB::Open(options, IndexDir().string(), &pdb).ok());
        // Null bounds cover the whole key range. Without this the records could still be in
        // LevelDB's log file, and cutting the table files would not touch them.
        pdb->CompactRange(nullptr, nullptr);
        delete pdb;
    }
    int nTables = 0;
    for (boost::filesystem::directory_iterator it(IndexDir()), end; it != end; ++it) {
        if (it->path().extension() == ".ldb") {
            // Ten bytes are fewer than the footer that ends a LevelDB table, so the file can no
            // longer be opened as one.
            boost::filesystem::resize_file(it->path(), 10);
            nTables++;
        }
    }
    // Guards the test itself: with no table file cut, the open below would succeed and the failure
    // would be blamed on the wrong thing.
    ASSERT_GT(nTables, 0);

    try {
        CTxDB txdb("cr+");
        FAIL() << "opened an index whose version cannot be read";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).find("init_blockindex(): error reading the index version "), 0U) << e.what();
    }
    // An old version would have led to a wipe. Here the index directory and the block files must
    // survive, since the version is unknown rather than old.
    EXPECT_TRUE(boost::filesystem::exists(IndexDir()));
    EXPECT_TRUE(BlockFileExists(1));
    EXPECT_TRUE(BlockFileExists(2));
    EXPECT_FALSE(boost::filesystem::exists(NetDataDir() / "bootstrap.dat"));
}

//
// Loading the block tree
//

class TxDBLoadTest : public TxDBTest
{
protected:
    // Entries filed under their real header hashes, the first being the network's
    // genesis block; every third block after the first few is proof of stake.
    std::vector<CBlockIndex*> BuildHeaderChain(int nBlocks, CBlockIndex* pfork = nullptr, unsigned int nBranch = 0)
    {
        std::vector<CBlockIndex*> vChain;
        CBlockIndex* pprev = pfork;
        // Without pfork the chain starts at height 0 with genesis; with it, one above the fork.
        // BuildHeaderChain(5, vMain[30], 1) makes heights 31 to 35.
        for (int i = pfork ? pfork->nHeight + 1 : 0; i < (pfork ? pfork->nHeight + 1 : 0) + nBlocks; i++) {
            CBlock header;
            if (i == 0) {
                header = Params().GenesisBlock();
                header.vtx.clear();
            } else {
                header.nVersion = 7;
                header.hashPrevBlock = pprev->GetBlockHash();
                // The merkle root depends on the height and the branch, so blocks at equal heights
                // on two branches get different hashes and do not collide in mapBlockIndex.
                header.hashMerkleRoot = TestBlockHash(i, nBranch);
                header.nTime = 1546400000 + 64 * i + nBranch;
                header.nBits = (i % 3 == 0) ? 0x1b00ffff : 0x207fffff;
                header.nNonce = i;
            }
            // Proof of stake falls on heights 6, 9, 12 and so on. The entry's header fields are
            // copied below because it is filed under the hash made from them, which must come out
            // the same after a load.
            CBlockIndex* pindex = AddIndexEntry(header.GetHash(), pprev, header.nTime, header.nBits,
                                                i > 3 && i % 3 == 0);
            pindex->nVersion = header.nVersion;
            pindex->hashMerkleRoot = header.hashMerkleRoot;
            pindex->nNonce = header.nNonce;
            pindex->nFile = 1;
            pindex->nBlockPos = 8 + 1000 * i;
            pindex->nMint = i * COIN;
            // The sum of the mints so far: block i mints i coins, so at height 3 the supply is 1 +
            // 2 + 3 = 6, and 3 * 4 / 2 gives the same.
            pindex->nMoneySupply = (int64_t)i * (i + 1) / 2 * COIN;
            pindex->nStakeModifier = 0x1000 + i;
            pindex->nStakeModifierV2 = TestBlockHash(i, 77);
            pindex->hashProof = TestBlockHash(i, 55);
            pprev = pindex;
            vChain.push_back(pindex);
        }
        return vChain;
    }

    void WriteTree(const uint256& hashBest)
    {
        CTxDB txdb("cr+");
        ASSERT_TRUE(txdb.TxnBegin());
        for (const auto& item : mapBlockIndex)
            ASSERT_TRUE(txdb.WriteBlockIndex(CDiskBlockIndex(item.second)));
        // A zero hash means that no best-chain record is written, which the tests of an index
        // without one rely on.
        if (hashBest != uint256()) {
            ASSERT_TRUE(txdb.WriteHashBestChain(hashBest));
        }
        ASSERT_TRUE(txdb.TxnCommit());
    }

    // Whatever the load built, field by field, against the copy taken before.
    struct Snapshot {
        // Neighbours are kept as hashes, not pointers, because unloading discards the entries and
        // a load builds new ones at other addresses.
        uint256 hash, hashPrev, hashNext, nCumulativeTrust, nStakeModifierV2, hashProof, hashMerkleRoot;
        unsigned int nFile, nBlockPos, nFlags, nStakeTime, nTime, nBits, nNonce;
        int nHeight, nVersion;
        int64_t nMint, nMoneySupply;
        uint64_t nStakeModifier;
        COutPoint prevoutStake;
        // A field added to Snapshot has to be compared here as well, or a load that gets it wrong
        // would go unnoticed.
        bool operator==(const Snapshot& o) const
        {
            return hash == o.hash && hashPrev == o.hashPrev && hashNext == o.hashNext && nCumulativeTrust == o.nCumulativeTrust &&
                   nStakeModifierV2 == o.nStakeModifierV2 && hashProof == o.hashProof && hashMerkleRoot == o.hashMerkleRoot &&
                   nFile == o.nFile && nBlockPos == o.nBlockPos && nFlags == o.nFlags && nStakeTime == o.nStakeTime &&
                   nTime == o.nTime && nBits == o.nBits && nNonce == o.nNonce && nHeight == o.nHeight && nVersion == o.nVersion &&
                   nMint == o.nMint && nMoneySupply == o.nMoneySupply && nStakeModifier == o.nStakeModifier &&
                   prevoutStake == o.prevoutStake;
        }
    };

    static std::map<uint256, Snapshot> TakeSnapshot()
    {
        std::map<uint256, Snapshot> map;
        for (const auto& item : mapBlockIndex) {
            const CBlockIndex* p = item.second;
            Snapshot s;
            s.hash = item.first;
            s.hashPrev = p->pprev ? p->pprev->GetBlockHash() : uint256();
            s.hashNext = p->pnext ? p->pnext->GetBlockHash() : uint256();
            s.nCumulativeTrust = p->nCumulativeTrust;
            s.nStakeModifierV2 = p->nStakeModifierV2;
            s.hashProof = p->hashProof;
            s.hashMerkleRoot = p->hashMerkleRoot;
            s.nFile = p->nFile;
            s.nBlockPos = p->nBlockPos;
            s.nFlags = p->nFlags;
            s.nStakeTime = p->nStakeTime;
            s.nTime = p->nTime;
            s.nBits = p->nBits;
            s.nNonce = p->nNonce;
            s.nHeight = p->nHeight;
            s.nVersion = p->nVersion;
            s.nMint = p->nMint;
            s.nMoneySupply = p->nMoneySupply;
            s.nStakeModifier = p->nStakeModifier;
            s.prevoutStake = p->prevoutStake;
            // Also checks that the entry is filed under its own hash, so taking a snapshot after a
            // load tests the map keys along with the fields.
            EXPECT_EQ(p->GetBlockHash(), item.first);
            map[item.first] = s;
        }
        return map;
    }
};

// The chain's loader of the tree, run as start-up runs it.
static bool LoadTree(CTxDB& txdb)
{
    LOCK(cs_main);
    // Returns false when the records do not fit together, but a record that cannot be decoded
    // comes out as an exception, so callers have to expect both.
    return LoadBlockTree(txdb);
}

TEST_F(TxDBLoadTest, EmptyIndexLoadsNothing)
{
    CTxDB txdb("cr+");
    // No block records at all is a fresh start and succeeds. A single stored block is enough to
    // make a missing best chain an error, as the next test shows.
    EXPECT_TRUE(LoadTree(txdb));
    EXPECT_TRUE(mapBlockIndex.empty());
    EXPECT_EQ(pindexBest, nullptr);
    EXPECT_EQ(nBestHeight, -1);
}

TEST_F(TxDBLoadTest, GenesisWithoutBestChainFails)
{
    BuildHeaderChain(1);
    WriteTree(uint256());
    UnloadBlockIndexForTests();
    CTxDB txdb("r+");
    LogCapture capture;
    EXPECT_FALSE(LoadTree(txdb));
    EXPECT_TRUE(capture.Contains("ERROR: CTxDB::LoadBlockIndex() : hashBestChain not loaded\n"));
}

TEST_F(TxDBLoadTest, BestChainNotInTheIndexFails)
{
    BuildHeaderChain(3);
    // A hash that belongs to none of the three blocks, so the best-chain record is present and
    // readable but points nowhere.
    WriteTree(TestBlockHash(1000));
    UnloadBlockIndexForTests();
    CTxDB txdb("r+");
    LogCapture capture;
    EXPECT_FALSE(LoadTree(txdb));
    EXPECT_TRUE(capture.Contains("ERROR: CTxDB::LoadBlockIndex() : hashBestChain not found in the block index\n"));
}

TEST_F(TxDBLoadTest, TreeAndBestChainComeBack)
{
    std::vector<CBlockIndex*> vMain = BuildHeaderChain(40);
    std::vector<CBlockIndex*> vSide = BuildHeaderChain(5, vMain[30], 1); // a branch off height 30
    // Done before the snapshot and the write, so that the links to the next block are part of
    // both.
    SetTestBestChain(vMain.back());
    const std::map<uint256, Snapshot> mapBefore = TakeSnapshot();
    std::set<std::pair<COutPoint, unsigned int>> setStakeBefore;
    for (const auto& item : mapBlockIndex)
        if (item.second->IsProofOfStake())
            setStakeBefore.insert(std::make_pair(item.second->prevoutStake, item.second->nStakeTime));
    ASSERT_FALSE(setStakeBefore.empty());
    WriteTree(vMain.back()->GetBlockHash());
    {
        CTxDB txdb("r+");
        ASSERT_TRUE(txdb.WriteBestInvalidTrust(CBigNum(vSide.back()->nCumulativeTrust)));
    }
    // Copied out now because the entries behind vMain and vSide are gone once the index is
    // unloaded.
    const uint256 hashTip = vMain.back()->GetBlockHash();
    const uint256 nTrustTip = vMain.back()->nCumulativeTrust;
    const uint256 nTrustSide = vSide.back()->nCumulativeTrust;
    UnloadBlockIndexForTests();
    CloseTxDBForTests();

    CTxDB txdb("cr+");
    LogCapture capture;
    ASSERT_TRUE(LoadTree(txdb));
    // Forty blocks counted from height 0 put the tip at 39.
    EXPECT_TRUE(capture.Contains("LoadBlockIndex(): hashBestChain=" + hashTip.GetHex() + "  height=39  trust=" +
                                 CBigNum(nTrustTip).ToString() + "  date="));
    // Cumulative trust is not part of a stored record, so this equality also shows that the load
    // worked it out again for both branches.
    EXPECT_EQ(TakeSnapshot(), mapBefore);
    EXPECT_EQ(mapBlockIndex.size(), 45U);
    ASSERT_NE(pindexBest, nullptr);
    EXPECT_EQ(pindexBest->GetBlockHash(), hashTip);
    EXPECT_EQ(hashBestChain, hashTip);
    EXPECT_EQ(nBestHeight, 39);
    EXPECT_EQ(nBestChainTrust, nTrustTip);
    // Comes from the record written above. The side branch's trust simply serves as a value that
    // differs from the tip's.
    EXPECT_EQ(nBestInvalidTrust, nTrustSide);
    ASSERT_NE(pindexGenesisBlock, nullptr);
    EXPECT_EQ(pindexGenesisBlock->GetBlockHash(), Params().GenesisHash());
    EXPECT_EQ(setStakeSeen, setStakeBefore);
    EXPECT_EQ(FindBlockByHeight(20)->nHeight, 20);

    // Loading again changes nothing.
    EXPECT_TRUE(LoadTree(txdb));
    EXPECT_EQ(mapBlockIndex.size(), 45U);
}

TEST_F(TxDBLoadTest, KeyHashIsNotTrustedAndMissingNeighboursStayBlank)
{
    std::vector<CBlockIndex*> vChain = BuildHeaderChain(3);
    SetTestBestChain(vChain.back());
    const uint256 hashMiddle = vChain[1]->GetBlockHash();
    const uint256 hashWrongKey = TestBlockHash(123);
    {
        CTxDB txdb("cr+");
        ASSERT_TRUE(txdb.WriteBlockIndex(CDiskBlockIndex(vChain[0])));
        ASSERT_TRUE(txdb.WriteHashBestChain(hashMiddle));
        // The middle block filed under a wrong key; its successor has no record.
        CDiskBlockIndex diskMiddle(vChain[1]);
        // Called for its effect: the record ends with the block's hash, and plain Write stores the
        // object as it stands, unlike WriteBlockIndex, which works out the hash itself.
        diskMiddle.GetBlockHash();
        ASSERT_TRUE(txdb.Write(std::make_pair(std::string("blockindex"), hashWrongKey), diskMiddle));
    }
    const uint256 hashTip = vChain[2]->GetBlockHash();
    UnloadBlockIndexForTests();

    CTxDB txdb("r+");
    ASSERT_TRUE(LoadTree(txdb));
    // The entry is filed under the hash of the header in the record, so the key it was stored
    // under leaves no trace.
    EXPECT_EQ(mapBlockIndex.count(hashWrongKey), 0U);
    ASSERT_EQ(mapBlockIndex.count(hashMiddle), 1U);
    EXPECT_EQ(pindexBest, mapBlockIndex[hashMiddle]);
    EXPECT_EQ(nBestHeight, 1);
    // The tip is known just from the middle block's next-block hash. It gets an entry so that the
    // link has a target, but with no record to fill it, its fields stay zero.
    ASSERT_EQ(mapBlockIndex.count(hashTip), 1U);
    const CBlockIndex* pblank = mapBlockIndex[hashTip];
    EXPECT_EQ(pindexBest->pnext, pblank);
    EXPECT_EQ(pblank->nHeight, 0);
    EXPECT_EQ(pblank->nFile, 0U);
    EXPECT_EQ(pblank->nTime, 0U);
    EXPECT_EQ(pblank->pprev, nullptr);
    EXPECT_EQ(pblank->nCumulativeTrust, uint256());
    EXPECT_EQ(pblank->GetBlockHash(), hashTip);
}

TEST_F(TxDBLoadTest, PredecessorNotBelowItsSuccessorFailsTheLoad)
{
    std::vector<CBlockIndex*> vChain = BuildHeaderChain(4);
    SetTestBestChain(vChain.back());
    // The height is not part of the header, so the block's hash and key do not change; the only
    // thing wrong is that blocks 1 and 2 both claim height 1. A predecessor must be strictly
    // lower.
    vChain[2]->nHeight = 1; // same height as its predecessor
    WriteTree(vChain.back()->GetBlockHash());
    UnloadBlockIndexForTests();
    CTxDB txdb("r+");
    LogCapture capture;
    EXPECT_FALSE(LoadTree(txdb));
    EXPECT_TRUE(capture.Contains("follows a block at height 1")) << capture.Text();
}

TEST_F(TxDBLoadTest, UndecodableRecordRaises)
{
    BuildHeaderChain(2);
    WriteTree(uint256());
    UnloadBlockIndexForTests();
    // The 40 bytes cover the next-block hash, the file and the position (32 + 4 + 4), so decoding
    // runs out of data at the height.
    PutRaw({{KeyBlock(TestBlockHash(5)), VERSION_FIELD + std::string(40, '\x01')}});
    CTxDB txdb("r+");
    // There is no best-chain record either, which by itself would give false. The exception shows
    // that decoding the records comes first.
    EXPECT_THROW(LoadTree(txdb), std::ios_base::failure);
}

TEST_F(TxDBLoadTest, TheCheckOfRecentBlocksHasTheLastWord)
{
    // Header records only: the check of the recent blocks finds no block file to read.
    std::vector<CBlockIndex*> vChain = BuildHeaderChain(3);
    SetTestBestChain(vChain.back());
    WriteTree(vChain.back()->GetBlockHash());
    UnloadBlockIndexForTests();
    CloseTxDBForTests();
    LogCapture capture;
    EXPECT_FALSE(LoadBlockIndex(false));
    EXPECT_TRUE(capture.Contains("ERROR: LoadBlockIndex() : block.ReadFromDisk failed\n"));
    EXPECT_EQ(nBestHeight, 2); // the tree is loaded before the check runs
}

// Random damage to stored index records: reading and loading either fail cleanly or
// succeed; nothing crashes, nothing reads out of bounds.
TEST_F(TxDBLoadTest, RandomDamageFuzz)
{
    // A fixed seed makes the rounds repeatable. Adding, removing or moving a call to rng changes
    // the damage drawn from there on, and with it the counts given at the end.
    std::mt19937 rng(0x7d8b01);
    std::vector<CBlockIndex*> vChain = BuildHeaderChain(12);
    SetTestBestChain(vChain.back());
    std::vector<std::pair<uint256, std::string>> vRecords;
    for (const auto& item : mapBlockIndex) {
        CDataStream ss(STREAM_DISK, CLIENT_VERSION);
        CDiskBlockIndex disk(item.second);
        // Fills in the block's hash before the object is serialized, so the undamaged bytes match
        // what WriteBlockIndex would store.
        disk.GetBlockHash();
        ss << disk;
        vRecords.push_back(std::make_pair(item.first, ss.str()));
    }
    const uint256 hashTip = vChain.back()->GetBlockHash();
    CTxIndex txindexGood(CDiskTxPos(1, 8, 89), 4);
    txindexGood.vSpent[2] = CDiskTxPos(1, 500, 600);
    CDataStream ssTxIndex(STREAM_DISK, CLIENT_VERSION);
    ssTxIndex << txindexGood;
    const std::string strTxIndex = ssTxIndex.str();
    UnloadBlockIndexForTests();

    auto damage = [&](std::string str) {
        switch (rng() % 4) {
        case 0:
            // Overwrites one to six bytes at random places. The check for an empty string keeps
            // the modulus from being zero.
            for (unsigned int n = 1 + rng() % 6; n > 0 && !str.empty(); n--)
                str[rng() % str.size()] = (char)rng();
            break;
        case 1:
            // The new length runs from zero to the full size, so the record can vanish entirely or
            // stay as it was.
            str.resize(rng() % (str.size() + 1));
            break;
        case 2:
            // Inserts one to nine bytes of 0xff, which shifts the fields behind them. Where a
            // count is expected, 0xff announces an eight-byte number, so this also produces
            // absurdly large counts.
            str.insert(rng() % (str.size() + 1), std::string("\xff\xff\xff\xff\xff\xff\xff\xff\xff", 1 + rng() % 9));
            break;
        default:
            // Appends up to 49 copies of one byte. Extra bytes after a value are ignored on
            // reading, so this kind of damage may leave a record usable.
            str += std::string(rng() % 50, (char)rng());
        }
        return str;
    };
    // A memory stream serializes as its bytes alone, so it stores a raw value.
    auto raw = [](const std::string& str) { return CDataStream(str.data(), str.data() + str.size(), STREAM_DISK, CLIENT_VERSION); };

    CTxDB txdb("cr+");
    int nLoaded = 0, nFailed = 0, nThrown = 0;
    for (int nRound = 0; nRound < 100; nRound++) {
        // All records are written again in each round, about a third of them damaged, so damage
        // does not pile up from one round to the next.
        for (const auto& record : vRecords)
            ASSERT_TRUE(txdb.Write(std::make_pair(std::string("blockindex"), record.first), raw(rng() % 3 == 0 ? damage(record.second) : record.second)));
        ASSERT_TRUE(txdb.Write(std::string("hashBestChain"), raw(rng() % 4 == 0 ? damage(Raw(hashTip)) : Raw(hashTip))));
        // Damaged in every round and kept in a variable, because the check further down compares
        // what was read with these bytes.
        const std::string strTxIndexDamaged = damage(strTxIndex);
        ASSERT_TRUE(txdb.Write(std::make_pair(std::string("tx"), uint256(1)), raw(strTxIndexDamaged)));

        // Entries from the previous round would otherwise mix with this round's and hide what the
        // damage did.
        UnloadBlockIndexForTests();
        try {
            if (LoadTree(txdb)) {
                nLoaded++;
                // Whatever loaded is walkable.
                for (int nHeight = -1; nHeight <= std::min(nBestHeight, 20) + 1; nHeight++) {
                    const CBlockIndex* pindex = FindBlockByHeight(nHeight);
                    if (pindex) {
                        EXPECT_EQ(pindex->nHeight, nHeight);
                    }
                }
                if (pindexBest) {
                    CBlockLocator locator(pindexBest);
                    EXPECT_FALSE(locator.vBlockHashes.empty());
                }
            } else {
                nFailed++;
            }
        } catch (const std::exception&) {
            // Counts as a clean failure. Undecodable records raise std::ios_base::failure, which
            // is caught here with whatever else derives from std::exception.
            nThrown++;
        }

        CTxIndex txindex;
        if (txdb.ReadTxIndex(uint256(1), txindex)) {
            CDataStream ss(STREAM_DISK, CLIENT_VERSION);
            ss << txindex;
            // What was decoded must have come from the record, so writing it out again cannot take
            // more bytes than were stored. It may take fewer, since trailing bytes are ignored.
            ASSERT_LE(ss.size(), strTxIndexDamaged.size());
            // The version field is read and dropped; the rest reads back byte for byte.
            EXPECT_EQ(Hex(ss.str().substr(4)), Hex(strTxIndexDamaged.substr(4, ss.size() - 4)));
        }
    }
    // The damage was varied enough to reach every outcome (26, 11 and 63 of the 100 rounds).
    EXPECT_GT(nLoaded, 0);
    EXPECT_GT(nFailed, 0);
    EXPECT_GT(nThrown, 0);
}

} // namespace
