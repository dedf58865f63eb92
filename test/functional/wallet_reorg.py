#!/usr/bin/env python3
"""The wallet through a reorganisation of 100 blocks that conflicts its payments, with
real nodes.

Node A, holding the fixture wallet, pays an address of no wallet several times, each
payment spending more than one coin, and one payment more that nothing will conflict.
A branch of 100 blocks on the fixture chain confirms them all. Then a branch of 101
blocks from the same fork point confirms instead, for each of the first payments, a
transaction that spends one of its coins (signed by A's keys, but never A's own
payment). Once A has followed the longer branch, without repairwallet:

- the conflicted payments are at "confirmations -1", and the coins they spent that the
  new branch left unspent are the wallet's again: checkwallet finds nothing, and the
  balance is the sum of listunspent;
- the payment that conflicts with nothing is back in the memory pool;
- a fresh node that imports A's keys (importwallet, with its rescan) on the same chain
  reports the same balance.
"""

import os
import sys
from decimal import Decimal

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "framework"))

from walletchain import (FOREIGN_ADDRESS, build_branch, funded_template, node_from,  # noqa: E402
                         submit, unspent_total)
from test_framework import NodeTestCase, main  # noqa: E402

PAYMENTS = 5
# More than any one coin of the fixture holds, so that each payment spends several.
AMOUNT = 300000
FEE = Decimal("0.01")


class WalletReorgTest(NodeTestCase):
    def test_hundred_block_reorganisation(self):
        template = funded_template(self)
        a = node_from(self, template, "a")
        a.start(["-staking=0"])
        a.wait_ready()
        rpc = a.rpc
        fork = rpc.getbestblockhash()

        payments = [rpc.sendtoaddress(FOREIGN_ADDRESS, AMOUNT) for _ in range(PAYMENTS)]
        unconflicted = rpc.sendtoaddress(FOREIGN_ADDRESS, 1000)
        inputs = {txid: [(v["txid"], v["vout"]) for v in rpc.gettransaction(txid)["vin"]] for txid in payments}
        for txid, spent in inputs.items():
            self.assertGreater(len(spent), 1, txid)

        # The branch that confirms A's payments in its last block (the only one dated
        # now, as the payments are: the others are spaced as the fixture's blocks, which
        # keeps the target).
        raw = [rpc.getrawtransaction(txid) for txid in payments + [unconflicted]]
        branch_a = build_branch(a, fork, 100, [raw])
        submit(a, branch_a)
        self.assertEqual(rpc.getblockcount(), 300)
        for txid in payments + [unconflicted]:
            self.assertGreater(rpc.gettransaction(txid)["confirmations"], 0)
        self.assertEqual(rpc.checkwallet()["wallet check passed"], True)
        balance_before = rpc.getbalance()

        # The conflicting spends: the first coin of each payment, somewhere else.
        conflicts = []
        for txid in payments:
            coin_txid, coin_n = inputs[txid][0]
            value = rpc.gettransaction(coin_txid)["vout"][coin_n]["value"]
            unsigned = rpc.createrawtransaction([{"txid": coin_txid, "vout": coin_n}], {FOREIGN_ADDRESS: value - FEE})
            signed = rpc.signrawtransaction(unsigned)
            self.assertTrue(signed["complete"])
            conflicts.append(signed["hex"])
        branch_b = build_branch(a, fork, 101, [conflicts], tag=b"B")

        mark = a.log_mark()
        submit(a, branch_b)
        self.assertEqual(rpc.getblockcount(), 301)
        self.assertIn("REORGANIZE: Disconnect 100 blocks", a.read_log()[mark:])

        for txid in payments:
            self.assertEqual(rpc.gettransaction(txid)["confirmations"], -1)
        self.assertIn(unconflicted, rpc.getrawmempool())
        self.assertEqual(rpc.checkwallet()["wallet check passed"], True)
        self.assertEqual(rpc.getbalance(), unspent_total(a, 0))
        # The coins the conflicts did not take are the wallet's again.
        unspent = {(e["txid"], e["vout"]) for e in rpc.listunspent(0)}
        for txid in payments:
            self.assertNotIn(inputs[txid][0], unspent)
            for coin in inputs[txid][1:]:
                self.assertIn(coin, unspent)

        # The unconflicted payment confirmed again; then the same keys, rescanned into an
        # empty wallet on the same chain.
        extra = build_branch(a, rpc.getbestblockhash(), 1, [[raw[-1]]])
        submit(a, extra)
        self.assertEqual(rpc.checkwallet()["wallet check passed"], True)
        confirmed = unspent_total(a, 1)
        self.assertEqual(rpc.getbalance(), confirmed)
        dump = os.path.join(self.workdir, "a.dump")
        rpc.dumpwallet(dump)

        d = node_from(self, template, "d")
        os.remove(os.path.join(d.netdir, "wallet.dat"))
        d.start(["-staking=0"])
        d.wait_ready()
        submit(d, branch_a + branch_b + extra)
        self.assertEqual(d.rpc.getbestblockhash(), rpc.getbestblockhash())
        d.rpc.importwallet(dump)
        self.assertEqual(d.rpc.getbalance(), confirmed)
        sys.stderr.write("balance %s before, %s after the reorganisation\n" % (balance_before, confirmed))


if __name__ == "__main__":
    main()
