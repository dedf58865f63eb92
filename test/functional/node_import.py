#!/usr/bin/env python3
"""Importing fixture chains into a real node: -loadblock and bootstrap.dat, the chain
kept across restarts, and a damaged block file found by the start-up check, the chain
moved back below it and nothing else lost."""

import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "framework"))

from test_framework import NodeTestCase, main  # noqa: E402


class ImportTest(NodeTestCase):
    def wait_for_tip(self, node, tip, height, start=0):
        node.wait_for_log("SetBestChain: new best=%s  height=%d " % (tip, height), timeout=120, start=start)

    def restart(self, node, extra_args=()):
        self.assertEqual(node.stop(), 0)
        mark = node.log_mark()
        node.start(extra_args)
        node.wait_ready()
        return mark

    @staticmethod
    def script_workers(node):
        # Worker threads are named "quarnel-scriptch", cut to 15 characters by the kernel.
        count = 0
        tasks = "/proc/%d/task" % node.process.pid
        for task in os.listdir(tasks):
            try:
                with open(os.path.join(tasks, task, "comm")) as f:
                    count += f.read().strip().startswith("quarnel-script")
            except FileNotFoundError:
                pass
        return count

    def test_loadblock_and_restart(self):
        # Past the coinbase maturity, so the chain holds signed spends too.
        path, tip = self.make_fixture(125, "chain.dat")
        node = self.start_node(["-loadblock=" + path])
        self.wait_for_tip(node, tip, 125)
        node.wait_for_log("Loaded 125 blocks from external file")
        mark = self.restart(node)
        self.assertIn("nBestHeight = 125\n", node.read_log()[mark:])
        # The same file again changes nothing.
        mark = self.restart(node, ["-loadblock=" + path])
        node.wait_for_log("Loaded 0 blocks from external file", start=mark)
        self.assertEqual(node.best_height(), 125)

    def test_script_threads(self):
        # Blocks of 30 signed inputs each from maturity on, imported with script threads and
        # again on the node's own thread alone: the same chain either way.
        path, tip = self.make_fixture(124, "inputs.dat", extra_args=["-inputs=30"])
        for par, threads in (("4", 4), ("1", 1), ("99", 16)):
            with self.subTest(par=par):
                node = self.start_node(["-loadblock=" + path, "-par=" + par], name="par" + par)
                self.wait_for_tip(node, tip, 124)
                node.wait_for_log("Using %d threads for script verification" % threads)
                # The connecting thread is one of them: -par=1 starts no worker.
                self.assertEqual(self.script_workers(node), threads - 1)
                self.assertEqual(node.stop(), 0)
                # Shutdown ended and joined every worker before it finished.
                log = node.read_log()
                done = log.rindex("Shutdown : done")
                self.assertEqual(log.count("scriptch thread exit", 0, done), threads - 1)

    def test_bootstrap_dat(self):
        for network, blocks in (("regtest", 20), ("testnet", 10)):
            with self.subTest(network=network):
                path, tip = self.make_fixture(blocks, network + ".dat", network)
                node = self.add_node("bootstrap-" + network, network)
                os.makedirs(node.netdir)
                shutil.copy(path, os.path.join(node.netdir, "bootstrap.dat"))
                node.start()
                node.wait_ready()
                self.wait_for_tip(node, tip, blocks)
                # Imported once: renamed, so that the next start does not read it again.
                node.wait_for_log("Loaded %d blocks from external file" % blocks)
                self.assertFalse(os.path.exists(os.path.join(node.netdir, "bootstrap.dat")))
                self.assertTrue(os.path.exists(os.path.join(node.netdir, "bootstrap.dat.old")))
                node.stop()

    def test_damaged_block_file(self):
        path, tip = self.make_fixture(30, "chain.dat")
        node = self.start_node(["-loadblock=" + path])
        self.wait_for_tip(node, tip, 30)
        self.assertEqual(node.stop(), 0)
        # The last record of the node's block file is the tip; its last transaction's lock
        # time sits just before the block's (empty) signature: a changed byte there breaks
        # the merkle root.
        blockfile = os.path.join(node.netdir, "blk0001.dat")
        with open(blockfile, "r+b") as f:
            f.seek(-3, os.SEEK_END)
            byte = f.read(1)
            f.seek(-3, os.SEEK_END)
            f.write(bytes([byte[0] ^ 0x5A]))
        mark = node.log_mark()
        node.start()
        node.wait_ready()
        log = node.read_log()[mark:]
        self.assertIn("LoadBlockIndex() : *** found bad block at 30, hash=%s\n" % tip, log)
        self.assertIn("LoadBlockIndex() : *** moving best chain pointer back to block 29\n", log)
        self.assertIn("nBestHeight = 29\n", log)
        # Moved back once; the next start finds the chain below intact.
        mark = self.restart(node)
        self.assertIn("nBestHeight = 29\n", node.read_log()[mark:])
        self.assertNotIn("found bad block", node.read_log()[mark:])


if __name__ == "__main__":
    main()
