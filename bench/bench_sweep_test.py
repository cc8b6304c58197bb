#!/usr/bin/python3
# SPDX-FileCopyrightText: 2026 Halvorn tools team
# SPDX-License-Identifier: Apache-2.0
"""bench_sweep against the built bench_out and bench_in, on a tmpfs folder.

usage: bench_sweep_test.py BENCH_SWEEP [SweepTest | DeviceTest]
DeviceTest makes st device nodes with mknod and needs root; it exits 77 (skipped) otherwise,
and where a tape drive is attached.
"""

import csv
import importlib.machinery
import importlib.util
import os
import pty
import resource
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time
import types
import unittest
import xml.etree.ElementTree as ET
import zlib

SWEEP = ""
PATTERN = bytes.fromhex("67458b6bc6237b32")  # how every bench_out block begins
RUN_LIMIT = 60


def load_sweep():
    loader = importlib.machinery.SourceFileLoader("bench_sweep", SWEEP)
    module_spec = importlib.util.spec_from_loader("bench_sweep", loader)
    module = importlib.util.module_from_spec(module_spec)
    loader.exec_module(module)
    return module


def scratch_root():
    """A tmpfs folder: /dev/shm where there is one, else the temporary folder."""
    return "/dev/shm" if os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK) else None


def contents(path):
    with open(path, "rb") as f:
        return f.read()


def png_size(path):
    """(width, height) of a well-formed PNG: signature, IHDR first, IEND last, every CRC right."""
    data = contents(path)
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "no PNG signature"
    pos, kinds = 8, []
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        (crc,) = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        assert zlib.crc32(kind + body) == crc, f"bad CRC in chunk {kind}"
        kinds.append(kind)
        if kind == b"IHDR":
            size = struct.unpack(">II", body[:8])
        pos += 12 + length
    assert kinds[0] == b"IHDR" and kinds[-1] == b"IEND" and b"IDAT" in kinds, kinds
    return size


class SweepTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="bench_sweep_test.", dir=scratch_root())
        self.addCleanup(shutil.rmtree, self.dir)
        self.target = os.path.join(self.dir, "target")
        os.mkdir(self.target)
        self.out = os.path.join(self.dir, "out")

    def sweep(self, *args, env=None, cwd=None):
        return subprocess.run([SWEEP, *args], stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, timeout=RUN_LIMIT, env=env, cwd=cwd)

    def assertNoScratch(self):
        self.assertEqual(os.listdir(self.target), [], "scratch file left behind")

    def read_csv(self):
        with open(os.path.join(self.out, "sweep.csv"), newline="") as f:
            return list(csv.DictReader(f))

    def test_sweeps_write_read_and_draw(self):
        blocks = ["4", "64", "2048"]
        data = os.path.join(self.dir, "data")
        with open(data, "wb") as f:
            f.write(PATTERN * (3 << 18))  # 6 MiB, more than a run reads
        before = contents(data)
        cases = [  # arguments, target, measured operations
            ([], self.target, ("write", "read")),
            (["--write-only"], self.target, ("write",)),
            (["--read-only"], data, ("read",)),
        ]
        for extra, target, measured in cases:
            with self.subTest(extra=extra):
                shutil.rmtree(self.out, ignore_errors=True)
                done = self.sweep(target, "--amount", "2", "--block-sizes", ",".join(blocks[::-1]),
                                  "--out", self.out, *extra)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(done.stderr, "", "nothing on standard error when it is no terminal")
                rows = self.read_csv()
                self.assertEqual([r["block_kib"] for r in rows], blocks)
                self.assertEqual({r["bytes"] for r in rows}, {"2097152"})
                for r in rows:
                    for op in ("write", "read"):
                        if op in measured:
                            seconds, mb = float(r[f"{op}_seconds"]), float(r[f"{op}_mb_per_s"])
                            self.assertGreater(seconds, 0)
                            # The CSV gives microseconds: the rate agrees to its rounding.
                            self.assertAlmostEqual(mb * seconds * 1e6 / 2097152, 1, delta=0.002)
                        else:
                            self.assertEqual((r[f"{op}_seconds"], r[f"{op}_mb_per_s"]), ("", ""))
                lines = done.stdout.splitlines()
                self.assertIn("block KiB   write MB/s   read MB/s", lines)
                self.assertIn("10^6 bytes", done.stdout)
                table = [l.split() for l in lines if l.split() and l.split()[0] in blocks]
                self.assertEqual([t[0] for t in table], blocks)
                for t in table:
                    self.assertEqual([c == "-" for c in t[1:]],
                                     [op not in measured for op in ("write", "read")])
                width, height = png_size(os.path.join(self.out, "sweep.png"))
                self.assertGreater(width * height, 0)
                svg = ET.parse(os.path.join(self.out, "sweep.svg")).getroot()
                self.assertEqual(svg.tag, "{http://www.w3.org/2000/svg}svg")
                self.assertNoScratch()
        self.assertEqual(contents(data), before, "--read-only changed the file")

    def test_without_matplotlib_table_and_csv(self):
        hide = os.path.join(self.dir, "hide")
        os.makedirs(os.path.join(hide, "matplotlib"))
        with open(os.path.join(hide, "matplotlib", "__init__.py"), "w") as f:
            f.write("raise ImportError('hidden by the test')\n")
        env = dict(os.environ, PYTHONPATH=hide)
        # Of the default block sizes, those that 1 MiB holds; the results in a new folder
        # named after the date and time.
        os.mkdir(self.out)
        done = self.sweep(self.target, "--amount", "1", env=env, cwd=self.out)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)
        self.assertIn("matplotlib", done.stderr)
        [made] = os.listdir(self.out)
        self.assertRegex(made, r"^sweep-\d{8}-\d{6}$")
        self.out = os.path.join(self.out, made)
        self.assertEqual(sorted(os.listdir(self.out)), ["sweep.csv"])
        self.assertEqual([r["block_kib"] for r in self.read_csv()],
                         ["32", "64", "128", "256", "512", "1024"])
        self.assertEqual(len([l for l in done.stdout.splitlines() if l.split()[:1] == ["1024"]]), 1)
        self.assertNoScratch()

    def test_refuses_to_write_over_what_exists(self):
        kept = os.path.join(self.dir, "kept")
        with open(kept, "wb") as f:
            f.write(b"keep me")
        os.utime(kept, (1_000_000_000, 1_000_000_000))
        for target in (kept, "/dev/null"):
            with self.subTest(target=target):
                done = self.sweep(target, "--amount", "1", "--block-sizes", "4", "--out", self.out)
                self.assertEqual(done.returncode, 1)
                self.assertIn("--overwrite", done.stderr)
                self.assertEqual(done.stdout, "")
                self.assertFalse(os.path.exists(self.out), "a results folder was made")
        self.assertEqual(contents(kept), b"keep me")
        self.assertEqual(os.stat(kept).st_mtime, 1_000_000_000)

        # Told to, it writes the file over from its start and leaves it there.
        done = self.sweep(kept, "--amount", "1", "--block-sizes", "4", "--out", self.out,
                          "--overwrite")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(os.path.getsize(kept), 1048576)
        self.assertEqual(contents(kept)[:8], PATTERN)

        # Earlier results are replaced only with --overwrite.
        before = contents(os.path.join(self.out, "sweep.csv"))
        done = self.sweep(self.target, "--amount", "1", "--block-sizes", "8", "--out", self.out)
        self.assertEqual(done.returncode, 1)
        self.assertIn("--overwrite", done.stderr)
        self.assertEqual(contents(os.path.join(self.out, "sweep.csv")), before)
        self.assertNoScratch()

    def test_bad_arguments(self):
        cases = [  # arguments, status, part of the message
            (["--amount", "0"], 2, "no amount"),
            (["--amount", "2097152"], 2, "no amount"),
            (["--block-sizes", "4,x"], 2, "'x' is no block size"),
            (["--block-sizes", "0"], 2, "'0' is no block size"),
            (["--amount", "1", "--block-sizes", "4,2048"], 2, "larger than the amount"),
            (["--write-only", "--read-only"], 2, "not allowed with"),
            (["--read-only"], 1, "--read-only needs an existing file or a tape"),
            ([os.path.join(self.dir, "none", "nst0")], 1, "No such file or directory"),
        ]
        for args, status, message in cases:
            with self.subTest(args=args):
                target = [] if args and args[0].startswith("/") else [self.target]
                done = self.sweep(*target, *args, "--out", self.out)
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertIn(message, done.stderr)
                self.assertFalse(os.path.exists(self.out))
        self.assertNoScratch()

    def test_failed_run_stops_the_sweep_with_its_output(self):
        # A file size limit of 1 MiB: the kernel stops bench_out (SIGXFSZ) in its second MiB,
        # after the 1 MiB run at 4 KiB went through.
        def limit():
            resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, 1 << 20))
        done = subprocess.run([SWEEP, self.target, "--amount", "1", "--block-sizes", "4",
                               "--out", self.out], stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, timeout=RUN_LIMIT, preexec_fn=limit)
        self.assertEqual(done.returncode, 0, done.stderr)
        done = subprocess.run([SWEEP, self.target, "--amount", "2", "--block-sizes", "4,8",
                               "--out", self.out + "2"], stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=RUN_LIMIT, preexec_fn=limit)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stdout, "")
        self.assertRegex(done.stderr, r"^bench_sweep: stopped: '\S+/bench_out \S+ 2 4' ended by "
                                      f"signal {int(signal.SIGXFSZ)}:\n"
                                      r"1024\*1024\*2=2097152   1024\*4=4096\n$")
        self.assertFalse(os.path.exists(self.out + "2"))
        self.assertNoScratch()

    def test_signal_during_a_run_removes_the_scratch_file(self):
        # A copy of bench_sweep beside a bench_out that says it started and then waits, so
        # the signal lands while a run is going; bench_in is the real one.
        tools = os.path.join(self.dir, "tools")
        os.mkdir(tools)
        shutil.copy(SWEEP, os.path.join(tools, "bench_sweep"))
        os.symlink(os.path.join(os.path.dirname(os.path.abspath(SWEEP)), "bench_in"),
                   os.path.join(tools, "bench_in"))
        started = os.path.join(self.dir, "started")
        with open(os.path.join(tools, "bench_out"), "w") as f:
            f.write(f"#!/bin/sh\n: > '{started}'\nexec sleep {RUN_LIMIT}\n")
        os.chmod(os.path.join(tools, "bench_out"), 0o755)
        # Ctrl-C reaches the whole foreground process group; kill reaches bench_sweep alone.
        cases = [(signal.SIGINT, os.killpg, 130), (signal.SIGTERM, os.kill, 143)]
        for signum, send, status in cases:
            with self.subTest(signal=signum.name):
                if os.path.exists(started):
                    os.unlink(started)
                proc = subprocess.Popen([os.path.join(tools, "bench_sweep"), self.target,
                                         "--amount", "1", "--block-sizes", "4", "--out", self.out],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True, start_new_session=True)
                deadline = time.monotonic() + RUN_LIMIT / 2
                while not os.path.exists(started) and time.monotonic() < deadline:
                    time.sleep(0.02)
                self.assertTrue(os.path.exists(started), "bench_out never started")
                self.assertEqual(len(os.listdir(self.target)), 1, "no scratch file during the run")
                send(proc.pid, signum)
                out, err = proc.communicate(timeout=RUN_LIMIT / 2)
                self.assertEqual(proc.returncode, status, err)
                self.assertNoScratch()
                self.assertFalse(os.path.exists(self.out), "an empty results folder was left")
                self.assertEqual(out, "")

    def test_progress_on_a_terminal(self):
        master, slave = pty.openpty()
        try:
            proc = subprocess.Popen([SWEEP, self.target, "--amount", "1", "--block-sizes", "4,8",
                                     "--out", self.out], stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, stderr=slave, text=True)
            os.close(slave)
            out, _ = proc.communicate(timeout=RUN_LIMIT)
            shown = b""
            while True:
                try:
                    chunk = os.read(master, 4096)
                except OSError:  # EIO: the terminal's other end is closed
                    break
                if not chunk:
                    break
                shown += chunk
        finally:
            os.close(master)
        self.assertEqual(proc.returncode, 0, shown)
        shown = shown.decode()
        for step in ("step 1/4: 4 KiB write, time left not known yet", "step 2/4: 4 KiB read, about",
                     "step 4/4: 8 KiB read, about"):
            self.assertIn(step, shown)
        self.assertTrue(shown.endswith("\r\033[K"), "the progress line is not cleared")
        self.assertIn("block KiB", out)

    def test_tape_detection(self):
        sweep = load_sweep()

        def node(kind, major, minor):
            return types.SimpleNamespace(st_mode=kind | 0o660, st_rdev=os.makedev(major, minor))
        cases = [  # node, a tape, rewinds on close
            (node(stat.S_IFCHR, 9, 128), True, False),   # /dev/nst0
            (node(stat.S_IFCHR, 9, 0), True, True),      # /dev/st0
            (node(stat.S_IFCHR, 9, 0xa0 | 3), True, False),  # /dev/nst3l, another density mode
            (node(stat.S_IFBLK, 9, 0), False, None),     # /dev/md0: block major 9 is RAID
            (node(stat.S_IFCHR, 1, 3), False, None),     # /dev/null
        ]
        for st, tape, rewinds in cases:
            with self.subTest(st=st):
                self.assertEqual(sweep.is_tape(st), tape)
                if tape:
                    self.assertEqual(sweep.tape_rewinds(st), rewinds)
        self.assertFalse(sweep.is_tape(os.stat("/dev/null")))


class DeviceTest(unittest.TestCase):
    """Tape device nodes without a drive behind them."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="bench_sweep_test.", dir=scratch_root())
        self.addCleanup(shutil.rmtree, self.dir)

    def test_device_that_cannot_be_opened(self):
        cases = [  # minor, arguments, message
            (0x80 | 31, ["--read-only"], "cannot open"),
            (0x80 | 31, ["--overwrite"], "cannot open"),
            (31, ["--overwrite"], "non-rewinding device"),
        ]
        for minor, args, message in cases:
            with self.subTest(minor=minor, args=args):
                dev = os.path.join(self.dir, f"tape{minor}")
                if not os.path.exists(dev):
                    os.mknod(dev, stat.S_IFCHR | 0o600, os.makedev(9, minor))
                out = os.path.join(self.dir, "out")
                done = subprocess.run([SWEEP, dev, "--amount", "1", "--block-sizes", "4",
                                       "--out", out, *args], stdin=subprocess.DEVNULL,
                                      capture_output=True, text=True, timeout=RUN_LIMIT)
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertIn(message, done.stderr)
                self.assertIn(dev, done.stderr)
                self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)
                self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    SWEEP = os.path.abspath(sys.argv.pop(1))
    if "DeviceTest" in sys.argv[1:]:
        if os.geteuid() != 0:
            print("SKIP: making device nodes needs root")
            sys.exit(77)
        if os.path.isdir("/sys/class/scsi_tape") and os.listdir("/sys/class/scsi_tape"):
            print("SKIP: a tape drive is attached, which the device nodes made here could reach")
            sys.exit(77)
    unittest.main(verbosity=2)
