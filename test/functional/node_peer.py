#!/usr/bin/env python3
"""The test peer's framing against known values, and a real node's handling of a peer
that connects and never speaks: dropped once the first minute has passed."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "framework"))

import peer  # noqa: E402
from test_framework import NodeTestCase, main  # noqa: E402

# A peer must have sent and received something by then.
CONNECTION_GRACE_SECONDS = 60


class FramingTest(unittest.TestCase):
    def test_checksum_and_header(self):
        # The double SHA-256 of nothing begins 5df6e0e2 (a public known answer).
        self.assertEqual(peer.checksum(b"").hex(), "5df6e0e2")
        message = peer.frame(peer.REGTEST_MAGIC, "verack", b"")
        self.assertEqual(message.hex(), "7b92b3ee" + "76657261636b000000000000" + "00000000" + "5df6e0e2")
        self.assertEqual(peer.parse_header(message), (peer.REGTEST_MAGIC, "verack", 0, bytes.fromhex("5df6e0e2")))
        with self.assertRaises(ValueError):
            peer.frame(peer.REGTEST_MAGIC, "thirteenchars", b"")

    def test_version_payload(self):
        payload = peer.version_payload(timestamp=0x0102030405060708, receiver=("127.0.0.1", 18444),
                                       sender=("::1", 1), nonce=7, user_agent="/x/", start_height=5)
        self.assertEqual(payload.hex(),
                         "214e0000" + "0100000000000000" + "0807060504030201" +
                         "0100000000000000" + "00000000000000000000ffff7f000001" + "480c" +
                         "0100000000000000" + "00000000000000000000000000000001" + "0001" +
                         "0700000000000000" + "03" + "2f782f" + "05000000")
        self.assertEqual([peer.compact_size(n).hex() for n in (252, 253, 0x10000, 0x100000000)],
                         ["fc", "fdfd00", "fe00000100", "ff0000000001000000"])


class SilentPeerTest(NodeTestCase):
    def test_silent_peer_dropped(self):
        node = self.start_node(["-debug=net"])
        mark = node.log_mark()
        start = time.monotonic()
        with peer.TestPeer("127.0.0.1", node.p2p_port, peer.REGTEST_MAGIC) as silent:
            node.wait_for_log("accepted connection 127.0.0.1:", start=mark)
            self.assertFalse(silent.closed_by_node(CONNECTION_GRACE_SECONDS - 7))
            self.assertTrue(silent.closed_by_node(30))
        self.assertGreaterEqual(time.monotonic() - start, CONNECTION_GRACE_SECONDS)
        self.assertIn("socket no message in first 60 seconds, 0 0\n", node.read_log()[mark:])
        self.assertTrue(node.running())


if __name__ == "__main__":
    main()
