#!/usr/bin/python3
# SPDX-FileCopyrightText: 2026 Halvorn tools team
# SPDX-License-Identifier: Apache-2.0
"""The tape path: bench_out, bench_in, bench_sweep, dd and mt of mt-st against the tape
emulator of testsupport/, which makes FOLDER/nst0 a tape of the st driver.

usage: tape_test.py TOOLS_DIR EMULATOR_LIBRARY [unittest arguments]
This process runs with the emulator preloaded too (it starts itself again so), so that the
emulator's own rules are checked through os.open, os.read, os.write and ioctl.
"""

import csv
import ctypes
import errno
import fcntl
import os
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testsupport"))
import emulated_tape  # noqa: E402
from emulated_tape import FILEMARK  # noqa: E402

TOOLS = ""
LIBRARY = ""
RUN_LIMIT = 120

# <linux/mtio.h>
MTIOCTOP = 0x40086D01
MTIOCGET = 0x80306D02
MTFSF, MTBSF, MTWEOF, MTREW, MTOFFL, MTEOM, MTSETBLK, MTLOAD = 1, 2, 5, 6, 7, 12, 20, 30
GMT_EOF, GMT_BOT, GMT_EOD, GMT_ONLINE, GMT_DR_OPEN = 0x80000000, 0x40000000, 0x08000000, 0x01000000, 0x00040000


def pattern(length):
    """bench_out's block: the C library's rand() values from seed 1, one 32-bit word each."""
    libc = ctypes.CDLL(None)
    libc.srand(1)
    return struct.pack(f"<{length // 4}i", *(libc.rand() for _ in range(length // 4)))


def mtop(fd, op, count=1):
    fcntl.ioctl(fd, MTIOCTOP, struct.pack("hi", op, count))


def status(fd):
    """(file number, block number, the named status bits that are on)."""
    _, _, _, gstat, _, fileno, blkno = struct.unpack("lllllii", fcntl.ioctl(fd, MTIOCGET, bytes(48)))
    bits = {name for name, bit in (("EOF", GMT_EOF), ("BOT", GMT_BOT), ("EOD", GMT_EOD),
                                   ("ONLINE", GMT_ONLINE), ("DR_OPEN", GMT_DR_OPEN))
            if gstat & bit}
    return fileno, blkno, bits


def attempt(call, *args):
    """The call's result, or the name of the error it raised."""
    try:
        return call(*args)
    except OSError as e:
        return errno.errorcode[e.errno]


class TapeCase(unittest.TestCase):
    minor, capacity, blksize = 128, None, None

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tape_test.", dir="/dev/shm" if os.access("/dev/shm", os.W_OK) else None)
        self.addCleanup(shutil.rmtree, self.dir)
        self.use(self.minor, self.capacity, self.blksize)

    def use(self, minor=128, capacity=None, blksize=None):
        """Settings for this process (os.environ reaches the emulator) and its children."""
        for name in [n for n in os.environ if n.startswith("HALVORN_TAPE_")]:
            del os.environ[name]
        os.environ.update(emulated_tape.settings(LIBRARY, self.dir, minor, capacity, blksize))
        self.tape = os.environ["HALVORN_TAPE_PATH"]

    def medium(self):
        return emulated_tape.medium(os.environ["HALVORN_TAPE_FILE"])

    def log(self, since=0):
        return emulated_tape.requests(os.environ["HALVORN_TAPE_LOG"])[since:]

    def run_tool(self, *argv):
        return subprocess.run([str(a) for a in argv], stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, timeout=RUN_LIMIT, cwd=self.dir)

    def mt(self, *words):
        done = self.run_tool("mt", "-f", self.tape, *words)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        return done.stdout

    def write_tape(self, *files):
        """Writes FILES (lists of records) from the beginning, a file mark after each."""
        fd = os.open(self.tape, os.O_WRONLY)
        mtop(fd, MTREW)
        for records in files:
            for r in records:
                self.assertEqual(os.write(fd, r), len(r))
            mtop(fd, MTWEOF)
        mtop(fd, MTREW)
        os.close(fd)


class EmulatorTest(TapeCase):
    """The st(4) rules themselves, through the calls a program makes."""

    def test_variable_block_records_file_marks_and_end_of_data(self):
        fd = os.open(self.tape, os.O_RDWR)
        self.assertEqual(status(fd), (0, 0, {"BOT", "EOD", "ONLINE"}))
        for r in (b"a" * 100, b"b" * 5000, b"c" * 100):
            self.assertEqual(os.write(fd, r), len(r))
        mtop(fd, MTWEOF)
        self.assertEqual(status(fd), (1, 0, {"EOF", "EOD", "ONLINE"}))
        os.write(fd, b"d" * 7)
        os.close(fd)  # the last operation was a write: the driver adds a file mark
        self.assertEqual(self.medium()[1],
                         [b"a" * 100, b"b" * 5000, b"c" * 100, FILEMARK, b"d" * 7, FILEMARK])
        self.assertEqual(self.medium()[0]["fileno"], 2, "no-rewind device: stays at the end")

        fd = os.open(self.tape, os.O_RDONLY)
        mtop(fd, MTREW)
        reads = [  # request, what it gives, file and block number after it
            (200, b"a" * 100, (0, 1)),      # a larger request: the record, its length
            (4096, "ENOMEM", (0, 2)),       # a smaller one: an error, the record passed
            (100, b"c" * 100, (0, 3)),
            (100, b"", (1, 0)),             # the file mark
            (100, b"d" * 7, (1, 1)),        # the next read goes on in the next file
            (100, b"", (2, 0)),
            (100, b"", (2, 0)),             # the end of data: a second read of nothing,
            (100, "EIO", (2, 0)),           # then an error
        ]
        for request, want, where in reads:
            with self.subTest(request=request, want=want):
                self.assertEqual(attempt(os.read, fd, request), want)
                self.assertEqual(status(fd)[:2], where)
        self.assertFalse(attempt(os.write, fd, b"x") == 1, "written through a read-only open")
        os.close(fd)
        self.assertIn(("read", 4096, -1, "ENOMEM"), self.log())
        self.assertIn(("write", 1, -1, "EBADF"), self.log())

    def test_fixed_block_mode(self):
        fd = os.open(self.tape, os.O_RDWR)
        mtop(fd, MTSETBLK, 512)
        cases = [  # call, argument, result
            (os.write, b"x" * 1000, "EINVAL"),
            (os.write, b"y" * 1024, 1024),
            (lambda f, n: mtop(f, MTREW), 0, None),
            (os.read, 1000, "EINVAL"),
            (os.read, 4096, b"y" * 1024),  # stops at the file mark, which the next read gives
            (os.read, 512, b""),
        ]
        for call, arg, want in cases:
            with self.subTest(call=call.__name__, arg=arg if isinstance(arg, int) else len(arg)):
                self.assertEqual(attempt(call, fd, arg), want)
        os.close(fd)
        state, entries = self.medium()
        self.assertEqual((state["blksize"], entries), (512, [b"y" * 512, b"y" * 512]),
                         "a read was the last operation: no file mark on close")

    def test_positioning_and_status(self):
        self.write_tape([b"1" * 10, b"2" * 10], [b"3" * 10], [])
        fd = os.open(self.tape, os.O_RDONLY)
        steps = [  # operation, count, result, (file, block, bits) after it
            (MTFSF, 1, None, (1, 0, {"EOF", "ONLINE"})),
            (MTFSF, 1, None, (2, 0, {"EOF", "ONLINE"})),
            (MTBSF, 1, None, (1, -1, {"ONLINE"})),   # before the mark: block number unknown
            (MTEOM, 1, None, (3, 0, {"EOF", "EOD", "ONLINE"})),
            (MTFSF, 1, "EIO", (3, 0, {"EOF", "EOD", "ONLINE"})),
            (MTBSF, 9, "EIO", (0, 0, {"BOT", "ONLINE"})),
            (MTOFFL, 1, None, (0, 0, {"DR_OPEN"})),
            (MTFSF, 1, "EIO", (0, 0, {"DR_OPEN"})),  # no tape in place
            (MTLOAD, 1, None, (0, 0, {"BOT", "ONLINE"})),
        ]
        for op, count, want, after in steps:
            with self.subTest(op=op, count=count):
                self.assertEqual(attempt(mtop, fd, op, count), want)
                self.assertEqual(status(fd), after)
        os.close(fd)

    def test_capacity(self):
        self.use(capacity=10000)
        fd = os.open(self.tape, os.O_WRONLY)
        self.assertEqual(os.write(fd, b"a" * 6000), 6000)
        self.assertEqual(attempt(os.write, fd, b"b" * 6000), "ENOSPC")
        self.assertEqual(os.write(fd, b"c" * 4000), 4000)
        os.close(fd)
        self.assertEqual(self.medium()[1], [b"a" * 6000, b"c" * 4000, FILEMARK])

    def test_close(self):
        cases = [  # minor, write before close, file mark added, rewound
            (128, True, True, False),
            (128, False, False, False),
            (0, True, True, True),
            (0, False, False, True),
        ]
        for minor, write, mark, rewound in cases:
            with self.subTest(minor=minor, write=write):
                self.use(minor=minor)
                for name in ("HALVORN_TAPE_FILE", "HALVORN_TAPE_LOG"):
                    if os.path.exists(os.environ[name]):
                        os.unlink(os.environ[name])
                fd = os.open(self.tape, os.O_WRONLY)
                os.write(fd, b"r")
                if not write:
                    mtop(fd, MTWEOF)
                copy = os.dup(fd)
                os.close(fd)  # a duplicate keeps it open: nothing happens yet
                self.assertEqual(len(self.medium()[1]), 2 if not write else 1)
                os.close(copy)
                state, entries = self.medium()
                self.assertEqual(entries, [b"r", FILEMARK])
                self.assertEqual(state["entry"] == 0, rewound)
                self.assertEqual(("close-filemark", 1, 0) in self.log(), mark)
                self.assertEqual(("close-rewind", 0, 0) in self.log(), rewound)

    def test_stat_answers_an_st_device(self):
        for minor, name in ((128, "nst0"), (0, "st0")):
            with self.subTest(device=name):
                self.use(minor=minor)
                fd = os.open(self.tape, os.O_RDONLY)
                for st in (os.stat(self.tape), os.lstat(self.tape), os.fstat(fd)):
                    self.assertTrue(stat.S_ISCHR(st.st_mode))
                    self.assertEqual((os.major(st.st_rdev), os.minor(st.st_rdev)), (9, minor))
                os.close(fd)
                # coreutils' stat asks with statx
                done = self.run_tool("stat", "-c", "%F %t %T", self.tape)
                self.assertEqual(done.stdout, f"character special file 9 {minor:x}\n", done.stderr)
        self.assertEqual(os.stat(self.dir).st_mode & 0o170000, 0o040000, "other paths untouched")

    def test_mt_and_dd(self):
        self.use(blksize=1024)
        self.assertIn("Tape block size 1024 bytes", self.mt("status"))
        self.mt("setblk", "0")
        source = os.path.join(self.dir, "source")
        with open(source, "wb") as f:
            f.write(bytes(range(256)) * 1024)
        for _ in range(2):  # two tape files of 8 records, each with its file mark from close
            done = self.run_tool("dd", f"if={source}", f"of={self.tape}", "bs=32k", "status=none")
            self.assertEqual(done.returncode, 0, done.stderr)
        shown = self.mt("status")
        self.assertIn("File number=2, block number=0", shown)
        self.assertIn("Tape block size 0 bytes", shown)
        self.assertRegex(shown, r"\n EOF EOD ONLINE")
        self.mt("rewind")
        self.mt("fsf", "1")
        self.assertIn("File number=1, block number=0", self.mt("status"))
        # dd reads one tape file: it stops at the file mark's read of nothing
        done = self.run_tool("dd", f"if={self.tape}", f"of={self.dir}/copy", "bs=64k", "status=none")
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(source, "rb") as a, open(f"{self.dir}/copy", "rb") as b:
            self.assertEqual(a.read(), b.read())
        self.assertIn("File number=2, block number=0", self.mt("status"))
        self.assertEqual(self.log().count(("read", 65536, 32768)), 8)
        self.mt("rewind")
        self.assertRegex(self.mt("status"), r"File number=0, block number=0.*\n(.*\n)* BOT ONLINE")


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
        self.use(capacity=200000)
        done = self.bench("bench_out", "1", "64")
        self.assertEqual(done.stdout, "1024*1024*1=1048576   1024*64=65536\n")
        self.assertEqual(done.stderr, "write error: No space left on device\n")
        self.assertEqual(done.returncode, 0)
        self.assertEqual(self.medium()[1], [pattern(65536)] * 3 + [FILEMARK])
        self.assertEqual([r for r in self.log() if r[0] == "write"],
                         [("write", 65536, 65536)] * 3 + [("write", 65536, -1, "ENOSPC")])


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
        self.use(capacity=1048000, blksize=512)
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
    TOOLS = os.path.abspath(sys.argv.pop(1))
    LIBRARY = os.path.abspath(sys.argv.pop(1))
    if os.environ.get("LD_PRELOAD") != LIBRARY:
        # Tools built with the address sanitizer accept a library preloaded before its runtime.
        asan = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "verify_asan_link_order=0"]))
        os.execve(sys.executable, [sys.executable, os.path.abspath(__file__), TOOLS, LIBRARY,
                                   *sys.argv[1:]],
                  dict(os.environ, LD_PRELOAD=LIBRARY, ASAN_OPTIONS=asan))
    for tool in ("mt", "dd", "stat"):
        if shutil.which(tool) is None:
            print(f"SKIP: {tool} is missing (as root: scripts/bootstrap --check)")
            sys.exit(77)
    unittest.main(verbosity=2)
