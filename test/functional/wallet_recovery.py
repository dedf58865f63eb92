#!/usr/bin/env python3
"""The wallet file when things go wrong, with real nodes: a damaged page salvaged at
start-up, -salvagewallet keeping only the keys and rescanning (past a block that cannot be
read), the file complete on its own a few seconds after the last change so that a copy
taken while the node runs loads elsewhere, and first starts killed at random moments."""

import os
import random
import re
import shutil
import signal
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "framework"))

import walletfile as wf  # noqa: E402
from node import wait_until  # noqa: E402
from test_framework import NodeTestCase, main  # noqa: E402

BLOCK_FILE_MAGIC_SIZE = 8  # each record of a block file: network magic, size, block


def backups(node):
    return sorted(name for name in os.listdir(node.netdir) if re.fullmatch(r"wallet\.[0-9]+\.bak", name))


class WalletRecoveryTest(NodeTestCase):
    def first_start(self, args=(), name=None):
        node = self.start_node(args, name=name)
        self.assertEqual(node.stop(), 0)
        return node, os.path.join(node.netdir, "wallet.dat")

    def restart(self, node, args=()):
        mark = node.log_mark()
        node.start(args)
        node.wait_ready()
        return mark

    def test_damaged_page_is_salvaged(self):
        node, path = self.first_start()
        original = wf.dump(path)
        with open(path, "r+b") as f:
            f.seek(3 * 4096)
            f.write(b"\x5a" * 4096)
        with open(path, "rb") as f:
            damaged = f.read()
        self.assertFalse(wf.verify(path))

        self.restart(node)
        # Pieces of the damaged page that salvage kept may fail to load as other records:
        # then loading warns too. The warning names the backup, as getinfo does.
        bak, = backups(node)
        warnings = node.read_stderr().splitlines()
        salvaged = ("Warning: wallet.dat corrupt, data salvaged! Original wallet.dat saved as %s in %s; if your "
                    "balance or transactions are incorrect you should restore from a backup." % (bak, node.netdir))
        self.assertEqual(warnings[0], "Warning: " + salvaged)
        self.assertEqual(node.rpc.getinfo()["errors"], salvaged)
        self.assertIn(warnings[1:], ([], ["Warning: Warning: error reading wallet.dat! All keys read correctly, but "
                                          "transaction data or address book entries might be missing or incorrect."]))
        self.assertEqual(node.stop(), 0)
        # The damaged file is kept aside as it was.
        bak, = backups(node)
        with open(os.path.join(node.netdir, bak), "rb") as f:
            self.assertEqual(f.read(), damaged)
        # Every key whose record is still whole in the damaged file survives.
        self.assertTrue(wf.verify(path))
        salvaged = set(wf.dump(path))
        readable = [(k, v) for k, v in original if wf.record_type(k) == "key" and k in damaged and v in damaged]
        self.assertGreater(len(readable), 0)
        for record in readable:
            self.assertIn(record, salvaged)

    def test_salvagewallet_keeps_keys_and_rescans(self):
        chain, tip = self.make_fixture(20, "chain.dat")
        node = self.start_node(["-loadblock=" + chain])
        node.wait_for_log("SetBestChain: new best=%s  height=20 " % tip, timeout=120)
        self.assertEqual(node.stop(), 0)
        path = os.path.join(node.netdir, "wallet.dat")
        keys = wf.of_type(wf.dump(path), "key")

        # Block 5's header damaged in the node's block file: the rescan cannot read it
        # (the start-up check looks at the last block only).
        blockfile = os.path.join(node.netdir, "blk0001.dat")
        with open(blockfile, "r+b") as f:
            offset = 0
            for _ in range(5):
                f.seek(offset + 4)
                offset += BLOCK_FILE_MAGIC_SIZE + struct.unpack("<I", f.read(4))[0]
            time_at = offset + BLOCK_FILE_MAGIC_SIZE + 4 + 32 + 32
            f.seek(time_at)
            byte = f.read(1)
            f.seek(time_at)
            f.write(bytes([byte[0] ^ 1]))

        mark = self.restart(node, ["-salvagewallet", "-checkblocks=1"])
        log = node.read_log()[mark:]
        self.assertIn("AppInit2 : parameter interaction: -salvagewallet=1 -> setting -rescan=1\n", log)
        self.assertRegex(log, r"Salvage\(aggressive\) found [0-9]+ records\n")
        # Only the key records were kept (no metadata, no pool, no default key, so this
        # start is a first run again).
        self.assertIn("Keys: 101 plaintext, 0 encrypted, 0 w/ metadata, 101 total\n", log)
        self.assertIn("Performing wallet upgrade", log)
        self.assertIn("Rescanning last 20 blocks (from block 0)...\n", log)
        self.assertEqual(node.read_stderr(),
                         "Warning: Warning: 1 blocks could not be read while rescanning the wallet; transactions in "
                         "them may be missing. Restart with -rescan once the block files are repaired.\n")
        self.assertEqual(len(backups(node)), 1)
        self.assertEqual(node.stop(), 0)
        after = wf.dump(path)
        for record in keys:
            self.assertIn(record, wf.of_type(after, "key"))

    def test_copy_taken_while_running_loads_elsewhere(self):
        node = self.start_node(["-debug=db"])
        node.wait_for_log("Flushed wallet.dat", timeout=60, start=node.start_mark)
        copy_dir = os.path.join(self.workdir, "copy")
        os.makedirs(copy_dir)
        copy = os.path.join(copy_dir, "wallet.dat")
        shutil.copyfile(os.path.join(node.netdir, "wallet.dat"), copy)
        self.assertTrue(node.running())
        self.assertTrue(wf.verify(copy))
        self.assertEqual(node.stop(), 0)
        records = wf.dump(os.path.join(node.netdir, "wallet.dat"))

        other = self.add_node("other")
        os.makedirs(other.netdir)
        shutil.copyfile(copy, os.path.join(other.netdir, "wallet.dat"))
        other.start()
        other.wait_ready()
        self.assertEqual(other.read_stderr(), "")
        log = other.read_log()
        self.assertIn("Keys: 101 plaintext, 0 encrypted, 101 w/ metadata, 101 total\n", log)
        self.assertNotIn("wallet upgrade", log)
        self.assertEqual(other.stop(), 0)
        self.assertEqual(wf.of_type(wf.dump(os.path.join(other.netdir, "wallet.dat")), "defaultkey"),
                         wf.of_type(records, "defaultkey"))

    def test_killed_first_starts(self):
        # How long a whole first start takes here sets the range of the killing moments.
        began = time.monotonic()
        self.first_start(name="timing")
        span = time.monotonic() - began
        rng = random.Random(2323)
        trials, at_once = 20, 4
        for first in range(0, trials, at_once):
            nodes = [self.add_node("trial%d" % n) for n in range(first, first + at_once)]
            delays = [rng.uniform(0, span) for _ in nodes]
            began = time.monotonic()
            for node in nodes:
                node.start()
            for node, delay in sorted(zip(nodes, delays), key=lambda item: item[1]):
                time.sleep(max(0.0, began + delay - time.monotonic()))
                node.stop(signal.SIGKILL)
            for node in nodes:
                with self.subTest(node.name):
                    # Nothing to report at the next start, which leaves a wallet with its
                    # default key.
                    mark = self.restart(node)
                    self.assertEqual(node.stop(), 0)
                    self.assertNotIn("Error", node.read_stderr())
                    self.assertNotIn("Warning", node.read_stderr())
                    self.assertIn("setKeyPool.size() = 100\n", node.read_log()[mark:])
                    path = os.path.join(node.netdir, "wallet.dat")
                    self.assertTrue(wf.verify(path))
                    self.assertEqual(len(wf.of_type(wf.dump(path), "defaultkey")), 1)


if __name__ == "__main__":
    main()
