"""A small test peer: the network's message framing and the version message, standard
library only.

A message is a 24-byte header (network magic, command padded with NULs to 12 bytes,
little-endian payload size, the first four bytes of the payload's double SHA-256) and the
payload. The version message carries the protocol version, services, time, the receiver's
and the sender's address (services, 16-byte IPv6 or IPv4-mapped address, big-endian
port), a nonce, the user agent and the start height.

    peer = TestPeer("127.0.0.1", port, REGTEST_MAGIC)
    peer.send_message("version", version_payload(start_height=0))
    command, payload = peer.receive_message(timeout=10)
"""

import hashlib
import ipaddress
import socket
import struct
import time

MAIN_MAGIC = b"qrnl"
TEST_MAGIC = bytes.fromhex("31569ce7")
REGTEST_MAGIC = bytes.fromhex("7b92b3ee")

PROTOCOL_VERSION = 20001
NODE_NETWORK = 1
HEADER_SIZE = 24


def sha256d(data):
    return hashlib.sha256(hashlib.sha256(data).digest()).digest()


def checksum(payload):
    return sha256d(payload)[:4]


def frame(magic, command, payload):
    name = command.encode("ascii")
    if len(name) > 12:
        raise ValueError("command longer than 12 characters")
    return magic + name.ljust(12, b"\0") + struct.pack("<I", len(payload)) + checksum(payload) + payload


def parse_header(header):
    """(magic, command, size, checksum) of a 24-byte header."""
    if len(header) != HEADER_SIZE:
        raise ValueError("header of %d bytes" % len(header))
    magic, name, size, check = struct.unpack("<4s12sI4s", header)
    return magic, name.rstrip(b"\0").decode("ascii", "replace"), size, check


def compact_size(n):
    if n < 253:
        return struct.pack("<B", n)
    if n <= 0xFFFF:
        return b"\xfd" + struct.pack("<H", n)
    if n <= 0xFFFFFFFF:
        return b"\xfe" + struct.pack("<I", n)
    return b"\xff" + struct.pack("<Q", n)


def net_address(host="0.0.0.0", port=0, services=NODE_NETWORK):
    """The 26-byte address form of the version message."""
    ip = ipaddress.ip_address(host)
    raw = ip.packed if ip.version == 6 else b"\0" * 10 + b"\xff\xff" + ip.packed
    return struct.pack("<Q", services) + raw + struct.pack(">H", port)


def version_payload(version=PROTOCOL_VERSION, services=NODE_NETWORK, timestamp=None,
                    receiver=("0.0.0.0", 0), sender=("0.0.0.0", 0), nonce=0x5155524E454C3031,
                    user_agent="/quarnel-test-peer:0.1/", start_height=0):
    if timestamp is None:
        timestamp = int(time.time())
    agent = user_agent.encode("utf-8")
    return (struct.pack("<iQq", version, services, timestamp) + net_address(*receiver) +
            net_address(*sender) + struct.pack("<Q", nonce) + compact_size(len(agent)) + agent +
            struct.pack("<i", start_height))


class TestPeer:
    def __init__(self, host, port, magic, timeout=10):
        self.magic = magic
        self.sock = socket.create_connection((host, port), timeout=timeout)
        self.buffer = b""

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def send_message(self, command, payload=b""):
        self.sock.sendall(frame(self.magic, command, payload))

    def _read(self, n, deadline):
        while len(self.buffer) < n:
            self.sock.settimeout(max(0.01, deadline - time.monotonic()))
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("closed by the node")
            self.buffer += chunk
        data, self.buffer = self.buffer[:n], self.buffer[n:]
        return data

    def receive_message(self, timeout=10):
        """(command, payload) of the next message; checks magic and checksum."""
        deadline = time.monotonic() + timeout
        magic, command, size, check = parse_header(self._read(HEADER_SIZE, deadline))
        if magic != self.magic:
            raise ValueError("foreign message start %s" % magic.hex())
        payload = self._read(size, deadline)
        if checksum(payload) != check:
            raise ValueError("checksum error in %s" % command)
        return command, payload

    def closed_by_node(self, timeout):
        """Whether the node closes the connection within timeout seconds (bytes it sends
        meanwhile are kept in the buffer)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self.sock.settimeout(max(0.01, deadline - time.monotonic()))
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                return False
            except ConnectionResetError:
                return True
            if not chunk:
                return True
            self.buffer += chunk
        return False
