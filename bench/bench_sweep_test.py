#!/usr/bin/python3
# SPDX-FileCopyrightText: 2026 Halvorn tools team
# SPDX-License-Identifier: Apache-2.0
"""bench_sweep against the built bench_out and bench_in, on a tmpfs folder.

usage: bench_sweep_test.py BENCH_SWEEP [SweepTest | DeviceTest | RootTest]
DeviceTest makes st device nodes with mknod and needs root; it exits 77 (skipped) otherwise,
and where a tape drive is attached. RootTest mounts small file systems and runs bench_sweep
as the user nobody; it exits 77 when not root.
"""

import argparse
import contextlib
import csv
import importlib.machinery
import importlib.util
import io
import os
import pty
import resource
import shutil
import signal
import stat
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import types
import unittest
import unittest.mock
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
        cases = [  # arguments, target, measured operations, rounds
            (["--repeat", "2"], self.target, ("write", "read"), 2),
            (["--write-only", "--repeat", "1"], self.target, ("write",), 1),
            (["--read-only"], data, ("read",), 3),
        ]
        for extra, target, measured, rounds in cases:
            with self.subTest(extra=extra):
                shutil.rmtree(self.out, ignore_errors=True)
                done = self.sweep(target, "--amount", "2", "--block-sizes", ",".join(blocks[::-1]),
                                  "--out", self.out, *extra)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(done.stderr, "", "nothing on standard error when it is no terminal")
                rows = self.read_csv()
                # One row a run, in rounds: every block size once, then again.
                self.assertEqual([(r["round"], r["block_kib"], r["direction"]) for r in rows],
                                 [(str(n), b, op) for n in range(1, rounds + 1) for b in blocks
                                  for op in measured])
                self.assertEqual({(r["host"], r["target"], r["bytes"]) for r in rows},
                                 {(os.uname().nodename, os.path.abspath(target), "2097152")})
                self.assertEqual(len({r["started"] for r in rows}), 1)
                rates = {}
                for r in rows:
                    seconds, mb = float(r["seconds"]), float(r["mb_per_s"])
                    self.assertGreater(seconds, 0)
                    # The CSV gives microseconds: the rate agrees to its rounding.
                    self.assertAlmostEqual(mb * seconds * 1e6 / 2097152, 1, delta=0.002)
                    rates.setdefault((r["block_kib"], r["direction"]), []).append(mb)
                lines = done.stdout.splitlines()
                self.assertIn("block KiB    median    lowest   highest    median    lowest   highest",
                              lines)
                self.assertIn("10^6 bytes", done.stdout)
                self.assertIn(f"of {rounds} round", done.stdout)
                table = [l.split() for l in lines if l.split() and l.split()[0] in blocks]
                self.assertEqual([t[0] for t in table], blocks)
                for t in table:
                    for n, op in enumerate(("write", "read")):
                        shown = t[1 + 3 * n:4 + 3 * n]
                        if op not in measured:
                            self.assertEqual(shown, ["-"] * 3)
                            continue
                        got = sorted(rates[(t[0], op)])
                        want = [statistics.median(got), got[0], got[-1]]
                        for cell, value in zip(shown, want):
                            self.assertAlmostEqual(float(cell), value, delta=0.06 + value * 1e-5)
                # Each result as open as a new file under the file-creation mask.
                mask = os.umask(0o022)
                os.umask(mask)
                self.assertEqual({stat.S_IMODE(os.stat(os.path.join(self.out, name)).st_mode)
                                  for name in ("sweep.csv", "sweep.png", "sweep.svg")},
                                 {0o666 & ~mask})
                width, height = png_size(os.path.join(self.out, "sweep.png"))
                self.assertEqual((width, height), (750, 450))
                svg = ET.parse(os.path.join(self.out, "sweep.svg")).getroot()
                self.assertEqual(svg.tag, "{http://www.w3.org/2000/svg}svg")
                self.assertIn(f"lines through the medians of {rounds} round" + "s" * (rounds > 1)
                              + "; bars from the lowest to the highest rate",
                              "".join(svg.itertext()))
                self.assertNoScratch()
        self.assertEqual(contents(data), before, "--read-only changed the file")

    def test_without_gnuplot_table_and_csv(self):
        env = dict(os.environ, PATH=os.path.join(self.dir, "empty"))
        # Of the default block sizes, those that 1 MiB holds; the results in a new folder
        # named after the date and time.
        os.mkdir(self.out)
        done = self.sweep(self.target, "--amount", "1", "--repeat", "1", env=env, cwd=self.out)
        self.assertEqual(done.returncode, 0, done.stderr)
        [made] = os.listdir(self.out)
        self.assertRegex(made, r"^sweep-\d{8}-\d{6}$")
        self.assertEqual(done.stderr, "bench_sweep: no chart: drawing it needs gnuplot (Debian "
                                      "package gnuplot-nox); the table and sweep.csv are written "
                                      f"(with gnuplot, 'bench_sweep --plot {made}' draws it)\n")
        self.out = os.path.join(self.out, made)
        self.assertEqual(sorted(os.listdir(self.out)), ["sweep.csv"])
        self.assertEqual([r["block_kib"] for r in self.read_csv() if r["direction"] == "write"],
                         ["32", "64", "128", "256", "512", "1024"])
        self.assertEqual(len([l for l in done.stdout.splitlines() if l.split()[:1] == ["1024"]]), 1)
        self.assertNoScratch()

    def test_spread_and_unsettled_sizes(self):
        sweep = load_sweep()

        def runs(block, op, *seconds):
            return [sweep.Run(n, block, op, 10**8, s) for n, s in enumerate(seconds, 1)]
        cases = [  # runs, the line after the table (None: none)
            (runs(4, "write", 1.0, 1.05, 1.09), None),  # 100, 95.2, 91.7 MB/s: 8.4 apart
            (runs(4, "write", 1.0, 1.0, 1.2) + runs(4, "read", 1.0, 1.0, 1.0)
             + runs(64, "read", 0.5, 0.4, 0.5) + runs(64, "write", 1.0),
             "(write at 4 KiB; read at 64 KiB)"),
        ]
        for measured, line in cases:
            with self.subTest(line=line):
                text = sweep.table(sweep.summary(measured), 3, "heading", "note")
                spread = [l for l in text.splitlines() if l.startswith("unsettled")]
                if line is None:
                    self.assertEqual(spread, [])
                else:
                    self.assertEqual(len(spread), 1)
                    self.assertIn("more than 10% of their median " + line, spread[0])
        rows = sweep.summary(runs(8, "read", 2.0, 1.0, 4.0, 0.5))
        self.assertEqual(rows, [sweep.BlockRates(8, None, sweep.Rates(75.0, 25.0, 200.0))])

    def test_plot_compares_earlier_sweeps(self):
        folders = []
        for n, (blocks, amount, rounds) in enumerate((("4,64", "1", "2"), ("4,128", "2", "1"))):
            folder = os.path.join(self.dir, f"sweep{n}")
            done = self.sweep(self.target, "--amount", amount, "--block-sizes", blocks,
                              "--repeat", rounds, "--out", folder)
            self.assertEqual(done.returncode, 0, done.stderr)
            folders.append(folder)
        since = os.listdir(self.target)
        target = os.path.abspath(self.target)
        cases = [  # folders, the lines' ends, the chart's texts
            (folders, [r"\(8 runs, 2 rounds\)$", r"\(4 runs, 1 round\)$"],
             ["2 sweeps, median", "medians of each sweep's rounds (1 to 2); bars from the lowest "
              "to the highest rate", " UTC, 1 MiB a run: write", " UTC, 2 MiB a run: read"]),
            (folders[:1], [r"\(8 runs, 2 rounds\)$"],
             ["1 sweep, median", "medians of 2 rounds; bars from the lowest to the highest rate"]),
        ]
        charts = []
        for shown, ends, texts in cases:
            with self.subTest(folders=len(shown)):
                shutil.rmtree(self.out, ignore_errors=True)
                done = self.sweep("--plot", *shown, "--out", self.out)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(os.listdir(self.target), since, "--plot ran something")
                lines = done.stdout.splitlines()
                for n, end in enumerate(ends):
                    self.assertRegex(lines[n], rf"^{n + 1}: {os.uname().nodename}:{target}, "
                                               rf"\d{{4}}-\d\d-\d\d \d\d:\d\d:\d\d \S+ {end}")
                self.assertEqual(lines[len(ends):],
                                 [f"written: {self.out}/compare.png, {self.out}/compare.svg"])
                width, height = png_size(os.path.join(self.out, "compare.png"))
                self.assertEqual(width, 750)
                svg = contents(os.path.join(self.out, "compare.svg")).decode()
                for text in texts:
                    self.assertIn(text, svg)
                charts.append((height, svg))
        # four lines: the key below the chart, which grows for it
        self.assertEqual([height for height, _ in charts][1], 450)
        self.assertGreater(charts[0][0], 450, "no room for the key below the chart")
        # the block sizes of all sweeps on the one axis
        for tick in ("4", "64", "128"):
            self.assertRegex(charts[0][1], rf">\s*{tick}\s*</text>")

        # a result folder of a form that never shipped, one row a block size
        old = os.path.join(self.dir, "old")
        os.mkdir(old)
        with open(os.path.join(old, "sweep.csv"), "w") as f:
            f.write("block_kib,bytes,write_seconds,write_mb_per_s,read_seconds,read_mb_per_s\n"
                    "32,1048576,0.010000,104.86,,\n")
        failures = [  # arguments, environment, part of the message, status
            ([folders[0], self.dir], None, f"{self.dir} holds no sweep: {self.dir}/sweep.csv is missing", 1),
            ([old], None, f"{old}/sweep.csv is no sweep result: not the columns of a sweep", 1),
            ([folders[0], os.path.join(self.dir, "none")], None, "holds no sweep", 1),
            ([folders[0]], dict(os.environ, PATH=os.path.join(self.dir, "empty")),
             "needs gnuplot (Debian package gnuplot-nox)", 1),
            ([folders[0], "--repeat", "2"], None, "--repeat does not go with it", 2),
            ([folders[0], "--overwrite"], None, None, 0),
        ]
        for args, env, message, status in failures:
            with self.subTest(args=args):
                out = os.path.join(self.dir, "compare")
                done = self.sweep("--plot", *args, "--out", out, env=env)
                self.assertEqual(done.returncode, status, done.stderr)
                if message:
                    self.assertIn(message, done.stderr)
                    self.assertFalse(os.path.exists(out))
        done = self.sweep("--plot", folders[0], "--out", out)
        self.assertEqual(done.returncode, 1)
        self.assertIn("compare.png exists: earlier results are replaced only with --overwrite",
                      done.stderr)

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
            (["--repeat", "0"], 2, "'0' is no number of rounds"),
            (["--repeat", "x"], 2, "'x' is no number of rounds"),
            # digits of other scripts, which int() takes
            (["--amount", "\u0663"], 2, "'\u0663' is no amount"),
            (["--block-sizes", "4,\u0968"], 2, "'\u0968' is no block size"),
            (["--repeat", "\uff12"], 2, "'\uff12' is no number of rounds"),
            (["--plot", "somewhere"], 2, "TARGET does not go with it"),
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
        self.assertRegex(done.stderr, r"^bench_sweep: stopped at block size 4 KiB \(write, round 1 "
                                      r"of 3\): '\S+/bench_out \S+ 2 4' ended by "
                                      f"signal {int(signal.SIGXFSZ)}:\n"
                                      r"1024\*1024\*2=2097152   1024\*4=4096\n$")
        self.assertFalse(os.path.exists(self.out + "2"))
        self.assertNoScratch()

    def tools(self, name, script):
        """A copy of bench_sweep beside the built tools, but with NAME a shell SCRIPT, in
        which $REAL is the built one; returns the copy."""
        tools = os.path.join(self.dir, "tools")
        shutil.rmtree(tools, ignore_errors=True)
        os.mkdir(tools)
        shutil.copy(SWEEP, os.path.join(tools, "bench_sweep"))
        built = os.path.dirname(os.path.abspath(SWEEP))
        for tool in ("bench_in", "bench_out"):
            if tool != name:
                os.symlink(os.path.join(built, tool), os.path.join(tools, tool))
        with open(os.path.join(tools, name), "w") as f:
            f.write(f"#!/bin/sh\nREAL='{built}/{name}'\n{script}\n")
        os.chmod(os.path.join(tools, name), 0o755)
        return os.path.join(tools, "bench_sweep")

    def test_target_gone_during_the_sweep(self):
        # bench_in removes the file it read: the next run cannot start, and the one before
        # it is kept.
        data = os.path.join(self.dir, "data")
        with open(data, "wb") as f:
            f.write(bytes(1 << 20))
        sweep = self.tools("bench_in", '"$REAL" "$@" && rm "$1"')
        done = subprocess.run([sweep, data, "--read-only", "--amount", "1", "--block-sizes", "4",
                               "--out", self.out], stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, timeout=RUN_LIMIT)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stderr, "bench_sweep: stopped at block size 4 KiB (read, round 2 of "
                                      f"3): {data}: No such file or directory\nbench_sweep: the 1 "
                                      f"run measured before it is in {self.out}/sweep.csv\n")
        self.assertEqual(len(self.read_csv()), 1)
        self.assertIn("written: ", done.stdout)

    def test_signal_keeps_the_finished_runs_and_removes_the_scratch_file(self):
        # bench_out runs the real one the first time, and the next time says it started and
        # then waits, so the signal lands while a run is going; bench_in is the real one.
        started, first = os.path.join(self.dir, "started"), os.path.join(self.dir, "first")
        sweep = self.tools("bench_out", f"if [ -e '{first}' ]; then : > '{started}'; exec sleep "
                                        f"{RUN_LIMIT}; fi\n: > '{first}'\nexec \"$REAL\" \"$@\"")
        # Ctrl-C reaches the whole foreground process group; kill reaches bench_sweep alone.
        cases = [  # signal, how it is sent, status, message, runs finished before it
            (signal.SIGINT, os.killpg, 130, "interrupted", 0),
            (signal.SIGINT, os.killpg, 130, "interrupted", 2),
            (signal.SIGTERM, os.kill, 143, "stopped by signal 15", 2),
        ]
        for signum, send, status, message, finished in cases:
            with self.subTest(signal=signum.name, finished=finished):
                shutil.rmtree(self.out, ignore_errors=True)
                for name in (started, first):
                    if os.path.exists(name):
                        os.unlink(name)
                if not finished:
                    open(first, "w").close()
                proc = subprocess.Popen([sweep, self.target,
                                         "--amount", "1", "--block-sizes", "4,8", "--out", self.out],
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
                if not finished:
                    self.assertEqual((out, err), ("", f"bench_sweep: {message}\n"))
                    self.assertFalse(os.path.exists(self.out), "an empty results folder was left")
                    continue
                self.assertEqual(err, f"bench_sweep: {message}\nbench_sweep: the 2 runs measured "
                                      f"before it are in {self.out}/sweep.csv\n")
                rows = self.read_csv()
                self.assertEqual([(r["block_kib"], r["direction"]) for r in rows],
                                 [("4", "write"), ("4", "read")])
                self.assertTrue(all(r["started"].endswith(" UTC (interrupted)") for r in rows), rows)
                lines = out.splitlines()
                self.assertTrue(lines[0].endswith(" UTC (interrupted)"), lines[0])
                self.assertEqual([l.split()[0] for l in lines if l.split()[0].isdigit()], ["4"])
                self.assertEqual(lines[-1], f"written: {self.out}/sweep.csv, {self.out}/sweep.png, "
                                            f"{self.out}/sweep.svg")

    def test_signal_as_a_child_starts(self):
        # SIGTERM lands as Popen returns, its child (the first bench_out) started: the sweep
        # knows the child, and ends and reaps it before it stops.
        sweep = load_sweep()

        class LateSignal(subprocess.Popen):
            def __init__(self, *args, **kwargs):
                super().__init__(*args, **kwargs)
                os.kill(os.getpid(), signal.SIGTERM)
        for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            self.addCleanup(signal.signal, signum, signal.getsignal(signum))
        err = io.StringIO()
        with unittest.mock.patch.object(subprocess, "Popen", LateSignal), \
                contextlib.redirect_stdout(io.StringIO()), contextlib.redirect_stderr(err):
            status = sweep.main([self.target, "--amount", "1", "--block-sizes", "4",
                                 "--out", self.out])
        self.assertEqual((status, err.getvalue()), (143, "bench_sweep: stopped by signal 15\n"))
        with self.assertRaises(ChildProcessError, msg="a child is left, running or unreaped"):
            os.waitpid(-1, os.WNOHANG)
        self.assertNoScratch()
        self.assertFalse(os.path.exists(self.out))

    def fake_gnuplot(self, script):
        """PATH with a gnuplot that runs SCRIPT, in which $PID_FILE is a file for its PID."""
        fake = os.path.join(self.dir, "fake")
        os.makedirs(fake, exist_ok=True)
        with open(os.path.join(fake, "gnuplot"), "w") as f:
            f.write(f"#!/bin/sh\nPID_FILE='{self.dir}/gnuplot.pid'\n{script}\n")
        os.chmod(os.path.join(fake, "gnuplot"), 0o755)
        return f"{fake}:/usr/bin:/bin"

    def assertGnuplotEnded(self):
        with open(os.path.join(self.dir, "gnuplot.pid")) as f:
            pid = int(f.read())
        self.assertFalse(os.path.exists(f"/proc/{pid}"), "gnuplot is left running")

    def test_gnuplot_that_hangs(self):
        sweep = load_sweep()
        sweep.GNUPLOT_LIMIT = 1
        path = self.fake_gnuplot('echo $$ > "$PID_FILE"; exec sleep 60')
        rows = sweep.summary([sweep.Run(1, 4, "write", 10**6, 1.0)])
        chart = os.path.join(self.dir, "chart.png")
        written = []
        with unittest.mock.patch.dict(os.environ, PATH=path), \
                self.assertRaisesRegex(sweep.SweepError, f"^gnuplot did not draw {chart} within 1 s$"):
            sweep.draw_chart(sweep.sweep_series(rows), ["title"], [4], [chart], written)
        self.assertEqual(written, [])
        self.assertFalse(os.path.exists(chart))
        self.assertGnuplotEnded()

    def test_stop_while_gnuplot_draws(self):
        # sweep.csv is written when gnuplot starts; SIGTERM then: the rows are marked as those of
        # an interrupted sweep, and named in the written: line.
        started = os.path.join(self.dir, "started")
        path = self.fake_gnuplot(f'echo $$ > "$PID_FILE"; : > {started}; exec sleep 60')
        proc = subprocess.Popen([SWEEP, self.target, "--amount", "1", "--block-sizes", "4",
                                 "--repeat", "1", "--out", self.out], stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                env=dict(os.environ, PATH=path))
        deadline = time.monotonic() + RUN_LIMIT / 2
        while not os.path.exists(started) and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertTrue(os.path.exists(started), "gnuplot never started")
        proc.send_signal(signal.SIGTERM)
        out, err = proc.communicate(timeout=RUN_LIMIT)
        self.assertEqual((proc.returncode, err),
                         (143, f"bench_sweep: stopped by signal 15\nbench_sweep: the 2 runs measured "
                               f"before it are in {self.out}/sweep.csv\n"))
        self.assertTrue(out.endswith(f"\nwritten: {self.out}/sweep.csv\n"), out)
        rows = self.read_csv()
        self.assertEqual(len(rows), 2)
        self.assertTrue(all(r["started"].endswith(" (interrupted)") for r in rows), rows)
        self.assertEqual(os.listdir(self.out), ["sweep.csv"])
        self.assertGnuplotEnded()
        self.assertNoScratch()

    def test_limits_and_size_line_are_the_tools(self):
        # The largest amount and block size the sweep takes, and the size line it expects, as
        # the tools take and print them.
        sweep = load_sweep()
        bench_in = os.path.join(os.path.dirname(SWEEP), "bench_in")
        top, block = sweep.MAX_AMOUNT, sweep.MAX_BLOCK
        cases = [  # amount, block size, what bench_in prints
            (top, block, sweep.size_line(top, block)),
            (-top - 1, 3, sweep.size_line(-top - 1, 3)),
            (top + 1, 1, "invalid amount\n"),
            (1, block + 1, "invalid block size\n"),
        ]
        for amount, blksiz, printed in cases:
            with self.subTest(amount=amount, blksiz=blksiz):
                done = subprocess.run([bench_in, "/dev/null", str(amount), str(blksiz)],
                                      capture_output=True, text=True, timeout=RUN_LIMIT)
                self.assertEqual(done.stdout, printed)
        self.assertEqual((sweep.amount(str(top)), sweep.block_sizes(str(block))), (top, [block]))
        for parse, value in ((sweep.amount, top + 1), (sweep.block_sizes, block + 1)):
            with self.assertRaises(argparse.ArgumentTypeError):
                parse(str(value))

    def test_chart_not_drawn_is_not_written(self):
        # gnuplot stand-ins: one ends with its status 0 after a PNG's first bytes only, as
        # gnuplot does on a full disk; one fails.
        fake = os.path.join(self.dir, "fake")
        os.mkdir(fake)
        env = dict(os.environ, PATH=f"{fake}:/usr/bin:/bin")
        cases = [  # gnuplot, the message
            ("cat > /dev/null; printf '\\211PNG\\r\\n\\032\\n'",
             f"bench_sweep: gnuplot drew no whole chart for {self.out}/sweep.png\n"),
            ("cat > /dev/null; echo 'line 1: no such terminal' >&2; exit 1",
             f"bench_sweep: gnuplot could not draw {self.out}/sweep.png:\nline 1: no such terminal\n"),
        ]
        for script, message in cases:
            with self.subTest(script=script):
                with open(os.path.join(fake, "gnuplot"), "w") as f:
                    f.write(f"#!/bin/sh\n{script}\n")
                os.chmod(os.path.join(fake, "gnuplot"), 0o755)
                shutil.rmtree(self.out, ignore_errors=True)
                done = self.sweep(self.target, "--amount", "1", "--block-sizes", "4", "--repeat", "1",
                                  "--out", self.out, env=env)
                self.assertEqual((done.returncode, done.stderr), (1, message))
                self.assertIn("block KiB", done.stdout)
                self.assertTrue(done.stdout.endswith(f"\nwritten: {self.out}/sweep.csv\n"), done.stdout)
                self.assertEqual(os.listdir(self.out), ["sweep.csv"])
                self.assertEqual(len(self.read_csv()), 2)
                compare = os.path.join(self.dir, "compare")
                done = self.sweep("--plot", self.out, "--out", compare, env=env)
                self.assertEqual((done.returncode, done.stdout), (1, ""))
                self.assertEqual(done.stderr, message.replace(f"{self.out}/sweep.png",
                                                              f"{compare}/compare.png"))
                self.assertFalse(os.path.exists(compare))

    def test_standard_output_that_cannot_be_written(self):
        # The files are written all the same, and the status says that the table was lost.
        folder = os.path.join(self.dir, "first")
        cases = [  # arguments, results
            ([self.target, "--amount", "1", "--block-sizes", "4", "--repeat", "1", "--out", folder],
             ["sweep.csv", "sweep.png", "sweep.svg"]),
            (["--plot", folder, "--out", self.out], ["compare.png", "compare.svg"]),
        ]
        for args, results in cases:
            with self.subTest(args=args[:1]), open("/dev/full", "w") as full:
                done = subprocess.run([SWEEP, *args], stdin=subprocess.DEVNULL, stdout=full,
                                      stderr=subprocess.PIPE, text=True, timeout=RUN_LIMIT)
                self.assertEqual(done.returncode, 1)
                self.assertEqual(done.stderr, "bench_sweep: cannot write on standard output: "
                                              "No space left on device\n")
                self.assertEqual(sorted(os.listdir(args[args.index("--out") + 1])), results)
        self.assertNoScratch()

    def test_progress_on_a_terminal(self):
        master, slave = pty.openpty()
        try:
            proc = subprocess.Popen([SWEEP, self.target, "--amount", "1", "--block-sizes", "4,8",
                                     "--repeat", "2", "--out", self.out], stdin=subprocess.DEVNULL,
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
        for step in ("step 1/8: 4 KiB write, round 1/2, time left not known yet",
                     "step 2/8: 4 KiB read, round 1/2, about", "step 5/8: 4 KiB write, round 2/2, about",
                     "step 8/8: 8 KiB read, round 2/2, about"):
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
    """Tape device nodes without a drive behind them (the rewinding device's refusal is
    bench_tape's, through the emulator)."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="bench_sweep_test.", dir=scratch_root())
        self.addCleanup(shutil.rmtree, self.dir)

    def test_device_that_cannot_be_opened(self):
        cases = [  # minor, arguments, message
            (0x80 | 31, ["--read-only"], "cannot open"),
            (0x80 | 31, ["--overwrite"], "cannot open"),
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


class RootTest(unittest.TestCase):
    """Results that cannot be written: small and read-only tmpfs mounts (in a mount namespace
    of this test's own), and runs as the unprivileged user nobody."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="bench_sweep_test.", dir=scratch_root())
        self.addCleanup(shutil.rmtree, self.dir)
        os.chmod(self.dir, 0o755)
        self.target = os.path.join(self.dir, "target")
        os.mkdir(self.target)
        # Copies of the programs, which the user nobody can reach wherever the build is (a
        # clone in a home folder of mode 0700, tested with sudo).
        tools = os.path.join(self.dir, "tools")
        os.mkdir(tools, 0o755)
        for tool in ("bench_sweep", "bench_in", "bench_out"):
            shutil.copy(os.path.join(os.path.dirname(SWEEP), tool), tools)
        self.program = os.path.join(tools, "bench_sweep")

    def mount(self, name, *options):
        folder = os.path.join(self.dir, name)
        os.mkdir(folder)
        subprocess.run(["mount", "-t", "tmpfs", "-o", ",".join(("mode=755",) + options), "tmpfs",
                        folder], check=True)
        self.addCleanup(subprocess.run, ["umount", folder], check=True)
        return folder

    def sweep(self, *args, **how):
        return subprocess.run([self.program, *args], stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=RUN_LIMIT, **how)

    def test_full_disk(self):
        small = self.mount("small", "size=8k")
        out = os.path.join(small, "out")
        # Room for sweep.csv, not for the chart: the table, the CSV, and the chart named as
        # not written.
        done = self.sweep(self.target, "--amount", "1", "--block-sizes", "4", "--repeat", "1",
                          "--out", out)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stderr, f"bench_sweep: cannot write {out}/sweep.png: No space left "
                                      "on device\n")
        self.assertIn("block KiB", done.stdout)
        self.assertTrue(done.stdout.endswith(f"\nwritten: {out}/sweep.csv\n"), done.stdout)
        self.assertEqual(os.listdir(out), ["sweep.csv"])
        kept = contents(os.path.join(out, "sweep.csv"))
        self.assertEqual(len(kept.splitlines()), 3)

        # No room at all: the table alone, and the earlier sweep.csv as it was.
        fd = os.open(os.path.join(small, "filler"), os.O_WRONLY | os.O_CREAT, 0o644)
        try:
            while os.write(fd, bytes(1024)):
                pass
        except OSError:
            pass
        os.close(fd)
        done = self.sweep(self.target, "--amount", "1", "--block-sizes", "4", "--repeat", "1",
                          "--out", out, "--overwrite")
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stderr, f"bench_sweep: cannot write {out}/sweep.csv: No space left "
                                      "on device\n")
        self.assertIn("block KiB", done.stdout)
        self.assertNotIn("written:", done.stdout)
        self.assertEqual(os.listdir(out), ["sweep.csv"])
        self.assertEqual(contents(os.path.join(out, "sweep.csv")), kept)

        compare = os.path.join(small, "compare")
        done = self.sweep("--plot", out, "--out", compare)
        self.assertEqual((done.returncode, done.stdout), (1, ""))
        self.assertEqual(done.stderr, f"bench_sweep: cannot write {compare}/compare.png: No space "
                                      "left on device\n")
        self.assertFalse(os.path.exists(compare))
        self.assertEqual(os.listdir(self.target), [])

    def test_folders_that_cannot_be_written_or_read(self):
        done = self.sweep(self.target, "--amount", "1", "--block-sizes", "4", "--repeat", "1",
                          "--out", os.path.join(self.dir, "sweep"))
        self.assertEqual(done.returncode, 0, done.stderr)
        sweep = os.path.join(self.dir, "sweep")
        ro = self.mount("ro", "ro")
        closed = os.path.join(self.dir, "closed")  # the user nobody can neither read nor enter it
        shutil.copytree(sweep, closed)
        os.chmod(closed, 0o700)
        unreadable = os.path.join(self.dir, "unreadable")
        with open(unreadable, "wb") as f:
            f.write(bytes(1 << 20))
        os.chmod(unreadable, 0o600)
        sweep_args = ["--amount", "1", "--block-sizes", "4", "--repeat", "1"]
        nobody = dict(user=65534, group=65534, extra_groups=[])
        cases = [  # arguments, how it is run, the message
            ([self.target, *sweep_args, "--out", f"{ro}/new"], {},
             f"cannot make the results folder {ro}/new: Read-only file system"),
            ([self.target, *sweep_args, "--out", ro], {},
             f"cannot write in the results folder {ro}: Read-only file system"),
            (["--plot", sweep, "--out", ro], {},
             f"cannot write in the results folder {ro}: Read-only file system"),
            ([ro, *sweep_args, "--out", f"{self.dir}/out"], {},
             f"cannot make a scratch file in {ro}: Read-only file system"),
            ([self.target, *sweep_args, "--out", sweep, "--overwrite"], nobody,
             f"cannot write in the results folder {sweep}: Permission denied"),
            (["--plot", sweep, "--out", sweep, "--overwrite"], nobody,
             f"cannot write in the results folder {sweep}: Permission denied"),
            (["--plot", closed, "--out", f"{self.dir}/out"], nobody,
             f"cannot read {closed}/sweep.csv: Permission denied"),
            ([unreadable, "--read-only", *sweep_args, "--out", f"{self.dir}/out"], nobody,
             f"cannot open {unreadable}: Permission denied"),
            ([self.dir, *sweep_args, "--out", f"{self.dir}/out"], nobody,
             f"cannot make the results folder {self.dir}/out: Permission denied"),
        ]
        for args, how, message in cases:
            with self.subTest(args=args, nobody=bool(how)):
                done = self.sweep(*args, cwd="/", **how)
                self.assertEqual((done.returncode, done.stdout, done.stderr),
                                 (1, "", f"bench_sweep: {message}\n"))
        self.assertFalse(os.path.exists(f"{self.dir}/out"))
        self.assertEqual(sorted(os.listdir(sweep)), ["sweep.csv", "sweep.png", "sweep.svg"])
        self.assertEqual(os.listdir(self.target), [])


if __name__ == "__main__":
    SWEEP = os.path.abspath(sys.argv.pop(1))
    if "RootTest" in sys.argv[1:]:
        if os.geteuid() != 0:
            print("SKIP: mounting file systems and running as another user need root")
            sys.exit(77)
        if "BENCH_SWEEP_TEST_NS" not in os.environ:
            # Its own mount namespace, so that no mount outlives the test.
            if subprocess.run(["unshare", "--mount", "true"], capture_output=True).returncode != 0:
                print("SKIP: no mount namespace can be made here")
                sys.exit(77)
            os.execvpe("unshare", ["unshare", "--mount", "--propagation", "private",
                                   sys.executable, os.path.abspath(__file__), SWEEP, *sys.argv[1:]],
                       dict(os.environ, BENCH_SWEEP_TEST_NS="1"))
    if "DeviceTest" in sys.argv[1:]:
        if os.geteuid() != 0:
            print("SKIP: making device nodes needs root")
            sys.exit(77)
        if os.path.isdir("/sys/class/scsi_tape") and os.listdir("/sys/class/scsi_tape"):
            print("SKIP: a tape drive is attached, which the device nodes made here could reach")
            sys.exit(77)
    unittest.main(verbosity=2)
