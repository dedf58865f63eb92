#!/usr/bin/env python3
"""The wallet in quarneld's start-up and shutdown: a first start makes a new wallet file
with exactly its first records, the next starts keep it, and files made by hand with
Berkeley DB's loader give the loading statuses, their start-up texts and lose no record."""

import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "framework"))

import walletfile as wf  # noqa: E402
from test_framework import NodeTestCase, main  # noqa: E402

WALLET_FEATURE_LATEST = 60000
BESTBLOCK = wf.ser_string("bestblock")


def differences(expected, actual):
    """The types of the records missing, added or changed, one entry per record."""
    return sorted(str(wf.record_type(k)) for k in set(expected) | set(actual) if expected.get(k) != actual.get(k))


def first_start_wallet(test, name):
    """A node's first start on a new data directory, stopped by SIGTERM; (node, records)."""
    node = test.start_node(name=name)
    test.assertEqual(node.stop(), 0)
    path = os.path.join(node.netdir, "wallet.dat")
    test.assertTrue(wf.verify(path))
    return node, wf.dump(path)


class WalletStartupTest(NodeTestCase):
    def test_first_start_and_restarts(self):
        node, records = first_start_wallet(self, "first")
        self.assertEqual(wf.type_counts(records), {"version": 1, "minversion": 1, "key": 101, "keymeta": 101,
                                                   "pool": 100, "defaultkey": 1, "name": 1, "bestblock": 1})
        self.assertIn(wf.int_record("version", 160100), records)
        self.assertIn(wf.int_record("minversion", WALLET_FEATURE_LATEST), records)

        # 101 compressed keys, each with its metadata; the pool holds every key but the
        # default one, under 2..101.
        keys = [wf.Reader(k).bytes() for k, _ in wf.of_type(records, "key")]
        self.assertEqual(len(set(keys)), 101)
        for pubkey in keys:
            self.assertEqual((len(pubkey), pubkey[0] in (2, 3)), (33, True))
        self.assertEqual(sorted(wf.Reader(k).bytes() for k, _ in wf.of_type(records, "keymeta")), sorted(keys))
        pool = {struct.unpack("<q", k)[0]: wf.Reader(v[12:]).bytes() for k, v in wf.of_type(records, "pool")}
        self.assertEqual(sorted(pool), list(range(2, 102)))
        (_, default_value), = wf.of_type(records, "defaultkey")
        default_key = wf.Reader(default_value).bytes()
        self.assertEqual(sorted(list(pool.values()) + [default_key]), sorted(keys))
        # The default key's address with the empty label.
        (name_key, name_value), = wf.of_type(records, "name")
        self.assertEqual(wf.address_hash(wf.Reader(name_key).string()), wf.hash160(default_key))
        self.assertEqual(name_value, wf.ser_string(""))
        log = node.read_log()
        self.assertIn("Performing wallet upgrade to %d\n" % WALLET_FEATURE_LATEST, log)
        self.assertIn("setKeyPool.size() = 100\nmapWallet.size() = 0\nmapAddressBook.size() = 1\n", log)

        # The next start is no first run: the same keys, the same default key, nothing
        # upgraded.
        mark = node.log_mark()
        node.start()
        node.wait_ready()
        self.assertEqual(node.stop(), 0)
        log = node.read_log()[mark:]
        self.assertIn("Keys: 101 plaintext, 0 encrypted, 101 w/ metadata, 101 total\n", log)
        self.assertNotIn("wallet upgrade", log)
        self.assertIn("setKeyPool.size() = 100\n", log)
        again = wf.dump(os.path.join(node.netdir, "wallet.dat"))
        self.assertEqual(wf.of_type(again, "defaultkey"), wf.of_type(records, "defaultkey"))
        self.assertEqual(wf.of_type(again, "key"), wf.of_type(records, "key"))
        self.assertEqual(wf.type_counts(again), wf.type_counts(records))

    def test_wallet_disabled(self):
        node = self.start_node(["-disablewallet"])
        self.assertEqual(node.stop(), 0)
        log = node.read_log()
        self.assertIn("Wallet disabled!\n", log)
        self.assertNotIn("Verifying database integrity", log)
        self.assertFalse(os.path.exists(os.path.join(node.netdir, "wallet.dat")))
        self.assertFalse(os.path.exists(os.path.join(node.netdir, "database")))

    def test_hand_made_files(self):
        _, first = first_start_wallet(self, "base")
        # The wallet claims to have seen a block this node does not know: a node that
        # records its own best chain in a wallet changes this record.
        base = [(k, v) for k, v in first if k != BESTBLOCK] + \
            [(BESTBLOCK, struct.pack("<i", 160100) + wf.compact_size(1) + bytes(range(32)))]
        key_records = [(k, v) for k, v in base if wf.record_type(k) == "key"]
        key0, value0 = key_records[0]
        pubkey0 = wf.Reader(key0[4:]).bytes()

        def replaced(records, new):
            """records with those of new's keys replaced (or added)."""
            keys = {k for k, _ in new}
            return [(k, v) for k, v in records if k not in keys] + list(new)

        master_key = wf.ser_string(b"\x09" * 48) + wf.ser_string(b"\x01" * 8) + struct.pack("<II", 0, 25000) + \
            wf.ser_string(b"")
        txs = [wf.transaction(n) for n in range(3)]
        # Three transactions in time order with positions 0, none and 1.
        reorder = [wf.wallet_tx_record(txs[0], 1546400000, 0), wf.wallet_tx_record(txs[1], 1546400001, None),
                   wf.wallet_tx_record(txs[2], 1546400002, 1)]
        corrupt = "Error: Error loading wallet.dat: Wallet corrupted\n\n"
        cases = [
            # (name, records, extra options, stderr (None: the node runs), log text,
            #  None when the wallet did not load, so that its file must stay exactly as it
            #  was, else the records the load rewrites {key: new value})
            ("minversion above this version", replaced(base, [wf.int_record("minversion", 160101)]), [],
             "Error: Error loading wallet.dat: Wallet requires newer version of Quarnel\n\n", "", None),
            ("minversion of this version", replaced(base, [wf.int_record("minversion", 160100)]), [], None, "",
             {}),
            ("key with a wrong check hash", replaced(base, [(key0, value0[:-1] + bytes([value0[-1] ^ 1]))]), [],
             corrupt, "Error reading wallet database: CPubKey/CPrivKey corrupt\n", None),
            ("master key id twice",
             base + [(wf.ser_string("mkey") + struct.pack("<I", 1), master_key),
                     (wf.ser_string("mkey") + struct.pack("<I", 1) + b"\0", master_key)], [],
             corrupt, "Error reading wallet database: duplicate CMasterKey id 1\n", None),
            ("encrypted key after the plain keys",
             base + [(wf.ser_string("ckey") + wf.ser_string(pubkey0), wf.ser_string(b"\x07" * 48))], [],
             corrupt, "Error reading wallet database: LoadCryptedKey failed\n", None),
            ("transaction stored under another transaction's hash",
             base + [wf.wallet_tx_record(txs[0], 1546400000, 0, under_hash=wf.sha256d(txs[1]))], [],
             "Warning: Warning: error reading wallet.dat! All keys read correctly, but transaction data or "
             "address book entries might be missing or incorrect.\n", "mapWallet.size() = 0\n", {}),
            ("stale version", replaced(base, [wf.int_record("version", 10300)]), [], None, "nFileVersion = 300\n",
             dict([wf.int_record("version", 160100)])),
            ("positions 0, none, 1", base + reorder, [], None, "mapWallet.size() = 3\n",
             dict([wf.wallet_tx_record(txs[1], 1546400001, 1), wf.wallet_tx_record(txs[2], 1546400002, 2),
                   (wf.ser_string("orderposnext"), struct.pack("<q", 3))])),
            ("a wallet at 60000 allowed no further than 10500", base, ["-upgradewallet=10500"],
             "Error: Cannot downgrade wallet\n\n", "Allowing wallet upgrade up to 10500\n", {}),
        ]
        for i, (name, records, args, stderr, log_text, changed) in enumerate(cases):
            with self.subTest(name):
                node = self.add_node("hand%d" % i)
                os.makedirs(node.netdir)
                path = os.path.join(node.netdir, "wallet.dat")
                wf.load(path, records)
                before = wf.dump(path)
                node.start(args)
                if stderr is None or stderr.startswith("Warning:"):
                    node.wait_ready()
                    self.assertEqual(node.stop(), 0)
                    self.assertEqual(node.read_stderr(), stderr or "")
                else:
                    self.assertEqual(node.wait_exit(), 1)
                    self.assertEqual(node.read_stderr(), stderr)
                self.assertIn(log_text, node.read_log())
                after = dict(wf.dump(path))
                expected = dict(before)
                if changed is not None:
                    # Loaded: the node records its own best chain.
                    expected.update(changed)
                    after[BESTBLOCK] = expected[BESTBLOCK]
                self.assertEqual(differences(expected, after), [])


if __name__ == "__main__":
    main()
