// Reading the wallet file back into a CWallet: ReadKeyValue decodes one record into the
// wallet and the scan's counters; CWalletDB::LoadWallet (declared in walletdb.h, built in
// walletload.cpp with ReorderTransactions and Recover) drives one cursor scan, decides
// the load status and repairs what older files left behind (obsolete transaction
// layouts, a stale "version", transactions and accounting entries without a position).
//
// A damaged record is tolerated where it can be: a key record that does not decode makes
// the wallet corrupt, any other record only a non-critical error, and the scan goes on
// so that every readable record is loaded and every error logged.
#ifndef QUARNEL_WALLETLOAD_H
#define QUARNEL_WALLETLOAD_H

#include "serialize.h"
#include "uint256.h"

#include <string>
#include <vector>

class CWallet;

// The counters and flags of one scan of a wallet file.
class CWalletScanState
{
public:
    // "key" records read ("wkey" not counted).
    unsigned int nPlainKeys = 0;
    // "ckey" records read.
    unsigned int nCryptedKeys = 0;
    // "keymeta" records read.
    unsigned int nKeyMetaRecords = 0;
    // An encrypted key was loaded.
    bool fSawCryptedKey = false;
    // A transaction or accounting entry without an order position was met; once set,
    // accounting entries are no longer decoded.
    bool fNeedsReorder = false;
    // The "version" record; 0 without one. 10300 is read as 300.
    int nStoredVersion = 0;
    // Transactions converted from an obsolete stored form, to be written back.
    std::vector<uint256> vTxToRewrite;
};

// The key record types: "key", "wkey", "mkey", "ckey". A failure in one of them makes the
// wallet corrupt.
bool IsKeyType(const std::string& strType);

// Decodes one record (its serialized key and value) into the wallet's memory and the
// scan state; nothing is written to the file. strType receives the record type (empty
// when even that does not decode). False when the record cannot be used; strErr may then
// hold the reason, and also holds a notice when an obsolete transaction form was
// converted (with true). Exceptions of the decoding never leave the function. A
// transaction that fails to decode or to check is left out of mapWallet. The caller
// holds pwallet->cs_wallet.
bool ReadKeyValue(CWallet* pwallet, CDataStream& ssKey, CDataStream& ssValue, CWalletScanState& wss, std::string& strType,
                  std::string& strErr);

#endif // QUARNEL_WALLETLOAD_H
