#!/usr/bin/env python3
"""addnode <address> onetry against peers that close at once: a thousand such connections
leave the node's peer count where it started, and its memory within noise of where it
was before them. Memory is the process's resident size, with the sanitizer's quarantine
of freed blocks switched off so that freed memory is reused, measured after as many
connections again have brought the allocator to its steady state (a node that kept its
peers grows by some 6 MB per thousand here; one that frees them by about 0.1 MB).

Every listener is on 127.0.0.1 and belongs to the test."""

import os
import select
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "framework"))

from node import wait_until  # noqa: E402
from test_framework import NodeTestCase, main  # noqa: E402

LISTENERS = 20
WARM_UP = 1000
CONNECTIONS = 1000
# A kept peer costs kilobytes, so a thousand of them would be megabytes; the resident size
# of a node that frees them moves by less than this.
RSS_NOISE_KIB = 1536


def resident_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS for %d" % pid)


class ClosingListeners:
    """Loopback listeners that take every connection and close it at once."""

    def __init__(self, count):
        self.socks = []
        for _ in range(count):
            sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            sock.bind(("127.0.0.1", 0))
            sock.listen(64)
            self.socks.append(sock)
        self.names = ["127.0.0.1:%d" % sock.getsockname()[1] for sock in self.socks]
        self.accepted = 0
        self.stopping = False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stopping:
            ready, _, _ = select.select(self.socks, [], [], 0.05)
            for sock in ready:
                try:
                    conn, _ = sock.accept()
                except OSError:
                    continue
                conn.close()
                self.accepted += 1

    def close(self):
        self.stopping = True
        self.thread.join()
        for sock in self.socks:
            sock.close()


class OneTryTest(NodeTestCase):
    def test_thousand_closed_onetry_peers_leave_count_and_memory(self):
        env = dict(os.environ)
        env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "quarantine_size_mb=0"]))
        node = self.add_node()
        node.start(env=env)
        node.wait_ready()
        listeners = ClosingListeners(LISTENERS)
        self.addCleanup(listeners.close)
        self.assertEqual(node.rpc.getconnectioncount(), 0)
        calls = [0]

        def connect_until(total):
            """Round the listeners until they took total connections, then until the
            node lists no peer. A name whose peer is still listed is not dialled again, so
            some calls do nothing."""
            deadline = time.monotonic() + 120
            while listeners.accepted < total and time.monotonic() < deadline:
                self.assertIsNone(node.rpc.addnode(listeners.names[calls[0] % LISTENERS], "onetry"))
                calls[0] += 1
            self.assertGreaterEqual(listeners.accepted, total)
            wait_until(lambda: node.rpc.getconnectioncount() == 0, 30, "every onetry peer to go")

        connect_until(WARM_UP)
        time.sleep(1)
        before = resident_kib(node.process.pid)
        connect_until(WARM_UP + CONNECTIONS)
        time.sleep(1)
        after = resident_kib(node.process.pid)
        sys.stderr.write("resident size: %d KiB after %d connections, %d KiB after %d more (%d calls)\n"
                         % (before, WARM_UP, after, CONNECTIONS, calls[0]))
        self.assertEqual(node.rpc.getconnectioncount(), 0)
        self.assertEqual(node.rpc.getpeerinfo(), [])
        self.assertLess(after - before, RSS_NOISE_KIB)
        self.assertEqual(node.stop(), 0)


if __name__ == "__main__":
    main()
