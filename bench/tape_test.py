#!/usr/bin/python3
# SPDX-FileCopyrightText: 2026 Halvorn tools team
# SPDX-License-Identifier: Apache-2.0
"""The tape path: bench_out, bench_in, bench_sweep, dd, mt of mt-st, GNU tar, cpio, od and cp
against the tape emulator of testsupport/, which makes FOLDER/nst0 a tape of the st driver.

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
MTIOCPOS = 0x80086D03
(MTFSF, MTBSF, MTWEOF, MTREW, MTOFFL, MTNOP, MTEOM, MTSETBLK,
 MTLOAD) = 1, 2, 5, 6, 7, 8, 12, 20, 30
BITS = (("EOF", 0x80000000), ("BOT", 0x40000000), ("EOT", 0x20000000), ("EOD", 0x08000000),
        ("ONLINE", 0x01000000), ("DR_OPEN", 0x00040000))
GMT_IM_REP_EN = 0x00010000


def pattern(length):
    """bench_out's block: the C library's rand() values from seed 1, one 32-bit word each."""
    libc = ctypes.CDLL(None)
    libc.srand(1)
    return struct.pack(f"<{length // 4}i", *(libc.rand() for _ in range(length // 4)))


def mtop(fd, op, count=1):
    fcntl.ioctl(fd, MTIOCTOP, struct.pack("hi", op, count))


def status(fd):
    """(file number, block number, the named status bits that are on). IM_REP_EN, which the
    driver sets with its default asynchronous writes, must be on too."""
    _, _, _, gstat, _, fileno, blkno = struct.unpack("lllllii", fcntl.ioctl(fd, MTIOCGET, bytes(48)))
    assert gstat & GMT_IM_REP_EN, hex(gstat)
    return fileno, blkno, {name for name, bit in BITS if gstat & bit}


def tell(fd):
    return struct.unpack("l", fcntl.ioctl(fd, MTIOCPOS, bytes(8)))[0]


def attempt(call, *args):
    """The call's result, or the name of the error it raised."""
    try:
        return call(*args)
    except OSError as e:
        return errno.errorcode[e.errno]


def shape(entries):
    """The medium in short: a record is its length, a file mark "FM"."""
    return ["FM" if e is FILEMARK else len(e) for e in entries]


class TapeCase(unittest.TestCase):
    minor, capacity, blksize = 128, None, None

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tape_test.", dir="/dev/shm" if os.access("/dev/shm", os.W_OK) else None)
        self.addCleanup(shutil.rmtree, self.dir)
        self.use(self.minor, self.capacity, self.blksize)

    def use(self, minor=128, capacity=None, blksize=None, **more):
        """Settings for this process (os.environ reaches the emulator) and its children."""
        for name in [n for n in os.environ if n.startswith("HALVORN_TAPE_")]:
            del os.environ[name]
        os.environ.update(emulated_tape.settings(LIBRARY, self.dir, minor, capacity=capacity, blksize=blksize, **more))
        self.tape = os.environ["HALVORN_TAPE_PATH"]

    def blank(self):
        """A new blank medium in the drive, and an empty log."""
        for name in ("HALVORN_TAPE_FILE", "HALVORN_TAPE_LOG"):
            if os.path.exists(os.environ[name]):
                os.unlink(os.environ[name])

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
    """The driver's rules themselves, through the calls a program makes."""

    def test_variable_block_records_file_marks_and_end_of_data(self):
        fd = os.open(self.tape, os.O_RDWR)
        self.assertEqual(status(fd), (0, 0, {"BOT", "ONLINE"}))
        self.assertEqual(attempt(os.read, fd, 100), "EIO", "a blank tape: no zero read")
        self.assertEqual(status(fd), (0, -1, {"ONLINE"}))
        mtop(fd, MTREW)
        for r in (b"a" * 100, b"b" * 5000, b"c" * 100):
            self.assertEqual(os.write(fd, r), len(r))
        mtop(fd, MTWEOF)
        self.assertEqual(status(fd), (1, 0, {"EOF", "ONLINE"}))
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
            (100, b"", (2, -1)),            # the end of data right after a file mark: 0,
            (100, "EIO", (2, -1)),          # then an error
        ]
        for request, want, where in reads:
            with self.subTest(request=request, want=want):
                self.assertEqual(attempt(os.read, fd, request), want)
                self.assertEqual(status(fd)[:2], where)
        self.assertEqual(status(fd)[2], {"EOD", "ONLINE"})
        self.assertEqual(attempt(os.write, fd, b"x"), "EBADF", "written through a read-only open")
        os.close(fd)
        # The driver keeps the end of data across opens: no zero read again.
        fd = os.open(self.tape, os.O_RDONLY)
        self.assertEqual(attempt(os.read, fd, 100), "EIO")
        mtop(fd, MTREW)
        mtop(fd, MTEOM)
        self.assertEqual(attempt(os.read, fd, 100), "EIO", "after MTEOM")
        os.close(fd)
        self.assertIn(("read", 4096, -1, "ENOMEM"), self.log())

    def test_fixed_block_mode(self):
        data = bytes(range(256)) * 8  # four blocks of 512
        fd = os.open(self.tape, os.O_RDWR)
        mtop(fd, MTSETBLK, 512)
        cases = [  # call, argument, result, block number after it
            (os.write, b"x" * 1000, "EINVAL", 0),  # writes are whole blocks
            (os.write, data, 2048, 4),
            (lambda f, n: mtop(f, MTREW), 0, None, 0),  # writes the file mark first
            # reads of any count, through the driver's read-ahead buffer
            (os.read, 1000, data[:1000], 1),
            (os.read, 100, data[1000:1100], 2),
            (os.read, 4096, data[1100:], 4),  # stops at the file mark
            (os.read, 512, b"", 0),           # which the next read gives
        ]
        for call, arg, want, blkno in cases:
            with self.subTest(call=call.__name__, arg=arg if isinstance(arg, int) else len(arg)):
                self.assertEqual(attempt(call, fd, arg), want)
                self.assertEqual(status(fd)[1], blkno)
        os.close(fd)
        state, entries = self.medium()
        self.assertEqual((state["blksize"], shape(entries)), (512, [512] * 4 + ["FM"]),
                         "a read was the last operation: no second file mark on close")
        self.assertEqual(b"".join(entries[:4]), data)

    def test_positioning_and_status(self):
        self.write_tape([b"1" * 10, b"2" * 10], [b"3" * 10], [])
        fd = os.open(self.tape, os.O_RDONLY | os.O_NONBLOCK)
        steps = [  # operation, count, result, (file, block, bits) after it, tape block
            (MTFSF, 1, None, (1, 0, {"EOF", "ONLINE"}), 3),
            (MTFSF, 1, None, (2, 0, {"EOF", "ONLINE"}), 5),
            (MTBSF, 1, None, (1, -1, {"ONLINE"}), 4),   # before the mark: block number unknown
            (MTEOM, 1, None, (3, -1, {"EOD", "ONLINE"}), 6),  # the file number is known
            (MTFSF, 1, "EIO", (3, -1, {"EOD", "ONLINE"}), 6),
            (MTBSF, 9, "EIO", (0, 0, {"BOT", "ONLINE"}), 0),
            (MTOFFL, 1, None, (0, 0, {"BOT", "DR_OPEN"}), 0),
            (MTFSF, 1, "EIO", (0, 0, {"BOT", "DR_OPEN"}), 0),  # no tape in place
            (MTLOAD, 1, None, (0, 0, {"BOT", "ONLINE"}), 0),
        ]
        for op, count, want, after, block in steps:
            with self.subTest(op=op, count=count):
                self.assertEqual(attempt(mtop, fd, op, count), want)
                self.assertEqual(status(fd), after)
                self.assertEqual(tell(fd), block)
        mtop(fd, MTOFFL)
        os.close(fd)
        self.assertEqual(attempt(os.open, self.tape, os.O_RDONLY), "ENOMEDIUM")

    def test_early_warning_then_the_physical_end(self):
        self.use(capacity=10000, early_warning=3000)  # the warning at 7000 bytes
        fd = os.open(self.tape, os.O_WRONLY)
        writes = [  # bytes, result, EOT or EOD after it
            (6000, 6000, set()),
            (2000, 2000, {"EOT"}),      # crosses the early warning: written
            (1000, "ENOSPC", {"EOD"}),  # the next is refused,
            (1000, 1000, {"EOT"}),      # the one after written (a trailer),
            (500, "ENOSPC", {"EOD"}),   # and so on, by turns,
            (2000, "ENOSPC", {"EOT"}),  # until the physical end
            (10, "ENOSPC", {"EOD"}),
        ]
        for n, want, bits in writes:
            with self.subTest(n=n, want=want):
                self.assertEqual(attempt(os.write, fd, b"w" * n), want)
                self.assertEqual(status(fd)[2] & {"EOT", "EOD"}, bits)
        os.close(fd)
        self.assertEqual(shape(self.medium()[1]), [6000, 2000, 1000, "FM"])
        # Reads after a refused write there: two of nothing, then an error; the last
        # operation before close was a read, so no file mark.
        self.blank()
        fd = os.open(self.tape, os.O_RDWR)
        self.assertEqual([attempt(os.write, fd, b"w" * n) for n in (6000, 2000, 1000)],
                         [6000, 2000, "ENOSPC"])
        self.assertEqual([attempt(os.read, fd, 100) for _ in range(3)], [b"", b"", "EIO"])
        os.close(fd)
        self.assertEqual(shape(self.medium()[1]), [6000, 2000])

    def test_file_marks_on_close_and_before_moving(self):
        cases = [  # minor, requests ("w" a write, "r" a read), the medium after close,
                   # the tape block the head is at
            (128, ["w"], [1, "FM"], 2),
            (128, ["w", MTNOP], [1, "FM"], 2),
            (128, ["w", (MTSETBLK, 0)], [1, "FM"], 2),
            (128, ["w", MTWEOF], [1, "FM"], 2),              # no second one on close
            (128, ["w", MTREW], [1, "FM"], 0),               # written before rewinding,
            (128, ["w", MTOFFL, MTLOAD], [1, "FM"], 0),
            (128, ["w", MTWEOF, "w", (MTBSF, 1)], [1, "FM", 1, "FM"], 1),  # before spacing back
            (128, ["w", MTEOM], [1], 1),                     # not before other moves
            (128, ["w", MTWEOF, MTREW, "r"], [1, "FM"], 1),  # nor after a read
            (0, ["w"], [1, "FM"], 0),                        # a rewinding minor: after the mark
            (0, ["w", MTWEOF, MTREW, "r"], [1, "FM"], 0),
        ]
        for minor, ops, want, block in cases:
            with self.subTest(minor=minor, ops=ops):
                self.use(minor=minor)
                self.blank()
                fd = os.open(self.tape, os.O_RDWR)
                copy = os.dup(fd)
                try:
                    for op in ops:
                        if op == "w":
                            os.write(fd, b"w")
                        elif op == "r":
                            os.read(fd, 1)
                        else:
                            mtop(fd, *(op if isinstance(op, tuple) else (op,)))
                    before = self.medium()
                    os.close(fd)
                    self.assertEqual(self.medium(), before, "a duplicate keeps the drive open")
                finally:
                    os.close(copy)
                state, entries = self.medium()
                self.assertEqual((shape(entries), state["entry"]), (want, block))

    def test_device_state(self):
        self.write_tape([b"first", b"second"])
        fd = os.open(self.tape, os.O_RDONLY)
        self.assertEqual(attempt(os.open, self.tape, os.O_RDONLY), "EBUSY")
        busy = self.run_tool("mt", "-f", self.tape, "status")
        self.assertIn("Device or resource busy", busy.stderr)
        self.assertEqual(os.lseek(fd, 12345, os.SEEK_SET), 0)  # a seek moves nothing
        self.assertEqual(os.read(fd, 100), b"first")
        os.close(fd)
        # A process that ends without closing the drive: the kernel closes it, so the
        # file mark after its write is there, and the drive is free.
        self.blank()
        killed = subprocess.run([sys.executable, "-c", "import os, signal\n"
                                 f"fd = os.open({self.tape!r}, os.O_WRONLY)\n"
                                 "os.write(fd, b'x' * 10)\nos.kill(os.getpid(), signal.SIGKILL)"])
        self.assertEqual(killed.returncode, -9)
        fd = os.open(self.tape, os.O_RDONLY)
        os.close(fd)
        self.assertEqual(shape(self.medium()[1]), [10, "FM"])

    def test_block_limits(self):
        self.use(block_limits="4,65536")
        fd = os.open(self.tape, os.O_RDWR)
        for call, arg, want in [(os.write, b"x" * 65537, "EINVAL"), (os.write, b"x" * 3, "EINVAL"),
                                (os.write, b"x" * 65536, 65536), (os.read, 70000, "EINVAL"),
                                (lambda f, n: mtop(f, MTSETBLK, n), 131072, "EINVAL"),
                                (lambda f, n: mtop(f, MTSETBLK, n), 1024, None)]:
            with self.subTest(arg=arg if isinstance(arg, int) else len(arg)):
                self.assertEqual(attempt(call, fd, arg), want)
        os.close(fd)

    def test_media_errors(self):
        self.write_tape([b"0", b"1", b"2"])
        self.use(read_error=1)
        fd = os.open(self.tape, os.O_RDONLY)
        self.assertEqual([attempt(os.read, fd, 10) for _ in range(3)], [b"0", "EIO", b"2"])
        self.assertEqual(status(fd)[:2], (0, -1), "after a medium error the block is unknown")
        os.close(fd)
        self.use(write_error=2)
        self.blank()
        fd = os.open(self.tape, os.O_WRONLY)
        self.assertEqual([attempt(os.write, fd, b"w") for _ in range(3)], [1, 1, "EIO"])
        self.use(close_error=1)
        self.assertEqual(attempt(os.close, fd), "EIO")  # the file mark could not be written
        self.assertEqual(shape(self.medium()[1]), [1, 1])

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

    def test_layout_is_the_emulators(self):
        # The reader builds its header from the library's own description.
        fd = os.open(self.tape, os.O_WRONLY)
        os.write(fd, b"abc")
        os.close(fd)
        state, entries = self.medium()
        self.assertEqual((state["magic"], state["fileno"], state["entry"], state["opener"]),
                         (b"HVTAPE2\0", 1, 2, 0))
        self.assertEqual(entries, [b"abc", FILEMARK])


class ProgramsTest(TapeCase):
    """The real programs against the emulator, as they run against the driver: what they
    print, their status, and what is on the tape afterwards."""

    CASES = [  # name, shell commands, status, text that the output holds, the medium after
        ("dd bs=", "dd if=src of=nst0 bs=32k status=none", 0, "", [32768] * 8 + ["FM"]),
        ("dd ibs= obs=", "dd if=src of=nst0 ibs=4k obs=10k status=none", 0, "",
         [10240] * 25 + [6144, "FM"]),
        ("dd conv=sync", "dd if=small of=nst0 bs=512 conv=sync status=none", 0, "",
         [512, 512, "FM"]),
        ("dd reads a record a read, to the file mark",
         "dd if=src of=nst0 bs=32k status=none && mt -f nst0 rewind && "
         "dd if=nst0 of=copy bs=64k && cmp src copy", 0, "0+8 records in", [32768] * 8 + ["FM"]),
        ("dd with a request smaller than the record",
         "dd if=src of=nst0 bs=32k status=none && mt -f nst0 rewind && dd if=nst0 of=copy bs=16k",
         1, "dd: error reading 'nst0': Cannot allocate memory", None),
        ("dd at the end of data, across opens",
         "dd if=small of=nst0 bs=1k status=none && mt -f nst0 rewind && "
         "dd if=nst0 of=copy bs=1k status=none && dd if=nst0 of=copy bs=1k status=none && "
         "dd if=nst0 of=copy bs=1k",
         1, "dd: error reading 'nst0': Input/output error", [1000, "FM"]),
        ("dd in fixed-block mode: any read count, whole-block writes",
         "mt -f nst0 setblk 512 && dd if=src of=nst0 bs=4k count=1 status=none && "
         "mt -f nst0 rewind && dd if=nst0 of=copy bs=1000 count=2 status=none && "
         "cmp -n 2000 src copy && dd if=small of=nst0 bs=1000", 1,
         "dd: error writing 'nst0': Invalid argument", [512] * 8 + ["FM"]),
        ("mt status of a blank tape", "mt -f nst0 status", 0,
         "File number=0, block number=0, partition=0.\nTape block size 0 bytes. Density code "
         "0x0 (default).\nSoft error count since last status=0\nGeneral status bits on "
         "(41010000):\n BOT ONLINE IM_REP_EN\n", []),
        ("mt status after a write", "dd if=small of=nst0 status=none && mt -f nst0 status", 0,
         "File number=1, block number=0, partition=0.\n", [512, 488, "FM"]),
        ("mt weof, rewind, fsf, tell",
         "dd if=small of=nst0 status=none && mt -f nst0 weof 2 && mt -f nst0 rewind && "
         "mt -f nst0 fsf 2 && mt -f nst0 tell && mt -f nst0 status", 0,
         "At block 4.\nSCSI 2 tape drive:\nFile number=2, block number=0, partition=0.\n"
         "Tape block size 0 bytes. Density code 0x0 (default).\nSoft error count since last "
         "status=0\nGeneral status bits on (81010000):\n EOF ONLINE IM_REP_EN\n",
         [512, 488, "FM", "FM", "FM"]),
        ("mt eod, bsf",
         "dd if=small of=nst0 status=none && mt -f nst0 weof 1 && mt -f nst0 rewind && "
         "mt -f nst0 eod && mt -f nst0 status && mt -f nst0 bsf 1 && mt -f nst0 status", 0,
         "File number=2, block number=-1, partition=0.\nTape block size 0 bytes. Density code "
         "0x0 (default).\nSoft error count since last status=0\nGeneral status bits on "
         "(9010000):\n EOD ONLINE IM_REP_EN\nSCSI 2 tape drive:\n"
         "File number=1, block number=-1, partition=0.\n", [512, 488, "FM", "FM"]),
        ("mt fsf past the end", "mt -f nst0 weof 1 && mt -f nst0 rewind && mt -f nst0 fsf 2", 2,
         "nst0: Input/output error", ["FM"]),
        ("mt setblk", "mt -f nst0 setblk 1024 && mt -f nst0 status", 0,
         "Tape block size 1024 bytes.", []),
        ("tar opens with creat()", "tar -cf nst0 data/f1 data/f2 && mt -f nst0 rewind && tar -tf nst0",
         0, "data/f1\ndata/f2\n", [10240] * 3 + ["FM"]),
        ("tar -b 64 through a redirection",
         "tar -b 64 -cf - data/f1 data/f2 > nst0 && mt -f nst0 rewind && tar -b 64 -tf - < nst0",
         0, "data/f1\ndata/f2\n", [32768, "FM"]),
        ("tar reading with a smaller blocking factor",
         "tar -b 64 -cf nst0 data && mt -f nst0 rewind && tar -b 20 -tf nst0", 2,
         "tar: nst0: Cannot read: Cannot allocate memory", [32768, "FM"]),
        ("cpio through redirections",
         "ls data/* | cpio -o -H newc > nst0 && mt -f nst0 rewind && cpio -it < nst0", 0,
         "data/f1\ndata/f2\n50 blocks\n", [512] * 50 + ["FM"]),
        ("cpio -O, -I with -B", "ls data/* | cpio -o -H newc -B -O nst0 && mt -f nst0 rewind && "
         "cpio -it -B -I nst0", 0, "data/f1\ndata/f2\n5 blocks\n", [5120] * 5 + ["FM"]),
        ("od reads through stdio", "dd if=small of=nst0 bs=1k status=none && mt -f nst0 rewind "
         "&& od -An -tx1 -w4 nst0 | head -1", 0, " 00 01 02 03\n", [1000, "FM"]),
        ("cp probes the target as a folder first", "cp data/f2 nst0", 0, "", [5000, "FM"]),
        ("the drive is busy while a shell holds it", "exec 3>nst0; mt -f nst0 status", 1,
         "nst0: Device or resource busy", []),
    ]

    def setUp(self):
        super().setUp()
        os.mkdir(os.path.join(self.dir, "data"))
        files = {"src": bytes(range(256)) * 1024, "small": bytes(range(200)) * 5,
                 "data/f1": b"1" * 20000, "data/f2": b"2" * 5000}
        for name, content in files.items():
            with open(os.path.join(self.dir, name), "wb") as f:
                f.write(content)

    def test_table(self):
        for name, script, code, text, after in self.CASES:
            with self.subTest(name):
                self.blank()
                done = subprocess.run(["bash", "-c", script], capture_output=True, text=True,
                                      timeout=RUN_LIMIT, cwd=self.dir, stdin=subprocess.DEVNULL)
                out = done.stdout + done.stderr
                self.assertEqual(done.returncode, code, out)
                self.assertIn(text, out)
                if after is not None:
                    self.assertEqual(shape(self.medium()[1]), after)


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
    TOOLS = os.path.abspath(sys.argv.pop(1))
    LIBRARY = os.path.abspath(sys.argv.pop(1))
    if os.environ.get("LD_PRELOAD") != LIBRARY:
        # Tools built with the address sanitizer accept a library preloaded before its runtime.
        asan = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "verify_asan_link_order=0"]))
        os.execve(sys.executable, [sys.executable, os.path.abspath(__file__), TOOLS, LIBRARY,
                                   *sys.argv[1:]],
                  dict(os.environ, LD_PRELOAD=LIBRARY, ASAN_OPTIONS=asan))
    for tool in ("mt", "dd", "stat", "tar", "cpio", "od", "cp"):
        if shutil.which(tool) is None:
            print(f"SKIP: {tool} is missing (as root: scripts/bootstrap --check)")
            sys.exit(77)
    unittest.main(verbosity=2)
