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

usage: bench_sweep TARGET [--block-sizes 32,64,...] [--amount MB] [--repeat N] [--out DIR]
                          [--write-only | --read-only] [--overwrite]
       bench_sweep --plot DIR... [--out DIR] [--overwrite]
"""

import argparse
import csv
import errno
import os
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
DEFAULT_BLOCK_SIZES = "32,64,128,256,512,1024,2048"
DEFAULT_AMOUNT = 102
DEFAULT_REPEAT = 3
MAX_REPEAT = 1000
UNSETTLED = 0.10      # a spread (highest - lowest) above this share of the median
# The largest amount and block size the tools take: their products with 1024 fit in 32 bits.
LIMIT = 2097151
ST_MAJOR = 9          # character devices of the SCSI tape driver, st
ST_NO_REWIND = 0x80   # minor-number bit of st's non-rewinding devices (/dev/nstN)
RESULTS = ("sweep.csv", "sweep.png", "sweep.svg")
COMPARED = ("compare.png", "compare.svg")
CSV_FIELDS = ["host", "target", "started", "round", "block_kib", "direction", "bytes",
              "seconds", "mb_per_s"]
NEEDS_GNUPLOT = "drawing it needs gnuplot (Debian package gnuplot-nox)"
NO_CHART = f"no chart: {NEEDS_GNUPLOT}; the table and sweep.csv are written"
DIRECTIONS = (("write", "write (bench_out)"), ("read", "read (bench_in)"))
COLOURS = ("#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd", "#8c564b", "#e377c2",
           "#7f7f7f", "#bcbd22", "#17becf")


class SweepError(Exception):
    """A failure the user is told about in one message; exit status 1."""


class Stopped(Exception):
    """A termination signal arrived; the status is 128 + its number."""


# ---------------------------------------------------------------------------------------
# Command line


def block_sizes(text):
    """Parses "32,64,128" into an ascending list of distinct block sizes in KiB."""
    sizes = set()
    for word in text.split(","):
        word = word.strip()
        if not word.isdigit() or not 1 <= int(word) <= LIMIT:
            raise argparse.ArgumentTypeError(
                f"'{word}' is no block size (a whole number of KiB from 1 to {LIMIT})")
        sizes.add(int(word))
    return sorted(sizes)


def amount(text):
    if not text.strip().isdigit() or not 1 <= int(text) <= LIMIT:
        raise argparse.ArgumentTypeError(
            f"'{text}' is no amount (a whole number of MiB from 1 to {LIMIT})")
    return int(text)


def repeat(text):
    if not text.strip().isdigit() or not 1 <= int(text) <= MAX_REPEAT:
        raise argparse.ArgumentTypeError(
            f"'{text}' is no number of rounds (a whole number from 1 to {MAX_REPEAT})")
    return int(text)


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
    return stat.S_ISCHR(st.st_mode) and os.major(st.st_rdev) == ST_MAJOR


def tape_rewinds(st):
    """True for st's rewinding devices (/dev/stN), which rewind on every close."""
    return not os.minor(st.st_rdev) & ST_NO_REWIND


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
        return "file"
    if stat.S_ISCHR(st.st_mode) and writes and not overwrite:
        raise SweepError(f"{path} is a device: it is written only with --overwrite "
                         "(a tape from its beginning)")
    if not is_tape(st):
        raise SweepError(f"{path} is neither a folder, a regular file nor a tape device "
                         f"(a character device of the st driver, major {ST_MAJOR})")
    if tape_rewinds(st):
        raise SweepError(f"{path} rewinds on every close, so the file mark after each write "
                         "would land at the tape's beginning: give its non-rewinding device "
                         "(/dev/nstN for /dev/stN)")
    try:
        os.close(os.open(path, os.O_WRONLY if writes else os.O_RDONLY))
    except OSError as e:
        raise SweepError(f"cannot open {path}: {e.strerror}")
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


# ---------------------------------------------------------------------------------------
# Runs


def size_line(nMB, blksiz):
    return f"1024*1024*{nMB}={nMB * 1048576}   1024*{blksiz}={blksiz * 1024}\n"


def moved(nMB, blksiz):
    """Bytes that one run moves: whole blocks only, as the tools do."""
    return nMB * 1024 // blksiz * blksiz * 1024


def run(argv, expected, full):
    """Runs one tool; stops the sweep with its output unless it did all it was asked."""
    done = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE)
    out = done.stdout.decode(errors="replace")
    err = done.stderr.decode(errors="replace")
    if done.returncode < 0:
        why = f"ended by signal {-done.returncode}"
    elif done.returncode != 0:
        why = f"exited with status {done.returncode}"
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
    argv = ["mt", "-f", device, *words]
    done = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT)
    if done.returncode != 0:
        raise SweepError(f"'{shlex.join(argv)}' exited with status "
                         f"{done.returncode}:\n{done.stdout.decode(errors='replace')}".rstrip("\n"))


def flush_and_drop(path):
    """Writes the file's dirty pages to the disk and drops its pages from the page cache."""
    fd = os.open(path, os.O_RDONLY)
    try:
        os.fsync(fd)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    finally:
        os.close(fd)


def measure(kind, path, tools, op, nMB, blksiz):
    """One timed run of bench_out (op "write") or bench_in ("read"); returns its seconds.

    A file starts every run with nothing of it in memory, and a write counts until its data
    is on the disk. A tape is rewound before every run and gets a file mark after a write.
    """
    if kind == "tape":
        mt(path, "rewind")
    else:
        flush_and_drop(path)
    start = time.monotonic()
    if op == "write":
        full = ("reached the end of the tape (the medium is full)" if kind == "tape"
                else "ran out of space")
        run([tools["bench_out"], path, str(nMB), str(blksiz)], size_line(nMB, blksiz), full)
        if kind != "tape":
            flush_and_drop(path)
    else:
        # The copy to /dev/null makes bench_in report every short read and count its reads.
        run([tools["bench_in"], path, str(nMB), str(blksiz), "/dev/null"],
            size_line(nMB, blksiz) + f"NumberOfReads={nMB * 1024 // blksiz}\n", "ran out of space")
    seconds = time.monotonic() - start
    if op == "write" and kind == "tape":
        mt(path, "weof", "1")
    elif op == "write":
        size, want = os.stat(path).st_size, moved(nMB, blksiz)
        if size < want:
            raise SweepError(f"{path} holds {size} bytes after bench_out wrote {want}")
    return seconds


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


def write_csv(path, runs, meta):
    """One row a run, each with the host, target and start of its sweep."""
    with open(path, "w", newline="") as f:
        out = csv.writer(f)
        out.writerow(CSV_FIELDS)
        for r in runs:
            out.writerow([meta["host"], meta["target"], meta["started"], r["round"], r["block"],
                          r["direction"], r["bytes"], f"{r['seconds']:.6f}",
                          f"{rate(r['bytes'], r['seconds']):.2f}"])


def summary(runs):
    """For each block size in ascending order: {"block", DIRECTION: (median, lowest, highest)}
    of the rates in MB/s, None for a direction not measured."""
    rates = {}
    for r in runs:
        rates.setdefault(r["block"], {}).setdefault(r["direction"], []).append(
            rate(r["bytes"], r["seconds"]))
    rows = []
    for block in sorted(rates):
        row = {"block": block}
        for op, _ in DIRECTIONS:
            got = rates[block].get(op)
            row[op] = (statistics.median(got), min(got), max(got)) if got else None
        rows.append(row)
    return rows


def unsettled(rows):
    """The block sizes of each direction whose spread is above UNSETTLED of their median."""
    found = {}
    for row in rows:
        for op, _ in DIRECTIONS:
            if row[op] is not None:
                median, low, high = row[op]
                if high - low > UNSETTLED * median:
                    found.setdefault(op, []).append(row["block"])
    return found


def table(rows, rounds, heading, note, written):
    def cells(row, op):
        if row[op] is None:
            return ["-"] * 3
        return [f"{v:.1f}" for v in row[op]]
    def line(first, values):
        return f"{first:>9}" + "".join(f"  {v:>8}" for v in values)
    lines = [heading,
             " " * 9 + f"{'write MB/s':^30}{'read MB/s':^30}".rstrip(),
             line("block KiB", ["median", "lowest", "highest"] * 2)]
    lines += [line(row["block"], cells(row, "write") + cells(row, "read")) for row in rows]
    spread = unsettled(rows)
    if spread:
        named = "; ".join(f"{op} at {', '.join(str(b) for b in spread[op])} KiB"
                          for op, _ in DIRECTIONS if op in spread)
        lines.append(f"unsettled: the rates spread by more than {UNSETTLED:.0%} of their median "
                     f"({named}); more rounds (--repeat) or a quieter machine may settle them")
    lines.append(note + f"; median, lowest and highest of {rounds} "
                 + ("round" if rounds == 1 else "rounds"))
    lines.append("written: " + ", ".join(written))
    return "\n".join(lines) + "\n"


def gnuplot_text(text):
    """TEXT as a gnuplot string: in single quotes, where only a doubled quote is special;
    control characters (a line end in a path) become '?'."""
    text = "".join("?" if ord(c) < 32 or ord(c) == 127 else c for c in text)
    return "'" + text.replace("'", "''") + "'"


def chart_script(series, title, blocks, png, svg):
    """The gnuplot commands that draw SERIES, a list of (label, colour number, dash type,
    point type, points), each point (block, median, lowest, highest), into PNG and SVG:
    the medians joined by a line, a bar from the lowest to the highest rate at each."""
    lines = []
    for i, (_, _, _, _, points) in enumerate(series):
        # Each line a little to the side of the block size, so that no bar hides another.
        dodge = 2 ** ((i - (len(series) - 1) / 2) * 0.04)
        lines.append(f"$s{i} << EOD")
        lines += [f"{b * dodge:.6g} {m:.6g} {lo:.6g} {hi:.6g}" for b, m, lo, hi in points]
        lines.append("EOD")
    # A chart of several sweeps has its longer key below the plot.
    below = len(series) > 2
    key = (f"at screen 0.5, screen 0.015 center bottom" if below else "left top")
    height = 450 + (18 * len(series) if below else 0)
    plots = []
    for i, (label, colour, dash, point, _) in enumerate(series):
        colour = f"lc rgb '{COLOURS[(colour - 1) % len(COLOURS)]}'"
        plots.append(f"$s{i} using 1:2:3:4 with yerrorbars {colour} lw 1.2 pt {point} ps 1.1 notitle")
        plots.append(f"$s{i} using 1:2 with linespoints {colour} dt {dash} lw 1.5 pt {point} "
                     f"ps 1.1 title {gnuplot_text(label)}")
    lines += [
        f"set title {gnuplot_text(title)} noenhanced",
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
    draw = "\n".join(lines)
    return (f"set terminal pngcairo size 750,{height} font 'sans,10' noenhanced\n"
            f"set output {gnuplot_text(png)}\n{draw}\nset output\n"
            f"set terminal svg size 750,{height} font 'sans,10' noenhanced background rgb 'white'\n"
            f"set output {gnuplot_text(svg)}\nreplot\nset output\n")


def draw_chart(series, title, blocks, png, svg):
    """Draws the chart with gnuplot; returns False when gnuplot is missing."""
    gnuplot = shutil.which("gnuplot")
    if gnuplot is None:
        return False
    done = subprocess.run([gnuplot], input=chart_script(series, title, blocks, png, svg),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        raise SweepError(f"gnuplot could not draw the chart:\n{done.stderr}".rstrip("\n"))
    return True


def sweep_series(rows, label_of=lambda label: label, colour=None):
    """The chart's lines of one sweep: one a measured direction."""
    series = []
    for n, (op, label) in enumerate(DIRECTIONS):
        points = [(row["block"], *row[op]) for row in rows if row[op] is not None]
        if points:
            series.append((label_of(label), colour or n + 1, n + 1 if colour else 1, 7 if n == 0 else 5,
                           points))
    return series


def prepare_out(out, overwrite, now, results=RESULTS, prefix="sweep"):
    """Makes the results folder; returns (folder, whether it was made here)."""
    if out is None:
        out = time.strftime(f"{prefix}-%Y%m%d-%H%M%S", now)
        try:
            os.mkdir(out)
        except OSError as e:
            raise SweepError(f"cannot make the results folder {out}: {e.strerror} (give --out DIR)")
        return out, True
    made = not os.path.isdir(out)
    try:
        os.makedirs(out, exist_ok=True)
    except OSError as e:
        raise SweepError(f"cannot make the results folder {out}: {e.strerror}")
    there = [name for name in results if os.path.lexists(os.path.join(out, name))]
    if there and not overwrite:
        raise SweepError(f"{os.path.join(out, there[0])} exists: earlier results are replaced "
                         "only with --overwrite")
    return out, made


# ---------------------------------------------------------------------------------------
# The sweep


def on_signal(signum, frame):
    raise Stopped(signum)


class RunFailed(SweepError):
    """A run failed; RUNS holds those measured before it."""

    def __init__(self, message, runs):
        super().__init__(message)
        self.runs = runs


def run_steps(kind, path, tools, ops, args, progress):
    """The timed runs, in rounds of every block size; returns one dict a run."""
    if kind == "tape":
        # Variable-block mode: each request is one tape block of the size under test.
        mt(path, "setblk", "0")
    steps = args.repeat * len(args.block_sizes) * len(ops)
    step = 0
    spent = 0.0
    runs = []
    for round_ in range(1, args.repeat + 1):
        for blksiz in args.block_sizes:
            for op in ops:
                where = f"{blksiz} KiB {op}, round {round_}/{args.repeat}"
                if progress:
                    show_progress(progress, step, steps, where, spent)
                began = time.monotonic()
                try:
                    seconds = measure(kind, path, tools, op, args.amount, blksiz)
                except SweepError as e:
                    raise RunFailed(f"stopped at block size {blksiz} KiB ({op}, round "
                                    f"{round_} of {args.repeat}): {e}", runs) from None
                runs.append({"round": round_, "block": blksiz, "direction": op,
                             "bytes": moved(args.amount, blksiz), "seconds": seconds})
                spent += time.monotonic() - began
                step += 1
    if kind == "tape":
        mt(path, "rewind")
    return runs


def report(runs, kind, args, out, now):
    """Writes sweep.csv and the chart into OUT, then the table on standard output."""
    csv_path, png, svg = (os.path.join(out, name) for name in RESULTS)
    target = os.path.abspath(args.target)
    started = time.strftime("%Y-%m-%d %H:%M:%S %Z", now)
    write_csv(csv_path, runs, {"host": socket.gethostname(), "target": target, "started": started})
    where = f"{target} (a scratch file)" if kind == "folder" else target
    title = f"{PROG} {where}, {args.amount} MiB a run, {started}"
    rows = summary(runs)
    written = [csv_path]
    if draw_chart(sweep_series(rows), title, [row["block"] for row in rows], png, svg):
        written += [png, svg]
    else:
        print(f"{PROG}: {NO_CHART}", file=sys.stderr, flush=True)
    note = "MB/s: 10^6 bytes a second, each run timed whole"
    if kind != "tape" and not args.read_only:
        note += "; a write until its data is on the disk"
    sys.stdout.write(table(rows, max(r["round"] for r in runs), title, note, written))
    sys.stdout.flush()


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
    try:
        out, made = prepare_out(args.out, args.overwrite, now)
        path = args.target
        if kind == "folder":
            fd, scratch = tempfile.mkstemp(prefix=f"{PROG}-", suffix=".scratch", dir=args.target)
            os.close(fd)
            path = scratch
        runs = run_steps(kind, path, tools, ops, args, progress)
    except RunFailed as e:
        # The runs measured before the failed one are kept.
        if progress:
            clear_progress(progress)
        if not e.runs:
            remove_made(out, made)
            raise
        report(e.runs, kind, args, out, now)
        raise SweepError(f"{e}\n{PROG}: the {len(e.runs)} runs measured before it are in "
                         f"{os.path.join(out, RESULTS[0])}") from None
    except BaseException:
        # Otherwise results are written only after the whole sweep: a folder made for them
        # is empty.
        remove_made(out, made)
        raise
    finally:
        if progress:
            clear_progress(progress)
        if scratch is not None:
            try:
                os.unlink(scratch)
            except FileNotFoundError:
                pass
    report(runs, kind, args, out, now)
    return 0


def remove_made(out, made):
    if made:
        try:
            os.rmdir(out)
        except OSError:
            pass


# ---------------------------------------------------------------------------------------
# Comparing earlier sweeps


def read_sweep(folder):
    """(label, runs) of the sweep in FOLDER/sweep.csv; also reads the one-row-a-block-size
    files of earlier versions, whose label is the folder's name and the file's date."""
    path = os.path.join(folder, RESULTS[0])
    try:
        with open(path, newline="") as f:
            rows = list(csv.DictReader(f))
            fields = rows[0].keys() if rows else []
        mtime = os.stat(path).st_mtime
    except FileNotFoundError:
        raise SweepError(f"{folder} holds no sweep: {path} is missing")
    except (OSError, UnicodeDecodeError, csv.Error) as e:
        raise SweepError(f"cannot read {path}: {getattr(e, 'strerror', None) or e}")
    runs = []
    try:
        if set(CSV_FIELDS) <= set(fields):
            first = rows[0]
            label = f"{first['host']}:{first['target']}, {first['started']}"
            for r in rows:
                runs.append({"round": int(r["round"]), "block": int(r["block_kib"]),
                             "direction": r["direction"], "bytes": int(r["bytes"]),
                             "seconds": float(r["seconds"])})
        elif {"block_kib", "bytes", "write_seconds", "read_seconds"} <= set(fields):
            label = (f"{os.path.basename(os.path.abspath(folder))}, "
                     f"{time.strftime('%Y-%m-%d %H:%M', time.localtime(mtime))}")
            for r in rows:
                for op, _ in DIRECTIONS:
                    if r[f"{op}_seconds"]:
                        runs.append({"round": 1, "block": int(r["block_kib"]), "direction": op,
                                     "bytes": int(r["bytes"]), "seconds": float(r[f"{op}_seconds"])})
        else:
            raise ValueError("not the columns of a sweep")
    except (ValueError, KeyError, TypeError) as e:
        raise SweepError(f"{path} is no sweep result: {e}")
    if not runs or any(r["direction"] not in dict(DIRECTIONS) or r["seconds"] <= 0 for r in runs):
        raise SweepError(f"{path} is no sweep result: no runs, or a run that is not one")
    return label, runs


def plot(args):
    """Draws the sweeps of the folders in ARGS.plot on one chart; runs nothing."""
    sweeps = [read_sweep(folder) for folder in args.plot]
    if shutil.which("gnuplot") is None:
        raise SweepError(f"no chart: {NEEDS_GNUPLOT}")
    now = time.localtime()
    out, made = prepare_out(args.out, args.overwrite, now, COMPARED, "compare")
    png, svg = (os.path.join(out, name) for name in COMPARED)
    series, blocks = [], set()
    for n, (label, runs) in enumerate(sweeps):
        rows = summary(runs)
        blocks.update(row["block"] for row in rows)
        series += sweep_series(rows, lambda op, label=label: f"{label}: {op.split()[0]}", n + 1)
    try:
        draw_chart(series, f"{PROG}: {len(sweeps)} sweeps, median and range of each block size",
                   sorted(blocks), png, svg)
    except BaseException:
        remove_made(out, made)
        raise
    for n, (label, runs) in enumerate(sweeps, 1):
        rounds = max(r["round"] for r in runs)
        print(f"{n}: {label} ({len(runs)} runs, {rounds} " + ("round)" if rounds == 1 else "rounds)"))
    print(f"written: {png}, {svg}")
    return 0


def main(argv=None):
    args = parse_args(argv)
    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGHUP, on_signal)
    progress = sys.stderr if sys.stderr.isatty() else None
    try:
        return plot(args) if args.plot is not None else sweep(args, progress)
    except SweepError as e:
        sys.stdout.flush()
        print(f"{PROG}: {e}", file=sys.stderr)
        return 1
    except OSError as e:
        print(f"{PROG}: {e}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print(f"{PROG}: interrupted", file=sys.stderr)
        return 128 + signal.SIGINT
    except Stopped as e:
        print(f"{PROG}: stopped by signal {e.args[0]}", file=sys.stderr)
        return 128 + e.args[0]


if __name__ == "__main__":
    sys.exit(main())
