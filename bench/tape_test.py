#!/usr/bin/python3
# SPDX-FileCopyrightText: 2026 Halvorn tools team
# SPDX-License-Identifier: Apache-2.0
"""The tape path of the bench tools: bench_out, bench_in and bench_sweep against the tape
emulator of testsupport/, which makes FOLDER/nst0 a tape of the st driver (its own tests are
testsupport/tape_emulator_test.py).

usage: tape_test.py TOOLS_DIR EMULATOR_LIBRARY [unittest arguments]
"""

import csv
import ctypes
import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testsupport"))
from emulated_tape import FILEMARK  # noqa: E402
from tape_testsupport import TapeCase, main  # noqa: E402

TOOLS = ""


def pattern(length):
    """bench_out's block: the C library's rand() values from seed 1, one 32-bit word each."""
    libc = ctypes.CDLL(None)
    libc.srand(1)
    return struct.pack(f"<{length // 4}i", *(libc.rand() for _ in range(length // 4)))


class ToolTest(TapeCase):
    """bench_out and bench_in on the tape."""

    def bench(self, tool, *args):
        return self.run_tool(os.path.join(TOOLS, tool), self.tape, *args)

    def test_bench_out_writes_one_record_a_block(self):
        cases = [  # amount, block size (KiB), records
            ("1", "64", 16),
            ("1", "3", 341),
        ]
        for amount, kib, count in cases:
            with self.subTest(amount=amount, block=kib):
                self.mt("rewind")
                since = len(self.log())
                done = self.bench("bench_out", amount, kib)
                self.assertEqual((done.returncode, done.stderr), (0, ""))
                blen = int(kib) * 1024
                self.assertEqual(self.medium()[1], [pattern(blen)] * count + [FILEMARK])
                self.assertEqual(self.log(since), [("open", 1, 3)] + [("write", blen, blen)] * count
                                 + [("close-filemark", 1, 0), ("close", 0, 0)])

    def test_bench_in_reads_one_record_a_read(self):
        block = pattern(65536)
        self.write_tape([block] * 16)
        cases = [  # block size (KiB), output, reads in the log
            ("64", "1024*1024*1=1048576   1024*64=65536\nNumberOfReads=16\n",
             [("read", 65536, 65536)] * 16),
            # a request larger than the record: the record, its length
            ("128", "1024*1024*1=1048576   1024*128=131072\n"
                    + "read(131072 bytes) returned 65536\n" * 8 + "NumberOfReads=8\n",
             [("read", 131072, 65536)] * 8),
        ]
        for kib, out, reads in cases:
            with self.subTest(block=kib):
                self.mt("rewind")
                if os.path.exists(os.path.join(self.dir, "copy")):
                    os.unlink(os.path.join(self.dir, "copy"))
                since = len(self.log())
                done = self.bench("bench_in", "1", kib, os.path.join(self.dir, "copy"))
                self.assertEqual((done.stdout, done.stderr, done.returncode), (out, "", 0))
                self.assertEqual([r for r in self.log(since) if r[0] == "read"], reads)
                with open(os.path.join(self.dir, "copy"), "rb") as f:
                    self.assertEqual(f.read(), block * (len(reads)))

    def test_bench_in_at_a_file_mark_and_a_record_longer_than_the_request(self):
        self.write_tape([b"a" * 65536] * 2, [b"b" * 65536] * 2, [b"c" * 131072])
        size = "1024*1024*1=1048576   1024*64=65536\n"
        cases = [  # output, error, reads in the log, file number after
            # at the file mark: the short-read line, and the transfer stops there
            (size + "read(65536 bytes) returned 0\nNumberOfReads=3\n", "",
             [65536, 65536, 0], 1),
            (size + "read(65536 bytes) returned 0\nNumberOfReads=3\n", "",
             [65536, 65536, 0], 2),
            # a record longer than the request: the read fails with ENOMEM, which is said
            (size + "NumberOfReads=0\n",
             "read error: Cannot allocate memory\n"
             "read error: the tape's block is larger than the 65536 bytes asked for\n",
             ["ENOMEM"], 2),
        ]
        for out, err, reads, fileno in cases:
            with self.subTest(reads=reads):
                since = len(self.log())
                done = self.bench("bench_in", "1", "64", os.path.join(self.dir, "copy"))
                self.assertEqual((done.stdout, done.stderr, done.returncode), (out, err, 0))
                self.assertEqual([r[2] if r[2] >= 0 else r[3] for r in self.log(since)
                                  if r[0] == "read"], reads)
                self.assertEqual(self.medium()[0]["fileno"], fileno)

        # Without a copy nothing is printed, and the stop at the file mark is the same.
        self.mt("rewind")
        done = self.bench("bench_in", "1", "64")
        self.assertEqual((done.stdout, done.stderr), (size, ""))
        self.assertEqual(self.medium()[0]["fileno"], 1)

    def test_bench_out_at_the_end_of_the_medium(self):
        cases = [  # settings, records written
            # the write that crosses the early warning (at 600000 - 200000) is written; the
            # next fails with ENOSPC, which ends the transfer
            (dict(capacity=600000, early_warning=200000), 7),
            # without an early warning, the physical end: a record that does not fit
            (dict(capacity=200000, early_warning=0), 3),
        ]
        for settings, count in cases:
            with self.subTest(**settings):
                self.use(**settings)
                self.blank()
                done = self.bench("bench_out", "1", "64")
                self.assertEqual((done.stdout, done.stderr, done.returncode),
                                 ("1024*1024*1=1048576   1024*64=65536\n",
                                  "write error: No space left on device\n", 0))
                self.assertEqual(self.medium()[1], [pattern(65536)] * count + [FILEMARK])
                self.assertEqual([r for r in self.log() if r[0] == "write"],
                                 [("write", 65536, 65536)] * count + [("write", 65536, -1, "ENOSPC")])

    def test_injected_faults(self):
        size = "1024*1024*1=1048576   1024*64=65536\n"
        block = pattern(65536)
        source = os.path.join(self.dir, "source")
        with open(source, "wb") as f:
            f.write(block * 16)
        copy = os.path.join(self.dir, "copy")
        cases = [  # settings, tool and arguments, output, error, reads or writes in the log,
                   # the medium after
            # a medium error at the sixth record: five reads counted, five blocks copied
            (dict(read_error=5), ["bench_in", self.tape, "1", "64", copy],
             size + "NumberOfReads=5\n", "read error: Input/output error\n",
             [65536] * 5 + ["EIO"], [block] * 16 + [FILEMARK]),
            # a medium error at the fourth write: three records, and the file mark on close
            (dict(write_error=3), ["bench_out", self.tape, "1", "64"],
             size, "write error: Input/output error\n",
             [65536] * 3 + ["EIO"], [block] * 3 + [FILEMARK]),
            # the driver reports at close that the file mark could not be written
            (dict(close_error=1), ["bench_out", self.tape, "1", "64"],
             size, "close error: Input/output error\n", [65536] * 16, [block] * 16),
            # the same for bench_in's copy, written to the tape
            (dict(close_error=1), ["bench_in", source, "1", "64", self.tape],
             size + "NumberOfReads=16\n", "close error: Input/output error\n",
             [65536] * 16, [block] * 16),
        ]
        for settings, argv, out, err, requests, after in cases:
            with self.subTest(argv[0], **settings):
                self.use()
                self.blank()
                if argv[0] == "bench_in" and argv[1] == self.tape:
                    self.write_tape([block] * 16)
                self.use(**settings)
                since = len(self.log())
                done = self.run_tool(os.path.join(TOOLS, argv[0]), *argv[1:])
                self.assertEqual((done.stdout, done.stderr, done.returncode), (out, err, 0))
                self.assertEqual([r[2] if r[2] >= 0 else r[3] for r in self.log(since)
                                  if r[0] in ("read", "write")], requests)
                self.assertEqual(self.medium()[1], after)
                if argv[-1] == copy:
                    with open(copy, "rb") as f:
                        self.assertEqual(f.read(), block * 5)


class SweepTest(TapeCase):
    """bench_sweep's tape sequence."""

    blksize = 512  # the drive starts in fixed-block mode: the sweep must set variable mode

    def sweep(self, *args):
        return self.run_tool(os.path.join(TOOLS, "bench_sweep"), self.tape, *args)

    def rows(self, out):
        with open(os.path.join(out, "sweep.csv"), newline="") as f:
            return list(csv.DictReader(f))

    def test_whole_sweep_then_read_only(self):
        out = os.path.join(self.dir, "out")
        done = self.sweep("--amount", "1", "--block-sizes", "4,64,1024", "--repeat", "2",
                          "--overwrite", "--out", out)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("is written from its beginning", done.stderr)
        log = [r for r in self.log() if r[0] not in ("open", "close", "stat", "fstat")]
        # The drive's block size read back (mt status), variable-block mode for the sweep, the
        # block size put back after it.
        want = [("MTIOCGET", 0, 0), ("MTSETBLK", 0, 0)]
        for _ in range(2):
            for kib in (4, 64, 1024):
                blen, n = kib * 1024, 1024 // kib
                want += [("MTREW", 1, 0)] + [("write", blen, blen)] * n
                want += [("close-filemark", 1, 0), ("MTWEOF", 1, 0)]
                want += [("MTREW", 1, 0)] + [("read", blen, blen)] * n
        want += [("MTREW", 1, 0), ("MTSETBLK", 512, 0)]
        self.assertEqual(log, want)
        # What the last write left: one record of the pattern, the driver's file mark on
        # close and mt's; the drive in its block size again, rewound.
        state, entries = self.medium()
        self.assertEqual(entries, [pattern(1048576), FILEMARK, FILEMARK])
        self.assertEqual((state["blksize"], state["entry"]), (512, 0))
        self.assertEqual([(r["round"], r["block_kib"], r["direction"]) for r in self.rows(out)],
                         [(n, b, op) for n in "12" for b in ("4", "64", "1024")
                          for op in ("write", "read")])

        # --read-only reads what the tape holds, and writes nothing on it
        since = len(self.log())
        done = self.sweep("--amount", "1", "--block-sizes", "1024", "--read-only", "--repeat", "1",
                          "--out", os.path.join(self.dir, "again"))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual([r for r in self.log(since) if r[0] not in ("open", "close", "stat", "fstat")],
                         [("MTIOCGET", 0, 0), ("MTSETBLK", 0, 0), ("MTREW", 1, 0),
                          ("read", 1048576, 1048576), ("MTREW", 1, 0), ("MTSETBLK", 512, 0)])
        self.assertEqual(self.medium()[1], entries)

    def test_end_of_medium_stops_the_sweep_and_keeps_what_was_measured(self):
        # 1 MiB in 3 KiB blocks is 341 records, 1047552 bytes, which the medium holds; in
        # 4 KiB blocks the 256th record no longer fits.
        self.use(capacity=1048000, blksize=512, early_warning=0)
        out = os.path.join(self.dir, "out")
        done = self.sweep("--amount", "1", "--block-sizes", "3,4", "--overwrite", "--out", out)
        self.assertEqual(done.returncode, 1)
        lines = done.stderr.splitlines()
        self.assertRegex(lines[1], r"^bench_sweep: stopped at block size 4 KiB \(write, round 1 of "
                                   r"3\): '\S+/bench_out \S+/nst0 1 4' reached the end of the tape "
                                   r"\(the medium is full\):$")
        self.assertEqual(lines[2:], ["1024*1024*1=1048576   1024*4=4096",
                                     "write error: No space left on device",
                                     f"bench_sweep: the 2 runs measured before it are in {out}/sweep.csv"])
        self.assertEqual([(r["round"], r["block_kib"], r["direction"]) for r in self.rows(out)],
                         [("1", "3", "write"), ("1", "3", "read")])
        self.assertIn("written: " + os.path.join(out, "sweep.csv"), done.stdout)
        state, entries = self.medium()
        self.assertEqual(entries, [pattern(4096)] * 255 + [FILEMARK])
        self.assertEqual(state["blksize"], 512, "the drive's block size not put back")

    def test_rewinding_device_refused(self):
        self.use(minor=0)
        cases = [  # the argument that says what the sweep does, the reason given
            ("--overwrite", "so the file mark after each write would land at the tape's beginning"),
            ("--read-only", "and the sweep places the tape itself between runs"),
        ]
        for which, reason in cases:
            with self.subTest(which=which):
                done = self.sweep("--amount", "1", "--block-sizes", "4", which, "--out",
                                  os.path.join(self.dir, "out"))
                self.assertEqual(done.returncode, 1)
                self.assertEqual(done.stderr, f"bench_sweep: {self.tape} rewinds on every close, "
                                 f"{reason}: give its non-rewinding device (/dev/nstN for /dev/stN)\n")
                self.assertFalse(os.path.exists(os.path.join(self.dir, "out")))
        self.assertEqual([r[0] for r in self.log()], ["stat", "stat"])


if __name__ == "__main__":
    (TOOLS,) = main(__file__, ("mt",))
    unittest.main(verbosity=2)
