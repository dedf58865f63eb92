// Keys and signatures as peers, users and files hand them in: encoded public keys (with
// their stream form), the wallet's DER private keys, DER signatures with and without a
// hash-type byte (block, alert and script signatures) and 65-byte recoverable message
// signatures. A private key that loads must sign what its public key verifies, and come
// back unchanged through its DER form.
#include "test/fuzz/fuzz.h"

#include "hash.h"
#include "interpreter.h"
#include "key.h"
#include "serialize.h"
#include "version.h"

#include <ios>

FUZZ_TARGET(key)
{
    fuzz::Input in(data, size);
    const uint8_t nFlags = in.Byte();
    const std::vector<unsigned char> vchPubKey = in.Bytes(80);
    const std::vector<unsigned char> vchSig = in.Bytes(80);
    const std::vector<unsigned char> vchPriv = in.Bytes(400);
    const std::string strMessage = in.String(64);
    const uint256 hash = Hash(vchSig.begin(), vchSig.end());

    // Public keys.
    CPubKey pubkey(vchPubKey);
    FUZZ_CHECK(pubkey.IsValid() == (pubkey.size() == vchPubKey.size() && !vchPubKey.empty()));
    (void)pubkey.GetID();
    const bool fFullyValid = pubkey.IsFullyValid();
    (void)pubkey.Verify(hash, vchSig);
    (void)pubkey.VerifyCompact(hash, vchSig);
    CPubKey pubkeyDecompressed = pubkey;
    FUZZ_CHECK(pubkeyDecompressed.Decompress() == fFullyValid);
    if (fFullyValid)
        FUZZ_CHECK(pubkeyDecompressed.size() == 65 && pubkeyDecompressed.IsFullyValid());
    {
        CDataStream ss(vchPubKey, STREAM_NETWORK, PROTOCOL_VERSION);
        CPubKey pubkeyRead;
        try {
            ss >> pubkeyRead;
        } catch (const std::ios_base::failure&) {
        }
    }

    // Signature encodings.
    (void)IsDERSignature(vchSig, true);
    (void)IsDERSignature(vchSig, false);
    (void)IsLowDERSignature(vchSig, true);
    (void)IsLowDERSignature(vchSig, false);
    (void)IsCompressedOrUncompressedPubKey(vchPubKey);
    std::vector<unsigned char> vchLowS = vchSig;
    if (EnsureLowS(vchLowS))
        FUZZ_CHECK(!vchLowS.empty());
    (void)CKey::CheckSignatureElement(vchSig.data(), (int)vchSig.size(), nFlags & 1);

    // Message signatures: the recovered key must verify the signature it came from.
    CPubKey pubkeyRecovered;
    const uint256 hashMessage = GetSignedMessageHash(strMessage);
    if (pubkeyRecovered.RecoverCompact(hashMessage, vchSig)) {
        FUZZ_CHECK(pubkeyRecovered.IsFullyValid());
        FUZZ_CHECK(pubkeyRecovered.VerifyCompact(hashMessage, vchSig));
    }

    // Private keys.
    if (vchPriv.size() == 32) {
        CKey key;
        key.SetFromSecret(vchPriv.begin(), vchPriv.end(), nFlags & 2);
        FUZZ_CHECK(key.IsValid() == CKey::Check(vchPriv.data()));
    }
    const CPrivKey privkey(vchPriv.begin(), vchPriv.end());
    CKey key;
    if (key.SetPrivKey(privkey, nFlags & 2)) {
        FUZZ_CHECK(key.IsValid());
        const CPubKey pubkeyOwn = key.GetPubKey();
        FUZZ_CHECK(pubkeyOwn.IsFullyValid());
        CKey keyAgain;
        FUZZ_CHECK(keyAgain.SetPrivKey(key.GetPrivKey(), key.IsCompressed()) && keyAgain == key);
        if (nFlags & 4) {
            std::vector<unsigned char> vchOwnSig;
            FUZZ_CHECK(key.Sign(hash, vchOwnSig) && pubkeyOwn.Verify(hash, vchOwnSig));
            FUZZ_CHECK(IsLowDERSignature(vchOwnSig, false));
            std::vector<unsigned char> vchCompact;
            CPubKey pubkeyFromCompact;
            FUZZ_CHECK(key.SignCompact(hashMessage, vchCompact) && pubkeyFromCompact.RecoverCompact(hashMessage, vchCompact) &&
                       pubkeyFromCompact == pubkeyOwn);
        }
    }
    CKey keyLoaded;
    const bool fLoaded = keyLoaded.Load(privkey, pubkey, nFlags & 8);
    if (fLoaded)
        FUZZ_CHECK(keyLoaded.IsValid());
}
