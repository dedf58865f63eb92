// The hooks through which tests and benchmarks put process-wide state back to what a
// fresh process has. They are defined in the files that own the state (named below) and
// declared only here: production code never calls them. A new hook goes here, next to
// its owner's others, with one line on what it resets.
#ifndef QUARNEL_TEST_RESET_HOOKS_H
#define QUARNEL_TEST_RESET_HOOKS_H

#include <string>

// util.cpp: the calling thread reads the -debug categories afresh at its next log line.
void ResetLogCategoriesForTests();

// netbase.cpp: every proxy entry and the name proxy back to unset.
void ResetProxiesForTests();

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

// net.cpp: empties the relay map and its expiry queue.
void ClearRelayForTests();

// net.cpp: forgets how many fault log lines each address had this minute (ResetNetForTests
// does it too, for tests that do not reset the whole layer).
void ClearPeerFaultLogForTests();

// net.cpp: the waits of the connection threads (CNetWaits, net.h); set before starting
// the threads.
struct CNetWaits;
void SetNetWaitsForTests(const CNetWaits& waits);

// net.cpp, with no network thread running: frees every peer, closes the listening
// sockets, forgets the outbound slots, one-shots, added nodes, the sync peer, the ban
// list, the request map and the waits.
void ResetNetForTests();

// netlocal.cpp: no local addresses, no network limited or reachable, discovery on.
void ResetLocalAddressesForTests();

// msgaddr.cpp: a new address relay salt on the next relay, and no daily refresh of the
// node's own address done yet.
void ResetAddressRelayForTests();

// msginv.cpp: the salt that decides which transactions wait for the trickle pass (zero:
// drawn afresh on next use).
class uint256;
void SetInventorySaltForTests(const uint256& hash);

// chain.cpp: frees every block index entry and resets the chain globals (chain.h) to
// their start-up values. Takes cs_main.
void ClearBlockTreeForTests();

// checkpoints.cpp: forgets the tip and time IsInitialBlockDownload last saw.
void ResetInitialBlockDownloadForTests();

// addblock.cpp: forgets the previous tip's coinbase, as after start-up.
void ResetAddToBlockIndexForTests();

// walletsync.cpp: the wallets' rebroadcast schedule as at process start.
void ResetResendScheduleForTests();

// walletdb.cpp: closes every open file handle and the environment (whatever uses them),
// forgets every file, and leaves bitdb as freshly constructed, so the next test can open
// it on another directory. No CDB may live across the call. Also zeroes the wallet
// file's write counter (db.cpp) and accounting entry number (walletdb.cpp).
void ResetBitdbForTests();

// db.cpp: after nAfter more successful record writes, erases and transaction commits,
// every later one fails with Berkeley DB's result nError, as on a full disk (ENOSPC);
// nAfter -1 ends that.
void FailDbWritesForTests(int nAfter, int nError);

// walletdb.cpp: lets the next ThreadFlushWalletDB run as the process's first.
void ResetFlushWalletDBForTests();
// walletdb.cpp: how many rounds the flush threads have begun in this process. A round
// sleeps, then looks at the wallet once; when the count has grown by two since a write,
// a whole round has looked at the wallet after it.
unsigned int FlushWalletDBRoundsForTests();

// staker.cpp: the stake search starts afresh at the next SignBlock, and the last search
// interval is 0.
void ResetStakeSearchForTests();

// rpcmining.cpp: forgets the work units, blocks and template of getwork, getworkex and
// getblocktemplate (they point into the block tree of the test that built them).
void ResetRPCMiningForTests();

// The whole chain state as at start-up: the block tree and its globals, the
// initial-download state and the block-file counter.
inline void UnloadBlockIndexForTests()
{
    ClearBlockTreeForTests();
    ResetInitialBlockDownloadForTests();
    ResetBlockFilesForTests();
}

// rpchttpserver.cpp: the "user:password" pair the server accepts, as StartRPCThreads sets
// it, without starting the server.
void SetRPCCredentialsForTests(const std::string& strUserColonPass);

#endif // QUARNEL_TEST_RESET_HOOKS_H
