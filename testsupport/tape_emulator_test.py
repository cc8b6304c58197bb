#!/usr/bin/python3
# SPDX-FileCopyrightText: 2026 Halvorn tools team
# SPDX-License-Identifier: Apache-2.0
"""The tape emulator (tape_emulator.h names its parts): the st driver's rules through the calls
a program makes (os.open, os.read, os.write, ioctl, fsync), and the real dd, mt of mt-st, GNU
tar, cpio, od, cp, pax and mbuffer against it, as they run against a drive.

usage: tape_emulator_test.py EMULATOR_LIBRARY [unittest arguments]
"""

import fcntl
import os
import shutil
import stat
import subprocess
import sys
import unittest

from emulated_tape import FILEMARK
from tape_testsupport import (MTBSF, MTBSFM, MTBSR, MTCOMPRESSION, MTEOM, MTERASE, MTFSF, MTFSFM, MTFSR,
                              MTFSS, MTLOAD, MTLOCK, MTMKPART, MTNOP, MTOFFL, MTRESET, MTRETEN, MTREW,
                              MTSEEK, MTSETBLK, MTSETDENSITY, MTSETDRVBUFFER, MTSETPART, MTUNLOAD,
                              MTUNLOCK, MTWEOF, MTWEOFI, MT_ST_ASYNC_WRITES, MT_ST_BOOLEANS,
                              MT_ST_BUFFER_WRITES, MT_ST_CAN_BSR, MT_ST_FAST_MTEOM, MT_ST_READ_AHEAD,
                              MT_ST_SETBOOLEANS, MT_ST_SYSV, MT_ST_TWO_FM, RUN_LIMIT, TapeCase, attempt,
                              main, mtget, mtop, shape, status, tell)


def play(fd, ops):
    """Requests in short: "w" writes a record of one byte, "r" reads one, an operation code
    or (code, count) is MTIOCTOP."""
    for op in ops:
        if op == "w":
            os.write(fd, b"w")
        elif op == "r":
            os.read(fd, 10)
        else:
            mtop(fd, *(op if isinstance(op, tuple) else (op,)))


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
        self.assertEqual(attempt(os.write, fd, b"x" * 1000), "EINVAL", "writes are whole blocks")
        self.assertEqual(os.write(fd, data), 2048)
        self.assertEqual(status(fd)[1], 4)
        mtop(fd, MTREW)  # writes the file mark first
        # Reads of any count, through the driver's read-ahead buffer: what a read leaves of a
        # block, the next returns.
        self.assertEqual([os.read(fd, n) for n in (1000, 100)], [data[:1000], data[1000:1100]])
        # MTIOCGET and MTIOCPOS flush that buffer: the block a read began counts as read, and
        # its rest is gone.
        for ask, want in ((lambda: status(fd)[1], 3), (lambda: tell(fd), 3)):
            with self.subTest(ask=want):
                self.assertEqual(ask(), want)
        self.assertEqual(os.read(fd, 1000), data[1536:])  # stops at the file mark,
        self.assertEqual(os.read(fd, 512), b"")              # which the next read gives
        os.close(fd)
        state, entries = self.medium()
        self.assertEqual((state["blksize"], shape(entries)), (512, [512] * 4 + ["FM"]),
                         "a read was the last operation: no second file mark on close")
        self.assertEqual(b"".join(entries[:4]), data)

    def test_fixed_block_read_meeting_the_end_of_data(self):
        # Four blocks and no file mark after them.
        self.use(blksize=512)
        fd = os.open(self.tape, os.O_RDWR)
        os.write(fd, bytes(range(256)) * 8)
        mtop(fd, MTWEOF, 0)  # no file mark, and no automatic one at close
        mtop(fd, MTREW)
        self.assertEqual(len(os.read(fd, 700)), 700)
        # The next read meets the end of data after the rest of block 1 and blocks 2 and 3:
        # an error, and what it had read is lost; the block number is unknown.
        self.assertEqual(attempt(os.read, fd, 4096), "EIO")
        self.assertEqual((status(fd)[:2], tell(fd)), ((0, -1), 4))
        self.assertEqual(attempt(os.read, fd, 512), "EIO")
        # Right after a file mark the end of data gives 0 instead, once.
        mtop(fd, MTWEOF)
        mtop(fd, MTBSF)
        mtop(fd, MTFSF)
        self.assertEqual(os.read(fd, 512), b"")
        self.assertEqual(attempt(os.read, fd, 512), "EIO")
        os.close(fd)

    def test_positioning_and_status(self):
        self.write_tape([b"1" * 10, b"2" * 10], [b"3" * 10], [])
        fd = os.open(self.tape, os.O_RDONLY | os.O_NONBLOCK)
        mtop(fd, MTSETBLK, 512)
        steps = [  # operation, count, result, (file, block, bits) after it, tape block
            (MTFSF, 1, None, (1, 0, {"EOF", "ONLINE"}), 3),
            (MTFSF, 1, None, (2, 0, {"EOF", "ONLINE"}), 5),
            (MTBSF, 1, None, (1, -1, {"ONLINE"}), 4),   # before the mark: block number unknown
            (MTEOM, 1, None, (3, -1, {"EOD", "ONLINE"}), 6),  # the file number is known
            (MTFSF, 1, "EIO", (3, -1, {"EOD", "ONLINE"}), 6),
            (MTBSF, 9, "EIO", (0, 0, {"BOT", "ONLINE"}), 0),
            (MTFSF, 1, None, (1, 0, {"EOF", "ONLINE"}), 3),
            # Unloaded: the drive keeps the numbers, has no tape in place, and refuses
            # everything but loading (MTNOP too); it cannot tell its position.
            (MTOFFL, 1, None, (1, 0, {"EOF", "DR_OPEN"}), "EIO"),
            (MTNOP, 1, "ENOMEDIUM", (1, 0, {"EOF", "DR_OPEN"}), "EIO"),
            (MTFSF, 1, "ENOMEDIUM", (1, 0, {"EOF", "DR_OPEN"}), "EIO"),
            (MTOFFL, 1, "ENOMEDIUM", (1, 0, {"EOF", "DR_OPEN"}), "EIO"),
            (MTSEEK, 0, "EIO", (1, 0, {"EOF", "DR_OPEN"}), "EIO"),
            (MTCOMPRESSION, 1, "EIO", (1, 0, {"EOF", "DR_OPEN"}), "EIO"),
            (MTLOCK, 1, None, (1, 0, {"EOF", "DR_OPEN"}), "EIO"),
            (MTLOAD, 1, None, (0, 0, {"BOT", "ONLINE"}), 0),
        ]
        for op, count, want, after, block in steps:
            with self.subTest(op=op, count=count):
                self.assertEqual(attempt(mtop, fd, op, count), want)
                self.assertEqual(status(fd), after)
                self.assertEqual(attempt(tell, fd), block)
        mtop(fd, MTFSF)
        mtop(fd, MTUNLOAD)
        self.assertEqual([attempt(os.read, fd, 10), attempt(os.read, fd, 0)], ["ENOMEDIUM"] * 2)
        os.close(fd)
        self.assertEqual(attempt(os.open, self.tape, os.O_RDONLY), "ENOMEDIUM")
        # Opened without waiting, the empty drive knows neither position nor block size.
        fd = os.open(self.tape, os.O_RDWR | os.O_NONBLOCK)
        self.assertEqual((status(fd), mtget(fd)[2]), ((-1, -1, {"DR_OPEN"}), 0))
        self.assertEqual(attempt(os.write, fd, b"x"), "ENOMEDIUM")
        mtop(fd, MTLOAD)  # reads the drive's block size again
        self.assertEqual((status(fd), mtget(fd)[2]), ((0, 0, {"BOT", "ONLINE"}), 512))
        os.close(fd)

    def test_record_positioning(self):
        self.write_tape([b"0", b"1", b"2"], [b"3"])  # tape blocks 0 1 2 FM 3 FM, end of data 6
        fd = os.open(self.tape, os.O_RDWR)
        steps = [  # operation, count, result, (file, block) after it, tape block
            (MTFSR, 2, None, (0, 2), 2),
            (MTBSR, 5, "EIO", (0, 0), 0),      # the beginning of the tape
            (MTFSR, 5, "EIO", (1, 0), 4),      # a file mark: spaced over, counted
            (MTFSR, 1, None, (1, 1), 5),
            (MTBSR, 2, "EIO", (0, -1), 3),     # back over a file mark: block number unknown
            (MTFSF, 1, None, (1, 0), 4),
            (MTFSR, 3, "EIO", (2, 0), 6),
            (MTFSR, 1, "EIO", (2, 0), 6),      # the end of data
            # Counts reach the drive as 24-bit numbers: -1 is one the other way. The driver
            # still adds the count: MTFSF -1 leaves it at block 0 of the previous file.
            (MTFSF, -1, None, (1, 0), 5),
            (MTFSR, -1, None, (1, -1), 4),
            (MTBSR, -1, None, (1, -1), 5),
            (MTBSFM, 1, None, (1, 0), 4),      # back over a mark, then forward over it
            (MTFSFM, 1, None, (1, -1), 5),     # forward over a mark, then back over it
            (MTSEEK, 2, None, (-1, -1), 2),    # a seek loses the numbers but at block 0
            (MTSEEK, 0, None, (0, 0), 0),
            (MTSEEK, 7, "EIO", (-1, -1), 6),   # past the end of data
            (MTRETEN, 1, None, (0, 0), 0),
            (MTFSR, 1, None, (0, 1), 1),
            (MTFSF, 0, None, (0, 0), 1),       # spacing over no file mark: block 0
            (MTFSR, 1, None, (0, 1), 2),
            (MTWEOF, 0, None, (0, 0), 2),      # writing no file mark: block 0
            (MTSEEK, 4, None, (-1, -1), 4),
            (MTERASE, 1, None, (-1, -1), 4),   # the end of data is here now
        ]
        for op, count, want, after, block in steps:
            with self.subTest(op=op, count=count):
                self.assertEqual(attempt(mtop, fd, op, count), want)
                self.assertEqual((status(fd)[:2], tell(fd)), (after, block))
        os.close(fd)
        self.assertEqual(shape(self.medium()[1]), [1, 1, 1, "FM"])

    def test_operations_accepted_and_refused(self):
        fd = os.open(self.tape, os.O_RDWR)
        os.write(fd, b"r")
        cases = [  # operation, count, result
            (MTLOCK, 1, None), (MTUNLOCK, 1, None), (MTCOMPRESSION, 1, None),
            (MTSETDENSITY, 0x44, None), (MTWEOFI, 1, None), (MTNOP, 1, None),
            (MTSETPART, 1, "EINVAL"), (MTMKPART, 1, "EINVAL"),  # no partitions
            (MTFSS, 1, "EIO"),                                  # no setmarks
            (MTRESET, 1, "ENOSYS"), (99, 1, "ENOSYS"),         # no such operation
        ]
        for op, count, want in cases:
            with self.subTest(op=op):
                self.assertEqual(attempt(mtop, fd, op, count), want)
        calls = [  # another call on the tape, what it gives
            (lambda: fcntl.ioctl(fd, 0x5401, bytes(60)), "EINVAL"),  # TCGETS: not st's
            (lambda: os.fsync(fd), "EINVAL"), (lambda: os.fdatasync(fd), "EINVAL"),
        ]
        for call, want in calls:
            with self.subTest(want=want):
                self.assertEqual(attempt(call), want)
        self.assertEqual((mtget(fd)[2] >> 24, status(fd)[:2]), (0x44, (1, 0)))
        os.close(fd)
        self.assertEqual(shape(self.medium()[1]), [1, "FM"], "MTWEOFI wrote the mark")
        fd = os.open(self.tape, os.O_RDONLY)
        self.assertEqual([attempt(mtop, fd, op) for op in (MTWEOF, MTERASE)], ["EACCES"] * 2)
        os.close(fd)

    def test_drive_options(self):
        self.write_tape([b"a", b"b"], [b"c"])
        # Only root may set them: a process without CAP_SYS_ADMIN is refused (root drops it).
        drop = ["setpriv", "--bounding-set=-sys_admin"] if os.geteuid() == 0 else []
        done = self.run_tool(*drop, "mt", "-f", self.tape, "stsetoptions", "two-fm")
        self.assertIn("Operation not permitted", done.stderr)
        self.assertIn(("MTSETDRVBUFFER", MT_ST_SETBOOLEANS | MT_ST_TWO_FM, -1, "EPERM"), self.log())
        defaults = MT_ST_BUFFER_WRITES | MT_ST_ASYNC_WRITES | MT_ST_READ_AHEAD | MT_ST_CAN_BSR
        cases = [  # options, requests ("w" a write, "r" a read), the medium after close (None: as
                   # written), the tape block and the file number then
            (MT_ST_TWO_FM, ["w"], [1, "FM", "FM"], 2, 1),     # two file marks, the head between them
            (MT_ST_TWO_FM, ["w", MTREW], [1, "FM"], 0, 0),    # before moving: one
            (MT_ST_SYSV, ["r"], None, 3, 1),                  # a reading close spaces past the file
            (MT_ST_SYSV, ["r", "r", "r"], None, 3, 1),        # unless it has just read the mark
            (0, ["r"], None, 1, 0),                           # BSD: the tape stays
            (MT_ST_FAST_MTEOM, [MTEOM], None, 5, -1),         # to the end of data, files not counted
        ]
        for options, ops, want, block, fileno in cases:
            with self.subTest(options=options, ops=ops):
                fd = os.open(self.tape, os.O_RDWR)
                if attempt(mtop, fd, MTSETDRVBUFFER, MT_ST_BOOLEANS | defaults | options) == "EPERM":
                    os.close(fd)
                    self.skipTest("setting the driver's options needs CAP_SYS_ADMIN")
                mtop(fd, MTREW)
                play(fd, ops)
                os.close(fd)
                state, entries = self.medium()
                self.assertEqual((state["entry"], state["fileno"]), (block, fileno))
                if want is not None:
                    self.assertEqual(shape(entries), want)
                    self.write_tape([b"a", b"b"], [b"c"])

    def test_a_new_medium_starts_at_the_beginning(self):
        fd = os.open(self.tape, os.O_WRONLY)
        os.write(fd, b"x")
        mtop(fd, MTOFFL)
        os.close(fd)
        os.environ["HALVORN_TAPE_FILE"] = os.path.join(self.dir, "another")
        fd = os.open(self.tape, os.O_RDONLY)
        self.assertEqual(status(fd), (0, 0, {"BOT", "ONLINE"}))
        os.close(fd)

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
                    play(fd, ops)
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
                         (b"HVTAPE3\0", 1, 2, 0))
        self.assertEqual(entries, [b"abc", FILEMARK])


class ProgramsTest(TapeCase):
    """The real programs against the emulator, as they run against the driver: what they
    print, their status, and what is on the tape afterwards."""

    CASES = [  # name, shell commands, status, text (or texts) that the output holds, the medium after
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
        ("tar -r appends over the end of the archive, tar -t lists it",
         "tar -cf nst0 data/f1 && mt -f nst0 rewind && tar -rf nst0 data/f2 && mt -f nst0 rewind && "
         "tar -tf nst0", 0, "data/f1\ndata/f2\n", [10240] * 3 + ["FM"]),
        ("mt fsr, bsr, tell",
         "dd if=src of=nst0 bs=32k status=none && mt -f nst0 rewind && mt -f nst0 fsr 3 && "
         "mt -f nst0 bsr 1 && mt -f nst0 tell && mt -f nst0 status", 0,
         "At block 2.\nSCSI 2 tape drive:\nFile number=0, block number=2, partition=0.\n",
         [32768] * 8 + ["FM"]),
        ("mt fsr onto a file mark",
         "dd if=src of=nst0 bs=32k status=none && mt -f nst0 rewind && mt -f nst0 fsr 9; mt -f nst0 status",
         0, ("nst0: Input/output error\n", "File number=1, block number=0, partition=0.\n"),
         [32768] * 8 + ["FM"]),
        ("mt seek, erase",
         "dd if=src of=nst0 bs=32k status=none && mt -f nst0 seek 3 && mt -f nst0 erase && mt -f nst0 tell",
         0, "At block 3.\n", [32768] * 3),
        ("mt offline: status of the empty drive, a rewind refused",
         "dd if=small of=nst0 status=none && mt -f nst0 offline && mt -f nst0 status; mt -f nst0 rewind",
         1, "File number=-1, block number=-1, partition=0.\nTape block size 0 bytes. Density code 0x0 "
         "(default).\nSoft error count since last status=0\nGeneral status bits on (50000):\n DR_OPEN "
         "IM_REP_EN\nnst0: No medium found\n", [512, 488, "FM"]),
        ("pax reads in fixed-block mode",
         "mt -f nst0 setblk 512 && tar -cf nst0 data/f1 data/f2 && mt -f nst0 rewind && pax -f nst0", 0,
         "data/f1\ndata/f2\n", [512] * 60 + ["FM"]),
        ("pax in variable-block mode: its first read, of 8 bytes, is smaller than the record",
         "tar -cf nst0 data && mt -f nst0 rewind && pax -f nst0", 1,
         "pax: Failed read on archive volume 1: Cannot allocate memory\n", [10240] * 3 + ["FM"]),
        ("mbuffer writes and reads records of its block size",
         "tar -cf - data/f1 data/f2 | mbuffer -q -s 10240 -o nst0 && mt -f nst0 rewind && "
         "mbuffer -q -s 10240 -i nst0 | tar -tf -", 0, "data/f1\ndata/f2\n", [10240] * 3 + ["FM"]),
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
                for tool in ("pax", "mbuffer"):
                    if tool in script.split() and shutil.which(tool) is None:
                        self.skipTest(f"{tool} is missing (as root: scripts/bootstrap --check)")
                self.blank()
                done = subprocess.run(["bash", "-c", script], capture_output=True, text=True,
                                      timeout=RUN_LIMIT, cwd=self.dir, stdin=subprocess.DEVNULL)
                out = done.stdout + done.stderr
                self.assertEqual(done.returncode, code, out)
                for part in text if isinstance(text, tuple) else (text,):
                    self.assertIn(part, out)
                if after is not None:
                    self.assertEqual(shape(self.medium()[1]), after)


if __name__ == "__main__":
    main(__file__, ("mt", "dd", "stat", "tar", "cpio", "od", "cp"))
    unittest.main(verbosity=2)
