#!/usr/bin/env python3
"""The wallet on a full disk, with a real node.

A node with the fixture wallet (its key pool filled above its target) runs with its data directory on a
small file system of its own, a tmpfs mounted in a mount namespace of this test (unshare
as the user's own root). Mid-run the file system is filled to the last byte; the node is
then asked for new addresses, labels and payments. Every reply is either an error or
true: after the space is freed and the node restarted, every address it handed out is
its own and is not handed out again, every label it set is there, every payment it
acknowledged is in the wallet and back in the memory pool, and no refused payment
reached the memory pool.

Where no namespace can be made, the same holds with the other honest way to make the
node's writes fail as on a full disk: its file-size limit (RLIMIT_FSIZE, set on the
running process with prlimit) lowered to one byte, so that no file can grow while
existing pages can still be rewritten in place; SIGXFSZ is ignored by the node. The
test says which it used."""

import errno
import os
import resource
import shutil
import signal
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "framework"))

from node import Node  # noqa: E402
from rpcclient import JSONRPCException  # noqa: E402
from walletchain import copy_state, funded_template  # noqa: E402
from test_framework import NodeTestCase, main  # noqa: E402

IN_NAMESPACE = "QUARNEL_FULLDISK_NAMESPACE"
# Enough for the node's 50 MB free-space check at start and its files.
TMPFS_SIZE_MB = 96
KEYPOOL = 40
ROUNDS = 12


def ignore_sigxfsz():
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)


class WalletFullDiskTest(NodeTestCase):
    def setUp(self):
        super().setUp()
        self.mode = "tmpfs" if os.environ.get(IN_NAMESPACE) == "1" else "rlimit"
        self.disk = os.path.join(self.workdir, "disk")
        os.makedirs(self.disk)
        if self.mode == "tmpfs":
            mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%dm" % TMPFS_SIZE_MB, "tmpfs", self.disk],
                                     capture_output=True)
            if mounted.returncode != 0:
                sys.stderr.write("no tmpfs (%s); using the file-size limit\n" % mounted.stderr.decode().strip())
                self.mode = "rlimit"
        if self.mode == "tmpfs":
            # After the nodes stop (cleanups run last first).
            self.addCleanup(lambda: subprocess.run(["umount", "-l", self.disk]))
            self.addCleanup(self._stop_nodes)
        sys.stderr.write("full disk by %s\n" % ("a full tmpfs" if self.mode == "tmpfs" else "RLIMIT_FSIZE of 1 byte"))

    def fill(self, node):
        if self.mode == "rlimit":
            soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
            resource.prlimit(node.process.pid, resource.RLIMIT_FSIZE, (1, hard))
            return
        # Every byte of the file system, in ever smaller pieces.
        self.filler = os.path.join(self.disk, "filler")
        with open(self.filler, "wb", buffering=0) as f:
            chunk = 1 << 20
            while chunk:
                try:
                    f.write(b"\0" * chunk)
                except OSError as e:
                    self.assertEqual(e.errno, errno.ENOSPC)
                    chunk //= 2
        self.assertEqual(shutil.disk_usage(self.disk).free, 0)

    def free(self, node):
        if self.mode == "rlimit":
            soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
            resource.prlimit(node.process.pid, resource.RLIMIT_FSIZE, (hard, hard))
            return
        os.remove(self.filler)

    def call(self, method, *params):
        """(True, result) or (False, the error reply); anything else fails the test."""
        try:
            return True, getattr(self.node.rpc, method)(*params)
        except JSONRPCException as e:
            return False, "%s %s" % (e.code, e.message)

    def test_every_reply_holds_after_a_full_disk(self):
        template = funded_template(self)
        node = Node(self.quarneld, self.disk, "a")
        self.nodes.append(node)
        self.node = node
        copy_state(template, node)
        args = ["-staking=0", "-keypool=%d" % KEYPOOL]
        node.start(args, preexec_fn=ignore_sigxfsz)
        node.wait_ready()
        rpc = node.rpc
        # Addresses to label and pay to, made while the disk has room; then a pool well
        # above its target, so that nothing on the full disk needs a new key.
        spare = [rpc.getnewaddress() for _ in range(2 * ROUNDS)]
        rpc.keypoolrefill(3 * KEYPOOL)

        acked = {"addresses": [], "labels": {}, "payments": []}
        errors = []
        self.fill(node)
        for n in range(ROUNDS):
            ok, result = self.call("getnewaddress")
            (acked["addresses"].append if ok else errors.append)(result)
            label = "label %d" % n
            ok, result = self.call("setaccount", spare[n], label)
            if ok:
                acked["labels"][spare[n]] = label
            else:
                errors.append(result)
            pool = set(rpc.getrawmempool())
            ok, result = self.call("sendtoaddress", spare[ROUNDS + n], 1000 + n)
            if ok:
                acked["payments"].append(result)
            else:
                errors.append(result)
                # A refused payment went nowhere.
                self.assertEqual(set(rpc.getrawmempool()), pool)
        sys.stderr.write("on the full disk: %d error replies, acknowledged %d addresses, %d labels, %d payments\n" %
                         (len(errors), len(acked["addresses"]), len(acked["labels"]), len(acked["payments"])))
        sys.stderr.write("first error: %s\n" % (errors[0] if errors else None))

        self.free(node)
        self.assertEqual(node.stop(), 0)
        node.start(args, preexec_fn=ignore_sigxfsz)
        node.wait_ready()
        for address in acked["addresses"]:
            self.assertTrue(rpc.validateaddress(address)["ismine"], address)
        for address, label in acked["labels"].items():
            self.assertEqual(rpc.getaccount(address), label)
        pool = set(rpc.getrawmempool())
        for txid in acked["payments"]:
            self.assertGreaterEqual(rpc.gettransaction(txid)["confirmations"], 0)
            self.assertIn(txid, pool)
        # No address handed out before is handed out again (the pool hands out its
        # oldest entries first).
        handed_out = set(spare) | set(acked["addresses"])
        for _ in range(2 * ROUNDS):
            self.assertNotIn(rpc.getnewaddress(), handed_out)
        # And the wallet works as before.
        ok, txid = self.call("sendtoaddress", spare[0], 5)
        self.assertTrue(ok, txid)
        # The disk did refuse: most requests had to be error replies.
        self.assertGreaterEqual(len(errors), ROUNDS, "the disk did not refuse the wallet's writes")
        for error in errors:
            self.assertNotIn("Keypool ran out", error)


def run_in_namespace():
    """Runs this test again inside a user and mount namespace of its own, when one can be
    made; its exit status, or None."""
    if os.environ.get(IN_NAMESPACE) is not None or not shutil.which("unshare"):
        return None
    # As root a mount namespace alone will do (a container may refuse user namespaces);
    # otherwise the user's own root in a user namespace of its own.
    variants = ([["unshare", "--mount"]] if os.geteuid() == 0 else []) + \
        [["unshare", "--user", "--map-root-user", "--mount"]]
    reasons = []
    for unshare in variants:
        probe = subprocess.run(unshare + ["true"], capture_output=True)
        if probe.returncode == 0:
            env = dict(os.environ, **{IN_NAMESPACE: "1"})
            return subprocess.run(unshare + [sys.executable] + sys.argv, env=env).returncode
        reasons.append(probe.stderr.decode().strip())
    sys.stderr.write("no mount namespace (%s); using the file-size limit\n" % "; ".join(reasons))
    os.environ[IN_NAMESPACE] = "0"
    return None


if __name__ == "__main__":
    status = run_in_namespace()
    if status is not None:
        sys.exit(status)
    main()
