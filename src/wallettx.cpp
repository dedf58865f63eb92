/*
 * Converts a wallet transaction between its members and the string map that goes into its stored
 * record. On writing, StoredExtraValues copies the extra values and adds the account, spent flags,
 * order position and smart time as text. On reading, TakeStoredExtraValues parses those entries
 * back into members and removes them from the map. It needs vout already filled, since the
 * fallback for missing spent flags is sized by it.
 */
#include "wallettx.h"

#include "strprintf.h"
#include "utilstrencodings.h"
#include "wallet.h"
#include "walletdb.h"

void WriteOrderPos(int64_t nOrderPos, std::map<std::string, std::string>& mapValue)
{
    if (nOrderPos == -1)
        return;
    mapValue["n"] = i64tostr(nOrderPos);
}

void ReadOrderPos(int64_t& nOrderPos, const std::map<std::string, std::string>& mapValue)
{
    const auto it = mapValue.find("n");
    if (it == mapValue.end()) {
        nOrderPos = -1;
        return;
    }
    nOrderPos = atoi64(it->second);
}

std::string ValueOf(const std::map<std::string, std::string>& mapValue, const char* key)
{
    const auto it = mapValue.find(key);
    return it == mapValue.end() ? std::string() : it->second;
}

void CWalletTx::Init(CWallet* pwalletIn)
{
    pwallet = pwalletIn;
    vSupportTx.clear();
    mapExtraValues.clear();
    vFormFields.clear();
    fReceivedAtTxTime = 0;
    nReceivedTime = 0;
    nSmartTime = 0;
    fFromThisWallet = 0;
    strSendingAccount.clear();
    vSpentFlags.clear();
    nOrderIndex = -1;
    ClearCaches();
    nDebitCache = 0;
    nCreditCache = 0;
    nAvailableCache = 0;
    nChangeCache = 0;
    fTrustedCache = false;
    // ClearCaches leaves the hash cache alone, so it is emptied here along with vSupportTx.
    vSupportHashCache.clear();
}

const std::vector<uint256>& CWalletTx::SupportHashes() const
{
    if (vSupportHashCache.size() != vSupportTx.size()) {
        vSupportHashCache.clear();
        vSupportHashCache.reserve(vSupportTx.size());
        for (const CMerkleTx& tx : vSupportTx)
            vSupportHashCache.push_back(tx.GetHash());
    }
    return vSupportHashCache;
}

std::map<std::string, std::string> CWalletTx::StoredExtraValues(char& fAnySpent) const
{
    std::map<std::string, std::string> mapStored = mapExtraValues;
    mapStored["fromaccount"] = strSendingAccount;

    std::string strSpent;
    strSpent.reserve(vSpentFlags.size());
    fAnySpent = 0;
    for (const char f : vSpentFlags) {
        // One character per flag: flags 1, 0, 1 become "101" and fAnySpent ends as 1.
        strSpent += (f ? '1' : '0');
        if (f)
            fAnySpent = 1;
    }
    // Stored even when empty, so that reading it back yields no flags instead of the
    // whole-transaction fallback.
    mapStored["spent"] = strSpent;

    WriteOrderPos(nOrderIndex, mapStored);
    if (nSmartTime)
        mapStored["timesmart"] = strprintf("%u", nSmartTime);
    return mapStored;
}

void CWalletTx::TakeStoredExtraValues(char fAnySpent)
{
    auto it = mapExtraValues.find("fromaccount");
    strSendingAccount = it == mapExtraValues.end() ? std::string() : it->second;

    it = mapExtraValues.find("spent");
    if (it == mapExtraValues.end()) {
        // Records from before per-output flags: one flag for the whole transaction.
        vSpentFlags.assign(vout.size(), fAnySpent);
    } else {
        vSpentFlags.clear();
        vSpentFlags.reserve(it->second.size());
        // Any character but '0' counts as spent; fAnySpent is ignored on this path.
        for (const char c : it->second)
            vSpentFlags.push_back(c != '0');
    }

    ReadOrderPos(nOrderIndex, mapExtraValues);

    it = mapExtraValues.find("timesmart");
    nSmartTime = it == mapExtraValues.end() ? 0 : (unsigned int)atoi64(it->second);

    // Erased only after the members above have been read from the map; "version" is dropped
    // without being read.
    for (const char* pszKey : {"fromaccount", "version", "spent", "n", "timesmart"})
        mapExtraValues.erase(pszKey);
}

bool CWalletTx::WriteToDisk()
{
    if (!pwallet)
        return false;
    if (CWalletDB* pwalletdb = pwallet->ActiveHandle())
        return pwalletdb->WriteTx(GetHash(), *this);
    // Without an active handle, a temporary one on the wallet's file serves this single write.
    return CWalletDB(pwallet->strFileName).WriteTx(GetHash(), *this);
}
