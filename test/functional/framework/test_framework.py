"""The functional tests' base class: unittest test cases that start real quarneld
processes in a temporary directory.

Every node a test adds is stopped when the test ends, passed or failed (killed when it
does not stop); after a failure the nodes' standard error and the end of their debug.log
are printed and the directory is kept, otherwise it is removed. The programs come from
the environment (CTest sets them): QUARNELD and QUARNEL_FIXTURE.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from node import Node  # noqa: E402

LOG_TAIL_LINES = 80


def program(variable):
    path = os.environ.get(variable)
    if not path or not os.access(path, os.X_OK):
        raise unittest.SkipTest("%s does not name a program (CTest sets it)" % variable)
    return path


class NodeTestCase(unittest.TestCase):
    def setUp(self):
        self.quarneld = program("QUARNELD")
        self.workdir = tempfile.mkdtemp(prefix="quarnel_func_")
        self.nodes = []
        self.addCleanup(self._stop_nodes)

    def run(self, result=None):
        result = result if result is not None else self.defaultTestResult()
        before = len(result.failures) + len(result.errors)
        super().run(result)
        if not hasattr(self, "workdir"):
            return result
        if len(result.failures) + len(result.errors) > before:
            self._print_logs()
            sys.stderr.write("test directory kept: %s\n" % self.workdir)
        else:
            shutil.rmtree(self.workdir, ignore_errors=True)
        return result

    def add_node(self, name=None, network="regtest"):
        node = Node(self.quarneld, self.workdir, name or "node%d" % len(self.nodes), network)
        self.nodes.append(node)
        return node

    def start_node(self, extra_args=(), name=None, network="regtest"):
        node = self.add_node(name, network)
        node.start(extra_args)
        node.wait_ready()
        return node

    def run_quarneld(self, args, timeout=60):
        """Runs quarneld to its end (help, refused options, client mode); the
        CompletedProcess with text output."""
        return subprocess.run([self.quarneld] + list(args), stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, timeout=timeout)

    def make_fixture(self, blocks, out_name, network="regtest", extra_args=()):
        """Writes a fixture chain with the fixture tool; (path, tip hash)."""
        tool = program("QUARNEL_FIXTURE")
        path = os.path.join(self.workdir, out_name)
        done = subprocess.run([tool, "-" + network, "-blocks=%d" % blocks, "-out=" + path] + list(extra_args),
                              capture_output=True, text=True, timeout=600)
        self.assertEqual(done.returncode, 0, done.stderr)
        fields = dict(item.split("=") for item in done.stdout.split())
        self.assertEqual(int(fields["height"]), blocks)
        return path, fields["tip"]

    def _stop_nodes(self):
        for node in self.nodes:
            if node.running():
                try:
                    node.stop(timeout=30)
                except AssertionError:
                    node.kill()

    def _print_logs(self):
        for node in self.nodes:
            sys.stderr.write("---- %s: standard error\n%s" % (node.name, node.read_stderr()))
            lines = node.read_log().splitlines()[-LOG_TAIL_LINES:]
            sys.stderr.write("---- %s: end of %s\n%s\n" % (node.name, node.debug_log, "\n".join(lines)))


def main():
    unittest.main(verbosity=2)
