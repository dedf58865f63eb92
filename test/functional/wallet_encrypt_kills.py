#!/usr/bin/env python3
"""encryptwallet killed at random moments, with real nodes.

Each trial starts a node with a new wallet, notes its keys (from a wallet dump), asks
it to encrypt the wallet and kills it (SIGKILL) at a random moment of the encryption,
over twenty times. After the restart the wallet is either wholly plain (every key
readable as before) or wholly encrypted: the passphrase opens every key, no key made
before the encryption is handed out as a new address, and once the node has been
stopped in order no raw 32-byte secret of any key is in any file of the data
directory."""

import http.client
import os
import random
import signal
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "framework"))

import walletfile as wf  # noqa: E402
from node import RPC_PASSWORD, RPC_USER  # noqa: E402
from rpcclient import JSONRPCException, RPCClient  # noqa: E402
from test_framework import NodeTestCase, main  # noqa: E402

TRIALS = 20
AT_ONCE = 5
KEYPOOL = 10
PASSPHRASE = "killed while encrypting"


def decode_secret(text):
    """The 32 secret bytes of a Base58Check private key text."""
    n = 0
    for c in text:
        n = n * 58 + wf.B58_DIGITS.index(c)
    raw = n.to_bytes((n.bit_length() + 7) // 8, "big")
    payload, check = raw[:-4], raw[-4:]
    assert wf.sha256d(payload)[:4] == check, "bad check bytes"
    return payload[1:33]


def read_dump(path):
    """(secrets, addresses) of the key lines of a wallet dump."""
    secrets, addresses = set(), set()
    with open(path) as f:
        for line in f:
            if not line.strip() or line.startswith("#"):
                continue
            fields = line.split()
            secrets.add(decode_secret(fields[0]))
            addresses.add(line.split("# addr=")[1].strip())
    return secrets, addresses


def files_holding(directory, secrets):
    found = []
    for root, _, names in os.walk(directory):
        for name in names:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                data = f.read()
            if any(secret in data for secret in secrets):
                found.append(os.path.relpath(path, directory))
    return found


class WalletEncryptKillsTest(NodeTestCase):
    def prepare(self, name):
        node = self.add_node(name)
        node.start(["-keypool=%d" % KEYPOOL, "-staking=0"])
        node.wait_ready()
        dump = os.path.join(self.workdir, name + ".dump")
        node.rpc.dumpwallet(dump)
        node.keys = read_dump(dump)
        self.assertGreater(len(node.keys[0]), KEYPOOL)  # the pool and the default key
        return node

    def encrypt_in_background(self, node):
        """The request on a connection of its own, so that it never reaches the node
        started again after the kill (the thread has ended by then)."""
        client = RPCClient("127.0.0.1", node.rpc_port, RPC_USER, RPC_PASSWORD, timeout=60)

        def call():
            try:
                client.encryptwallet(PASSPHRASE)
            except (OSError, http.client.HTTPException, JSONRPCException):
                pass  # killed under it
            finally:
                client.close()
        thread = threading.Thread(target=call, daemon=True)
        thread.start()
        return thread

    def check_after(self, node):
        """'plain' or 'encrypted', after every check of that state."""
        secrets, addresses = node.keys
        node.start(["-keypool=%d" % KEYPOOL, "-staking=0"])
        node.wait_ready()
        rpc = node.rpc
        if "unlocked_until" not in rpc.getinfo():
            for address in addresses:
                self.assertIn(decode_secret(rpc.dumpprivkey(address)), secrets)
            self.assertEqual(node.stop(), 0)
            return "plain"

        # Every new address is a key made encrypted, until the locked wallet's pool is
        # empty.
        handed_out = 0
        for _ in range(KEYPOOL + 1):
            try:
                address = rpc.getnewaddress()
            except JSONRPCException as e:
                self.assertEqual(e.code, -12, e.message)
                break
            self.assertNotIn(address, addresses)
            handed_out += 1
        self.assertGreaterEqual(handed_out, KEYPOOL - 1)
        # The passphrase opens every old key.
        rpc.walletpassphrase(PASSPHRASE, 60)
        for address in addresses:
            self.assertIn(decode_secret(rpc.dumpprivkey(address)), secrets)
        rpc.walletlock()
        self.assertEqual(node.stop(), 0)
        self.assertEqual(files_holding(node.datadir, secrets), [])
        return "encrypted"

    def test_killed_while_encrypting(self):
        # One encryption run to its end sets the range of the killing moments.
        timing = self.prepare("timing")
        began = time.monotonic()
        timing.rpc.encryptwallet(PASSPHRASE)
        self.assertEqual(timing.wait_exit(60), 0)
        span = time.monotonic() - began
        self.assertEqual(self.check_after(timing), "encrypted")

        rng = random.Random(4242)
        outcomes = {"plain": 0, "encrypted": 0}
        for first in range(0, TRIALS, AT_ONCE):
            nodes = [self.prepare("trial%d" % n) for n in range(first, first + AT_ONCE)]
            delays = [rng.uniform(0, span * 1.2) for _ in nodes]
            began = time.monotonic()
            threads = [self.encrypt_in_background(node) for node in nodes]
            for node, delay in sorted(zip(nodes, delays), key=lambda item: item[1]):
                time.sleep(max(0.0, began + delay - time.monotonic()))
                node.stop(signal.SIGKILL)
            for thread in threads:
                thread.join(60)
                self.assertFalse(thread.is_alive())
            for node in nodes:
                with self.subTest(node.name):
                    outcomes[self.check_after(node)] += 1
        sys.stderr.write("killed while encrypting: %(plain)d plain, %(encrypted)d encrypted; " % outcomes +
                         "window %.2f s\n" % span)
        self.assertEqual(sum(outcomes.values()), TRIALS)


if __name__ == "__main__":
    main()
