/*
 * Lets a test compare a node with itself across a restart: PictureOfTree is taken before StopNode
 * drops the tree, and again after loading. The file helpers work on raw bytes, so a block file can
 * be matched against BlockRecord output or damaged at a chosen offset. A failed ASSERT leaves just
 * the helper; the calling test runs on.
 */
#include "test/blockload_test_util.h"

namespace blockload_test {

void StopNode()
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

TreePicture PictureOfTree()
{
    // Held to the end, so that entries and chain globals describe the same moment.
    LOCK(cs_main);
    TreePicture picture;
    for (const std::pair<const uint256, CBlockIndex*>& item : mapBlockIndex) {
        const CBlockIndex* pindex = item.second;
        CDiskBlockIndex diskindex(pindex);
        CDataStream ss(STREAM_DISK, CLIENT_VERSION);
        ss << diskindex;
        // Neighbours are written as hashes because pointers would differ after a reload; "-"
        // stands for no neighbour.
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

std::vector<unsigned char> BlockRecord(const CBlock& block)
{
    // Serialized first because its length goes ahead of it: a 300-byte block gives a record of 4 +
    // 4 + 300 = 308 bytes.
    CDataStream ssBlock(STREAM_DISK, CLIENT_VERSION);
    ssBlock << block;
    CDataStream ssSize(STREAM_DISK, CLIENT_VERSION);
    ssSize << (unsigned int)ssBlock.size();
    std::vector<unsigned char> vch(Params().NetMagic(), Params().NetMagic() + 4);
    vch.insert(vch.end(), ssSize.begin(), ssSize.end());
    vch.insert(vch.end(), ssBlock.begin(), ssBlock.end());
    return vch;
}

void WriteFileBytes(const boost::filesystem::path& path, const std::vector<unsigned char>& vch)
{
    FILE* file = fopen(path.string().c_str(), "wb");
    ASSERT_NE(file, nullptr) << path.string();
    if (!vch.empty()) {
        ASSERT_EQ(fwrite(vch.data(), 1, vch.size(), file), vch.size());
    }
    fclose(file);
}

std::vector<unsigned char> ReadFileBytes(const boost::filesystem::path& path)
{
    std::vector<unsigned char> vch;
    FILE* file = fopen(path.string().c_str(), "rb");
    // A file that cannot be opened gives the same empty result as an empty one.
    if (!file)
        return vch;
    unsigned char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), file)) > 0)
        vch.insert(vch.end(), buf, buf + n);
    fclose(file);
    return vch;
}

void XorFileByte(const boost::filesystem::path& path, uint64_t nOffset, unsigned char chMask)
{
    FILE* file = fopen(path.string().c_str(), "r+b");
    ASSERT_NE(file, nullptr) << path.string();
    ASSERT_EQ(fseeko(file, (off_t)nOffset, SEEK_SET), 0);
    const int ch = fgetc(file);
    ASSERT_NE(ch, EOF);
    // fgetc moved one byte on, and C requires repositioning between a read and a write on the same
    // stream.
    ASSERT_EQ(fseeko(file, (off_t)nOffset, SEEK_SET), 0);
    fputc(ch ^ chMask, file);
    fclose(file);
}

boost::filesystem::path BlockFilePath(unsigned int nFile)
{
    // File 1 becomes blk0001.dat.
    return GetDataDir() / strprintf("blk%04u.dat", nFile);
}

} // namespace blockload_test
