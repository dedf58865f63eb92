// Key stores: which private keys and redeem scripts are known, by identifier. Signing
// and ownership tests work on any CKeyStore; the encrypted store (crypter.h) and the
// wallet build on CBasicKeyStore.
#ifndef QUARNEL_KEYSTORE_H
#define QUARNEL_KEYSTORE_H

#include "key.h"
#include "script.h"
#include "sync.h"

#include <map>
#include <set>

// The interface the signing code asks. Every store guards its contents with the
// recursive cs_KeyStore; the wallet takes cs_wallet before it, and nothing here takes
// another lock while holding it.
class CKeyStore
{
protected:
    mutable CCriticalSection cs_KeyStore;

public:
    virtual ~CKeyStore() {}

    // Files the key under pubkey's identifier (the caller chooses the encoding).
    virtual bool AddKeyPubKey(const CKey& key, const CPubKey& pubkey) = 0;
    // AddKeyPubKey with the key's own public key.
    virtual bool AddKey(const CKey& key);

    virtual bool HaveKey(const CKeyID& address) const = 0;
    // False and keyOut untouched when the key is not held (or cannot be read).
    virtual bool GetKey(const CKeyID& address, CKey& keyOut) const = 0;
    // Clears the set, then fills it with every key identifier held.
    virtual void GetKeys(std::set<CKeyID>& setAddress) const = 0;
    // The public key of a held private key, derived from it.
    virtual bool GetPubKey(const CKeyID& address, CPubKey& vchPubKeyOut) const;

    // Redeem scripts, filed under their CScriptID (Hash160 of the bytes).
    virtual bool AddCScript(const CScript& redeemScript) = 0;
    virtual bool HaveCScript(const CScriptID& hash) const = 0;
    virtual bool GetCScript(const CScriptID& hash, CScript& redeemScriptOut) const = 0;
};

typedef std::map<CKeyID, CKey> KeyMap;
typedef std::map<CScriptID, CScript> ScriptMap;

// Keys and scripts in memory. Used as the wallet's base and, on its own, as a temporary
// store for keys and scripts a request supplies. It only grows.
class CBasicKeyStore : public CKeyStore
{
protected:
    KeyMap mapKeys;
    // The public key each key was filed under: deriving it again from the secret costs
    // an elliptic-curve multiplication per key (encrypting a large store).
    std::map<CKeyID, CPubKey> mapKeyPubKeys;
    ScriptMap mapScripts;

public:
    // Always true; replaces a key already filed under the same identifier.
    bool AddKeyPubKey(const CKey& key, const CPubKey& pubkey) override;
    bool HaveKey(const CKeyID& address) const override;
    void GetKeys(std::set<CKeyID>& setAddress) const override;
    bool GetKey(const CKeyID& address, CKey& keyOut) const override;
    // The public key the key was filed under, without deriving it from the secret.
    bool GetPubKey(const CKeyID& address, CPubKey& vchPubKeyOut) const override;
    // Refuses (false, logged) a script longer than MAX_SCRIPT_ELEMENT_SIZE: it could
    // never be spent, since its push in the scriptSig would be too long.
    bool AddCScript(const CScript& redeemScript) override;
    bool HaveCScript(const CScriptID& hash) const override;
    bool GetCScript(const CScriptID& hash, CScript& redeemScriptOut) const override;
};

#endif // QUARNEL_KEYSTORE_H
