#!/usr/bin/env python3
"""Timed run, not a test: a signature-heavy regression-test chain imported from a file
and synchronised from a peer on loopback, each with one script thread (-par=1) and with
one per core (-par=0), in one run on one machine.

    QUARNELD=build/release/src/quarneld QUARNEL_FIXTURE=build/release/src/quarnel-fixture \\
        python3 test/functional/bench_par.py [blocks [inputs [par ...]]]

The chain comes from quarnel-fixture -inputs: from coinbase maturity (120 blocks) on,
every block spends the outputs of a matured coinbase, <inputs> signed inputs (default
100) in transactions of ten. Each time runs from the process start to the log line of
the last new best block. The -par values default to 1 and 0 (one per core); the first is
the yardstick of the speed-ups. Beside each time stands the node's CPU time up to then
(every thread, from /proc): on a shared machine it tells whether the threads got cores. The peer that serves the synchronisations is the node of the
last import. Every node listens and connects on 127.0.0.1 only and is stopped at the
end, also on failure."""

import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "framework"))

from bench_sync import run_until, stop_all  # noqa: E402
from node import Node  # noqa: E402
from test_framework import program  # noqa: E402

THREADS_RE = re.compile(r"Using (\d+) threads for script verification")
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def threads(node):
    found = THREADS_RE.findall(node.read_log())
    return int(found[-1]) if found else 0


def cpu_seconds(node):
    """User and system CPU time of the running node, every thread counted."""
    with open("/proc/%d/stat" % node.process.pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def main():
    blocks = int(sys.argv[1]) if len(sys.argv) > 1 else 600
    inputs = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    pars = [int(a) for a in sys.argv[3:]] or [1, 0]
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
        for par in pars:
            importer = Node(quarneld, workdir, "import-par%d" % par)
            nodes.append(importer)
            seconds = run_until(importer, blocks, ["-loadblock=" + chain, "-par=%d" % par, "-staking=0"],
                                timeout=1800)
            results.append(("import", par, threads(importer), seconds, cpu_seconds(importer)))
            if server is not None:
                server.stop(timeout=120)
            server = importer
        for par in pars:
            syncer = Node(quarneld, workdir, "sync-par%d" % par)
            nodes.append(syncer)
            seconds = run_until(syncer, blocks, ["-connect=127.0.0.1:%d" % server.p2p_port, "-par=%d" % par,
                                                 "-staking=0"], timeout=1800)
            results.append(("sync", par, threads(syncer), seconds, cpu_seconds(syncer)))
            syncer.stop(timeout=120)

        print("blocks: %d, signed inputs: %d" % (blocks, spends))
        for what, par, nthreads, seconds, cpu in results:
            print("%-6s -par=%d (%2d threads): %7.2f s  %6.0f blocks/s  %7.0f inputs/s  cpu %7.2f s (%.2f cores)"
                  % (what, par, nthreads, seconds, blocks / seconds, spends / seconds, cpu, cpu / seconds))
        for what in ("import", "sync"):
            runs = [r for r in results if r[0] == what]
            for r in runs[1:]:
                print("%-6s speed-up on %d threads against %d: %.2f (cpu time %.2f of the first)"
                      % (what, r[2], runs[0][2], runs[0][3] / r[3], r[4] / runs[0][4]))
    finally:
        stop_all(nodes, workdir)


if __name__ == "__main__":
    main()
