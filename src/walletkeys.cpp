// The wallet's keys: generation with metadata, the overrides that write each key and
// script to the file, the loader's entry points, the key pool with its reserve, keep
// and return cycle, CReserveKey, and key birth times.
#include "walletkeys.h"

#include "base58.h"
#include "main.h"
#include "random.h"
#include "sign.h"
#include "util.h"
#include "utiltime.h"
#include "wallet.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

unsigned int GetKeyPoolTarget()
{
    return (unsigned int)std::max<int64_t>(GetArg("-keypool", DEFAULT_KEYPOOL_SIZE), 0);
}

//
// Keys and scripts
//

CPubKey CWallet::GenerateNewKey()
{
    AssertLockHeld(cs_wallet);
    const bool fCompressed = CanSupportFeature(WALLET_FEATURE_COMPRESSED_KEYS);

    RandAddSeedPerfmon();
    CKey secret;
    secret.MakeNewKey(fCompressed);

    // Older readers cannot read compressed keys.
    if (fCompressed)
        SetMinVersion(WALLET_FEATURE_COMPRESSED_KEYS);

    const CPubKey pubkey = secret.GetPubKey();
    const int64_t nCreationTime = GetTime();
    mapMetadata[pubkey.GetID()] = CKeyMetadata(nCreationTime);
    if (nFirstKeyTime == 0 || nCreationTime < nFirstKeyTime)
        nFirstKeyTime = nCreationTime;

    if (!AddKeyPubKey(secret, pubkey))
        throw std::runtime_error("CWallet::GenerateNewKey() : AddKey failed");
    return pubkey;
}

bool CWallet::AddKeyPubKey(const CKey& secret, const CPubKey& pubkey)
{
    // Before the key store's lock: an encrypted store calls AddCryptedKey under it.
    LOCK(cs_wallet);
    const CKeyID keyid = pubkey.GetID();
    const bool fHeld = HaveKey(keyid);
    if (!CCryptoKeyStore::AddKeyPubKey(secret, pubkey))
        return false;
    // What the wallet's transactions spend from it may have grown.
    InvalidateTrust();
    if (!fHasFile || IsCrypted())
        return true;
    // The callers derived pubkey from the key just before: the record's DER reuses it
    // instead of deriving it a second time (in the key's own form only).
    const CPrivKey vchPrivKey =
        pubkey.IsCompressed() == secret.IsCompressed() ? secret.GetPrivKey(pubkey) : secret.GetPrivKey();
    bool fWritten;
    if (CWalletDB* pwalletdb = ActiveHandle())
        fWritten = pwalletdb->WriteNewKey(pubkey, vchPrivKey, mapMetadata[keyid]);
    else
        fWritten = CWalletDB(strFileName).WriteNewKey(pubkey, vchPrivKey, mapMetadata[keyid]);
    if (!fWritten && !fHeld) {
        // A key the file did not take must not be held either: adding it again would
        // then find it present and report success, and a restart would lose it.
        LOCK(cs_KeyStore);
        mapKeys.erase(keyid);
        mapKeyPubKeys.erase(keyid);
    }
    return fWritten;
}

bool CWallet::AddCryptedKey(const CPubKey& vchPubKey, const std::vector<unsigned char>& vchCryptedSecret)
{
    LOCK(cs_wallet);
    if (!CCryptoKeyStore::AddCryptedKey(vchPubKey, vchCryptedSecret))
        return false;
    InvalidateTrust();
    if (!fHasFile)
        return true;
    const CKeyMetadata& metadata = mapMetadata[vchPubKey.GetID()];
    // Inside the encryption's database transaction while one runs.
    if (pdbEncrypting)
        return pdbEncrypting->WriteCryptedKey(vchPubKey, vchCryptedSecret, metadata);
    if (CWalletDB* pwalletdb = ActiveHandle())
        return pwalletdb->WriteCryptedKey(vchPubKey, vchCryptedSecret, metadata);
    return CWalletDB(strFileName).WriteCryptedKey(vchPubKey, vchCryptedSecret, metadata);
}

bool CWallet::AddCScript(const CScript& redeemScript)
{
    if (!CCryptoKeyStore::AddCScript(redeemScript))
        return false;
    InvalidateTrust();
    if (!fHasFile)
        return true;
    if (CWalletDB* pwalletdb = ActiveHandle())
        return pwalletdb->WriteCScript(Hash160(redeemScript), redeemScript);
    return CWalletDB(strFileName).WriteCScript(Hash160(redeemScript), redeemScript);
}

bool CWallet::LoadCryptedKey(const CPubKey& vchPubKey, const std::vector<unsigned char>& vchCryptedSecret)
{
    AssertLockHeld(cs_wallet);
    InvalidateTrust();
    return CCryptoKeyStore::AddCryptedKey(vchPubKey, vchCryptedSecret);
}

bool CWallet::LoadKeyMetadata(const CPubKey& pubkey, const CKeyMetadata& metadata)
{
    AssertLockHeld(cs_wallet);
    if (metadata.nCreationTime != 0 && (nFirstKeyTime == 0 || metadata.nCreationTime < nFirstKeyTime))
        nFirstKeyTime = metadata.nCreationTime;
    mapMetadata[pubkey.GetID()] = metadata;
    return true;
}

bool CWallet::LoadCScript(const CScript& redeemScript)
{
    AssertLockHeld(cs_wallet);
    // Such a script could never be pushed in a spending scriptSig; keeping it out of the
    // store keeps the address from counting as the wallet's.
    if (redeemScript.size() > MAX_SCRIPT_ELEMENT_SIZE) {
        const std::string strAddress = CTovisanAddress(CScriptID(Hash160(redeemScript))).ToString();
        LogPrintf("%s: Warning: This wallet contains a redeemScript of size %u which exceeds maximum size %i thus can "
                  "never be redeemed. Do not use address %s.\n",
                  "LoadCScript", redeemScript.size(), MAX_SCRIPT_ELEMENT_SIZE, strAddress);
        return true;
    }
    return CCryptoKeyStore::AddCScript(redeemScript);
}

//
// The key pool
//

int64_t CWallet::NextFreeKeyPoolIndex(int64_t nAfter) const
{
    AssertLockHeld(cs_wallet);
    int64_t nIndex = nAfter + 1;
    while (setReservedKeyPool.count(nIndex))
        nIndex++;
    return nIndex;
}

bool CWallet::NewKeyPool()
{
    LOCK(cs_wallet);
    // Inside the encryption's transaction (the active handle) while it runs.
    std::unique_ptr<CWalletDB> pwalletdbOwn;
    if (!ActiveHandle())
        pwalletdbOwn = std::make_unique<CWalletDB>(strFileName);
    CWalletDB& walletdb = pwalletdbOwn ? *pwalletdbOwn : *ActiveHandle();
    const HandleScope scope(*this, walletdb);
    for (const int64_t nIndex : setKeyPool)
        walletdb.ErasePool(nIndex);
    setKeyPool.clear();

    if (IsLocked())
        return false;

    const unsigned int nKeys = GetKeyPoolTarget();
    int64_t nIndex = 0;
    for (unsigned int i = 0; i < nKeys; i++) {
        nIndex = NextFreeKeyPoolIndex(nIndex);
        walletdb.WritePool(nIndex, CKeyPool(GenerateNewKey()));
        setKeyPool.insert(nIndex);
    }
    LogPrintf("CWallet::NewKeyPool wrote %d new keys\n", nKeys);
    return true;
}

bool CWallet::TopUpKeyPool(unsigned int nSize)
{
    LOCK(cs_wallet);
    if (IsLocked())
        return false;

    const uint64_t nTarget = (uint64_t)(nSize > 0 ? nSize : GetKeyPoolTarget()) + 1;
    if (setKeyPool.size() >= nTarget)
        return true;
    std::unique_ptr<CWalletDB> pwalletdbOwn;
    if (!ActiveHandle())
        pwalletdbOwn = std::make_unique<CWalletDB>(strFileName);
    CWalletDB& walletdb = pwalletdbOwn ? *pwalletdbOwn : *ActiveHandle();
    const HandleScope scope(*this, walletdb);
    while (setKeyPool.size() < nTarget) {
        // A large size can take hours; the node must still stop when asked, with what it
        // has written so far (the next top-up goes on from there).
        if (ShutdownRequested())
            return false;
        const int64_t nIndex = NextFreeKeyPoolIndex(setKeyPool.empty() ? 0 : *setKeyPool.rbegin());
        if (!walletdb.WritePool(nIndex, CKeyPool(GenerateNewKey())))
            throw std::runtime_error("TopUpKeyPool() : writing generated key failed");
        setKeyPool.insert(nIndex);
        LogPrintf("keypool added key %d, size=%u\n", nIndex, setKeyPool.size());
    }
    return true;
}

void CWallet::ReserveKeyFromKeyPool(int64_t& nIndex, CKeyPool& keypool)
{
    nIndex = -1;
    keypool.vchPubKey = CPubKey();
    LOCK(cs_wallet);
    if (!IsLocked())
        TopUpKeyPool();
    if (setKeyPool.empty())
        return;

    std::unique_ptr<CWalletDB> pwalletdbOwn;
    if (!ActiveHandle())
        pwalletdbOwn = std::make_unique<CWalletDB>(strFileName);
    CWalletDB& walletdb = pwalletdbOwn ? *pwalletdbOwn : *ActiveHandle();
    const int64_t nReserved = *setKeyPool.begin();
    setKeyPool.erase(setKeyPool.begin());
    if (!walletdb.ReadPool(nReserved, keypool))
        throw std::runtime_error("ReserveKeyFromKeyPool() : read failed");
    // An invalid key in the record is a damaged file: the store holds no key for it.
    if (!keypool.vchPubKey.IsValid() || !HaveKey(keypool.vchPubKey.GetID()))
        throw std::runtime_error("ReserveKeyFromKeyPool() : unknown key in key pool");

    setReservedKeyPool.insert(nReserved);
    nIndex = nReserved;
    LogPrintf("keypool reserve %d\n", nIndex);
}

bool CWallet::KeepKey(int64_t nIndex, std::string* pstrError)
{
    if (fHasFile) {
        CWalletDB* pwalletdb = ActiveHandle();
        std::unique_ptr<CWalletDB> pwalletdbOwn;
        if (!pwalletdb) {
            pwalletdbOwn = std::make_unique<CWalletDB>(strFileName);
            pwalletdb = pwalletdbOwn.get();
        }
        // A key handed out while its entry is still in the file would be handed out
        // again after the next start.
        if (!pwalletdb->ErasePool(nIndex)) {
            LogPrintf("keypool keep %d failed: %s\n", nIndex, pwalletdb->GetLastErrorText());
            if (pstrError)
                *pstrError = pwalletdb->GetLastErrorText();
            return false;
        }
    }
    ForgetReservedKey(nIndex);
    LogPrintf("keypool keep %d\n", nIndex);
    return true;
}

void CWallet::ForgetReservedKey(int64_t nIndex)
{
    // Only now may a new entry take the number: its record is gone.
    LOCK(cs_wallet);
    setReservedKeyPool.erase(nIndex);
}

void CWallet::ReturnKey(int64_t nIndex)
{
    {
        LOCK(cs_wallet);
        setReservedKeyPool.erase(nIndex);
        setKeyPool.insert(nIndex);
    }
    LogPrintf("keypool return %d\n", nIndex);
}

bool CWallet::GetKeyFromPool(CPubKey& result, std::string& strError)
{
    int64_t nIndex = 0;
    CKeyPool keypool;
    LOCK(cs_wallet);
    ReserveKeyFromKeyPool(nIndex, keypool);
    if (nIndex == -1) {
        if (IsLocked()) {
            strError = "the key pool is empty and the wallet is locked";
            return false;
        }
        result = GenerateNewKey();
        return true;
    }
    std::string strReason;
    if (!KeepKey(nIndex, &strReason)) {
        ReturnKey(nIndex);
        strError = "the key could not be taken out of the key pool in the wallet file (" + strReason + ")";
        return false;
    }
    result = keypool.vchPubKey;
    return true;
}

bool CWallet::GetKeyFromPool(CPubKey& result)
{
    std::string strError;
    return GetKeyFromPool(result, strError);
}

int64_t CWallet::GetOldestKeyPoolTime()
{
    int64_t nIndex = 0;
    CKeyPool keypool;
    ReserveKeyFromKeyPool(nIndex, keypool);
    if (nIndex == -1)
        return GetTime();
    ReturnKey(nIndex);
    return keypool.nTime;
}

int64_t CWallet::AddReserveKey(const CKeyPool& keypool)
{
    LOCK2(cs_main, cs_wallet);
    CWalletDB walletdb(strFileName);
    const int64_t nIndex = NextFreeKeyPoolIndex(setKeyPool.empty() ? 0 : *setKeyPool.rbegin());
    if (!walletdb.WritePool(nIndex, keypool))
        throw std::runtime_error("AddReserveKey() : writing added key failed");
    setKeyPool.insert(nIndex);
    return nIndex;
}

void CWallet::GetAllReserveKeys(std::set<CKeyID>& setAddress) const
{
    setAddress.clear();
    // The locks before the handle: a thread holding them may wait for the file to be
    // free (a rewrite).
    LOCK2(cs_main, cs_wallet);
    CWalletDB walletdb(strFileName);
    for (const int64_t nIndex : setKeyPool) {
        CKeyPool keypool;
        if (!walletdb.ReadPool(nIndex, keypool))
            throw std::runtime_error("GetAllReserveKeyHashes() : read failed");
        if (!keypool.vchPubKey.IsValid())
            throw std::runtime_error("GetAllReserveKeyHashes() : unknown key in key pool");
        const CKeyID keyID = keypool.vchPubKey.GetID();
        if (!HaveKey(keyID))
            throw std::runtime_error("GetAllReserveKeyHashes() : unknown key in key pool");
        setAddress.insert(keyID);
    }
}

//
// Key birth times
//

void CWallet::GetKeyBirthTimes(std::map<CKeyID, int64_t>& mapKeyBirth) const
{
    AssertLockHeld(cs_main);
    AssertLockHeld(cs_wallet);
    mapKeyBirth.clear();

    for (const auto& item : mapMetadata)
        if (item.second.nCreationTime != 0)
            mapKeyBirth[item.first] = item.second.nCreationTime;

    // Keys without a time start at a block safely below the tip (a reorganisation may
    // take the latest blocks away); an earlier block paying the key replaces it. Null
    // while no chain is loaded: then only a paying block gives a time.
    CBlockIndex* pindexMax = FindBlockByHeight(std::max(0, nBestHeight - 144));
    std::map<CKeyID, CBlockIndex*> mapKeyFirstBlock;
    std::set<CKeyID> setKeys;
    GetKeys(setKeys);
    for (const CKeyID& keyID : setKeys)
        if (mapKeyBirth.count(keyID) == 0)
            mapKeyFirstBlock[keyID] = pindexMax;
    if (mapKeyFirstBlock.empty())
        return;

    std::vector<CKeyID> vAffected;
    for (const auto& item : mapWallet) {
        const CWalletTx& wtx = item.second;
        std::map<uint256, CBlockIndex*>::const_iterator blit = mapBlockIndex.find(wtx.hashBlock);
        if (blit == mapBlockIndex.end() || !blit->second->IsInMainChain())
            continue;
        CBlockIndex* pindexTx = blit->second;
        for (const CTxOut& txout : wtx.vout) {
            vAffected.clear();
            ExtractAffectedKeys(*this, txout.scriptPubKey, vAffected);
            for (const CKeyID& keyID : vAffected) {
                std::map<CKeyID, CBlockIndex*>::iterator rit = mapKeyFirstBlock.find(keyID);
                if (rit != mapKeyFirstBlock.end() && (!rit->second || pindexTx->nHeight < rit->second->nHeight))
                    rit->second = pindexTx;
            }
        }
    }

    // Two hours for the clocks of the block's maker and the key's.
    for (const auto& item : mapKeyFirstBlock)
        if (item.second)
            mapKeyBirth[item.first] = item.second->GetBlockTime() - 7200;
}

//
// CReserveKey
//

bool CReserveKey::GetReservedKey(CPubKey& pubkey)
{
    if (nPoolIndex == -1) {
        CKeyPool keypool;
        pwalletOwner->ReserveKeyFromKeyPool(nPoolIndex, keypool);
        if (nPoolIndex != -1) {
            pubkeyReserved = keypool.vchPubKey;
        } else {
            const CPubKey pubkeyDefault = pwalletOwner->GetDefaultKey();
            if (!pubkeyDefault.IsValid())
                return false;
            LogPrintf("CReserveKey::GetReservedKey(): Warning: Using default key instead of a new key, top up your "
                      "keypool!\n");
            pubkeyReserved = pubkeyDefault;
        }
    }
    pubkey = pubkeyReserved;
    return true;
}

bool CReserveKey::KeepKey()
{
    // An entry whose record stays is still held, and goes back to the pool.
    if (nPoolIndex != -1 && !pwalletOwner->KeepKey(nPoolIndex))
        return false;
    nPoolIndex = -1;
    pubkeyReserved = CPubKey();
    return true;
}

void CReserveKey::KeptInFile()
{
    if (nPoolIndex != -1)
        pwalletOwner->ForgetReservedKey(nPoolIndex);
    nPoolIndex = -1;
    pubkeyReserved = CPubKey();
}

void CReserveKey::ReturnKey()
{
    if (nPoolIndex != -1)
        pwalletOwner->ReturnKey(nPoolIndex);
    nPoolIndex = -1;
    pubkeyReserved = CPubKey();
}
