#!/usr/bin/env python3
"""Asking either program for help: -?, -h, -help and --help all print the usage text and
end the program (status 1, as -? always did) before anything else happens. Each run has
a throw-away HOME, XDG directories and working directory that must stay empty, and runs
under strace, which must see no socket made (no listening port, no DNS, no connection to
a display or to another instance). quarnel-qt answers alike with a display (Xvfb) and
without one.

Usage: help_requests.py [<quarnel-qt>]   (QUARNELD names the node program.)"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "framework"))

from guitest import GuiSession, check_no_sanitizer_report  # noqa: E402
from test_framework import program  # noqa: E402

QT_PROGRAM = None
DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")
HELP_FLAGS = ("-?", "-h", "-help", "--help")
NETWORK_CALLS = "socket,socketpair,bind,listen,connect,accept,accept4"


def tree(root):
    """Every path below root, relative to it."""
    found = []
    for directory, dirs, files in os.walk(root):
        for name in dirs + files:
            found.append(os.path.relpath(os.path.join(directory, name), root))
    return sorted(found)


class HelpRequestTest(unittest.TestCase):
    def setUp(self):
        self.quarneld = program("QUARNELD")
        if not shutil.which("strace"):
            self.fail("strace is missing (scripts/deps.sh installs it)")
        self.workdir = tempfile.mkdtemp(prefix="quarnel_help_")
        self.addCleanup(shutil.rmtree, self.workdir, True)

    def run_traced(self, argv, env=None):
        """Runs argv in an empty HOME and working directory under strace; (exit status,
        standard output, traced network calls). Fails when a file appeared."""
        home = tempfile.mkdtemp(dir=self.workdir)
        cwd = tempfile.mkdtemp(dir=self.workdir)
        for sub in ("config", "data", "cache"):
            os.makedirs(os.path.join(home, sub))
        before = tree(home)
        trace = os.path.join(self.workdir, "trace.txt")
        env = dict(env if env is not None else os.environ)
        env.update({"HOME": home, "XDG_CONFIG_HOME": os.path.join(home, "config"),
                    "XDG_DATA_HOME": os.path.join(home, "data"), "XDG_CACHE_HOME": os.path.join(home, "cache")})
        # The leak checker stops the world with ptrace, which strace already holds.
        env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS", ""), "detect_leaks=0"]))
        done = subprocess.run(["strace", "-f", "-qq", "-e", "trace=" + NETWORK_CALLS, "-o", trace] + argv,
                              cwd=cwd, env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        with open(trace) as f:
            calls = [line for line in f.read().splitlines() if "(" in line and "+++" not in line and "---" not in line]
        err = done.stderr.decode("utf-8", "replace")
        check_no_sanitizer_report(err)
        self.assertEqual(tree(home), before, "files appeared in HOME")
        self.assertEqual(tree(cwd), [], "files appeared in the working directory")
        return done.returncode, done.stdout.decode("utf-8", "replace"), err, calls

    def test_quarneld(self):
        with open(os.path.join(DATA, "quarneld-help.txt")) as f:
            expected = f.read()
        for flag in HELP_FLAGS:
            with self.subTest(flag=flag):
                status, out, err, calls = self.run_traced([self.quarneld, flag])
                self.assertEqual(status, 1, err)
                version = out.split("\n", 1)[0][len("Quarnel version "):]
                self.assertEqual(out, expected.replace("{VERSION}", version))
                self.assertEqual(err, "")
                self.assertEqual(calls, [])
        # Beside a network's options and before a command word the help still wins: no
        # node starts and no client call is made.
        status, out, err, calls = self.run_traced([self.quarneld, "-regtest", "-h", "getinfo"])
        self.assertEqual(status, 1, err)
        self.assertTrue(out.startswith("Quarnel version "))
        self.assertEqual(calls, [])

    def check_qt(self, env, label):
        outputs = set()
        for flag in HELP_FLAGS:
            with self.subTest(label=label, flag=flag):
                status, out, err, calls = self.run_traced([QT_PROGRAM, flag], env)
                self.assertEqual(status, 1, err)
                self.assertTrue(out.startswith("Quarnel-Qt version "), out[:200])
                self.assertIn("Usage:\n  quarnel-qt [command-line options]", out)
                self.assertIn("UI options:", out)
                self.assertIn("\n  -server ", out)
                self.assertNotIn("-daemon", out)
                self.assertEqual(calls, [])
                outputs.add(out)
        self.assertEqual(len(outputs), 1, "the flags print different texts")
        return outputs.pop()

    def test_quarnel_qt_without_and_with_a_display(self):
        if not QT_PROGRAM:
            self.skipTest("no quarnel-qt given")
        env = dict(os.environ)
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
            env.pop(name, None)
        without = self.check_qt(env, "no display")
        with GuiSession(QT_PROGRAM, self.workdir, "help") as session:
            with_display = self.check_qt(session.env(), "display")
        self.assertEqual(with_display, without)


if __name__ == "__main__":
    if len(sys.argv) > 1:
        QT_PROGRAM = sys.argv.pop(1)
    unittest.main(verbosity=2)
