# SPDX-FileCopyrightText: 2026 Halvorn tools team
# SPDX-License-Identifier: Apache-2.0
"""What the tape tests share (the emulator's own, testsupport/tape_emulator_test.py, and the
bench tools', bench/tape_test.py): a test case whose FOLDER/nst0 is a tape of the emulator,
the drive's ioctls, and the start of such a test program."""

import errno
import fcntl
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

import emulated_tape
from emulated_tape import FILEMARK

RUN_LIMIT = 120
LIBRARY = ""  # the emulator, set by main()

# <linux/mtio.h>
MTIOCTOP = 0x40086D01
MTIOCGET = 0x80306D02
MTIOCPOS = 0x80086D03
(MTRESET, MTFSF, MTBSF, MTFSR, MTBSR, MTWEOF, MTREW, MTOFFL, MTNOP, MTRETEN, MTBSFM, MTFSFM,
 MTEOM, MTERASE) = range(14)
(MTSETBLK, MTSETDENSITY, MTSEEK, MTTELL, MTSETDRVBUFFER, MTFSS, MTBSS, MTWSM, MTLOCK,
 MTUNLOCK, MTLOAD, MTUNLOAD, MTCOMPRESSION, MTSETPART, MTMKPART, MTWEOFI) = range(20, 36)
MT_ST_BOOLEANS, MT_ST_SETBOOLEANS = 0x10000000, 0x30000000
MT_ST_BUFFER_WRITES, MT_ST_ASYNC_WRITES, MT_ST_READ_AHEAD = 0x1, 0x2, 0x4
MT_ST_TWO_FM, MT_ST_FAST_MTEOM, MT_ST_CAN_BSR, MT_ST_SYSV = 0x10, 0x20, 0x100, 0x1000
BITS = (("EOF", 0x80000000), ("BOT", 0x40000000), ("EOT", 0x20000000), ("EOD", 0x08000000),
        ("ONLINE", 0x01000000), ("DR_OPEN", 0x00040000))
GMT_IM_REP_EN = 0x00010000


def mtop(fd, op, count=1):
    fcntl.ioctl(fd, MTIOCTOP, struct.pack("hi", op, count))


def mtget(fd):
    """(file number, block number, mt_dsreg, mt_gstat)."""
    _, _, dsreg, gstat, _, fileno, blkno = struct.unpack("lllllii", fcntl.ioctl(fd, MTIOCGET, bytes(48)))
    return fileno, blkno, dsreg, gstat


def status(fd):
    """(file number, block number, the named status bits that are on). IM_REP_EN, which the
    driver sets with its default asynchronous writes, must be on too."""
    fileno, blkno, _, gstat = mtget(fd)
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


def main(script, tools):
    """Runs the unittest program SCRIPT, started as "SCRIPT [ARGUMENT...] EMULATOR_LIBRARY
    [unittest arguments]", with the emulator preloaded into this process too (it starts
    itself again so), so that the emulator's rules are checked through os.open, os.read,
    os.write and ioctl; exits 77 when a program of TOOLS is missing. Returns the ARGUMENTs
    before the library."""
    global LIBRARY
    position = next(i for i, a in enumerate(sys.argv) if a.endswith(".so"))
    LIBRARY = os.path.abspath(sys.argv[position])
    before = [os.path.abspath(a) for a in sys.argv[1:position]]
    if os.environ.get("LD_PRELOAD") != LIBRARY:
        # Tools built with the address sanitizer accept a library preloaded before its runtime.
        asan = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "verify_asan_link_order=0"]))
        os.execve(sys.executable, [sys.executable, os.path.abspath(script), *sys.argv[1:]],
                  dict(os.environ, LD_PRELOAD=LIBRARY, ASAN_OPTIONS=asan))
    for tool in tools:
        if shutil.which(tool) is None:
            print(f"SKIP: {tool} is missing (as root: scripts/bootstrap --check)")
            sys.exit(77)
    del sys.argv[1:position + 1]
    return before
