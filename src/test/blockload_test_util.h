// Helpers for the tests of start-up loading and block import: stopping a node in the
// test process (index closed, tree and chain state forgotten) so that it can load again
// or another data directory can take its place, a comparable picture of the whole block
// tree, block records as block files hold them, and byte-level damage to files.
#ifndef QUARNEL_TEST_BLOCKLOAD_TEST_UTIL_H
#define QUARNEL_TEST_BLOCKLOAD_TEST_UTIL_H

#include "addblock.h"
#include "blockaccept.h"
#include "blockfile.h"
#include "chain.h"
#include "chainparams.h"
#include "checkpoints.h"
#include "core.h"
#include "serialize.h"
#include "test/reset_hooks.h"
#include "txdb-leveldb.h"
#include "txmempool.h"
#include "util.h"
#include "utilstrencodings.h"
#include "version.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace blockload_test {

// What survives a stop is only what the data directory holds: the index handle is
// closed and every in-memory trace of the chain goes.
inline void StopNode()
{
    CloseTxDBForTests();
    {
        LOCK(cs_main);
        ClearOrphanBlocks();
    }
    UnloadBlockIndexForTests();
    ResetAddToBlockIndexForTests();
    mempool.clear();
}

// Every entry of the tree in its stored form plus what loading derives (trust, links),
// and the chain globals: two nodes with equal pictures hold the same tree.
struct TreePicture {
    std::map<uint256, std::string> mapEntries;
    uint256 hashBest;
    int nHeight = -1;
    uint256 nTrust;
    uint256 hashGenesis;
    std::set<std::pair<COutPoint, unsigned int>> setStakes;

    bool operator==(const TreePicture& other) const
    {
        return mapEntries == other.mapEntries && hashBest == other.hashBest && nHeight == other.nHeight &&
               nTrust == other.nTrust && hashGenesis == other.hashGenesis && setStakes == other.setStakes;
    }
};

inline TreePicture PictureOfTree()
{
    LOCK(cs_main);
    TreePicture picture;
    for (const std::pair<const uint256, CBlockIndex*>& item : mapBlockIndex) {
        const CBlockIndex* pindex = item.second;
        CDiskBlockIndex diskindex(pindex);
        CDataStream ss(STREAM_DISK, CLIENT_VERSION);
        ss << diskindex;
        picture.mapEntries[item.first] = HexStr(ss.begin(), ss.end()) + " trust=" + pindex->nCumulativeTrust.GetHex() +
                                         " prev=" + (pindex->pprev ? pindex->pprev->GetBlockHash().GetHex() : "-") +
                                         " next=" + (pindex->pnext ? pindex->pnext->GetBlockHash().GetHex() : "-");
    }
    picture.hashBest = hashBestChain;
    picture.nHeight = nBestHeight;
    picture.nTrust = nBestChainTrust;
    picture.hashGenesis = pindexGenesisBlock ? pindexGenesisBlock->GetBlockHash() : uint256();
    picture.setStakes = setStakeSeen;
    return picture;
}

// One record as the block files hold it: message start, 32-bit size, disk encoding.
inline std::vector<unsigned char> BlockRecord(const CBlock& block)
{
    CDataStream ssBlock(STREAM_DISK, CLIENT_VERSION);
    ssBlock << block;
    CDataStream ssSize(STREAM_DISK, CLIENT_VERSION);
    ssSize << (unsigned int)ssBlock.size();
    std::vector<unsigned char> vch(Params().NetMagic(), Params().NetMagic() + 4);
    vch.insert(vch.end(), ssSize.begin(), ssSize.end());
    vch.insert(vch.end(), ssBlock.begin(), ssBlock.end());
    return vch;
}

inline void WriteFileBytes(const boost::filesystem::path& path, const std::vector<unsigned char>& vch)
{
    FILE* file = fopen(path.string().c_str(), "wb");
    ASSERT_NE(file, nullptr) << path.string();
    if (!vch.empty()) {
        ASSERT_EQ(fwrite(vch.data(), 1, vch.size(), file), vch.size());
    }
    fclose(file);
}

inline std::vector<unsigned char> ReadFileBytes(const boost::filesystem::path& path)
{
    std::vector<unsigned char> vch;
    FILE* file = fopen(path.string().c_str(), "rb");
    if (!file)
        return vch;
    unsigned char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), file)) > 0)
        vch.insert(vch.end(), buf, buf + n);
    fclose(file);
    return vch;
}

inline void XorFileByte(const boost::filesystem::path& path, uint64_t nOffset, unsigned char chMask = 0x01)
{
    FILE* file = fopen(path.string().c_str(), "r+b");
    ASSERT_NE(file, nullptr) << path.string();
    ASSERT_EQ(fseeko(file, (off_t)nOffset, SEEK_SET), 0);
    const int ch = fgetc(file);
    ASSERT_NE(ch, EOF);
    ASSERT_EQ(fseeko(file, (off_t)nOffset, SEEK_SET), 0);
    fputc(ch ^ chMask, file);
    fclose(file);
}

inline boost::filesystem::path BlockFilePath(unsigned int nFile)
{
    return GetDataDir() / strprintf("blk%04u.dat", nFile);
}

} // namespace blockload_test

#endif // QUARNEL_TEST_BLOCKLOAD_TEST_UTIL_H
