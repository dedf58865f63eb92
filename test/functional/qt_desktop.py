#!/usr/bin/env python3
"""The README's command for the desktop program (scripts/desktop.sh, which
"scripts/run.sh desktop" runs after building), run as written on a display of its own
(with RPC options added, so that the test can ask the window's node what it shows): a
quarneld peer and quarnel-qt on the regression-test network on loopback, both on the
fixture chain. The window is found by its title; every page is shown by its Alt+N
shortcut, and the pixels of the tab tool bar that change with it form one band per tab,
the bands one under the other in the order of the shortcuts. The Receive page lists the
fixture chain's funded address. A payment to the peer made on the Send page reaches its
first confirmation in a block the window's wallet stakes, and its row on the Transactions
page changes to confirmed. Ctrl+Q ends the program with exit status 0, a log that ends in
order, and the peer stopped. Screenshots of every page, and of the confirmed row, are
kept.

Usage: qt_desktop.py <quarnel-qt> <desktop.sh> <screenshot directory>
(QUARNELD and QUARNEL_FIXTURE name the node and the fixture tool.)"""

import os
import signal
import subprocess
import sys
import time
from decimal import Decimal

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "framework"))

from guitest import GuiSession, check_no_sanitizer_report  # noqa: E402
from node import free_ports  # noqa: E402
from rpcclient import RPCClient  # noqa: E402
from test_framework import NodeTestCase, program  # noqa: E402

PROGRAM = None
SCRIPT = None
SCREENSHOTS = None

WINDOW_TITLE = "Quarnel - Wallet"
TOOLBAR_WIDTH = 220
PAGES = 8
FIXTURE_BLOCKS = 260
# The staking thread waits a minute for more peers, then searches in 16-second steps.
STAKE_TIMEOUT = 400
QT_RPC = ("desktop-test", "desktop-test-password")


def lit_rows(capture, width):
    """The rows of a capture of the tab bar that are mostly white: the chosen tab's."""
    row = width * 3
    rows = []
    for y in range(len(capture) // row):
        line = capture[y * row:(y + 1) * row]
        white = sum(1 for x in range(0, row, 3) if min(line[x], line[x + 1], line[x + 2]) >= 250)
        if white * 2 > width:
            rows.append(y)
    return rows


def longest_run(rows):
    """(first, last) of the longest run of consecutive numbers in rows (the first such run)."""
    best = current = None
    for y in sorted(rows):
        current = (current[0], y) if current is not None and y == current[1] + 1 else (y, y)
        if best is None or current[1] - current[0] > best[1] - best[0]:
            best = current
    return best


def wait_until(predicate, timeout, what, interval=0.1):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(interval)
    raise AssertionError("timed out after %ss waiting for %s" % (timeout, what))


def read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


class DesktopCommandTest(NodeTestCase):
    def test_readme_command_pages_and_exit(self):
        fixture = program("QUARNEL_FIXTURE")
        # The script takes quarneld and quarnel-fixture from one directory.
        bindir = os.path.join(self.workdir, "bin")
        os.makedirs(bindir)
        os.symlink(self.quarneld, os.path.join(bindir, "quarneld"))
        os.symlink(fixture, os.path.join(bindir, "quarnel-fixture"))
        base = os.path.join(self.workdir, "desktop")
        peer_pid_file = os.path.join(base, "peer", "regtest", "quarneld.pid")
        qt_log = os.path.join(base, "qt", "regtest", "debug.log")

        with GuiSession(PROGRAM, SCREENSHOTS, "desktop") as s:
            env = s.env()
            env.update({"QUARNEL_RUN_BIN": bindir, "QUARNEL_QT": PROGRAM, "QUARNEL_DESKTOP_DATADIR": base})
            port = free_ports(4)
            env["QUARNEL_DESKTOP_PORT"] = str(port)
            rpc_args = ["-server", "-rpcport=%d" % (port + 3), "-rpcuser=" + QT_RPC[0], "-rpcpassword=" + QT_RPC[1]]
            proc = subprocess.Popen([SCRIPT] + rpc_args, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    start_new_session=True)
            self.addCleanup(self._stop_all, proc, peer_pid_file)

            window = s.find_window(WINDOW_TITLE, timeout=180)
            if window is None:
                proc.kill()
                out, err = proc.communicate()
                self.fail("no main window\n%s\n%s\n%s" % (out.decode(), err.decode(), read(qt_log)[-3000:]))
            self.assertEqual(s.window_name(window), WINDOW_TITLE)
            wait_until(lambda: "init message: Done loading\n" in read(qt_log), 120, "Done loading")
            # The fixture chain, imported behind the window on the first run.
            wait_until(lambda: " height=%d " % FIXTURE_BLOCKS in read(qt_log), 180, "the fixture chain's blocks")
            # The dashboard lists the wallet's latest rows before the window is first drawn:
            # a black window is not yet a picture of any page.
            wait_until(lambda: any(s.region(window, 0, 0, 200, 100)), 60, "the window to be drawn")
            s.screenshot("window")

            _, height = s.window_size(window)
            toolbar = (TOOLBAR_WIDTH, height, 0, 0)
            page_area = (400, 400, TOOLBAR_WIDTH + 10, 60)

            def settled(area):
                last = [s.region(window, *area)]

                def same():
                    now = s.region(window, *area)
                    if now == last[0]:
                        return True
                    last[0] = now
                    return False
                wait_until(same, 30, "a still picture", interval=0.3)
                return last[0]

            # The dashboard is shown first; Alt+1 keeps it, each further shortcut lights its
            # tab and darkens the one before.
            states = {}
            pages = {}
            before = None
            for number in range(1, PAGES + 1):
                s.press(window, "alt+%d" % number)
                if before is not None:
                    wait_until(lambda: s.region(window, *toolbar) != before, 10, "tab %d to light up" % number)
                before = states[number] = settled(toolbar)
                pages[number] = settled(page_area)
                s.screenshot("page_%d" % number)
            # A tab's rows: the chosen tab's white background, its longest unbroken run of
            # white rows. Found in each picture on its own: when the node catches up with
            # the network during the walk, the synchronisation bar goes and the whole bar of
            # tabs moves down, so rows cannot be compared between pictures.
            tab_rows = []
            for number in range(1, PAGES + 1):
                rows = lit_rows(states[number], TOOLBAR_WIDTH)
                self.assertTrue(rows, "no tab lit after Alt+%d" % number)
                tab = longest_run(rows)
                self.assertGreaterEqual(tab[1] - tab[0], 20, "tab %d lit rows %s" % (number, tab))
                tab_rows.append(tab)
            # One tab under the other, in the order of their shortcuts.
            for upper, lower in zip(tab_rows, tab_rows[1:]):
                self.assertLess(upper[1], lower[0], "tab rows %s" % tab_rows)
            # The statistics and block explorer pages are drawn; they differ from each other
            # and from the address book placeholder before them.
            self.assertNotEqual(pages[7], pages[6])
            self.assertNotEqual(pages[8], pages[7])

            wallet = RPCClient("127.0.0.1", port + 3, QT_RPC[0], QT_RPC[1], timeout=30)
            peer = RPCClient("127.0.0.1", port + 1, "quarnel", "run-local-only", timeout=30)
            self.addCleanup(wallet.close)
            self.addCleanup(peer.close)
            self.receive_page_lists_the_funded_address(s, window, wallet)
            self.payment_confirms(s, window, wallet, peer, settled)

            s.press(window, "ctrl+q")
            out, err = proc.communicate(timeout=120)
            err_text = err.decode("utf-8", "replace")
            check_no_sanitizer_report(err_text)
            self.assertEqual(proc.returncode, 0, out.decode() + err_text)
            self.assertIn("Close the window", out.decode())
            log = read(qt_log)
            self.assertTrue(log.rstrip("\n").endswith("Shutdown : done"), log[-2000:])
            # Nothing went wrong but the missing peers.dat of a first start.
            bad = [line for line in log.splitlines() if any(w in line for w in ("ERROR", "EXCEPTION", "Assertion"))]
            self.assertEqual(bad, ["ERROR: CAddrman::Read() : open failed"])
            wait_until(lambda: not os.path.exists(peer_pid_file), 60, "the peer to stop")
            check_no_sanitizer_report(read(os.path.join(base, "peer", "regtest", "debug.log")))

    def receive_page_lists_the_funded_address(self, s, window, wallet):
        """The first Receive page has one row, the fixture chain's address with its label:
        selected and copied, it is the address that holds the wallet's coins."""
        addresses = wallet.getaddressesbyaccount("fixture")
        self.assertEqual(len(addresses), 1)
        self.assertEqual({u["address"] for u in wallet.listunspent()}, set(addresses))
        s.press(window, "alt+2")
        time.sleep(0.5)
        # A click on the first row (under the page's note and the column headers) selects it.
        s.xdotool("mousemove", "--window", window, "420", "109", "click", "1")
        time.sleep(0.3)
        s.press(window, "alt+c")
        time.sleep(0.5)
        copied = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=s.env(), stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True).stdout.strip()
        s.screenshot("receive_fixture_address")
        self.assertEqual(copied, addresses[0])

    def payment_confirms(self, s, window, wallet, peer, settled):
        """Send page: the peer's new address, an amount, Send, Yes, the fee question's
        default. The window's wallet stakes the block that confirms it; its row, the only
        one that the search for the peer's address leaves on the Transactions page,
        changes when it does."""
        # Spendable: the spends in blocks 121 to 260, each the coinbase that had just matured
        # less its fee (the dashboard's "Spendable" shows the same); the last 120 coinbases
        # are immature.
        self.assertEqual(wallet.getbalance(), (FIXTURE_BLOCKS - 120) * Decimal("227332.99"))
        to = peer.getnewaddress()
        s.press(window, "alt+3")
        time.sleep(0.5)
        s.press(window, "alt+t")
        s.xdotool("type", "--delay", "20", to)
        s.xdotool("key", "alt+m")
        s.xdotool("key", "ctrl+a", "BackSpace")
        s.xdotool("type", "--delay", "20", "2.5")
        s.screenshot("send_filled")
        s.press(window, "alt+e")
        question = s.find_window("Confirm send coins", timeout=20)
        self.assertIsNotNone(question, "no send question")
        s.press(question, "alt+y")
        fee = s.find_window("Confirm transaction fee", timeout=20)
        self.assertIsNotNone(fee, "no fee question")
        s.press(fee, "Return")
        wait_until(lambda: len(peer.getrawmempool()) == 1, 60, "the payment in the peer's pool")
        txid = peer.getrawmempool()[0]
        self.assertEqual(wallet.gettransaction(txid)["confirmations"], 0)

        # The Transactions page, searched for the peer's address: the payment's row alone.
        s.press(window, "alt+4")
        time.sleep(0.5)
        # The search box sits above the address column; the first row under the headers.
        s.xdotool("mousemove", "--window", window, "658", "54", "click", "1")
        s.xdotool("type", "--delay", "20", to)
        rows = (670, 30, 242, 84)
        unconfirmed = settled(rows)
        s.screenshot("payment_unconfirmed")

        def confirmed(node):
            return node.gettransaction(txid)["confirmations"] >= 1
        wait_until(lambda: confirmed(wallet), STAKE_TIMEOUT, "the payment's first confirmation")
        wait_until(lambda: confirmed(peer), 60, "the payment's first confirmation on the peer")
        block = wallet.getblock(wallet.gettransaction(txid)["blockhash"])
        self.assertEqual(block["flags"], "proof-of-stake")
        self.assertGreater(block["height"], FIXTURE_BLOCKS)
        wait_until(lambda: s.region(window, *rows) != unconfirmed, 30, "the row to show the confirmation")
        settled(rows)
        s.screenshot("payment_confirmed")
        received = [t for t in peer.listtransactions() if t["txid"] == txid]
        self.assertEqual([t["amount"] for t in received], [2.5])

    def _stop_all(self, proc, peer_pid_file):
        # The peer first: the daemon keeps the script's standard error open.
        try:
            with open(peer_pid_file) as f:
                os.kill(int(f.read().strip()), signal.SIGKILL)
        except (FileNotFoundError, ValueError, ProcessLookupError):
            pass
        if proc.poll() is None:
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        proc.wait()


if __name__ == "__main__":
    PROGRAM, SCRIPT, SCREENSHOTS = sys.argv[1], sys.argv[2], sys.argv[3]
    import unittest
    unittest.main(argv=sys.argv[:1], verbosity=2)
