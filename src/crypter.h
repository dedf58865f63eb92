// Wallet-key encryption in two layers: a random 32-byte master key encrypts each
// private key (AES-256-CBC), and the master key is stored encrypted under a key derived
// from the user's passphrase. CCryptoKeyStore keeps only encrypted secrets once
// encrypted and decrypts them while it holds the master key (unlocked).
#ifndef QUARNEL_CRYPTER_H
#define QUARNEL_CRYPTER_H

#include "allocators.h"
#include "keystore.h"
#include "serialize.h"

#include <boost/signals2/signal.hpp>

#include <atomic>

const unsigned int WALLET_CRYPTO_KEY_SIZE = 32;
const unsigned int WALLET_CRYPTO_SALT_SIZE = 8;

// Secrets in transit: pages locked, wiped before release.
typedef std::vector<unsigned char, secure_allocator<unsigned char> > CKeyingMaterial;

// The wallet file's record of the master key encrypted under a passphrase-derived key,
// with the derivation parameters needed to rebuild that key.
//   nDeriveMethod 0: EVP_BytesToKey (AES-256-CBC, SHA-512) over passphrase and salt.
//   nDeriveMethod 1: scrypt rounds over passphrase and salt, then method 0 over the result.
class CMasterKey
{
public:
    std::vector<unsigned char> vchEncryptedKey;
    std::vector<unsigned char> vchKeySalt;
    unsigned int nDeriveMethod;
    unsigned int nDeriveIterations;
    // Room for further parameters; always empty and never read.
    std::vector<unsigned char> vchDeriveParams;

    IMPLEMENT_SERIALIZE(
        READWRITE(vchEncryptedKey);
        READWRITE(vchKeySalt);
        READWRITE(nDeriveMethod);
        READWRITE(nDeriveIterations);
        READWRITE(vchDeriveParams);)

    CMasterKey() : nDeriveMethod(1), nDeriveIterations(25000) {}

    // The wallet's derivation setting: index 1 is scrypt with 10000 rounds, anything
    // else EVP_BytesToKey with 25000 rounds.
    explicit CMasterKey(unsigned int nDerivationMethodIndex)
    {
        if (nDerivationMethodIndex == 1) {
            nDeriveMethod = 1;
            nDeriveIterations = 10000;
        } else {
            nDeriveMethod = 0;
            nDeriveIterations = 25000;
        }
    }
};

// One AES-256-CBC key and IV with PKCS#7 padding. The key and IV live in locked pages
// and are wiped when replaced, on failure and at the end. Not shared between threads.
class CCrypter
{
private:
    unsigned char chKey[WALLET_CRYPTO_KEY_SIZE];
    // The cipher uses the first 16 bytes; 32 are kept so an IV seed fits whole.
    unsigned char chIV[WALLET_CRYPTO_KEY_SIZE];
    bool fKeySet;

public:
    // Derives key and IV from a passphrase and an 8-byte salt with nRounds >= 1 rounds of
    // method 0 or 1 (see CMasterKey). False, with the key wiped, on any other input.
    bool SetKeyFromPassphrase(const SecureString& strKeyData, const std::vector<unsigned char>& chSalt,
                              unsigned int nRounds, unsigned int nDerivationMethod);
    // Both exactly 32 bytes, else false and nothing set.
    bool SetKey(const CKeyingMaterial& chNewKey, const std::vector<unsigned char>& chNewIV);
    // The ciphertext is the plaintext padded to the next multiple of 16 (always 1..16
    // bytes more). False without a key or when the library fails.
    bool Encrypt(const CKeyingMaterial& vchPlaintext, std::vector<unsigned char>& vchCiphertext) const;
    // False without a key, for a length that is not a multiple of 16 and for bad padding
    // (the usual sign of a wrong key).
    bool Decrypt(const std::vector<unsigned char>& vchCiphertext, CKeyingMaterial& vchPlaintext) const;

    void CleanKey();

    CCrypter();
    ~CCrypter();
    CCrypter(const CCrypter&) = delete;
    CCrypter& operator=(const CCrypter&) = delete;
};

// One private key's secret under the master key; the IV is the first 16 bytes of
// nIV, which callers set to the double SHA-256 of the key's encoded public key. A master
// key that is not 32 bytes (a locked store's empty one) makes both fail.
bool EncryptSecret(const CKeyingMaterial& vMasterKey, const CKeyingMaterial& vchPlaintext, const uint256& nIV,
                   std::vector<unsigned char>& vchCiphertext);
bool DecryptSecret(const CKeyingMaterial& vMasterKey, const std::vector<unsigned char>& vchCiphertext,
                   const uint256& nIV, CKeyingMaterial& vchPlaintext);

// Public key and its encrypted secret, filed under the key's identifier.
typedef std::map<CKeyID, std::pair<CPubKey, std::vector<unsigned char> > > CryptedKeyMap;

// A key store that is either plain (a CBasicKeyStore) or crypted. A crypted store holds
// only encrypted secrets; it is locked while it has no master key and unlocked while it
// holds one. The crypted state is never left. cs_KeyStore guards the flag, the master
// key and both maps. The wallet derives from this class and overrides AddKeyPubKey,
// AddCScript and AddCryptedKey to write its records; AddKeyPubKey and EncryptKeys reach
// AddCryptedKey through the virtual table while holding cs_KeyStore.
class CCryptoKeyStore : public CBasicKeyStore
{
private:
    CryptedKeyMap mapCryptedKeys;
    // Empty while locked.
    CKeyingMaterial vMasterKey;
    // Written under cs_KeyStore, read without it by IsCrypted.
    std::atomic<bool> fUseCrypto;

protected:
    // Makes a store that holds no plain key crypted; true when it is (or already was).
    bool SetCrypted();

    // Encrypts every plain key under vMasterKeyIn in identifier order. False when the
    // store is already crypted or holds encrypted keys, and at the first key that fails:
    // the store is then left half converted (crypted, the keys done so far encrypted,
    // every plain key still present) and the caller must not go on using it as if the
    // conversion had happened. On success the plain keys are gone and the store is
    // crypted and locked (the master key is not kept).
    bool EncryptKeys(CKeyingMaterial& vMasterKeyIn);

    // Takes the master key when it decrypts the first encrypted key (lowest identifier)
    // to exactly its stored public key; a crypted store without keys accepts any. A
    // store holding plain keys refuses. Fires NotifyLockStatusChanged on success only,
    // after releasing cs_KeyStore.
    bool Unlock(const CKeyingMaterial& vMasterKeyIn);

public:
    CCryptoKeyStore() : fUseCrypto(false) {}

    bool IsCrypted() const { return fUseCrypto; }
    bool IsLocked() const;
    // Forgets the master key and fires NotifyLockStatusChanged (also when already
    // locked). False only for a store that holds plain keys.
    bool Lock();

    // Stores a public key with its encrypted secret; false while plain keys exist.
    virtual bool AddCryptedKey(const CPubKey& vchPubKey, const std::vector<unsigned char>& vchCryptedSecret);
    // Plain store: keeps the key as is. Crypted: false while locked, else encrypts it
    // and calls AddCryptedKey.
    bool AddKeyPubKey(const CKey& key, const CPubKey& pubkey) override;
    bool HaveKey(const CKeyID& address) const override;
    // Crypted: decrypts with the master key; false while locked.
    bool GetKey(const CKeyID& address, CKey& keyOut) const override;
    // Crypted: the stored public key, so it works while locked.
    bool GetPubKey(const CKeyID& address, CPubKey& vchPubKeyOut) const override;
    void GetKeys(std::set<CKeyID>& setAddress) const override;

    // Fired on the calling thread after every Lock and successful Unlock, with no key
    // store lock held; receivers may take other locks.
    boost::signals2::signal<void(CCryptoKeyStore* wallet)> NotifyLockStatusChanged;
};

#endif // QUARNEL_CRYPTER_H
