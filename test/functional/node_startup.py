#!/usr/bin/env python3
"""quarneld's start-up and shutdown as a process: the help text, refused options and
their exit status, the parameter interaction, the data directory's lock, the signals,
daemonising, a start-up that fails with threads running, and the client mode."""

import os
import signal
import socket
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "framework"))

from node import free_port, wait_until  # noqa: E402
from rpcclient import JSONRPCException  # noqa: E402
from test_framework import NodeTestCase, main  # noqa: E402

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")

SANITIZER_MARKS = ("AddressSanitizer", "LeakSanitizer", "runtime error:", "ThreadSanitizer")


def process_alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(") ")[-1][0] != "Z"
    except FileNotFoundError:
        return False


class StartupTest(NodeTestCase):
    def assert_clean(self, text):
        for mark in SANITIZER_MARKS:
            self.assertNotIn(mark, text)

    def test_help_text(self):
        with open(os.path.join(DATA, "quarneld-help.txt")) as f:
            expected = f.read()
        for flag in ("-?", "--help"):
            done = self.run_quarneld([flag])
            self.assertEqual(done.returncode, 1)
            version = done.stdout.split("\n", 1)[0][len("Quarnel version "):]
            self.assertEqual(done.stdout, expected.replace("{VERSION}", version))
            self.assertEqual(done.stderr, "")

    def test_refused_starts(self):
        node = self.add_node()
        missing = os.path.join(self.workdir, "missing")
        netdir = node.netdir
        cases = [
            # (arguments, whether the node's own options come first, standard error)
            (["-datadir=" + missing], False, "Error: Specified directory does not exist\n"),
            (["-testnet"], True, "Error: Invalid combination of -testnet and -regtest.\n"),
            (["-socks=5"], True, "Error: Error: Unsupported argument -socks found. Setting SOCKS version isn't "
                                 "possible anymore, only SOCKS5 proxies are supported.\n"),
            (["-paytxfee=lots"], True, "Error: Invalid amount for -paytxfee=<amount>: 'lots'\n"),
            (["-mininput=1.2.3"], True, "Error: Invalid amount for -mininput=<amount>: '1.2.3'\n"),
            (["-reservebalance=x"], True, "Error: Invalid amount for -reservebalance=<amount>\n"),
            (["-wallet=sub/w.dat"], True, "Error: Wallet sub/w.dat resides outside data directory %s.\n" % netdir),
            (["-wallet=/tmp/w.dat"], True, "Error: Wallet /tmp/w.dat resides outside data directory %s.\n" % netdir),
            (["-onlynet=carrier-pigeon"], True, "Error: Unknown network specified in -onlynet: 'carrier-pigeon'\n"),
            (["-proxy=127.0.0.1:notaport"], True, "Error: Invalid -proxy address: '127.0.0.1:notaport'\n"),
            (["-tor=example.invalid"], True, "Error: Invalid -tor address: 'example.invalid'\n"),
            (["-bind=example.invalid"], True, "Error: Cannot resolve -bind address: 'example.invalid'\n"),
            # Both address families limited: nothing may listen (without -bind, which
            # names a loopback address, and loopback is never limited).
            (["-regtest", "-datadir=" + node.datadir, "-onlynet=tor"], False, "Error: Failed to listen on any port. Use -listen=0 if you want this.\n"),
            (["-externalip=example.invalid", "-dns=0"], True,
             "Error: Cannot resolve -externalip address: 'example.invalid'\n"),
        ]
        for args, base, stderr in cases:
            with self.subTest(args=args):
                done = self.run_quarneld((node.base_args() if base else []) + args)
                self.assertEqual(done.returncode, 1)
                self.assertEqual(done.stderr, stderr)
                if "Invalid combination" not in stderr and "does not exist" not in stderr:
                    self.assertTrue(node.read_log().rstrip("\n").endswith("Shutdown : done"))
        # A bad -timeout is ignored: the node starts.
        node.start(["-timeout=-5"])
        node.wait_ready()

    def test_parameter_interaction(self):
        prefix = "AppInit2 : parameter interaction: "
        cases = [
            # A failing -socks stops start-up right after the interaction.
            (["-bind=127.0.0.1:%d" % free_port(), "-connect=127.0.0.1:1", "-proxy=127.0.0.1:9",
              "-externalip=127.0.0.1", "-salvagewallet"],
             ["-bind set -> setting -listen=1", "-connect set -> setting -dnsseed=0",
              "-proxy set -> setting -discover=0", "-salvagewallet=1 -> setting -rescan=1"]),
            # An empty -connect counts as one value.
            (["-connect=", "-proxy=127.0.0.1:9"],
             ["-connect set -> setting -dnsseed=0", "-connect set -> setting -listen=0",
              "-proxy set -> setting -discover=0", "-listen=0 -> setting -upnp=0"]),
            # What the user gave is never changed.
            (["-listen=0", "-discover=1", "-upnp=0", "-externalip=127.0.0.1"],
             []),
        ]
        for i, (args, expected) in enumerate(cases):
            with self.subTest(args=args):
                node = self.add_node("interaction%d" % i)
                done = self.run_quarneld(["-regtest", "-datadir=" + node.datadir] + args + ["-socks=4"])
                self.assertEqual(done.returncode, 1)
                lines = [line[len(prefix):] for line in node.read_log().splitlines() if line.startswith(prefix)]
                self.assertEqual(lines, expected)

    def test_second_node_on_same_directory(self):
        first = self.start_node()
        second = self.add_node("second")
        second.datadir = first.datadir
        done = self.run_quarneld(second.base_args())
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stderr, "Error: Cannot obtain a lock on data directory %s. Quarnel is probably "
                                      "already running.\n" % first.netdir)
        self.assertTrue(first.running())
        self.assertEqual(first.rpc.help("stop").split("\n")[0], "stop")

    def test_signals(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig.name):
                node = self.start_node(["-debug=net"], name="signal-" + sig.name)
                # Every thread of the node carries its name.
                names = set()
                for task in os.listdir("/proc/%d/task" % node.process.pid):
                    with open("/proc/%d/task/%s/comm" % (node.process.pid, task)) as f:
                        names.add(f.read().strip())
                for name in ("quarnel-net", "quarnel-msghand", "quarnel-opencon", "quarnel-addcon"):
                    self.assertIn(name, names)
                self.assertEqual(node.stop(sig), 0)
                log = node.read_log()
                self.assertIn("Shutdown : In progress...\n", log)
                self.assertTrue(log.endswith("Shutdown : done\n"))
                self.assertLess(log.index("Shutdown : In progress...\n"), log.index("Shutdown : done\n"))
                self.assert_clean(node.read_stderr())

    def test_stop_as_soon_as_rpc_answers(self):
        # Once the RPC server answers, start-up has nothing left that can fail: a stop
        # that arrives while it finishes (staking, the wallet's resent transactions, the
        # flush thread) is an ordinary stop with exit status 0.
        for how in ("stop", "SIGTERM"):
            with self.subTest(how=how):
                node = self.add_node("early-" + how)
                node.start()

                def answers():
                    self.assertTrue(node.running(), node.read_stderr())
                    try:
                        node.rpc.help("stop")
                        return True
                    except (OSError, JSONRPCException):
                        node.rpc.close()
                        return False
                wait_until(answers, 60, "the RPC server", interval=0.005)
                if how == "stop":
                    self.assertEqual(node.rpc.stop(), "Quarnel server stopping")
                    self.assertEqual(node.wait_exit(), 0, node.read_stderr())
                else:
                    self.assertEqual(node.stop(signal.SIGTERM), 0, node.read_stderr())
                log = node.read_log()
                self.assertIn("init message: Done loading\n", log)
                self.assertTrue(log.endswith("Shutdown : done\n"), log[-2000:])
                self.assert_clean(node.read_stderr())

    def test_sighup_reopens_log(self):
        node = self.start_node(["-debug=net"])
        moved = node.debug_log + ".1"
        os.rename(node.debug_log, moved)
        node.process.send_signal(signal.SIGHUP)
        # The next line written (connection attempts are logged every few seconds with
        # -debug=net) opens a new debug.log.
        wait_until(lambda: os.path.exists(node.debug_log), 30, "a new debug.log")
        self.assertTrue(node.running())
        self.assertEqual(node.stop(), 0)
        with open(moved) as f:
            self.assertNotIn("Shutdown : done", f.read())
        self.assertTrue(node.read_log().endswith("Shutdown : done\n"))

    def test_daemon(self):
        node = self.add_node()
        pidfile = os.path.join(node.netdir, "quarneld.pid")
        # The child keeps the standard streams: into files, not pipes that would stay open.
        with open(node.stdout_path, "wb") as out, open(node.stderr_path, "wb") as err:
            status = subprocess.run(node.command(["-daemon"]), stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                    timeout=60).returncode
        self.assertEqual(status, 0, node.read_stderr())
        # The parent wrote the child's id under the selected network's directory.
        with open(pidfile) as f:
            content = f.read()
        self.assertRegex(content, r"^[0-9]+\n$")
        pid = int(content)
        self.addCleanup(lambda: process_alive(pid) and os.kill(pid, signal.SIGKILL))
        self.assertNotEqual(os.getsid(pid), os.getsid(0))
        node.wait_for_log("init message: Done loading", timeout=60)
        # The line is out while the daemon runs, not held in a buffer until it exits.
        self.assertEqual(node.read_stdout(), "Quarnel server starting\n")
        # Stopped through the client mode, as a user would.
        client = self.run_quarneld(node.base_args() + ["-rpcwait", "stop"])
        self.assertEqual((client.returncode, client.stdout), (0, "Quarnel server stopping\n"), client.stderr)
        wait_until(lambda: not process_alive(pid), 60, "the daemon to exit")
        self.assertEqual(node.read_stdout(), "Quarnel server starting\n")
        self.assertFalse(os.path.exists(pidfile))
        self.assertTrue(node.read_log().endswith("Shutdown : done\n"))

    def test_failed_start_with_threads_running(self):
        # The RPC port taken on both loopbacks: start-up fails after the network threads
        # started, which must be stopped before the node is taken apart.
        node = self.add_node()
        held = []
        for family, host in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")):
            try:
                sock = socket.socket(family, socket.SOCK_STREAM)
                sock.bind((host, node.rpc_port))
                sock.listen(1)
                held.append(sock)
            except OSError:
                pass
        try:
            done = self.run_quarneld(node.base_args())
        finally:
            for sock in held:
                sock.close()
        self.assertEqual(done.returncode, 1)
        self.assertIn("Error: An error occurred while setting up the RPC port %d for listening on IPv4: "
                      % node.rpc_port, done.stderr)
        self.assert_clean(done.stderr)
        log = node.read_log()
        self.assertIn("net thread start", log)
        self.assertTrue(log.endswith("Shutdown : done\n"))

    def test_client_mode(self):
        node = self.start_node()
        cases = [
            # (arguments, exit status, standard output)
            (["help", "stop"], 0, "stop\nStop Quarnel server.\n"),
            (["nosuch"], 89, ""),
            (["stop", "1", "2"], 1, ""),
        ]
        for args, status, stdout in cases:
            with self.subTest(args=args):
                done = self.run_quarneld(node.base_args() + args)
                self.assertEqual(done.returncode, status, done.stderr)
                if stdout:
                    self.assertEqual(done.stdout, stdout)
        done = self.run_quarneld(["-testnet", "-regtest", "getinfo"])
        self.assertEqual((done.returncode, done.stderr), (1, "Error: invalid combination of -regtest and -testnet.\n"))
        # A payment link is no command: the node itself starts (and is refused here).
        done = self.run_quarneld(node.base_args() + ["QUARNEL:abc"])
        self.assertEqual(done.returncode, 1)
        self.assertIn("Cannot obtain a lock on data directory", done.stderr)
        node.stop()
        done = self.run_quarneld(node.base_args() + ["help"])
        self.assertEqual((done.returncode, done.stderr), (87, "error: couldn't connect to server\n"))


if __name__ == "__main__":
    main()
