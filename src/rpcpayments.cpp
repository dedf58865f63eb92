// Payment commands: pay one address, pay from an account, pay several addresses in one
// transaction, burn coins (with data) and set the fee per started 1000 bytes. The
// wallet builds, signs, records and relays; these check the parameters and the lock
// state and charge the account.
#include "base58.h"
#include "main.h"
#include "rpcserver.h"
#include "rpcwallet.h"
#include "script.h"
#include "strprintf.h"
#include "wallet.h"

#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using namespace json;

namespace {

// Stores a comment parameter under strKey, only when it is there, not null and not
// empty; a value of another type throws the JSON type error.
void SetExtraValue(CWalletTx& wtx, const Array& params, size_t nPos, const std::string& strKey)
{
    if (params.size() <= nPos || params[nPos].is_null())
        return;
    const std::string& str = params[nPos].get_str();
    if (!str.empty())
        wtx.mapExtraValues[strKey] = str;
}

void RefuseLockedWallet()
{
    if (pwalletMain->IsLocked())
        throw JSONRPCError(RPC_WALLET_UNLOCK_NEEDED, "Error: Please enter the wallet passphrase with walletpassphrase first.");
}

} // namespace

Value sendtoaddress(const Array& params, bool fHelp)
{
    if (fHelp || params.size() < 2 || params.size() > 4)
        throw std::runtime_error(
            "sendtoaddress <quarneladdress> <amount> [comment] [comment-to]\n"
            "<amount> is a real and is rounded to the nearest 0.00000001" +
            HelpRequiringPassphrase());

    const CTovisanAddress address(params[0].get_str());
    if (!address.IsValid())
        throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid Quarnel address");

    const int64_t nAmount = AmountFromValue(params[1]);

    CWalletTx wtx;
    SetExtraValue(wtx, params, 2, "comment");
    SetExtraValue(wtx, params, 3, "to");

    // A wallet unlocked for staking only passes here; the wallet refuses it with its
    // own text.
    RefuseLockedWallet();

    const std::string strError = pwalletMain->SendMoneyToDestination(address.Get(), nAmount, wtx);
    if (!strError.empty())
        throw JSONRPCError(RPC_WALLET_ERROR, strError);
    return wtx.GetHash().GetHex();
}

Value sendfrom(const Array& params, bool fHelp)
{
    if (fHelp || params.size() < 3 || params.size() > 6)
        throw std::runtime_error(
            "sendfrom <fromaccount> <toquarneladdress> <amount> [minconf=1] [comment] [comment-to]\n"
            "<amount> is a real and is rounded to the nearest 0.00000001" +
            HelpRequiringPassphrase());

    const std::string strAccount = AccountFromValue(params[0]);
    const CTovisanAddress address(params[1].get_str());
    if (!address.IsValid())
        throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid Quarnel address");
    const int64_t nAmount = AmountFromValue(params[2]);
    int nMinDepth = 1;
    if (params.size() > 3)
        nMinDepth = params[3].get_int();

    CWalletTx wtx;
    wtx.strSendingAccount = strAccount;
    SetExtraValue(wtx, params, 4, "comment");
    SetExtraValue(wtx, params, 5, "to");

    EnsureWalletIsUnlocked();

    if (GetAccountBalance(strAccount, nMinDepth) < nAmount)
        throw JSONRPCError(RPC_WALLET_INSUFFICIENT_FUNDS, "Account has insufficient funds");

    const std::string strError = pwalletMain->SendMoneyToDestination(address.Get(), nAmount, wtx);
    if (!strError.empty())
        throw JSONRPCError(RPC_WALLET_ERROR, strError);
    return wtx.GetHash().GetHex();
}

Value sendmany(const Array& params, bool fHelp)
{
    if (fHelp || params.size() < 2 || params.size() > 4)
        throw std::runtime_error(
            "sendmany <fromaccount> {address:amount,...} [minconf=1] [comment]\n"
            "amounts are double-precision floating point numbers" +
            HelpRequiringPassphrase());

    const std::string strAccount = AccountFromValue(params[0]);
    const Object& sendTo = params[1].get_obj();
    int nMinDepth = 1;
    if (params.size() > 2)
        nMinDepth = params[2].get_int();

    CWalletTx wtx;
    wtx.strSendingAccount = strAccount;
    SetExtraValue(wtx, params, 3, "comment");

    std::set<CTovisanAddress> setAddress;
    std::vector<std::pair<CScript, int64_t>> vecSend;
    int64_t nTotalAmount = 0;
    for (const Pair& s : sendTo) {
        const CTovisanAddress address(s.name_);
        if (!address.IsValid())
            throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid Quarnel address: " + s.name_);
        if (!setAddress.insert(address).second)
            throw JSONRPCError(RPC_INVALID_PARAMETER, "Invalid parameter, duplicated address: " + s.name_);

        const CScript scriptPubKey = GetScriptForDestination(address.Get());
        const int64_t nAmount = AmountFromValue(s.value_);
        // Each amount is at most the money limit; the wallet refuses a sum beyond it, and
        // this sum cannot overflow before that for any object that fits in memory.
        nTotalAmount += nAmount;
        vecSend.emplace_back(scriptPubKey, nAmount);
    }

    EnsureWalletIsUnlocked();

    if (GetAccountBalance(strAccount, nMinDepth) < nTotalAmount)
        throw JSONRPCError(RPC_WALLET_INSUFFICIENT_FUNDS, "Account has insufficient funds");

    CReserveKey keyChange(pwalletMain);
    int64_t nFeeRequired = 0;
    if (!pwalletMain->CreateTransaction(vecSend, wtx, keyChange, nFeeRequired)) {
        if (nTotalAmount + nFeeRequired > pwalletMain->GetBalance())
            throw JSONRPCError(RPC_WALLET_INSUFFICIENT_FUNDS, "Insufficient funds");
        throw JSONRPCError(RPC_WALLET_ERROR, "Transaction creation failed");
    }
    std::string strRecordError;
    if (!pwalletMain->CommitTransaction(wtx, keyChange, &strRecordError)) {
        if (!strRecordError.empty())
            throw JSONRPCError(RPC_WALLET_ERROR,
                               strprintf("Error: The transaction could not be written to the wallet file (%s); it was "
                                         "not sent.",
                                         strRecordError));
        throw JSONRPCError(RPC_WALLET_ERROR, "Transaction commit failed");
    }
    return wtx.GetHash().GetHex();
}

Value burn(const Array& params, bool fHelp)
{
    if (fHelp || params.size() < 1 || params.size() > 2)
        throw std::runtime_error(
            "burn <amount> [hex string]\n"
            "<amount> is a real and is rounded to the nearest 0.00000001" +
            HelpRequiringPassphrase());

    CScript scriptPubKey;
    scriptPubKey << OP_RETURN;
    if (params.size() > 1) {
        const std::string& strData = params[1].get_str();
        std::vector<unsigned char> vchData;
        if (!strData.empty())
            vchData = ParseHexV(params[1], "data");
        scriptPubKey << vchData;
    }

    const int64_t nAmount = AmountFromValue(params[0], true);

    RefuseLockedWallet();

    CWalletTx wtx;
    const std::string strError = pwalletMain->SendMoney(scriptPubKey, nAmount, wtx);
    if (!strError.empty())
        throw JSONRPCError(RPC_WALLET_ERROR, strError);
    return wtx.GetHash().GetHex();
}

Value settxfee(const Array& params, bool fHelp)
{
    static const char* const pszUsage =
        "settxfee <amount>\n"
        "<amount> is a real and is rounded down to a multiple of 0.01";
    if (fHelp || params.size() != 1)
        throw std::runtime_error(pszUsage);

    const int64_t nAmount = AmountFromValue(params[0]);
    if (nAmount < 10000) // 0.0001 coin, the least the command takes
        throw std::runtime_error(pszUsage);

    // Down to whole cents: anything below one cent sets no fee at all.
    nTransactionFee = nAmount / CENT * CENT;
    return true;
}
