"""Nodes whose wallet has coins, for the wallet's functional tests: a regression-test
fixture chain and the wallet holding its key, imported once into a template data
directory; every node of a test then starts from a copy of it, which takes seconds
instead of an import. Blocks are built here whole, with the times and transactions a
test needs, solved with Python's own scrypt (the regression-test target takes about two
tries) and handed in with submitblock (getwork wants a peer and a node out of its download
window; these need neither).

    template = funded_template(self)             # once per test case
    node = node_from(self, template, "a")         # a copy; not started
    node.start(["-staking=0"]); node.wait_ready()
    mine_pool(node)                               # a block with its memory pool
"""

import hashlib
import os
import shutil
import struct
import time

from node import wait_until
from peer import compact_size, sha256d
from rpcclient import JSONRPCException

# Past the coinbase maturity (120 blocks), so the wallet has many spendable coins.
FIXTURE_BLOCKS = 200
# Files of a data directory that belong to one run of a node, not to its state.
RUN_FILES = ("debug.log", ".lock", "quarneld.pid", "db.log")


def funded_template(case, blocks=FIXTURE_BLOCKS):
    """Imports a fixture chain of `blocks` blocks into a node holding the fixture
    wallet, stops it in order and returns its data directory (the network's, with the
    wallet, the block files and the index)."""
    wallet = os.path.join(case.workdir, "fixture-wallet.dat")
    chain, tip = case.make_fixture(blocks, "chain.dat", "regtest", ["-wallet=" + wallet])
    node = case.add_node("template")
    os.makedirs(node.netdir)
    shutil.copy(wallet, os.path.join(node.netdir, "wallet.dat"))
    node.start(["-loadblock=" + chain, "-staking=0"])
    node.wait_ready()
    wait_until(lambda: node.rpc.getblockcount() == blocks, 300, "the fixture chain")
    assert node.rpc.getbestblockhash() == tip
    assert node.stop() == 0
    return node.netdir


def copy_state(source_netdir, node):
    """Puts a copy of a stopped node's state into another node's data directory."""
    shutil.copytree(source_netdir, node.netdir, ignore=shutil.ignore_patterns(*RUN_FILES), dirs_exist_ok=True)


def node_from(case, template_netdir, name):
    node = case.add_node(name)
    copy_state(template_netdir, node)
    return node


def scrypt_hash(header):
    return hashlib.scrypt(header, salt=header, n=1024, r=1, p=1, dklen=32)


def wallet_inputs(node, txid):
    """The outpoints (txid, n) a wallet transaction spends."""
    tx = node.rpc.gettransaction(txid)
    return [(vin["txid"], vin["vout"]) for vin in tx["vin"] if "txid" in vin]


def all_wallet_txids(node):
    """Every transaction the wallet lists (generated ones included)."""
    return {entry["txid"] for entry in node.rpc.listtransactions("*", 1000000)}


def unspent_total(node, minconf=0):
    return sum(entry["amount"] for entry in node.rpc.listunspent(minconf))


# ---- Blocks built here

def push_int(n):
    """The script push of a number (CScript() << n): OP_0, OP_1..OP_16, or its bytes."""
    if n == 0:
        return b"\x00"
    if 1 <= n <= 16:
        return bytes([0x50 + n])
    data = n.to_bytes((n.bit_length() + 8) // 8, "little")
    return bytes([len(data)]) + data


def coinbase_tx(height, ntime, value, script, tag=b""):
    """A coinbase as the fixture tool makes them: the height and OP_0 as its script (and
    the tag, pushed, to tell branches apart), one output."""
    script_sig = push_int(height) + b"\x00" + (bytes([len(tag)]) + tag if tag else b"")
    return (struct.pack("<iI", 1, ntime) + compact_size(1) + bytes(32) + struct.pack("<I", 0xFFFFFFFF) +
            compact_size(len(script_sig)) + script_sig + struct.pack("<I", 0xFFFFFFFF) +
            compact_size(1) + struct.pack("<q", value) + compact_size(len(script)) + script + struct.pack("<I", 0))


def merkle_root(hashes):
    level = list(hashes)
    while len(level) > 1:
        if len(level) % 2:
            level.append(level[-1])
        level = [sha256d(level[i] + level[i + 1]) for i in range(0, len(level), 2)]
    return level[0]


def target_of(bits):
    return (bits & 0xFFFFFF) << (8 * ((bits >> 24) - 3))


# Where the coinbases of built blocks go: a key nobody holds.
BURN_SCRIPT = bytes([0x76, 0xA9, 20]) + hashlib.sha256(b"nobody's key").digest()[:20] + bytes([0x88, 0xAC])


def build_block(prev_hash, height, ntime, bits, version, txs_hex=(), tag=b""):
    """A proof-of-work block on prev_hash (hex) holding txs_hex after its coinbase, as
    (its hash in hex, its bytes in hex)."""
    txs = [coinbase_tx(height, ntime, 100000000, BURN_SCRIPT, tag)] + [bytes.fromhex(h) for h in txs_hex]
    root = merkle_root([sha256d(tx) for tx in txs])
    head = struct.pack("<i", version) + bytes.fromhex(prev_hash)[::-1] + root + struct.pack("<II", ntime, bits)
    target = target_of(bits)
    nonce = 0
    while int.from_bytes(scrypt_hash(head + struct.pack("<I", nonce)), "little") > target:
        nonce += 1
    header = head + struct.pack("<I", nonce)
    block = header + compact_size(len(txs)) + b"".join(txs) + compact_size(0)  # no block signature
    return sha256d(header)[::-1].hex(), block.hex()


def build_branch(node, fork_hash, count, last_txs=(), tag=b""):
    """`count` blocks on the block fork_hash of the node's chain, spaced as the fixture's,
    the transactions of last_txs (hex, one list per block) in the last blocks, which carry
    the present time so that the transactions are not newer than their blocks. The
    blocks' hex, in order; tag tells the blocks of two branches apart. The target stays that of the fork point only while blocks are
    64 s apart: a block that follows one block dated now (a second after it) is harder,
    so at most one block with transactions, the last, suits a branch from an old tip."""
    fork = node.rpc.getblock(fork_hash)
    bits = int(fork["bits"], 16)
    ntime = fork["time"]
    prev = fork_hash
    blocks = []
    first_with_txs = count - len(last_txs)
    now = int(time.time())
    for i in range(count):
        txs = last_txs[i - first_with_txs] if i >= first_with_txs else []
        ntime = max(ntime + 1, now) if txs else ntime + 64
        prev, block = build_block(prev, fork["height"] + 1 + i, ntime, bits, fork["version"], txs, tag)
        blocks.append(block)
    return blocks


def submit(node, blocks):
    for block in blocks:
        result = node.rpc.submitblock(block)
        assert result is None, "block refused: %s" % result


B58_DIGITS = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"


def regtest_address(key_hash):
    """The pay-to-key-hash address of a 20-byte hash on the test networks (prefix 111)."""
    payload = bytes([111]) + key_hash
    data = payload + sha256d(payload)[:4]
    n = int.from_bytes(data, "big")
    text = ""
    while n:
        n, r = divmod(n, 58)
        text = B58_DIGITS[r] + text
    return "1" * (len(data) - len(data.lstrip(b"\0"))) + text


# An address whose key nobody holds.
FOREIGN_ADDRESS = regtest_address(hashlib.sha256(b"a key nobody holds").digest()[:20])


# The proof-of-work retarget (regression test network): a moving average over 15
# spacings of 64 s, the actual spacing capped at ten of them, never easier than the
# network's easiest target.
TARGET_SPACING = 64
TARGET_INTERVAL = 960 // TARGET_SPACING
EASIEST_TARGET = (1 << 255) - 1


def compact_of(target):
    size = (target.bit_length() + 7) // 8
    if size <= 3:
        compact = target << (8 * (3 - size))
    else:
        compact = target >> (8 * (size - 3))
    if compact & 0x00800000:
        compact >>= 8
        size += 1
    return compact | (size << 24)


def next_bits(node, tip_hash):
    """The target of a proof-of-work block on tip_hash, as the node computes it."""
    tip = node.rpc.getblock(tip_hash)
    if "previousblockhash" not in tip:
        return compact_of(EASIEST_TARGET)
    prev = node.rpc.getblock(tip["previousblockhash"])
    if "previousblockhash" not in prev:
        return compact_of(EASIEST_TARGET)
    spacing = tip["time"] - prev["time"]
    if spacing < 0:
        spacing = TARGET_SPACING
    spacing = min(spacing, 10 * TARGET_SPACING)
    target = target_of(int(tip["bits"], 16))
    target = target * ((TARGET_INTERVAL - 1) * TARGET_SPACING + 2 * spacing) // ((TARGET_INTERVAL + 1) * TARGET_SPACING)
    if target <= 0 or target > EASIEST_TARGET:
        target = EASIEST_TARGET
    return compact_of(target)


def mine_pool(node):
    """Mines a block on the node's tip, dated now, with every transaction of its memory
    pool (parents first); its hash."""
    pool = node.rpc.getrawmempool()
    raw = {txid: node.rpc.getrawtransaction(txid) for txid in pool}
    parents = {txid: {vin["txid"] for vin in node.rpc.decoderawtransaction(raw[txid])["vin"]
                      if vin.get("txid") in raw} for txid in pool}
    ordered = []
    while parents:
        ready = sorted(txid for txid, p in parents.items() if not p)
        assert ready, "a cycle in the memory pool"
        for txid in ready:
            ordered.append(txid)
            del parents[txid]
        for p in parents.values():
            p.difference_update(ready)
    tip_hash = node.rpc.getbestblockhash()
    tip = node.rpc.getblock(tip_hash)
    ntime = max(tip["time"] + 1, int(time.time()))
    block_hash, block = build_block(tip_hash, tip["height"] + 1, ntime, next_bits(node, tip_hash), tip["version"],
                                    [raw[txid] for txid in ordered])
    submit(node, [block])
    assert node.rpc.getbestblockhash() == block_hash
    return block_hash
