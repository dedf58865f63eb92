#!/usr/bin/env python3
"""The wallet's everyday commands on real regression-test nodes on loopback.

Node A imports a fixture chain whose coinbases pay the fixture key and holds that key's
wallet, with accounts switched on (-enableaccounts=1 -staking=0); node B runs with the
default options and a wallet of its own. Covered here through the real server and
client: the account switch's texts, new addresses and accounts, moves and the account
listing, payments to B's addresses (one, many in order, a repeated address refused, a
burn), the fee setting, the history pages and one transaction in detail with its
repeated keys, received amounts, multisignature addresses and signed messages, and the
help listing of these commands. Confirmations by new blocks are tested in process (the
unit tests build blocks on the harness chain); this tree has no block submission
command yet, so every payment here stays unconfirmed.
"""

import decimal
import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "framework"))

from rpcclient import JSONObject, JSONRPCException  # noqa: E402
from test_framework import NodeTestCase, main  # noqa: E402

FIXTURE_BLOCKS = 130
D = decimal.Decimal

ACCOUNTS_OFF = ("Accounting API is deprecated and will be removed in future.\n"
                "It can easily result in negative or odd balances if misused or misunderstood, which has happened "
                "in the field.\n"
                "If you still want to enable it, add to your config file enableaccounts=1\n")

WALLET_USAGE = [
    "addmultisigaddress <nrequired> <'[\"key\",\"key\"]'> [account]",
    "addredeemscript <redeemScript> [account]",
    "burn <amount> [hex string]",
    "getaccount <quarneladdress>",
    "getaccountaddress <account>",
    "getaddressesbyaccount <account>",
    "getbalance [account] [minconf=1]",
    "getnewaddress [account]",
    "getnewpubkey [account]",
    "getreceivedbyaccount <account> [minconf=1]",
    "getreceivedbyaddress <quarneladdress> [minconf=1]",
    "gettransaction <txid>",
    "listaccounts [minconf=1]",
    "listaddressgroupings",
    "listreceivedbyaccount [minconf=1] [includeempty=false]",
    "listreceivedbyaddress [minconf=1] [includeempty=false]",
    "listsinceblock [blockhash] [target-confirmations]",
    "listtransactions [account] [count=10] [from=0]",
    "move <fromaccount> <toaccount> <amount> [minconf=1] [comment]",
    "sendfrom <fromaccount> <toquarneladdress> <amount> [minconf=1] [comment] [comment-to]",
    "sendmany <fromaccount> {address:amount,...} [minconf=1] [comment]",
    "sendtoaddress <quarneladdress> <amount> [comment] [comment-to]",
    "setaccount <quarneladdress> <account>",
    "settxfee <amount>",
    "signmessage <quarneladdress> <message>",
]


class WalletCommandsTest(NodeTestCase):
    def assert_error(self, node, code, message, method, *params):
        with self.assertRaises(JSONRPCException) as ctx:
            node.rpc.call(method, *params)
        self.assertEqual(ctx.exception.code, code, ctx.exception.message)
        if message is not None:
            self.assertEqual(ctx.exception.message, message)

    def test_wallet_commands(self):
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

        # The help listing holds every usage line; B's default options switch accounts off.
        listing = a.rpc.help().split("\n")
        for line in WALLET_USAGE:
            self.assertIn(line, listing)
        self.assert_error(b, -1, ACCOUNTS_OFF, "getbalance", "acc")
        self.assert_error(b, -1, ACCOUNTS_OFF, "listaccounts")
        self.assert_error(b, -1, ACCOUNTS_OFF, "move", "x", "y", 1)
        self.assertEqual(b.rpc.getbalance("*"), D("0E-8"))

        # Addresses and accounts.
        b_addrs = [b.rpc.getnewaddress() for _ in range(4)]
        shop = a.rpc.getnewaddress("shop")
        self.assertEqual(a.rpc.getaccount(shop), "shop")
        current = a.rpc.getaccountaddress("savings")
        self.assertEqual(a.rpc.getaccountaddress("savings"), current)
        self.assert_error(a, -11, "Invalid account name", "getnewaddress", "*")
        self.assert_error(a, -5, "Invalid Quarnel address", "setaccount", "nonsense", "x")
        self.assertTrue(a.rpc.move("", "shop", D("2.5"), 1, "float"))
        accounts = a.rpc.listaccounts()
        self.assertIsInstance(accounts, JSONObject)
        self.assertEqual(accounts.names(), sorted(accounts.names()))
        self.assertEqual(accounts["shop"], D("2.5"))
        self.assertEqual(accounts["savings"], D("0E-8"))

        # Payments: one address, the fee, several addresses in the object's order.
        self.assertTrue(a.rpc.settxfee(D("0.0199")))
        before = a.rpc.getbalance("*", 0)
        txid = a.rpc.sendtoaddress(b_addrs[0], D("1.5"), "lunch", "Bea")
        detail = a.rpc.gettransaction(txid)
        self.assertEqual(detail.get_all("txid"), [txid, txid])
        self.assertEqual(len(detail.get_all("time")), 2)
        self.assertEqual(detail["comment"], "lunch")
        self.assertEqual(detail["to"], "Bea")
        self.assertEqual(detail["confirmations"], 0)
        self.assertEqual(detail["fee"], D("-0.01"))
        self.assertEqual(detail["amount"], D("-1.5"))
        self.assertEqual(a.rpc.getbalance("*", 0), before - D("1.51"))

        many = JSONObject([(b_addrs[3], D("0.3")), (b_addrs[1], D("0.1")), (b_addrs[2], D("0.2"))])
        # From the account of the fixture's labelled address, which holds its coins.
        txid_many = a.rpc.sendmany("fixture", many, 0, "round")
        paid = [(o["scriptPubKey"]["addresses"][0], o["value"]) for o in a.rpc.gettransaction(txid_many)["vout"]
                if o["scriptPubKey"].get("addresses", [None])[0] in b_addrs]
        self.assertEqual(paid, [(b_addrs[3], D("0.3")), (b_addrs[1], D("0.1")), (b_addrs[2], D("0.2"))])
        repeated = JSONObject([(b_addrs[1], 1), (b_addrs[2], 1), (b_addrs[1], 2)])
        self.assert_error(a, -8, "Invalid parameter, duplicated address: " + b_addrs[1], "sendmany", "", repeated)

        txid_burn = a.rpc.burn(D("0.001"), "cafe")
        burnt = [o for o in a.rpc.gettransaction(txid_burn)["vout"] if o["scriptPubKey"]["hex"].startswith("6a")]
        self.assertEqual([o["scriptPubKey"]["hex"] for o in burnt], ["6a02cafe"])

        # The history: newest collected, returned oldest first.
        page = a.rpc.listtransactions("*", 3)
        self.assertEqual([(e["category"], e.get("txid")) for e in page],
                         [("send", txid_many), ("send", txid_many), ("send", txid_burn)])
        self.assertEqual(a.rpc.listtransactions("*", 0), [])
        self.assert_error(a, -8, "Negative count", "listtransactions", "*", -1)
        since = a.rpc.listsinceblock()
        self.assertEqual(since.names(), ["transactions", "lastblock"])
        self.assertEqual(since["lastblock"], a.rpc.getbestblockhash())
        moves = [e for e in a.rpc.listtransactions("shop", 100) if e["category"] == "move"]
        self.assertEqual([(m["amount"], m["otheraccount"], m["comment"]) for m in moves], [(D("2.5"), "", "float")])

        # Received amounts: nothing is confirmed yet.
        self.assertEqual(b.rpc.getreceivedbyaddress(b_addrs[0], 0), D("0E-8"))
        self.assertEqual(a.rpc.getreceivedbyaddress(shop, 0), D("0E-8"))
        received = {e["address"]: e for e in a.rpc.listreceivedbyaddress(0, True)}
        self.assertEqual((received[shop]["account"], received[shop]["amount"], received[shop]["confirmations"]),
                         ("shop", D("0E-8"), 0))
        # Confirmed: only what the fixture chain paid to its key's labelled address.
        [funded] = a.rpc.getaddressesbyaccount("fixture")
        confirmed = a.rpc.listreceivedbyaddress()
        self.assertEqual([(e["address"], e["account"]) for e in confirmed], [(funded, "fixture")])
        self.assertGreater(confirmed[0]["amount"], 0)

        # Multisignature, redeem scripts, signed messages.
        key = a.rpc.getnewpubkey()
        self.assertIn(len(key), (66, 130))
        multi = a.rpc.addmultisigaddress(1, [key], "joint")
        self.assertEqual(a.rpc.addmultisigaddress(1, [key], "joint"), multi)
        self.assertIn(multi, a.rpc.getaddressesbyaccount("joint"))
        self.assert_error(a, -1, "too many keys supplied (got 17 keys, at most 16 allowed)", "addmultisigaddress",
                          1, [key] * 17)
        self.assert_error(a, -8, "redeemScript must be hexadecimal string (not '')", "addredeemscript", "")
        signature = a.rpc.signmessage(shop, "a message")
        self.assertEqual(len(signature), 88)
        self.assert_error(a, -3, "Address does not refer to key", "signmessage", multi, "x")
        self.assert_error(a, -4, "Private key not available", "signmessage", b_addrs[0], "x")


if __name__ == "__main__":
    main()
