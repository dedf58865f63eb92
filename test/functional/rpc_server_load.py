#!/usr/bin/env python3
"""The RPC server under clients that would starve it, on real regression-test nodes on
loopback, each test with a fresh node and the default -rpcthreads:

- 200 idle sockets, 20 clients sending their request one byte a second and 20 clients
  that never send their body: a correct getblockcount from another client is still
  answered quickly, throughout, and stop still works;
- 16 keep-alive clients calling getblockcount in a loop for 20 seconds: every one is
  answered within the first second, and the slowest gets at least a quarter of what
  the fastest gets;
- a sendtoaddress whose client disconnects before a worker takes it is not run (and,
  as a control, one whose client waits is).

The latencies and counts measured are printed; the bounds asserted are generous, for a
busy machine.
"""

import base64
import multiprocessing
import os
import shutil
import socket
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "framework"))

from node import RPC_PASSWORD, RPC_USER  # noqa: E402
from rpcclient import dumps  # noqa: E402
from test_framework import NodeTestCase, main  # noqa: E402

AUTH = "Basic " + base64.b64encode(("%s:%s" % (RPC_USER, RPC_PASSWORD)).encode()).decode()
COUNT_BODY = b'{"method":"getblockcount","params":[],"id":1}'


def request_bytes(body, keep_alive=True, auth=True, content_length=None):
    head = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
    if auth:
        head += "Authorization: %s\r\n" % AUTH
    if not keep_alive:
        head += "Connection: close\r\n"
    head += "Content-Length: %d\r\n\r\n" % (len(body) if content_length is None else content_length)
    return head.encode() + body


class Reader:
    """Reads whole HTTP replies off a socket."""

    def __init__(self, sock):
        self.sock = sock
        self.buffer = b""

    def reply(self):
        """(status, body); raises ConnectionError when the server closed first."""
        while b"\r\n\r\n" not in self.buffer:
            self._fill()
        head, _, rest = self.buffer.partition(b"\r\n\r\n")
        length = 0
        for line in head.split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value.strip())
        while len(rest) < length:
            self.buffer = head + b"\r\n\r\n" + rest
            self._fill()
            head, _, rest = self.buffer.partition(b"\r\n\r\n")
        self.buffer = rest[length:]
        return int(head.split(b" ")[1]), rest[:length]

    def _fill(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed by the server")
        self.buffer += chunk


def connect(port, timeout=30):
    sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return sock


def keep_alive_client(port, seconds, start_at, results):
    """One process: getblockcount in a loop on one keep-alive connection until the
    time is up; sends (count, time from its first request to the first reply) back."""
    try:
        sock = connect(port)
        reader = Reader(sock)
        request = request_bytes(COUNT_BODY)
        while time.time() < start_at:
            time.sleep(0.001)
        # From the later of the start and this process's first request: a process that
        # a loaded machine started late has not been kept waiting by the server.
        count, first, began = 0, None, None
        while time.time() < start_at + seconds:
            if began is None:
                began = time.time()
            sock.sendall(request)
            status, _ = reader.reply()
            if status != 200:
                break
            count += 1
            if first is None:
                first = time.time() - began
        sock.close()
        results.put((count, first))
    except Exception as e:  # the parent reports it
        results.put((0, "%s" % e))


class RPCServerLoadTest(NodeTestCase):
    def test_idle_slow_and_bodiless_clients_starve_no_one(self):
        node = self.start_node()
        port = node.rpc_port
        stop_attack = threading.Event()
        sockets = []
        lock = threading.Lock()

        def hold(sock):
            with lock:
                sockets.append(sock)

        # 200 sockets that never say anything.
        for _ in range(200):
            hold(connect(port))

        # 20 clients sending a request a byte a second, starting again when closed.
        def slow_client():
            data = request_bytes(COUNT_BODY)
            while not stop_attack.is_set():
                try:
                    sock = connect(port)
                    hold(sock)
                    for i in range(len(data)):
                        if stop_attack.wait(1.0):
                            return
                        sock.sendall(data[i:i + 1])
                except OSError:
                    stop_attack.wait(0.1)

        # 20 clients with valid credentials whose body never comes.
        for _ in range(20):
            sock = connect(port)
            sock.sendall(request_bytes(b"", content_length=100))
            hold(sock)
        threads = [threading.Thread(target=slow_client, daemon=True) for _ in range(20)]
        for thread in threads:
            thread.start()

        latencies = []
        try:
            # A fresh client every half second for 20 seconds.
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline:
                start = time.monotonic()
                sock = connect(port)
                sock.sendall(request_bytes(COUNT_BODY, keep_alive=False))
                status, body = Reader(sock).reply()
                latencies.append(time.monotonic() - start)
                sock.close()
                self.assertEqual(status, 200, body)
                self.assertEqual(body, b'{"result":0,"error":null,"id":1}\n')
                time.sleep(max(0.0, 0.5 - latencies[-1]))
            sys.stderr.write("getblockcount under attack: %d calls, median %.1f ms, max %.1f ms\n" %
                             (len(latencies), 1000 * statistics.median(latencies), 1000 * max(latencies)))
            self.assertGreaterEqual(len(latencies), 20)
            # The property is "under a second"; the bound leaves room for a loaded machine.
            self.assertLess(max(latencies), 3.0)

            # And stop works, with all of them still there.
            self.assertEqual(node.rpc.stop(), "Quarnel server stopping")
            self.assertEqual(node.wait_exit(60), 0)
        finally:
            stop_attack.set()
            with lock:
                for sock in sockets:
                    sock.close()

    def test_keep_alive_clients_share_the_workers(self):
        node = self.start_node()
        seconds = 20
        results = multiprocessing.Queue()
        start_at = time.time() + 2
        clients = [multiprocessing.Process(target=keep_alive_client, args=(node.rpc_port, seconds, start_at, results))
                   for _ in range(16)]
        for client in clients:
            client.start()
        try:
            outcomes = [results.get(timeout=seconds + 60) for _ in clients]
        finally:
            for client in clients:
                client.join(timeout=10)
                if client.is_alive():
                    client.kill()
        counts = sorted(count for count, _ in outcomes)
        firsts = [first for _, first in outcomes]
        sys.stderr.write("16 keep-alive clients for %d s: replies per client %s; first reply after %s s\n" %
                         (seconds, counts, sorted(round(f, 3) if isinstance(f, float) else f for f in firsts)))
        for first in firsts:
            self.assertIsInstance(first, float, "a client failed or got no reply: %s" % first)
            # The property is "within the first second"; a starved client would wait for
            # the whole run. The bound leaves room for a loaded machine and a checked build.
            self.assertLess(first, 5.0)
        self.assertGreaterEqual(counts[0] * 4, counts[-1])

    def test_payment_of_a_client_that_left_is_not_made(self):
        wallet = os.path.join(self.workdir, "fixture-wallet.dat")
        path, _ = self.make_fixture(130, "regtest.dat", "regtest", ["-wallet=" + wallet])
        node = self.add_node("payer")
        os.makedirs(node.netdir)
        shutil.copy(wallet, os.path.join(node.netdir, "wallet.dat"))
        node.start(["-loadblock=" + path, "-staking=0", "-debug=rpc"])
        node.wait_ready()
        node.wait_for_log("Loaded 130 blocks", timeout=120)
        rpc = node.rpc
        address = rpc.getnewaddress()

        # keypoolrefill holds cs_main and the wallet for as long as it draws keys: how
        # many it draws in a second here.
        pool = 101
        start = time.monotonic()
        pool += 300
        rpc.keypoolrefill(pool)
        keys_per_second = 300 / max(time.monotonic() - start, 0.01)

        def payment(leave):
            """Four workers held (a long keypoolrefill and three getblockcount behind
            it), a payment queued behind them; its client leaves or waits. Whether the
            payment was made."""
            nonlocal pool
            pool += int(keys_per_second * 4) + 100
            before = len(rpc.listtransactions("*", 1000))
            holders = [connect(node.rpc_port, timeout=300) for _ in range(4)]
            holders[0].sendall(request_bytes(dumps({"method": "keypoolrefill", "params": [pool], "id": 1}).encode(),
                                             keep_alive=False))
            time.sleep(0.3)
            for sock in holders[1:]:
                sock.sendall(request_bytes(COUNT_BODY, keep_alive=False))
            time.sleep(0.5)
            payer = connect(node.rpc_port, timeout=300)
            payer.sendall(request_bytes(dumps({"method": "sendtoaddress", "params": [address, 1], "id": 7}).encode(),
                                        keep_alive=False))
            time.sleep(0.3)
            if leave:
                payer.close()
            statuses = [Reader(sock).reply()[0] for sock in holders]
            self.assertEqual(statuses, [200] * 4)
            for sock in holders:
                sock.close()
            if not leave:
                status, body = Reader(payer).reply()
                self.assertEqual(status, 200, body)
                payer.close()
            # Whatever was queued has run (or not) once the workers are free again.
            self.assertEqual(rpc.getblockcount(), 130)
            return len(rpc.listtransactions("*", 1000)) > before

        self.assertFalse(payment(leave=True), "the payment of a client that had left was made")
        node.wait_for_log("sendtoaddress not run, its client has gone", timeout=10)
        self.assertEqual(rpc.getrawmempool(), [])
        # The control: the same, with a client that waits, is paid.
        self.assertTrue(payment(leave=False))
        self.assertEqual(len(rpc.getrawmempool()), 1)


if __name__ == "__main__":
    main()
