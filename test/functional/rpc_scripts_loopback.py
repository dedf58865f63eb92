#!/usr/bin/env python3
"""The nodes that the README's commands start listen for RPC on loopback only.

scripts/run.sh (its default mode) and scripts/desktop.sh are run as written, from a copy
of the scripts directory whose build steps do nothing, so that they start the programs
of this build: run.sh's nodes (its peer and the node it demonstrates, checked once the
second listens; the rest of the demonstration is not waited for), and desktop.sh's
quarneld peer beside a stand-in for the desktop program that waits while the test looks. Every listening TCP socket of their RPC
ports, as /proc/net/tcp and /proc/net/tcp6 show them, must be on 127.0.0.1 or ::1.
"""

import ipaddress
import os
import shutil
import signal
import socket
import stat
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "framework"))

from node import free_ports, wait_until  # noqa: E402
from test_framework import NodeTestCase, main, program  # noqa: E402

SCRIPTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts")

# Stands in for common.sh and deps.sh: the build is already there.
COMMON_STUB = """top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs=1
configure_and_build() { :; }
"""

# Stands in for the desktop program: says it runs, and waits until the test is done.
QT_STUB = """#!/bin/sh
touch "$QUARNEL_TEST_DIR/qt-running"
i=0
while [ ! -e "$QUARNEL_TEST_DIR/qt-done" ] && [ $i -lt 1200 ]; do sleep 0.1; i=$((i+1)); done
"""


def listening_addresses(port):
    """The local addresses of the listening TCP sockets on the port."""
    found = []
    for path, family in (("/proc/net/tcp", socket.AF_INET), ("/proc/net/tcp6", socket.AF_INET6)):
        try:
            with open(path) as f:
                lines = f.readlines()[1:]
        except FileNotFoundError:
            continue
        for line in lines:
            fields = line.split()
            address_hex, port_hex = fields[1].split(":")
            if fields[3] != "0A" or int(port_hex, 16) != port:  # 0A: LISTEN
                continue
            raw = bytes.fromhex(address_hex)
            # The kernel writes each 32-bit word in host (little-endian) order.
            raw = b"".join(raw[i:i + 4][::-1] for i in range(0, len(raw), 4))
            found.append(ipaddress.ip_address(socket.inet_ntop(family, raw)))
    return found


def node_processes(datadir):
    """(pid, command line) of every process whose arguments name the data directory."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                args = [a.decode(errors="replace") for a in f.read().split(b"\0") if a]
        except OSError:
            continue
        if any(a.startswith("-datadir=" + datadir) for a in args) and any("quarneld" in a for a in args[:1]):
            found.append((int(entry), args))
    return found


def rpc_port_of(args):
    for arg in args:
        if arg.startswith("-rpcport="):
            return int(arg.split("=", 1)[1])
    return None


class ScriptNodesOnLoopbackTest(NodeTestCase):
    def setUp(self):
        super().setUp()
        fixture = program("QUARNEL_FIXTURE")
        # The scripts take both programs from one directory.
        self.bin = os.path.join(self.workdir, "bin")
        os.makedirs(self.bin)
        os.symlink(self.quarneld, os.path.join(self.bin, "quarneld"))
        os.symlink(fixture, os.path.join(self.bin, "quarnel-fixture"))
        self.top = os.path.join(self.workdir, "top")
        os.makedirs(os.path.join(self.top, "scripts"))
        for name in ("run.sh", "desktop.sh"):
            shutil.copy(os.path.join(SCRIPTS, name), os.path.join(self.top, "scripts", name))
        self._write(os.path.join(self.top, "scripts", "common.sh"), COMMON_STUB)
        self._write(os.path.join(self.top, "scripts", "deps.sh"), "#!/bin/sh\nexit 0\n")
        self.datadirs = []
        self.addCleanup(self._stop_script_nodes)

    def _write(self, path, text):
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)

    def _stop_script_nodes(self):
        for datadir in self.datadirs:
            for pid, _ in node_processes(datadir):
                try:
                    os.kill(pid, signal.SIGTERM)
                except ProcessLookupError:
                    continue
            deadline = time.monotonic() + 60
            while node_processes(datadir) and time.monotonic() < deadline:
                time.sleep(0.2)
            for pid, _ in node_processes(datadir):
                os.kill(pid, signal.SIGKILL)

    def assert_rpc_on_loopback(self, datadir):
        nodes = node_processes(datadir)
        self.assertTrue(nodes, "no node of %s runs; nodes: %s" % (datadir, node_processes("")))
        for pid, args in nodes:
            port = rpc_port_of(args)
            self.assertIsNotNone(port, args)
            wait_until(lambda: listening_addresses(port), 30, "a listener on port %d" % port)
            addresses = listening_addresses(port)
            sys.stderr.write("node %d: RPC listens on %s port %d\n" % (pid, ", ".join(map(str, addresses)), port))
            for address in addresses:
                self.assertTrue(address.is_loopback, "RPC port %d listens on %s" % (port, address))

    def test_run_sh(self):
        datadir = os.path.join(self.workdir, "run-data")
        self.datadirs.append(datadir)
        # The script takes the two ports after each of these for its peer.
        port = free_ports(4)
        main_rpc_port = port + 1
        env = dict(os.environ, QUARNEL_RUN_BIN=self.bin, QUARNEL_RUN_DATADIR=datadir,
                   QUARNEL_RUN_PORT=str(port), QUARNEL_RUN_RPCPORT=str(main_rpc_port))
        # The output goes to a file: the nodes the script starts keep their copies of the
        # script's descriptors, so a pipe would not end with the script.
        log_path = os.path.join(self.workdir, "run-sh.log")
        with open(log_path, "w") as log:
            script = subprocess.Popen([os.path.join(self.top, "scripts", "run.sh")], env=env,
                                      stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        try:
            # Both nodes (the peer starts first) once the main one listens; the rest of
            # the demonstration is not waited for.
            wait_until(lambda: listening_addresses(main_rpc_port) or script.poll() is not None, 300,
                       "run.sh's node to listen")
            with open(log_path) as log:
                self.assertTrue(listening_addresses(main_rpc_port), log.read())
            self.assert_rpc_on_loopback(datadir)
        finally:
            if script.poll() is None:
                script.terminate()
            script.wait(timeout=60)

    def test_desktop_sh(self):
        base = os.path.join(self.workdir, "desktop-data")
        self.datadirs.append(base)
        qt = os.path.join(self.workdir, "quarnel-qt-stand-in")
        self._write(qt, QT_STUB)
        env = dict(os.environ, QUARNEL_RUN_BIN=self.bin, QUARNEL_QT=qt, QUARNEL_DESKTOP_DATADIR=base,
                   QUARNEL_DESKTOP_PORT=str(free_ports(3)), QUARNEL_TEST_DIR=self.workdir)
        log_path = os.path.join(self.workdir, "desktop-sh.log")

        def output():
            with open(log_path) as log:
                return log.read()

        with open(log_path, "w") as log:
            script = subprocess.Popen([os.path.join(self.top, "scripts", "desktop.sh")], env=env,
                                      stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        try:
            wait_until(lambda: os.path.exists(os.path.join(self.workdir, "qt-running")) or script.poll() is not None,
                       300, "desktop.sh to start the desktop program")
            self.assertIsNone(script.poll(), output())
            self.assert_rpc_on_loopback(os.path.join(base, "peer"))
        finally:
            open(os.path.join(self.workdir, "qt-done"), "w").close()
            try:
                script.wait(timeout=120)
            except subprocess.TimeoutExpired:
                script.kill()
                script.wait()
        self.assertEqual(script.returncode, 0, output())

if __name__ == "__main__":
    main()
