#!/usr/bin/env python3
"""The wallet following the chain in real regression-test nodes: a node holding the key
the fixture chain pays records the chain's transactions while importing it; a restart
with -rescan gives the same "tx" records, and so does an import killed half-way and
finished by the next start."""

import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "framework"))

import walletfile as wf  # noqa: E402
from test_framework import NodeTestCase, main  # noqa: E402

# Past maturity (120 blocks), so the chain holds spends and spent flags, not only
# coinbases.
BLOCKS = 200


class WalletTrackingTest(NodeTestCase):
    def setUp(self):
        super().setUp()
        self.wallet = os.path.join(self.workdir, "fixture-wallet.dat")
        self.chain, self.tip = self.make_fixture(BLOCKS, "chain.dat", "regtest", ["-wallet=" + self.wallet])

    def node_with_fixture_wallet(self, name):
        node = self.add_node(name, "regtest")
        os.makedirs(node.netdir)
        shutil.copy(self.wallet, os.path.join(node.netdir, "wallet.dat"))
        return node

    def transactions(self, node):
        """Every "tx" record of the node's wallet: hash -> its state without receive time."""
        path = os.path.join(node.netdir, "wallet.dat")
        self.assertTrue(wf.verify(path))
        return {k: wf.wallet_tx_state(v) for k, v in wf.of_type(wf.dump(path), "tx")}

    def import_chain(self, node, extra_args=()):
        node.start(["-loadblock=" + self.chain] + list(extra_args))
        node.wait_ready()
        node.wait_for_log("  height=%d " % BLOCKS, timeout=300)

    def test_import_rescan_and_a_killed_import(self):
        node = self.node_with_fixture_wallet("a")
        self.import_chain(node)
        self.assertEqual(node.stop(), 0)
        recorded = self.transactions(node)
        sys.stderr.write("%d transactions recorded, %d with a spent output\n" % (
            len(recorded), sum("1" in spent for _, _, _, spent in recorded.values())))
        # One coinbase per block, one spend per block from the first mature coinbase on.
        self.assertGreaterEqual(len(recorded), BLOCKS)
        self.assertTrue(any("1" in spent for _, _, _, spent in recorded.values()), "no output marked spent")
        self.assertTrue(all(block != bytes(32) for block, _, _, _ in recorded.values()))

        mark = node.log_mark()
        node.start(["-rescan"])
        node.wait_ready()
        self.assertIn("Rescanning last %d blocks (from block 0)...\n" % BLOCKS, node.read_log()[mark:])
        self.assertEqual(node.stop(), 0)
        self.assertEqual(self.transactions(node), recorded)

        killed = self.node_with_fixture_wallet("b")
        killed.start(["-loadblock=" + self.chain])
        killed.wait_for_log("  height=%d " % (BLOCKS // 2), timeout=300)
        killed.kill()
        self.import_chain(killed)
        # The second start found the chain cut short and had the rest to import.
        self.assertLess(killed.best_height(), BLOCKS)
        self.assertEqual(killed.stop(), 0)
        self.assertEqual(self.transactions(killed), recorded)


if __name__ == "__main__":
    main()
