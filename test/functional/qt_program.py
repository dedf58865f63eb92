#!/usr/bin/env python3
"""The desktop program as a user meets it, on a display of its own: the usage text, the
error boxes before start-up (a missing data directory, a broken configuration file that
stays as it was) and of start-up itself (a refused option, a data directory another node
holds), the main window by its title with -min and -splash=0, a quarneld peer on loopback,
the RPC server of -server and its "stop", and an orderly exit on SIGTERM. The transaction
page over a wallet the fixture chain pays: its export through the file dialog equals the
node's listtransactions, a row's details copy out with its id, and the minimum-amount box
refuses a ninth decimal. Every node runs
on the regression-test network and on loopback only.

Also measured, and printed, not asserted: start to shown window against quarneld's start
to "Done loading" on the same data directory.

Usage: qt_program.py <quarnel-qt> <screenshot directory> [<part>]
(QUARNELD and QUARNEL_FIXTURE name the node and the fixture tool, as for every
functional test.)"""

import csv
import decimal
import os
import re
import shutil
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "framework"))

from guitest import TERM, GuiSession, check_no_sanitizer_report  # noqa: E402
from node import Node  # noqa: E402
from rpcclient import JSONRPCException  # noqa: E402
from test_framework import NodeTestCase  # noqa: E402
import walletfile  # noqa: E402

PROGRAM = None
SCREENSHOTS = None

WINDOW_TITLE = "Quarnel - Wallet"
D = decimal.Decimal
# The transaction page's case: a short regtest chain paying the fixture wallet, and where
# the page's first table row and minimum-amount box lie in the 945 x 600 window.
TX_FIXTURE_BLOCKS = 20
TABLE_X = 400
FIRST_ROW_Y = 95
AMOUNT_BOX_FROM_RIGHT = 70
AMOUNT_BOX_Y = 50
SEND_FIXTURE_BLOCKS = 130
# For starts that must end before the node does: should they get further, they still
# stay on this machine.
LOCAL_ONLY = ["-regtest", "-connect=127.0.0.1:1", "-dnsseed=0", "-upnp=0", "-discover=0", "-listen=0"]


def seconds_until(predicate, timeout, what, interval=0.02):
    start = time.monotonic()
    while time.monotonic() - start < timeout:
        if predicate():
            return time.monotonic() - start
        time.sleep(interval)
    raise AssertionError("timed out after %ss waiting for %s" % (timeout, what))


def resident_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS for %d" % pid)


def rpc_port_open(port):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as sock:
        sock.settimeout(5)
        return sock.connect_ex(("127.0.0.1", port)) == 0


class QtProgramTest(NodeTestCase):
    def session(self):
        return GuiSession(PROGRAM, SCREENSHOTS, self._testMethodName)

    def qt_node(self, name, datadir=None, network="regtest"):
        """A node run by the desktop program; the framework stops it and shows its logs."""
        node = Node(PROGRAM, self.workdir, name, network)
        if datadir:
            node.datadir = datadir
        self.nodes.append(node)
        return node

    def finish_node(self, node, sig=None):
        """Exit status of a node that ends (after sig, when given); no sanitizer report."""
        status = node.stop(sig) if sig is not None else node.wait_exit()
        check_no_sanitizer_report(node.read_stderr())
        return status

    def assert_shut_down(self, node):
        self.assertTrue(node.read_log().rstrip("\n").endswith("Shutdown : done"), node.read_log()[-2000:])

    def test_help_prints_usage_and_exits_1(self):
        with self.session() as s:
            # With a data directory given, no "Welcome" chooser comes first.
            status, out, _ = s.finish(s.start("-?", "-datadir=" + self.workdir, *LOCAL_ONLY))
        self.assertEqual(status, 1)
        self.assertIn("Usage:\n  quarnel-qt [command-line options]", out)
        self.assertIn("UI options:", out)
        # The node's option help as the desktop program has it.
        self.assertRegex(out, re.compile(r"^  -server +Accept command line and JSON-RPC commands$", re.M))
        self.assertRegex(out, re.compile(r"^  -upnp +Use UPnP to map the listening port \(default: 1 when listening\)$",
                                         re.M))
        self.assertIn(", qt.\n", out)
        for only_headless in ("-daemon", "-rpcconnect", "-rpcwait"):
            self.assertNotIn(only_headless, out)

    def test_error_boxes_before_start_exit_1(self):
        datadir = os.path.join(self.workdir, "broken")
        os.makedirs(datadir)
        conf = os.path.join(datadir, "quarnel.conf")
        broken = b"rpcuser=me\nthis line has no value\n"
        with open(conf, "wb") as f:
            f.write(broken)
        cases = [
            ("missing_datadir", os.path.join(datadir, "nonexistent")),
            ("broken_config", datadir),
        ]
        for label, directory in cases:
            with self.subTest(label), self.session() as s:
                proc = s.start("-datadir=" + directory, *LOCAL_ONLY)
                box = s.find_window("Quarnel")
                s.screenshot(label)
                if box is None:
                    # Say what became of the program: still waiting, or gone and why.
                    running = proc.poll() is None
                    if running:
                        proc.kill()
                    _, err = proc.communicate(timeout=60)
                    self.fail("no error box; the program %s; its standard error:\n%s" % (
                        "was still running" if running else "had exited with status %d" % proc.returncode,
                        err.decode("utf-8", "replace")[-4000:]))
                s.press(box, "Return")
                status, _, _ = s.finish(proc)
                self.assertEqual(status, 1)
        with open(conf, "rb") as f:
            self.assertEqual(f.read(), broken)
        # Nothing was created beside the configuration file.
        self.assertEqual(os.listdir(datadir), ["quarnel.conf"])

    def test_start_up_error_boxes_exit_1(self):
        # The boxes' texts are in the screenshots; the toolkit offers no way to read them
        # back on this platform.
        holder = self.start_node(name="holder")
        cases = [
            ("refused_option", None, ["-paytxfee=bad"]),
            ("datadir_held", holder.datadir, []),
        ]
        for label, datadir, args in cases:
            with self.subTest(label), self.session() as s:
                node = self.qt_node("qt_" + label, datadir)
                mark = node.log_mark()
                s.start_node(node, "-splash=0", *args)
                box = s.find_window("Quarnel - Error")
                s.screenshot(label)
                self.assertIsNotNone(box, "no error box")
                # Start-up stopped at the box: the window was never shown.
                self.assertIsNone(s.find_window(WINDOW_TITLE, timeout=0))
                s.press(box, "Return")
                self.assertEqual(self.finish_node(node), 1)
                log = node.read_log()[mark:]
                self.assertNotIn("Done loading", log)
                self.assertIn("Shutdown : done", log)
        # The node that holds the directory runs on, untouched.
        self.assertTrue(holder.running())
        holder.rpc.help("stop")

    def test_window_then_sigterm_exits_0(self):
        for label, args, state in [("shown", ["-splash=0"], "Normal"), ("minimised", ["-min"], "Iconic")]:
            with self.subTest(label), self.session() as s:
                node = self.qt_node("qt_" + label)
                s.start_node(node, *args)
                window = s.find_window(WINDOW_TITLE, visible=False)
                s.screenshot(label)
                self.assertIsNotNone(window, "no main window")
                self.assertEqual(s.initial_state(window), state)
                # The node behind the window: loaded, and without -server no RPC port.
                self.assertIn("init message: Done loading\n", node.read_log())
                self.assertFalse(rpc_port_open(node.rpc_port))
                self.assertEqual(self.finish_node(node, TERM), 0)
                self.assert_shut_down(node)

    def test_first_start_writes_the_same_wallet_as_quarneld(self):
        daemon = self.start_node([], name="daemon")
        self.assertEqual(daemon.stop(), 0)
        with self.session() as s:
            node = self.qt_node("qt")
            s.start_node(node, "-splash=0")
            self.assertIsNotNone(s.find_window(WINDOW_TITLE), "no main window")
            self.assertEqual(self.finish_node(node, TERM), 0)
        files = [os.path.join(n.netdir, "wallet.dat") for n in (daemon, node)]
        for path in files:
            self.assertTrue(walletfile.verify(path), path)
        counts = [walletfile.type_counts(walletfile.dump(path)) for path in files]
        self.assertEqual(counts[0].get("key"), 101)
        self.assertEqual(counts[1], counts[0])

    def test_regtest_peer_server_and_stop(self):
        peer = self.start_node(["-debug=net"], name="peer")
        with self.session() as s:
            node = self.qt_node("qt")
            # With the splash screen: start-up's progress goes there.
            s.start_node(node, "-server", "-debug=net", "-connect=127.0.0.1:%d" % peer.p2p_port)
            self.assertIsNotNone(s.find_window(WINDOW_TITLE), "no main window")
            node.wait_ready()
            node.wait_for_log("connected 127.0.0.1:%d\n" % peer.p2p_port)
            peer.wait_for_log("accepted connection 127.0.0.1:")
            s.screenshot("running")
            node.rpc.stop()
            self.assertEqual(self.finish_node(node), 0)
        self.assert_shut_down(node)
        self.assertTrue(peer.running())

    def test_testnet_title(self):
        with self.session() as s:
            node = self.qt_node("qt_testnet", network="testnet")
            s.start_node(node, "-splash=0")
            window = s.find_window(WINDOW_TITLE + " [testnet]")
            s.screenshot("testnet")
            self.assertIsNotNone(window, "no test-network window")
            self.assertEqual(s.window_name(window), WINDOW_TITLE + " [testnet]")
            self.assertEqual(self.finish_node(node, TERM), 0)

    def test_connections_icon_follows_a_peer(self):
        with self.session() as s:
            node = self.qt_node("qt")
            s.start_node(node, "-splash=0", "-debug=net")
            window = s.find_window(WINDOW_TITLE)
            self.assertIsNotNone(window, "no main window")
            node.wait_for_log("init message: Done loading\n")
            self.assertEqual(s.window_name(window), WINDOW_TITLE)
            # The foot of the tab tool bar, where the status icons are.
            width, height = s.window_size(window)
            region = (220, 150, 0, height - 150)
            # The window is drawn a little after start-up is done; then the icons settle.
            seconds_until(lambda: any(s.region(window, *region)), 60, "the window to be drawn")
            last = [s.region(window, *region)]

            def still():
                now = s.region(window, *region)
                same = now == last[0]
                last[0] = now
                return same
            seconds_until(still, 20, "a still status area", interval=0.3)
            before = last[0]
            s.screenshot("no_peer")
            peer = self.start_node(["-connect=127.0.0.1:%d" % node.p2p_port], name="peer")
            node.wait_for_log("accepted connection 127.0.0.1:")
            seconds_until(lambda: s.region(window, *region) != before, 10, "the connections icon to change")
            s.screenshot("one_peer")
            self.assertEqual(peer.stop(), 0)
            self.assertEqual(self.finish_node(node, TERM), 0)

    def test_node_warning_box_holds_its_sender(self):
        # A fee above 0.25 coins: start-up warns with a modal box and waits for OK.
        with self.session() as s:
            node = self.qt_node("qt_warning")
            mark = node.log_mark()
            s.start_node(node, "-splash=0", "-paytxfee=1")
            box = s.find_window("Quarnel - Warning")
            s.screenshot("warning")
            self.assertIsNotNone(box, "no warning box")
            time.sleep(1)
            # The sender (start-up) waits: nothing after the warning yet.
            self.assertNotIn("Done loading", node.read_log()[mark:])
            self.assertIsNone(s.find_window(WINDOW_TITLE, timeout=0))
            s.press(box, "Return")
            self.assertIsNotNone(s.find_window(WINDOW_TITLE), "no main window after OK")
            node.wait_for_log("init message: Done loading\n", start=mark)
            self.assertEqual(self.finish_node(node, TERM), 0)

    def test_debug_window_console_peers_traffic(self):
        peer_a = self.start_node(["-debug=net"], name="peer_a")
        peer_b = self.start_node(["-debug=net"], name="peer_b")
        with self.session() as s:
            node = self.qt_node("qt")
            s.start_node(node, "-splash=0", "-debug=net", "-connect=127.0.0.1:%d" % peer_a.p2p_port,
                         "-connect=127.0.0.1:%d" % peer_b.p2p_port)
            window = s.find_window(WINDOW_TITLE)
            self.assertIsNotNone(window, "no main window")
            node.wait_for_log("init message: Done loading\n")
            peer_a.wait_for_log("accepted connection 127.0.0.1:")
            peer_b.wait_for_log("accepted connection 127.0.0.1:")
            # Help, "&Debug window".
            s.xdotool("windowfocus", "--sync", window, "key", "alt+h")
            time.sleep(0.5)
            s.xdotool("key", "d")
            console = s.find_window("Quarnel - Debug window", timeout=20)
            self.assertIsNotNone(console, "no debug window")
            s.screenshot("information")

            # The console: a count, then a line with an open quote.
            s.xdotool("windowfocus", "--sync", console, "key", "alt+c")
            time.sleep(0.5)
            s.xdotool("type", "--delay", "20", "getblockcount")
            s.xdotool("key", "Return")
            time.sleep(1)
            s.xdotool("type", "--delay", "20", "getblockcount \"x")
            s.xdotool("key", "Return")
            time.sleep(1)
            width, height = s.window_size(console)
            s.xdotool("mousemove", "--window", console, str(width // 2), str(height // 3), "click", "1")
            s.xdotool("key", "ctrl+a", "ctrl+c")
            time.sleep(0.5)
            copied = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=s.env(),
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
            s.screenshot("console")
            self.assertIn("Welcome to the Quarnel RPC console.", copied)
            count = str(peer_a.rpc.getblockcount())  # the same chain: every node stands at genesis
            lines = [line.strip() for line in copied.splitlines() if line.strip()]
            self.assertIn("getblockcount", lines)
            self.assertIn(count, lines)
            self.assertIn("Parse error: unbalanced ' or \"", copied)
            # The unbalanced line ran nothing: the count was answered once.
            self.assertEqual(lines.count(count), 1, copied)

            # The peers: a click on the second row is logged with its row.
            s.xdotool("windowfocus", "--sync", console, "key", "alt+p")
            time.sleep(2.5)
            mark = node.log_mark()
            s.xdotool("mousemove", "--window", console, "60", "118", "click", "1")
            s.screenshot("peers")
            node.wait_for_log("peer_clicked curRow = 1\n", start=mark)

            # The traffic graph: green and red after a little traffic.
            s.xdotool("windowfocus", "--sync", console, "key", "alt+n")
            for _ in range(3):
                peer_a.rpc.ping()
            time.sleep(7)
            # The graph only: the totals to its right have a green and a red line of their own.
            graph = s.region(console, width - 165, height - 120, 20, 50)
            pixels = [graph[i:i + 3] for i in range(0, len(graph) - 2, 3)]
            s.screenshot("traffic")
            self.assertTrue(any(p[1] > 200 and p[0] < 60 for p in pixels), "no green in the graph")
            self.assertTrue(any(p[0] > 200 and p[1] < 60 for p in pixels), "no red in the graph")
            self.assertEqual(self.finish_node(node, TERM), 0)

    def test_receive_new_address_copy_and_sign(self):
        with self.session() as s:
            node = self.qt_node("qt_receive")
            s.start_node(node, "-splash=0", "-server")
            window = s.find_window(WINDOW_TITLE)
            self.assertIsNotNone(window, "no main window")
            node.wait_ready()

            def clipboard():
                return subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=s.env(),
                                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout

            # "&Receive", "&New Address", a label, OK: the new row is selected.
            s.press(window, "alt+2")
            time.sleep(0.5)
            s.press(window, "alt+n")
            editor = s.find_window("New receiving address", timeout=20)
            self.assertIsNotNone(editor, "no address editor")
            s.xdotool("type", "--delay", "20", "from the window")
            s.xdotool("key", "Return")
            time.sleep(1)
            s.screenshot("new_address")
            # "&Copy Address" copies the selected row's address: the wallet's own.
            s.press(window, "alt+c")
            time.sleep(0.5)
            address = clipboard().strip()
            info = node.rpc.validateaddress(address)
            self.assertTrue(info["isvalid"], address)
            self.assertTrue(info["ismine"], address)
            self.assertEqual(node.rpc.getaccount(address), "from the window")

            # "Sign &Message" of the page opens the signing dialog with the address.
            s.press(window, "alt+m")
            dialog = s.find_window("Signatures - Sign / Verify a Message", timeout=20)
            self.assertIsNotNone(dialog, "no signing dialog")
            time.sleep(0.5)
            # The focus is on the message.
            s.xdotool("type", "--delay", "20", "signed in the window")
            s.screenshot("sign_typed")
            width, height = s.window_size(dialog)
            # The sign button opens the button row at the foot of the tab.
            s.xdotool("mousemove", "--window", dialog, "60", str(height - 40), "click", "1")
            time.sleep(1)
            s.screenshot("signed")
            # The copy button sits at the right end of the signature row.
            s.xdotool("mousemove", "--window", dialog, str(width - 30), str(height - 78), "click", "1")
            time.sleep(0.5)
            signature = clipboard().strip()
            self.assertEqual(len(signature), 88, signature)
            self.assertTrue(node.rpc.verifymessage(address, signature, "signed in the window"))
            self.assertFalse(node.rpc.verifymessage(address, signature, "signed in the window "))
            self.assertEqual(self.finish_node(node, TERM), 0)

    def test_encrypt_then_unlock_from_the_menu(self):
        with self.session() as s:
            node = self.qt_node("qt_encrypt")
            s.start_node(node, "-splash=0", "-server")
            window = s.find_window(WINDOW_TITLE)
            self.assertIsNotNone(window, "no main window")
            node.wait_ready()
            # Settings, "&Encrypt Wallet...": the dialog opens on the new passphrase.
            s.press(window, "alt+s")
            s.xdotool("key", "e")
            dialog = s.find_window("Encrypt wallet", timeout=20)
            self.assertIsNotNone(dialog, "no passphrase dialog")
            s.xdotool("type", "--delay", "20", "first phrase")
            s.xdotool("key", "Tab")
            s.xdotool("type", "--delay", "20", "other phrase")
            s.xdotool("key", "Return")
            # Differing passphrases are refused before the question about losing the coins.
            failed = s.find_window("Wallet encryption failed", timeout=20)
            s.screenshot("passphrases_differ")
            self.assertIsNotNone(failed, "no failure box for differing passphrases")
            s.press(failed, "Return")
            # Still open, still unencrypted.
            self.assertIsNotNone(s.find_window("Encrypt wallet", timeout=20))
            self.assertNotIn("unlocked_until", node.rpc.getinfo())
            # The focus is back on the repeat field: one step back to the first of the two.
            s.press(dialog, "shift+Tab")
            s.xdotool("type", "--delay", "20", "the phrase")
            s.xdotool("key", "Tab")
            s.xdotool("type", "--delay", "20", "the phrase")
            s.xdotool("key", "Return")
            question = s.find_window("Confirm wallet encryption", timeout=20)
            self.assertIsNotNone(question, "no confirmation")
            s.press(question, "alt+y")
            done = s.find_window("Wallet encrypted", timeout=60)
            s.screenshot("encrypted")
            self.assertIsNotNone(done, "no 'Wallet encrypted' box")
            s.press(done, "Return")
            # The program closes by itself to finish the encryption.
            self.assertEqual(self.finish_node(node), 0)
        counts = walletfile.type_counts(walletfile.dump(os.path.join(node.netdir, "wallet.dat")))
        self.assertEqual(counts.get("mkey"), 1)
        self.assertGreater(counts.get("ckey", 0), 100)
        self.assertNotIn("key", counts)

        with self.session() as s:
            s.start_node(node, "-splash=0", "-server")
            window = s.find_window(WINDOW_TITLE)
            self.assertIsNotNone(window, "no main window after the restart")
            node.wait_ready()
            address = node.rpc.getaddressesbyaccount("")[0]

            def key_refusal():
                with self.assertRaises(JSONRPCException) as ctx:
                    node.rpc.dumpprivkey(address)
                self.assertEqual(ctx.exception.code, -13)
                return ctx.exception.message

            self.assertIn("Please enter the wallet passphrase", key_refusal())
            s.press(window, "alt+s")
            s.xdotool("key", "u")
            dialog = s.find_window("Unlock wallet", timeout=20)
            s.screenshot("unlock")
            self.assertIsNotNone(dialog, "no unlock dialog")
            s.xdotool("type", "--delay", "20", "not the phrase")
            s.xdotool("key", "Return")
            failed = s.find_window("Wallet unlock failed", timeout=20)
            self.assertIsNotNone(failed, "no failure box for a wrong passphrase")
            s.press(failed, "Return")
            self.assertIn("Please enter the wallet passphrase", key_refusal())
            # The right one, with "For staking only" left checked.
            s.xdotool("windowfocus", "--sync", dialog)
            s.xdotool("type", "--delay", "20", "the phrase")
            s.xdotool("key", "Return")
            seconds_until(lambda: s.find_window("Unlock wallet", timeout=0) is None, 20, "the dialog to close")
            # Unlocked, for staking only: the keys still do not leave the wallet.
            self.assertIn("unlocked for staking only", key_refusal())
            self.assertEqual(self.finish_node(node, TERM), 0)

    def test_send_page_pays_a_peer(self):
        # quarnel-qt holds the fixture's funded wallet; a quarneld peer with a wallet of its
        # own receives the payment.
        wallet = os.path.join(self.workdir, "fixture-wallet.dat")
        path, _ = self.make_fixture(SEND_FIXTURE_BLOCKS, "send.dat", "regtest", ["-wallet=" + wallet])
        # The peer has the chain too, so the payment's inputs are known to its pool.
        peer = self.start_node(["-staking=0", "-debug=net", "-loadblock=" + path], name="send_peer")
        peer.wait_for_log("Loaded %d blocks" % SEND_FIXTURE_BLOCKS, timeout=120)
        to = peer.rpc.getnewaddress()
        with self.session() as s:
            node = self.qt_node("qt_send")
            os.makedirs(node.netdir)
            shutil.copy(wallet, os.path.join(node.netdir, "wallet.dat"))
            s.start_node(node, "-splash=0", "-server", "-staking=0", "-enableaccounts=1", "-loadblock=" + path,
                         "-connect=127.0.0.1:%d" % peer.p2p_port)
            window = s.find_window(WINDOW_TITLE)
            self.assertIsNotNone(window, "no main window")
            node.wait_ready()
            node.wait_for_log("Loaded %d blocks" % SEND_FIXTURE_BLOCKS, timeout=120)
            peer.wait_for_log("accepted connection 127.0.0.1:")
            self.assertGreater(node.rpc.getbalance(), 0)

            def fill(address, amount, label=None):
                s.press(window, "alt+t")
                s.xdotool("key", "ctrl+a", "BackSpace")
                s.xdotool("type", "--delay", "20", address)
                if label is not None:
                    s.xdotool("key", "alt+l")
                    s.xdotool("type", "--delay", "20", label)
                s.xdotool("key", "alt+m")
                s.xdotool("key", "ctrl+a", "BackSpace")
                s.xdotool("type", "--delay", "20", amount)

            # Alt+3, address, label, amount, "S&end", Yes.
            s.press(window, "alt+3")
            time.sleep(0.5)
            fill(to, "1.5", "Shop")
            s.screenshot("send_filled")
            s.press(window, "alt+e")
            question = s.find_window("Confirm send coins", timeout=20)
            self.assertIsNotNone(question, "no send question")
            s.screenshot("send_question")
            s.press(question, "alt+y")
            # The wallet's fee question (Yes is its default).
            fee = s.find_window("Confirm transaction fee", timeout=20)
            self.assertIsNotNone(fee, "no fee question")
            s.press(fee, "Return")
            seconds_until(lambda: len(peer.rpc.getrawmempool()) == 1, 30, "the payment in the peer's pool")
            txid = peer.rpc.getrawmempool()[0]
            self.assertEqual(node.rpc.getaccount(to), "Shop")
            self.assertIn(txid, node.rpc.getrawmempool())
            # The page is one empty entry again.
            time.sleep(0.5)
            s.press(window, "alt+t")
            s.xdotool("key", "ctrl+a", "ctrl+c")
            time.sleep(0.3)
            copied = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=s.env(), stdout=subprocess.PIPE,
                                    stderr=subprocess.DEVNULL, text=True).stdout
            self.assertNotIn(to, copied)
            s.screenshot("send_cleared")

            # An invalid address paints its box and sends nothing.
            fill(to[:-1] + ("z" if to[-1] != "z" else "y"), "1")
            s.press(window, "alt+e")
            self.assertIsNone(s.find_window("Confirm send coins", timeout=2))
            width, height = s.window_size(window)
            shot = s.region(window, width, height, 0, 0)
            s.screenshot("send_invalid")
            pixels = {shot[i:i + 3] for i in range(0, len(shot) - 2, 3)}
            self.assertIn(b"\xff\x80\x80", pixels, "no #FF8080 in the window")
            self.assertEqual(len(peer.rpc.getrawmempool()), 1)

            # Too much: the balance message titled "Send Coins".
            fill(to, "100000000")
            s.press(window, "alt+e")
            question = s.find_window("Confirm send coins", timeout=20)
            self.assertIsNotNone(question, "no send question")
            s.press(question, "alt+y")
            message = s.find_window("Send Coins", timeout=20)
            self.assertIsNotNone(message, "no balance message")
            s.screenshot("send_too_much")
            s.press(message, "Return")
            self.assertEqual(len(peer.rpc.getrawmempool()), 1)

            # Coin control switched on in Options lands in the settings file.
            s.press(window, "alt+s")
            s.xdotool("key", "o")
            options = s.find_window("Options", timeout=20)
            self.assertIsNotNone(options, "no options dialog")
            # The dialog opens on its first tab; the check box is on "&Display". There Alt+C is
            # also "&Cancel": the ambiguous mnemonic only focuses the check box.
            s.press(options, "alt+d")
            time.sleep(0.5)
            s.press(options, "alt+c")
            s.xdotool("key", "space")
            time.sleep(0.5)
            s.screenshot("options")
            s.press(options, "alt+o")
            # The settings file is written when the program gets to it, late on a busy machine.
            conf = os.path.join(s.home, "config", "Quarnel", "Quarnel-Qt.conf")

            def written():
                try:
                    with open(conf) as f:
                        return "fCoinControlFeatures=true" in f.read()
                except FileNotFoundError:
                    return False
            seconds_until(written, 60, "fCoinControlFeatures=true in " + conf, interval=0.2)
            s.screenshot("send_coin_control")
            self.assertEqual(self.finish_node(node, TERM), 0)

    def test_transactions_export_details_and_amount_box(self):
        wallet = os.path.join(self.workdir, "fixture-wallet.dat")
        chain, _ = self.make_fixture(TX_FIXTURE_BLOCKS, "tx-chain.dat", "regtest", ["-wallet=" + wallet])
        node = self.qt_node("qt_transactions")
        os.makedirs(node.netdir)
        shutil.copy(wallet, os.path.join(node.netdir, "wallet.dat"))
        exported = os.path.join(self.workdir, "transactions.csv")
        with self.session() as s:
            s.start_node(node, "-splash=0", "-server", "-staking=0", "-loadblock=" + chain)
            window = s.find_window(WINDOW_TITLE)
            self.assertIsNotNone(window, "no main window")
            node.wait_ready()
            node.wait_for_log("Loaded %d blocks" % TX_FIXTURE_BLOCKS, timeout=120)
            listed = node.rpc.listtransactions("*", 1000)
            self.assertGreater(len(listed), 0)
            # The table follows the wallet through the model's queued calls: give it a tick.
            time.sleep(1)

            # "&Transactions", then File, "&Export...": the page's file dialog.
            s.press(window, "alt+4")
            time.sleep(0.5)
            s.screenshot("transactions")
            s.press(window, "alt+f")
            time.sleep(0.5)
            s.xdotool("key", "e")
            dialog = s.find_window("Export Transaction Data", timeout=20)
            self.assertIsNotNone(dialog, "no file dialog")
            s.xdotool("windowfocus", "--sync", dialog, "type", "--delay", "10", exported)
            s.xdotool("key", "Return")
            seconds_until(lambda: os.path.exists(exported) and os.path.getsize(exported) > 0, 20, "the CSV file")
            time.sleep(0.5)
            with open(exported, newline="") as f:
                rows = list(csv.reader(f))
            self.assertEqual(rows[0], ["Confirmed", "Date", "Type", "Label", "Address", "Amount", "ID"])
            from_gui = sorted((row[6].split("-")[0], D(row[5])) for row in rows[1:])
            from_rpc = sorted((entry["txid"], D(str(entry["amount"]))) for entry in listed)
            self.assertEqual(from_gui, from_rpc)

            # A double click on the top row opens its details; select all and copy.
            width, height = s.window_size(window)
            s.xdotool("mousemove", "--window", window, str(TABLE_X), str(FIRST_ROW_Y), "click", "--repeat", "2",
                      "--delay", "80", "1")
            details = s.find_window("Transaction details", timeout=20)
            self.assertIsNotNone(details, "no details dialog")
            s.screenshot("details")

            def clipboard():
                return subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=s.env(),
                                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout

            # On a busy machine the dialog may still be laying out its text when it is first
            # clicked, and the keys then go nowhere: focus, click and copy again until the
            # text arrives.
            deadline = time.monotonic() + 90
            copied = ""
            while rows[1][6] not in copied and time.monotonic() < deadline:
                dw, dh = s.window_size(details)
                s.xdotool("windowfocus", "--sync", details)
                s.xdotool("mousemove", "--window", details, str(dw // 2), str(dh // 3), "click", "1")
                s.xdotool("key", "ctrl+a", "ctrl+c")
                attempt = time.monotonic() + 5
                while rows[1][6] not in copied and time.monotonic() < min(attempt, deadline):
                    time.sleep(0.2)
                    copied = clipboard()
            if rows[1][6] not in copied:
                s.screenshot("details_not_copied")
            self.assertIn(rows[1][6], copied)
            s.press(details, "Escape")
            seconds_until(lambda: s.find_window("Transaction details", timeout=0) is None, 20, "the details to close")

            # The minimum amount takes eight decimals, not a ninth.
            s.xdotool("mousemove", "--window", window, str(width - AMOUNT_BOX_FROM_RIGHT), str(AMOUNT_BOX_Y),
                      "click", "1")
            s.xdotool("type", "--delay", "20", "1.123456789")
            s.xdotool("key", "ctrl+a", "ctrl+c")
            # The details' text leaves the clipboard when the program gets to the copy.
            seconds_until(lambda: clipboard() != copied, 30, "the amount box's text on the clipboard", interval=0.2)
            typed = clipboard()
            s.screenshot("amount")
            self.assertEqual(typed, "1.12345678")
            self.assertEqual(self.finish_node(node, TERM), 0)


    def test_start_to_window_against_quarneld(self):
        path, tip = self.make_fixture(125, "chain.dat")
        daemon = self.start_node(["-loadblock=" + path], name="daemon")
        daemon.wait_for_log("Loaded 125 blocks from external file", timeout=120)
        self.assertEqual(daemon.stop(), 0)

        mark = daemon.log_mark()
        daemon.start()
        to_done = seconds_until(lambda: "init message: Done loading\n" in daemon.read_log()[mark:], 120,
                                "quarneld's Done loading")
        self.assertEqual(daemon.best_height(), 125)
        time.sleep(2)
        daemon_rss = resident_kib(daemon.process.pid)
        self.assertEqual(daemon.stop(), 0)

        with self.session() as s:
            node = self.qt_node("qt", daemon.datadir)
            mark = node.log_mark()
            start = time.monotonic()
            s.start_node(node)
            window = s.find_window(WINDOW_TITLE, timeout=120, interval=0.02)
            to_window = time.monotonic() - start
            self.assertIsNotNone(window, "no main window")
            # The chain quarneld imported, loaded by the desktop program.
            self.assertIn("nBestHeight = 125\n", node.read_log()[mark:])
            time.sleep(2)
            qt_rss = resident_kib(node.process.pid)
            self.assertEqual(self.finish_node(node, TERM), 0)
        sys.stderr.write("start to \"Done loading\" (quarneld): %.2f s; start to shown window (quarnel-qt): "
                         "%.2f s; ratio %.2f\n" % (to_done, to_window, to_window / to_done))
        sys.stderr.write("resident memory on the same data directory: quarneld %d KiB, quarnel-qt %d KiB "
                         "(difference %d KiB)\n" % (daemon_rss, qt_rss, qt_rss - daemon_rss))


# CTest runs the tests in parts, side by side, each part on displays of its own. The long
# flows are spread over the parts; a test that no part names runs in the last one.
PARTS = [
    ["test_debug_window_console_peers_traffic", "test_help_prints_usage_and_exits_1",
     "test_error_boxes_before_start_exit_1", "test_testnet_title"],
    ["test_send_page_pays_a_peer", "test_start_up_error_boxes_exit_1", "test_window_then_sigterm_exits_0",
     "test_node_warning_box_holds_its_sender"],
    ["test_encrypt_then_unlock_from_the_menu", "test_transactions_export_details_and_amount_box",
     "test_first_start_writes_the_same_wallet_as_quarneld"],
    ["test_receive_new_address_copy_and_sign", "test_start_to_window_against_quarneld",
     "test_connections_icon_follows_a_peer", "test_regtest_peer_server_and_stop"],
]


def part_tests(number):
    """The test names of part number (0 to len(PARTS) - 1)."""
    names = list(PARTS[number])
    if number == len(PARTS) - 1:
        named = {name for part in PARTS for name in part}
        names += sorted(name for name in dir(QtProgramTest) if name.startswith("test_") and name not in named)
    return ["QtProgramTest." + name for name in names]


if __name__ == "__main__":
    # Usage: qt_program.py <quarnel-qt> <screenshot directory> [<part>]; without a part,
    # every test runs.
    PROGRAM, SCREENSHOTS = sys.argv[1], sys.argv[2]
    import unittest
    selected = part_tests(int(sys.argv[3])) if len(sys.argv) > 3 else []
    unittest.main(argv=sys.argv[:1] + selected, verbosity=2)
