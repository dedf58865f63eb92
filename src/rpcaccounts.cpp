// Account and address commands: new addresses and public keys, an account's receiving
// address, labels, balances, received amounts and moves between accounts; and the
// routines the other wallet command families share (rpcwallet.h).
#include "rpcwallet.h"

#include "base58.h"
#include "main.h"
#include "rpcserver.h"
#include "sign.h"
#include "timedata.h"
#include "txvalidation.h"
#include "util.h"
#include "utilstrencodings.h"
#include "wallet.h"
#include "walletdb.h"

#include <algorithm>
#include <stdexcept>

using namespace json;

//
// Shared routines
//

void accountingDeprecationCheck()
{
    // Both settings have to differ from their defaults: with neither given this test throws, and
    // with enableaccounts=1 alone the staking test does.
    if (!GetBoolArg("-enableaccounts", false))
        throw std::runtime_error(
            "Accounting API is deprecated and will be removed in future.\n"
            "It can easily result in negative or odd balances if misused or misunderstood, which has happened in the field.\n"
            "If you still want to enable it, add to your config file enableaccounts=1\n");
    if (GetBoolArg("-staking", true))
        throw std::runtime_error(
            "If you want to use accounting API, staking must be disabled, add to your config file staking=0\n");
}

// Refuses "*", which getbalance reads as the whole wallet and not as an account. Any other string
// passes, including the empty one, which is also the name used when a command's optional account
// is left out.
std::string AccountFromValue(const Value& value)
{
    std::string strAccount = value.get_str();
    if (strAccount == "*")
        throw JSONRPCError(RPC_WALLET_INVALID_ACCOUNT_NAME, "Invalid account name");
    return strAccount;
}

// Returns the address of the key stored for the account as long as no wallet transaction pays it.
// Otherwise, or with fForceNew, it draws a key from the pool, labels it and stores it as the
// account's current one, so even a plain lookup can use up a key and write to the wallet file. The
// caller must hold cs_wallet.
CTovisanAddress GetAccountAddress(const std::string& strAccount, bool fForceNew)
{
    AssertLockHeld(pwalletMain->cs_wallet);
    CWalletDB walletdb(pwalletMain->strFileName);

    CAccount account;
    walletdb.ReadAccount(strAccount, account);

    bool fKeyUsed = false;
    if (account.vchPubKey.IsValid()) {
        // Only a pay-to-key-hash output counts as use: that is the script the address
        // stands for.
        const CScript scriptPubKey = GetScriptForDestination(account.vchPubKey.GetID());
        // Walks the wallet's transactions until a payment is found, so the cost for an unused
        // address grows with the size of the wallet.
        for (auto it = pwalletMain->mapWallet.begin(); it != pwalletMain->mapWallet.end() && !fKeyUsed; ++it)
            for (const CTxOut& txout : it->second.vout)
                if (txout.scriptPubKey == scriptPubKey) {
                    // The break leaves only the loop over the outputs; the flag in the outer
                    // condition ends the walk over the transactions.
                    fKeyUsed = true;
                    break;
                }
    }

    // Three cases need a new key: the account has none yet, the caller insists on one, or the
    // current one has been paid.
    if (!account.vchPubKey.IsValid() || fForceNew || fKeyUsed) {
        std::string strError;
        if (!pwalletMain->GetKeyFromPool(account.vchPubKey, strError)) {
            // The pool's own error text is shown only for an unlocked wallet. A locked one always
            // gets the request to refill the pool.
            if (!strError.empty() && !pwalletMain->IsLocked())
                throw JSONRPCError(RPC_WALLET_ERROR, "Error: " + strError);
            throw JSONRPCError(RPC_WALLET_KEYPOOL_RAN_OUT, "Error: Keypool ran out, please call keypoolrefill first");
        }
        // An address handed out must still belong to its account after a restart.
        std::string strWriteError;
        // The label is written before the account record: should the record then fail, the key
        // already drawn still carries its account's name.
        if (!pwalletMain->SetAddressBookName(account.vchPubKey.GetID(), strAccount, &strWriteError))
            throw JSONRPCError(RPC_WALLET_ERROR,
                               "Error: the account's new address could not be written to the wallet file (" +
                                   strWriteError + ")");
        if (!walletdb.WriteAccount(strAccount, account))
            throw JSONRPCError(RPC_WALLET_ERROR,
                               "Error: the account's new address could not be written to the wallet file (" +
                                   walletdb.GetLastErrorText() + ")");
    }

    return CTovisanAddress(account.vchPubKey.GetID());
}

// Sums the account's mature receipts at nMinDepth or deeper, takes off what it sent and paid in
// fees, and adds its moves. The caller must hold cs_main and cs_wallet. The result can be negative
// and is returned as it is.
int64_t GetAccountBalance(CWalletDB& walletdb, const std::string& strAccount, int nMinDepth)
{
    AssertLockHeld(cs_main);
    AssertLockHeld(pwalletMain->cs_wallet);
    int64_t nBalance = 0;
    for (const auto& item : pwalletMain->mapWallet) {
        const CWalletTx& wtx = item.second;
        if (!IsFinalTx(wtx, 0, 0))
            continue;
        const int nDepth = wtx.GetDepthInMainChain();
        // A transaction with a negative depth is left out entirely, its spending included.
        if (nDepth < 0)
            continue;
        int64_t nReceived = 0, nSent = 0, nFee = 0;
        wtx.GetAccountAmounts(strAccount, nReceived, nSent, nFee);
        // The minimum depth applies to receipts only. With nMinDepth 1, a receipt of 8 at depth 0
        // adds nothing, while a send of 3 with a fee of 1 at depth 0 still takes off 4.
        if (nReceived != 0 && nDepth >= nMinDepth && wtx.GetBlocksToMaturity(nDepth) == 0)
            nBalance += nReceived;
        nBalance -= nSent + nFee;
    }
    // Entries written by movecmd are in the wallet file and not in mapWallet, so the loop above
    // has not seen them.
    nBalance += walletdb.GetAccountCreditDebit(strAccount);
    return nBalance;
}

// Opens its own database handle for callers that have none; the locks required by the other
// overload are required here too.
int64_t GetAccountBalance(const std::string& strAccount, int nMinDepth)
{
    CWalletDB walletdb(pwalletMain->strFileName);
    return GetAccountBalance(walletdb, strAccount, nMinDepth);
}

// Adds to setAddress without emptying it first. The address book can also hold other people's
// addresses, since setaccount takes any valid one, so a caller that counts money has to test
// ownership itself.
void GetAccountAddresses(const std::string& strAccount, std::set<CTxDestination>& setAddress)
{
    AssertLockHeld(pwalletMain->cs_wallet);
    for (const auto& item : pwalletMain->mapAddressBook)
        if (item.second == strAccount)
            setAddress.insert(item.first);
}

namespace {

// A transaction whose outputs count as received amounts: not generated, final now.
bool CountsAsReceipt(const CWalletTx& wtx)
{
    return !wtx.IsCoinBase() && !wtx.IsCoinStake() && IsFinalTx(wtx, 0, 0);
}

// A key drawn from the pool for good (after a top-up, unless locked) and labelled with
// the account of the first parameter, which is read before any key is drawn.
CPubKey NewLabelledKey(const Array& params)
{
    std::string strAccount;
    if (params.size() > 0)
        strAccount = AccountFromValue(params[0]);

    if (!pwalletMain->IsLocked())
        pwalletMain->TopUpKeyPool();

    CPubKey newKey;
    std::string strError;
    if (!pwalletMain->GetKeyFromPool(newKey, strError)) {
        // As in GetAccountAddress, a locked wallet is told to refill the pool, whatever the error
        // text says.
        if (!strError.empty() && !pwalletMain->IsLocked())
            throw JSONRPCError(RPC_WALLET_ERROR, "Error: " + strError);
        throw JSONRPCError(RPC_WALLET_KEYPOOL_RAN_OUT, "Error: Keypool ran out, please call keypoolrefill first");
    }
    // The key is out of the pool for good; without its entry it would count as change.
    std::string strWriteError;
    if (!pwalletMain->SetAddressBookName(newKey.GetID(), strAccount, &strWriteError))
        throw JSONRPCError(RPC_WALLET_ERROR,
                           "Error: the new address could not be written to the wallet file (" + strWriteError + ")");
    return newKey;
}

} // namespace

//
// Commands
//

Value getnewaddress(const Array& params, bool fHelp)
{
    if (fHelp || params.size() > 1)
        throw std::runtime_error(
            "getnewaddress [account]\n"
            "Returns a new Quarnel address for receiving payments.  "
            "If [account] is specified, it is added to the address book "
            "so payments received with the address will be credited to [account].");

    // Each successful call uses up a pool key, so two calls give two addresses even when the first
    // was never paid; getaccountaddress would repeat its answer.
    return CTovisanAddress(NewLabelledKey(params).GetID()).ToString();
}

Value getnewpubkey(const Array& params, bool fHelp)
{
    if (fHelp || params.size() > 1)
        throw std::runtime_error(
            "getnewpubkey [account]\n"
            "Returns new public key for coinbase generation.");

    const CPubKey newKey = NewLabelledKey(params);
    // The full public key in hex, where getnewaddress gives only the address made from the key's
    // ID.
    return HexStr(newKey.begin(), newKey.end());
}

Value getaccountaddress(const Array& params, bool fHelp)
{
    if (fHelp || params.size() != 1)
        throw std::runtime_error(
            "getaccountaddress <account>\n"
            "Returns the current Quarnel address for receiving payments to this account.");

    const std::string strAccount = AccountFromValue(params[0]);
    return GetAccountAddress(strAccount).ToString();
}

// Relabels an address, whether or not the wallet owns it; without a second parameter the label
// becomes the empty name. If the address was its old account's current receiving address, that
// account gets a new one first, so that it does not go on handing out an address that now belongs
// elsewhere.
Value setaccount(const Array& params, bool fHelp)
{
    if (fHelp || params.size() < 1 || params.size() > 2)
        throw std::runtime_error(
            "setaccount <quarneladdress> <account>\n"
            "Sets the account associated with the given address.");

    const CTovisanAddress address(params[0].get_str());
    if (!address.IsValid())
        throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid Quarnel address");

    std::string strAccount;
    if (params.size() > 1)
        strAccount = AccountFromValue(params[1]);

    // An address taken from its account's current receiving address leaves the old
    // account a fresh one.
    const auto it = pwalletMain->mapAddressBook.find(address.Get());
    // An address that is not in the book has no old account to look after.
    if (it != pwalletMain->mapAddressBook.end()) {
        const std::string strOldAccount = it->second;
        // The comparison can itself replace the current address: if that one has already been
        // paid, GetAccountAddress returns a fresh key, the two differ and no second key is forced.
        // Naming the same account again also moves it to a new address when this one is current.
        if (address == GetAccountAddress(strOldAccount))
            GetAccountAddress(strOldAccount, true);
    }

    std::string strWriteError;
    if (!pwalletMain->SetAddressBookName(address.Get(), strAccount, &strWriteError))
        throw JSONRPCError(RPC_WALLET_ERROR,
                           "Error: the account could not be written to the wallet file (" + strWriteError + ")");
    return Value();
}

Value getaccount(const Array& params, bool fHelp)
{
    if (fHelp || params.size() != 1)
        throw std::runtime_error(
            "getaccount <quarneladdress>\n"
            "Returns the account associated with the given address.");

    const CTovisanAddress address(params[0].get_str());
    if (!address.IsValid())
        throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid Quarnel address");

    // An address missing from the book gives an empty string, the same answer as one labelled with
    // the empty name.
    const auto it = pwalletMain->mapAddressBook.find(address.Get());
    if (it != pwalletMain->mapAddressBook.end())
        return it->second;
    return std::string();
}

Value getaddressesbyaccount(const Array& params, bool fHelp)
{
    if (fHelp || params.size() != 1)
        throw std::runtime_error(
            "getaddressesbyaccount <account>\n"
            "Returns the list of addresses for the given account.");

    // An account nobody has used gives an empty list, not an error. Entries are listed without a
    // test of ownership, so addresses the wallet only knows by label appear too.
    const std::string strAccount = AccountFromValue(params[0]);
    Array ret;
    for (const auto& item : pwalletMain->mapAddressBook)
        if (item.second == strAccount)
            ret.push_back(CTovisanAddress(item.first).ToString());
    return ret;
}

// Answers in three ways: without parameters from the wallet's own GetBalance, for "*" by adding up
// the transactions here, and for an account name through GetAccountBalance, which alone needs the
// accounting settings.
Value getbalance(const Array& params, bool fHelp)
{
    if (fHelp || params.size() > 2)
        throw std::runtime_error(
            "getbalance [account] [minconf=1]\n"
            "If [account] is not specified, returns the server's total available balance.\n"
            "If [account] is specified, returns the balance in the account.");

    // The parameters are positional, so a minimum depth can be chosen only together with an
    // account or "*".
    if (params.size() == 0)
        return ValueFromAmount(pwalletMain->GetBalance());

    int nMinDepth = 1;
    if (params.size() > 1)
        nMinDepth = params[1].get_int();
    const std::string& strFirst = params[0].get_str();

    if (strFirst == "*") {
        // Not GetBalance: every trusted transaction's receipts at the depth, less all it
        // sent and paid, whether the outputs are spent or not.
        int64_t nBalance = 0;
        for (const auto& item : pwalletMain->mapWallet) {
            const CWalletTx& wtx = item.second;
            // The depth is looked up once and handed to both tests below. An untrusted transaction
            // is skipped with its spending as well as its receipts.
            const int nDepth = wtx.GetDepthInMainChain();
            if (!wtx.IsTrusted(nDepth))
                continue;
            CWalletTx::AmountList listReceived, listSent;
            int64_t nFee = 0;
            std::string strSentAccount;
            wtx.GetAmounts(listReceived, listSent, nFee, strSentAccount);
            // With minconf 6, a receipt of 10 at depth 3 adds nothing, while a spend of 4 with a
            // fee of 1 still takes off 5; the sum of -5 is then reported as 0.
            if (nDepth >= nMinDepth && wtx.GetBlocksToMaturity(nDepth) == 0)
                for (const auto& r : listReceived)
                    nBalance += r.second;
            for (const auto& s : listSent)
                nBalance -= s.second;
            nBalance -= nFee;
        }
        // A minimum depth that leaves receipts out still takes off what was spent from
        // them: below zero the sum means nothing, and no wallet holds less than nothing.
        return ValueFromAmount(std::max<int64_t>(nBalance, 0));
    }

    // Checked only now, so that the two forms above work with the accounting commands switched
    // off.
    accountingDeprecationCheck();
    const std::string strAccount = AccountFromValue(params[0]);
    return ValueFromAmount(GetAccountBalance(strAccount, nMinDepth));
}

// Adds up outputs ever paid to the address, whether since spent or not, so the result is a total
// of receipts and not a balance.
Value getreceivedbyaddress(const Array& params, bool fHelp)
{
    if (fHelp || params.size() < 1 || params.size() > 2)
        throw std::runtime_error(
            "getreceivedbyaddress <quarneladdress> [minconf=1]\n"
            "Returns the total amount received by <quarneladdress> in transactions with at least [minconf] confirmations.");

    const CTovisanAddress address(params[0].get_str());
    if (!address.IsValid())
        throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid Quarnel address");
    const CScript scriptPubKey = GetScriptForDestination(address.Get());
    // A valid address that is not the wallet's own gives zero, not an error.
    if (!IsMine(*pwalletMain, scriptPubKey))
        return 0.0;

    int nMinDepth = 1;
    if (params.size() > 1)
        nMinDepth = params[1].get_int();

    int64_t nAmount = 0;
    for (const auto& item : pwalletMain->mapWallet) {
        const CWalletTx& wtx = item.second;
        if (!CountsAsReceipt(wtx))
            continue;
        // Outputs are counted one by one: a transaction paying the address 2 and 3 adds 5. The
        // script is compared first, so the depth is looked up only for outputs that match.
        for (const CTxOut& txout : wtx.vout)
            if (txout.scriptPubKey == scriptPubKey && wtx.GetDepthInMainChain() >= nMinDepth)
                nAmount += txout.nValue;
    }
    return ValueFromAmount(nAmount);
}

// Works like getreceivedbyaddress over all addresses labelled with the account. It compares
// destinations rather than whole scripts, so an output whose script has another form but yields
// the same destination counts here.
Value getreceivedbyaccount(const Array& params, bool fHelp)
{
    if (fHelp || params.size() < 1 || params.size() > 2)
        throw std::runtime_error(
            "getreceivedbyaccount <account> [minconf=1]\n"
            "Returns the total amount received by addresses with <account> in transactions with at least [minconf] confirmations.");

    accountingDeprecationCheck();

    int nMinDepth = 1;
    if (params.size() > 1)
        nMinDepth = params[1].get_int();

    const std::string strAccount = AccountFromValue(params[0]);
    std::set<CTxDestination> setAddress;
    // Collected once before the walk, so that each output costs a set lookup and not a search of
    // the address book.
    GetAccountAddresses(strAccount, setAddress);

    int64_t nAmount = 0;
    for (const auto& item : pwalletMain->mapWallet) {
        const CWalletTx& wtx = item.second;
        if (!CountsAsReceipt(wtx))
            continue;
        for (const CTxOut& txout : wtx.vout) {
            CTxDestination address;
            // The extraction comes first because address holds nothing usable when it fails.
            // IsMine then drops labelled addresses that belong to others.
            if (ExtractDestination(txout.scriptPubKey, address) && IsMine(*pwalletMain, address) &&
                setAddress.count(address) && wtx.GetDepthInMainChain() >= nMinDepth)
                nAmount += txout.nValue;
        }
    }
    return ValueFromAmount(nAmount);
}

// Moves no coins: it writes two entries to the wallet file that cancel each other out, so a move
// of 5 stores -5 for one account and +5 for the other. GetAccountBalance adds such entries in, and
// since no balance is tested the source account can go below zero.
Value movecmd(const Array& params, bool fHelp)
{
    if (fHelp || params.size() < 3 || params.size() > 5)
        throw std::runtime_error(
            "move <fromaccount> <toaccount> <amount> [minconf=1] [comment]\n"
            "Move from one account in your wallet to another.");

    accountingDeprecationCheck();

    const std::string strFrom = AccountFromValue(params[0]);
    const std::string strTo = AccountFromValue(params[1]);
    const int64_t nAmount = AmountFromValue(params[2]);
    if (params.size() > 3)
        (void)params[3].get_int(); // read for its type only: a move tests no balance
    std::string strComment;
    if (params.size() > 4)
        strComment = params[4].get_str();

    CWalletDB walletdb(pwalletMain->strFileName);
    // From here until the commit, a failed write must abort the transaction before the error is
    // thrown.
    if (!walletdb.TxnBegin())
        throw JSONRPCError(RPC_DATABASE_ERROR, "database error");

    // Read once, so that both entries carry the same time.
    const int64_t nNow = GetAdjustedTime();

    CAccountingEntry debit;
    // Takes the open handle, so that what this call writes goes through the same transaction as
    // the entry. Each of the two entries asks for a position of its own.
    debit.nOrderIndex = pwalletMain->IncOrderPosNext(&walletdb);
    debit.strAccountName = strFrom;
    debit.nAmountMoved = -nAmount;
    debit.nEntryTime = nNow;
    debit.strOtherAccountName = strTo;
    debit.strEntryComment = strComment;
    // Both entries or neither: a move half written would change one account only.
    if (!walletdb.WriteAccountingEntry(debit)) {
        // The text is saved before the abort, which is a further database call and could replace
        // it.
        const std::string strError = walletdb.GetLastErrorText();
        walletdb.TxnAbort();
        throw JSONRPCError(RPC_DATABASE_ERROR, "database error: " + strError);
    }

    CAccountingEntry credit;
    credit.nOrderIndex = pwalletMain->IncOrderPosNext(&walletdb);
    credit.strAccountName = strTo;
    credit.nAmountMoved = nAmount;
    credit.nEntryTime = nNow;
    // Each entry names the opposite account, so either one alone tells where the amount came from
    // or went.
    credit.strOtherAccountName = strFrom;
    credit.strEntryComment = strComment;
    if (!walletdb.WriteAccountingEntry(credit)) {
        const std::string strError = walletdb.GetLastErrorText();
        walletdb.TxnAbort();
        throw JSONRPCError(RPC_DATABASE_ERROR, "database error: " + strError);
    }

    // Success is reported only after the commit, which makes both entries take effect together.
    if (!walletdb.TxnCommit())
        throw JSONRPCError(RPC_DATABASE_ERROR, "database error: " + walletdb.GetLastErrorText());
    return true;
}
