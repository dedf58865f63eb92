// A block as it arrives in a "block" message or through "submitblock": decoded from its
// network form, re-encoded to the same bytes, its header read alone, hashed, its merkle
// tree built and its context-free checks run (proof of work, merkle root and signature
// on and off, so that the checks behind them are reached too).
#include "test/fuzz/fuzz.h"

#include "blockaccept.h"
#include "core.h"
#include "serialize.h"
#include "utiltime.h"
#include "version.h"

#include <ios>

namespace {

void Init()
{
    SetMockTime(1700000000);
}

} // namespace

FUZZ_TARGET_INIT(block, Init)
{
    const char* pBegin = reinterpret_cast<const char*>(data);
    CDataStream ss(pBegin, pBegin + size, STREAM_NETWORK, PROTOCOL_VERSION);
    CBlock block;
    try {
        ss >> block;
    } catch (const std::ios_base::failure&) {
        return;
    }
    const size_t nRead = size - ss.size();
    CDataStream ssOut(STREAM_NETWORK, PROTOCOL_VERSION);
    ssOut << block;
    FUZZ_CHECK(ssOut.size() == nRead && memcmp(&ssOut[0], data, nRead) == 0);
    FUZZ_CHECK(::GetSerializeSize(block, STREAM_NETWORK, PROTOCOL_VERSION) == nRead);

    CDataStream ssHeader(pBegin, pBegin + size, STREAM_NETWORK | STREAM_HEADER_ONLY, PROTOCOL_VERSION);
    CBlock header;
    ssHeader >> header;
    FUZZ_CHECK(header.GetHash() == block.GetHash() && header.vtx.empty() && header.vchBlockSig.empty());

    (void)block.IsProofOfStake();
    (void)block.GetProofOfStake();
    (void)block.GetMaxTransactionTime();
    const uint256 hashMerkleRoot = block.BuildMerkleTree();
    FUZZ_CHECK(block.vtx.empty() == (hashMerkleRoot == uint256()));
    (void)block.ToString();
    (void)IsCanonicalBlockSignature(&block, true);
    (void)IsCanonicalBlockSignature(&block, false);
    (void)CheckBlockSignature(block);
    CBlock copy = block;
    (void)CheckBlock(copy, /*fCheckPOW=*/false, /*fCheckMerkleRoot=*/false, /*fCheckSig=*/false);
    copy.nDoSScore = 0;
    (void)CheckBlock(copy, /*fCheckPOW=*/true, /*fCheckMerkleRoot=*/true, /*fCheckSig=*/true);
}
