// Commands that read and change nothing: the node's summary (getinfo), the checks of an
// address or a public key with what the wallet knows of it, and the check of a signed
// message. Each works without a wallet and then leaves out what only a wallet can say.
#include "rpcserver.h"

#include "alert.h"
#include "base58.h"
#include "chain.h"
#include "chainparams.h"
#include "key.h"
#include "main.h"
#include "net.h"
#include "netbase.h"
#include "netlocal.h"
#include "pow.h"
#include "sign.h"
#include "standard.h"
#include "utilstrencodings.h"
#include "utiltime.h"
#include "version.h"
#include "wallet.h"

#include <stdexcept>
#include <variant>

using namespace json;

namespace {

// The extra keys shown for a destination the wallet owns.
class DescribeAddressVisitor
{
public:
    // std::visit needs an overload for every alternative of the destination. This one returns no
    // keys, so the insert in AppendWalletKnowledge adds nothing.
    Object operator()(const CNoDestination&) const { return Object(); }

    // Uses pwalletMain without a null check. AppendWalletKnowledge visits only when the
    // destination is mine, which is never so without a wallet.
    Object operator()(const CKeyID& keyID) const
    {
        Object obj;
        CPubKey vchPubKey;
        // A wallet without the public key of an id it owns shows "" and false.
        pwalletMain->GetPubKey(keyID, vchPubKey);
        obj.push_back(Pair("isscript", false));
        obj.push_back(Pair("pubkey", HexStr(vchPubKey.begin(), vchPubKey.end())));
        obj.push_back(Pair("iscompressed", vchPubKey.IsCompressed()));
        return obj;
    }

    // The destination carries only the id of the script, so the script itself is fetched from the
    // wallet and then taken apart for its type, its addresses and, for multisig, the number of
    // signatures.
    Object operator()(const CScriptID& scriptID) const
    {
        Object obj;
        obj.push_back(Pair("isscript", true));
        CScript subscript;
        pwalletMain->GetCScript(scriptID, subscript);
        std::vector<CTxDestination> addresses;
        txnouttype whichType;
        int nRequired;
        ExtractDestinations(subscript, whichType, addresses, nRequired);
        const char* pszType = GetTxnOutputType(whichType);
        // The type name can be a null pointer, which must not be turned into a string; it is shown
        // as "".
        obj.push_back(Pair("script", pszType ? pszType : ""));
        obj.push_back(Pair("hex", HexStr(subscript.begin(), subscript.end())));
        Array a;
        for (const CTxDestination& addr : addresses)
            a.push_back(CTovisanAddress(addr).ToString());
        obj.push_back(Pair("addresses", a));
        // nRequired has no initial value and is read only in this case.
        if (whichType == TXOUT_MULTISIG)
            obj.push_back(Pair("sigsrequired", nRequired));
        return obj;
    }
};

// "ismine", the visitor's keys when mine, and "account" when the address book holds the
// destination.
void AppendWalletKnowledge(const CTxDestination& dest, Object& ret)
{
    // Without a wallet this stays false, which also keeps the visitor below from reaching through
    // a null pwalletMain.
    const bool fMine = pwalletMain ? IsMine(*pwalletMain, dest) : false;
    ret.push_back(Pair("ismine", fMine));
    if (fMine) {
        const Object detail = std::visit(DescribeAddressVisitor(), dest);
        // The keys are appended flat, not nested: an owned key gives ismine, isscript, pubkey,
        // iscompressed, then account if there is one.
        ret.insert(ret.end(), detail.begin(), detail.end());
    }
    if (pwalletMain) {
        // Looked up whether or not the destination is mine, so a labelled address of somebody else
        // shows its account too. find, unlike operator[], does not add an entry for an unknown
        // address.
        const auto it = pwalletMain->mapAddressBook.find(dest);
        if (it != pwalletMain->mapAddressBook.end())
            ret.push_back(Pair("account", it->second));
    }
}

} // namespace

Value getinfo(const Array& params, bool fHelp)
{
    // The help text travels as an exception as well, so a help request and a wrong parameter count
    // share one path.
    if (fHelp || params.size() != 0)
        throw std::runtime_error(
            "getinfo\n"
            "Returns an object containing various state info.");

    proxyType proxy;
    // The result is not tested here; proxy.IsValid() below decides between the address and an
    // empty string.
    GetProxy(NETWORK_IPV4, proxy);

    Object obj, diff;
    obj.push_back(Pair("version", FormatFullVersion()));
    obj.push_back(Pair("protocolversion", (int)PROTOCOL_VERSION));
    if (pwalletMain) {
        int nWalletVersion;
        {
            // Held for the version alone and released before the balances are asked for.
            LOCK(pwalletMain->cs_wallet);
            nWalletVersion = pwalletMain->GetVersion();
        }
        obj.push_back(Pair("walletversion", nWalletVersion));
        obj.push_back(Pair("balance", ValueFromAmount(pwalletMain->GetBalance())));
        obj.push_back(Pair("newmint", ValueFromAmount(pwalletMain->GetNewMint())));
        obj.push_back(Pair("stake", ValueFromAmount(pwalletMain->GetStake())));
    }
    obj.push_back(Pair("blocks", (int)nBestHeight));
    obj.push_back(Pair("timeoffset", GetTimeOffset()));
    // Before there is a tip the supply is reported as 0.
    obj.push_back(Pair("moneysupply", ValueFromAmount(pindexBest ? pindexBest->nMoneySupply : 0)));
    int nConnections;
    {
        // Only the count is copied out, so cs_vNodes is not held while the rest of the reply is
        // put together.
        LOCK(cs_vNodes);
        nConnections = (int)vNodes.size();
    }
    obj.push_back(Pair("connections", nConnections));
    obj.push_back(Pair("proxy", proxy.IsValid() ? proxy.ToStringIPPort() : std::string()));
    obj.push_back(Pair("ip", GetLocalAddress(nullptr).ToStringIP()));

    diff.push_back(Pair("proof-of-work", GetDifficulty()));
    diff.push_back(Pair("proof-of-stake", GetDifficulty(GetLastBlockIndex(pindexBest, true))));
    obj.push_back(Pair("difficulty", diff));

    obj.push_back(Pair("testnet", TestNet()));
    if (pwalletMain) {
        obj.push_back(Pair("keypoololdest", pwalletMain->GetOldestKeyPoolTime()));
        obj.push_back(Pair("keypoolsize", (int)pwalletMain->setKeyPool.size()));
    }
    obj.push_back(Pair("paytxfee", ValueFromAmount(nTransactionFee)));
    obj.push_back(Pair("mininput", ValueFromAmount(nMinimumInputValue)));
    // The key appears only for an encrypted wallet, so a caller must be ready for its absence.
    if (pwalletMain && pwalletMain->IsCrypted()) {
        int64_t nUnlockTime;
        {
            // The unlock time has a lock of its own, apart from cs_wallet; it is copied out before
            // the reply is extended.
            LOCK(cs_nWalletUnlockTime);
            nUnlockTime = nWalletUnlockTime;
        }
        obj.push_back(Pair("unlocked_until", nUnlockTime));
    }
    obj.push_back(Pair("errors", GetWarnings("statusbar")));
    return obj;
}

// Text that is not an address is no error here: the reply then holds isvalid false and nothing
// else.
Value validateaddress(const Array& params, bool fHelp)
{
    if (fHelp || params.size() != 1)
        throw std::runtime_error(
            "validateaddress <quarneladdress>\n"
            "Return information about <quarneladdress>.");

    const CTovisanAddress address(params[0].get_str());
    const bool isValid = address.IsValid();

    Object ret;
    ret.push_back(Pair("isvalid", isValid));
    if (isValid) {
        const CTxDestination dest = address.Get();
        ret.push_back(Pair("address", address.ToString()));
        AppendWalletKnowledge(dest, ret);
    }
    return ret;
}

Value validatepubkey(const Array& params, bool fHelp)
{
    if (fHelp || params.size() < 1 || params.size() > 2)
        throw std::runtime_error(
            "validatepubkey <quarnelpubkey>\n"
            "Return information about <quarnelpubkey>.");

    // The test for emptiness has to come first, since the others read byte 0. The first byte fixes
    // the length: 33 bytes starting with 2 pass, 65 bytes starting with 2 fail, and 65 bytes
    // starting with 4 pass.
    const std::vector<unsigned char> vchPubKey = ParseHex(params[0].get_str());
    // Only the length against the first byte is checked, not that the point lies on the
    // curve.
    const bool isValid = !vchPubKey.empty() &&
                         (((vchPubKey[0] == 2 || vchPubKey[0] == 3) && vchPubKey.size() == 33) ||
                          ((vchPubKey[0] == 4 || vchPubKey[0] == 6 || vchPubKey[0] == 7) && vchPubKey.size() == 65));

    Object ret;
    ret.push_back(Pair("isvalid", isValid));
    if (isValid) {
        const CPubKey pubkey(vchPubKey);
        const CKeyID keyID = pubkey.GetID();
        ret.push_back(Pair("address", CTovisanAddress(keyID).ToString()));
        ret.push_back(Pair("iscompressed", pubkey.IsCompressed()));
        // The id becomes a key destination, so for an owned key the visitor's CKeyID overload
        // runs, never the script one.
        AppendWalletKnowledge(keyID, ret);
    }
    return ret;
}

// The caller supplies no public key: it is recovered from the signature and the message hash, and
// its id is compared with the address. Malformed parameters throw, while a signature that does not
// match returns false. No wallet is used.
Value verifymessage(const Array& params, bool fHelp)
{
    if (fHelp || params.size() != 3)
        throw std::runtime_error(
            "verifymessage <quarneladdress> <signature> <message>\n"
            "Verify a signed message");

    const std::string strAddress = params[0].get_str();
    const std::string strSign = params[1].get_str();
    const std::string strMessage = params[2].get_str();

    const CTovisanAddress addr(strAddress);
    if (!addr.IsValid())
        throw JSONRPCError(RPC_TYPE_ERROR, "Invalid address");
    CKeyID keyID;
    // A script address is valid but names no single key to compare with, so it is refused.
    if (!addr.GetKeyID(keyID))
        throw JSONRPCError(RPC_TYPE_ERROR, "Address does not refer to key");

    bool fInvalid = false;
    const std::vector<unsigned char> vchSig = DecodeBase64(strSign.c_str(), &fInvalid);
    if (fInvalid)
        throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Malformed base64 encoding");

    CPubKey pubkey;
    // A failed recovery gives the same answer as a mismatch. Success alone proves nothing, as a
    // signature over another message can still yield some key; the comparison of ids below
    // decides.
    if (!pubkey.RecoverCompact(GetSignedMessageHash(strMessage), vchSig))
        return false;
    return pubkey.GetID() == keyID;
}
