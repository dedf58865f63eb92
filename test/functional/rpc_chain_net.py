#!/usr/bin/env python3
"""Chain query and network commands of real nodes on loopback.

The chain commands read a fixture chain imported with -loadblock; every block of the
fixture file is decoded here on its own (header, transactions, outputs) and its hash and
transaction ids computed, so that heights, hashes and block and transaction forms are
checked against the file and not against the node's own code. The network commands run
between two nodes: one-shot connection, peer forms, pings, traffic totals, the added-node
list with a name that does not resolve (name lookup off: no query leaves the machine),
and an alert signed with the test networks' key from the test data, relayed to the peer.
"""

import decimal
import hashlib
import os
import re
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "framework"))

from node import wait_until  # noqa: E402
from rpcclient import JSONObject, JSONRPCException  # noqa: E402
from test_framework import NodeTestCase, main  # noqa: E402

FIXTURE_BLOCKS = 125
ALERT_KEY_HEADER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src", "test", "data",
                                "testnet_alert_key.h")


def sha256d(data):
    return hashlib.sha256(hashlib.sha256(data).digest()).digest()


def hash_text(digest):
    return digest[::-1].hex()


class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def take(self, n):
        if self.pos + n > len(self.data):
            raise ValueError("record ends early")
        chunk = self.data[self.pos:self.pos + n]
        self.pos += n
        return chunk

    def u32(self):
        return struct.unpack("<I", self.take(4))[0]

    def i32(self):
        return struct.unpack("<i", self.take(4))[0]

    def i64(self):
        return struct.unpack("<q", self.take(8))[0]

    def compact(self):
        first = self.take(1)[0]
        if first < 253:
            return first
        return struct.unpack({253: "<H", 254: "<I", 255: "<Q"}[first], self.take({253: 2, 254: 4, 255: 8}[first]))[0]

    def var_bytes(self):
        return self.take(self.compact())


def decode_tx(r):
    start = r.pos
    tx = {"version": r.i32(), "time": r.u32(), "vin": [], "vout": []}
    for _ in range(r.compact()):
        prev_hash = r.take(32)
        tx["vin"].append({"prev": hash_text(prev_hash), "n": r.u32(), "script": r.var_bytes(), "sequence": r.u32()})
    for _ in range(r.compact()):
        tx["vout"].append({"value": r.i64(), "script": r.var_bytes()})
    tx["locktime"] = r.u32()
    tx["txid"] = hash_text(sha256d(r.data[start:r.pos]))
    tx["coinbase"] = len(tx["vin"]) == 1 and tx["vin"][0]["prev"] == "00" * 32 and tx["vin"][0]["n"] == 0xFFFFFFFF
    return tx


def decode_block(raw):
    header = raw[:80]
    version, = struct.unpack("<i", header[:4])
    if version > 6:
        block_hash = sha256d(header)
    else:
        # The early block versions are named by their scrypt hash.
        block_hash = hashlib.scrypt(header, salt=header, n=1024, r=1, p=1, dklen=32)
    r = Reader(raw)
    r.take(80)
    txs = [decode_tx(r) for _ in range(r.compact())]
    signature = r.var_bytes()
    if r.pos != len(raw):
        raise ValueError("bytes after the block's signature")
    time_, bits, nonce = struct.unpack("<III", header[68:80])
    return {"hash": hash_text(block_hash), "version": version, "prev": hash_text(header[4:36]),
            "merkleroot": hash_text(header[36:68]), "time": time_, "bits": bits, "nonce": nonce,
            "size": len(raw), "tx": txs, "signature": signature}


def read_fixture(path):
    """The blocks of an external block file, in file order."""
    blocks = []
    with open(path, "rb") as f:
        data = f.read()
    r = Reader(data)
    while r.pos < len(data):
        r.take(4)  # network magic
        size = r.u32()
        blocks.append(decode_block(r.take(size)))
    return blocks


def coins(value):
    return decimal.Decimal(value) / decimal.Decimal(100000000)


class ChainQueryTest(NodeTestCase):
    def assertRPCError(self, code, message, method, *params):
        with self.assertRaises(JSONRPCException) as ctx:
            method(*params)
        self.assertEqual((ctx.exception.code, ctx.exception.message), (code, message))

    def test_fixture_chain(self):
        path, tip = self.make_fixture(FIXTURE_BLOCKS, "chain.dat")
        blocks = read_fixture(path)
        self.assertEqual(len(blocks), FIXTURE_BLOCKS)
        self.assertEqual(blocks[-1]["hash"], tip)
        node = self.start_node(["-loadblock=" + path])
        node.wait_for_log("SetBestChain: new best=%s  height=%d " % (tip, FIXTURE_BLOCKS), timeout=120)
        rpc = node.rpc

        self.assertEqual(rpc.getblockcount(), FIXTURE_BLOCKS)
        self.assertEqual(rpc.getbestblockhash(), tip)
        genesis = rpc.getblockhash(0)
        self.assertEqual(blocks[0]["prev"], genesis)
        for bad in (-1, FIXTURE_BLOCKS + 1):
            self.assertRPCError(-1, "Block number out of range.", rpc.getblockhash, bad)
            self.assertRPCError(-1, "Block number out of range.", rpc.getblockbynumber, bad)
        self.assertRPCError(-5, "Block not found", rpc.getblock, "00" * 32)

        spends = 0
        for height, block in enumerate(blocks, start=1):
            self.assertEqual(rpc.getblockhash(height), block["hash"], height)
            form = rpc.getblock(block["hash"])
            expected_keys = ["hash", "confirmations", "size", "height", "version", "merkleroot", "mint", "time",
                             "nonce", "bits", "difficulty", "blocktrust", "chaintrust", "previousblockhash",
                             "nextblockhash", "flags", "proofhash", "entropybit", "modifier", "modifierv2", "tx"]
            if height == FIXTURE_BLOCKS:
                expected_keys.remove("nextblockhash")
            self.assertEqual(form.names(), expected_keys, height)
            self.assertEqual(form["hash"], block["hash"])
            self.assertEqual(form["confirmations"], FIXTURE_BLOCKS - height + 1)
            self.assertEqual(form["size"], block["size"])
            self.assertEqual(form["height"], height)
            self.assertEqual(form["version"], block["version"])
            self.assertEqual(form["merkleroot"], block["merkleroot"])
            self.assertEqual(form["time"], block["time"])
            self.assertEqual(form["nonce"], block["nonce"])
            self.assertEqual(form["bits"], "%08x" % block["bits"])
            self.assertEqual(form["previousblockhash"], block["prev"])
            if height < FIXTURE_BLOCKS:
                self.assertEqual(form["nextblockhash"], blocks[height]["hash"])
            self.assertTrue(form["flags"].startswith("proof-of-work"))
            self.assertRegex(form["modifier"], "^[0-9a-f]{16}$")
            self.assertEqual(form["tx"], [tx["txid"] for tx in block["tx"]])

            # The same block by number with transaction forms.
            detailed = rpc.getblockbynumber(height, True)
            self.assertEqual(detailed["hash"], block["hash"])
            self.assertEqual(len(detailed["tx"]), len(block["tx"]))
            for tx_form, tx in zip(detailed["tx"], block["tx"]):
                self.assertEqual(tx_form.names(), ["txid", "version", "time", "locktime", "vin", "vout"])
                self.assertEqual((tx_form["txid"], tx_form["version"], tx_form["time"], tx_form["locktime"]),
                                 (tx["txid"], tx["version"], tx["time"], tx["locktime"]))
                for vin_form, vin in zip(tx_form["vin"], tx["vin"]):
                    if tx["coinbase"]:
                        self.assertEqual(vin_form, JSONObject([("coinbase", vin["script"].hex()),
                                                               ("sequence", vin["sequence"])]))
                    else:
                        spends += 1
                        self.assertEqual(vin_form.names(), ["txid", "vout", "scriptSig", "sequence"])
                        self.assertEqual((vin_form["txid"], vin_form["vout"], vin_form["scriptSig"]["hex"],
                                          vin_form["sequence"]),
                                         (vin["prev"], vin["n"], vin["script"].hex(), vin["sequence"]))
                self.assertEqual(len(tx_form["vout"]), len(tx["vout"]))
                for n, (vout_form, vout) in enumerate(zip(tx_form["vout"], tx["vout"])):
                    self.assertEqual(vout_form["value"], coins(vout["value"]))
                    self.assertEqual(vout_form["n"], n)
                    self.assertEqual(vout_form["scriptPubKey"]["hex"], vout["script"].hex())
        self.assertGreater(spends, 0, "the fixture holds spends past the coinbase maturity")

        # The hash is read leniently: blanks, a 0X prefix and upper case name the same block.
        self.assertEqual(rpc.getblock("  0X" + blocks[4]["hash"].upper())["height"], 5)

        self.assertEqual(rpc.getblockbynumber(0)["hash"], genesis)
        self.assertNotIn("previousblockhash", rpc.getblockbynumber(0))
        checkpoint = rpc.getcheckpoint()
        self.assertEqual(checkpoint.names(), ["synccheckpoint", "height", "timestamp", "policy"])
        self.assertEqual((checkpoint["synccheckpoint"], checkpoint["height"], checkpoint["policy"]),
                         (genesis, 0, "rolling"))
        self.assertEqual(rpc.getdifficulty().names(), ["proof-of-work", "proof-of-stake"])
        self.assertEqual(rpc.getrawmempool(), [])


def alert_key_der(secret):
    """A secp256k1 private key as DER (version 1, the secret, the curve's name), the form
    sendalert loads."""
    return bytes.fromhex("302e0201010420") + secret + bytes.fromhex("a00706052b8104000a")


class NetworkTest(NodeTestCase):
    def assertRPCError(self, code, message, method, *params):
        with self.assertRaises(JSONRPCException) as ctx:
            method(*params)
        self.assertEqual((ctx.exception.code, ctx.exception.message), (code, message))

    def test_two_nodes(self):
        a = self.start_node(["-dns=0"], name="a")
        b = self.start_node(["-dns=0"], name="b")
        target = "127.0.0.1:%d" % a.p2p_port

        self.assertEqual(b.rpc.getconnectioncount(), 0)
        self.assertEqual(b.rpc.getpeerinfo(), [])
        totals_before = b.rpc.getnettotals()
        self.assertEqual(totals_before.names(), ["totalbytesrecv", "totalbytessent", "timemillis"])

        # A one-shot connection: handshake both ways, nothing added.
        self.assertIsNone(b.rpc.addnode(target, "onetry"))
        wait_until(lambda: [p["version"] for p in b.rpc.getpeerinfo()] == [20001] and
                   [p["version"] for p in a.rpc.getpeerinfo()] == [20001], 60, "the handshake")
        self.assertEqual(b.rpc.getaddednodeinfo(False), JSONObject())
        self.assertEqual(a.rpc.getconnectioncount(), 1)

        peer = b.rpc.getpeerinfo()[0]
        names = peer.names()
        for optional in ("addrlocal", "pingwait"):
            if optional in names:
                names.remove(optional)
        self.assertEqual(names, ["addr", "services", "lastsend", "lastrecv", "bytessent", "bytesrecv", "conntime",
                                 "timeoffset", "pingtime", "version", "subver", "inbound", "startingheight",
                                 "banscore", "syncnode"])
        self.assertEqual(peer["addr"], target)
        self.assertFalse(peer["inbound"])
        self.assertRegex(peer["services"], "^[0-9a-f]{8,}$")
        self.assertEqual(peer["startingheight"], 0)
        self.assertTrue(a.rpc.getpeerinfo()[0]["inbound"])

        # A ping, then its round-trip time.
        self.assertIsNone(b.rpc.ping())
        wait_until(lambda: b.rpc.getpeerinfo()[0]["pingtime"] > 0, 60, "a ping time")
        totals_after = b.rpc.getnettotals()
        self.assertGreater(totals_after["totalbytesrecv"], totals_before["totalbytesrecv"])
        self.assertGreater(totals_after["totalbytessent"], totals_before["totalbytessent"])
        self.assertGreaterEqual(totals_after["timemillis"], totals_before["timemillis"])

        # The added-node list: exact text, its two errors, both forms of the listing.
        unresolvable = "unresolvable.invalid"
        self.assertIsNone(b.rpc.addnode(target, "add"))
        self.assertRPCError(-23, "Error: Node already added", b.rpc.addnode, target, "add")
        self.assertIsNone(b.rpc.addnode(unresolvable, "add"))
        with self.assertRaises(JSONRPCException) as ctx:
            b.rpc.addnode(target, "Add")
        self.assertEqual(ctx.exception.code, -1)
        self.assertTrue(ctx.exception.message.startswith("addnode <node> <add|remove|onetry>\n"))
        listing = b.rpc.getaddednodeinfo(False)
        self.assertEqual(listing.names(), ["addednode", "addednode"])
        self.assertEqual(listing.get_all("addednode"), [target, unresolvable])
        self.assertEqual(b.rpc.getaddednodeinfo(True), [
            JSONObject([("addednode", unresolvable), ("connected", False), ("addresses", [])]),
            JSONObject([("addednode", target), ("connected", True),
                        ("addresses", [JSONObject([("address", target), ("connected", "outbound")])])])])
        self.assertRPCError(-24, "Error: Node has not been added.", b.rpc.getaddednodeinfo, True, "never.added")
        self.assertRPCError(-24, "Error: Node has not been added.", b.rpc.addnode, unresolvable.upper(), "remove")
        self.assertIsNone(b.rpc.addnode(unresolvable, "remove"))
        self.assertEqual(b.rpc.getaddednodeinfo(False), JSONObject([("addednode", target)]))

        # An alert signed with the test networks' key: stored, listed, relayed to the peer.
        with open(ALERT_KEY_HEADER) as f:
            secret = bytes.fromhex(re.search(r'pszTestNetAlertSecret = "([0-9a-f]{64})"', f.read()).group(1))
        self.assertEqual(a.rpc.getnetworkinfo()["alerts"], [])
        self.assertRPCError(-1, "Unable to sign alert, check private key?\n", a.rpc.sendalert,
                            "No key", "0011", 0, 999999, 100, 1)
        other = bytes(31) + b"\x07"
        self.assertRPCError(-1, "Failed to process alert.\n", a.rpc.sendalert,
                            "Other key", alert_key_der(other).hex(), 0, 999999, 100, 1)
        self.assertEqual(a.rpc.getnetworkinfo()["alerts"], [])
        result = a.rpc.sendalert("Functional alert", alert_key_der(secret).hex(), 0, 999999, 100, 1)
        self.assertEqual(result, JSONObject([("strStatusBar", "Functional alert"), ("nVersion", 20001),
                                             ("nMinVer", 0), ("nMaxVer", 999999), ("nPriority", 100),
                                             ("nID", 1)]))
        info = a.rpc.getnetworkinfo()
        self.assertEqual(info.names(), ["version", "protocolversion", "timeoffset", "connections", "proxy", "alerts"])
        self.assertEqual((info["version"], info["protocolversion"], info["connections"], info["proxy"]),
                         (160100, 20001, 1, ""))
        self.assertEqual([(x["AlertID"], x["StatusBar"]) for x in info["alerts"]], [(1, "Functional alert")])
        wait_until(lambda: [x["AlertID"] for x in b.rpc.getnetworkinfo()["alerts"]] == [1], 60,
                   "the alert at the peer")


if __name__ == "__main__":
    main()
