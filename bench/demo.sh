#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Halvorn tools team
# SPDX-License-Identifier: Apache-2.0
# Writes a small pattern file with bench_out and reads it back with bench_in into a copy.
# usage: bench/demo.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:-$(dirname "$0")/../build}" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/bench-demo.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

show() {
  echo "\$ $*"
  "$@"
}

echo "# bench_out writes 2 MiB (nMB 2) in blocks of 64 KiB (blksiz 64), one write request a block,"
echo "# every block the same pseudo-random words; it says the amount and block size, and times nothing."
show "$build/bench/bench_out" pattern 2 64
show od -A d -t x1 -N 16 pattern
echo "# bench_in reads them back, one read request a 64 KiB block, and copies each block into copy;"
echo "# it reports short reads and the number of reads."
show "$build/bench/bench_in" pattern 2 64 copy
show cmp pattern copy && echo "# cmp printed nothing: the files match, the copy holds the same $(stat -c %s copy) bytes"
echo "# 3 MiB asked for in 768 KiB blocks from a 2 MiB file: a short read, then the end"
show "$build/bench/bench_in" pattern 3 768 tail
show "$build/bench/bench_in" || echo "(status $?)"
echo "# the two for three block sizes, three rounds, timed: a table, sweep/sweep.csv and the chart"
mkdir target
show "$build/bench/bench_sweep" target --amount 16 --block-sizes 4,64,1024 --out sweep
show ls target sweep
