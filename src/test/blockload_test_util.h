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
void StopNode();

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

TreePicture PictureOfTree();

// One record as the block files hold it: message start, 32-bit size, disk encoding.
std::vector<unsigned char> BlockRecord(const CBlock& block);

void WriteFileBytes(const boost::filesystem::path& path, const std::vector<unsigned char>& vch);

std::vector<unsigned char> ReadFileBytes(const boost::filesystem::path& path);

void XorFileByte(const boost::filesystem::path& path, uint64_t nOffset, unsigned char chMask = 0x01);

boost::filesystem::path BlockFilePath(unsigned int nFile);

} // namespace blockload_test

#endif // QUARNEL_TEST_BLOCKLOAD_TEST_UTIL_H
