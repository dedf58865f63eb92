#!/usr/bin/env python3
"""Timed run, not a test: synchronising a fixture chain from a peer on loopback against
importing the same blocks from a file, in one run on one machine.

    QUARNELD=build/release/src/quarneld QUARNEL_FIXTURE=build/release/src/quarnel-fixture \\
        python3 test/functional/bench_sync.py [blocks]

Prints blocks per second of both, their ratio and the peak resident memory (VmHWM) of
the syncing node. Each time runs from the process start to the log line of the last new
best block, so both include the same start-up. Every node listens and connects on
127.0.0.1 only and is stopped at the end, also on failure."""

import os
import re
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "framework"))

from node import Node  # noqa: E402
from test_framework import program  # noqa: E402

import subprocess  # noqa: E402

BEST_RE = re.compile(r"SetBestChain: new best=[0-9a-f]{64}  height=(\d+) ")


def height(node):
    found = BEST_RE.findall(node.read_log())
    return int(found[-1]) if found else -1


def peak_rss_kib(node):
    with open("/proc/%d/status" % node.process.pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def run_until(node, blocks, args, timeout=900):
    started = time.time()
    node.start(args)
    while height(node) < blocks:
        if not node.running():
            raise RuntimeError("%s exited:\n%s" % (node.name, node.read_stderr()))
        if time.time() - started > timeout:
            raise RuntimeError("%s reached only %d blocks" % (node.name, height(node)))
        time.sleep(0.02)
    return time.time() - started


def stop_all(nodes, workdir):
    """Stops every node still running (killing one that will not stop) and removes the
    bench's directory."""
    for node in nodes:
        if node.running():
            try:
                node.stop(timeout=60)
            except AssertionError:
                node.kill()
    shutil.rmtree(workdir, ignore_errors=True)


def main():
    blocks = int(sys.argv[1]) if len(sys.argv) > 1 else 2000
    quarneld = program("QUARNELD")
    workdir = tempfile.mkdtemp(prefix="quarnel_bench_sync_")
    nodes = []
    try:
        chain = os.path.join(workdir, "chain.dat")
        subprocess.run([program("QUARNEL_FIXTURE"), "-regtest", "-blocks=%d" % blocks, "-out=" + chain],
                       check=True, capture_output=True, timeout=900)

        importer = Node(quarneld, workdir, "importer")
        nodes.append(importer)
        import_seconds = run_until(importer, blocks, ["-loadblock=" + chain])

        syncer = Node(quarneld, workdir, "syncer")
        nodes.append(syncer)
        sync_seconds = run_until(syncer, blocks, ["-connect=127.0.0.1:%d" % importer.p2p_port])
        peak = peak_rss_kib(syncer)

        print("blocks:                 %d" % blocks)
        print("import from file:       %.2f s  (%.0f blocks/s)" % (import_seconds, blocks / import_seconds))
        print("sync from a peer:       %.2f s  (%.0f blocks/s)" % (sync_seconds, blocks / sync_seconds))
        print("sync / import:          %.2f  (target <= 1.25)" % (sync_seconds / import_seconds))
        print("syncing node peak RSS:  %.1f MiB" % (peak / 1024.0))
    finally:
        stop_all(nodes, workdir)


if __name__ == "__main__":
    main()
