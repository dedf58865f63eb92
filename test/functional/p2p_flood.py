#!/usr/bin/env python3
"""Floods from test peers against a real node on loopback.

- Empty messages queued on 20 connections at once: the node's resident memory grows by
  less than 20 x (the receive limit + 1 MB), since a peer's queued messages are counted
  at what they occupy, not at their bytes on the wire.
- Messages with a bad checksum sent as fast as the connection takes them: debug.log grows
  by less than 1 MB, the flooding peer (loopback, so never scored) is disconnected after a
  bounded number of faults each time it comes back, and a well-behaved peer's "getblocks"
  is answered throughout.

P2P_FLOOD_SECONDS (default 15) sets how long the checksum flood lasts; the bound on the log
holds for 60 s as well."""

import os
import socket
import struct
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "framework"))

import peer  # noqa: E402
from node import wait_until  # noqa: E402
from test_framework import NodeTestCase, main  # noqa: E402

CONNECTIONS = 20
# -maxreceivebuffer in units of 1000 bytes: a small limit makes any per-message cost that
# the count misses stand out.
RECEIVE_BUFFER_UNITS = 500
MIB = 1 << 20
CHAIN_BLOCKS = 20


def rss_kib(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise AssertionError("no %s for process %d" % (field, pid))


def sanitizer_env():
    """This environment, with the address sanitizer (when the node was built with it) told
    to keep next to no freed memory aside: what is measured is the node's, not the
    sanitizer's quarantine."""
    env = dict(os.environ)
    options = env.get("ASAN_OPTIONS", "")
    env["ASAN_OPTIONS"] = (options + ":" if options else "") + "quarantine_size_mb=1:thread_local_quarantine_size_kb=64"
    return env


def handshake(conn):
    conn.send_message("version", peer.version_payload())
    conn.send_message("verack")


class FloodTest(NodeTestCase):
    def test_queued_empty_messages_cost_what_the_limit_allows(self):
        node = self.add_node()
        node.start(["-maxreceivebuffer=%d" % RECEIVE_BUFFER_UNITS, "-disablewallet"], env=sanitizer_env())
        node.wait_ready()
        pid = node.process.pid
        limit = RECEIVE_BUFFER_UNITS * 1000

        conns = [peer.TestPeer("127.0.0.1", node.p2p_port, peer.REGTEST_MAGIC) for _ in range(CONNECTIONS)]
        try:
            for conn in conns:
                handshake(conn)
            wait_until(lambda: len(node.rpc.getpeerinfo()) == CONNECTIONS, 30, "the handshakes")
            time.sleep(0.5)
            before = rss_kib(pid, "VmRSS")

            # Each connection offers sixteen times the limit in empty messages; the node's
            # processing is far slower than loopback, so its queues fill.
            burst = peer.frame(peer.REGTEST_MAGIC, "verack", b"") * (16 * limit // peer.HEADER_SIZE)
            peak = [before]
            done = threading.Event()

            def sample():
                while not done.is_set():
                    peak[0] = max(peak[0], rss_kib(pid, "VmRSS"))
                    time.sleep(0.02)

            def flood(conn):
                try:
                    conn.sock.settimeout(60)
                    conn.sock.sendall(burst)
                except OSError:
                    pass  # closed by the node's flood control

            sampler = threading.Thread(target=sample)
            sampler.start()
            senders = [threading.Thread(target=flood, args=(conn,)) for conn in conns]
            for t in senders:
                t.start()
            for t in senders:
                t.join(120)
            time.sleep(1)
            done.set()
            sampler.join()
            peak_kib = max(peak[0], rss_kib(pid, "VmHWM"))
        finally:
            for conn in conns:
                conn.close()

        grown = (peak_kib - before) * 1024
        bound = CONNECTIONS * (limit + MIB)
        sys.stderr.write("resident memory grew by %.1f MiB under the flood (bound %.1f MiB)\n" %
                         (grown / MIB, bound / MIB))
        self.assertLess(grown, bound)
        self.assertTrue(node.running())
        self.assertIn("socket recv flood control disconnect", node.read_log())

    def test_checksum_flood_leaves_the_log_small_and_good_peers_served(self):
        seconds = float(os.environ.get("P2P_FLOOD_SECONDS", "15"))
        path, _ = self.make_fixture(CHAIN_BLOCKS, "chain.dat")
        node = self.start_node(["-loadblock=" + path, "-disablewallet"])
        wait_until(lambda: node.rpc.getblockcount() == CHAIN_BLOCKS, 120, "the import", interval=0.2)
        genesis = bytes.fromhex(node.rpc.getblockhash(0))[::-1]
        block1 = bytes.fromhex(node.rpc.getblockhash(1))[::-1]
        log_before = os.path.getsize(node.debug_log)

        # A ping whose checksum is wrong in every bit.
        payload = struct.pack("<Q", 7)
        good = peer.frame(peer.REGTEST_MAGIC, "ping", payload)
        bad = good[:20] + bytes(b ^ 0xFF for b in good[20:24]) + good[24:]
        burst = bad * 2048
        stats = {"sent": 0, "closed": 0}
        stop = threading.Event()

        def flooder():
            while not stop.is_set():
                try:
                    with peer.TestPeer("127.0.0.1", node.p2p_port, peer.REGTEST_MAGIC) as conn:
                        handshake(conn)
                        conn.sock.settimeout(5)
                        while not stop.is_set():
                            conn.sock.sendall(burst)
                            stats["sent"] += 2048
                except OSError:
                    stats["closed"] += 1
                    time.sleep(0.1)

        def served():
            """A fresh well-behaved peer asks for the blocks after the genesis block."""
            with peer.TestPeer("127.0.0.1", node.p2p_port, peer.REGTEST_MAGIC) as conn:
                handshake(conn)
                conn.send_message("getblocks", struct.pack("<i", peer.PROTOCOL_VERSION) + peer.compact_size(1) +
                                  genesis + b"\0" * 32)
                deadline = time.monotonic() + 20
                while time.monotonic() < deadline:
                    command, body = conn.receive_message(timeout=max(0.1, deadline - time.monotonic()))
                    if command == "inv" and body[1:5] == struct.pack("<i", 2) and body[5:37] == block1:
                        return True
            return False

        thread = threading.Thread(target=flooder)
        thread.start()
        answered = 0
        try:
            end = time.monotonic() + seconds
            while time.monotonic() < end:
                self.assertTrue(served(), "a good peer's getblocks went unanswered during the flood")
                answered += 1
                time.sleep(1)
        finally:
            stop.set()
            thread.join(30)

        grown = os.path.getsize(node.debug_log) - log_before
        sys.stderr.write("%.0f s of checksum flood: %d messages, %d disconnections, %d getblocks answered, "
                         "debug.log grew by %d bytes\n" % (seconds, stats["sent"], stats["closed"], answered, grown))
        self.assertGreater(stats["closed"], 0)
        self.assertGreater(answered, 0)
        self.assertLess(grown, MIB)
        self.assertTrue(node.running())
        log = node.read_log()[log_before:]
        self.assertIn("CHECKSUM ERROR", log)
        self.assertIn("disconnecting", log)


if __name__ == "__main__":
    main()
