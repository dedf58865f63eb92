// Multisignature and redeem-script addresses kept by the wallet, and messages signed
// with one of the wallet's keys.
#include "base58.h"
#include "hash.h"
#include "key.h"
#include "main.h"
#include "rpcserver.h"
#include "rpcwallet.h"
#include "script.h"
#include "strprintf.h"
#include "utilstrencodings.h"
#include "wallet.h"

#include <stdexcept>
#include <string>
#include <vector>

using namespace json;

namespace {

// The small-number opcodes OP_1..OP_16 write the key count: more keys cannot be encoded.
const unsigned int MAX_MULTISIG_KEYS = 16;

// Stores the script and labels its address with the account; the address text.
std::string StoreRedeemScript(const CScript& redeemScript, const std::string& strAccount)
{
    // The id is the Hash160 of the script's bytes, so the same bytes give the same id and the same
    // address on each call.
    const CScriptID scriptID(Hash160(redeemScript.begin(), redeemScript.end()));
    // The file keeps the first record of a script and refuses to replace it: a script
    // the wallet already holds counts as stored again.
    if (!pwalletMain->HaveCScript(scriptID) && !pwalletMain->AddCScript(redeemScript))
        throw std::runtime_error("AddCScript() failed");
    // The script is stored before its label. If writing the label fails, the call throws but the
    // script stays in the wallet, and a repeated call passes the check above and tries the label
    // again.
    std::string strWriteError;
    if (!pwalletMain->SetAddressBookName(scriptID, strAccount, &strWriteError))
        throw JSONRPCError(RPC_WALLET_ERROR,
                           "Error: the address could not be written to the wallet file (" + strWriteError + ")");
    return CTovisanAddress(scriptID).ToString();
}

} // namespace

// Turns each entry of the key list into a full public key, builds the multisignature script from
// them and hands it to StoreRedeemScript. Nothing is stored until the whole list has passed, so a
// bad entry leaves the wallet as it was.
Value addmultisigaddress(const Array& params, bool fHelp)
{
    if (fHelp || params.size() < 2 || params.size() > 3)
        throw std::runtime_error(
            "addmultisigaddress <nrequired> <'[\"key\",\"key\"]'> [account]\n"
            "Add a nrequired-to-sign multisignature address to the wallet\"\n"
            "each key is a Quarnel address or hex-encoded public key\n"
            "If [account] is specified, assign address to [account].");

    const int nRequired = params[0].get_int();
    const Array& keys = params[1].get_array();
    std::string strAccount;
    if (params.size() > 2)
        strAccount = AccountFromValue(params[2]);

    // This check has to come before the cast to size_t below: -1 would turn into a huge unsigned
    // number there and be reported as a shortage of keys.
    if (nRequired < 1)
        throw std::runtime_error("a multisignature address must require at least one key to redeem");
    // With nRequired 3 and two keys the script could never be redeemed, so it is refused here.
    if (keys.size() < (size_t)nRequired)
        throw std::runtime_error(strprintf("not enough keys supplied (got %u keys, but need at least %d to redeem)",
                                           (unsigned int)keys.size(), nRequired));
    // 16 keys pass and 17 are refused. Together with the check above this also keeps nRequired at
    // 16 or less.
    if (keys.size() > MAX_MULTISIG_KEYS)
        throw std::runtime_error(strprintf("too many keys supplied (got %u keys, at most %u allowed)",
                                           (unsigned int)keys.size(), MAX_MULTISIG_KEYS));

    // Sized up front and filled by index, so the keys keep the caller's order. No slot stays
    // empty, since both branches below either assign it or throw.
    std::vector<CPubKey> pubkeys(keys.size());
    for (size_t i = 0; i < keys.size(); i++) {
        const std::string& ks = keys[i].get_str();
        const CTovisanAddress address(ks);
        // The text is tried as an address first, and what is not a valid address is read as a hex
        // public key.
        if (address.IsValid()) {
            CKeyID keyID;
            // A valid address can also name a script, which has no key id.
            if (!address.GetKeyID(keyID))
                throw std::runtime_error(strprintf("%s does not refer to a key", ks));
            CPubKey vchPubKey;
            // An address carries just a hash of the key, while the script needs the key itself. It
            // has to come from the wallet, so a key the wallet does not know must be given in hex.
            if (!pwalletMain->GetPubKey(keyID, vchPubKey))
                throw std::runtime_error(strprintf("no full public key for address %s", ks));
            if (!vchPubKey.IsFullyValid())
                throw std::runtime_error(" Invalid public key: " + ks);
            pubkeys[i] = vchPubKey;
        } else {
            // ParseHex stops at the first character that is no hex digit instead of failing, so
            // the text is checked as a whole beforehand.
            if (!IsHex(ks))
                throw std::runtime_error(" Invalid public key: " + ks);
            const CPubKey vchPubKey(ParseHex(ks));
            if (!vchPubKey.IsFullyValid())
                throw std::runtime_error(" Invalid public key: " + ks);
            pubkeys[i] = vchPubKey;
        }
    }

    CScript inner;
    if (!inner.SetMultisig(nRequired, pubkeys))
        throw std::runtime_error("AddCScript() failed");
    return StoreRedeemScript(inner, strAccount);
}

// Takes a finished script in hex instead of building one from keys, and stores and labels it the
// same way as addmultisigaddress.
Value addredeemscript(const Array& params, bool fHelp)
{
    if (fHelp || params.size() < 1 || params.size() > 2)
        throw std::runtime_error(
            "addredeemscript <redeemScript> [account]\n"
            "Add a P2SH address with a specified redeemScript to the wallet.\n"
            "If [account] is specified, assign address to [account].");

    std::string strAccount;
    if (params.size() > 1)
        strAccount = AccountFromValue(params[1]);

    const std::vector<unsigned char> vchScript = ParseHexV(params[0], "redeemScript");
    const CScript script(vchScript.begin(), vchScript.end());
    return StoreRedeemScript(script, strAccount);
}

Value signmessage(const Array& params, bool fHelp)
{
    if (fHelp || params.size() != 2)
        throw std::runtime_error(
            "signmessage <quarneladdress> <message>\n"
            "Sign a message with the private key of an address");

    // Comes before the parameters are read, so a locked wallet is reported ahead of a bad address.
    // The private key of an encrypted wallet cannot be read while it is locked.
    EnsureWalletIsUnlocked();

    const std::string& strAddress = params[0].get_str();
    const std::string& strMessage = params[1].get_str();

    const CTovisanAddress addr(strAddress);
    if (!addr.IsValid())
        throw JSONRPCError(RPC_TYPE_ERROR, "Invalid address");

    CKeyID keyID;
    // A script address is valid but has no single key to sign with.
    if (!addr.GetKeyID(keyID))
        throw JSONRPCError(RPC_TYPE_ERROR, "Address does not refer to key");

    CKey key;
    if (!pwalletMain->GetKey(keyID, key))
        throw JSONRPCError(RPC_WALLET_ERROR, "Private key not available");

    std::vector<unsigned char> vchSig;
    // A compact signature lets the verifier recover the public key from the signature and the
    // message and compare it with the address, so the reply need not carry the key.
    if (!key.SignCompact(GetSignedMessageHash(strMessage), vchSig))
        throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Sign failed");

    // The 65 bytes of a compact signature become 88 characters of Base64: 22 groups of up to three
    // bytes, four characters each.
    return EncodeBase64(vchSig.data(), vchSig.size());
}
