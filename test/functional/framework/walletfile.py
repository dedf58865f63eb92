"""The wallet file seen from outside the node: its records read and written with
Berkeley DB's own tools (db5.3_dump, db5.3_load, db5.3_verify), as a user would, and the
few record layouts the tests build or read back by hand.

A record is a (key bytes, value bytes) pair of the database "main" in the file. Every key
begins with its type as a serialized string (a length byte and the name), so the records
of one type sort together.

    records = dump(path)                       # in key order
    counts = type_counts(records)              # {"key": 101, ...}
    load(other_path, records + [(key, value)]) # a new file with exactly these records
"""

import hashlib
import os
import struct
import subprocess
import tempfile

from peer import compact_size, sha256d

CLIENT_VERSION = 160100


def run_tool(args):
    return subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)


def verify(path):
    """True when db5.3_verify accepts the file."""
    return run_tool(["db5.3_verify", "-q", path]).returncode == 0


def dump(path):
    """Every record of the file's database "main", in key order."""
    done = run_tool(["db5.3_dump", "-s", "main", path])
    if done.returncode != 0:
        raise AssertionError("db5.3_dump failed on %s: %s" % (path, done.stderr))
    lines = done.stdout.split("\n")
    at = lines.index("HEADER=END") + 1
    end = lines.index("DATA=END")
    return [(bytes.fromhex(lines[i][1:]), bytes.fromhex(lines[i + 1][1:])) for i in range(at, end, 2)]


def salvage(path):
    """The records Berkeley DB's aggressive salvage reads from a damaged file
    (db5.3_dump -R), in the order it finds them: deleted and outdated ones too."""
    done = run_tool(["db5.3_dump", "-R", path])
    lines = done.stdout.split("\n")
    records = []
    i = lines.index("HEADER=END") + 1 if "HEADER=END" in lines else 0
    while i + 1 < len(lines) and lines[i] != "DATA=END":
        if lines[i].startswith(" ") and lines[i + 1].startswith(" "):
            records.append((bytes.fromhex(lines[i][1:]), bytes.fromhex(lines[i + 1][1:])))
            i += 2
        else:
            i += 1
    return records


def load(path, records):
    """Writes a new file holding exactly the records (db5.3_load into database "main")."""
    text = ["VERSION=3", "format=bytevalue", "database=main", "type=btree", "HEADER=END"]
    for key, value in records:
        text += [" " + key.hex(), " " + value.hex()]
    text.append("DATA=END")
    with tempfile.NamedTemporaryFile("w", suffix=".dump", delete=False) as f:
        f.write("\n".join(text) + "\n")
        dump_path = f.name
    try:
        done = run_tool(["db5.3_load", "-f", dump_path, path])
        if done.returncode != 0:
            raise AssertionError("db5.3_load failed on %s: %s" % (path, done.stderr))
    finally:
        os.remove(dump_path)


# ---- Serialization (the node's stream format: little-endian, compact sizes)

def ser_string(data):
    if isinstance(data, str):
        data = data.encode()
    return compact_size(len(data)) + data


class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def read(self, n):
        if self.pos + n > len(self.data):
            raise ValueError("record ends early")
        chunk = self.data[self.pos:self.pos + n]
        self.pos += n
        return chunk

    def unpack(self, fmt):
        return struct.unpack("<" + fmt, self.read(struct.calcsize("<" + fmt)))[0]

    def compact_size(self):
        n = self.unpack("B")
        return {253: lambda: self.unpack("H"), 254: lambda: self.unpack("I"),
                255: lambda: self.unpack("Q")}.get(n, lambda: n)()

    def bytes(self):
        return self.read(self.compact_size())

    def string(self):
        return self.bytes().decode()

    def rest(self):
        return self.read(len(self.data) - self.pos)


def record_type(key):
    """The type of a record from its key; None for a key that is no record type."""
    try:
        return Reader(key).string()
    except (ValueError, UnicodeDecodeError):
        return None


def type_counts(records):
    counts = {}
    for key, _ in records:
        counts[record_type(key)] = counts.get(record_type(key), 0) + 1
    return counts


def of_type(records, type_name):
    """(key after the type, value) of every record of the type, in key order."""
    out = []
    for key, value in records:
        reader = Reader(key)
        if record_type(key) == type_name:
            reader.string()
            out.append((reader.rest(), value))
    return out


def int_record(name, value):
    """A record whose key is its type alone and whose value is a 32-bit number
    ("version", "minversion")."""
    return ser_string(name), struct.pack("<i", value)


def hash160(data):
    return hashlib.new("ripemd160", hashlib.sha256(data).digest()).digest()


B58_DIGITS = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"


def address_hash(address):
    """The 20-byte key or script hash of an address text (its check bytes checked)."""
    n = 0
    for c in address:
        n = n * 58 + B58_DIGITS.index(c)
    raw = n.to_bytes((n.bit_length() + 7) // 8, "big")
    raw = b"\0" * (len(address) - len(address.lstrip("1"))) + raw
    payload, check = raw[:-4], raw[-4:]
    if sha256d(payload)[:4] != check:
        raise ValueError("bad check bytes in %s" % address)
    return payload[1:]


# ---- Wallet transactions ("tx" records)

def transaction(n):
    """A transaction that passes the context-free checks: one input spending a made-up
    output, one output; n makes it distinct."""
    prevout = hashlib.sha256(b"prevout %d" % n).digest() + struct.pack("<I", n % 4)
    script = bytes([0x76, 0xA9, 20]) + bytes([n % 256]) * 20 + bytes([0x88, 0xAC])
    txin = prevout + ser_string(b"") + struct.pack("<I", 0xFFFFFFFF)
    txout = struct.pack("<q", 100000000 + n) + ser_string(script)
    return (struct.pack("<iI", 1, 1546400000 + n) + compact_size(1) + txin + compact_size(1) + txout +
            struct.pack("<I", 0))


def wallet_tx_record(tx, received_time, order_pos=None, under_hash=None):
    """The "tx" record of a transaction that is in no block, received at received_time,
    with the order position given (None: stored without one). It is filed under the
    transaction's hash unless under_hash names another."""
    values = {"fromaccount": "", "spent": "0"}
    if order_pos is not None:
        values["n"] = str(order_pos)
    stored = compact_size(len(values)) + b"".join(ser_string(k) + ser_string(v) for k, v in sorted(values.items()))
    merkle = bytes(32) + compact_size(0) + struct.pack("<i", -1)
    value = (tx + merkle + compact_size(0) + stored + compact_size(0) +
             struct.pack("<IIbb", 0, received_time, 0, 0))
    return ser_string("tx") + (under_hash or sha256d(tx)), value


def wallet_tx_order_pos(value):
    """The order position stored in a "tx" record's value (None without one)."""
    r = Reader(value)
    r.read(8)                                   # version, time
    for _ in range(r.compact_size()):           # inputs
        r.read(36)
        r.bytes()
        r.read(4)
    for _ in range(r.compact_size()):           # outputs
        r.read(8)
        r.bytes()
    r.read(4 + 32)                              # lock time, block hash
    r.read(32 * r.compact_size())               # merkle branch
    r.read(4)                                   # index in the block
    if r.compact_size() != 0:
        raise ValueError("supporting transactions are not read here")
    values = dict((r.string(), r.string()) for _ in range(r.compact_size()))
    return int(values["n"]) if "n" in values else None


def _skip_transaction(r):
    r.read(8)                                   # version, time
    for _ in range(r.compact_size()):           # inputs
        r.read(36)
        r.bytes()
        r.read(4)
    for _ in range(r.compact_size()):           # outputs
        r.read(8)
        r.bytes()
    r.read(4)                                   # lock time


def _skip_merkle_tx(r):
    _skip_transaction(r)
    r.read(32)                                  # block hash
    r.read(32 * r.compact_size())               # merkle branch
    r.read(4)                                   # index in the block


def wallet_tx_state(value):
    """What a "tx" record says about its transaction beyond the time it was received:
    (block hash, index in the block, number of supporting transactions, spent flags)."""
    r = Reader(value)
    _skip_transaction(r)
    block_hash = r.read(32)
    r.read(32 * r.compact_size())
    index = r.unpack("i")
    supporting = r.compact_size()
    for _ in range(supporting):
        _skip_merkle_tx(r)
    values = dict((r.string(), r.string()) for _ in range(r.compact_size()))
    return block_hash, index, supporting, values.get("spent", "")
