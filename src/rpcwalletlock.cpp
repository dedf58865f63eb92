// The wallet's protection and upkeep over RPC: encryption, the timed unlock with its
// relock timer, locking, the passphrase change, backups, the key pool's refill, the
// reserve balance, the spent-flag check and repair, rebroadcasting, and throw-away key
// pairs.
#include "rpcserver.h"

#include "allocators.h"
#include "core.h"
#include "key.h"
#include "rpchttpserver.h"
#include "util.h"
#include "utilstrencodings.h"
#include "utiltime.h"
#include "wallet.h"
#include "walletdb.h"
#include "walletinterface.h"
#include "walletkeys.h"

#include <openssl/crypto.h>

#include <limits>
#include <stdexcept>

using namespace json;

// Guards nWalletUnlockTime and is held across the step that goes with it: locking the wallet in
// LockWallet and walletlock, arming the relock timer in walletpassphrase.
CCriticalSection cs_nWalletUnlockTime;
// Absolute time at which the timed unlock ends, on the GetTime() clock. Both locking paths set it
// back to 0, which stands for no unlock in force.
int64_t nWalletUnlockTime = 0;

// Returns quietly when the wallet may be used for spending and throws otherwise. The locked state
// is tested first, so a locked wallet asks for the passphrase whatever the staking flag says.
void EnsureWalletIsUnlocked()
{
    if (pwalletMain->IsLocked())
        throw JSONRPCError(RPC_WALLET_UNLOCK_NEEDED, "Error: Please enter the wallet passphrase with walletpassphrase first.");
    if (fWalletUnlockStakingOnly)
        throw JSONRPCError(RPC_WALLET_UNLOCK_NEEDED, "Error: Wallet is unlocked for staking only.");
}

// The null test lets help text be built with no wallet loaded; the result is then empty, as it is
// for an unencrypted wallet. keypoolrefill appends it to its usage text.
std::string HelpRequiringPassphrase()
{
    return pwalletMain && pwalletMain->IsCrypted() ? "\nrequires wallet passphrase to be set with walletpassphrase first"
                                                   : "";
}

// Adds the timeout to the current time, saturating at either end of the range. Each bound is
// tested by subtracting from the limit, since computing the sum first would already overflow.
int64_t WalletUnlockDeadline(int64_t nNow, int64_t nTimeout)
{
    // The timeout comes straight from the caller and may be anything a 64-bit integer
    // holds; a deadline past the end of time is the end of time.
    if (nTimeout > 0 && nNow > std::numeric_limits<int64_t>::max() - nTimeout)
        return std::numeric_limits<int64_t>::max();
    // Even the lowest possible timeout is handled: the limit minus itself is 0, so with nNow at
    // 100 the test fails and the sum, 100 above the minimum, still fits.
    if (nTimeout < 0 && nNow < std::numeric_limits<int64_t>::min() - nTimeout)
        return std::numeric_limits<int64_t>::min();
    return nNow + nTimeout;
}

// Run by the timer that walletpassphrase arms, outside any command handler, so it takes the
// deadline's lock itself. The deadline is cleared and the wallet locked under that one lock, so no
// holder of it sees one without the other.
void LockWallet(CWallet* pWallet)
{
    LOCK(cs_nWalletUnlockTime);
    nWalletUnlockTime = 0;
    pWallet->Lock();
}

namespace {

// A passphrase parameter in locked memory that is wiped when released.
SecureString PassphraseFromValue(const Value& value)
{
    SecureString strPassphrase;
    // Room is set aside first so that a passphrase of up to 100 characters is copied in without
    // the buffer having to grow and move.
    strPassphrase.reserve(100);
    // SecureString has its own allocator and cannot be assigned from a std::string, hence the C
    // string. The copy therefore ends at the first NUL character. A parameter that is no string
    // throws here.
    strPassphrase = value.get_str().c_str();
    return strPassphrase;
}

} // namespace

Value encryptwallet(const Array& params, bool fHelp)
{
    // The state is checked before the parameters, so an encrypted wallet gives the state error
    // whatever was passed. A help request then returns plain true instead of the usage text.
    if (pwalletMain->IsCrypted()) {
        if (fHelp)
            return true;
        throw JSONRPCError(RPC_WALLET_WRONG_ENC_STATE, "Error: running with an encrypted wallet, but encryptwallet was called.");
    }
    if (fHelp || params.size() != 1)
        throw std::runtime_error(
            "encryptwallet <passphrase>\n"
            "Encrypts the wallet with <passphrase>.");

    const SecureString strWalletPass = PassphraseFromValue(params[0]);
    // An empty passphrase gets the usage text again, before the wallet is touched.
    if (strWalletPass.empty())
        throw std::runtime_error(
            "encryptwallet <passphrase>\n"
            "Encrypts the wallet with <passphrase>.");

    // A failure throws before the shutdown below is requested, so the node keeps running.
    if (!pwalletMain->EncryptWallet(strWalletPass))
        throw JSONRPCError(RPC_WALLET_ENCRYPTION_FAILED, "Error: Failed to encrypt the wallet.");

    // The keys now on file are encrypted under a new master key and the old key pool is
    // gone: the node restarts into the encrypted wallet rather than carry on with the
    // state it loaded.
    StartShutdown();
    return "wallet encrypted; Quarnel server stopping, restart to run with encrypted wallet. The keypool has been "
           "flushed, you need to make a new backup.";
}

// Unlocks the wallet, refills the key pool while the keys are available, then records the deadline
// and arms the timer that calls LockWallet.
Value walletpassphrase(const Array& params, bool fHelp)
{
    // The parameter count is only judged for an encrypted wallet. An unencrypted one falls through
    // to the state error below, which throws before params[0] is read.
    if (pwalletMain->IsCrypted() && (fHelp || params.size() < 2 || params.size() > 3))
        throw std::runtime_error(
            "walletpassphrase <passphrase> <timeout> [stakingonly]\n"
            "Stores the wallet decryption key in memory for <timeout> seconds.\n"
            "if [stakingonly] is true sending functions are disabled.");
    if (fHelp)
        return true;
    // The relock runs on the server's timers.
    if (!fServer)
        throw JSONRPCError(RPC_SERVER_NOT_STARTED, "Error: RPC server was not started, use server=1 to change this.");
    if (!pwalletMain->IsCrypted())
        throw JSONRPCError(RPC_WALLET_WRONG_ENC_STATE,
                           "Error: running with an unencrypted wallet, but walletpassphrase was called.");

    {
        // The inner block ends the passphrase's life as soon as the unlock has been tried, before
        // the key pool work starts.
        const SecureString strWalletPass = PassphraseFromValue(params[0]);
        if (strWalletPass.empty())
            throw std::runtime_error(
                "walletpassphrase <passphrase> <timeout>\n"
                "Stores the wallet decryption key in memory for <timeout> seconds.");
        if (!pwalletMain->Unlock(strWalletPass))
            throw JSONRPCError(RPC_WALLET_PASSPHRASE_INCORRECT, "Error: The wallet passphrase entered was incorrect.");
    }

    // Done after the unlock because new keys in an encrypted wallet can only be stored while the
    // master key is in memory.
    pwalletMain->TopUpKeyPool();

    // Both values are read before anything is set, so a value of the wrong type leaves
    // the deadline, the timer and the flag as they were (the wallet stays unlocked).
    const int64_t nSleepTime = params[1].get_int64();
    const bool fStakingOnly = params.size() > 2 ? params[2].get_bool() : false;

    // Held to the end of the function. LockWallet takes the same lock, so even a very short timer
    // cannot relock between the deadline, the timer and the flag being set.
    LOCK(cs_nWalletUnlockTime);
    nWalletUnlockTime = WalletUnlockDeadline(GetTime(), nSleepTime);
    CWallet* const pwallet = pwalletMain;
    // The timer takes the relative timeout, while nWalletUnlockTime keeps the absolute time. The
    // lambda holds a copy of the pointer, so it locks the wallet that was unlocked here.
    RPCRunLater("lockwallet", [pwallet]() { LockWallet(pwallet); }, nSleepTime);
    // Written on each successful call, so unlocking again without the third parameter lifts an
    // earlier staking-only limit. While it is set, EnsureWalletIsUnlocked refuses even though the
    // keys are unlocked.
    fWalletUnlockStakingOnly = fStakingOnly;
    return Value::null;
}

Value walletlock(const Array& params, bool fHelp)
{
    if (pwalletMain->IsCrypted() && (fHelp || params.size() != 0))
        throw std::runtime_error(
            "walletlock\n"
            "Removes the wallet encryption key from memory, locking the wallet.\n"
            "After calling this method, you will need to call walletpassphrase again\n"
            "before being able to call any methods which require the wallet to be unlocked.");
    if (fHelp)
        return true;
    if (!pwalletMain->IsCrypted())
        throw JSONRPCError(RPC_WALLET_WRONG_ENC_STATE, "Error: running with an unencrypted wallet, but walletlock was called.");

    // Same pairing as in LockWallet: the wallet's state and the deadline change under one lock.
    LOCK(cs_nWalletUnlockTime);
    pwalletMain->Lock();
    nWalletUnlockTime = 0;
    return Value::null;
}

Value walletpassphrasechange(const Array& params, bool fHelp)
{
    if (pwalletMain->IsCrypted() && (fHelp || params.size() != 2))
        throw std::runtime_error(
            "walletpassphrasechange <oldpassphrase> <newpassphrase>\n"
            "Changes the wallet passphrase from <oldpassphrase> to <newpassphrase>.");
    if (fHelp)
        return true;
    if (!pwalletMain->IsCrypted())
        throw JSONRPCError(RPC_WALLET_WRONG_ENC_STATE,
                           "Error: running with an unencrypted wallet, but walletpassphrasechange was called.");

    const SecureString strOldWalletPass = PassphraseFromValue(params[0]);
    const SecureString strNewWalletPass = PassphraseFromValue(params[1]);
    // Either passphrase being empty counts as a usage error, so this command cannot set an empty
    // one.
    if (strOldWalletPass.empty() || strNewWalletPass.empty())
        throw std::runtime_error(
            "walletpassphrasechange <oldpassphrase> <newpassphrase>\n"
            "Changes the wallet passphrase from <oldpassphrase> to <newpassphrase>.");

    if (!pwalletMain->ChangeWalletPassphrase(strOldWalletPass, strNewWalletPass))
        throw JSONRPCError(RPC_WALLET_PASSPHRASE_INCORRECT, "Error: The wallet passphrase entered was incorrect.");
    return Value::null;
}

Value backupwallet(const Array& params, bool fHelp)
{
    if (fHelp || params.size() != 1)
        throw std::runtime_error(
            "backupwallet <destination>\n"
            "Safely copies wallet.dat to destination, which can be a directory or a path with filename.");

    const std::string strDest = params[0].get_str();
    std::string strError;
    // BackupWallet puts the reason for a failure in strError, which is passed on to the caller.
    if (!BackupWallet(*pwalletMain, strDest, strError))
        throw JSONRPCError(RPC_WALLET_ERROR, "Error: Wallet backup failed! " + strError);
    return Value::null;
}

Value keypoolrefill(const Array& params, bool fHelp)
{
    if (fHelp || params.size() > 1)
        throw std::runtime_error(
            "keypoolrefill [new-size]\n"
            "Fills the keypool." +
            HelpRequiringPassphrase());

    // Without a parameter the pool is filled to the configured target.
    unsigned int nSize = GetKeyPoolTarget();
    if (params.size() > 0) {
        // Negative sizes are refused before the cast, which would turn -1 into 4294967295.
        const int nNewSize = params[0].get_int();
        if (nNewSize < 0)
            throw JSONRPCError(RPC_INVALID_PARAMETER, "Invalid parameter, expected valid size");
        nSize = (unsigned int)nNewSize;
    }

    EnsureWalletIsUnlocked();
    pwalletMain->TopUpKeyPool(nSize);

    // The pool itself is measured to tell whether the refill worked. One that already held more
    // keys than asked for passes too.
    if (pwalletMain->setKeyPool.size() < nSize)
        throw JSONRPCError(RPC_WALLET_ERROR, "Error refreshing keypool.");
    return Value::null;
}

Value reservebalance(const Array& params, bool fHelp)
{
    if (fHelp || params.size() > 2)
        throw std::runtime_error(
            "reservebalance [<reserve> [amount]]\n"
            "<reserve> is true or false to turn balance reserve on or off.\n"
            "<amount> is a real and rounded to cent.\n"
            "Set reserve amount not participating in network protection.\n"
            "If no parameters provided current setting is printed.\n");

    // With no parameters nothing is changed and the current setting is reported.
    if (params.size() > 0) {
        const bool fReserve = params[0].get_bool();
        if (fReserve) {
            if (params.size() == 1)
                throw std::runtime_error("must provide amount to reserve balance.\n");
            int64_t nAmount = AmountFromValue(params[1]);
            // Integer division drops the part below a cent, so 1.239 becomes 1.23. An amount under
            // one cent becomes 0, which is the same as turning the reserve off.
            nAmount = (nAmount / CENT) * CENT; // round down to cent
            nReserveBalance = nAmount;
        } else {
            if (params.size() > 1)
                throw std::runtime_error("cannot specify amount to turn off reserve.\n");
            nReserveBalance = 0;
        }
    }

    // Read once, so both reply fields describe the same value. There is no separate on/off flag: a
    // reserve is on when the amount is above 0.
    const int64_t nReserve = nReserveBalance;
    Object result;
    result.push_back(Pair("reserve", nReserve > 0));
    result.push_back(Pair("amount", ValueFromAmount(nReserve)));
    return result;
}

namespace {

// Shared by checkwallet and repairwallet, which differ only in fCheckOnly. FixSpentCoins reports
// through its first two arguments, and the pass reply is given only when the mismatch count comes
// back as 0.
Value SpentCoinsReply(bool fCheckOnly)
{
    int nMismatchSpent = 0;
    int64_t nBalanceInQuestion = 0;
    pwalletMain->FixSpentCoins(nMismatchSpent, nBalanceInQuestion, fCheckOnly);
    Object result;
    if (nMismatchSpent == 0) {
        result.push_back(Pair("wallet check passed", true));
    } else {
        result.push_back(Pair("mismatched spent coins", nMismatchSpent));
        result.push_back(Pair(fCheckOnly ? "amount in question" : "amount affected by repair",
                              ValueFromAmount(nBalanceInQuestion)));
    }
    return result;
}

} // namespace

Value checkwallet(const Array& params, bool fHelp)
{
    if (fHelp || params.size() > 0)
        throw std::runtime_error(
            "checkwallet\n"
            "Check wallet for integrity.\n");
    return SpentCoinsReply(/*fCheckOnly=*/true);
}

Value repairwallet(const Array& params, bool fHelp)
{
    if (fHelp || params.size() > 0)
        throw std::runtime_error(
            "repairwallet\n"
            "Repair wallet if checkwallet reports any problem.\n");
    return SpentCoinsReply(/*fCheckOnly=*/false);
}

Value resendtx(const Array& params, bool fHelp)
{
    if (fHelp || params.size() > 1)
        throw std::runtime_error(
            "resendtx\n"
            "Re-send unconfirmed transactions.\n");
    ResendWalletTransactions(true);
    return Value::null;
}

// The pair is not added to the wallet: it exists only in the reply, and a caller who loses it
// cannot ask for it again.
Value makekeypair(const Array& params, bool fHelp)
{
    if (fHelp || params.size() > 1)
        throw std::runtime_error(
            "makekeypair [prefix]\n"
            "Make a public/private key pair.\n"
            "[prefix] is optional preferred prefix for the public key.\n");

    // Read for its type only: the key does not depend on it.
    if (params.size() > 0)
        (void)params[0].get_str();

    CKey key;
    // The argument asks for an uncompressed public key.
    key.MakeNewKey(false);
    const CPubKey pubkey = key.GetPubKey();
    const CPrivKey vchPrivKey = key.GetPrivKey();
    std::string strPrivKey = HexStr(vchPrivKey.begin(), vchPrivKey.end());

    Object result;
    result.push_back(Pair("PrivateKey", strPrivKey));
    result.push_back(Pair("PublicKey", HexStr(pubkey.begin(), pubkey.end())));
    // Overwrites the local hex string before its memory is released. This has to follow the
    // push_back above, which copies the text into the reply.
    OPENSSL_cleanse(&strPrivKey[0], strPrivKey.size());
    return result;
}
