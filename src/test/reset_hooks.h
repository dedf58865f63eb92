// The hooks through which tests and benchmarks put process-wide state back to what a
// fresh process has. They are defined in the files that own the state (named below) and
// declared only here: production code never calls them. A new hook goes here, next to
// its owner's others, with one line on what it resets.
#ifndef QUARNEL_TEST_RESET_HOOKS_H
#define QUARNEL_TEST_RESET_HOOKS_H

// util.cpp: the calling thread reads the -debug categories afresh at its next log line.
void ResetLogCategoriesForTests();

// timedata.cpp: forgets every clock sample, the known peers, the offset and the
// warning flag.
void TestOnlyResetTimeData();

// blockfile.cpp: the next record goes to the lowest file that is not full again.
void ResetBlockFilesForTests();

// txdb-leveldb.cpp: closes the shared index handle when one is open, so that the next
// CTxDB opens the index of the data directory then current. No CTxDB may be alive.
void CloseTxDBForTests();

// net.cpp: forgets which items were requested when.
void ClearAlreadyAskedForForTests();

// chain.cpp: frees every block index entry and resets the chain globals (chain.h) to
// their start-up values. Takes cs_main.
void ClearBlockTreeForTests();

// checkpoints.cpp: forgets the tip and time IsInitialBlockDownload last saw.
void ResetInitialBlockDownloadForTests();

// addblock.cpp: forgets the previous tip's coinbase, as after start-up.
void ResetAddToBlockIndexForTests();

// The whole chain state as at start-up: the block tree and its globals, the
// initial-download state and the block-file counter.
inline void UnloadBlockIndexForTests()
{
    ClearBlockTreeForTests();
    ResetInitialBlockDownloadForTests();
    ResetBlockFilesForTests();
}

#endif // QUARNEL_TEST_RESET_HOOKS_H
