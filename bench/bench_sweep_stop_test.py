#!/usr/bin/python3
# SPDX-FileCopyrightText: 2026 Halvorn tools team
# SPDX-License-Identifier: Apache-2.0
"""bench_sweep stopped part way, by a signal at many points of a sweep or by a run that fails,
on a folder and on a tape (the tape emulator of testsupport/). However it stops, no process of
the sweep is left, no scratch file, and the tape is rewound, the drive in its block size again.

usage: bench_sweep_stop_test.py TOOLS_DIR EMULATOR_LIBRARY [unittest arguments]
"""

import contextlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testsupport"))
import emulated_tape  # noqa: E402

TOOLS = ""
LIBRARY = ""
RUN_LIMIT = 60
TRIES = 24          # signals sent at as many points of a sweep
STEP = 0.02         # seconds between those points
BLKSIZE = 512       # the drive's block size before each sweep, which it must have after


def session(sid):
    """The processes left in the session SID."""
    left = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[3]) == sid:
            left.append(int(pid))
    return left


class StopTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="bench_sweep_stop_test.",
                                    dir="/dev/shm" if os.access("/dev/shm", os.W_OK) else None)
        self.addCleanup(shutil.rmtree, self.dir)
        self.folder = os.path.join(self.dir, "folder")
        os.mkdir(self.folder)
        # mt and nothing else on PATH: no chart is drawn, which keeps each try short.
        path = os.path.join(self.dir, "path")
        os.mkdir(path)
        os.symlink(shutil.which("mt"), os.path.join(path, "mt"))
        self.env = dict(os.environ, PATH=path)
        self.tape_env = dict(self.env, **emulated_tape.settings(LIBRARY, self.dir, blksize=BLKSIZE))
        self.tape = self.tape_env["HALVORN_TAPE_PATH"]
        self.out = os.path.join(self.dir, "out")

    def start(self, kind, *args, **settings):
        """bench_sweep on the folder or the tape, in a session of its own."""
        target, env = self.folder, self.env
        if kind == "tape":
            target = self.tape
            env = dict(self.tape_env, **emulated_tape.settings(LIBRARY, self.dir, **settings))
            env["PATH"] = self.env["PATH"]
            # A new blank medium in the drive, in fixed-block mode.
            with contextlib.suppress(FileNotFoundError):
                os.unlink(env["HALVORN_TAPE_FILE"])
            subprocess.run(["mt", "-f", target, "status"], env=env, check=True,
                           stdout=subprocess.DEVNULL)
        shutil.rmtree(self.out, ignore_errors=True)
        return subprocess.Popen([os.path.join(TOOLS, "bench_sweep"), target, "--overwrite",
                                 "--out", self.out, *args], stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                                start_new_session=True)

    def assertLeftAsFound(self, kind, proc):
        left = session(proc.pid)
        for pid in left:  # so that the next try starts clean
            os.kill(pid, signal.SIGKILL)
        self.assertEqual(left, [], "a process of the sweep is left")
        scratch = os.listdir(self.folder)
        for name in scratch:
            os.unlink(os.path.join(self.folder, name))
        self.assertEqual(scratch, [], "a scratch file is left")
        if kind == "tape":
            state, _ = emulated_tape.medium(self.tape_env["HALVORN_TAPE_FILE"])
            self.assertEqual((state["blksize"], state["entry"]), (BLKSIZE, 0),
                             "the drive not put back in its block size, or the tape not rewound")

    def test_signal_at_many_points(self):
        # A sweep far longer than the tries, stopped by SIGTERM, SIGHUP, or Ctrl-C (SIGINT
        # to the whole process group), each a little later after its start (its results
        # folder made) than the one before: while a child starts or ends, while a tool or mt
        # runs, while the sweep cleans up after a run.
        sends = [(signal.SIGTERM, os.kill), (signal.SIGHUP, os.kill), (signal.SIGINT, os.killpg)]
        for kind in ("folder", "tape"):
            for n in range(TRIES):
                signum, send = sends[n % len(sends)]
                with self.subTest(kind=kind, signal=signum.name, delay=n * STEP):
                    proc = self.start(kind, "--amount", "1", "--block-sizes", "1,4,16,64",
                                      "--repeat", "1000")
                    deadline = time.monotonic() + RUN_LIMIT
                    while not os.path.isdir(self.out) and time.monotonic() < deadline:
                        time.sleep(0.005)
                    time.sleep(n * STEP)
                    send(proc.pid, signum)
                    _, err = proc.communicate(timeout=RUN_LIMIT)
                    self.assertEqual(proc.returncode, 128 + signum, err)
                    self.assertLeftAsFound(kind, proc)

    def test_failed_run_on_a_tape(self):
        # A medium error at the 21st record read, or the 6th written: the sweep ends with the
        # runs before it, the tape rewound and the drive in its block size.
        for settings, message in ((dict(read_error=20), "read error: Input/output error"),
                                  (dict(write_error=5), "write error: Input/output error")):
            with self.subTest(**settings):
                proc = self.start("tape", "--amount", "1", "--block-sizes", "4", **settings)
                _, err = proc.communicate(timeout=RUN_LIMIT)
                self.assertEqual(proc.returncode, 1, err)
                self.assertIn(f"\n{message}\n", err.decode())
                self.assertLeftAsFound("tape", proc)


if __name__ == "__main__":
    TOOLS = os.path.abspath(sys.argv.pop(1))
    LIBRARY = os.path.abspath(sys.argv.pop(1))
    if shutil.which("mt") is None:
        print("SKIP: mt is missing (as root: scripts/bootstrap --check)")
        sys.exit(77)
    unittest.main(verbosity=2)
