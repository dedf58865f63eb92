#!/usr/bin/env python3
"""Block download between real nodes on loopback: an empty node synchronises a 1,200-block
fixture chain from a peer (past the 500-block batch limit, through the continuation), a
node joining late catches up from a node that synchronised itself, a node stopped in the
middle of its download resumes where it was, and an empty test-network node takes the
pre-mined chain with its proof-of-stake blocks."""

import os
import re
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "framework"))

from test_framework import NodeTestCase, main, program  # noqa: E402

import subprocess  # noqa: E402

CHAIN_BLOCKS = 1200
BEST_RE = re.compile(r"SetBestChain: new best=([0-9a-f]{64})  height=(\d+) ")


def fixture(directory, network, blocks):
    """Writes a fixture chain with the project's tool; (path, tip hash)."""
    path = os.path.join(directory, "%s-%d.dat" % (network, blocks))
    args = [program("QUARNEL_FIXTURE"), "-" + network, "-blocks=%d" % blocks, "-out=" + path]
    done = subprocess.run(args, capture_output=True, text=True, timeout=600)
    if done.returncode != 0:
        raise AssertionError("fixture tool failed: " + done.stderr)
    fields = dict(item.split("=") for item in done.stdout.split())
    assert int(fields["height"]) == blocks, done.stdout
    return path, fields["tip"]


class SyncTest(NodeTestCase):
    @classmethod
    def setUpClass(cls):
        cls.fixture_dir = tempfile.mkdtemp(prefix="quarnel_sync_fixture_")
        cls.chain_path, cls.chain_tip = fixture(cls.fixture_dir, "regtest", CHAIN_BLOCKS)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.fixture_dir, ignore_errors=True)

    def best(self, node, start=0):
        """(hash, height) of the last new best block logged after offset start."""
        found = BEST_RE.findall(node.read_log()[start:])
        return (found[-1][0], int(found[-1][1])) if found else (None, -1)

    def wait_for_height(self, node, height, timeout=120, start=0):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if not node.running():
                raise AssertionError("%s exited while synchronising:\n%s" % (node.name, node.read_stderr()))
            if self.best(node, start)[1] >= height:
                return
            time.sleep(0.1)
        raise AssertionError("%s reached height %d only, not %d, in %ss" %
                             (node.name, self.best(node, start)[1], height, timeout))

    def serving_node(self):
        node = self.start_node(["-loadblock=" + self.chain_path, "-debug=net"], name="server")
        self.wait_for_height(node, CHAIN_BLOCKS)
        self.assertEqual(self.best(node), (self.chain_tip, CHAIN_BLOCKS))
        return node

    def syncing_node(self, name, peer, extra_args=()):
        return self.start_node(["-connect=127.0.0.1:%d" % peer.p2p_port] + list(extra_args), name=name)

    def test_sync_past_the_batch_limit_and_a_late_joiner(self):
        server = self.serving_node()
        started = time.time()
        node = self.syncing_node("syncer", server)
        self.wait_for_height(node, CHAIN_BLOCKS)
        seconds = time.time() - started
        self.assertEqual(self.best(node), (self.chain_tip, CHAIN_BLOCKS))
        log = server.read_log()
        # The first batch stopped at the limit; the continuation carried the rest.
        self.assertIn("getblocks 1 to 0000000000000000000000000000000000000000000000000000000000000000 limit 500", log)
        self.assertRegex(log, r"  getblocks stopping at limit 500 [0-9a-f]{64}\n")
        self.assertRegex(log, r"getblocks 50[01] to [0-9a-f]{64} limit 500\n")
        sys.stderr.write("synchronised %d blocks in %.1f s\n" % (CHAIN_BLOCKS, seconds))

        # A third node joins late and catches up from the node that synchronised itself.
        late = self.syncing_node("late", node)
        self.wait_for_height(late, CHAIN_BLOCKS)
        self.assertEqual(self.best(late), (self.chain_tip, CHAIN_BLOCKS))

    def test_restart_in_the_middle_resumes(self):
        server = self.serving_node()
        node = self.syncing_node("restarted", server)
        self.wait_for_height(node, 300)
        self.assertEqual(node.stop(), 0)
        _, height = self.best(node)
        self.assertLess(height, CHAIN_BLOCKS)

        mark = node.log_mark()
        node.start(node.start_args)
        node.wait_ready()
        # The restart loads what was stored and asks the peer only for the rest.
        self.assertIn("nBestHeight = %d\n" % height, node.read_log()[mark:])
        self.wait_for_height(node, CHAIN_BLOCKS, start=mark)
        self.assertEqual(self.best(node), (self.chain_tip, CHAIN_BLOCKS))
        resumed = [int(h) for _, h in BEST_RE.findall(node.read_log()[mark:])]
        self.assertGreaterEqual(min(resumed), height)

    def test_test_network_chain_with_proof_of_stake_blocks(self):
        # The pre-mined blocks, then proof-of-stake blocks, whose signatures the test
        # network checks.
        blocks = 20
        path, tip = self.make_fixture(blocks, "testnet.dat", "testnet")
        server = self.start_node(["-loadblock=" + path, "-staking=0"], name="tn-server", network="testnet")
        self.wait_for_height(server, blocks)
        node = self.start_node(["-connect=127.0.0.1:%d" % server.p2p_port, "-staking=0"], name="tn-syncer",
                               network="testnet")
        self.wait_for_height(node, blocks)
        self.assertEqual(self.best(node), (tip, blocks))


if __name__ == "__main__":
    main()
