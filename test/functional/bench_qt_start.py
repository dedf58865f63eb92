#!/usr/bin/env python3
"""Timed run, not a test: the desktop program's start, from exec to its main window shown,
against quarneld's start to "Done loading" on the same data directory, in one run on one
machine.

    QUARNELD=build/release/src/quarneld QUARNEL_FIXTURE=build/release/src/quarnel-fixture \\
        python3 test/functional/bench_qt_start.py [--runs N] [--blocks N] \\
        <quarnel-qt> [<another quarnel-qt> ...]

The data directory holds a fixture chain and the wallet it pays (one coinbase and, from
maturity on, one spend per block). Each program starts from a copy of it in turn, round
after round, so that a second quarnel-qt (an older build) is measured under the same load.
On an Xvfb display of its own the window counts as shown when the X server lists it as
viewable (a display, not QT_QPA_PLATFORM=offscreen, which hides the cost of fonts and of
the display connection).
Prints the median and the spread of each, wall time and the CPU time (user and system, all
threads) the process had used when its mark was seen, and the program's own breakdown of
its start-up (the "GUI start-up:" line of debug.log) where it writes one. Every node listens on
127.0.0.1 only and is stopped at the end, also on failure."""

import argparse
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "framework"))

from guitest import GuiSession  # noqa: E402
from node import Node  # noqa: E402
from test_framework import program  # noqa: E402

WINDOW_TITLE = "Quarnel - Wallet"
DONE = "init message: Done loading\n"
BREAKDOWN_RE = re.compile(r"GUI start-up: (.*)\n")
STEP_RE = re.compile(r"([a-z][a-z ]*?) (\d+) ms")


def wait_for(predicate, timeout, what, proc):
    started = time.monotonic()
    while not predicate():
        if proc.poll() is not None:
            raise RuntimeError("%s exited with %s" % (what, proc.returncode))
        if time.monotonic() - started > timeout:
            raise RuntimeError("timed out waiting for %s" % what)
        time.sleep(0.005)


CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """User and system time of the process and all its threads so far."""
    with open("/proc/%d/stat" % pid) as f:
        # The fields after the command name, which may hold spaces, in its parentheses.
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def stop(node):
    if node.running():
        try:
            node.stop(timeout=120)
        except AssertionError:
            node.kill()


def fresh_copy(source, node):
    """The node's data directory becomes a copy of source (without its logs)."""
    shutil.rmtree(node.datadir, ignore_errors=True)
    shutil.copytree(source, node.datadir, ignore=shutil.ignore_patterns("debug.log", "*.pid", ".lock"))


def time_daemon(node):
    mark = node.log_mark()
    started = time.monotonic()
    node.start()
    wait_for(lambda: DONE in node.read_log()[mark:], 300, "quarneld's Done loading", node.process)
    seconds = time.monotonic() - started
    cpu = cpu_seconds(node.process.pid)
    stop(node)
    return seconds, cpu, None


def time_desktop(node, session):
    mark = node.log_mark()
    started = time.monotonic()
    node.start(["-splash=1"], env=session.env())
    wait_for(lambda: session.find_window(WINDOW_TITLE, timeout=0), 300, "the main window", node.process)
    seconds = time.monotonic() - started
    cpu = cpu_seconds(node.process.pid)
    # The program's own breakdown comes just after the window is shown.
    deadline = time.monotonic() + 5
    found = None
    while found is None and time.monotonic() < deadline:
        found = BREAKDOWN_RE.search(node.read_log(), mark)
        if found is None:
            time.sleep(0.02)
    node.process.send_signal(signal.SIGTERM)
    node.wait_exit(timeout=120)
    steps = None
    if found:
        steps = {name: int(ms) for name, ms in STEP_RE.findall(found.group(1))}
    return seconds, cpu, steps


def describe(label, values, cpus):
    return "%-34s median %6.3f s  (min %.3f, max %.3f, %d runs); CPU median %.3f s (min %.3f, max %.3f)" % (
        label, statistics.median(values), min(values), max(values), len(values), statistics.median(cpus),
        min(cpus), max(cpus))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--blocks", type=int, default=500)
    parser.add_argument("programs", nargs="+")
    args = parser.parse_args()

    quarneld = program("QUARNELD")
    workdir = tempfile.mkdtemp(prefix="quarnel_bench_qt_start_")
    nodes = []
    try:
        chain = os.path.join(workdir, "chain.dat")
        wallet = os.path.join(workdir, "fixture-wallet.dat")
        subprocess.run([program("QUARNEL_FIXTURE"), "-regtest", "-blocks=%d" % args.blocks, "-out=" + chain,
                        "-wallet=" + wallet], check=True, capture_output=True, timeout=900)

        # The shared data directory: quarneld imports the chain into the fixture's wallet.
        source = Node(quarneld, workdir, "source")
        nodes.append(source)
        os.makedirs(source.netdir, exist_ok=True)
        shutil.copy(wallet, os.path.join(source.netdir, "wallet.dat"))
        source.start(["-loadblock=" + chain, "-staking=0"])
        source.wait_for_log("Loaded %d blocks from external file" % args.blocks, timeout=900)
        stop(source)

        daemon = Node(quarneld, workdir, "daemon")
        nodes.append(daemon)
        desktops = []
        for index, path in enumerate(args.programs):
            node = Node(path, workdir, "qt%d" % index)
            nodes.append(node)
            desktops.append(node)

        times = {"quarneld": []}
        cpus = {"quarneld": []}
        steps = {}
        for path in args.programs:
            times[path] = []
            cpus[path] = []
            steps[path] = {}
        load_before = os.getloadavg()
        with GuiSession(args.programs[0], None, "bench_qt_start") as session:
            for _ in range(args.runs):
                fresh_copy(source.datadir, daemon)
                daemon.start_args = []
                seconds, cpu, _ = time_daemon(daemon)
                times["quarneld"].append(seconds)
                cpus["quarneld"].append(cpu)
                for path, node in zip(args.programs, desktops):
                    fresh_copy(source.datadir, node)
                    seconds, cpu, breakdown = time_desktop(node, session)
                    times[path].append(seconds)
                    cpus[path].append(cpu)
                    for name, ms in (breakdown or {}).items():
                        steps[path].setdefault(name, []).append(ms)

        print("data directory: regtest, %d blocks, wallet of %d blocks' coins; display: Xvfb" %
              (args.blocks, args.blocks))
        print("load average (1, 5, 15 min) before: %s; after: %s" % (
            " ".join("%.2f" % load for load in load_before), " ".join("%.2f" % load for load in os.getloadavg())))
        print(describe("quarneld: exec to Done loading", times["quarneld"], cpus["quarneld"]))
        for path in args.programs:
            print(describe("quarnel-qt: exec to window shown", times[path], cpus[path]) + "  " + path)
            if steps[path]:
                print("    its own breakdown (median ms): " +
                      ", ".join("%s %d" % (name, statistics.median(ms)) for name, ms in steps[path].items()))
            print("    ratio to quarneld: %.1f" % (statistics.median(times[path]) /
                                                  statistics.median(times["quarneld"])))
    finally:
        for node in nodes:
            stop(node)
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
