#!/usr/bin/env python3
"""Payment links and the first-run chooser in the real desktop program, on a display of its
own: a first start with an empty home opens "Welcome" (Return stores the choice in the
settings file, Escape ends the program and writes nothing), and a second start with a
"quarnel:" link on the same data directory hands the link to the running window and ends;
the running window's answer (the "URI handling" notice for an address of another
network) is read at a notification service on a session bus the test starts. A local
client that connects and stays silent holds nothing up. Every node runs on the
regression-test network and on loopback only.

Measured, and printed: a second start to its exit and to the running window's notice.

Usage: qt_links.py <quarnel-qt> <screenshot directory> <fake notification service>"""

import hashlib
import os
import queue
import re
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "framework"))

import qt_program  # noqa: E402
from guitest import TERM, GuiSession  # noqa: E402
from qt_program import LOCAL_ONLY, WINDOW_TITLE, seconds_until  # noqa: E402
from test_framework import NodeTestCase  # noqa: E402

FAKE_NOTIFIER = None
B58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"


def base58check(payload):
    data = payload + hashlib.sha256(hashlib.sha256(payload).digest()).digest()[:4]
    n = int.from_bytes(data, "big")
    out = ""
    while n:
        n, r = divmod(n, 58)
        out = B58[r] + out
    return "1" * (len(data) - len(data.lstrip(b"\0"))) + out


# A key address of the main network (version 55): well formed, but not for regtest.
MAIN_NET_ADDRESS = base58check(bytes([55]) + bytes(range(1, 21)))


class BusSession(GuiSession):
    """A GUI session whose programs reach the session bus at self.bus (when set)."""
    bus = None

    def env(self):
        env = super().env()
        if self.bus:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus
        return env


class LineReader:
    """The lines a process writes, read on a thread of their own."""

    def __init__(self, stream):
        self.lines = queue.Queue()
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for line in iter(stream.readline, b""):
            self.lines.put(line.decode("utf-8", "replace").rstrip("\n"))

    def next(self, timeout):
        try:
            return self.lines.get(timeout=timeout)
        except queue.Empty:
            return None


def find_or_explain(s, proc, title):
    """The window's id; when it does not come, fails with what the program wrote."""
    window = s.find_window(title)
    if window is None:
        if proc.poll() is None:
            proc.kill()
        out, err = proc.communicate(timeout=30)
        raise AssertionError("no %r window (exit %s):\n%s%s" % (title, proc.returncode, out.decode(errors="replace"),
                                                                 err.decode(errors="replace")))
    return window


class QtLinksTest(NodeTestCase):
    qt_node = qt_program.QtProgramTest.qt_node
    finish_node = qt_program.QtProgramTest.finish_node

    def session(self, cls=GuiSession):
        return cls(qt_program.PROGRAM, qt_program.SCREENSHOTS, self._testMethodName)

    def test_first_run_welcome_return_stores_the_choice(self):
        with self.session() as s:
            settings = os.path.join(s.home, "config", "Quarnel", "Quarnel-Qt.conf")
            default_dir = os.path.join(s.home, ".quarnel")
            # No -datadir and nothing stored: the chooser comes before anything else.
            proc = s.start("-splash=0", *LOCAL_ONLY)
            welcome = find_or_explain(s, proc, "Welcome")
            # OK comes on with the first free-space answer.
            time.sleep(1)
            s.screenshot("welcome")
            self.assertFalse(os.path.exists(default_dir))
            s.press(welcome, "Return")
            find_or_explain(s, proc, WINDOW_TITLE)
            self.assertTrue(os.path.isdir(os.path.join(default_dir, "regtest")))
            with open(settings) as f:
                self.assertIn("strDataDir=" + default_dir + "\n", f.read())
            status, _, _ = s.finish(proc, sig=TERM)
            self.assertEqual(status, 0)

    def test_first_run_welcome_escape_writes_nothing(self):
        with self.session() as s:
            proc = s.start("-splash=0", *LOCAL_ONLY)
            welcome = find_or_explain(s, proc, "Welcome")
            s.press(welcome, "Escape")
            status, _, _ = s.finish(proc)
            self.assertEqual(status, 0)
            self.assertFalse(os.path.exists(os.path.join(s.home, ".quarnel")))
            self.assertFalse(os.path.exists(os.path.join(s.home, "config", "Quarnel")))

    def test_payment_link_reaches_the_running_window(self):
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            with self.session(BusSession) as s:
                s.bus = bus.stdout.readline().decode().strip()
                self.assertTrue(s.bus, "no session bus")
                notifier = subprocess.Popen([FAKE_NOTIFIER], env=s.env(), stdout=subprocess.PIPE,
                                            stderr=subprocess.DEVNULL)
                s.procs.append(notifier)  # killed with the session
                notices = LineReader(notifier.stdout)
                self.assertEqual(notices.next(30), "READY")

                node = self.qt_node("qt_a")
                s.start_node(node, "-splash=0")
                window = s.find_window(WINDOW_TITLE)
                self.assertIsNotNone(window, "no main window")
                node.wait_for_log("init message: Done loading\n")
                runtime = os.path.join(s.home, "runtime")
                sockets = [n for n in os.listdir(runtime) if re.fullmatch(r"QuarnelQt\d+", n)]
                self.assertEqual(len(sockets), 1, sockets)
                path = os.path.join(runtime, sockets[0])
                # Only this user may connect.
                self.assertEqual(os.stat(path).st_mode & 0o077, 0)

                def hand_over(link):
                    """Starts a second program with the link; its exit status, its run time
                    and the time to the running window's notice."""
                    start = time.monotonic()
                    # Should it get as far as starting a node, it maps no port.
                    proc = s.start("-regtest", "-datadir=" + node.datadir, "-upnp=0", link)
                    status, _, _ = s.finish(proc)
                    ended = time.monotonic() - start
                    notice = notices.next(30)
                    self.assertIsNotNone(notice, "no notice from the running window")
                    self.assertTrue(notice.startswith("NOTIFY URI handling\tURI can not be parsed!"), notice)
                    return status, ended, time.monotonic() - start

                # Another network's address: the running window says it cannot take it.
                link = "quarnel:%s?amount=1.5&label=Shop" % MAIN_NET_ADDRESS
                status, ended, noticed = hand_over(link)
                self.assertEqual(status, 0)
                sys.stderr.write("second start with a link: ended after %.3f s, the running window's notice "
                                 "after %.3f s\n" % (ended, noticed))

                # A second start without a link is refused the data directory's lock; the running
                # window keeps its socket, and the next link still reaches it.
                refused = s.start("-datadir=" + node.datadir, "-splash=0", *LOCAL_ONLY)
                box = s.find_window("Quarnel - Error")
                self.assertIsNotNone(box, "no error box for the held data directory")
                s.press(box, "Return")
                status, _, _ = s.finish(refused)
                self.assertEqual(status, 1)
                self.assertTrue(os.path.exists(path))
                status, _, _ = hand_over("quarnel:" + MAIN_NET_ADDRESS)
                self.assertEqual(status, 0)

                # A local client that connects, sends two bytes and stays silent holds nothing
                # up: the tabs still answer Alt+1 to Alt+7, another start still hands its
                # link over, and the silent client is dropped after a bounded wait.
                silent = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                try:
                    silent.connect(path)
                    silent.sendall(b"\x00\x00")
                    tabs = (220, 440, 0, 0)
                    first = s.region(window, *tabs)
                    shown = first
                    for n in range(2, 8):
                        s.press(window, "alt+%d" % n)
                        seconds_until(lambda: s.region(window, *tabs) != shown, 5, "Alt+%d to switch the page" % n)
                        shown = s.region(window, *tabs)
                    s.press(window, "alt+1")
                    seconds_until(lambda: s.region(window, *tabs) == first, 5, "Alt+1 to switch back")
                    status, _, _ = hand_over("QUARNEL:" + MAIN_NET_ADDRESS)
                    self.assertEqual(status, 0)
                    silent.settimeout(10)
                    self.assertEqual(silent.recv(16), b"")
                finally:
                    silent.close()
                s.screenshot("after_links")
                self.assertTrue(node.running())
                self.assertEqual(self.finish_node(node, TERM), 0)
        finally:
            bus.kill()
            bus.wait()
            bus.stdout.close()


if __name__ == "__main__":
    qt_program.PROGRAM, qt_program.SCREENSHOTS, FAKE_NOTIFIER = sys.argv[1], sys.argv[2], sys.argv[3]
    import unittest
    unittest.main(argv=sys.argv[:1], verbosity=2)
