#!/usr/bin/env python3
"""The desktop program's transaction rows over a wallet a real node kept.

Node A imports a regression-test fixture chain whose coinbases pay the fixture key and
holds that key's wallet (-enableaccounts=1 -staking=0); it pays node B (two payees at
once, then one), a new address of its own and a labelled one of its own. Its
listtransactions reply over RPC is saved as JSON, the node is stopped, and the Qt test
program (QUARNEL_QT_TX_TESTS, case TransactionRowsOfANodeWallet) loads A's data
directory as the desktop program does at start and compares the table's rows with the
listing, transaction by transaction.
"""

import decimal
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "framework"))

import rpcclient  # noqa: E402
from test_framework import NodeTestCase, main, program  # noqa: E402

# Past maturity (120 blocks): the chain also holds the fixture's spends of coinbases.
FIXTURE_BLOCKS = 130
D = decimal.Decimal


class TransactionRowsTest(NodeTestCase):
    def test_rows_equal_the_nodes_listing(self):
        tests = program("QUARNEL_QT_TX_TESTS")
        wallet = os.path.join(self.workdir, "fixture-wallet.dat")
        path, _ = self.make_fixture(FIXTURE_BLOCKS, "regtest.dat", "regtest", ["-wallet=" + wallet])
        a = self.add_node("a")
        os.makedirs(a.netdir)
        shutil.copy(wallet, os.path.join(a.netdir, "wallet.dat"))
        a.start(["-loadblock=" + path, "-enableaccounts=1", "-staking=0"])
        a.wait_ready()
        b = self.start_node([], name="b")
        a.wait_for_log("Loaded %d blocks" % FIXTURE_BLOCKS, timeout=120)
        self.assertGreater(a.rpc.getbalance(), 0)

        b_addrs = [b.rpc.getnewaddress() for _ in range(2)]
        # sendmany draws on the account of the fixture's labelled address, which holds its coins.
        sent = [a.rpc.sendmany("fixture", rpcclient.JSONObject([(b_addrs[0], D("12.5")), (b_addrs[1], D("3"))])),
                a.rpc.sendtoaddress(b_addrs[0], D("0.75")),
                a.rpc.sendtoaddress(a.rpc.getnewaddress(), D("7")),
                a.rpc.sendtoaddress(a.rpc.getnewaddress("savings"), D("2.25"))]
        listing = a.rpc.listtransactions("*", 100000)
        listed = {entry["txid"] for entry in listing}
        for txid in sent:
            self.assertIn(txid, listed)
        self.assertGreaterEqual(len(listed), FIXTURE_BLOCKS)
        self.assertEqual(a.stop(), 0)
        self.assertEqual(b.stop(), 0)

        listing_file = os.path.join(self.workdir, "listing.json")
        with open(listing_file, "w", encoding="utf-8") as out:
            out.write(rpcclient.dumps(listing))
        env = dict(os.environ, QUARNEL_TX_DATADIR=a.datadir, QUARNEL_TX_LISTING=listing_file)
        done = subprocess.run([tests, "--gtest_filter=TransactionRowsOfANodeWallet.*"], env=env,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300)
        report = done.stdout[-6000:] + done.stderr[-6000:]
        self.assertEqual(done.returncode, 0, report)
        self.assertIn("[  PASSED  ] 1 test.", done.stdout, report)
        self.assertNotIn("SKIPPED", done.stdout, report)


if __name__ == "__main__":
    main()
