#!/usr/bin/env python3
"""The wallet's files against careless paths, cut-short copies and failed salvage, with
real nodes.

- dumpwallet refuses the wallet's own file (also through a link) and its database
  environment (the log directory, the error file) and touches nothing; a dump over a
  file anyone could read leaves it readable by its owner only; a place that takes no
  file is an error with the system's reason; backupwallet says why it failed.
- What a copy or a rewrite cut short by a crash left (listed temporary files, the
  rewrite's copy) is gone after the next start; other files, listed or of the same
  form, stay.
- The fixture tool writes its files for their owner only.
- A salvage that fails (a wallet.dat that is no database) leaves the file as it was,
  byte for byte, and stops start-up with a message on standard error; so does a failed
  -salvagewallet.
- A salvage that succeeds on a file whose damaged pages bring back outdated records says
  where the original went (on standard error and in getinfo's "errors"), rescans, and
  ends with the balance that a rescan of the same keys into an empty wallet gives.
"""

import os
import re
import shutil
import stat
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "framework"))

import walletfile as wf  # noqa: E402
from rpcclient import JSONRPCException  # noqa: E402
from walletchain import FOREIGN_ADDRESS, build_branch, funded_template, node_from, submit  # noqa: E402
from test_framework import NodeTestCase, main  # noqa: E402

PAGE = 4096


def mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


def read(path):
    with open(path, "rb") as f:
        return f.read()


class WalletFilesTest(NodeTestCase):
    def rpc_error(self, call, *params):
        with self.assertRaises(JSONRPCException) as caught:
            call(*params)
        return caught.exception.code, caught.exception.message

    def test_dump_and_backup_destinations(self):
        node = self.start_node(["-staking=0"])
        rpc = node.rpc
        wallet = os.path.join(node.netdir, "wallet.dat")
        link = os.path.join(self.workdir, "link.dat")
        os.symlink(wallet, link)
        os.makedirs(os.path.join(node.netdir, "database"), exist_ok=True)
        before = read(wallet)
        for path, why in ((wallet, "it is the wallet file"), (link, "it is the wallet file"),
                          (os.path.join(node.netdir, "database", "log.0000000001"),
                           "it is in the wallet database's log directory"),
                          (os.path.join(node.netdir, "db.log"), "it is the wallet database's error file")):
            self.assertEqual(self.rpc_error(rpc.dumpwallet, path),
                             (-8, "Cannot write the wallet dump to %s: %s." % (path, why)))
        self.assertEqual(read(wallet), before)
        self.assertEqual(rpc.getinfo()["errors"], "")

        # Over a file anyone may read: only its owner may read the dump.
        dump = os.path.join(self.workdir, "dump.txt")
        with open(dump, "w") as f:
            f.write("an old dump")
        os.chmod(dump, 0o644)
        self.assertIsNone(rpc.dumpwallet(dump))
        self.assertEqual(mode(dump), 0o600)
        self.assertTrue(read(dump).endswith(b"# End of dump\n"))

        code, message = self.rpc_error(rpc.dumpwallet, "/proc/version")
        self.assertEqual(code, -8)
        self.assertRegex(message, r"^Cannot open wallet dump file: /proc/version\.[0-9a-f]{8}\.tmp: .+$")
        code, message = self.rpc_error(rpc.backupwallet, os.path.join(self.workdir, "missing", "backup.dat"))
        self.assertEqual(code, -4)
        self.assertTrue(message.startswith("Error: Wallet backup failed! "), message)
        self.assertTrue(message.endswith(": No such file or directory"), message)
        self.assertEqual(self.rpc_error(rpc.backupwallet, node.netdir),
                         (-4, "Error: Wallet backup failed! %s: it is the wallet file" % wallet))

        # The node, its wallet and its file are as before.
        backup = os.path.join(self.workdir, "backup.dat")
        self.assertIsNone(rpc.backupwallet(backup))
        self.assertEqual(mode(backup), 0o600)
        self.assertEqual(node.stop(), 0)
        self.assertTrue(wf.verify(wallet))
        self.assertEqual(wf.dump(backup), wf.dump(wallet))
        self.assertEqual([f for f in os.listdir(self.workdir) if f.endswith(".tmp")], [])

    def test_leftovers_of_cut_short_copies_go(self):
        node = self.start_node(["-staking=0"])
        self.assertEqual(node.stop(), 0)
        backups = os.path.join(self.workdir, "backups")
        os.makedirs(backups)
        left = os.path.join(backups, "wallet.dat.0a1b2c3d.tmp")
        listed_other = os.path.join(backups, "keep.dat")
        unlisted = os.path.join(backups, "wallet.dat.0f0f0f0f.tmp")
        for path in (left, listed_other, unlisted):
            with open(path, "wb") as f:
                f.write(b"a copy that was cut short")
        with open(os.path.join(node.netdir, "tmpfiles.txt"), "w") as f:
            f.write(left + "\n" + listed_other + "\n")
        rewrite = os.path.join(node.netdir, "wallet.dat.rewrite")
        shutil.copy(os.path.join(node.netdir, "wallet.dat"), rewrite)

        mark = node.log_mark()
        node.start(["-staking=0"])
        node.wait_ready()
        log = node.read_log()[mark:]
        self.assertFalse(os.path.exists(left))
        self.assertFalse(os.path.exists(rewrite))
        self.assertIn("Removed %s, left by a copy that was cut short\n" % left, log)
        self.assertIn("Removed %s, left by a rewrite that was cut short\n" % rewrite, log)
        self.assertTrue(os.path.exists(listed_other))
        self.assertTrue(os.path.exists(unlisted))
        self.assertFalse(os.path.exists(os.path.join(node.netdir, "tmpfiles.txt")))
        self.assertEqual(node.stop(), 0)

    def test_fixture_files_are_the_owners_only(self):
        wallet = os.path.join(self.workdir, "fixture-wallet.dat")
        chain, _ = self.make_fixture(3, "chain.dat", "regtest", ["-wallet=" + wallet])
        self.assertEqual(mode(wallet), 0o600)
        self.assertEqual(mode(chain), 0o600)

    def test_failed_salvage_leaves_the_file(self):
        node = self.start_node(["-staking=0"])
        self.assertEqual(node.stop(), 0)
        wallet = os.path.join(node.netdir, "wallet.dat")
        with open(wallet, "wb") as f:
            f.write(b"\x5a" * (2 * PAGE))
        before = read(wallet)
        for args, message in (
                ([], "Error: wallet.dat corrupt, salvage failed: wallet.dat is not a wallet database file. "
                     "The file is unchanged.\n"),
                (["-salvagewallet"], "Error: Salvaging the keys of wallet.dat failed: wallet.dat is not a wallet "
                                     "database file. The file is unchanged.\n")):
            with self.subTest(args=args):
                stderr_mark = len(node.read_stderr())
                node.start(["-staking=0"] + args)
                self.assertEqual(node.wait_exit(60), 1)
                self.assertEqual(node.read_stderr()[stderr_mark:], message)
                self.assertEqual(read(wallet), before)
                self.assertEqual([f for f in os.listdir(node.netdir) if re.fullmatch(r"wallet\.[0-9]+\.bak", f)], [])

    def test_salvagewallet_rescans_to_the_right_balance(self):
        template = funded_template(self)
        a = node_from(self, template, "a")
        a.start(["-staking=0"])
        a.wait_ready()
        balance = a.rpc.getbalance()
        self.assertGreater(balance, 0)
        self.assertEqual(a.stop(), 0)
        mark = a.log_mark()
        a.start(["-staking=0", "-salvagewallet"])
        a.wait_ready()
        self.assertIn("Rescanning last 200 blocks (from block 0)...\n", a.read_log()[mark:])
        self.assertEqual(a.rpc.getbalance(), balance)
        self.assertEqual(a.rpc.checkwallet()["wallet check passed"], True)

    def test_salvage_with_outdated_records_rescans_to_the_right_balance(self):
        """A coin spent by a payment that a reorganisation then undid: the wallet file's
        older record of the coin (spent) is still on its pages. A damaged file whose
        salvage brings that record back must not count the coin as spent."""
        template = funded_template(self)
        a = node_from(self, template, "a")
        a.start(["-staking=0"])
        a.wait_ready()
        rpc = a.rpc
        fork = rpc.getbestblockhash()
        payment = rpc.sendtoaddress(FOREIGN_ADDRESS, 300000)
        coins = [(v["txid"], v["vout"]) for v in rpc.gettransaction(payment)["vin"]]
        self.assertGreater(len(coins), 1)
        submit(a, build_branch(a, fork, 1, [[rpc.getrawtransaction(payment)]]))
        self.assertEqual(a.stop(), 0)
        wallet = os.path.join(a.netdir, "wallet.dat")
        earlier = read(wallet)

        # A longer branch spends the payment's first coin otherwise: the others are free.
        a.start(["-staking=0"])
        a.wait_ready()
        coin_txid, coin_n = coins[0]
        value = rpc.gettransaction(coin_txid)["vout"][coin_n]["value"]
        conflict = rpc.signrawtransaction(rpc.createrawtransaction(
            [{"txid": coin_txid, "vout": coin_n}], {FOREIGN_ADDRESS: value - 1}))["hex"]
        branch = build_branch(a, fork, 2, [[conflict]], tag=b"B")
        submit(a, branch)
        self.assertEqual(rpc.gettransaction(payment)["confirmations"], -1)
        balance = rpc.getbalance()
        dump = os.path.join(self.workdir, "a.dump")
        rpc.dumpwallet(dump)
        self.assertEqual(a.stop(), 0)
        current = read(wallet)
        current_records = dict(wf.dump(wallet))

        # The records whose earlier form differs (the freed coins among them), and the
        # pages of the earlier file that hold those forms.
        earlier_path = os.path.join(self.workdir, "earlier.dat")
        with open(earlier_path, "wb") as f:
            f.write(earlier)
        outdated = {k: v for k, v in wf.dump(earlier_path) if current_records.get(k, v) != v}
        freed = {wf.ser_string("tx") + bytes.fromhex(txid)[::-1] for txid, _ in coins[1:]}
        self.assertTrue(freed & set(outdated), "no outdated record of a freed coin")
        pages = sorted({at // PAGE for k in outdated for at in [earlier.find(outdated[k][-64:])] if at >= 0})
        damaged = bytearray(current)
        for page in pages:
            if (page + 1) * PAGE <= len(earlier):
                damaged[page * PAGE:(page + 1) * PAGE] = earlier[page * PAGE:(page + 1) * PAGE]
        # And a page of transaction records only (the rescan brings them back) made
        # junk, which verification sees.
        for page in range(1, len(damaged) // PAGE):
            content = bytes(damaged[page * PAGE:(page + 1) * PAGE])
            if page not in pages and b"\x02tx" in content and not any(
                    wf.ser_string(kind) in content for kind in ("key", "ckey", "mkey", "pool", "name", "keymeta")):
                damaged[page * PAGE:(page + 1) * PAGE] = b"\x5a" * PAGE
                break
        with open(wallet, "wb") as f:
            f.write(damaged)
        self.assertFalse(wf.verify(wallet), "the damage is not seen")
        # What salvage keeps of a record is the first form it finds: for a freed coin,
        # the outdated one, which has it spent.
        first = {}
        for key, value in wf.salvage(wallet):
            first.setdefault(key, value)
        self.assertTrue(any(first.get(key) == outdated[key] for key in freed & set(outdated)),
                        "the salvage brings back no outdated record of a freed coin")

        mark = a.log_mark()
        a.start(["-staking=0"])
        a.wait_ready()
        log = a.read_log()[mark:]
        backup = re.search(r"Renamed wallet\.dat to (wallet\.[0-9]+\.bak)\n", log).group(1)
        warning = ("Warning: wallet.dat corrupt, data salvaged! Original wallet.dat saved as %s in %s; if your "
                   "balance or transactions are incorrect you should restore from a backup." % (backup, a.netdir))
        self.assertIn("Warning: " + warning + "\n", a.read_stderr())
        self.assertEqual(rpc.getinfo()["errors"], warning)
        self.assertIn("Rescanning last", log)
        self.assertEqual(read(os.path.join(a.netdir, backup)), bytes(damaged))
        self.assertEqual(rpc.getbalance(), balance)
        self.assertEqual(rpc.checkwallet()["wallet check passed"], True)

        # The same keys, rescanned into an empty wallet on the same chain.
        d = node_from(self, template, "d")
        os.remove(os.path.join(d.netdir, "wallet.dat"))
        d.start(["-staking=0"])
        d.wait_ready()
        submit(d, branch)
        d.rpc.importwallet(dump)
        self.assertEqual(d.rpc.getbalance(), balance)

        # A clean restart: the warning is gone.
        self.assertEqual(a.stop(), 0)
        a.start(["-staking=0"])
        a.wait_ready()
        self.assertEqual(rpc.getinfo()["errors"], "")
        self.assertEqual(rpc.getbalance(), balance)


if __name__ == "__main__":
    main()
