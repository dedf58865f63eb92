#!/usr/bin/env python3
"""The fixture tool writes the same chain, byte for byte, every time it is run with the
same arguments: its signatures (the spends of matured coinbases on the regression-test
network from block 121 on, the coinstakes and block signatures of the test network's
proof-of-stake blocks) take deterministic nonces."""

import filecmp
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "framework"))

from node import wait_until  # noqa: E402
from test_framework import NodeTestCase, main, program  # noqa: E402


class FixtureTest(NodeTestCase):
    def run_tool(self, args, out):
        done = subprocess.run([program("QUARNEL_FIXTURE")] + args + ["-out=" + out], capture_output=True, text=True,
                              timeout=600)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout

    def test_same_arguments_same_files(self):
        for args in (["-regtest", "-blocks=130"], ["-testnet", "-blocks=20"]):
            paths = [os.path.join(self.workdir, "%s-%d.dat" % (args[0][1:], n)) for n in (1, 2)]
            outputs = [self.run_tool(args, path) for path in paths]
            self.assertEqual(outputs[0], outputs[1], args)
            self.assertGreater(os.path.getsize(paths[0]), 0)
            self.assertTrue(filecmp.cmp(paths[0], paths[1], shallow=False), "%s: the two chains differ" % args)

        # And the chain is a valid one: a node imports it to its tip.
        path = os.path.join(self.workdir, "regtest-1.dat")
        tip = dict(item.split("=") for item in self.run_tool(["-regtest", "-blocks=130"], path).split())["tip"]
        node = self.start_node(["-loadblock=" + path, "-disablewallet"])
        wait_until(lambda: node.rpc.getblockcount() == 130, 120, "the import", interval=0.2)
        self.assertEqual(node.rpc.getbestblockhash(), tip)


if __name__ == "__main__":
    main()
