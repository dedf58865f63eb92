/*
 * Encrypts secrets with AES-256-CBC and runs a key store whose private keys are kept encrypted
 * under one master key. CCrypter must be given a key, from a passphrase or as raw bytes, before it
 * encrypts or decrypts; EncryptSecret and DecryptSecret wrap it for a single secret. The store
 * moves from plain to crypted through SetCrypted or EncryptKeys. After that, Unlock tests and
 * keeps the master key, GetKey decrypts with it on demand, and Lock drops it. Methods call each
 * other while holding cs_KeyStore, so that lock has to be recursive.
 */
#include "crypter.h"

#include "scrypt.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>
#include <limits>
#include <memory>

namespace {

// Lets each early return in Encrypt and Decrypt release the context, key schedule included.
struct CipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
typedef std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter> CipherCtxPtr;

} // namespace

CCrypter::CCrypter() : fKeySet(false)
{
    // Locked before the first secret lands in them, for the crypter's whole life.
    LockObject(chKey);
    LockObject(chIV);
    CleanKey();
}

CCrypter::~CCrypter()
{
    // Wiped before unlocking, since an unlocked page may be swapped to disk with the key still in
    // it.
    CleanKey();
    UnlockObject(chKey);
    UnlockObject(chIV);
}

void CCrypter::CleanKey()
{
    // A plain memset on memory about to die may be optimized away; OPENSSL_cleanse is not.
    // Clearing fKeySet makes Encrypt and Decrypt refuse until another key is set.
    OPENSSL_cleanse(chKey, sizeof(chKey));
    OPENSSL_cleanse(chIV, sizeof(chIV));
    fKeySet = false;
}

bool CCrypter::SetKeyFromPassphrase(const SecureString& strKeyData, const std::vector<unsigned char>& chSalt,
                                    unsigned int nRounds, unsigned int nDerivationMethod)
{
    // Refusals up to here leave an earlier key in force; only a failed derivation below wipes it.
    if (nRounds < 1 || chSalt.size() != WALLET_CRYPTO_SALT_SIZE)
        return false;
    // EVP_BytesToKey counts rounds in an int.
    if (nRounds > (unsigned int)std::numeric_limits<int>::max())
        return false;

    // Stays 0 for a derivation method other than 0 or 1, so the length test below rejects it.
    int i = 0;
    if (nDerivationMethod == 0) {
        // Fills key and IV in one go: a 64-byte SHA-512 digest covers the 32 key bytes and the 16
        // IV bytes AES-CBC needs. The same passphrase, salt, rounds and method are needed to get
        // them again.
        i = EVP_BytesToKey(EVP_aes_256_cbc(), EVP_sha512(), &chSalt[0], (const unsigned char*)strKeyData.data(),
                           strKeyData.size(), (int)nRounds, chKey, chIV);
    } else if (nDerivationMethod == 1) {
        // scrypt first makes each guess of the passphrase costly in memory as well.
        uint256 scryptHash = scrypt_salted_multiround_hash((const void*)strKeyData.data(), strKeyData.size(),
                                                           &chSalt[0], chSalt.size(), nRounds);
        i = EVP_BytesToKey(EVP_aes_256_cbc(), EVP_sha512(), &chSalt[0], scryptHash.begin(), sizeof(scryptHash),
                           (int)nRounds, chKey, chIV);
        // This hash yields the key without the passphrase, so it is as secret as the key itself.
        OPENSSL_cleanse(scryptHash.begin(), sizeof(scryptHash));
    }

    // EVP_BytesToKey returns the key length on success and 0 on failure.
    if (i != (int)WALLET_CRYPTO_KEY_SIZE) {
        CleanKey();
        return false;
    }

    fKeySet = true;
    return true;
}

bool CCrypter::SetKey(const CKeyingMaterial& chNewKey, const std::vector<unsigned char>& chNewIV)
{
    // The IV must be as long as the key because the copy below fills the whole of chIV, although
    // AES-CBC reads only its first 16 bytes.
    if (chNewKey.size() != WALLET_CRYPTO_KEY_SIZE || chNewIV.size() != WALLET_CRYPTO_KEY_SIZE)
        return false;

    memcpy(chKey, chNewKey.data(), sizeof(chKey));
    memcpy(chIV, chNewIV.data(), sizeof(chIV));
    fKeySet = true;
    return true;
}

bool CCrypter::Encrypt(const CKeyingMaterial& vchPlaintext, std::vector<unsigned char>& vchCiphertext) const
{
    if (!fKeySet)
        return false;
    // Keeps the length plus one block within the int that OpenSSL takes.
    if (vchPlaintext.size() > (size_t)std::numeric_limits<int>::max() - EVP_MAX_BLOCK_LENGTH)
        return false;

    // One full block more than the input: PKCS#7 always adds 1 to 16 bytes.
    const int nLen = (int)vchPlaintext.size();
    int nCLen = nLen + EVP_MAX_BLOCK_LENGTH, nFLen = 0;
    vchCiphertext = std::vector<unsigned char>(nCLen);

    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        return false;

    bool fOk = EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, chKey, chIV) == 1;
    if (fOk) fOk = EVP_EncryptUpdate(ctx.get(), vchCiphertext.data(), &nCLen, vchPlaintext.data(), nLen) == 1;
    // nCLen held the buffer size at first; EncryptUpdate has replaced it with the bytes written,
    // which is where the padding block goes. A 32-byte secret gives 32 + 16 = 48 bytes.
    if (fOk) fOk = EVP_EncryptFinal_ex(ctx.get(), vchCiphertext.data() + nCLen, &nFLen) == 1;
    if (!fOk)
        return false;

    vchCiphertext.resize(nCLen + nFLen);
    return true;
}

bool CCrypter::Decrypt(const std::vector<unsigned char>& vchCiphertext, CKeyingMaterial& vchPlaintext) const
{
    if (!fKeySet)
        return false;
    if (vchCiphertext.size() > (size_t)std::numeric_limits<int>::max() - EVP_MAX_BLOCK_LENGTH)
        return false;

    // The plaintext is never longer than the ciphertext; the extra block is room the
    // library may touch while it holds back the last block.
    const int nLen = (int)vchCiphertext.size();
    int nPLen = 0, nFLen = 0;
    vchPlaintext = CKeyingMaterial(nLen + EVP_MAX_BLOCK_LENGTH);

    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        return false;

    bool fOk = EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, chKey, chIV) == 1;
    if (fOk) fOk = EVP_DecryptUpdate(ctx.get(), vchPlaintext.data(), &nPLen, vchCiphertext.data(), nLen) == 1;
    // Checks the padding and nothing else. A wrong key passes by chance about once in 256 tries,
    // so success alone does not prove the key right.
    if (fOk) fOk = EVP_DecryptFinal_ex(ctx.get(), vchPlaintext.data() + nPLen, &nFLen) == 1;
    if (!fOk) {
        // DecryptUpdate may have written blocks before the padding failed; the caller gets none of
        // them.
        vchPlaintext.clear();
        return false;
    }

    vchPlaintext.resize(nPLen + nFLen);
    return true;
}

bool EncryptSecret(const CKeyingMaterial& vMasterKey, const CKeyingMaterial& vchPlaintext, const uint256& nIV,
                   std::vector<unsigned char>& vchCiphertext)
{
    CCrypter cKeyCrypter;
    std::vector<unsigned char> chIV(WALLET_CRYPTO_KEY_SIZE);
    // Takes WALLET_CRYPTO_KEY_SIZE bytes from a 32-byte hash, so that constant must not exceed 32.
    // Decryption needs the same nIV; the key store passes the public key's hash, which it can
    // recompute from the stored entry.
    memcpy(chIV.data(), nIV.begin(), WALLET_CRYPTO_KEY_SIZE);
    if (!cKeyCrypter.SetKey(vMasterKey, chIV))
        return false;
    return cKeyCrypter.Encrypt(vchPlaintext, vchCiphertext);
}

bool DecryptSecret(const CKeyingMaterial& vMasterKey, const std::vector<unsigned char>& vchCiphertext,
                   const uint256& nIV, CKeyingMaterial& vchPlaintext)
{
    CCrypter cKeyCrypter;
    std::vector<unsigned char> chIV(WALLET_CRYPTO_KEY_SIZE);
    memcpy(chIV.data(), nIV.begin(), WALLET_CRYPTO_KEY_SIZE);
    if (!cKeyCrypter.SetKey(vMasterKey, chIV))
        return false;
    return cKeyCrypter.Decrypt(vchCiphertext, vchPlaintext);
}

bool CCryptoKeyStore::SetCrypted()
{
    LOCK(cs_KeyStore);
    if (fUseCrypto)
        return true;
    // Plain keys must go through EncryptKeys, because lookups in a crypted store read
    // mapCryptedKeys and would no longer find them.
    if (!mapKeys.empty())
        return false;
    fUseCrypto = true;
    return true;
}

bool CCryptoKeyStore::IsLocked() const
{
    if (!IsCrypted())
        return false;
    LOCK(cs_KeyStore);
    // An empty master key is the locked state itself; there is no separate flag to keep in step.
    return vMasterKey.empty();
}

bool CCryptoKeyStore::Lock()
{
    // Also turns a store without keys into a crypted one, and fails while plain keys are present.
    if (!SetCrypted())
        return false;

    {
        LOCK(cs_KeyStore);
        vMasterKey.clear();
    }

    // Raised after the inner scope ends, so handlers do not run under the lock taken there.
    NotifyLockStatusChanged(this);
    return true;
}

bool CCryptoKeyStore::Unlock(const CKeyingMaterial& vMasterKeyIn)
{
    {
        LOCK(cs_KeyStore);
        if (!SetCrypted())
            return false;

        // One entry is enough to tell a wrong master key: it fails the padding check or
        // yields a different public key.
        CryptedKeyMap::const_iterator mi = mapCryptedKeys.begin();
        // An empty map offers nothing to test against, so the master key is then accepted as
        // given.
        if (mi != mapCryptedKeys.end()) {
            const CPubKey& vchPubKey = mi->second.first;
            const std::vector<unsigned char>& vchCryptedSecret = mi->second.second;
            CKeyingMaterial vchSecret;
            if (!DecryptSecret(vMasterKeyIn, vchCryptedSecret, vchPubKey.GetHash(), vchSecret))
                return false;
            // The length comes first because Check receives only a pointer.
            if (vchSecret.size() != 32 || !CKey::Check(vchSecret.data()))
                return false;
            CKey key;
            // One secret has a compressed and an uncompressed public key; without the stored form
            // the comparison below would fail for a correct master key.
            key.SetFromSecret(vchSecret.begin(), vchSecret.end(), vchPubKey.IsCompressed());
            if (!key.IsValid() || key.GetPubKey() != vchPubKey)
                return false;
        }
        vMasterKey = vMasterKeyIn;
    }
    NotifyLockStatusChanged(this);
    return true;
}

bool CCryptoKeyStore::AddKeyPubKey(const CKey& key, const CPubKey& pubkey)
{
    LOCK(cs_KeyStore);
    if (!IsCrypted())
        return CBasicKeyStore::AddKeyPubKey(key, pubkey);

    // Encrypting needs the master key, so a locked store takes no new plain keys.
    if (IsLocked())
        return false;

    std::vector<unsigned char> vchCryptedSecret;
    CKeyingMaterial vchSecret(key.begin(), key.end());
    if (!EncryptSecret(vMasterKey, vchSecret, pubkey.GetHash(), vchCryptedSecret))
        return false;

    return AddCryptedKey(pubkey, vchCryptedSecret);
}

bool CCryptoKeyStore::AddCryptedKey(const CPubKey& vchPubKey, const std::vector<unsigned char>& vchCryptedSecret)
{
    LOCK(cs_KeyStore);
    if (!SetCrypted())
        return false;

    // Needs no master key, so it works while locked. The secret is stored without being tested,
    // and an entry with the same id is replaced.
    mapCryptedKeys[vchPubKey.GetID()] = make_pair(vchPubKey, vchCryptedSecret);
    return true;
}

bool CCryptoKeyStore::HaveKey(const CKeyID& address) const
{
    LOCK(cs_KeyStore);
    if (!IsCrypted())
        return CBasicKeyStore::HaveKey(address);
    return mapCryptedKeys.count(address) > 0;
}

void CCryptoKeyStore::GetKeys(std::set<CKeyID>& setAddress) const
{
    LOCK(cs_KeyStore);
    if (!IsCrypted()) {
        CBasicKeyStore::GetKeys(setAddress);
        return;
    }
    setAddress.clear();
    for (const auto& entry : mapCryptedKeys)
        setAddress.insert(entry.first);
}

bool CCryptoKeyStore::GetKey(const CKeyID& address, CKey& keyOut) const
{
    LOCK(cs_KeyStore);
    if (!IsCrypted())
        return CBasicKeyStore::GetKey(address, keyOut);

    CryptedKeyMap::const_iterator mi = mapCryptedKeys.find(address);
    if (mi == mapCryptedKeys.end())
        return false;

    const CPubKey& vchPubKey = mi->second.first;
    const std::vector<unsigned char>& vchCryptedSecret = mi->second.second;
    CKeyingMaterial vchSecret;
    // While locked, vMasterKey is empty, SetKey refuses its length and the lookup ends here with
    // false.
    if (!DecryptSecret(vMasterKey, vchCryptedSecret, vchPubKey.GetHash(), vchSecret))
        return false;
    if (vchSecret.size() != 32)
        return false;
    CKey key;
    key.SetFromSecret(vchSecret.begin(), vchSecret.end(), vchPubKey.IsCompressed());
    if (!key.IsValid())
        return false;
    // Assigned last, so a failure on the crypted path leaves the caller's key untouched.
    keyOut = key;
    return true;
}

bool CCryptoKeyStore::GetPubKey(const CKeyID& address, CPubKey& vchPubKeyOut) const
{
    LOCK(cs_KeyStore);
    if (!IsCrypted())
        return CBasicKeyStore::GetPubKey(address, vchPubKeyOut);

    CryptedKeyMap::const_iterator mi = mapCryptedKeys.find(address);
    if (mi == mapCryptedKeys.end())
        return false;
    // Public keys are stored unencrypted, so this also answers while locked.
    vchPubKeyOut = mi->second.first;
    return true;
}

bool CCryptoKeyStore::EncryptKeys(CKeyingMaterial& vMasterKeyIn)
{
    LOCK(cs_KeyStore);
    if (!mapCryptedKeys.empty() || IsCrypted())
        return false;

    // Set directly because SetCrypted refuses while mapKeys has entries. It must precede the loop:
    // AddCryptedKey calls SetCrypted, which now returns true at once.
    fUseCrypto = true;
    for (const auto& mKey : mapKeys) {
        const CKey& key = mKey.second;
        // The public key it was filed under keeps its identifier (and saves deriving it).
        std::map<CKeyID, CPubKey>::const_iterator mi = mapKeyPubKeys.find(mKey.first);
        const CPubKey vchPubKey = mi != mapKeyPubKeys.end() ? mi->second : key.GetPubKey();
        CKeyingMaterial vchSecret(key.begin(), key.end());
        std::vector<unsigned char> vchCryptedSecret;
        if (!EncryptSecret(vMasterKeyIn, vchSecret, vchPubKey.GetHash(), vchCryptedSecret))
            return false;
        if (!AddCryptedKey(vchPubKey, vchCryptedSecret))
            return false;
    }
    // Plain keys go only after each has its crypted entry. vMasterKey is not set here, so the
    // store counts as locked until Unlock.
    mapKeys.clear();
    mapKeyPubKeys.clear();
    return true;
}
