#!/usr/bin/env python3
"""The wallet's own unconfirmed payments across clean restarts, with a real node.

A node with the fixture wallet pays itself in chains (each payment spending the
unconfirmed change of the one before) and is stopped in order and started again twenty
times. After every start each of its payments is back in the memory pool (none at
"confirmations -1" while its inputs are still to be had), its balance is the sum of its
unspent outputs, and it falls only by the fees paid."""

import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "framework"))

from walletchain import funded_template, node_from, unspent_total  # noqa: E402
from test_framework import NodeTestCase, main  # noqa: E402

RESTARTS = 20
PAYMENTS_PER_RUN = 5


class WalletRestartsTest(NodeTestCase):
    def check(self, node, fees_paid, start_balance):
        rpc = node.rpc
        entries = rpc.listtransactions("*", 1000000)
        dropped = [e["txid"] for e in entries if e["confirmations"] < 0]
        self.assertEqual(dropped, [], "own payments left out of the memory pool")
        pool = set(rpc.getrawmempool())
        for txid in self.sent:
            self.assertIn(txid, pool)
        balance = rpc.getbalance()
        self.assertEqual(balance, unspent_total(node))
        self.assertEqual(balance, start_balance - fees_paid)

    def test_twenty_restarts_between_self_payments(self):
        template = funded_template(self)
        node = node_from(self, template, "a")
        args = ["-staking=0"]
        node.start(args)
        node.wait_ready()
        rpc = node.rpc
        start_balance = rpc.getbalance()
        self.assertGreater(start_balance, 0)
        rng = random.Random(5150)
        self.sent = []
        fees_paid = 0
        for run in range(RESTARTS):
            with self.subTest(run=run):
                for _ in range(PAYMENTS_PER_RUN):
                    address = rpc.getnewaddress()
                    # Large amounts use several coins, small ones the change of the last.
                    amount = rng.choice([1, 250, 120000, 300000])
                    txid = rpc.sendtoaddress(address, amount)
                    self.sent.append(txid)
                    fees_paid -= rpc.gettransaction(txid)["fee"]
                self.check(node, fees_paid, start_balance)
                self.assertEqual(node.stop(), 0)
                node.start(args)
                node.wait_ready()
                self.check(node, fees_paid, start_balance)

        sys.stderr.write("%d payments over %d restarts, %s paid in fees\n" % (len(self.sent), RESTARTS, fees_paid))


if __name__ == "__main__":
    main()
