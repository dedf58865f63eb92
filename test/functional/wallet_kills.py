#!/usr/bin/env python3
"""Nothing the wallet acknowledged is lost when the node is killed, with a real node.

A node with the fixture wallet runs a burst of requests (new addresses, labels on them,
imported keys, payments to itself) and is killed (SIGKILL) at a random moment of it,
over thirty times. After each restart every address, label, imported key and payment
whose reply arrived is there, a key whose import got no reply imports now, no address
was handed out twice, no coin is spent by two of the wallet's transactions, and the
balance is the sum of the wallet's unspent outputs."""

import http.client
import os
import random
import signal
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "framework"))

import walletfile as wf  # noqa: E402
from rpcclient import JSONRPCException, RPCClient  # noqa: E402
from node import RPC_PASSWORD, RPC_USER  # noqa: E402
from walletchain import funded_template, mine_pool, node_from, unspent_total  # noqa: E402
from test_framework import NodeTestCase, main  # noqa: E402

KILLS = 32
# A block now and then, so the unconfirmed chains stay short.
MINE_EVERY = 4
# The first byte of a regression-test private key text.
SECRET_PREFIX = 239
# The order of the curve's group: a secret is a number below it.
CURVE_ORDER = 0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141


def encode_secret(secret):
    """The Base58Check text of a 32-byte secret, for a compressed public key."""
    payload = bytes([SECRET_PREFIX]) + secret + b"\x01"
    raw = payload + wf.sha256d(payload)[:4]
    n = int.from_bytes(raw, "big")
    text = ""
    while n:
        n, digit = divmod(n, 58)
        text = wf.B58_DIGITS[digit] + text
    return text


def new_secret(rng):
    return encode_secret(rng.randrange(1, CURVE_ORDER).to_bytes(32, "big"))


class Burst(threading.Thread):
    """Requests one after the other until the node dies; only what a reply confirmed is
    recorded."""

    def __init__(self, node, rng, acked):
        super().__init__(daemon=True)
        self.rpc = RPCClient("127.0.0.1", node.rpc_port, RPC_USER, RPC_PASSWORD, timeout=30)
        self.rng = rng
        self.acked = acked
        self.failure = None

    def run(self):
        try:
            while True:
                address = self.rpc.getnewaddress()
                if address in self.acked["addresses"]:
                    self.failure = "address %s handed out twice" % address
                    return
                self.acked["addresses"].add(address)
                if self.rng.random() < 0.5:
                    label = "label-%d" % self.rng.randrange(10 ** 9)
                    self.rpc.setaccount(address, label)
                    self.acked["labels"][address] = label
                if self.rng.random() < 0.5:
                    # A key of its own account, so its address can be found again.
                    secret = new_secret(self.rng)
                    label = "imported-%d" % len(self.acked["tried"])
                    self.acked["tried"][secret] = label
                    self.rpc.importprivkey(secret, label, False)
                    self.acked["imported"][secret] = label
                amount = self.rng.choice([1, 3, 50, 120000, 300000])
                txid = self.rpc.sendtoaddress(address, amount)
                self.acked["payments"].add(txid)
        except (OSError, http.client.HTTPException):
            pass  # the node died under it
        except JSONRPCException as e:  # an error reply while the node was alive
            self.failure = "error reply %s: %s" % (e.code, e.message)
        finally:
            self.rpc.close()


class WalletKillsTest(NodeTestCase):
    def verify(self, node, acked):
        rpc = node.rpc
        for address in acked["addresses"]:
            self.assertTrue(rpc.validateaddress(address)["ismine"], address)
        for address, label in acked["labels"].items():
            self.assertEqual(rpc.getaccount(address), label)
        for secret, label in acked["tried"].items():
            if secret not in acked["imported"]:
                # Cut short by the kill: whatever of it reached the file, the key imports.
                rpc.importprivkey(secret, label, False)
                acked["imported"][secret] = label
            addresses = rpc.getaddressesbyaccount(label)
            self.assertEqual(len(addresses), 1, label)
            self.assertTrue(rpc.validateaddress(addresses[0])["ismine"], label)
        for txid in acked["payments"]:
            self.assertEqual(rpc.gettransaction(txid)["txid"], txid)
        spent_by = {}
        for txid in {entry["txid"] for entry in rpc.listtransactions("*", 1000000)}:
            if txid not in self.inputs:
                self.inputs[txid] = [(vin["txid"], vin["vout"]) for vin in rpc.gettransaction(txid)["vin"]
                                     if "txid" in vin]
            for outpoint in self.inputs[txid]:
                other = spent_by.setdefault(outpoint, txid)
                self.assertEqual(other, txid, "%s:%d spent by two wallet transactions" % outpoint)
        self.assertEqual(rpc.getbalance(), unspent_total(node))

    def test_killed_during_a_burst(self):
        template = funded_template(self)
        node = node_from(self, template, "a")
        args = ["-staking=0", "-keypool=20"]
        node.start(args)
        node.wait_ready()
        rng = random.Random(7117)
        acked = {"addresses": set(), "labels": {}, "payments": set(), "tried": {}, "imported": {}}
        # The inputs of each transaction seen, which never change.
        self.inputs = {}
        for kill in range(KILLS):
            burst = Burst(node, rng, acked)
            burst.start()
            time.sleep(rng.uniform(0.2, 1.5))
            node.stop(signal.SIGKILL)
            burst.join(30)
            self.assertFalse(burst.is_alive())
            self.assertIsNone(burst.failure)
            node.start(args)
            node.wait_ready()
            with self.subTest(kill=kill):
                self.verify(node, acked)
            if kill % MINE_EVERY == MINE_EVERY - 1:
                mine_pool(node)
        self.assertEqual(node.stop(), 0)
        sys.stderr.write("%d kills; acknowledged: %d addresses, %d labels, %d payments; %d keys imported\n" % (
            KILLS, len(acked["addresses"]), len(acked["labels"]), len(acked["payments"]), len(acked["imported"])))
        self.assertGreater(len(acked["payments"]), KILLS)


if __name__ == "__main__":
    main()
