// The wallet's part of start-up: checking the wallet database before the network is set
// up, and creating and loading the node's wallet (pwalletMain) after the block index.
// Both run on start-up's thread, before any thread of the node is started, and hold no
// lock while they report through InitError or InitWarning.
//
// What start-up does with the wallet besides these calls: it starts the flush thread
// (ThreadFlushWalletDB with the wallet file name, walletdb.h) in its thread group once
// the node runs, and shutdown flushes bitdb, records the best chain, closes bitdb,
// unregisters and deletes pwalletMain.
#ifndef QUARNEL_WALLETINIT_H
#define QUARNEL_WALLETINIT_H

#include "walletdb.h"

#include <string>

class CBlockIndex;
class CWallet;

// Sends "Verifying database integrity...", removes what copies cut short by a crash
// left (RemoveLeftoverTempFiles), opens bitdb on strDataDir (after a failed open, moves
// its "database" directory aside as "database.<unix time>.bak" and tries once more),
// runs the key-only recovery of the wallet file with -salvagewallet, and verifies an
// existing wallet file, rebuilding it from its salvage when damaged: a warning box that
// names the backup, and the same text in strMiscWarning (getinfo's "errors", the
// window's warning) for the rest of the run. False when start-up must stop, after an
// error box: a salvage that failed has put the original file back unchanged.
bool VerifyWalletDatabase(const std::string& strDataDir, const std::string& strWalletFile);

// The name of the backup that the salvage of this start made of the damaged wallet file
// ("wallet.<unix time>.bak"), or empty when no salvage ran: start-up then rescans the
// chain and repairs the salvaged records (RepairSalvagedWallet).
extern std::string strWalletSalvageBackup;

// After a salvage, once the chain has been rescanned into the wallet: salvage may bring
// back outdated records (spent flags, key-pool entries already handed out, an order
// counter below the transactions' positions). The spent flags of the wallet's
// transactions in the chain are set from the chain (as repairwallet does), a pool entry
// whose key is in use (the default key, an address-book entry, an output of a wallet
// transaction) leaves the pool, and the order counter passes every position. Takes
// cs_main, then cs_wallet.
void RepairSalvagedWallet(CWallet& wallet);

// Creates pwalletMain for strWalletFile and loads it, upgrades it (-upgradewallet, and
// always on a first run), gives a new wallet its default key with an empty label and the
// current best chain, and registers it for the chain's notifications. Load problems that
// start-up reports later are appended to strErrors, each ending in "\n"; a non-critical
// read error is a warning box. Returns the load status: on WALLET_LOAD_NEED_REWRITE
// start-up stops at once (the error box with strErrors is shown). pwalletMain stays set
// whatever the status, for shutdown to delete. A wallet that did not load
// (!IsWalletLoaded) is left as its file is: neither upgraded nor registered, and shutdown
// must not record the best chain in it either, since its file may belong to a newer
// program or be damaged, and a "bestblock" claiming blocks it never saw would skip them
// in a later rescan. Takes cs_main, then cs_wallet, as needed.
WalletLoadStatus LoadWalletAtStartup(const std::string& strWalletFile, std::string& strErrors);

// Where start-up's rescan of the chain for the wallet begins: the genesis block with
// -rescan, otherwise the block named by the wallet file's "bestblock" record, or the
// genesis block when that cannot be read. Null without a chain. The caller holds cs_main.
CBlockIndex* WalletRescanStart(const CWallet& wallet);

#endif // QUARNEL_WALLETINIT_H
