// Hard checkpoints (fixed block hashes at fixed heights), the rolling sync checkpoint
// 500 blocks below the tip that no branch may fork beneath, and the initial-download
// test. The tables are chosen per call: the main network's holds its deployed chain; the
// test and regression-test networks have empty ones of their own, so that a chain built
// for testing leaves initial download by the tip's age alone, may grow to any height and
// has every block-level signature checked.
#ifndef QUARNEL_CHECKPOINTS_H
#define QUARNEL_CHECKPOINTS_H

#include "chainparams.h"
#include "uint256.h"

#include <map>

class CBlockIndex;

namespace Checkpoints
{
typedef ::MapCheckpoints MapCheckpoints;

// Depth below the tip of the sync checkpoint.
static const int nSyncCheckpointSpan = 500;

// The main network's table (genesis, 13500, 29780; kept with the chain parameters), the
// test network's and the regression-test network's (both empty).
const MapCheckpoints& MainCheckpoints();
const MapCheckpoints& TestNetCheckpoints();
const MapCheckpoints& RegTestCheckpoints();
// The selected network's table.
const MapCheckpoints& GetCheckpoints();

// False only when the table has a checkpoint at nHeight and hash differs from it.
bool CheckHardened(int nHeight, const uint256& hash);

// The highest checkpoint height; 0 for an empty table.
int GetTotalBlocksEstimate();

// The entry of the highest checkpoint whose hash is in mapBlockIndex; null for none.
CBlockIndex* GetLastCheckpoint(const std::map<uint256, CBlockIndex*>& mapBlockIndex);

// The main-chain entry nSyncCheckpointSpan below the tip, or the earliest entry of a
// shorter chain; null without a tip. The caller holds cs_main.
const CBlockIndex* AutoSelectSyncCheckpoint();

// Whether a block at nHeight may join: it must lie above the sync checkpoint. The
// caller holds cs_main.
bool CheckSync(int nHeight);
} // namespace Checkpoints

// True while the node is still catching up: no tip, a tip below the checkpoint estimate,
// or a tip older than 8 hours seen for less than 15 seconds. Takes cs_main; any thread.
bool IsInitialBlockDownload();

// Whether a block written now is forced to stable storage: always once the node has
// caught up; during the initial download only every 500th height, since forcing every
// block would slow the download to a crawl and a crash costs at most 500 blocks, which
// are downloaded again. The caller holds cs_main.
bool IsBlockFileSyncDue();

#endif // QUARNEL_CHECKPOINTS_H
