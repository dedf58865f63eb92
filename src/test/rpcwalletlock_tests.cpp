// The wallet's protection and upkeep commands through the command table: help texts and
// the help list that follows the encryption state, every refusal, the unlock deadline
// (also at the 64-bit extremes), staking-only unlocks, passphrase changes, the key
// pool's refill, the reserve balance, spent-flag check and repair, backups and
// throw-away key pairs.
#include "rpcserver.h"

#include "base58.h"
#include "key.h"
#include "rpchttpserver.h"
#include "test/rpc_test_util.h"
#include "test/rpcwallet_test_util.h"
#include "utilstrencodings.h"
#include "utiltime.h"
#include "wallet.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

using namespace json;
using rpc_test::Call;
using rpc_test::Args;
using rpc_test::Reply;

namespace {

// Expected reserves are written in base units, 100000000 to a coin, so 3 * COIN_ below stands for
// 300000000.
const int64_t COIN_ = 100000000;

// Adds nothing to the base fixture and exists to give these tests a suite name of their own.
// Googletest builds a fresh fixture object for each test, so an encrypted wallet or a removed one
// has to be set up again inside the test that needs it.
class RPCWalletLockTest : public rpc_test::RPCWalletTest
{
};

// A command with its complete help text. The part before the first line break doubles as the
// command's line in the full listing, so one entry serves both checks.
struct HelpCase {
    const char* pszCommand;
    const char* pszHelp;
};

// Commands whose help is the same for a plain and an encrypted wallet. Later tests pick entries by
// position (0 backupwallet, 1 reservebalance, 2 checkwallet, 3 repairwallet, 4 resendtx, 5
// makekeypair), so a new entry belongs at the end.
const HelpCase kAlwaysHelp[] = {
    {"backupwallet", "backupwallet <destination>\nSafely copies wallet.dat to destination, which can be a directory or "
                     "a path with filename."},
    {"reservebalance", "reservebalance [<reserve> [amount]]\n<reserve> is true or false to turn balance reserve on or "
                       "off.\n<amount> is a real and rounded to cent.\nSet reserve amount not participating in network "
                       "protection.\nIf no parameters provided current setting is printed.\n"},
    {"checkwallet", "checkwallet\nCheck wallet for integrity.\n"},
    {"repairwallet", "repairwallet\nRepair wallet if checkwallet reports any problem.\n"},
    {"resendtx", "resendtx\nRe-send unconfirmed transactions.\n"},
    {"makekeypair", "makekeypair [prefix]\nMake a public/private key pair.\n[prefix] is optional preferred prefix for "
                    "the public key.\n"},
};

// Also used by position: 0 is walletpassphrase, 1 walletlock and 2 walletpassphrasechange. The
// same texts come back as the error message when one of these commands gets a wrong number of
// parameters.
const HelpCase kEncryptedOnlyHelp[] = {
    {"walletpassphrase", "walletpassphrase <passphrase> <timeout> [stakingonly]\nStores the wallet decryption key in "
                         "memory for <timeout> seconds.\nif [stakingonly] is true sending functions are disabled."},
    {"walletlock", "walletlock\nRemoves the wallet encryption key from memory, locking the wallet.\nAfter calling this "
                   "method, you will need to call walletpassphrase again\nbefore being able to call any methods which "
                   "require the wallet to be unlocked."},
    {"walletpassphrasechange", "walletpassphrasechange <oldpassphrase> <newpassphrase>\nChanges the wallet passphrase "
                               "from <oldpassphrase> to <newpassphrase>."},
};

// Kept apart from the two tables because it is the one command here that exists for a plain wallet
// and disappears after encryption.
const char* const kEncryptWalletHelp = "encryptwallet <passphrase>\nEncrypts the wallet with <passphrase>.";

bool Listed(const std::string& strList, const std::string& strLine)
{
    // Both sides are wrapped in line breaks so that whole lines are compared, the first and the
    // last included. Without them a usage line would also be found inside a longer one, as
    // "keypoolrefill" is in "keypoolrefill [new-size]".
    return ("\n" + strList + "\n").find("\n" + strLine + "\n") != std::string::npos;
}

// The help texts are exact; the four commands of one encryption state drop out of the
// list (and answer "unknown command") in the other, and keypoolrefill gains its line.
TEST_F(RPCWalletLockTest, HelpTextsFollowTheEncryptionState)
{
    // The plain pass has to come first: the second pass encrypts the same wallet, and nothing in
    // the test turns it back.
    for (const bool fEncrypted : {false, true}) {
        SCOPED_TRACE(fEncrypted ? "encrypted" : "plain");
        if (fEncrypted)
            Encrypt("pass");
        const std::string strList = tableRPC.help("");
        for (const HelpCase& c : kAlwaysHelp) {
            EXPECT_EQ(tableRPC.help(c.pszCommand), c.pszHelp);
            // Cuts the usage line out of the help text: for backupwallet it gives "backupwallet
            // <destination>", which is what the listing shows.
            EXPECT_TRUE(Listed(strList, std::string(c.pszHelp).substr(0, std::string(c.pszHelp).find('\n'))));
        }
        for (const HelpCase& c : kEncryptedOnlyHelp) {
            const std::string strHelp = tableRPC.help(c.pszCommand);
            const std::string strUsage = std::string(c.pszHelp).substr(0, std::string(c.pszHelp).find('\n'));
            // In the plain state the command must be missing from both places, the single help and
            // the listing. Checking one of them would not notice a command that is hidden in the
            // list but still explained.
            if (fEncrypted) {
                EXPECT_EQ(strHelp, c.pszHelp);
                EXPECT_TRUE(Listed(strList, strUsage)) << c.pszCommand;
            } else {
                EXPECT_EQ(strHelp, std::string("help: unknown command: ") + c.pszCommand);
                EXPECT_FALSE(Listed(strList, strUsage)) << c.pszCommand;
            }
        }
        EXPECT_EQ(Listed(strList, "encryptwallet <passphrase>"), !fEncrypted);
        EXPECT_EQ(tableRPC.help("encryptwallet"),
                  fEncrypted ? std::string("help: unknown command: encryptwallet") : kEncryptWalletHelp);
        // This command stays available in both states. Encryption just adds a third line to its
        // own help text.
        EXPECT_EQ(tableRPC.help("keypoolrefill"),
                  fEncrypted ? "keypoolrefill [new-size]\nFills the keypool.\nrequires wallet passphrase to be set "
                               "with walletpassphrase first"
                             : "keypoolrefill [new-size]\nFills the keypool.");
    }
}

// The whole command table: the lines of the listing with a plain wallet, an encrypted
// one (its three unlocking commands in, encryptwallet out) and without a wallet.
TEST_F(RPCWalletLockTest, WholeTableListing)
{
    // Counts line breaks and adds one, because the last line of the listing has no break after it:
    // 74 breaks make 75 lines. An empty listing counts as 0 and not as 1.
    const auto lines = [] {
        const std::string strList = tableRPC.help("");
        return std::count(strList.begin(), strList.end(), '\n') + (strList.empty() ? 0 : 1);
    };
    EXPECT_EQ(lines(), 75);
    Encrypt("pass");
    // 75 - 1 + 3 = 77. The extra help line of keypoolrefill does not show up in this number, since
    // the listing carries a command's usage line alone.
    EXPECT_EQ(lines(), 77);
    SetRPCWalletLock(nullptr);
    // Taking the wallet away removes 42 of the 77 lines. A new command changes these totals, so
    // they have to be adjusted together with the command table.
    EXPECT_EQ(lines(), 35);
}

// One call that must fail. fServerOn is copied into the global fServer before the call, and the
// code and message must match exactly.
struct RefusalCase {
    const char* pszMethod;
    Array params;
    bool fServerOn;
    int nCode;
    const char* pszMessage;
};

// Every refusal of the plain wallet's state, and the parameter counts and types.
TEST_F(RPCWalletLockTest, PlainWalletRefusals)
{
    // The table also fixes the order of the checks. walletlock with a surplus parameter still
    // answers -15, so the encryption state is looked at before the count. For keypoolrefill, a
    // value of the wrong type gives -1, while a well-typed but negative size gives -8. An empty
    // passphrase for encryptwallet is treated like a wrong count and gets the usage text.
    const RefusalCase cases[] = {
        {"walletpassphrase", Args("p", 10), false, -18, "Error: RPC server was not started, use server=1 to change this."},
        // Counts are not checked in this state: the server and the state come first.
        {"walletpassphrase", Array(), false, -18, "Error: RPC server was not started, use server=1 to change this."},
        {"walletpassphrase", Args("p", 10), true, -15, "Error: running with an unencrypted wallet, but walletpassphrase was called."},
        {"walletlock", Array(), true, -15, "Error: running with an unencrypted wallet, but walletlock was called."},
        {"walletlock", Args(1), false, -15, "Error: running with an unencrypted wallet, but walletlock was called."},
        {"walletpassphrasechange", Args("a", "b"), false, -15,
         "Error: running with an unencrypted wallet, but walletpassphrasechange was called."},
        {"encryptwallet", Args(""), false, -1, kEncryptWalletHelp},
        {"encryptwallet", Array(), false, -1, kEncryptWalletHelp},
        {"encryptwallet", Args("a", "b"), false, -1, kEncryptWalletHelp},
        {"encryptwallet", Args(5), false, -1, "value is type int, expected str"},
        {"backupwallet", Array(), false, -1, kAlwaysHelp[0].pszHelp},
        {"keypoolrefill", Args(1, 2), false, -1, "keypoolrefill [new-size]\nFills the keypool."},
        {"keypoolrefill", Args(-1), false, -8, "Invalid parameter, expected valid size"},
        {"keypoolrefill", Args("5"), false, -1, "value is type str, expected int"},
        {"keypoolrefill", Args(2.5), false, -1, "value is type real, expected int"},
        {"checkwallet", Args(1), false, -1, kAlwaysHelp[2].pszHelp},
        {"repairwallet", Args(1), false, -1, kAlwaysHelp[3].pszHelp},
        {"resendtx", Args(1, 2), false, -1, kAlwaysHelp[4].pszHelp},
        {"makekeypair", Args("a", "b"), false, -1, kAlwaysHelp[5].pszHelp},
        {"makekeypair", Args(4), false, -1, "value is type int, expected str"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.pszMethod + std::string(" ") + write_string(Value(c.params), false));
        // fServer is a global, so it is set anew for each case; otherwise the value of the
        // previous case would decide whether walletpassphrase answers -18 or -15.
        fServer = c.fServerOn;
        const Reply r = Call(c.pszMethod, c.params);
        EXPECT_EQ(r.nCode, c.nCode);
        EXPECT_EQ(r.strMessage, c.pszMessage);
    }
    // The cases share one wallet. If one of the encryptwallet refusals had gone through after all,
    // the wallet would be encrypted or a shutdown requested by now.
    EXPECT_FALSE(pwalletMain->IsCrypted());
    EXPECT_FALSE(ShutdownRequested());
}

// The command encrypts the wallet, leaves it locked and requests the shutdown, all before it
// answers. The process goes on running here, which lets the second call meet the encrypted wallet
// and be refused with -15 instead of encrypting again.
TEST_F(RPCWalletLockTest, EncryptWalletAnswersAndAsksForShutdown)
{
    const Reply r = Call("encryptwallet", Args("secret words"));
    ASSERT_EQ(r.nCode, 0) << r.strMessage;
    EXPECT_EQ(r.result.get_str(), "wallet encrypted; Quarnel server stopping, restart to run with encrypted wallet. The "
                                  "keypool has been flushed, you need to make a new backup.");
    EXPECT_TRUE(ShutdownRequested());
    EXPECT_TRUE(pwalletMain->IsCrypted());
    EXPECT_TRUE(pwalletMain->IsLocked());

    const Reply again = Call("encryptwallet", Args("other"));
    EXPECT_EQ(again.nCode, -15);
    EXPECT_EQ(again.strMessage, "Error: running with an encrypted wallet, but encryptwallet was called.");
}

// The deadline is now + timeout, replaced by each call; the extremes saturate; a wrong
// passphrase, an empty one and a timeout or flag of the wrong type behave as documented.
TEST_F(RPCWalletLockTest, UnlockDeadlinesAndRefusals)
{
    Encrypt("right");
    fServer = true; // no server runs, so no timer is armed: only the deadline is seen
    // The expected deadlines are computed from this single reading and compared exactly, so they
    // hold as long as GetTime gives the same second to the calls below.
    const int64_t nNow = GetTime();
    const int64_t kMax = std::numeric_limits<int64_t>::max();
    const int64_t kMin = std::numeric_limits<int64_t>::min();

    // The steps build on each other, as one wallet goes through them in order. A refused call
    // keeps what the last good one set: "wrong" with 9999 leaves nNow + 30. For kMax - 1 the sum
    // nNow + kMax - 1 would pass the top of the range, so kMax is expected; nNow + kMin still fits
    // and is expected unclamped. A deadline in the past leaves the wallet unlocked, because it is
    // a timer that locks it. The empty passphrase gets a shorter usage text than a wrong parameter
    // count does.
    struct Step {
        Array params;
        int nCode;
        const char* pszMessage;
        int64_t nUnlockTimeAfter;
        bool fUnlockedAfter;
    } steps[] = {
        {Args("wrong", 60), -14, "Error: The wallet passphrase entered was incorrect.", 0, false},
        {Args("", 60), -1, "walletpassphrase <passphrase> <timeout>\nStores the wallet decryption key in memory for "
                             "<timeout> seconds.", 0, false},
        {Args("right"), -1, kEncryptedOnlyHelp[0].pszHelp, 0, false},
        {Args("right", 1, true, 4), -1, kEncryptedOnlyHelp[0].pszHelp, 0, false},
        {Args("right", 600), 0, "", nNow + 600, true},
        {Args("right", 30), 0, "", nNow + 30, true}, // a shorter timeout brings the deadline forward
        {Args("wrong", 9999), -14, "Error: The wallet passphrase entered was incorrect.", nNow + 30, true},
        {Args("right", 0), 0, "", nNow, true},
        {Args("right", -5), 0, "", nNow - 5, true},
        {Args("right", kMax), 0, "", kMax, true},
        {Args("right", kMin), 0, "", nNow + kMin, true},
        {Args("right", kMax - 1), 0, "", kMax, true},
        // Unlocked first, then the type error: the deadline stays as it was.
        {Args("right", "ten"), -1, "value is type str, expected int", kMax, true},
        {Args("right", 10, "yes"), -1, "value is type str, expected bool", kMax, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(write_string(Value(s.params), false));
        const Reply r = Call("walletpassphrase", s.params);
        EXPECT_EQ(r.nCode, s.nCode);
        // A successful unlock has no message to compare; its result is null.
        if (s.nCode)
            EXPECT_EQ(r.strMessage, s.pszMessage);
        else
            EXPECT_TRUE(r.result.is_null());
        // Checked after refusals too, since a failed call that moved the deadline would change how
        // long an already unlocked wallet stays open.
        EXPECT_EQ(UnlockTime(), s.nUnlockTimeAfter);
        EXPECT_EQ(!pwalletMain->IsLocked(), s.fUnlockedAfter);
    }
}

// The passphrase given is the right one, so the missing server is the sole reason left for the
// refusal. The check has to come before the unlock: with no timer to relock it, a wallet opened
// first would stay open.
TEST_F(RPCWalletLockTest, WithoutAServerTheUnlockIsRefusedAndNothingChanges)
{
    Encrypt("right");
    fServer = false;
    const Reply r = Call("walletpassphrase", Args("right", 60));
    EXPECT_EQ(r.nCode, -18);
    EXPECT_EQ(r.strMessage, "Error: RPC server was not started, use server=1 to change this.");
    EXPECT_TRUE(pwalletMain->IsLocked());
    EXPECT_EQ(UnlockTime(), 0);
}

// The staking-only flag refuses the commands that need keys, survives walletlock and the
// relock, and the next unlock without it clears it.
TEST_F(RPCWalletLockTest, StakingOnlyUnlockAndLocking)
{
    Encrypt("right");
    fServer = true;
    // Both refusals carry code -13, so the text alone tells a locked wallet from one that is open
    // for staking.
    const std::string strLocked = "Error: Please enter the wallet passphrase with walletpassphrase first.";
    const std::string strStaking = "Error: Wallet is unlocked for staking only.";

    Reply r = Call("keypoolrefill");
    EXPECT_EQ(r.nCode, -13);
    EXPECT_EQ(r.strMessage, strLocked);

    ASSERT_EQ(Call("walletpassphrase", Args("right", 100, true)).nCode, 0);
    EXPECT_FALSE(pwalletMain->IsLocked());
    EXPECT_TRUE(fWalletUnlockStakingOnly);
    // The wallet is unlocked at this point, so a check of IsLocked alone would let the refill
    // through. The refusal has to come from fWalletUnlockStakingOnly.
    r = Call("keypoolrefill");
    EXPECT_EQ(r.nCode, -13);
    EXPECT_EQ(r.strMessage, strStaking);

    // walletlock: locked, deadline 0, flag kept; locking a locked wallet again succeeds.
    for (int i = 0; i < 2; i++) {
        r = Call("walletlock");
        EXPECT_EQ(r.nCode, 0) << r.strMessage;
        EXPECT_TRUE(pwalletMain->IsLocked());
        EXPECT_EQ(UnlockTime(), 0);
        EXPECT_TRUE(fWalletUnlockStakingOnly);
    }
    // With an encrypted wallet the parameter count does matter: -1 and the help text, where a
    // plain wallet answers -15 to the same call.
    r = Call("walletlock", Args(1));
    EXPECT_EQ(r.nCode, -1);
    EXPECT_EQ(r.strMessage, kEncryptedOnlyHelp[1].pszHelp);

    // The relock's own action behaves the same.
    ASSERT_EQ(Call("walletpassphrase", Args("right", 100, true)).nCode, 0);
    // Calls the locking function directly instead of waiting out the 100 seconds. It has to reset
    // the deadline and keep the flag just as the command does.
    LockWallet(pwalletMain);
    EXPECT_TRUE(pwalletMain->IsLocked());
    EXPECT_EQ(UnlockTime(), 0);
    EXPECT_TRUE(fWalletUnlockStakingOnly);

    // Leaving out the third parameter means false, and that value is stored as well. This clears
    // the flag, so the refill refused above now succeeds.
    ASSERT_EQ(Call("walletpassphrase", Args("right", 100)).nCode, 0);
    EXPECT_FALSE(fWalletUnlockStakingOnly);
    EXPECT_EQ(Call("keypoolrefill").nCode, 0);
}

TEST_F(RPCWalletLockTest, PassphraseChange)
{
    Encrypt("old");
    const char* const pszUsage = kEncryptedOnlyHelp[2].pszHelp;
    // The order matters: the fifth case really changes the passphrase, so "old", which was right
    // until then, is refused with -14 in the sixth. An empty passphrase on either side counts as a
    // usage error and is not tried against the wallet.
    struct Case {
        Array params;
        int nCode;
        std::string strMessage;
    } cases[] = {
        {Args("old"), -1, pszUsage},
        {Args("old", ""), -1, pszUsage},
        {Args("", "new"), -1, pszUsage},
        {Args("wrong", "new"), -14, "Error: The wallet passphrase entered was incorrect."},
        {Args("old", "new"), 0, ""},
        {Args("old", "newer"), -14, "Error: The wallet passphrase entered was incorrect."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(write_string(Value(c.params), false));
        const Reply r = Call("walletpassphrasechange", c.params);
        EXPECT_EQ(r.nCode, c.nCode);
        // Compared for the successful case as well, where the message must be empty.
        EXPECT_EQ(r.strMessage, c.strMessage);
        EXPECT_TRUE(pwalletMain->IsLocked()); // needs no unlock, leaves the state
    }
    // Asks the wallet itself and not the command. The new passphrase opens it, the old one no
    // longer does, and "newer" from the refused last case had no effect.
    EXPECT_FALSE(pwalletMain->Unlock(SecureString("old")));
    EXPECT_TRUE(pwalletMain->Unlock(SecureString("new")));
}

TEST_F(RPCWalletLockTest, KeyPoolRefill)
{
    // A small setting keeps key creation short and gives a default target that differs from the
    // sizes passed explicitly.
    mapArgs["-keypool"] = "3";
    {
        LOCK(pwalletMain->cs_wallet);
        // Empties the set in memory so that the first refill starts from zero and the expected
        // sizes do not depend on what the fixture put there.
        pwalletMain->setKeyPool.clear();
    }
    // A refill tops the pool up to the target plus one: the setting 3 gives 4 and the size 7 gives
    // 8. The target 2 would need 3 keys, and with 8 present nothing is added or removed.
    struct Case {
        Array params;
        size_t nPoolAfter;
    } cases[] = {
        {Array(), 4},       // the -keypool setting, plus one
        {Args(0), 4},     // 0 is the setting too, and the check cannot fail
        {Args(7), 8},
        {Args(2), 8},     // never shrinks
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(write_string(Value(c.params), false));
        const Reply r = Call("keypoolrefill", c.params);
        EXPECT_EQ(r.nCode, 0) << r.strMessage;
        // Taken after the command has returned; it covers the reading of the set and is released
        // at the end of the iteration.
        LOCK(pwalletMain->cs_wallet);
        EXPECT_EQ(pwalletMain->setKeyPool.size(), c.nPoolAfter);
    }
}

TEST_F(RPCWalletLockTest, ReserveBalanceRoundsDownToACent)
{
    // A cent is 1000000 units, so 12.3456789 coins, or 1234567890 units, lose the remainder 567890
    // and become 1234000000. The amount is checked before it is rounded: 0 is refused, but 0.009
    // is 900000 units, passes the check and then rounds to 0. The cases run in order, and a
    // refused one must leave the reserve of the case before it.
    struct Case {
        Array params;
        int nCode;
        std::string strMessage;
        int64_t nReserveAfter;
    } cases[] = {
        {Array(), 0, "", 0},
        {Args(true, 12.3456789), 0, "", 1234000000},
        {Array(), 0, "", 1234000000},
        {Args(true), -1, "must provide amount to reserve balance.\n", 1234000000},
        {Args(true, 0), -3, "Invalid amount", 1234000000},
        {Args(true, -1), -3, "Invalid amount", 1234000000},
        {Args(true, 1e300), -3, "Invalid amount", 1234000000},
        {Args(true, "5"), -1, "value is type str, expected real", 1234000000},
        {Args(false, 5), -1, "cannot specify amount to turn off reserve.\n", 1234000000},
        {Args("yes"), -1, "value is type str, expected bool", 1234000000},
        {Args(true, 1, 2), -1, kAlwaysHelp[1].pszHelp, 1234000000},
        {Args(false), 0, "", 0},
        {Args(true, 0.009), 0, "", 0}, // below a cent: nothing reserved
        {Args(true, 3), 0, "", 3 * COIN_},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(write_string(Value(c.params), false));
        const Reply r = Call("reservebalance", c.params);
        EXPECT_EQ(r.nCode, c.nCode);
        EXPECT_EQ(r.strMessage, c.strMessage);
        // Reads the global setting itself, so that a refusal which had already stored a value
        // would be noticed.
        EXPECT_EQ(nReserveBalance, c.nReserveAfter);
        // A successful call answers with the setting now in force, whether it changed it or just
        // asked. The reserve counts as on when the amount is above zero, so after 0.009 the answer
        // is false although the call said true.
        if (c.nCode == 0) {
            EXPECT_EQ(write_string(r.result, false),
                      strprintf("{\"reserve\":%s,\"amount\":%s}", c.nReserveAfter > 0 ? "true" : "false",
                                write_string(ValueFromAmount(c.nReserveAfter), false)));
        }
    }
}

TEST_F(RPCWalletLockTest, CheckAndRepairSpentFlags)
{
    // The key goes into the wallet before the blocks are mined, so that their coinbase outputs are
    // the wallet's own and give the damage below something to hit.
    const CKey keyHarness = key;
    {
        LOCK(pwalletMain->cs_wallet);
        ASSERT_TRUE(pwalletMain->AddKeyPubKey(keyHarness, keyHarness.GetPubKey()));
    }
    ASSERT_NE(MinePoW(3), nullptr);
    EXPECT_EQ(write_string(Call("checkwallet").result, false), "{\"wallet check passed\":true}");

    // Two of the wallet's unspent coinbase outputs marked spent by damage.
    int64_t nDamaged = 0;
    {
        LOCK(pwalletMain->cs_wallet);
        int n = 0;
        for (auto& item : pwalletMain->mapWallet) {
            // The counter stops the loop at the third entry, after two have been marked. This is
            // the 2 expected in both reports.
            if (n++ == 2)
                break;
            // Sets the spent flag of output 0 while no transaction spends that output. This
            // disagreement is what the check looks for, and the summed values are the amount it
            // must report.
            item.second.MarkSpent(0);
            nDamaged += item.second.vout[0].nValue;
        }
    }
    const std::string strAmount = write_string(ValueFromAmount(nDamaged), false);
    EXPECT_EQ(write_string(Call("checkwallet").result, false),
              "{\"mismatched spent coins\":2,\"amount in question\":" + strAmount + "}");
    // Finding the same two coins and the same amount again shows that checkwallet reported them
    // without changing anything. The calls after this one must pass, which shows that the repair
    // really cleared the flags.
    EXPECT_EQ(write_string(Call("repairwallet").result, false),
              "{\"mismatched spent coins\":2,\"amount affected by repair\":" + strAmount + "}");
    EXPECT_EQ(write_string(Call("repairwallet").result, false), "{\"wallet check passed\":true}");
    EXPECT_EQ(write_string(Call("checkwallet").result, false), "{\"wallet check passed\":true}");
    EXPECT_TRUE(Call("resendtx").result.is_null());
    // One parameter is accepted and has no effect; two are refused with the usage text, as the
    // table of refusals shows.
    EXPECT_TRUE(Call("resendtx", Args("ignored")).result.is_null());
}

TEST_F(RPCWalletLockTest, Backup)
{
    const boost::filesystem::path dir = GetDataDir() / "backups";
    // The directory must exist beforehand: an existing directory receives a file named wallet.dat,
    // while a path that ends in a file name is used as it stands.
    boost::filesystem::create_directories(dir);
    Reply r = Call("backupwallet", Args(dir.string()));
    EXPECT_EQ(r.nCode, 0) << r.strMessage;
    EXPECT_TRUE(boost::filesystem::exists(dir / "wallet.dat"));
    r = Call("backupwallet", Args((dir / "copy.dat").string()));
    EXPECT_EQ(r.nCode, 0) << r.strMessage;
    EXPECT_TRUE(boost::filesystem::exists(dir / "copy.dat"));
    // The fixed text, then why: the file it could not make and the system's reason.
    r = Call("backupwallet", Args((dir / "missing" / "copy.dat").string()));
    EXPECT_EQ(r.nCode, -4);
    // "missing" is never created, so no file can be made below it. The start and the end of the
    // message are compared separately, which leaves the wording between them open.
    const std::string strPrefix = "Error: Wallet backup failed! " + (dir / "missing" / "copy.dat").string() + ".";
    EXPECT_EQ(r.strMessage.compare(0, strPrefix.size(), strPrefix), 0) << r.strMessage;
    const std::string strReason = ": No such file or directory";
    // Stops the test if the message is shorter than the reason; the unsigned subtraction below
    // would otherwise wrap round to a huge position.
    ASSERT_GE(r.strMessage.size(), strReason.size());
    EXPECT_EQ(r.strMessage.substr(r.strMessage.size() - strReason.size()), strReason);
}

// A fresh uncompressed key each call, stored nowhere, also without a wallet.
TEST_F(RPCWalletLockTest, MakeKeyPair)
{
    std::vector<std::string> vPublicKeys;
    // The pass with a wallet comes first, because the other one detaches the wallet from the
    // commands and does not put it back.
    for (const bool fWallet : {true, false}) {
        if (!fWallet)
            SetRPCWalletLock(nullptr);
        // "Qx" cannot start a hexadecimal string, yet the call must still succeed and return an
        // ordinary key pair.
        for (const Array& params : {Array(), Args("Qx")}) {
            const Reply r = Call("makekeypair", params);
            ASSERT_EQ(r.nCode, 0) << r.strMessage;
            const Object& obj = r.result.get_obj();
            ASSERT_EQ(rpc_test::Keys(obj), std::vector<std::string>({"PrivateKey", "PublicKey"}));
            const std::string strPub = obj[1].value_.get_str();
            // 130 hexadecimal digits are 65 bytes: the marker 04 followed by two coordinates of 32
            // bytes.
            EXPECT_EQ(strPub.size(), 130u);
            EXPECT_EQ(strPub.substr(0, 2), "04");
            const std::vector<unsigned char> vchPriv = ParseHex(obj[0].value_.get_str());
            EXPECT_EQ(vchPriv.size(), 279u); // the wallet's own DER form
            CKey keyRead;
            // The second argument asks for the uncompressed form. A compressed public key has 33
            // bytes and could not equal the 65-byte one returned by the command.
            ASSERT_TRUE(keyRead.SetPrivKey(CPrivKey(vchPriv.begin(), vchPriv.end()), false));
            const CPubKey pubkey = keyRead.GetPubKey();
            EXPECT_EQ(HexStr(pubkey.begin(), pubkey.end()), strPub);
            // pwalletMain still points to the wallet after SetRPCWalletLock(nullptr), so this
            // check works in both passes.
            EXPECT_FALSE(pwalletMain->HaveKey(pubkey.GetID()));
            // Compares the new key with the earlier ones from both passes, so a pair that came
            // back twice would be caught even across the removal of the wallet.
            for (const std::string& strSeen : vPublicKeys)
                EXPECT_NE(strSeen, strPub);
            vPublicKeys.push_back(strPub);
        }
    }
    // The other commands are gone without a wallet.
    const Reply r = Call("checkwallet");
    // -32601 is the code that JSON-RPC reserves for a method that is not found.
    EXPECT_EQ(r.nCode, -32601);
    EXPECT_EQ(r.strMessage, "Method not found (disabled)");
}

// Checks the arithmetic alone, with a fixed time in place of the clock. kMax - 1700000000 reaches
// kMax exactly and one less gives kMax - 1, so clamping must not set in early. At the lower end
// kMin + 1700000000 is still in range, while -5 + kMin is not and becomes kMin.
TEST(RPCWalletUnlockDeadline, SaturatesAtTheEndsOfTheRange)
{
    const int64_t kMax = std::numeric_limits<int64_t>::max();
    const int64_t kMin = std::numeric_limits<int64_t>::min();
    EXPECT_EQ(WalletUnlockDeadline(1700000000, 60), 1700000060);
    EXPECT_EQ(WalletUnlockDeadline(1700000000, -60), 1699999940);
    EXPECT_EQ(WalletUnlockDeadline(1700000000, kMax), kMax);
    EXPECT_EQ(WalletUnlockDeadline(1700000000, kMax - 1700000000), kMax);
    EXPECT_EQ(WalletUnlockDeadline(1700000000, kMax - 1700000001), kMax - 1);
    EXPECT_EQ(WalletUnlockDeadline(1700000000, kMin), kMin + 1700000000);
    EXPECT_EQ(WalletUnlockDeadline(-5, kMin), kMin);
}

// Timers armed with any 64-bit delay: the negative extreme runs at once, the positive
// one waits (and the clock's arithmetic does not overflow, which the sanitizers see).
class RPCTimerExtremesTest : public rpc_test::RPCServerFixture
{
};

TEST_F(RPCTimerExtremesTest, AnyDelayIsTaken)
{
    Start();
    // Atomic because the callbacks run on a server thread while the test reads the counter. The
    // weights tell them apart: 1 means that the past timer alone ran, 100 the far one and 101
    // both.
    std::atomic<int> nRuns{0};
    RPCRunLater("far", [&nRuns]() { nRuns += 100; }, std::numeric_limits<int64_t>::max());
    RPCRunLater("past", [&nRuns]() { nRuns += 1; }, std::numeric_limits<int64_t>::min());
    // Waits at most 200 times 10 ms, about two seconds, and leaves as soon as a timer has run.
    for (int i = 0; i < 200 && nRuns.load() == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Gives a far timer that fires by mistake a little time to show up before the total is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(nRuns.load(), 1);
}

} // namespace
