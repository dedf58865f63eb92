// What the wallet command families share: the account switch, account names, an
// account's receiving address and balance.
//
// Every function here works on the node's wallet (pwalletMain), which the caller has
// checked is loaded (the command table refuses wallet commands without one). The
// callers are command handlers, which run with cs_main and cs_wallet held by the
// dispatcher; the functions that read the wallet's maps assert that.
#ifndef QUARNEL_RPCWALLET_H
#define QUARNEL_RPCWALLET_H

#include "json.h"
#include "standard.h"

#include <cstdint>
#include <set>
#include <string>

class CTovisanAddress;
class CWalletDB;

// Throws the plain failure (code -1 over RPC) that switches the account commands off:
// unless -enableaccounts is on, and then unless -staking is off.
void accountingDeprecationCheck();

// The value's string; -11 "Invalid account name" for "*". A value that is no string
// throws the JSON type error.
std::string AccountFromValue(const json::Value& value);

// The address of the account's receiving key: its recorded key while no wallet output
// pays it (pay-to-key-hash) and fForceNew is off, else a key drawn from the pool for good,
// labelled with the account and recorded. -12 when the pool is empty and locked.
CTovisanAddress GetAccountAddress(const std::string& strAccount, bool fForceNew = false);

// The account's balance in base units: its receipts at nMinDepth or deeper on final,
// mature transactions, less everything it sent and paid in fees at any depth, plus its
// accounting entries. The first form reads the entries through walletdb.
int64_t GetAccountBalance(CWalletDB& walletdb, const std::string& strAccount, int nMinDepth);
int64_t GetAccountBalance(const std::string& strAccount, int nMinDepth);

// Adds every address-book destination labelled strAccount, own or not.
void GetAccountAddresses(const std::string& strAccount, std::set<CTxDestination>& setAddress);

// The lock-state checks (EnsureWalletIsUnlocked, HelpRequiringPassphrase) are in
// rpcserver.h with the wallet protection commands.

#endif // QUARNEL_RPCWALLET_H
