#!/usr/bin/python3
# SPDX-FileCopyrightText: 2026 Halvorn tools team
# SPDX-License-Identifier: Apache-2.0
"""bench_sweep: throughput of a tape drive or a file system against block size.

For each block size, one bench_out run writes the amount and one bench_in run reads it back;
each run is timed whole with a monotonic clock. The sweep goes through all block sizes
--repeat times, in rounds. The result is a table of the median, lowest and highest rates on
standard output, DIR/sweep.csv with one row a run, and a chart DIR/sweep.png and
DIR/sweep.svg (drawn by gnuplot). --plot draws the sweeps of earlier result folders on one
chart.

The table is shown before any file is written, and every file is written under a temporary
name and renamed once it is whole, so that a full disk or a folder that cannot be written
loses no measurement and leaves no half file.

usage: bench_sweep TARGET [--block-sizes 32,64,...] [--amount MB] [--repeat N] [--out DIR]
                          [--write-only | --read-only] [--overwrite]
       bench_sweep --plot DIR... [--out DIR] [--overwrite]
"""

import argparse
import contextlib
import csv
import dataclasses
import errno
import io
import math
import os
import re
import shlex
import socket
import statistics
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time

PROG = "bench_sweep"
UMASK = os.umask(0o022)  # the file-creation mask, read by setting it, and set back at once
os.umask(UMASK)
DEFAULT_BLOCK_SIZES = "32,64,128,256,512,1024,2048"
DEFAULT_AMOUNT = 102
DEFAULT_REPEAT = 3
MAX_REPEAT = 1000
UNSETTLED = 0.10      # a spread (highest - lowest) above this share of the median
# The largest amount and block size the tools take: the amount's product with 1024 fits in
# 32 bits, and a block is at most what one read or write call moves.
MAX_AMOUNT = 2097151
MAX_BLOCK = 2097148
SCSI_TAPE_MAJOR = 9   # character devices of the SCSI tape driver, st
ST_NO_REWIND = 0x80   # minor-number bit of st's non-rewinding devices (/dev/nstN)
RESULTS = ("sweep.csv", "sweep.png", "sweep.svg")
COMPARED = ("compare.png", "compare.svg")
CSV_FIELDS = ["host", "target", "started", "round", "block_kib", "direction", "bytes",
              "seconds", "mb_per_s"]
INTERRUPTED = " (interrupted)"  # ends the started field of a sweep stopped by a signal
NEEDS_GNUPLOT = "drawing it needs gnuplot (Debian package gnuplot-nox)"
GNUPLOT_LIMIT = 60    # seconds that gnuplot may take to draw one chart file
STOPPING = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
DIRECTIONS = (("write", "write (bench_out)"), ("read", "read (bench_in)"))
COLOURS = ("#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd", "#8c564b", "#e377c2",
           "#7f7f7f", "#bcbd22", "#17becf")
PNG_END = b"\0\0\0\0IEND\xaeB`\x82"  # the empty IEND chunk that closes every PNG
TERMINALS = {  # gnuplot's terminal for each kind of chart file, by its ending
    "png": "pngcairo size 750,{height} font 'sans,10' noenhanced",
    "svg": "svg size 750,{height} font 'sans,10' noenhanced background rgb 'white'",
}


class SweepError(Exception):
    """A failure the user is told about in one message; exit status 1."""


class RunFailed(SweepError):
    """A run failed; the runs before it were measured."""


class Stopped(Exception):
    """A termination signal arrived; the status is 128 + its number."""


@dataclasses.dataclass
class Run:
    """One timed run of bench_out (direction "write") or bench_in ("read")."""
    round: int
    block: int          # KiB
    direction: str
    bytes: int
    seconds: float


@dataclasses.dataclass
class Sweep:
    """The runs of one sweep, with what sweep.csv repeats in each row."""
    host: str
    target: str
    started: str
    runs: list

    @property
    def label(self):
        return f"{self.host}:{self.target}, {self.started}"

    @property
    def rounds(self):
        return max(r.round for r in self.runs)

    @property
    def amount(self):
        """MiB a run: the most a run moved, rounded up (runs move whole blocks only)."""
        return math.ceil(max(r.bytes for r in self.runs) / 1048576)


@dataclasses.dataclass
class Rates:
    """The rates in MB/s of one block size and direction over the rounds."""
    median: float
    lowest: float
    highest: float


@dataclasses.dataclass
class BlockRates:
    """A line of the table: the rates of one block size, None for a direction not measured."""
    block: int
    write: Rates | None = None
    read: Rates | None = None

    def of(self, op):
        return self.write if op == "write" else self.read


@dataclasses.dataclass
class Series:
    """One line of a chart: the medians of one sweep and direction, with their ranges."""
    label: str
    colour: int         # from 1, into COLOURS
    dash: int           # gnuplot's dash type
    point: int          # gnuplot's point type
    points: list        # (block size, Rates), by block size


# ---------------------------------------------------------------------------------------
# Command line


def whole_number(text):
    """TEXT's value when it is a whole number in ASCII digits (spaces around allowed), else
    None: int() would also take other scripts' digits, which no tool of the sweep does."""
    text = text.strip()
    return int(text) if re.fullmatch(r"[0-9]+", text) else None


def block_sizes(text):
    """Parses "32,64,128" into an ascending list of distinct block sizes in KiB."""
    sizes = set()
    for word in text.split(","):
        word = word.strip()
        value = whole_number(word)
        if value is None or not 1 <= value <= MAX_BLOCK:
            raise argparse.ArgumentTypeError(
                f"'{word}' is no block size (a whole number of KiB from 1 to {MAX_BLOCK})")
        sizes.add(value)
    return sorted(sizes)


def amount(text):
    value = whole_number(text)
    if value is None or not 1 <= value <= MAX_AMOUNT:
        raise argparse.ArgumentTypeError(
            f"'{text}' is no amount (a whole number of MiB from 1 to {MAX_AMOUNT})")
    return value


def repeat(text):
    value = whole_number(text)
    if value is None or not 1 <= value <= MAX_REPEAT:
        raise argparse.ArgumentTypeError(
            f"'{text}' is no number of rounds (a whole number from 1 to {MAX_REPEAT})")
    return value


def parse_args(argv):
    parser = argparse.ArgumentParser(
        prog=PROG,
        usage=f"{PROG} TARGET [options]\n       {PROG} --plot DIR... [--out DIR] [--overwrite]",
        description="Throughput of a tape drive or a file system against block size: "
                    "bench_out and bench_in runs for each block size, repeated in rounds; or, "
                    "with --plot, the sweeps of earlier result folders on one chart.")
    parser.add_argument("target", metavar="TARGET", nargs="?",
                        help="a folder (a scratch file is made in it), an existing regular "
                             "file, or a tape device (/dev/nstN)")
    parser.add_argument("--block-sizes", type=block_sizes, metavar="LIST",
                        help=f"block sizes in KiB (default {DEFAULT_BLOCK_SIZES}, those of them "
                             "that fit in the amount)")
    parser.add_argument("--amount", type=amount, metavar="MB",
                        help=f"MiB that each run moves (default {DEFAULT_AMOUNT})")
    parser.add_argument("--repeat", type=repeat, metavar="N",
                        help=f"rounds: every block size is run N times (default {DEFAULT_REPEAT})")
    parser.add_argument("--out", metavar="DIR",
                        help="folder for sweep.csv, sweep.png, sweep.svg, or with --plot for "
                             "compare.png and compare.svg (default: a new folder "
                             "sweep-YYYYMMDD-HHMMSS, or compare-YYYYMMDD-HHMMSS)")
    which = parser.add_mutually_exclusive_group()
    which.add_argument("--write-only", action="store_true", help="only bench_out runs")
    which.add_argument("--read-only", action="store_true",
                       help="only bench_in runs, over what the file or tape holds")
    parser.add_argument("--overwrite", action="store_true",
                        help="allow writing over an existing file or a tape, and replacing "
                             "earlier results in DIR")
    parser.add_argument("--plot", nargs="+", metavar="DIR",
                        help="draw the sweeps in these earlier result folders on one chart; "
                             "runs nothing")
    args = parser.parse_args(argv)
    if args.plot is not None:
        given = [name for name, value in (("TARGET", args.target), ("--block-sizes", args.block_sizes),
                                          ("--amount", args.amount), ("--repeat", args.repeat),
                                          ("--write-only", args.write_only),
                                          ("--read-only", args.read_only)) if value]
        if given:
            parser.error(f"--plot runs nothing: {given[0]} does not go with it")
        return args
    if args.target is None:
        parser.error("give a TARGET to sweep, or --plot DIR...")
    if args.amount is None:
        args.amount = DEFAULT_AMOUNT
    if args.repeat is None:
        args.repeat = DEFAULT_REPEAT
    if args.block_sizes is None:
        args.block_sizes = [b for b in block_sizes(DEFAULT_BLOCK_SIZES) if b <= args.amount * 1024]
    too_big = [b for b in args.block_sizes if b > args.amount * 1024]
    if too_big:
        parser.error(f"block size {too_big[0]} KiB is larger than the amount "
                     f"({args.amount} MiB): a run would move nothing")
    return args


# ---------------------------------------------------------------------------------------
# The target


def is_tape(st):
    """A character device of the st driver."""
    return stat.S_ISCHR(st.st_mode) and os.major(st.st_rdev) == SCSI_TAPE_MAJOR


def tape_rewinds(st):
    """True for st's rewinding devices (/dev/stN), which rewind on every close."""
    return not os.minor(st.st_rdev) & ST_NO_REWIND


def try_open(path, writes):
    """Opens PATH as the runs will and closes it again, or raises SweepError."""
    try:
        os.close(os.open(path, os.O_WRONLY if writes else os.O_RDONLY))
    except OSError as e:
        raise SweepError(f"cannot open {path}: {e.strerror}")


def target_kind(path, writes, overwrite):
    """Returns "folder", "file" or "tape", or raises SweepError before anything is written."""
    try:
        st = os.stat(path)
    except OSError as e:
        raise SweepError(f"{path}: {e.strerror}")
    if stat.S_ISDIR(st.st_mode):
        if not writes:
            raise SweepError(f"{path} is a folder: --read-only needs an existing file or a tape")
        return "folder"
    if stat.S_ISREG(st.st_mode):
        if writes and not overwrite:
            raise SweepError(f"{path} exists: it is written over only with --overwrite "
                             "(or give --read-only, or a folder for a scratch file)")
        try_open(path, writes)
        return "file"
    if stat.S_ISCHR(st.st_mode) and writes and not overwrite:
        raise SweepError(f"{path} is a device: it is written only with --overwrite "
                         "(a tape from its beginning)")
    if not is_tape(st):
        raise SweepError(f"{path} is neither a folder, a regular file nor a tape device "
                         f"(a character device of the st driver, major {SCSI_TAPE_MAJOR})")
    if tape_rewinds(st):
        if writes:
            raise SweepError(f"{path} rewinds on every close, so the file mark after each write "
                             "would land at the tape's beginning: give its non-rewinding device "
                             "(/dev/nstN for /dev/stN)")
        raise SweepError(f"{path} rewinds on every close, and the sweep places the tape itself "
                         "between runs: give its non-rewinding device (/dev/nstN for /dev/stN)")
    try_open(path, writes)
    if shutil.which("mt") is None:
        raise SweepError("a tape needs mt to rewind it (Debian package mt-st)")
    return "tape"


def find_tool(name):
    """The tool beside this program (installed, or in the build tree), else on PATH."""
    here = os.path.dirname(os.path.realpath(__file__))
    beside = os.path.join(here, name)
    if os.path.isfile(beside) and os.access(beside, os.X_OK):
        return beside
    found = shutil.which(name)
    if found is None:
        raise SweepError(f"cannot find {name}, neither in {here} nor on PATH")
    return found


def make_scratch(folder):
    """An empty scratch file in FOLDER; returns its path."""
    try:
        fd, scratch = tempfile.mkstemp(prefix=f"{PROG}-", suffix=".scratch", dir=folder)
    except OSError as e:
        raise SweepError(f"cannot make a scratch file in {folder}: {e.strerror}")
    os.close(fd)
    return scratch


# ---------------------------------------------------------------------------------------
# Runs


def size_line(nMB, blksiz):
    return f"1024*1024*{nMB}={nMB * 1048576}   1024*{blksiz}={blksiz * 1024}\n"


def moved(nMB, blksiz):
    """Bytes that one run moves: whole blocks only, as the tools do."""
    return nMB * 1024 // blksiz * blksiz * 1024


_held = None  # while signals are held: the ones that came meanwhile; else None


def raise_stop(signum):
    if signum == signal.SIGINT:
        raise KeyboardInterrupt
    raise Stopped(signum)


def on_signal(signum, frame):
    if _held is not None:
        _held.append(signum)
        return
    raise_stop(signum)


@contextlib.contextmanager
def signals_held():
    """A stop by SIGINT, SIGTERM or SIGHUP waits until the block is done, and is then raised.
    So a child is known as soon as it is started, and is killed and reaped whatever comes.
    (Blocking the signals instead would leave them blocked in the child.)"""
    global _held
    if _held is not None:
        yield
        return
    _held = []
    try:
        yield
    finally:
        came, _held = _held, None
        if came:
            raise_stop(came[0])


def child(argv, data=None, limit=None, merge=False):
    """Runs ARGV with DATA (bytes) as its standard input, or none; returns (status, standard
    output, standard error) as bytes, standard error in the output with MERGE. Whatever ends
    the wait (a signal, LIMIT seconds: subprocess.TimeoutExpired), the child is ended and
    reaped before it goes on."""
    proc = None
    try:
        with signals_held():
            proc = subprocess.Popen(argv,
                                    stdin=subprocess.DEVNULL if data is None else subprocess.PIPE,
                                    stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT if merge else subprocess.PIPE)
        out, err = proc.communicate(data, limit)
    finally:
        if proc is not None:
            end(proc)
    return proc.returncode, out, err or b""


def end(proc):
    """Kills PROC unless it has ended, and reaps it."""
    with signals_held():
        if proc.poll() is None:
            proc.kill()
        for pipe in (proc.stdin, proc.stdout, proc.stderr):
            if pipe is not None:
                with contextlib.suppress(OSError):
                    pipe.close()
        proc.wait()


def run(argv, expected, full):
    """Runs one tool; stops the sweep with its output unless it did all it was asked."""
    status, out, err = child(argv)
    out = out.decode(errors="replace")
    err = err.decode(errors="replace")
    if status < 0:
        why = f"ended by signal {-status}"
    elif status != 0:
        why = f"exited with status {status}"
    elif os.strerror(errno.ENOSPC) in err:
        why = full
    elif err:
        why = "reported a failure"
    elif out != expected:
        why = "did not move the whole amount"
    else:
        return
    raise SweepError(f"'{shlex.join(argv)}' {why}:\n{out}{err}".rstrip("\n"))


def mt(device, *words):
    """Runs mt on DEVICE; returns what it printed."""
    argv = ["mt", "-f", device, *words]
    status, said, _ = child(argv, merge=True)
    said = said.decode(errors="replace")
    if status != 0:
        raise SweepError(f"'{shlex.join(argv)}' exited with status {status}:\n{said}".rstrip("\n"))
    return said


def tape_block_size(device):
    """The drive's block size in bytes as mt status shows it (0: variable-block mode), or
    None where it shows none."""
    found = re.search(r"^Tape block size (\d+) bytes", mt(device, "status"), re.MULTILINE)
    return int(found.group(1)) if found else None


def flush_and_drop(path):
    """Writes the file's dirty pages to the disk and drops its pages from the page cache."""
    fd = os.open(path, os.O_RDONLY)
    try:
        os.fsync(fd)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    finally:
        os.close(fd)


def timed_write(path, tools, nMB, blksiz, full):
    start = time.monotonic()
    run([tools["bench_out"], path, str(nMB), str(blksiz)], size_line(nMB, blksiz), full)
    return time.monotonic() - start


def timed_read(path, tools, nMB, blksiz):
    # The copy to /dev/null makes bench_in report every short read and count its reads.
    start = time.monotonic()
    run([tools["bench_in"], path, str(nMB), str(blksiz), "/dev/null"],
        size_line(nMB, blksiz) + f"NumberOfReads={nMB * 1024 // blksiz}\n", "ran out of space")
    return time.monotonic() - start


def tape_write(device, tools, nMB, blksiz):
    """From the tape's beginning, then a file mark: the driver's on close and mt's make
    two, the end of recorded data."""
    mt(device, "rewind")
    seconds = timed_write(device, tools, nMB, blksiz,
                          "reached the end of the tape (the medium is full)")
    mt(device, "weof", "1")
    return seconds


def tape_read(device, tools, nMB, blksiz):
    mt(device, "rewind")
    return timed_read(device, tools, nMB, blksiz)


def file_write(path, tools, nMB, blksiz):
    """With nothing of the file in memory, and timed until its data is on the disk."""
    flush_and_drop(path)
    start = time.monotonic()
    timed_write(path, tools, nMB, blksiz, "ran out of space")
    flush_and_drop(path)
    seconds = time.monotonic() - start
    size, want = os.stat(path).st_size, moved(nMB, blksiz)
    if size < want:
        raise SweepError(f"{path} holds {size} bytes after bench_out wrote {want}")
    return seconds


def file_read(path, tools, nMB, blksiz):
    """With nothing of the file in memory."""
    flush_and_drop(path)
    return timed_read(path, tools, nMB, blksiz)


MEASURES = {("tape", "write"): tape_write, ("tape", "read"): tape_read,
            ("file", "write"): file_write, ("file", "read"): file_read}


def measure(kind, path, tools, op, nMB, blksiz):
    """One timed run of bench_out (op "write") or bench_in ("read"); returns its seconds."""
    return MEASURES["tape" if kind == "tape" else "file", op](path, tools, nMB, blksiz)


# ---------------------------------------------------------------------------------------
# Progress on a terminal


def duration(seconds):
    seconds = round(seconds)
    return f"{seconds // 60} min {seconds % 60} s" if seconds >= 60 else f"{seconds} s"


def show_progress(stream, step, steps, where, spent):
    """One line, rewritten in place: the step, what it runs, the time left."""
    if step == 0:
        left = "time left not known yet"
    else:
        left = f"about {duration(spent / step * (steps - step))} left"
    stream.write(f"\r\033[K{PROG}: step {step + 1}/{steps}: {where}, {left}")
    stream.flush()


def clear_progress(stream):
    stream.write("\r\033[K")
    stream.flush()


# ---------------------------------------------------------------------------------------
# Results


def rate(nbytes, seconds):
    """MB/s, 10^6 bytes a second."""
    return nbytes / seconds / 1e6 if seconds > 0 else float("inf")


def write_file(path, data):
    """Writes DATA (bytes) to PATH: into a new file beside it, on the disk before it is
    renamed to PATH, so that PATH is either whole or as it was. A signal waits until then.
    Raises SweepError."""
    folder, name = os.path.split(path)
    with signals_held():
        try:
            fd, temp = tempfile.mkstemp(prefix=f".{name}.", dir=folder)
        except OSError as e:
            raise SweepError(f"cannot write {path}: {e.strerror}") from None
        try:
            with open(fd, "wb") as f:
                # mkstemp makes it for its owner alone; a result is as open as any new file.
                os.fchmod(f.fileno(), 0o666 & ~UMASK)
                f.write(data)
                f.flush()
                os.fsync(f.fileno())
            os.replace(temp, path)
        except OSError as e:
            with contextlib.suppress(OSError):
                os.unlink(temp)
            raise SweepError(f"cannot write {path}: {e.strerror}") from None


def csv_text(result):
    """sweep.csv: one row a run, each with the host, target and start of its sweep."""
    text = io.StringIO(newline="")
    out = csv.writer(text)
    out.writerow(CSV_FIELDS)
    for r in result.runs:
        out.writerow([result.host, result.target, result.started, r.round, r.block, r.direction,
                      r.bytes, f"{r.seconds:.6f}", f"{rate(r.bytes, r.seconds):.2f}"])
    return text.getvalue()


def summary(runs):
    """A BlockRates for each block size, in ascending order."""
    rates = {}
    for r in runs:
        rates.setdefault(r.block, {}).setdefault(r.direction, []).append(rate(r.bytes, r.seconds))
    rows = []
    for block in sorted(rates):
        got = {op: Rates(statistics.median(v), min(v), max(v)) for op, v in rates[block].items()}
        rows.append(BlockRates(block, got.get("write"), got.get("read")))
    return rows


def unsettled(rows):
    """The block sizes of each direction whose spread is above UNSETTLED of their median."""
    found = {}
    for row in rows:
        for op, _ in DIRECTIONS:
            rates = row.of(op)
            if rates is not None and rates.highest - rates.lowest > UNSETTLED * rates.median:
                found.setdefault(op, []).append(row.block)
    return found


def table(rows, rounds, heading, note):
    """The table, up to the line of the files written."""
    def cells(row, op):
        rates = row.of(op)
        if rates is None:
            return ["-"] * 3
        return [f"{v:.1f}" for v in (rates.median, rates.lowest, rates.highest)]
    def line(first, values):
        return f"{first:>9}" + "".join(f"  {v:>8}" for v in values)
    lines = [heading,
             " " * 9 + f"{'write MB/s':^30}{'read MB/s':^30}".rstrip(),
             line("block KiB", ["median", "lowest", "highest"] * 2)]
    lines += [line(row.block, cells(row, "write") + cells(row, "read")) for row in rows]
    spread = unsettled(rows)
    if spread:
        named = "; ".join(f"{op} at {', '.join(str(b) for b in spread[op])} KiB"
                          for op, _ in DIRECTIONS if op in spread)
        lines.append(f"unsettled: the rates spread by more than {UNSETTLED:.0%} of their median "
                     f"({named}); more rounds (--repeat) or a quieter machine may settle them")
    lines.append(note + f"; median, lowest and highest of {rounds} "
                 + ("round" if rounds == 1 else "rounds"))
    return "\n".join(lines) + "\n"


def plural(n, word):
    return f"{n} {word}" if n == 1 else f"{n} {word}s"


def gnuplot_text(text):
    """TEXT as a gnuplot string: in single quotes, where only a doubled quote is special;
    control characters (a line end in a path) become '?'."""
    text = "".join("?" if ord(c) < 32 or ord(c) == 127 else c for c in text)
    return "'" + text.replace("'", "''") + "'"


def gnuplot_lines(*lines):
    """LINES as one gnuplot string of several lines: in double quotes, where a backslash
    starts an escape."""
    def one(text):
        text = "".join("?" if ord(c) < 32 or ord(c) == 127 else c for c in text)
        return text.replace("\\", "\\\\").replace('"', '\\"')
    return '"' + "\\n".join(one(line) for line in lines) + '"'


def bars_note(rounds):
    """What the chart's lines and bars are, for sweeps of ROUNDS rounds each."""
    if len(set(rounds)) == 1:
        of = plural(rounds[0], "round")
    else:
        of = f"each sweep's rounds ({min(rounds)} to {max(rounds)})"
    return f"lines through the medians of {of}; bars from the lowest to the highest rate"


def chart_script(series, title, blocks, ending):
    """The gnuplot commands that draw SERIES as a chart file of the kind ENDING ("png" or
    "svg") on standard output: the medians joined by a line, a bar from the lowest to the
    highest rate at each. TITLE is a list of lines."""
    lines = []
    for i, line in enumerate(series):
        # Each line a little to the side of the block size, so that no bar hides another.
        dodge = 2 ** ((i - (len(series) - 1) / 2) * 0.04)
        lines.append(f"$s{i} << EOD")
        lines += [f"{b * dodge:.6g} {r.median:.6g} {r.lowest:.6g} {r.highest:.6g}"
                  for b, r in line.points]
        lines.append("EOD")
    # A chart of several sweeps has its longer key below the plot.
    below = len(series) > 2
    key = (f"at screen 0.5, screen 0.015 center bottom" if below else "left top")
    height = 450 + (18 * len(series) if below else 0)
    plots = []
    for i, line in enumerate(series):
        colour = f"lc rgb '{COLOURS[(line.colour - 1) % len(COLOURS)]}'"
        plots.append(f"$s{i} using 1:2:3:4 with yerrorbars {colour} lw 1.2 pt {line.point} "
                     "ps 1.1 notitle")
        plots.append(f"$s{i} using 1:2 with linespoints {colour} dt {line.dash} lw 1.5 "
                     f"pt {line.point} ps 1.1 title {gnuplot_text(line.label)}")
    lines = [f"set terminal {TERMINALS[ending].format(height=height)}", "set output"] + lines + [
        f"set title {gnuplot_lines(*title)} noenhanced",
        "set xlabel 'block size (KiB, log2 scale)'",
        "set ylabel 'MB/s (10^6 bytes a second)' noenhanced",
        "set logscale x 2",
        f"set xrange [{min(blocks) / 2 ** 0.35:.6g}:{max(blocks) * 2 ** 0.35:.6g}]",
        "set xtics (" + ", ".join(f"'{b}' {b}" for b in blocks) + ")",
        "unset mxtics",
        "set offsets 0, 0, graph 0.08, 0",
        "set yrange [0:*]",
        "set grid lt 1 lw 1 lc rgb '#e4e4e4'",
        "set border lc rgb '#404040'",
        f"set key {key} reverse Left noenhanced box lc rgb '#c0c0c0' opaque"
        + (f"\nset bmargin {3 + 1.25 * len(series):.1f}" if below else ""),
        "set bars 1.5",
        "plot " + ", \\\n     ".join(plots),
    ]
    return "\n".join(lines) + "\n"


def whole_chart(ending, data):
    """Whether DATA is a whole chart file of its kind, as gnuplot ends one."""
    if ending == "png":
        return data.startswith(b"\x89PNG\r\n\x1a\n") and data.endswith(PNG_END)
    return data.rstrip().endswith(b"</svg>")


def draw_chart(series, title, blocks, paths, written):
    """Draws the chart into PATHS (a .png and a .svg) with gnuplot, and adds each file to
    WRITTEN once it is written; returns False when gnuplot is missing. gnuplot draws on
    its standard output, so that every file is written and checked here."""
    gnuplot = shutil.which("gnuplot")
    if gnuplot is None:
        return False
    charts = []
    for path in paths:
        ending = path.rsplit(".", 1)[-1]
        try:
            status, chart, err = child([gnuplot], chart_script(series, title, blocks, ending).encode(),
                                       GNUPLOT_LIMIT)
        except subprocess.TimeoutExpired:
            raise SweepError(f"gnuplot did not draw {path} within {GNUPLOT_LIMIT} s") from None
        if status != 0:
            raise SweepError(f"gnuplot could not draw {path}:\n"
                             f"{err.decode(errors='replace')}".rstrip("\n"))
        if not whole_chart(ending, chart):
            raise SweepError(f"gnuplot drew no whole chart for {path}")
        charts.append((path, chart))
    for path, data in charts:
        write_file(path, data)
        written.append(path)
    return True


def sweep_series(rows, label_of=lambda label: label, colour=None):
    """The chart's lines of one sweep: one a measured direction."""
    series = []
    for n, (op, label) in enumerate(DIRECTIONS):
        points = [(row.block, row.of(op)) for row in rows if row.of(op) is not None]
        if points:
            series.append(Series(label_of(label), colour or n + 1, n + 1 if colour else 1,
                                 7 if n == 0 else 5, points))
    return series


def prepare_out(out, overwrite, now, results=RESULTS, prefix="sweep"):
    """Makes the results folder, and makes sure that files can be made in it; returns
    (folder, whether it was made here)."""
    if out is None:
        out = time.strftime(f"{prefix}-%Y%m%d-%H%M%S", now)
        try:
            os.mkdir(out)
        except OSError as e:
            raise SweepError(f"cannot make the results folder {out}: {e.strerror} (give --out DIR)")
        made = True
    else:
        made = not os.path.isdir(out)
        try:
            os.makedirs(out, exist_ok=True)
        except OSError as e:
            raise SweepError(f"cannot make the results folder {out}: {e.strerror}")
        there = [name for name in results if os.path.lexists(os.path.join(out, name))]
        if there and not overwrite:
            raise SweepError(f"{os.path.join(out, there[0])} exists: earlier results are "
                             "replaced only with --overwrite")
    try:
        fd, probe = tempfile.mkstemp(prefix=f".{PROG}-", dir=out)
        os.close(fd)
        os.unlink(probe)
    except OSError as e:
        remove_made(out, made)
        raise SweepError(f"cannot write in the results folder {out}: {e.strerror}")
    return out, made


def remove_made(out, made):
    if made:
        try:
            os.rmdir(out)
        except OSError:
            pass


def drop_stdout():
    """Sends what is left of standard output nowhere, after a failed write on it, so that
    the exit does not fail on it again."""
    fd = os.open(os.devnull, os.O_WRONLY)
    os.dup2(fd, sys.stdout.fileno())
    os.close(fd)


def show(text):
    """Writes TEXT on standard output; returns the reason when it cannot."""
    try:
        sys.stdout.write(text)
        sys.stdout.flush()
    except OSError as e:
        drop_stdout()
        return f"cannot write on standard output: {e.strerror}"
    return None


# ---------------------------------------------------------------------------------------
# The sweep


def run_steps(kind, path, tools, ops, args, progress, runs):
    """The timed runs, in rounds of every block size; adds one Run a run to RUNS. A tape
    is swept in variable-block mode, and rewound and put back in its block size after,
    however the sweep ends."""
    blksize, changed = None, False  # changed: the drive is the sweep's to put back
    try:
        if kind == "tape":
            blksize = tape_block_size(path)
            # Variable-block mode: each request is one tape block of the size under test.
            changed = True
            mt(path, "setblk", "0")
        steps = args.repeat * len(args.block_sizes) * len(ops)
        spent = 0.0
        for round_ in range(1, args.repeat + 1):
            for blksiz in args.block_sizes:
                for op in ops:
                    where = f"{blksiz} KiB {op}, round {round_}/{args.repeat}"
                    if progress:
                        show_progress(progress, len(runs), steps, where, spent)
                    began = time.monotonic()
                    try:
                        seconds = measure(kind, path, tools, op, args.amount, blksiz)
                    except (SweepError, OSError) as e:
                        why = os_reason(e) if isinstance(e, OSError) else e
                        raise RunFailed(f"stopped at block size {blksiz} KiB ({op}, round "
                                        f"{round_} of {args.repeat}): {why}") from None
                    runs.append(Run(round_, blksiz, op, moved(args.amount, blksiz), seconds))
                    spent += time.monotonic() - began
    finally:
        if changed:
            put_back(path, blksize, sys.exc_info()[1] is not None)


def put_back(device, blksize, stopped):
    """Rewinds the tape and gives the drive its block size BLKSIZE again (0 or None: it stays
    in variable-block mode). A signal waits until both are done. A failure is raised, or
    when the sweep is STOPPED already by its own error, shown as a warning."""
    steps = [(["rewind"], "the tape is not rewound")]
    if blksize:
        steps.append((["setblk", str(blksize)], "the drive stays in variable-block mode"))
    failed = []
    with signals_held():
        for words, outcome in steps:
            try:
                mt(device, *words)
            except SweepError as e:
                failed.append(f"{outcome}: {e}")
    for why in failed[0 if stopped else 1:]:
        print(f"{PROG}: warning: {why}", file=sys.stderr, flush=True)
    if failed and not stopped:
        raise SweepError(failed[0])


def report(result, kind, args, out):
    """Shows the table on standard output, then writes sweep.csv and the chart into OUT and
    names them. Returns the reasons why something could not be shown or written, whether
    sweep.csv is written, and the stop (SIGINT, SIGTERM, SIGHUP) that came meanwhile, after
    which sweep.csv is written all the same, with the rows of an interrupted sweep."""
    csv_path = os.path.join(out, RESULTS[0])
    where = f"{result.target} (a scratch file)" if kind == "folder" else result.target
    title = f"{PROG} {where}, {args.amount} MiB a run, {result.started}"
    rows = summary(result.runs)
    note = "MB/s: 10^6 bytes a second, each run timed whole"
    if kind != "tape" and not args.read_only:
        note += "; a write until its data is on the disk"
    failed, written, stopped = [], [], None
    try:
        failed.append(show(table(rows, result.rounds, title, note)))
        write_file(csv_path, csv_text(result).encode())
        written.append(csv_path)
        if not draw_chart(sweep_series(rows), [title, bars_note([result.rounds])],
                          [row.block for row in rows],
                          [os.path.join(out, name) for name in RESULTS[1:]], written):
            print(f"{PROG}: no chart: {NEEDS_GNUPLOT}; the table and sweep.csv are written "
                  f"(with gnuplot, '{shlex.join([PROG, '--plot', out])}' draws it)",
                  file=sys.stderr, flush=True)
    except SweepError as e:
        failed.append(str(e))
    except (KeyboardInterrupt, Stopped) as e:
        stopped = e
        with signals_held():
            if not result.started.endswith(INTERRUPTED):
                result.started += INTERRUPTED
            try:
                write_file(csv_path, csv_text(result).encode())
                if csv_path not in written:
                    written.insert(0, csv_path)
            except SweepError as err:
                failed.append(str(err))
    if written:
        failed.append(show("written: " + ", ".join(written) + "\n"))
    return [reason for reason in failed if reason], csv_path in written, stopped


def complain(messages):
    """One line on standard error for each message, each under the tool's name."""
    print(f"{PROG}: " + f"\n{PROG}: ".join(messages), file=sys.stderr, flush=True)


def sweep(args, progress):
    writes = not args.read_only
    kind = target_kind(args.target, writes, args.overwrite)
    tools = {name: find_tool(name) for name in ("bench_out", "bench_in")}
    ops = ["write"] if args.write_only else ["read"] if args.read_only else ["write", "read"]
    if kind == "file" and not writes:
        need = max(moved(args.amount, b) for b in args.block_sizes)
        size = os.stat(args.target).st_size
        if size < need:
            raise SweepError(f"{args.target} holds {size} bytes, fewer than the {need} that a "
                             "run reads: give a smaller --amount")
    if kind == "tape" and writes:
        print(f"{PROG}: warning: the tape in {args.target} is written from its beginning",
              file=sys.stderr, flush=True)

    now = time.localtime()
    out, made, scratch = None, False, None
    runs, failure, stopped = [], None, None
    try:
        try:
            # What is made here is known before a signal can stop the sweep.
            with signals_held():
                out, made = prepare_out(args.out, args.overwrite, now)
                if kind == "folder":
                    scratch = make_scratch(args.target)
            path = scratch or args.target
            run_steps(kind, path, tools, ops, args, progress, runs)
        finally:
            with signals_held():
                if progress:
                    clear_progress(progress)
                if scratch is not None:
                    with contextlib.suppress(FileNotFoundError):
                        os.unlink(scratch)
    except SweepError as e:
        failure = e
    except (KeyboardInterrupt, Stopped) as e:
        stopped = e
    except BaseException:
        remove_made(out, made)
        raise
    if not runs:
        # Nothing measured: a folder made for the results is left empty, and removed.
        remove_made(out, made)
        raise failure or stopped

    # What was measured is shown and kept, also when a run failed or a signal came.
    started = time.strftime("%Y-%m-%d %H:%M:%S %Z", now) + (INTERRUPTED if stopped else "")
    result = Sweep(socket.gethostname(), os.path.abspath(args.target), started, runs)
    failed, kept, late = report(result, kind, args, out)
    stopped = stopped or late
    messages = []
    if stopped is not None:
        messages.append(stop_message(stopped))
    elif failure is not None:
        messages.append(str(failure))
    if kept and (stopped or failure):
        before = "before it " if stopped or isinstance(failure, RunFailed) else ""
        messages.append(f"the {plural(len(runs), 'run')} measured {before}"
                        f"{'is' if len(runs) == 1 else 'are'} in {os.path.join(out, RESULTS[0])}")
    messages += failed
    if messages:
        complain(messages)
    return stop_status(stopped) if stopped else 1 if messages else 0


def os_reason(e):
    """An OSError in the tool's words: the file, if it names one, and the reason."""
    return (f"{e.filename}: " if e.filename else "") + (e.strerror or str(e))


def stop_message(stopped):
    if isinstance(stopped, KeyboardInterrupt):
        return "interrupted"
    return f"stopped by signal {stopped.args[0]}"


def stop_status(stopped):
    return 128 + (signal.SIGINT if isinstance(stopped, KeyboardInterrupt) else stopped.args[0])


# ---------------------------------------------------------------------------------------
# Comparing earlier sweeps


def read_sweep(folder):
    """The Sweep in FOLDER/sweep.csv."""
    path = os.path.join(folder, RESULTS[0])
    try:
        with open(path, newline="") as f:
            rows = list(csv.DictReader(f))
    except FileNotFoundError:
        raise SweepError(f"{folder} holds no sweep: {path} is missing")
    except (OSError, UnicodeDecodeError, csv.Error) as e:
        raise SweepError(f"cannot read {path}: {getattr(e, 'strerror', None) or e}")
    try:
        if not rows or not set(CSV_FIELDS) <= set(rows[0].keys()):
            raise ValueError("not the columns of a sweep")
        first = rows[0]
        runs = [Run(int(r["round"]), int(r["block_kib"]), r["direction"], int(r["bytes"]),
                    float(r["seconds"])) for r in rows]
    except (ValueError, TypeError) as e:
        raise SweepError(f"{path} is no sweep result: {e}")
    if any(r.direction not in dict(DIRECTIONS) or r.seconds <= 0 for r in runs):
        raise SweepError(f"{path} is no sweep result: no runs, or a run that is not one")
    return Sweep(first["host"], first["target"], first["started"], runs)


def plot(args):
    """Draws the sweeps of the folders in ARGS.plot on one chart; runs nothing."""
    sweeps = [read_sweep(folder) for folder in args.plot]
    if shutil.which("gnuplot") is None:
        raise SweepError(f"no chart: {NEEDS_GNUPLOT}")
    series, blocks = [], set()
    for n, one in enumerate(sweeps):
        rows = summary(one.runs)
        blocks.update(row.block for row in rows)
        name = f"{one.label}, {one.amount} MiB a run"
        series += sweep_series(rows, lambda op, name=name: f"{name}: {op.split()[0]}", n + 1)
    title = [f"{PROG}: {plural(len(sweeps), 'sweep')}, median and range of each block size",
             bars_note([one.rounds for one in sweeps])]
    out, made, written, failed = None, False, [], None
    try:
        with signals_held():
            out, made = prepare_out(args.out, args.overwrite, time.localtime(), COMPARED, "compare")
        draw_chart(series, title, sorted(blocks), [os.path.join(out, name) for name in COMPARED],
                   written)
    except SweepError as e:
        failed = str(e)
    except BaseException:
        if not written:
            remove_made(out, made)
        raise
    if failed and not written:
        remove_made(out, made)
        raise SweepError(failed)
    lines = [f"{n}: {one.label} ({len(one.runs)} runs, {plural(one.rounds, 'round')})"
             for n, one in enumerate(sweeps, 1)]
    if written:
        lines.append(f"written: {', '.join(written)}")
    problems = [reason for reason in (show("\n".join(lines) + "\n"), failed) if reason]
    if problems:
        complain(problems)
        return 1
    return 0


def main(argv=None):
    args = parse_args(argv)
    for signum in STOPPING:
        signal.signal(signum, on_signal)
    progress = sys.stderr if sys.stderr.isatty() else None
    try:
        return plot(args) if args.plot is not None else sweep(args, progress)
    except SweepError as e:
        show("")
        print(f"{PROG}: {e}", file=sys.stderr)
        return 1
    except OSError as e:
        print(f"{PROG}: {os_reason(e)}", file=sys.stderr)
        return 1
    except (KeyboardInterrupt, Stopped) as e:
        print(f"{PROG}: {stop_message(e)}", file=sys.stderr)
        return stop_status(e)


if __name__ == "__main__":
    sys.exit(main())
