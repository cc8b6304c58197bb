#!/usr/bin/python3
# SPDX-FileCopyrightText: 2026 Halvorn tools team
# SPDX-License-Identifier: Apache-2.0
"""bench_sweep: throughput of a tape drive or a file system against block size.

For each block size, one bench_out run writes the amount and one bench_in run reads it back;
each run is timed whole with a monotonic clock. The result is a table on standard output,
DIR/sweep.csv, and a chart DIR/sweep.png and DIR/sweep.svg (with matplotlib).

usage: bench_sweep TARGET [--block-sizes 32,64,...] [--amount MB] [--out DIR]
                          [--write-only | --read-only] [--overwrite]
"""

import argparse
import csv
import logging
import os
import shlex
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
# The largest amount and block size the tools take: their products with 1024 fit in 32 bits.
LIMIT = 2097151
ST_MAJOR = 9          # character devices of the SCSI tape driver, st
ST_NO_REWIND = 0x80   # minor-number bit of st's non-rewinding devices (/dev/nstN)
RESULTS = ("sweep.csv", "sweep.png", "sweep.svg")
NO_CHART = ("no chart: drawing it needs matplotlib (Debian package python3-matplotlib); "
            "the table and sweep.csv are written")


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


def parse_args(argv):
    parser = argparse.ArgumentParser(
        prog=PROG,
        description="Throughput of a tape drive or a file system against block size: one "
                    "bench_out and one bench_in run for each block size.")
    parser.add_argument("target", metavar="TARGET",
                        help="a folder (a scratch file is made in it), an existing regular "
                             "file, or a tape device (/dev/nstN)")
    parser.add_argument("--block-sizes", type=block_sizes, metavar="LIST",
                        help=f"block sizes in KiB (default {DEFAULT_BLOCK_SIZES}, those of them "
                             "that fit in the amount)")
    parser.add_argument("--amount", type=amount, default=DEFAULT_AMOUNT, metavar="MB",
                        help=f"MiB that each run moves (default {DEFAULT_AMOUNT})")
    parser.add_argument("--out", metavar="DIR",
                        help="folder for sweep.csv, sweep.png, sweep.svg (default: a new "
                             "folder sweep-YYYYMMDD-HHMMSS)")
    which = parser.add_mutually_exclusive_group()
    which.add_argument("--write-only", action="store_true", help="only bench_out runs")
    which.add_argument("--read-only", action="store_true",
                       help="only bench_in runs, over what the file or tape holds")
    parser.add_argument("--overwrite", action="store_true",
                        help="allow writing over an existing file or a tape, and replacing "
                             "earlier results in DIR")
    args = parser.parse_args(argv)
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


def run(argv, expected):
    """Runs one tool; stops the sweep with its output unless it did all it was asked."""
    done = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE)
    out = done.stdout.decode(errors="replace")
    err = done.stderr.decode(errors="replace")
    if done.returncode < 0:
        why = f"ended by signal {-done.returncode}"
    elif done.returncode != 0:
        why = f"exited with status {done.returncode}"
    elif err:
        why = "reported a failure"
    elif out != expected:
        why = "did not move the whole amount"
    else:
        return
    raise SweepError(f"stopped: '{shlex.join(argv)}' {why}:\n{out}{err}".rstrip("\n"))


def mt(device, *words):
    argv = ["mt", "-f", device, *words]
    done = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT)
    if done.returncode != 0:
        raise SweepError(f"stopped: '{shlex.join(argv)}' exited with status "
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
        run([tools["bench_out"], path, str(nMB), str(blksiz)], size_line(nMB, blksiz))
        if kind != "tape":
            flush_and_drop(path)
    else:
        # The copy to /dev/null makes bench_in report every short read and count its reads.
        run([tools["bench_in"], path, str(nMB), str(blksiz), "/dev/null"],
            size_line(nMB, blksiz) + f"NumberOfReads={nMB * 1024 // blksiz}\n")
    seconds = time.monotonic() - start
    if op == "write" and kind == "tape":
        mt(path, "weof", "1")
    elif op == "write":
        size, want = os.stat(path).st_size, moved(nMB, blksiz)
        if size < want:
            raise SweepError(f"stopped: {path} holds {size} bytes after bench_out wrote {want}")
    return seconds


# ---------------------------------------------------------------------------------------
# Progress on a terminal


def duration(seconds):
    seconds = round(seconds)
    return f"{seconds // 60} min {seconds % 60} s" if seconds >= 60 else f"{seconds} s"


def show_progress(stream, step, steps, blksiz, op, spent):
    """One line, rewritten in place: the step, its block size, the time left."""
    if step == 0:
        left = "time left not known yet"
    else:
        left = f"about {duration(spent / step * (steps - step))} left"
    stream.write(f"\r\033[K{PROG}: step {step + 1}/{steps}: {blksiz} KiB {op}, {left}")
    stream.flush()


def clear_progress(stream):
    stream.write("\r\033[K")
    stream.flush()


# ---------------------------------------------------------------------------------------
# Results


def rate(nbytes, seconds):
    """MB/s, 10^6 bytes a second."""
    return nbytes / seconds / 1e6 if seconds > 0 else float("inf")


def write_csv(path, rows):
    with open(path, "w", newline="") as f:
        out = csv.writer(f)
        out.writerow(["block_kib", "bytes", "write_seconds", "write_mb_per_s",
                      "read_seconds", "read_mb_per_s"])
        for row in rows:
            fields = [row["block"], row["bytes"]]
            for op in ("write", "read"):
                s = row.get(op)
                fields += ["", ""] if s is None else [f"{s:.6f}", f"{rate(row['bytes'], s):.2f}"]
            out.writerow(fields)


def table(rows, heading, note, written):
    def cell(row, op):
        return "-" if row.get(op) is None else f"{rate(row['bytes'], row[op]):.1f}"
    lines = [heading, "block KiB   write MB/s   read MB/s"]
    lines += [f"{row['block']:9d}   {cell(row, 'write'):>10}   {cell(row, 'read'):>9}"
              for row in rows]
    lines.append(note)
    lines.append("written: " + ", ".join(written))
    return "\n".join(lines) + "\n"


def draw_chart(rows, title, png, svg):
    """Rate against block size on a log2 axis; returns False when matplotlib is missing."""
    # Notes such as "building the font cache" (on a first run) would be output that no one
    # asked for.
    logging.getLogger("matplotlib").setLevel(logging.ERROR)
    try:
        import matplotlib
        matplotlib.use("Agg")
        from matplotlib import pyplot, ticker
    except ImportError:
        return False
    fig, ax = pyplot.subplots(figsize=(7.5, 4.5), dpi=100)
    blocks = [row["block"] for row in rows]
    for op, label, marker in (("write", "write (bench_out)", "o"), ("read", "read (bench_in)", "s")):
        points = [(row["block"], rate(row["bytes"], row[op])) for row in rows
                  if row.get(op) is not None]
        if points:
            ax.plot(*zip(*points), marker=marker, label=label)
    ax.set_xscale("log", base=2)
    ax.xaxis.set_major_locator(ticker.FixedLocator(blocks))
    ax.xaxis.set_major_formatter(ticker.FixedFormatter([str(b) for b in blocks]))
    ax.xaxis.set_minor_locator(ticker.NullLocator())
    ax.set_xlabel("block size (KiB, log2 scale)")
    ax.set_ylabel("MB/s (10^6 bytes a second)")
    ax.set_ylim(bottom=0)
    ax.grid(True, alpha=0.3)
    ax.set_title(title, fontsize=10)
    ax.legend()
    fig.tight_layout()
    fig.savefig(png)
    fig.savefig(svg, metadata={"Date": None})
    pyplot.close(fig)
    return True


def prepare_out(out, overwrite, now):
    """Makes the results folder; returns (folder, whether it was made here)."""
    if out is None:
        out = time.strftime("sweep-%Y%m%d-%H%M%S", now)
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
    there = [name for name in RESULTS if os.path.lexists(os.path.join(out, name))]
    if there and not overwrite:
        raise SweepError(f"{os.path.join(out, there[0])} exists: earlier results are replaced "
                         "only with --overwrite")
    return out, made


# ---------------------------------------------------------------------------------------
# The sweep


def on_signal(signum, frame):
    raise Stopped(signum)


def run_steps(kind, path, tools, ops, args, progress):
    """The timed runs, block size after block size; returns one row for each."""
    if kind == "tape":
        # Variable-block mode: each request is one tape block of the size under test.
        mt(path, "setblk", "0")
    steps = len(args.block_sizes) * len(ops)
    step = 0
    spent = 0.0
    rows = []
    for blksiz in args.block_sizes:
        row = {"block": blksiz, "bytes": moved(args.amount, blksiz)}
        for op in ops:
            if progress:
                show_progress(progress, step, steps, blksiz, op, spent)
            began = time.monotonic()
            row[op] = measure(kind, path, tools, op, args.amount, blksiz)
            spent += time.monotonic() - began
            step += 1
        rows.append(row)
    if kind == "tape":
        mt(path, "rewind")
    return rows


def report(rows, kind, args, out, now):
    """Writes sweep.csv and the chart into OUT, then the table on standard output."""
    csv_path, png, svg = (os.path.join(out, name) for name in RESULTS)
    write_csv(csv_path, rows)
    target = os.path.abspath(args.target)
    where = f"{target} (a scratch file)" if kind == "folder" else target
    stamp = time.strftime("%Y-%m-%d %H:%M:%S %Z", now)
    title = f"{PROG} {where}, {args.amount} MiB a run, {stamp}"
    written = [csv_path]
    if draw_chart(rows, title, png, svg):
        written += [png, svg]
    else:
        print(f"{PROG}: {NO_CHART}", file=sys.stderr, flush=True)
    note = "MB/s: 10^6 bytes a second, each run timed whole"
    if kind != "tape" and not args.read_only:
        note += "; a write until its data is on the disk"
    sys.stdout.write(table(rows, title, note, written))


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
        rows = run_steps(kind, path, tools, ops, args, progress)
    except BaseException:
        # Results are written only after the whole sweep: a folder made for them is empty.
        if made:
            try:
                os.rmdir(out)
            except OSError:
                pass
        raise
    finally:
        if progress:
            clear_progress(progress)
        if scratch is not None:
            try:
                os.unlink(scratch)
            except FileNotFoundError:
                pass
    report(rows, kind, args, out, now)
    return 0


def main(argv=None):
    args = parse_args(argv)
    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGHUP, on_signal)
    progress = sys.stderr if sys.stderr.isatty() else None
    try:
        return sweep(args, progress)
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
