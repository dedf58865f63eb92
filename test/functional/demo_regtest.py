#!/usr/bin/env python3
"""The README's first command, scripts/run.sh, run as written with the programs of this
build (QUARNEL_RUN_BIN, so it builds nothing): two regression-test nodes on loopback, the
first with the fixture chain's wallet and the second as its one peer. The script pays the
peer, waits for the payment's first confirmation (a block the first node stakes) and
shows gettransaction with it; both nodes are left running, as the script says, and the
test stops them.

Usage: demo_regtest.py <run.sh>   (QUARNELD and QUARNEL_FIXTURE name the programs.)"""

import os
import re
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "framework"))

from rpcclient import RPCClient  # noqa: E402
from node import free_ports  # noqa: E402
from test_framework import NodeTestCase, program  # noqa: E402

SCRIPT = None


def read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


class RegTestDemoTest(NodeTestCase):
    def test_run_sh_pays_its_peer_and_shows_the_confirmation(self):
        bindir = os.path.join(self.workdir, "bin")
        os.makedirs(bindir)
        os.symlink(self.quarneld, os.path.join(bindir, "quarneld"))
        os.symlink(program("QUARNEL_FIXTURE"), os.path.join(bindir, "quarnel-fixture"))
        datadir = os.path.join(self.workdir, "run-data")
        port = free_ports(4)
        pid_files = [os.path.join(datadir, "regtest", "quarneld.pid"),
                     os.path.join(datadir, "peer", "regtest", "quarneld.pid")]
        self.addCleanup(self._kill_daemons, pid_files)
        env = dict(os.environ)
        env.update({"QUARNEL_RUN_BIN": bindir, "QUARNEL_RUN_DATADIR": datadir, "QUARNEL_RUN_PORT": str(port),
                    "QUARNEL_RUN_RPCPORT": str(port + 1)})
        # Files, not pipes: the daemons keep the script's standard error open.
        out_path = os.path.join(self.workdir, "run.out")
        err_path = os.path.join(self.workdir, "run.err")
        with open(out_path, "wb") as out_file, open(err_path, "wb") as err_file:
            done = subprocess.run([SCRIPT], env=env, stdin=subprocess.DEVNULL, stdout=out_file, stderr=err_file,
                                  timeout=540, start_new_session=True)
        out = read(out_path)
        err = read(err_path)
        logs = read(os.path.join(datadir, "regtest", "debug.log"))[-3000:]
        self.assertEqual(done.returncode, 0, out + err + logs)
        self.assertNotIn("has not confirmed", err, out + err + logs)

        # The payment's txid, then gettransaction's output with its confirmation.
        txid = re.search(r"^  ([0-9a-f]{64})$", out, re.M)
        self.assertIsNotNone(txid, out)
        txid = txid.group(1)
        shown = out[out.index("gettransaction %s:" % txid):]
        confirmations = re.search(r'^\s*"confirmations" : (\d+),?$', shown, re.M)
        self.assertIsNotNone(confirmations, shown)
        self.assertGreaterEqual(int(confirmations.group(1)), 1)
        self.assertIn('"txid" : "%s"' % txid, shown)

        # Both nodes still run, on loopback, and agree on the block that holds it.
        node = RPCClient("127.0.0.1", port + 1, "quarnel", "run-local-only", timeout=30)
        peer = RPCClient("127.0.0.1", port + 3, "quarnel", "run-local-only", timeout=30)
        self.addCleanup(node.close)
        self.addCleanup(peer.close)
        block_hash = node.gettransaction(txid)["blockhash"]
        self.assertEqual(node.getblock(block_hash)["flags"], "proof-of-stake")
        deadline = time.monotonic() + 60
        while peer.getblockcount() < node.getblock(block_hash)["height"] and time.monotonic() < deadline:
            time.sleep(0.5)
        self.assertEqual(peer.getblockhash(node.getblock(block_hash)["height"]), block_hash)
        self.assertEqual([t["amount"] for t in peer.listtransactions() if t["txid"] == txid], [1.5])
        peers = node.getpeerinfo()
        self.assertEqual([p["addr"] for p in peers], ["127.0.0.1:%d" % (port + 2)])

        # The stop commands the script printed end both.
        stops = re.findall(r"^  (\S+/quarneld .* stop)$", out, re.M)
        self.assertEqual(len(stops), 2, out)
        for command in stops:
            subprocess.run(command.split(" "), stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        deadline = time.monotonic() + 60
        while any(os.path.exists(p) for p in pid_files) and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertFalse(any(os.path.exists(p) for p in pid_files))

    @staticmethod
    def _kill_daemons(pid_files):
        for path in pid_files:
            try:
                with open(path) as f:
                    os.kill(int(f.read().strip()), signal.SIGKILL)
            except (FileNotFoundError, ValueError, ProcessLookupError):
                pass


if __name__ == "__main__":
    SCRIPT = sys.argv.pop(1)
    import unittest
    unittest.main(verbosity=2)
