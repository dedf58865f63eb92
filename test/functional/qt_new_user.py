#!/usr/bin/env python3
"""The desktop program as a new user meets it, on a display of its own: one quarnel-qt on
the regression-test fixture chain, set up as the README's desktop command sets it up (a
quarneld peer on loopback that it connects to, the fixture chain imported behind the
window, the fixture's key in its wallet), here with an encrypted wallet and -server so
that every check is made against the node's own answers. The flows, in order:

- first view: the Statistics page's height and volume, the Transactions page's total and
  the Transactions Report's figures (its CSV) are those of the chain and the wallet, with
  no refresh pressed and no filter touched;
- the Block Explorer opens on the tip and its hash is the whole hash;
- a payment leaves the wallet as it was: locked stays locked (also after a staking-only
  unlock and a lock from the menu), staking only stays staking only; the send question
  names the remark, its cost, that it is public and permanent, and what leaves the wallet;
  the remark's row reads as a remark;
- the debug console keeps and shows a walletpassphrase line without its passphrase;
- every page and dialog at the window's 945 x 600, one screenshot each, with pixel probes:
  button text at 4.5:1 or more, input boxes with a visible edge.

Usage: qt_new_user.py <quarnel-qt> <screenshot directory>
(QUARNELD and QUARNEL_FIXTURE name the node and the fixture tool.)"""

import csv
import decimal
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "framework"))

from guitest import TERM, GuiSession, check_no_sanitizer_report  # noqa: E402
from node import Node  # noqa: E402
from rpcclient import JSONRPCException  # noqa: E402
from test_framework import NodeTestCase, program  # noqa: E402

PROGRAM = None
SCREENSHOTS = None

WINDOW_TITLE = "Quarnel - Wallet"
WINDOW_SIZE = (945, 600)
TOOLBAR_WIDTH = 220
FIXTURE_BLOCKS = 130
PASSPHRASE = "new user phrase"
D = decimal.Decimal
SENTINEL = "-nothing copied-"
# The theme's colours that the probes look for.
BUTTON_GREEN = (0x17, 0x89, 0x24)
EDGE_GREY = (140, 140, 140)


def luminance(rgb):
    def channel(c):
        c /= 255.0
        return c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = rgb
    return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b)


def contrast(a, b):
    la, lb = luminance(a), luminance(b)
    return (max(la, lb) + 0.05) / (min(la, lb) + 0.05)


def wait_until(predicate, timeout, what, interval=0.1):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(interval)
    raise AssertionError("timed out after %ss waiting for %s" % (timeout, what))


class Picture:
    """An RGB capture of a window region."""

    def __init__(self, data, width):
        self.data = data
        self.width = width
        self.height = len(data) // (3 * width)

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.data[i:i + 3])

    def dark(self, x, y):
        return luminance(self.pixel(x, y)) < 0.25


class NewUserTest(NodeTestCase):
    """One program for the whole file: the flows below run in the order of their names."""

    @classmethod
    def setUpClass(cls):
        cls.shared = tempfile.mkdtemp(prefix="quarnel_newuser_")
        cls.session = None
        cls.current_page = 1
        cls.nodes_started = []
        cls.failed = False
        try:
            cls._start()
        except BaseException:
            cls._stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls._stop()
        if not cls.failed:
            shutil.rmtree(cls.shared, ignore_errors=True)
        else:
            sys.stderr.write("test directory kept: %s\n" % cls.shared)

    @classmethod
    def _start(cls):
        quarneld = program("QUARNELD")
        fixture = program("QUARNEL_FIXTURE")
        wallet = os.path.join(cls.shared, "fixture-wallet.dat")
        chain = os.path.join(cls.shared, "chain.dat")
        done = subprocess.run([fixture, "-regtest", "-blocks=%d" % FIXTURE_BLOCKS, "-out=" + chain,
                               "-wallet=" + wallet], capture_output=True, text=True, timeout=600)
        assert done.returncode == 0, done.stderr

        # The fixture's wallet, encrypted by quarneld (encrypting stops the node).
        crypt = Node(quarneld, cls.shared, "encrypt")
        cls.nodes_started.append(crypt)
        os.makedirs(crypt.netdir)
        shutil.copy(wallet, os.path.join(crypt.netdir, "wallet.dat"))
        crypt.start(["-staking=0"])
        crypt.wait_ready()
        crypt.rpc.encryptwallet(PASSPHRASE)
        assert crypt.wait_exit(120) == 0

        # The peer has the chain too, so the payments' inputs are known to its pool.
        cls.peer = Node(quarneld, cls.shared, "peer")
        cls.nodes_started.append(cls.peer)
        cls.peer.start(["-staking=0", "-debug=net", "-loadblock=" + chain])
        cls.peer.wait_ready()
        cls.peer.wait_for_log("Loaded %d blocks" % FIXTURE_BLOCKS, timeout=180)

        cls.session = GuiSession(PROGRAM, SCREENSHOTS, "new_user")
        cls.session.__enter__()
        cls.node = Node(PROGRAM, cls.shared, "qt")
        cls.nodes_started.append(cls.node)
        os.makedirs(cls.node.netdir)
        shutil.copy(os.path.join(crypt.netdir, "wallet.dat"), os.path.join(cls.node.netdir, "wallet.dat"))
        cls.session.start_node(cls.node, "-splash=0", "-server", "-staking=0", "-loadblock=" + chain,
                               "-connect=127.0.0.1:%d" % cls.peer.p2p_port)
        deadline = time.monotonic() + 180
        cls.window = None
        while cls.window is None and time.monotonic() < deadline and cls.node.running():
            cls.window = cls.session.find_window(WINDOW_TITLE, timeout=2)
        assert cls.window is not None, "no main window\n" + cls.node.read_stderr()
        cls.node.wait_ready(timeout=180)
        cls.node.wait_for_log("Loaded %d blocks" % FIXTURE_BLOCKS, timeout=180)
        cls.peer.wait_for_log("accepted connection 127.0.0.1:", timeout=60)
        wait_until(lambda: any(cls.session.region(cls.window, 200, 100, 0, 0)), 60, "the window to be drawn")

    @classmethod
    def _stop(cls):
        node = getattr(cls, "node", None)
        if node is not None and node.running():
            status = node.stop(TERM, timeout=120)
            check_no_sanitizer_report(node.read_stderr())
            if status != 0:
                cls.failed = True
                sys.stderr.write("quarnel-qt exited with %s\n%s" % (status, node.read_log()[-3000:]))
        for n in cls.nodes_started:
            n.kill()
        if cls.session is not None:
            cls.session.__exit__(None, None, None)
            cls.session = None

    def setUp(self):
        # The framework's per-test directory and node list stay unused: the nodes are the
        # class's.
        super().setUp()

    def run(self, result=None):
        result = result if result is not None else self.defaultTestResult()
        before = len(result.failures) + len(result.errors)
        super().run(result)
        if len(result.failures) + len(result.errors) > before:
            type(self).failed = True
            for n in self.nodes_started:
                lines = n.read_log().splitlines()[-60:]
                sys.stderr.write("---- %s: end of debug.log\n%s\n" % (n.name, "\n".join(lines)))
        return result

    # ---- helpers

    @property
    def s(self):
        return type(self).session

    def clipboard(self):
        return subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=self.s.env(),
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout

    def set_clipboard(self, text):
        subprocess.run(["xclip", "-i", "-selection", "clipboard"], input=text, env=self.s.env(),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, text=True, timeout=10)

    def picture(self, window, area=None):
        if area is None:
            width, height = self.s.window_size(window)
            area = (width, height, 0, 0)
        return Picture(self.s.region(window, *area), area[0])

    def settled(self, window, area, timeout=30):
        last = [self.s.region(window, *area)]

        def same():
            now = self.s.region(window, *area)
            if now == last[0]:
                return True
            last[0] = now
            return False
        wait_until(same, timeout, "a still picture", interval=0.3)

    def show_page(self, number):
        width, height = self.s.window_size(self.window)
        area = (width - TOOLBAR_WIDTH, height, TOOLBAR_WIDTH, 0)
        before = self.s.region(self.window, *area)
        self.s.press(self.window, "alt+%d" % number)
        # A busy program switches a while after the key: the page must have changed (unless
        # it was shown already), then come to rest.
        if type(self).current_page != number:
            wait_until(lambda: self.s.region(self.window, *area) != before, 30, "page %d" % number, interval=0.2)
        type(self).current_page = number
        self.settled(self.window, area)

    def texts_in(self, window, x0, y0, x1, y1):
        """Copies every piece of text in the rectangle that can be selected: each band of
        rows with dark pixels, each run of text in it, is clicked, selected whole and
        copied. The texts in the order found."""
        pic = self.picture(window, (x1 - x0, y1 - y0, x0, y0))
        bands = []
        start = None
        for y in range(pic.height):
            has = any(pic.dark(x, y) for x in range(0, pic.width, 1))
            if has and start is None:
                start = y
            elif not has and start is not None:
                bands.append((start, y))
                start = None
        texts = []
        for top, bottom in bands:
            if bottom - top < 5:
                continue
            middle = (top + bottom) // 2
            xs = [x for x in range(pic.width) if any(pic.dark(x, y) for y in range(top, bottom))]
            runs = []
            for x in xs:
                if runs and x - runs[-1][1] <= 24:
                    runs[-1][1] = x
                else:
                    runs.append([x, x])
            for left, _ in runs:
                self.set_clipboard(SENTINEL)
                self.s.xdotool("mousemove", "--window", window, str(x0 + left + 2), str(y0 + middle), "click", "1")
                time.sleep(0.1)
                self.s.xdotool("key", "ctrl+a", "ctrl+c")
                # A busy program takes its time: what is not copied within a while was not
                # selectable.
                deadline = time.monotonic() + 1.5
                copied = SENTINEL
                while copied == SENTINEL and time.monotonic() < deadline:
                    time.sleep(0.1)
                    copied = self.clipboard()
                if copied and copied != SENTINEL:
                    texts.append(copied)
        return texts

    def export_csv(self, caption, name):
        path = os.path.join(self.shared, name)
        self.s.press(self.window, "alt+f")
        time.sleep(0.5)
        self.s.xdotool("key", "e")
        dialog = self.s.find_window(caption, timeout=20)
        self.assertIsNotNone(dialog, "no file dialog " + caption)
        self.s.xdotool("windowfocus", "--sync", dialog, "type", "--delay", "10", path)
        self.s.xdotool("key", "Return")
        wait_until(lambda: os.path.exists(path) and os.path.getsize(path) > 0, 20, "the CSV file " + name)
        time.sleep(0.5)
        with open(path, newline="") as f:
            return list(csv.reader(f))

    def refusal(self):
        """dumpprivkey's refusal, or None when it gives the key."""
        address = next(t["address"] for t in self.node.rpc.listtransactions("*", 1000) if t.get("address"))
        try:
            self.node.rpc.dumpprivkey(address)
            return None
        except JSONRPCException as e:
            return e.message

    def assert_locked(self):
        # The window ends the payment's unlock a moment after the payment reached the pool.
        wait_until(lambda: "Please enter the wallet passphrase" in (self.refusal() or ""), 30, "a locked wallet")

    def assert_staking_only(self):
        wait_until(lambda: "unlocked for staking only" in (self.refusal() or ""), 30,
                   "a wallet unlocked for staking only")

    def unlock_for_staking_from_the_menu(self):
        self.s.press(self.window, "alt+s")
        self.s.xdotool("key", "u")
        dialog = self.s.find_window("Unlock wallet", timeout=20)
        self.assertIsNotNone(dialog, "no unlock dialog")
        self.s.xdotool("windowfocus", "--sync", dialog, "type", "--delay", "20", PASSPHRASE)
        self.s.xdotool("key", "Return")
        wait_until(lambda: self.s.find_window("Unlock wallet", timeout=0) is None, 20, "the dialog to close")

    def send(self, address, amount, remark=None):
        """Fills the send page's entry, presses Send; the question's text."""
        self.show_page(3)
        s = self.s
        s.press(self.window, "alt+t")
        s.xdotool("key", "ctrl+a", "BackSpace")
        s.xdotool("type", "--delay", "20", address)
        if remark is not None:
            # The remark follows the address in the tab order.
            s.xdotool("key", "Tab")
            s.xdotool("key", "ctrl+a", "BackSpace")
            s.xdotool("type", "--delay", "20", remark)
        s.xdotool("key", "alt+m")
        s.xdotool("key", "ctrl+a", "BackSpace")
        s.xdotool("type", "--delay", "20", amount)
        s.press(self.window, "alt+e")
        question = s.find_window("Confirm send coins", timeout=20)
        self.assertIsNotNone(question, "no send question")
        time.sleep(0.5)
        text = self.select_box_text(question)
        s.screenshot("send_question%s" % ("_remark" if remark else ""))
        s.press(question, "alt+y")
        return text

    def select_box_text(self, box):
        """The text of a message box: dragged over with the mouse, which puts it in the
        primary selection (the box's label is selectable by mouse)."""
        width, height = self.s.window_size(box)
        pic = self.picture(box)
        # Text: dark pixels right of the icon and above the buttons.
        dark = [(x, y) for y in range(0, height - 50) for x in range(int(width * 0.12), width)
                if pic.dark(x, y)]
        self.assertTrue(dark, "no text in the box")
        top = min(y for _, y in dark)
        first_row = [x for x, y in dark if y <= top + 6]
        bottom = max(y for _, y in dark)
        subprocess.run(["xclip", "-i", "-selection", "primary"], input=SENTINEL, env=self.s.env(),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, text=True, timeout=10)
        self.s.xdotool("mousemove", "--window", box, str(min(first_row) - 1), str(top + 4), "mousedown", "1")
        self.s.xdotool("mousemove", "--window", box, str(width // 2), str((top + bottom) // 2))
        self.s.xdotool("mousemove", "--window", box, str(width - 4), str(bottom - 2), "mouseup", "1")
        time.sleep(0.3)
        return subprocess.run(["xclip", "-o", "-selection", "primary"], env=self.s.env(), stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True).stdout

    def answer_unlock_and_fee(self):
        dialog = self.s.find_window("Unlock wallet", timeout=20)
        self.assertIsNotNone(dialog, "the payment did not ask for the passphrase")
        self.s.screenshot("unlock_for_payment")
        self.s.xdotool("windowfocus", "--sync", dialog, "type", "--delay", "20", PASSPHRASE)
        self.s.xdotool("key", "Return")
        fee = self.s.find_window("Confirm transaction fee", timeout=10)
        if fee is not None:
            self.s.press(fee, "Return")

    # ---- the flows

    def test_1_first_view_figures(self):
        rpc = self.node.rpc
        height = rpc.getblockcount()
        self.assertEqual(height, FIXTURE_BLOCKS)
        info = rpc.getinfo()
        balance = D(str(rpc.getbalance()))
        self.assertGreater(balance, 0)
        width, height_px = self.s.window_size(self.window)
        self.assertEqual((width, height_px), WINDOW_SIZE)

        # Statistics: no "Update Statistics" pressed.
        self.show_page(7)
        self.s.screenshot("page_statistics")
        texts = self.texts_in(self.window, TOOLBAR_WIDTH + 1, 40, min(width, TOOLBAR_WIDTH + 420), 330)
        self.assertIn(str(FIXTURE_BLOCKS), texts, texts)
        supply = int(D(str(info["moneysupply"])))
        self.assertIn("{:,} QNL".format(supply), texts, texts)

        # The node's view: the mature mined coins. The confirmed rows add up to them less
        # what the wallet's own confirmed payments cost (a payment to itself nets its fee,
        # which the node's listing leaves out), so the first view shows at most that sum
        # and far more than the 0.00 of a page that missed the rows.
        listed = rpc.listtransactions("*", 1000)
        mined = sum(D(str(t["amount"])) for t in listed if t["category"] == "generate")
        self.assertGreater(mined, 1)

        # Transactions: the total of the confirmed rows, with no filter touched.
        self.show_page(4)
        self.s.screenshot("page_transactions")
        # A busy machine can leave the total's line unpainted, or a copy unanswered, at the
        # first look: look again for a while before calling it missing.
        deadline = time.monotonic() + 60
        while True:
            totals = [t for t in self.texts_in(self.window, TOOLBAR_WIDTH + 1, height_px - 110, width - 1, height_px - 1)
                      if t.startswith("Date:")]
            if totals or time.monotonic() > deadline:
                break
            time.sleep(1)
        self.assertTrue(totals, "no total copied")
        self.assertEqual(len(set(totals)), 1, totals)
        prefix = "Date:All Type:All Total of confirmed rows:"
        self.assertTrue(totals[0].startswith(prefix) and totals[0].endswith(" QNL"), totals[0])
        shown = D(totals[0][len(prefix):-len(" QNL")])
        self.assertLessEqual(shown, mined)
        self.assertGreater(shown, mined - 1)

        # The report: its address groups (the CSV of the page) add up to the same total.
        self.show_page(5)
        self.s.screenshot("page_report")
        rows = self.export_csv("Export Transaction Report", "report.csv")
        self.assertEqual(rows[0], ["AddressLabel", "DateRange", "Type", "Payment amount", "Number of payments"])
        self.assertGreater(len(rows), 1)
        self.assertEqual(sum(D(r[3]) for r in rows[1:]), shown)
        mature = [t for t in listed if t["category"] == "generate"]
        self.assertGreaterEqual(sum(int(D(r[4])) for r in rows[1:]), len(mature))

    def test_2_explorer_opens_on_the_tip(self):
        width, height = self.s.window_size(self.window)
        self.show_page(8)
        self.s.screenshot("page_explorer")
        # Below the height box and its button: a click there would pick another block.
        texts = self.texts_in(self.window, TOOLBAR_WIDTH + 1, 96, width - 1, height // 2)
        tip = self.node.rpc.getbestblockhash()
        self.assertIn(tip, texts, texts)
        self.assertIn(str(self.node.rpc.getblockcount()), texts)

    def test_3_payments_leave_the_lock_as_it_was(self):
        rpc = self.node.rpc
        to = self.peer.rpc.getnewaddress()
        self.assert_locked()

        # Unlocked for staking only, then locked from the menu: a payment asks for the
        # passphrase and leaves the wallet locked.
        self.unlock_for_staking_from_the_menu()
        self.assert_staking_only()
        self.s.press(self.window, "alt+s")
        self.s.xdotool("key", "l")
        self.assert_locked()
        question = self.send(to, "1.25", "order 42")
        # The question names the remark, its cost, that it is public and permanent, and
        # what leaves the wallet.
        self.assertIn("remark", question)
        self.assertIn("order 42", question)
        self.assertIn("0.01 QNL", question)
        self.assertIn("public and permanent", question)
        self.assertIn("1.26 QNL", question)
        self.answer_unlock_and_fee()
        wait_until(lambda: len(self.peer.rpc.getrawmempool()) == 1, 60, "the payment in the peer's pool")
        first = self.peer.rpc.getrawmempool()[0]
        wait_until(lambda: first in rpc.getrawmempool(), 20, "the payment in the wallet's pool")
        time.sleep(0.5)
        self.assert_locked()

        # Unlocked for staking only: after a payment, staking only again.
        self.unlock_for_staking_from_the_menu()
        self.assert_staking_only()
        question = self.send(to, "0.5")
        self.assertNotIn("remark", question)
        self.answer_unlock_and_fee()
        wait_until(lambda: len(self.peer.rpc.getrawmempool()) == 2, 60, "the second payment in the peer's pool")
        time.sleep(0.5)
        self.assert_staking_only()

        # The remark's row reads as a remark, at its cost.
        self.show_page(4)
        rows = self.export_csv("Export Transaction Data", "transactions.csv")
        remarks = [r for r in rows[1:] if r[2] == "Remark"]
        self.assertEqual(len(remarks), 1, rows)
        self.assertEqual(D(remarks[0][5]), D("-0.01"))
        self.assertEqual(remarks[0][4], "order 42")
        self.assertEqual(remarks[0][6], first)

    def test_4_console_keeps_no_passphrase(self):
        s = self.s
        s.press(self.window, "alt+h")
        time.sleep(0.5)
        s.xdotool("key", "d")
        console = s.find_window("Quarnel - Debug window", timeout=20)
        self.assertIsNotNone(console, "no debug window")
        s.screenshot("dialog_debug_window")
        s.xdotool("windowfocus", "--sync", console, "key", "alt+c")
        time.sleep(0.5)
        s.xdotool("type", "--delay", "20", 'walletpassphrase "my secret words" 5')
        s.xdotool("key", "Return")
        time.sleep(1.5)
        s.xdotool("key", "Up")
        time.sleep(0.3)
        self.set_clipboard(SENTINEL)
        s.xdotool("key", "ctrl+a", "ctrl+c")
        wait_until(lambda: self.clipboard() != SENTINEL, 10, "the recalled line on the clipboard")
        self.assertEqual(self.clipboard(), "walletpassphrase(\u2026)")
        s.xdotool("key", "ctrl+a", "BackSpace")
        width, height = s.window_size(console)
        self.set_clipboard(SENTINEL)
        s.xdotool("mousemove", "--window", console, str(width // 2), str(height // 3), "click", "1")
        s.xdotool("key", "ctrl+a", "ctrl+c")
        wait_until(lambda: self.clipboard() != SENTINEL, 10, "the console's output on the clipboard")
        shown = self.clipboard()
        s.screenshot("console_secret")
        self.assertIn("walletpassphrase(\u2026)", shown)
        self.assertNotIn("my secret words", shown)
        s.press(console, "Escape")
        wait_until(lambda: s.find_window("Quarnel - Debug window", timeout=0) is None, 20, "the debug window to close")

    def test_5_every_page_and_dialog_at_the_default_size(self):
        s = self.s
        self.assertEqual(s.window_size(self.window), WINDOW_SIZE)
        names = {1: "overview", 2: "receive", 3: "send", 4: "transactions", 5: "report", 6: "address_book",
                 7: "statistics", 8: "explorer"}
        pictures = {}
        for number, name in sorted(names.items()):
            self.show_page(number)
            s.screenshot("page_" + name)
            pictures[name] = self.picture(self.window)

        # The send page's buttons: white text on the theme's green at 4.5:1 or more. One
        # button: the widest run of the green in a row, and the green rows under it.
        send = pictures["send"]
        widest = (0, 0, 0)  # length, x, y
        for y in range(send.height):
            run = 0
            for x in range(TOOLBAR_WIDTH, send.width):
                if send.pixel(x, y) == BUTTON_GREEN:
                    run += 1
                    if run > widest[0]:
                        widest = (run, x - run + 1, y)
                else:
                    run = 0
        length, left, row = widest
        self.assertGreater(length, 40, "no button of the theme's green on the send page")
        right = left + length - 1
        top = row
        while top > 0 and send.pixel(left, top - 1) == BUTTON_GREEN:
            top -= 1
        bottom = row
        while bottom + 1 < send.height and send.pixel(left, bottom + 1) == BUTTON_GREEN:
            bottom += 1
        # The text's colour: the one that stands out most from the green (the cores of the
        # letters; their anti-aliased edges blend into the green).
        inside = [send.pixel(x, y) for y in range(top, bottom + 1) for x in range(left, right + 1)]
        best = max(contrast(BUTTON_GREEN, p) for p in inside)
        cores = [p for p in inside if contrast(BUTTON_GREEN, p) >= 4.5]
        self.assertGreaterEqual(best, 4.5, "button text (%d..%d, %d..%d)" % (left, right, top, bottom))
        self.assertGreaterEqual(len(cores), 5, "no letters of 4.5:1 on the button")
        # The address box has an edge: a long run of the edge grey.
        self.assert_edges(send, "send page")

        # Dialogs, one screenshot each, at their own size beside the 945 x 600 window.
        s.press(self.window, "alt+f")
        time.sleep(0.5)
        s.xdotool("key", "m")
        sign = s.find_window("Signatures - Sign / Verify a Message", timeout=20)
        self.assertIsNotNone(sign, "no signing dialog")
        time.sleep(0.5)
        s.screenshot("dialog_sign_message")
        self.assert_edges(self.picture(sign), "signing dialog")
        s.press(sign, "Escape")

        s.press(self.window, "alt+h")
        time.sleep(0.5)
        s.xdotool("key", "b")
        broadcast = s.find_window("Broadcast Data", timeout=20)
        self.assertIsNotNone(broadcast, "no broadcast dialog")
        time.sleep(0.5)
        s.screenshot("dialog_broadcast")
        self.assert_edges(self.picture(broadcast), "broadcast dialog")
        s.press(broadcast, "Escape")

        s.press(self.window, "alt+s")
        s.xdotool("key", "o")
        options = s.find_window("Options", timeout=20)
        self.assertIsNotNone(options, "no options dialog")
        time.sleep(0.5)
        s.screenshot("dialog_options")
        s.press(options, "Escape")

        s.press(self.window, "alt+h")
        time.sleep(0.5)
        s.xdotool("key", "a")
        about = s.find_window("About Quarnel", timeout=20)
        self.assertIsNotNone(about, "no about dialog")
        time.sleep(0.5)
        s.screenshot("dialog_about")
        s.press(about, "Escape")

    def assert_edges(self, pic, what):
        longest = 0
        for y in range(pic.height):
            run = 0
            for x in range(pic.width):
                if pic.pixel(x, y) == EDGE_GREY:
                    run += 1
                    longest = max(longest, run)
                else:
                    run = 0
        self.assertGreaterEqual(longest, 150, "no input box edge on the " + what)
        self.assertGreaterEqual(contrast(EDGE_GREY, (255, 255, 255)), 3.0)

    @staticmethod
    def qnl(amount):
        """An amount as the window writes it: trailing zeros cut down to two decimals."""
        text = "%.8f" % amount
        whole, frac = text.split(".")
        frac = frac.rstrip("0")
        return whole + "." + frac.ljust(2, "0")


if __name__ == "__main__":
    PROGRAM, SCREENSHOTS = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
