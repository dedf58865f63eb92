#!/usr/bin/env python3
"""The choice of the peer to download from, with real nodes on loopback.

A node that chose an empty peer as its sync peer, before any peer with blocks was
connected, must not stay at height 0 for ever: in a line A <- B <- C <- D (each node
connects to the one on its left), B is started while A is down, C connects to B and
becomes B's sync peer; when A then starts with its chain, B, C and D reach A's tip. And
a line of four started in random orders reaches the exact tip every time.

P2P_SYNC_RUNS (default 10) sets the number of random orders; P2P_SYNC_SEED fixes them."""

import os
import random
import shutil
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "framework"))

from node import wait_until  # noqa: E402
from test_framework import NodeTestCase, main  # noqa: E402

# Past the 500-block batch of one "getblocks", so the continuation is part of it.
STALL_CHAIN_BLOCKS = 600
LINE_CHAIN_BLOCKS = 40
SYNC_TIMEOUT = 60
LOADED_SYNC_TIMEOUT = 300
QUIET = ["-disablewallet", "-debug=net"]


class SyncPeerTest(NodeTestCase):
    def connect_args(self, peer):
        return ["-connect=127.0.0.1:%d" % peer.p2p_port] + QUIET

    def make_source(self, name, blocks):
        """A stopped node whose data directory holds a fixture chain; its tip hash."""
        path, tip = self.make_fixture(blocks, name + ".dat")
        node = self.start_node(["-loadblock=" + path] + QUIET, name=name)
        wait_until(lambda: node.rpc.getblockcount() == blocks, 300, "%s's import" % name, interval=0.2)
        self.assertEqual(node.rpc.getbestblockhash(), tip)
        self.assertEqual(node.stop(), 0)
        return node, tip

    def wait_for_tips(self, nodes, tip, height, timeout, started):
        def at_tip():
            for node in nodes:
                if not node.running():
                    raise AssertionError("%s exited:\n%s" % (node.name, node.read_stderr()))
            return all(node.rpc.getbestblockhash() == tip for node in nodes)
        try:
            wait_until(at_tip, timeout, "the tip at height %d on %s" % (height, ", ".join(n.name for n in nodes)),
                       interval=0.2)
        except AssertionError:
            heights = {node.name: node.rpc.getblockcount() for node in nodes if node.running()}
            raise AssertionError("after %.1f s the heights are %s, not %d" % (time.monotonic() - started, heights, height))
        for node in nodes:
            self.assertEqual(node.rpc.getblockcount(), height)

    def sync_peer(self, node):
        """The getpeerinfo entry of the node's sync peer, or None."""
        for entry in node.rpc.getpeerinfo():
            if entry["syncnode"]:
                return entry
        return None

    def test_empty_sync_peer_is_replaced_when_a_peer_with_blocks_comes(self):
        a, tip = self.make_source("a", STALL_CHAIN_BLOCKS)
        b = self.add_node("b")
        b.start(self.connect_args(a))
        b.wait_ready()
        c = self.start_node(self.connect_args(b), name="c")
        d = self.start_node(self.connect_args(c), name="d")

        # B has nobody else: the empty inbound C becomes its sync peer.
        wait_until(lambda: self.sync_peer(b) is not None, 60, "B's choice of a sync peer", interval=0.2)
        chosen = self.sync_peer(b)
        self.assertTrue(chosen["inbound"])
        self.assertEqual(chosen["startingheight"], 0)

        started = time.monotonic()
        a.start(QUIET)
        a.wait_ready()
        # The replacement is what is timed; how fast three sanitizer builds then pass 600
        # blocks along is the machine's load, and gets a wider bound.
        a_addr = "127.0.0.1:%d" % a.p2p_port

        def b_syncs_from_a():
            chosen = self.sync_peer(b)
            return chosen is not None and a_addr in chosen["addr"]
        wait_until(b_syncs_from_a, SYNC_TIMEOUT, "B to take A as its sync peer", interval=0.2)
        self.wait_for_tips([b, c, d], tip, STALL_CHAIN_BLOCKS, LOADED_SYNC_TIMEOUT, started)
        sys.stderr.write("B, C and D reached height %d %.1f s after A started\n" %
                         (STALL_CHAIN_BLOCKS, time.monotonic() - started))
        # B still downloads from A.
        self.assertIn(a_addr, self.sync_peer(b)["addr"])

    def test_line_of_four_in_random_orders(self):
        runs = int(os.environ.get("P2P_SYNC_RUNS", "10"))
        seed = int(os.environ.get("P2P_SYNC_SEED", str(random.randrange(1 << 30))))
        sys.stderr.write("random orders from seed %d\n" % seed)
        rng = random.Random(seed)
        source, tip = self.make_source("source", LINE_CHAIN_BLOCKS)

        for run in range(runs):
            names = ["a%d" % run, "b%d" % run, "c%d" % run, "d%d" % run]
            line = [self.add_node(name) for name in names]
            shutil.copytree(source.datadir, line[0].datadir, dirs_exist_ok=True)
            for path in ("debug.log", ".lock", "quarneld.pid"):
                try:
                    os.remove(os.path.join(line[0].netdir, path))
                except FileNotFoundError:
                    pass
            order = list(range(4))
            rng.shuffle(order)
            for i in order:
                line[i].start(self.connect_args(line[i - 1]) if i > 0 else QUIET)
                line[i].wait_ready()
            started = time.monotonic()
            self.wait_for_tips(line, tip, LINE_CHAIN_BLOCKS, SYNC_TIMEOUT, started)
            sys.stderr.write("run %d, order %s: at the tip %.1f s after the last start\n" %
                             (run, "".join("ABCD"[i] for i in order), time.monotonic() - started))
            for node in line:
                self.assertEqual(node.stop(), 0)
                shutil.rmtree(node.datadir, ignore_errors=True)


if __name__ == "__main__":
    main()
