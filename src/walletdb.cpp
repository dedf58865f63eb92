#include "walletdb.h"

#include "core.h"
#include "crypter.h"
#include "hash.h"
#include "script.h"
#include "uint256.h"

#include <stdexcept>
#include <tuple>
#include <utility>

uint64_t nAccountingEntryNumber = 0;

//
// CAccountingEntry
//

std::string CAccountingEntry::StoredComment(int nType, int nVersion) const
{
    std::map<std::string, std::string> mapStored = mapEntryValues;
    WriteOrderPos(nOrderIndex, mapStored);

    std::string strComment = strEntryComment;
    if (!mapStored.empty() || !vExtraBytes.empty()) {
        CDataStream ss(nType, nVersion);
        ss.write("\0", 1);
        ss << mapStored;
        ss.write(vExtraBytes.data(), vExtraBytes.size());
        strComment.append(ss.str());
    }
    return strComment;
}

void CAccountingEntry::TakeStoredComment(const std::string& strComment, int nType, int nVersion)
{
    const size_t nSepPos = strComment.find('\0');
    mapEntryValues.clear();
    vExtraBytes.clear();
    if (nSepPos != std::string::npos) {
        CDataStream ss(strComment.data() + nSepPos + 1, strComment.data() + strComment.size(), nType, nVersion);
        ss >> mapEntryValues;
        vExtraBytes.assign(ss.begin(), ss.end());
    }
    ReadOrderPos(nOrderIndex, mapEntryValues);
    strEntryComment = strComment.substr(0, nSepPos);
    mapEntryValues.erase("n");
}

//
// CWalletDB
//

bool CWalletDB::WriteName(const std::string& strAddress, const std::string& strName)
{
    nWalletDBUpdated++;
    return Write(std::make_pair(std::string("name"), strAddress), strName);
}

bool CWalletDB::EraseName(const std::string& strAddress)
{
    nWalletDBUpdated++;
    return Erase(std::make_pair(std::string("name"), strAddress));
}

bool CWalletDB::WriteTx(const uint256& hash, const CWalletTx& wtx)
{
    nWalletDBUpdated++;
    return Write(std::make_pair(std::string("tx"), hash), wtx);
}

bool CWalletDB::EraseTx(const uint256& hash)
{
    nWalletDBUpdated++;
    return Erase(std::make_pair(std::string("tx"), hash));
}

bool CWalletDB::WriteKey(const CPubKey& vchPubKey, const CPrivKey& vchPrivKey, const CKeyMetadata& keyMeta)
{
    nWalletDBUpdated++;

    if (!Write(std::make_pair(std::string("keymeta"), vchPubKey), keyMeta, false))
        return false;

    // The loader checks the pair against this hash instead of deriving the public key.
    const uint256 hashCheck = Hash(vchPubKey.begin(), vchPubKey.end(), vchPrivKey.begin(), vchPrivKey.end());
    return Write(std::make_pair(std::string("key"), vchPubKey), std::make_pair(vchPrivKey, hashCheck), false);
}

bool CWalletDB::WriteCryptedKey(const CPubKey& vchPubKey, const std::vector<unsigned char>& vchCryptedSecret, const CKeyMetadata& keyMeta)
{
    nWalletDBUpdated++;

    if (!Write(std::make_pair(std::string("keymeta"), vchPubKey), keyMeta))
        return false;

    if (!Write(std::make_pair(std::string("ckey"), vchPubKey), vchCryptedSecret, false))
        return false;

    Erase(std::make_pair(std::string("key"), vchPubKey));
    Erase(std::make_pair(std::string("wkey"), vchPubKey));
    return true;
}

bool CWalletDB::WriteMasterKey(unsigned int nID, const CMasterKey& kMasterKey)
{
    nWalletDBUpdated++;
    return Write(std::make_pair(std::string("mkey"), nID), kMasterKey, true);
}

bool CWalletDB::WriteCScript(const uint160& hash, const CScript& redeemScript)
{
    nWalletDBUpdated++;
    return Write(std::make_pair(std::string("cscript"), hash), redeemScript, false);
}

bool CWalletDB::WriteBestBlock(const CBlockLocator& locator)
{
    nWalletDBUpdated++;
    return Write(std::string("bestblock"), locator);
}

bool CWalletDB::ReadBestBlock(CBlockLocator& locator)
{
    return Read(std::string("bestblock"), locator);
}

bool CWalletDB::WriteOrderPosNext(int64_t nOrderPosNext)
{
    nWalletDBUpdated++;
    return Write(std::string("orderposnext"), nOrderPosNext);
}

bool CWalletDB::WriteDefaultKey(const CPubKey& vchPubKey)
{
    nWalletDBUpdated++;
    return Write(std::string("defaultkey"), vchPubKey);
}

bool CWalletDB::ReadPool(int64_t nPool, CKeyPool& keypool)
{
    return Read(std::make_pair(std::string("pool"), nPool), keypool);
}

bool CWalletDB::WritePool(int64_t nPool, const CKeyPool& keypool)
{
    nWalletDBUpdated++;
    return Write(std::make_pair(std::string("pool"), nPool), keypool);
}

bool CWalletDB::ErasePool(int64_t nPool)
{
    nWalletDBUpdated++;
    return Erase(std::make_pair(std::string("pool"), nPool));
}

bool CWalletDB::WriteMinVersion(int nVersion)
{
    return Write(std::string("minversion"), nVersion);
}

bool CWalletDB::ReadAccount(const std::string& strAccount, CAccount& account)
{
    account.SetNull();
    return Read(std::make_pair(std::string("acc"), strAccount), account);
}

bool CWalletDB::WriteAccount(const std::string& strAccount, const CAccount& account)
{
    return Write(std::make_pair(std::string("acc"), strAccount), account);
}

bool CWalletDB::WriteAccountingEntry(uint64_t nAccEntryNum, const CAccountingEntry& acentry)
{
    return Write(std::make_tuple(std::string("acentry"), acentry.strAccountName, nAccEntryNum), acentry);
}

bool CWalletDB::WriteAccountingEntry(const CAccountingEntry& acentry)
{
    return WriteAccountingEntry(++nAccountingEntryNumber, acentry);
}

void CWalletDB::ListAccountCreditDebit(const std::string& strAccount, std::list<CAccountingEntry>& entries)
{
    const bool fAllAccounts = (strAccount == "*");

    Dbc* pcursor = GetCursor();
    if (!pcursor)
        throw std::runtime_error("CWalletDB::ListAccountCreditDebit() : cannot create DB cursor");
    // The cursor is closed on every way out, a record that does not decode included.
    struct CursorCloser {
        Dbc* p;
        ~CursorCloser() { p->close(); }
    } closer{pcursor};

    unsigned int fFlags = DB_SET_RANGE;
    while (true) {
        CDataStream ssKey(STREAM_DISK, CLIENT_VERSION);
        if (fFlags == DB_SET_RANGE)
            ssKey << std::make_tuple(std::string("acentry"), (fAllAccounts ? std::string() : strAccount), uint64_t(0));
        CDataStream ssValue(STREAM_DISK, CLIENT_VERSION);
        const int ret = ReadAtCursor(pcursor, ssKey, ssValue, fFlags);
        fFlags = DB_NEXT;
        if (ret == DB_NOTFOUND)
            break;
        if (ret != 0)
            throw std::runtime_error("CWalletDB::ListAccountCreditDebit() : error scanning DB");

        std::string strType;
        ssKey >> strType;
        if (strType != "acentry")
            break;
        CAccountingEntry acentry;
        ssKey >> acentry.strAccountName;
        if (!fAllAccounts && acentry.strAccountName != strAccount)
            break;

        ssValue >> acentry;
        ssKey >> acentry.nEntryNumber;
        entries.push_back(acentry);
    }
}

int64_t CWalletDB::GetAccountCreditDebit(const std::string& strAccount)
{
    std::list<CAccountingEntry> entries;
    ListAccountCreditDebit(strAccount, entries);

    int64_t nCreditDebit = 0;
    for (const CAccountingEntry& entry : entries)
        nCreditDebit += entry.nAmountMoved;
    return nCreditDebit;
}

// Declared for tests in test/reset_hooks.h.
void ResetBitdbForTests()
{
    bitdb.EnvShutdown();
    LOCK(bitdb.cs_db);
    bitdb.mapFileUseCount.clear();
    bitdb.mapDbHandles.clear();
    bitdb.fMockEnv = false;
    nWalletDBUpdated = 0;
    nAccountingEntryNumber = 0;
}
