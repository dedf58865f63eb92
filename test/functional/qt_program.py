#!/usr/bin/env python3
"""The desktop program as a user meets it, on a display of its own: the usage text, the
error boxes of a missing data directory and a broken configuration file (which stays as
it was), the main window by its title, -min, and an orderly exit on SIGTERM.

Usage: qt_program.py <quarnel-qt> <screenshot directory>"""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "framework"))

from guitest import TERM, GuiSession  # noqa: E402

PROGRAM = None
SCREENSHOTS = None


class QtProgramTest(unittest.TestCase):
    def session(self):
        return GuiSession(PROGRAM, SCREENSHOTS, self._testMethodName)

    def datadir(self):
        d = tempfile.mkdtemp(prefix="quarnel_qt_data_")
        self.addCleanup(shutil.rmtree, d, True)
        return d

    def test_help_prints_usage_and_exits_1(self):
        with self.session() as s:
            status, out, _ = s.finish(s.start("-?"))
        self.assertEqual(status, 1)
        self.assertIn("Usage:\n  quarnel-qt [command-line options]", out)
        self.assertIn("UI options:", out)

    def test_error_boxes_before_start_exit_1(self):
        datadir = self.datadir()
        conf = os.path.join(datadir, "quarnel.conf")
        broken = b"rpcuser=me\nthis line has no value\n"
        with open(conf, "wb") as f:
            f.write(broken)
        cases = [
            ("missing_datadir", ["-datadir=" + os.path.join(datadir, "nonexistent")]),
            ("broken_config", ["-datadir=" + datadir]),
        ]
        for label, args in cases:
            with self.subTest(label), self.session() as s:
                proc = s.start(*args)
                box = s.find_window("Quarnel")
                s.screenshot(label)
                self.assertIsNotNone(box, "no error box")
                s.press(box, "Return")
                status, _, _ = s.finish(proc)
                self.assertEqual(status, 1)
        with open(conf, "rb") as f:
            self.assertEqual(f.read(), broken)
        # Nothing was created beside the configuration file.
        self.assertEqual(os.listdir(datadir), ["quarnel.conf"])

    def test_window_then_sigterm_exits_0(self):
        for label, args, state in [("shown", ["-splash=0"], "Normal"), ("minimised", ["-min"], "Iconic")]:
            with self.subTest(label), self.session() as s:
                proc = s.start("-datadir=" + self.datadir(), *args)
                window = s.find_window("Quarnel - Wallet", visible=False)
                s.screenshot(label)
                self.assertIsNotNone(window, "no main window")
                self.assertEqual(s.initial_state(window), state)
                status, _, err = s.finish(proc, sig=TERM)
                self.assertEqual(status, 0, err)


if __name__ == "__main__":
    PROGRAM, SCREENSHOTS = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
