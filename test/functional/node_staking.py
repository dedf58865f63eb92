#!/usr/bin/env python3
"""Staking between two real test-network nodes on loopback: node A holds the fixture
key's wallet and mints the next block on the fixture chain after its one wait for peers
(it has one peer, and the fixture's tip is years old). Node B, its peer, ends on the same
block."""

import os
import re
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "framework"))

from test_framework import NodeTestCase, main  # noqa: E402

# The pre-mined blocks and ten proof-of-stake blocks: the coinbase outputs of blocks 1
# to 10 (about thirty unspent) are deep enough for the wallet to stake.
FIXTURE_BLOCKS = 20


class StakingTest(NodeTestCase):
    def best_line(self, node, height, start=0):
        pattern = r"SetBestChain: new best=([0-9a-f]{64})  height=%d " % height
        node.wait_for_log("  height=%d " % height, timeout=120, start=start)
        match = re.search(pattern, node.read_log()[start:])
        self.assertIsNotNone(match, "no best block at height %d" % height)
        return match.group(1)

    def test_a_node_mints_and_its_peer_follows(self):
        wallet = os.path.join(self.workdir, "fixture-wallet.dat")
        path, tip = self.make_fixture(FIXTURE_BLOCKS, "testnet.dat", "testnet", ["-wallet=" + wallet])
        self.assertTrue(os.path.getsize(wallet) > 0)

        b = self.start_node(["-loadblock=" + path, "-staking=0"], name="b", network="testnet")
        a = self.add_node("a", "testnet")
        os.makedirs(a.netdir)
        shutil.copy(wallet, os.path.join(a.netdir, "wallet.dat"))
        a.start(["-loadblock=" + path, "-connect=127.0.0.1:%d" % b.p2p_port])
        a.wait_ready()
        for node in (a, b):
            self.assertEqual(self.best_line(node, FIXTURE_BLOCKS), tip)

        self.assertIn("miner thread start", a.read_log())
        a.wait_for_log("CheckStake() : new proof-of-stake block found", timeout=400)
        minted = self.best_line(a, FIXTURE_BLOCKS + 1)
        # Node B hears of the block, asks for it and takes it.
        self.assertEqual(self.best_line(b, FIXTURE_BLOCKS + 1), minted)


if __name__ == "__main__":
    main()
