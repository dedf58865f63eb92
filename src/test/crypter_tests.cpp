#include "crypter.h"

#include "scrypt.h"
#include "utilstrencodings.h"
#include "version.h"

#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <string>
#include <vector>

namespace {

typedef std::vector<unsigned char> Bytes;

CKeyingMaterial Secret(const Bytes& vch)
{
    return CKeyingMaterial(vch.begin(), vch.end());
}

// NIST SP 800-38A, F.2.5 (CBC-AES256.Encrypt) and F.2.6 (CBC-AES256.Decrypt).
const char* const pszNistKey = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
const char* const pszNistIV = "000102030405060708090a0b0c0d0e0f";
const char* const pszNistPlain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
const char* const pszNistCipher =
    "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
    "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b";

// The IV buffer holds 32 bytes; the cipher reads the first 16.
Bytes IVBuffer(const Bytes& iv16)
{
    Bytes iv(iv16);
    iv.resize(32, 0xAA);
    return iv;
}

// EVP_BytesToKey with SHA-512 for a 32-byte key and 16-byte IV, from its definition:
// D = SHA-512(data || salt), then D = SHA-512(D) a further rounds - 1 times.
void BytesToKeySHA512(const unsigned char* pData, size_t nData, const Bytes& salt, unsigned int nRounds, Bytes& key,
                      Bytes& iv)
{
    Bytes input(pData, pData + nData);
    input.insert(input.end(), salt.begin(), salt.end());
    unsigned char digest[SHA512_DIGEST_LENGTH];
    SHA512(input.data(), input.size(), digest);
    for (unsigned int i = 1; i < nRounds; i++)
        SHA512(digest, sizeof(digest), digest);
    key.assign(digest, digest + 32);
    iv.assign(digest + 32, digest + 48);
}

// Whether two crypters give the same ciphertext for one plaintext.
void ExpectSameCipher(const CCrypter& a, const CCrypter& b)
{
    const CKeyingMaterial plain = Secret(ParseHex(pszNistPlain));
    Bytes c1, c2;
    ASSERT_TRUE(a.Encrypt(plain, c1));
    ASSERT_TRUE(b.Encrypt(plain, c2));
    EXPECT_EQ(HexStr(c1), HexStr(c2));
}

} // namespace

TEST(CrypterTest, AesCbcMatchesNistEncryptVector)
{
    CCrypter crypter;
    ASSERT_TRUE(crypter.SetKey(Secret(ParseHex(pszNistKey)), IVBuffer(ParseHex(pszNistIV))));

    Bytes cipher;
    ASSERT_TRUE(crypter.Encrypt(Secret(ParseHex(pszNistPlain)), cipher));
    // Four blocks of the vector, then one whole block of PKCS#7 padding.
    ASSERT_EQ(cipher.size(), 80u);
    EXPECT_EQ(HexStr(cipher.begin(), cipher.begin() + 64), pszNistCipher);
}

TEST(CrypterTest, AesCbcMatchesNistDecryptVector)
{
    CCrypter crypter;
    ASSERT_TRUE(crypter.SetKey(Secret(ParseHex(pszNistKey)), IVBuffer(ParseHex(pszNistIV))));

    // The vector's ciphertext blocks followed by the padding block the cipher appends.
    Bytes cipherPadded;
    ASSERT_TRUE(crypter.Encrypt(Secret(ParseHex(pszNistPlain)), cipherPadded));
    ASSERT_EQ(HexStr(cipherPadded.begin(), cipherPadded.begin() + 64), pszNistCipher);

    CKeyingMaterial plain;
    ASSERT_TRUE(crypter.Decrypt(cipherPadded, plain));
    EXPECT_EQ(HexStr(plain), pszNistPlain);

    // The vector alone ends in a block whose last byte reads as 16 bytes of padding
    // that are not there: refused.
    EXPECT_FALSE(crypter.Decrypt(ParseHex(pszNistCipher), plain));
}

TEST(CrypterTest, CiphertextLengths)
{
    CCrypter crypter;
    ASSERT_TRUE(crypter.SetKey(Secret(Bytes(32, 7)), Bytes(32, 9)));

    struct Case {
        size_t nPlain;
        size_t nCipher;
    };
    const Case cases[] = {{0, 16}, {1, 16}, {15, 16}, {16, 32}, {31, 32}, {32, 48}, {33, 48}};
    for (const Case& c : cases) {
        Bytes cipher;
        ASSERT_TRUE(crypter.Encrypt(CKeyingMaterial(c.nPlain, 0x5A), cipher));
        EXPECT_EQ(cipher.size(), c.nCipher) << c.nPlain;
        CKeyingMaterial plain;
        ASSERT_TRUE(crypter.Decrypt(cipher, plain));
        EXPECT_EQ(plain, CKeyingMaterial(c.nPlain, 0x5A));
    }

    Bytes cipher48;
    ASSERT_TRUE(crypter.Encrypt(CKeyingMaterial(32, 1), cipher48));
    CKeyingMaterial plain;
    EXPECT_FALSE(crypter.Decrypt(Bytes(cipher48.begin(), cipher48.begin() + 47), plain));
    EXPECT_FALSE(crypter.Decrypt(Bytes(), plain));
}

TEST(CrypterTest, WrongKeyFailsThePaddingCheck)
{
    CCrypter crypter, other;
    ASSERT_TRUE(crypter.SetKey(Secret(Bytes(32, 1)), Bytes(32, 2)));
    ASSERT_TRUE(other.SetKey(Secret(Bytes(32, 3)), Bytes(32, 2)));
    Bytes cipher;
    ASSERT_TRUE(crypter.Encrypt(CKeyingMaterial(32, 0x42), cipher));
    CKeyingMaterial plain;
    EXPECT_FALSE(other.Decrypt(cipher, plain));
}

TEST(CrypterTest, NothingWithoutAKey)
{
    CCrypter crypter;
    Bytes cipher;
    CKeyingMaterial plain;
    EXPECT_FALSE(crypter.Encrypt(CKeyingMaterial(32, 1), cipher));
    EXPECT_FALSE(crypter.Decrypt(Bytes(48, 1), plain));

    // Key and IV must both be exactly 32 bytes.
    EXPECT_FALSE(crypter.SetKey(Secret(Bytes(31, 1)), Bytes(32, 1)));
    EXPECT_FALSE(crypter.SetKey(Secret(Bytes(32, 1)), Bytes(16, 1)));
    EXPECT_FALSE(crypter.Encrypt(CKeyingMaterial(32, 1), cipher));

    ASSERT_TRUE(crypter.SetKey(Secret(Bytes(32, 1)), Bytes(32, 1)));
    crypter.CleanKey();
    EXPECT_FALSE(crypter.Encrypt(CKeyingMaterial(32, 1), cipher));
}

TEST(CrypterTest, PassphraseMethodZeroIsBytesToKeyWithSha512)
{
    const SecureString strPass = "correct horse battery staple";
    const Bytes salt = ParseHex("0102030405060708");
    for (unsigned int nRounds : {1u, 2u, 25000u}) {
        CCrypter fromPass;
        ASSERT_TRUE(fromPass.SetKeyFromPassphrase(strPass, salt, nRounds, 0));

        Bytes key, iv;
        BytesToKeySHA512((const unsigned char*)strPass.data(), strPass.size(), salt, nRounds, key, iv);
        CCrypter fromDefinition;
        ASSERT_TRUE(fromDefinition.SetKey(Secret(key), IVBuffer(iv)));
        ExpectSameCipher(fromPass, fromDefinition);
    }
}

TEST(CrypterTest, PassphraseMethodOneRunsScryptFirst)
{
    const SecureString strPass = "pass phrase";
    const Bytes salt = ParseHex("a1a2a3a4a5a6a7a8");
    const unsigned int nRounds = 3;
    CCrypter fromPass;
    ASSERT_TRUE(fromPass.SetKeyFromPassphrase(strPass, salt, nRounds, 1));

    const uint256 hashScrypt =
        scrypt_salted_multiround_hash(strPass.data(), strPass.size(), salt.data(), salt.size(), nRounds);
    Bytes key, iv;
    BytesToKeySHA512(hashScrypt.begin(), 32, salt, nRounds, key, iv);
    CCrypter fromDefinition;
    ASSERT_TRUE(fromDefinition.SetKey(Secret(key), IVBuffer(iv)));
    ExpectSameCipher(fromPass, fromDefinition);

    // The two methods give different keys for the same input.
    CCrypter methodZero;
    ASSERT_TRUE(methodZero.SetKeyFromPassphrase(strPass, salt, nRounds, 0));
    Bytes c0, c1;
    ASSERT_TRUE(methodZero.Encrypt(CKeyingMaterial(32, 1), c0));
    ASSERT_TRUE(fromPass.Encrypt(CKeyingMaterial(32, 1), c1));
    EXPECT_NE(c0, c1);
}

TEST(CrypterTest, PassphraseRefusals)
{
    const SecureString strPass = "x";
    struct Case {
        size_t nSalt;
        unsigned int nRounds;
        unsigned int nMethod;
    };
    // The last: more rounds than the derivation can count.
    const Case cases[] = {{7, 1, 0}, {9, 1, 0}, {0, 1, 0}, {8, 0, 0}, {8, 0, 1}, {8, 1, 2}, {8, 0x80000000u, 0}};
    for (const Case& c : cases) {
        CCrypter crypter;
        EXPECT_FALSE(crypter.SetKeyFromPassphrase(strPass, Bytes(c.nSalt, 1), c.nRounds, c.nMethod))
            << c.nSalt << " " << c.nRounds << " " << c.nMethod;
        Bytes cipher;
        EXPECT_FALSE(crypter.Encrypt(CKeyingMaterial(1, 1), cipher));
    }
}

TEST(CrypterTest, MasterKeyRecord)
{
    const CMasterKey keyDefault;
    EXPECT_EQ(keyDefault.nDeriveMethod, 1u);
    EXPECT_EQ(keyDefault.nDeriveIterations, 25000u);
    EXPECT_TRUE(keyDefault.vchEncryptedKey.empty() && keyDefault.vchKeySalt.empty() && keyDefault.vchDeriveParams.empty());

    const CMasterKey keyScrypt(1);
    EXPECT_EQ(keyScrypt.nDeriveMethod, 1u);
    EXPECT_EQ(keyScrypt.nDeriveIterations, 10000u);
    for (unsigned int nIndex : {0u, 2u, 7u}) {
        const CMasterKey key(nIndex);
        EXPECT_EQ(key.nDeriveMethod, 0u);
        EXPECT_EQ(key.nDeriveIterations, 25000u);
    }

    // Fields in order: two byte vectors, two little-endian uint32, one byte vector.
    CMasterKey key(0);
    key.vchEncryptedKey = Bytes(48, 0xEE);
    key.vchKeySalt = ParseHex("0011223344556677");
    key.nDeriveIterations = 0x01020304;
    CDataStream ss(STREAM_DISK, CLIENT_VERSION);
    ss << key;
    const std::string strExpected = "30" + HexStr(Bytes(48, 0xEE)) + "08" + "0011223344556677" + "00000000" +
                                    "04030201" + "00";
    EXPECT_EQ(HexStr(ss.begin(), ss.end()), strExpected);

    CMasterKey keyRead;
    ss >> keyRead;
    EXPECT_EQ(keyRead.vchEncryptedKey, key.vchEncryptedKey);
    EXPECT_EQ(keyRead.vchKeySalt, key.vchKeySalt);
    EXPECT_EQ(keyRead.nDeriveMethod, 0u);
    EXPECT_EQ(keyRead.nDeriveIterations, 0x01020304u);
}

TEST(CrypterTest, SecretUnderMasterKeyUsesThePublicKeyHashAsIV)
{
    CKey key;
    key.MakeNewKey(true);
    const CPubKey pubkey = key.GetPubKey();
    const CKeyingMaterial vMaster(32, 0x33);
    const CKeyingMaterial vchSecret(key.begin(), key.end());

    Bytes cipher;
    ASSERT_TRUE(EncryptSecret(vMaster, vchSecret, pubkey.GetHash(), cipher));
    EXPECT_EQ(cipher.size(), 48u);

    const uint256 hash = pubkey.GetHash();
    CCrypter crypter;
    ASSERT_TRUE(crypter.SetKey(vMaster, Bytes(hash.begin(), hash.end())));
    Bytes cipherDirect;
    ASSERT_TRUE(crypter.Encrypt(vchSecret, cipherDirect));
    EXPECT_EQ(cipher, cipherDirect);

    CKeyingMaterial vchOut;
    ASSERT_TRUE(DecryptSecret(vMaster, cipher, pubkey.GetHash(), vchOut));
    EXPECT_EQ(vchOut, vchSecret);

    // A locked store's empty master key, or one of the wrong size, encrypts nothing.
    EXPECT_FALSE(EncryptSecret(CKeyingMaterial(), vchSecret, hash, cipher));
    EXPECT_FALSE(EncryptSecret(CKeyingMaterial(31, 1), vchSecret, hash, cipher));
    EXPECT_FALSE(DecryptSecret(CKeyingMaterial(), cipher, hash, vchOut));
}

namespace {

// Exposes the wallet's operations and counts what reaches the virtual AddCryptedKey
// and the status signal; can be told to fail the nth AddCryptedKey.
class TestCryptoKeyStore : public CCryptoKeyStore
{
public:
    using CCryptoKeyStore::EncryptKeys;
    using CCryptoKeyStore::SetCrypted;
    using CCryptoKeyStore::Unlock;

    int nCryptedAdds = 0;
    int nFailAt = 0; // 1-based; 0 never fails
    int nNotified = 0;

    TestCryptoKeyStore()
    {
        NotifyLockStatusChanged.connect([this](CCryptoKeyStore* p) {
            EXPECT_EQ(p, this);
            ++nNotified;
        });
    }

    bool AddCryptedKey(const CPubKey& vchPubKey, const std::vector<unsigned char>& vchCryptedSecret) override
    {
        ++nCryptedAdds;
        if (nFailAt != 0 && nCryptedAdds == nFailAt)
            return false;
        return CCryptoKeyStore::AddCryptedKey(vchPubKey, vchCryptedSecret);
    }

    size_t PlainKeyCount() const { return mapKeys.size(); }
};

class CryptoKeyStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (int i = 0; i < 4; i++) {
            keys[i].MakeNewKey(i % 2 == 0);
            ASSERT_TRUE(store.AddKey(keys[i]));
        }
    }

    CKeyingMaterial Master(unsigned char c) const { return CKeyingMaterial(32, c); }

    void ExpectAllKeysReadable()
    {
        for (const CKey& key : keys) {
            CKey keyOut;
            ASSERT_TRUE(store.GetKey(key.GetPubKey().GetID(), keyOut));
            EXPECT_TRUE(keyOut == key);
            EXPECT_EQ(keyOut.IsCompressed(), key.IsCompressed());
        }
    }

    CKey keys[4];
    TestCryptoKeyStore store;
};

} // namespace

TEST_F(CryptoKeyStoreTest, PlainStoreBehavesLikeTheBasicOne)
{
    EXPECT_FALSE(store.IsCrypted());
    EXPECT_FALSE(store.IsLocked());
    EXPECT_EQ(store.nCryptedAdds, 0);
    ExpectAllKeysReadable();
    std::set<CKeyID> setKeys;
    store.GetKeys(setKeys);
    EXPECT_EQ(setKeys.size(), 4u);
}

TEST_F(CryptoKeyStoreTest, EncryptKeysLeavesTheStoreCryptedAndLocked)
{
    CKeyingMaterial vMaster = Master(0x11);
    ASSERT_TRUE(store.EncryptKeys(vMaster));
    EXPECT_EQ(store.nCryptedAdds, 4);
    EXPECT_EQ(store.PlainKeyCount(), 0u);
    EXPECT_TRUE(store.IsCrypted());
    EXPECT_TRUE(store.IsLocked());
    EXPECT_EQ(store.nNotified, 0);

    std::set<CKeyID> setKeys;
    store.GetKeys(setKeys);
    EXPECT_EQ(setKeys.size(), 4u);
    for (const CKey& key : keys) {
        const CKeyID id = key.GetPubKey().GetID();
        EXPECT_TRUE(store.HaveKey(id));
        // Public keys stay readable while locked; private keys do not.
        CPubKey pubkey;
        ASSERT_TRUE(store.GetPubKey(id, pubkey));
        EXPECT_TRUE(pubkey == key.GetPubKey());
        CKey keyOut;
        EXPECT_FALSE(store.GetKey(id, keyOut));
    }

    CKey keyNew;
    keyNew.MakeNewKey(true);
    EXPECT_FALSE(store.AddKey(keyNew));

    // Encrypting twice is refused.
    EXPECT_FALSE(store.EncryptKeys(vMaster));
}

// A key filed under the other encoding of its public key stays under that identifier
// once encrypted, and decrypts to a key of that encoding.
TEST(CryptoKeyStoreFiledTest, EncryptingKeepsTheIdentifierAKeyWasFiledUnder)
{
    TestCryptoKeyStore store;
    CKey key;
    key.MakeNewKey(true);
    CPubKey pubkeyUncompressed = key.GetPubKey();
    ASSERT_TRUE(pubkeyUncompressed.Decompress());
    ASSERT_TRUE(store.AddKeyPubKey(key, pubkeyUncompressed));

    CKeyingMaterial vMaster(32, 0x22);
    ASSERT_TRUE(store.EncryptKeys(vMaster));
    EXPECT_TRUE(store.HaveKey(pubkeyUncompressed.GetID()));
    EXPECT_FALSE(store.HaveKey(key.GetPubKey().GetID()));
    ASSERT_TRUE(store.Unlock(vMaster));
    CKey keyOut;
    ASSERT_TRUE(store.GetKey(pubkeyUncompressed.GetID(), keyOut));
    EXPECT_TRUE(keyOut.GetPubKey() == pubkeyUncompressed);
}

TEST_F(CryptoKeyStoreTest, UnlockAndLockFollowTheStateTable)
{
    CKeyingMaterial vMaster = Master(0x11);
    ASSERT_TRUE(store.EncryptKeys(vMaster));

    // A wrong master key: refused, nothing fired, still locked.
    EXPECT_FALSE(store.Unlock(Master(0x12)));
    EXPECT_EQ(store.nNotified, 0);
    EXPECT_TRUE(store.IsLocked());

    ASSERT_TRUE(store.Unlock(vMaster));
    EXPECT_EQ(store.nNotified, 1);
    EXPECT_FALSE(store.IsLocked());
    ExpectAllKeysReadable();

    // A wrong key while unlocked keeps the master key in use.
    EXPECT_FALSE(store.Unlock(Master(0x12)));
    EXPECT_EQ(store.nNotified, 1);
    EXPECT_FALSE(store.IsLocked());
    ExpectAllKeysReadable();

    // New keys are encrypted while unlocked and readable afterwards.
    CKey keyNew;
    keyNew.MakeNewKey(false);
    ASSERT_TRUE(store.AddKey(keyNew));
    EXPECT_EQ(store.nCryptedAdds, 5);
    CKey keyOut;
    ASSERT_TRUE(store.GetKey(keyNew.GetPubKey().GetID(), keyOut));
    EXPECT_TRUE(keyOut == keyNew);

    ASSERT_TRUE(store.Lock());
    EXPECT_EQ(store.nNotified, 2);
    EXPECT_TRUE(store.IsLocked());
    EXPECT_FALSE(store.GetKey(keyNew.GetPubKey().GetID(), keyOut));

    // Lock fires also when the store is already locked.
    ASSERT_TRUE(store.Lock());
    EXPECT_EQ(store.nNotified, 3);
    EXPECT_TRUE(store.IsCrypted());
}

TEST_F(CryptoKeyStoreTest, PlainStoreWithKeysRefusesUnlockAndLock)
{
    EXPECT_FALSE(store.Unlock(Master(0x11)));
    EXPECT_FALSE(store.Lock());
    EXPECT_FALSE(store.SetCrypted());
    EXPECT_FALSE(store.IsCrypted());
    EXPECT_EQ(store.nNotified, 0);
    // Encrypted keys are refused while plain keys exist.
    EXPECT_FALSE(store.AddCryptedKey(keys[0].GetPubKey(), Bytes(48, 1)));
    ExpectAllKeysReadable();
}

TEST(CryptoKeyStoreEmptyTest, EmptyStoreBecomesCryptedByLockOrUnlock)
{
    TestCryptoKeyStore storeLocked;
    ASSERT_TRUE(storeLocked.Lock());
    EXPECT_TRUE(storeLocked.IsCrypted());
    EXPECT_TRUE(storeLocked.IsLocked());
    EXPECT_EQ(storeLocked.nNotified, 1);

    // With no encrypted key to test against, any master key is taken.
    TestCryptoKeyStore storeUnlocked;
    ASSERT_TRUE(storeUnlocked.Unlock(CKeyingMaterial(32, 0x77)));
    EXPECT_TRUE(storeUnlocked.IsCrypted());
    EXPECT_FALSE(storeUnlocked.IsLocked());
    EXPECT_EQ(storeUnlocked.nNotified, 1);
}

TEST(CryptoKeyStoreEmptyTest, UnlockComparesThePublicKeyOfTheFirstEntry)
{
    // The first entry's secret decrypts cleanly under the master key but belongs to
    // another key: the master key is refused.
    CKey keyA, keyB;
    keyA.MakeNewKey(true);
    keyB.MakeNewKey(true);
    const CKeyingMaterial vMaster(32, 0x21);
    Bytes cipher;
    ASSERT_TRUE(EncryptSecret(vMaster, CKeyingMaterial(keyB.begin(), keyB.end()), keyA.GetPubKey().GetHash(), cipher));

    TestCryptoKeyStore store;
    ASSERT_TRUE(store.AddCryptedKey(keyA.GetPubKey(), cipher));
    EXPECT_TRUE(store.IsCrypted());
    EXPECT_FALSE(store.Unlock(vMaster));
    EXPECT_TRUE(store.IsLocked());
    EXPECT_EQ(store.nNotified, 0);
}

TEST_F(CryptoKeyStoreTest, FailureHalfWayIsReportedAndLeavesPlainKeys)
{
    store.nFailAt = 3;
    CKeyingMaterial vMaster = Master(0x11);
    EXPECT_FALSE(store.EncryptKeys(vMaster));

    // Half converted: crypted, two keys encrypted, all four plain keys still present.
    EXPECT_TRUE(store.IsCrypted());
    EXPECT_EQ(store.PlainKeyCount(), 4u);
    std::set<CKeyID> setKeys;
    store.GetKeys(setKeys);
    EXPECT_EQ(setKeys.size(), 2u);
    EXPECT_FALSE(store.EncryptKeys(vMaster));
}

TEST_F(CryptoKeyStoreTest, AddCryptedKeyReplacesAnEntry)
{
    CKeyingMaterial vMaster = Master(0x11);
    ASSERT_TRUE(store.EncryptKeys(vMaster));
    ASSERT_TRUE(store.Unlock(vMaster));
    // Re-adding a key files it again under the same identifier.
    ASSERT_TRUE(store.AddKey(keys[0]));
    std::set<CKeyID> setKeys;
    store.GetKeys(setKeys);
    EXPECT_EQ(setKeys.size(), 4u);
    ExpectAllKeysReadable();
}
