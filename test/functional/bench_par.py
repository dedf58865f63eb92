#!/usr/bin/env python3
"""Timed run, not a test: a signature-heavy regression-test chain imported from a file
and synchronised from a peer on loopback, each with one script thread (-par=1) and with
one per core (-par=0), in one run on one machine.

    QUARNELD=build/release/src/quarneld QUARNEL_FIXTURE=build/release/src/quarnel-fixture \\
        python3 test/functional/bench_par.py [blocks [inputs]]

The chain comes from quarnel-fixture -inputs: from coinbase maturity (120 blocks) on,
every block spends the outputs of a matured coinbase, <inputs> signed inputs (default
100) in transactions of ten. Each time runs from the process start to the log line of
the last new best block. The peer that serves the synchronisations is the node of the
last import. Every node listens and connects on 127.0.0.1 only and is stopped at the
end, also on failure."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "framework"))

from bench_sync import run_until  # noqa: E402
from node import Node  # noqa: E402
from test_framework import program  # noqa: E402

THREADS_RE = re.compile(r"Using (\d+) threads for script verification")


def threads(node):
    found = THREADS_RE.findall(node.read_log())
    return int(found[-1]) if found else 0


def main():
    blocks = int(sys.argv[1]) if len(sys.argv) > 1 else 600
    inputs = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    quarneld = program("QUARNELD")
    workdir = tempfile.mkdtemp(prefix="quarnel_bench_par_")
    nodes = []
    try:
        chain = os.path.join(workdir, "chain.dat")
        subprocess.run([program("QUARNEL_FIXTURE"), "-regtest", "-blocks=%d" % blocks, "-inputs=%d" % inputs,
                        "-out=" + chain], check=True, capture_output=True, timeout=1800)
        spends = max(0, blocks - 120) * inputs

        results = []
        server = None
        for par in (1, 0):
            importer = Node(quarneld, workdir, "import-par%d" % par)
            nodes.append(importer)
            seconds = run_until(importer, blocks, ["-loadblock=" + chain, "-par=%d" % par, "-staking=0"],
                                timeout=1800)
            results.append(("import", par, threads(importer), seconds))
            if server is not None:
                server.stop(timeout=120)
            server = importer
        for par in (1, 0):
            syncer = Node(quarneld, workdir, "sync-par%d" % par)
            nodes.append(syncer)
            seconds = run_until(syncer, blocks, ["-connect=127.0.0.1:%d" % server.p2p_port, "-par=%d" % par,
                                                 "-staking=0"], timeout=1800)
            results.append(("sync", par, threads(syncer), seconds))
            syncer.stop(timeout=120)

        print("blocks: %d, signed inputs: %d" % (blocks, spends))
        for what, par, nthreads, seconds in results:
            print("%-6s -par=%d (%2d threads): %7.2f s  %6.0f blocks/s  %7.0f inputs/s"
                  % (what, par, nthreads, seconds, blocks / seconds, spends / seconds))
        for what in ("import", "sync"):
            one = [r for r in results if r[0] == what and r[1] == 1][0]
            all_ = [r for r in results if r[0] == what and r[1] == 0][0]
            print("%-6s speed-up on %d threads: %.2f" % (what, all_[2], one[3] / all_[3]))
    finally:
        for node in nodes:
            if node.running():
                try:
                    node.stop(timeout=60)
                except AssertionError:
                    node.kill()
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
