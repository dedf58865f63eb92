// Wallet encryption: a passphrase protects a random master key, the master key protects
// every private key. The key store (crypter.h) does the per-key work; here the wallet
// chooses the master key and the derivation's cost, and keeps its file in step: the
// switch from plain to encrypted keys is one database transaction, so a crash leaves the
// file wholly plain or wholly encrypted with its master key.
#include "wallet.h"

#include "db.h"
#include "random.h"
#include "util.h"
#include "utiltime.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>

unsigned int nDerivationMethodIndex = 0;

unsigned int DeriveIterationsFromDouble(double dCount)
{
    if (!std::isfinite(dCount))
        return 0;
    const double dTruncated = std::trunc(dCount);
    // The low 32 bits of the integer, also for values far beyond them.
    const double dLow = std::fmod(dTruncated, 4294967296.0);
    const int64_t nLow = (int64_t)dLow;
    return (unsigned int)(uint32_t)nLow;
}

unsigned int DeriveIterationsSecondRun(unsigned int nCount, int64_t nElapsedMillis)
{
    const unsigned int nProduct = nCount * 100u;
    const unsigned int nResult =
        DeriveIterationsFromDouble((nCount + (double)nProduct / (double)nElapsedMillis) * 0.5);
    return nResult < MIN_DERIVE_ITERATIONS ? MIN_DERIVE_ITERATIONS : nResult;
}

namespace {

// Milliseconds one derivation with these parameters takes; the result of the derivation
// does not matter here.
int64_t TimeDerivation(const SecureString& strPassphrase, const std::vector<unsigned char>& vchSalt,
                       unsigned int nRounds, unsigned int nMethod)
{
    CCrypter crypter;
    const int64_t nStart = GetTimeMillis();
    crypter.SetKeyFromPassphrase(strPassphrase, vchSalt, nRounds, nMethod);
    return GetTimeMillis() - nStart;
}

// Ends the process without its shutdown sequence: the keys are half converted in memory
// and nothing may write them anywhere.
[[noreturn]] void AbortEncryption(const char* pszWhat)
{
    LogPrintf("EncryptWallet() : %s; stopping at once\n", pszWhat);
    fflush(nullptr);
    _exit(1);
}

} // namespace

bool CWallet::EncryptWallet(const SecureString& strWalletPassphrase)
{
    if (IsCrypted())
        return false;

    CKeyingMaterial vMasterKey(WALLET_CRYPTO_KEY_SIZE);
    RandAddSeedPerfmon();
    GetRandBytes(vMasterKey.data(), WALLET_CRYPTO_KEY_SIZE);

    CMasterKey kMasterKey(nDerivationMethodIndex);
    RandAddSeedPerfmon();
    kMasterKey.vchKeySalt.resize(WALLET_CRYPTO_SALT_SIZE);
    GetRandBytes(kMasterKey.vchKeySalt.data(), WALLET_CRYPTO_SALT_SIZE);

    // Aim at about 100 ms per derivation on this machine.
    const unsigned int nMethod = kMasterKey.nDeriveMethod;
    int64_t nElapsed = TimeDerivation(strWalletPassphrase, kMasterKey.vchKeySalt, MIN_DERIVE_ITERATIONS, nMethod);
    kMasterKey.nDeriveIterations = DeriveIterationsFromDouble(2500000.0 / (double)nElapsed);
    nElapsed = TimeDerivation(strWalletPassphrase, kMasterKey.vchKeySalt, kMasterKey.nDeriveIterations, nMethod);
    kMasterKey.nDeriveIterations = DeriveIterationsSecondRun(kMasterKey.nDeriveIterations, nElapsed);
    LogPrintf("Encrypting Wallet with an nDeriveIterations of %i\n", kMasterKey.nDeriveIterations);

    {
        CCrypter crypter;
        if (!crypter.SetKeyFromPassphrase(strWalletPassphrase, kMasterKey.vchKeySalt, kMasterKey.nDeriveIterations,
                                          nMethod))
            return false;
        if (!crypter.Encrypt(vMasterKey, kMasterKey.vchEncryptedKey))
            return false;
    }

    {
        LOCK(cs_wallet);
        // Another caller may have encrypted meanwhile; encrypting twice would end the
        // process below.
        if (IsCrypted())
            return false;

        const unsigned int nMasterKeyId = ++nLastMasterKeyId;
        mapMasterKeyRecords[nMasterKeyId] = kMasterKey;

        if (fHasFile) {
            // Until the transaction carries the master key, nothing of it may stay: a
            // record the file never got would be written by a later passphrase change.
            auto fnForget = [&]() {
                mapMasterKeyRecords.erase(nMasterKeyId);
                nLastMasterKeyId--;
                delete pdbEncrypting;
                pdbEncrypting = nullptr;
            };
            try {
                pdbEncrypting = new CWalletDB(strFileName);
            } catch (const std::exception& e) {
                LogPrintf("EncryptWallet() : cannot open %s: %s\n", strFileName, e.what());
                fnForget();
                return false;
            }
            if (!pdbEncrypting->TxnBegin()) {
                LogPrintf("EncryptWallet() : cannot begin a database transaction\n");
                fnForget();
                return false;
            }
            // Keys committed without their master key could never be decrypted again.
            // The marker says that the file still holds the plain keys' erased bytes
            // until the rewrite below; a start that finds it rewrites the file first.
            if (!WriteMasterKeyRecord(*pdbEncrypting, nMasterKeyId, kMasterKey) ||
                !pdbEncrypting->Write(std::string(REWRITE_MARKER_KEY), 1)) {
                LogPrintf("EncryptWallet() : cannot write the master key: %s\n", pdbEncrypting->GetLastErrorText());
                pdbEncrypting->TxnAbort();
                fnForget();
                return false;
            }
        }

        {
            // Every record of the switch goes through the encryption's transaction.
            std::unique_ptr<HandleScope> scope;
            if (fHasFile)
                scope = std::make_unique<HandleScope>(*this, *pdbEncrypting);

            if (!EncryptKeys(vMasterKey)) {
                if (fHasFile)
                    pdbEncrypting->TxnAbort();
                AbortEncryption("encrypting the keys failed");
            }

            // Older readers could not read the encrypted keys.
            SetMinVersion(WALLET_FEATURE_ENCRYPTION, pdbEncrypting, true);

            // The pool's keys were made in the clear and sat in the file as such: a new
            // pool, made encrypted, replaces them in the same transaction, so that no
            // start after a crash hands out a key that was ever stored plain.
            if (!CCryptoKeyStore::Unlock(vMasterKey) || !NewKeyPool()) {
                if (fHasFile)
                    pdbEncrypting->TxnAbort();
                AbortEncryption("the new key pool could not be made");
            }
            Lock();

            if (fHasFile) {
                if (!pdbEncrypting->TxnCommit())
                    AbortEncryption("the database transaction did not commit");
            }
        }
        if (fHasFile) {
            delete pdbEncrypting;
            pdbEncrypting = nullptr;
        }

        // Berkeley DB leaves erased records' bytes in free pages; a fresh copy of the
        // file holds only what is live, and no marker.
        if (fHasFile && !CDB::Rewrite(strFileName))
            LogPrintf("EncryptWallet() : the rewrite of %s failed; it is done at the next start\n", strFileName);
    }

    NotifyLockStatusChanged(this);
    return true;
}

bool CWallet::Unlock(const SecureString& strWalletPassphrase)
{
    LOCK(cs_wallet);
    for (const auto& item : mapMasterKeyRecords) {
        const CMasterKey& kMasterKey = item.second;
        CCrypter crypter;
        if (!crypter.SetKeyFromPassphrase(strWalletPassphrase, kMasterKey.vchKeySalt, kMasterKey.nDeriveIterations,
                                          kMasterKey.nDeriveMethod))
            return false;
        CKeyingMaterial vMasterKey;
        if (!crypter.Decrypt(kMasterKey.vchEncryptedKey, vMasterKey))
            continue;
        if (CCryptoKeyStore::Unlock(vMasterKey))
            return true;
    }
    return false;
}

bool CWallet::ChangeWalletPassphrase(const SecureString& strOldWalletPassphrase,
                                     const SecureString& strNewWalletPassphrase)
{
    const bool fWasLocked = IsLocked();

    LOCK(cs_wallet);
    Lock();

    for (auto& item : mapMasterKeyRecords) {
        CMasterKey& kMasterKey = item.second;
        CKeyingMaterial vMasterKey;
        {
            CCrypter crypter;
            if (!crypter.SetKeyFromPassphrase(strOldWalletPassphrase, kMasterKey.vchKeySalt,
                                              kMasterKey.nDeriveIterations, kMasterKey.nDeriveMethod))
                return false;
            if (!crypter.Decrypt(kMasterKey.vchEncryptedKey, vMasterKey))
                return false;
        }
        if (!CCryptoKeyStore::Unlock(vMasterKey))
            continue;

        // The record changes only once its new form is complete and stored.
        CMasterKey kNewMasterKey = kMasterKey;
        const unsigned int nMethod = kNewMasterKey.nDeriveMethod;
        int64_t nElapsed =
            TimeDerivation(strNewWalletPassphrase, kNewMasterKey.vchKeySalt, kNewMasterKey.nDeriveIterations, nMethod);
        kNewMasterKey.nDeriveIterations =
            DeriveIterationsFromDouble((100.0 / (double)nElapsed) * kNewMasterKey.nDeriveIterations);
        nElapsed =
            TimeDerivation(strNewWalletPassphrase, kNewMasterKey.vchKeySalt, kNewMasterKey.nDeriveIterations, nMethod);
        kNewMasterKey.nDeriveIterations = DeriveIterationsSecondRun(kNewMasterKey.nDeriveIterations, nElapsed);
        LogPrintf("Wallet passphrase changed to an nDeriveIterations of %i\n", kNewMasterKey.nDeriveIterations);

        bool fOk;
        {
            CCrypter crypter;
            fOk = crypter.SetKeyFromPassphrase(strNewWalletPassphrase, kNewMasterKey.vchKeySalt,
                                               kNewMasterKey.nDeriveIterations, nMethod) &&
                  crypter.Encrypt(vMasterKey, kNewMasterKey.vchEncryptedKey);
        }
        // A record the file did not take would leave the file opening only with the old
        // passphrase while the wallet answers to the new one.
        if (fOk && fHasFile) {
            try {
                CWalletDB walletdb(strFileName);
                fOk = WriteMasterKeyRecord(walletdb, item.first, kNewMasterKey);
            } catch (const std::exception& e) {
                LogPrintf("ChangeWalletPassphrase() : cannot open %s: %s\n", strFileName, e.what());
                fOk = false;
            }
        }
        if (fOk)
            kMasterKey = kNewMasterKey;
        if (fWasLocked)
            Lock();
        return fOk;
    }
    return false;
}
