#!/usr/bin/env python3
"""Which program maps its port with UPnP when the user says nothing: the desktop program
does (its port-mapping thread starts), the headless one does not, and a desktop program
that does not listen does not either.

Port mapping discovers gateways by multicast, so every program here runs inside an empty
network namespace of its own (unshare -rn: only a loopback interface, which stays down);
the test is skipped where the system does not allow one. The programs write their logs
to the shared file system, which is all the test reads.

    upnp_defaults.py [path of quarnel-qt]     (QUARNELD from the environment)
"""

import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "framework"))

from guitest import GuiSession, check_no_sanitizer_report  # noqa: E402
from node import RPC_PASSWORD, RPC_USER, Node, wait_until  # noqa: E402
from test_framework import NodeTestCase, main  # noqa: E402

QT_PROGRAM = sys.argv.pop(1) if len(sys.argv) > 1 else None
THREAD_START = "upnp thread start\n"


def empty_namespace_allowed():
    unshare = shutil.which("unshare")
    if not unshare:
        return False
    done = subprocess.run([unshare, "-rn", "true"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return done.returncode == 0


class UpnpDefaultsTest(NodeTestCase):
    def setUp(self):
        super().setUp()
        if not empty_namespace_allowed():
            self.skipTest("this system does not allow an empty network namespace (unshare -rn)")

    def isolated_node(self, program, name, extra_args, env=None):
        """A node of program, started inside an empty network namespace; listening on
        127.0.0.1 there, with no -upnp unless extra_args give one."""
        node = Node(program, self.workdir, name)
        self.nodes.append(node)
        args = ["-regtest", "-datadir=" + node.datadir, "-bind=127.0.0.1:%d" % node.p2p_port,
                "-port=%d" % node.p2p_port, "-listen=1", "-connect=127.0.0.1:1", "-dnsseed=0",
                "-discover=0", "-rpcport=%d" % node.rpc_port, "-rpcuser=" + RPC_USER,
                "-rpcpassword=" + RPC_PASSWORD, "-rpcallowip=127.0.0.1"] + list(extra_args)
        # unshare starts the program in place of itself: the process is the node's.
        node.binary = shutil.which("unshare")
        node.start(["-rn", "--", program] + args, base=False, env=env)
        return node

    def desktop_session(self):
        """A display of its own (Xvfb, reached through its socket file, which the empty
        namespace does not hide) and a throw-away home."""
        session = GuiSession(QT_PROGRAM, self.workdir, self._testMethodName)
        session.__enter__()
        self.addCleanup(session.__exit__, None, None, None)
        return session

    def started(self, node):
        node.wait_for_log("init message: Done loading", timeout=180)

    def stopped(self, node):
        self.assertEqual(node.stop(timeout=120), 0)
        check_no_sanitizer_report(node.read_stderr())
        self.assertTrue(node.read_log().endswith("Shutdown : done\n"))
        return node.read_log()

    def test_headless_program_does_not_map(self):
        node = self.isolated_node(self.quarneld, "headless", [])
        self.started(node)
        log = self.stopped(node)
        self.assertNotIn(THREAD_START, log)

    def test_desktop_program_maps_unless_it_does_not_listen(self):
        if not QT_PROGRAM:
            self.skipTest("no desktop program given")
        session = self.desktop_session()
        mapping = self.isolated_node(QT_PROGRAM, "desktop", ["-splash=0"], env=session.env())
        self.started(mapping)
        # Discovery in an empty network finds no gateway within its two seconds.
        mapping.wait_for_log("No valid UPnP IGDs found\n", timeout=60)
        log = self.stopped(mapping)
        self.assertIn(THREAD_START, log)
        self.assertIn("upnp thread exit\n", log)

        quiet = self.isolated_node(QT_PROGRAM, "desktop-nolisten", ["-splash=0", "-listen=0"], env=session.env())
        self.started(quiet)
        log = self.stopped(quiet)
        self.assertIn("-listen=0 -> setting -upnp=0", log)
        self.assertNotIn(THREAD_START, log)


if __name__ == "__main__":
    main()
