#!/usr/bin/env python3
"""Mining, staking and raw-transaction commands on real test-network nodes on loopback.

Node A holds the fixture key's wallet (staking off, so that only the test moves its tip)
and is connected to node B, which has no wallet. Both import a fixture chain whose tip is
years old, so each first waits out the initial-download window that follows a tip change.

- A getwork unit is solved here with Python's own scrypt (N=1024, r=1, p=1, about 65,536
  hashes at the test network's target, spread over worker processes) and accepted.
- Raw transactions: built, signed, sent, fetched and listed; refusals without a wallet.
- A block is staked outside the node: checkkernel finds a kernel and hands out a
  template, the test builds the coinstake paying the reported key, signrawtransaction
  signs it and submitblock completes the block. A kernel at the present 16-second step
  is chance: when none shows within KERNEL_WAIT seconds this last part is skipped (the
  unit tests stake outside the node on a mocked clock).

B follows the mined block and receives the sent transaction through the relay.
"""

import hashlib
import multiprocessing
import os
import shutil
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "framework"))

from node import wait_until  # noqa: E402
from rpcclient import JSONObject, JSONRPCException  # noqa: E402
from test_framework import NodeTestCase, main  # noqa: E402

# Ten pre-mined blocks and ten proof-of-stake blocks: about thirty outputs of the fixture
# key are deep enough to stake or spend.
FIXTURE_BLOCKS = 20
POS_REWARD = 500000000
WORKERS = 4
# About eight 16-second steps.
KERNEL_WAIT = 130


def reverse_words(data):
    return b"".join(data[i:i + 4][::-1] for i in range(0, len(data), 4))


def scrypt_hash(header):
    return hashlib.scrypt(header, salt=header, n=1024, r=1, p=1, dklen=32)


def _grind(args):
    """Nonces start, start + step, ... (at most `count` of them); the first that meets
    target."""
    header, target, start, step, count = args
    nonce = start
    for _ in range(count):
        candidate = header[:76] + struct.pack("<I", nonce)
        if int.from_bytes(scrypt_hash(candidate), "little") <= target:
            return nonce
        nonce += step
    return None


def solve(header, target, hashes):
    """Bounded by the number of hashes, not by the clock, so that a busy machine only makes
    the search slower, never makes it give up."""
    with multiprocessing.Pool(WORKERS) as pool:
        for nonce in pool.imap_unordered(_grind, [(header, target, i, WORKERS, hashes // WORKERS)
                                                  for i in range(WORKERS)]):
            if nonce is not None:
                pool.terminate()
                return nonce
    return None


def compact_size(n):
    if n < 0xfd:
        return bytes([n])
    if n <= 0xffff:
        return b"\xfd" + struct.pack("<H", n)
    return b"\xfe" + struct.pack("<I", n)


def script_bytes(script):
    return compact_size(len(script)) + script


def coinstake(txid, vout, ntime, value, pubkey):
    """version 1, the time, one input (the kernel), an empty output, then the value to
    the key (push, OP_CHECKSIG); lock time 0."""
    tx = struct.pack("<iI", 1, ntime)
    tx += compact_size(1) + bytes.fromhex(txid)[::-1] + struct.pack("<I", vout) + script_bytes(b"") + b"\xff" * 4
    pay = bytes([len(pubkey)]) + pubkey + b"\xac"
    tx += compact_size(2) + struct.pack("<q", 0) + script_bytes(b"") + struct.pack("<q", value) + script_bytes(pay)
    tx += struct.pack("<I", 0)
    return tx.hex()


def base_units(coins):
    return int(round(coins * 100000000))


class MiningRawTest(NodeTestCase):
    def assertRPCError(self, code, message, method, *params):
        with self.assertRaises(JSONRPCException) as ctx:
            method(*params)
        self.assertEqual((ctx.exception.code, ctx.exception.message), (code, message))

    def start_pair(self):
        wallet = os.path.join(self.workdir, "fixture-wallet.dat")
        path, tip = self.make_fixture(FIXTURE_BLOCKS, "testnet.dat", "testnet", ["-wallet=" + wallet])
        b = self.start_node(["-loadblock=" + path, "-staking=0", "-disablewallet"], name="b", network="testnet")
        a = self.add_node("a", "testnet")
        os.makedirs(a.netdir)
        shutil.copy(wallet, os.path.join(a.netdir, "wallet.dat"))
        a.start(["-loadblock=" + path, "-staking=0", "-connect=127.0.0.1:%d" % b.p2p_port])
        a.wait_ready()
        for node in (a, b):
            wait_until(lambda: node.rpc.getblockcount() == FIXTURE_BLOCKS, 60, "the fixture chain on " + node.name)
        wait_until(lambda: a.rpc.getconnectioncount() > 0, 30, "A connected to B")
        return a, b, tip

    def wait_out_download(self, node):
        # A tip years old counts as downloading for 15 s after it became the tip.
        wait_until(lambda: self._work_allowed(node), 40, "the end of the download window")

    @staticmethod
    def _work_allowed(node):
        try:
            node.rpc.getblocktemplate()
            return True
        except JSONRPCException as e:
            if e.code != -10:
                raise
            return False

    def test_mining_staking_and_raw_transactions(self):
        a, b, tip = self.start_pair()
        self.b = b
        self.assertEqual(a.rpc.getbestblockhash(), tip)

        # B has no wallet: no work units, no template, no coinstake signing.
        self.assertRPCError(-32601, "Method not found (disabled)", b.rpc.getwork)
        self.assertRPCError(-32601, "Method not found (disabled)", b.rpc.listunspent)
        self.wait_out_download(a)
        self.assertRPCError(-7, "Out of memory", b.rpc.getblocktemplate)

        self.check_work(a)
        self.check_raw_transactions(a, b)

        info = a.rpc.getmininginfo()
        self.assertEqual(info.names()[:3], ["blocks", "currentblocksize", "currentblocktx"])
        self.assertEqual(info["blocks"], a.rpc.getblockcount())
        self.assertTrue(info["testnet"])
        staking = a.rpc.getstakinginfo()
        self.assertFalse(staking["enabled"])
        self.assertGreater(staking["weight"], 0)

        # Last, as it waits on the clock: whether one of the outputs has a kernel at the
        # present 16-second step is chance.
        self.check_external_stake(a, b)

    def check_work(self, a):
        height = a.rpc.getblockcount()
        unit = a.rpc.getwork()
        self.assertEqual(unit.names(), ["midstate", "data", "hash1", "target"])
        data = bytes.fromhex(unit["data"])
        header = reverse_words(data)[:80]
        self.assertEqual(header[4:36][::-1].hex(), a.rpc.getbestblockhash())
        target = int.from_bytes(bytes.fromhex(unit["target"]), "little")
        self.assertEqual(unit["midstate"], self.midstate(header))

        for bad in (data[:127].hex(), (data + b"\0").hex()):
            self.assertRPCError(-8, "Invalid parameter", a.rpc.getwork, bad)
        self.assertFalse(a.rpc.getwork(unit["data"]))  # nonce 0 does not meet the target

        # About 65,536 hashes are expected; twenty times that fails once in e^20 runs.
        nonce = solve(header, target, 20 * 65536)
        self.assertIsNotNone(nonce, "no nonce found for the unit")
        solved = reverse_words(header[:76] + struct.pack("<I", nonce) + reverse_words(data)[80:])
        self.assertTrue(a.rpc.getwork(solved.hex()))
        self.assertEqual(a.rpc.getblockcount(), height + 1)
        wait_until(lambda: self.b.rpc.getbestblockhash() == a.rpc.getbestblockhash(), 30, "B at the mined block")
        mined = a.rpc.getblock(a.rpc.getbestblockhash())
        self.assertEqual(mined["nonce"], nonce)
        # The old unit belongs to the previous tip now.
        self.assertFalse(a.rpc.getwork(solved.hex()))

        extended = a.rpc.getworkex()
        self.assertEqual(extended.names(), ["data", "target", "coinbase", "merkle"])
        self.assertEqual(extended["merkle"], [])
        template = a.rpc.getblocktemplate({"mode": "template"})
        self.assertEqual(template["height"], height + 2)
        self.assertEqual(template["previousblockhash"], a.rpc.getbestblockhash())
        self.assertEqual(template["transactions"], [])
        self.assertRPCError(-8, "Invalid mode", a.rpc.getblocktemplate, {"mode": "proposal"})

    @staticmethod
    def midstate(header):
        """SHA-256's eight state words after the first 64 bytes, computed here from
        FIPS 180-4, each least significant byte first."""
        k = [
            0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
            0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
            0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
            0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
            0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
            0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
            0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
            0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2]
        h = [0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19]

        def rotr(x, n):
            return ((x >> n) | (x << (32 - n))) & 0xffffffff

        w = list(struct.unpack(">16I", header[:64]))
        for i in range(16, 64):
            s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3)
            s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10)
            w.append((w[i - 16] + s0 + w[i - 7] + s1) & 0xffffffff)
        a, b, c, d, e, f, g, hh = h
        for i in range(64):
            t1 = (hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i]) & 0xffffffff
            t2 = ((rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c))) & 0xffffffff
            a, b, c, d, e, f, g, hh = (t1 + t2) & 0xffffffff, a, b, c, (d + t1) & 0xffffffff, e, f, g
        state = [(x + y) & 0xffffffff for x, y in zip(h, [a, b, c, d, e, f, g, hh])]
        return struct.pack("<8I", *state).hex()

    def check_external_stake(self, a, b):
        height = a.rpc.getblockcount()
        tip_time = a.rpc.getblock(a.rpc.getbestblockhash())["time"]
        # The template keeps the pool's transactions: a kernel time before one of theirs
        # would date the block before its transactions.
        for pooled in a.rpc.getrawmempool():
            tip_time = max(tip_time, a.rpc.getrawtransaction(pooled, 1)["time"])
        inputs = [JSONObject([("txid", u["txid"]), ("vout", u["vout"])]) for u in a.rpc.listunspent()]
        self.assertGreater(len(inputs), 0)
        found = {}

        def kernel():
            # A coinstake must come after the tip: kernels of earlier 16-second steps
            # would make a block the chain refuses.
            found["reply"] = a.rpc.checkkernel(inputs, True)
            return found["reply"]["found"] and found["reply"]["kernel"]["time"] > tip_time

        try:
            wait_until(kernel, KERNEL_WAIT, "a kernel among the wallet's outputs", interval=1)
        except AssertionError:
            # The unit test ExternalStakingEndToEnd covers the path on a mocked clock.
            self.skipTest("no kernel among the wallet's outputs within %d s" % KERNEL_WAIT)
        reply = found["reply"]
        self.assertEqual(reply.names(), ["found", "kernel", "blocktemplate", "blocktemplatefees", "blocktemplatesignkey"])
        k = reply["kernel"]
        self.assertEqual(k["time"] % 16, 0)
        previous = a.rpc.getrawtransaction(k["txid"], 1)
        value = base_units(previous["vout"][k["vout"]]["value"])
        stake = coinstake(k["txid"], k["vout"], k["time"], 0, b"")
        reward = a.rpc.getstakesubsidy(stake)
        self.assertEqual(reward, POS_REWARD)
        stake = coinstake(k["txid"], k["vout"], k["time"], value + reward + reply["blocktemplatefees"],
                          bytes.fromhex(reply["blocktemplatesignkey"]))
        signed = a.rpc.signrawtransaction(stake)
        self.assertTrue(signed["complete"])
        self.assertRPCError(-1, "GetReservedKey failed", b.rpc.submitblock, reply["blocktemplate"],
                            {"coinstake": signed["hex"]})
        self.assertIsNone(a.rpc.submitblock(reply["blocktemplate"], {"coinstake": signed["hex"]}))
        self.assertEqual(a.rpc.getblockcount(), height + 1)
        block = a.rpc.getblock(a.rpc.getbestblockhash())
        self.assertIn("proof-of-stake", block["flags"])
        wait_until(lambda: b.rpc.getbestblockhash() == block["hash"], 30, "B at the staked block")
        self.assertEqual(block["time"], k["time"])
        # The same block again is refused.
        self.assertEqual(a.rpc.submitblock(reply["blocktemplate"], {"coinstake": signed["hex"]}), "rejected")

    def check_raw_transactions(self, a, b):
        unspent = a.rpc.listunspent()
        self.assertEqual([(u["txid"], u["vout"]) for u in unspent],
                         sorted(((u["txid"], u["vout"]) for u in unspent), key=lambda p: (int(p[0], 16), p[1])))
        spend = unspent[0]
        address = spend["address"]
        raw = a.rpc.createrawtransaction([{"txid": spend["txid"], "vout": spend["vout"]}],
                                         JSONObject([(address, spend["amount"] - 1)]))
        decoded = a.rpc.decoderawtransaction(raw)
        self.assertEqual([v["n"] for v in decoded["vout"]], [0])
        self.assertRPCError(-8, "Invalid parameter, duplicated address: " + address, a.rpc.createrawtransaction, [],
                            JSONObject([(address, 1), (address, 2)]))
        self.assertRPCError(-8, "Invalid parameter, missing vout key", a.rpc.createrawtransaction,
                            [{"txid": spend["txid"], "vout": 1.0}], {})

        self.assertFalse(b.rpc.signrawtransaction(raw)["complete"])  # no wallet, no keys
        signed = a.rpc.signrawtransaction(raw)
        self.assertTrue(signed["complete"])
        self.assertRPCError(-8, "Invalid sighash param", a.rpc.signrawtransaction, raw, None, None, "all")
        txid = a.rpc.sendrawtransaction(signed["hex"])
        self.assertEqual(txid, a.rpc.decoderawtransaction(signed["hex"])["txid"])
        self.assertIn(txid, a.rpc.getrawmempool())
        wait_until(lambda: txid in b.rpc.getrawmempool(), 30, "the sent transaction in B's pool")
        self.assertEqual(a.rpc.sendrawtransaction(signed["hex"]), txid)  # announced again
        pooled = a.rpc.getrawtransaction(txid, 1)
        self.assertNotIn("blockhash", pooled)
        self.assertIn(txid, [u["txid"] for u in a.rpc.listunspent(0)])
        self.assertNotIn(txid, [u["txid"] for u in a.rpc.listunspent()])

        # A transaction in a block: "time" twice, and sending it is refused.
        coinbase = a.rpc.getblockbynumber(2)["tx"][0]
        form = a.rpc.getrawtransaction(coinbase, 1)
        self.assertEqual(form.names().count("time"), 2)
        self.assertRPCError(-5, "transaction already in block " + a.rpc.getblockhash(2), a.rpc.sendrawtransaction,
                            a.rpc.getrawtransaction(coinbase))
        for cut in (10, 100, len(form["hex"]) - 2):
            self.assertRPCError(-22, "TX decode failed", a.rpc.decoderawtransaction, form["hex"][:cut])


if __name__ == "__main__":
    main()
