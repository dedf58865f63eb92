#!/usr/bin/env python3
"""A payment confirms on the regression-test network: two real nodes on loopback import a
fixture chain whose tip is years old. Node A holds the fixture key's wallet and has B as
its one peer; it leaves the initial download once its tip has stood for 15 seconds (the
network has no checkpoints to hold it there), stakes after its one wait for peers, and a
payment it makes to B reaches its first confirmation on both nodes in a block A minted.

The fixture's time is mocked where it is built (its blocks are dated from 2023 on), so the
coins are deep enough to stake at once: the spends of blocks 121 to 140 are at least 121
blocks deep."""

import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "framework"))

from node import wait_until  # noqa: E402
from rpcclient import JSONRPCException  # noqa: E402
from test_framework import NodeTestCase, main  # noqa: E402

FIXTURE_BLOCKS = 260
# The staking thread waits a minute for more peers first; the search itself takes a few
# 16-second steps. Generous for a loaded machine.
STAKE_TIMEOUT = 400


def work_allowed(node):
    try:
        node.rpc.getblocktemplate()
        return True
    except JSONRPCException as e:
        if e.code != -10:
            raise
        return False


class RegTestPaymentTest(NodeTestCase):
    def test_a_payment_reaches_its_first_confirmation_on_both_nodes(self):
        wallet = os.path.join(self.workdir, "fixture-wallet.dat")
        path, tip = self.make_fixture(FIXTURE_BLOCKS, "regtest.dat", "regtest", ["-wallet=" + wallet])

        b = self.start_node(["-loadblock=" + path, "-staking=0"], name="b")
        a = self.add_node("a")
        os.makedirs(a.netdir)
        shutil.copy(wallet, os.path.join(a.netdir, "wallet.dat"))
        a.start(["-loadblock=" + path, "-connect=127.0.0.1:%d" % b.p2p_port])
        a.wait_ready()
        for node in (a, b):
            wait_until(lambda: node.rpc.getbestblockhash() == tip, 120, "%s at the fixture's tip" % node.name)

        # The address that holds the coins is filed as the wallet's own, labelled.
        addresses = a.rpc.getaddressesbyaccount("fixture")
        self.assertEqual(len(addresses), 1)
        self.assertTrue(a.rpc.validateaddress(addresses[0])["ismine"])
        self.assertEqual({u["address"] for u in a.rpc.listunspent()}, set(addresses))

        # Out of the initial download 15 s after the tip was first seen, at height 260
        # (far below the main network's 29780): block work is handed out.
        wait_until(lambda: work_allowed(a), 60, "the end of A's initial download")
        self.assertEqual(a.rpc.getblockcount(), FIXTURE_BLOCKS)

        balance_before = a.rpc.getbalance()
        self.assertGreater(balance_before, 0)
        address_b = b.rpc.getnewaddress()
        txid = a.rpc.sendtoaddress(address_b, 12.5)
        wait_until(lambda: txid in b.rpc.getrawmempool(), 60, "the payment in B's pool")
        self.assertEqual(a.rpc.gettransaction(txid)["confirmations"], 0)

        def confirmed(node):
            return node.rpc.gettransaction(txid)["confirmations"] >= 1
        wait_until(lambda: confirmed(a), STAKE_TIMEOUT, "the payment's first confirmation on A")
        wait_until(lambda: confirmed(b), 60, "the payment's first confirmation on B")

        block_hash = a.rpc.gettransaction(txid)["blockhash"]
        self.assertEqual(b.rpc.gettransaction(txid)["blockhash"], block_hash)
        block = a.rpc.getblock(block_hash)
        self.assertEqual(block["flags"], "proof-of-stake")
        self.assertIn(txid, block["tx"])
        self.assertGreater(block["height"], FIXTURE_BLOCKS)
        self.assertIn("CheckStake() : new proof-of-stake block found", a.read_log())
        self.assertTrue(a.rpc.getstakinginfo()["enabled"])
        # B received what A sent.
        received = [t for t in b.rpc.listtransactions() if t["txid"] == txid]
        self.assertEqual(len(received), 1)
        self.assertEqual(received[0]["category"], "receive")
        self.assertEqual(received[0]["amount"], 12.5)
        self.assertGreaterEqual(received[0]["confirmations"], 1)
        wait_until(lambda: b.rpc.getbestblockhash() == a.rpc.getbestblockhash(), 60, "B at A's tip")


if __name__ == "__main__":
    main()
