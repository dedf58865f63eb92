#!/usr/bin/env python3
"""Wallet encryption, the timed unlock and its relock, with a real node.

encryptwallet answers and stops the node; after the restart the wallet is locked, a
timed unlock shows its deadline as "unlocked_until" and the relock timer locks it again;
a second unlock replaces the first deadline (shorter or longer), zero and negative
timeouts relock at once, 64-bit extremes neither overflow nor stop the node, a staking-
only unlock refuses the commands that need keys, a wrong passphrase changes nothing, a
timeout of the wrong type leaves the wallet unlocked with no relock, and the passphrase
can be changed. keypoolrefill is the probe of the lock state: it needs the keys.
"""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "framework"))

from node import wait_until  # noqa: E402
from rpcclient import JSONRPCException  # noqa: E402
from test_framework import NodeTestCase, main  # noqa: E402

LOCKED = "Error: Please enter the wallet passphrase with walletpassphrase first."
STAKING_ONLY = "Error: Wallet is unlocked for staking only."
WRONG = "Error: The wallet passphrase entered was incorrect."
INT64_MAX = 2**63 - 1
INT64_MIN = -2**63


class WalletProtectionTest(NodeTestCase):
    def error(self, call, *params):
        with self.assertRaises(JSONRPCException) as caught:
            call(*params)
        return caught.exception.code, caught.exception.message

    def state(self, rpc):
        """(locked or "staking" or "unlocked", unlocked_until)."""
        until = rpc.getinfo()["unlocked_until"]
        try:
            rpc.keypoolrefill()
            return "unlocked", until
        except JSONRPCException as e:
            self.assertEqual(e.code, -13)
            return ("locked" if e.message == LOCKED else "staking"), until

    def wait_locked(self, rpc, timeout=15):
        wait_until(lambda: self.state(rpc) == ("locked", 0), timeout, "the relock")

    def test_encrypt_unlock_relock(self):
        node = self.start_node(["-keypool=5"])
        rpc = node.rpc
        self.assertNotIn("unlocked_until", rpc.getinfo())
        self.assertEqual(self.error(rpc.walletlock),
                         (-15, "Error: running with an unencrypted wallet, but walletlock was called."))

        self.assertEqual(rpc.encryptwallet("first words"),
                         "wallet encrypted; Quarnel server stopping, restart to run with encrypted wallet. "
                         "The keypool has been flushed, you need to make a new backup.")
        self.assertEqual(node.wait_exit(60), 0)

        node.start(["-keypool=5"])
        node.wait_ready()
        info = rpc.getinfo()
        self.assertEqual(info.names()[-2:], ["unlocked_until", "errors"])
        self.assertEqual(self.state(rpc), ("locked", 0))
        self.assertEqual(self.error(rpc.encryptwallet, "x"),
                         (-15, "Error: running with an encrypted wallet, but encryptwallet was called."))
        self.assertNotIn("encryptwallet", rpc.help())
        self.assertIn("walletpassphrase <passphrase> <timeout> [stakingonly]", rpc.help())

        # A timed unlock: the deadline, then the relock.
        before = int(time.time())
        self.assertIsNone(rpc.walletpassphrase("first words", 2))
        state, until = self.state(rpc)
        self.assertEqual(state, "unlocked")
        self.assertTrue(before + 2 <= until <= int(time.time()) + 2, until)
        self.wait_locked(rpc)

        # A shorter second deadline replaces a longer one...
        rpc.walletpassphrase("first words", 300)
        before = int(time.time())
        rpc.walletpassphrase("first words", 1)
        self.assertTrue(before + 1 <= self.state(rpc)[1] <= int(time.time()) + 1)
        self.wait_locked(rpc, timeout=10)
        # ...and a longer one a shorter one.
        rpc.walletpassphrase("first words", 1)
        rpc.walletpassphrase("first words", 300)
        time.sleep(2.5)
        self.assertEqual(self.state(rpc)[0], "unlocked")

        # A wrong passphrase changes nothing.
        deadline = self.state(rpc)[1]
        self.assertEqual(self.error(rpc.walletpassphrase, "wrong words", 5), (-14, WRONG))
        self.assertEqual(self.state(rpc), ("unlocked", deadline))
        self.assertIsNone(rpc.walletlock())
        self.assertEqual(self.state(rpc), ("locked", 0))
        self.assertEqual(self.error(rpc.walletpassphrase, "wrong words", 5), (-14, WRONG))
        self.assertEqual(self.state(rpc), ("locked", 0))

        # Zero and negative timeouts relock at once, with a deadline not after now.
        for timeout in (0, -10, INT64_MIN):
            now = int(time.time())
            rpc.walletpassphrase("first words", timeout)
            self.wait_locked(rpc, timeout=10)
            self.assertLessEqual(rpc.getinfo()["unlocked_until"], now)
        # The positive extreme saturates and the node goes on.
        rpc.walletpassphrase("first words", INT64_MAX)
        self.assertEqual(self.state(rpc), ("unlocked", INT64_MAX))
        rpc.walletpassphrase("first words", INT64_MAX - 1000)
        self.assertEqual(self.state(rpc), ("unlocked", INT64_MAX))
        rpc.walletlock()

        # Staking only: the key commands refuse; locking keeps the flag, the next plain
        # unlock clears it.
        rpc.walletpassphrase("first words", 300, True)
        self.assertEqual(self.state(rpc)[0], "staking")
        self.assertEqual(self.error(rpc.dumpwallet, os.path.join(node.datadir, "dump.txt")), (-13, STAKING_ONLY))
        self.assertEqual(self.error(rpc.importprivkey, "x"), (-5, "Invalid private key"))
        rpc.walletlock()
        self.assertEqual(self.state(rpc), ("locked", 0))
        rpc.walletpassphrase("first words", 300)
        self.assertEqual(self.state(rpc)[0], "unlocked")

        # A timeout of the wrong type: unlocked (and the pool filled) before the type
        # error, no relock armed, the deadline as it was. First let every armed relock run.
        rpc.walletpassphrase("first words", 1)
        self.wait_locked(rpc, timeout=10)
        self.assertEqual(self.error(rpc.walletpassphrase, "first words", "10"),
                         (-1, "value is type str, expected int"))
        self.assertEqual(self.state(rpc), ("unlocked", 0))
        time.sleep(3)
        self.assertEqual(self.state(rpc), ("unlocked", 0))
        rpc.walletlock()

        # The passphrase change needs no unlock and leaves the state.
        self.assertEqual(self.error(rpc.walletpassphrasechange, "wrong words", "second words"), (-14, WRONG))
        self.assertIsNone(rpc.walletpassphrasechange("first words", "second words"))
        self.assertEqual(self.state(rpc), ("locked", 0))
        self.assertEqual(self.error(rpc.walletpassphrase, "first words", 5), (-14, WRONG))
        rpc.walletpassphrase("second words", 1)
        self.wait_locked(rpc, timeout=10)

        # The change survives a restart.
        self.assertEqual(node.stop(), 0)
        node.start(["-keypool=5"])
        node.wait_ready()
        self.assertEqual(self.state(rpc), ("locked", 0))
        rpc.walletpassphrase("second words", 60)
        self.assertEqual(self.state(rpc)[0], "unlocked")
        self.assertEqual(node.stop(), 0)


if __name__ == "__main__":
    main()
