#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Halvorn tools team
# SPDX-License-Identifier: Apache-2.0
# make install with PREFIX and DESTDIR: installs the build tree into a staging folder under
# two prefixes and checks what lands where, with which mode, and that it runs from there.
# usage: stage_test.sh BUILD_DIR CMAKE
set -euo pipefail
build=$1
cmake=$2
export LC_ALL=C.UTF-8

PROGRAMS="" FILEMETA2="" FILEMETA3="" FILEMETA3_VERSION=""
# shellcheck disable=SC1091
. "$build/packaging/build.env"
has() { [[ " $PROGRAMS " == *" $1 "* ]]; }
# bench_sweep, a script beside bench_in and bench_out, is installed by bench/ itself.
sweep=0
if [ -f "$build/bench/bench_sweep" ]; then sweep=1; fi
fail() { echo "FAIL: $*"; exit 1; }

stage=$(mktemp -d /tmp/halvorn-stage-test.XXXXXX)
trap 'rm -rf "$stage"' EXIT

# The Python 3 module's folder: Debian's own under /usr, else the one for its minor version.
for prefix in /usr/local /opt/halvorn /usr; do
  py3site=lib/python$FILEMETA3_VERSION/dist-packages
  if [ "$prefix" == /usr ]; then py3site=lib/python3/dist-packages; fi
  dest=$stage/$(tr / _ <<<"$prefix")
  DESTDIR=$dest "$cmake" --install "$build" --prefix "$prefix" >"$stage/log" 2>&1 \
    || { cat "$stage/log"; fail "install into $prefix"; }
  root=$dest$prefix

  expected=()
  for p in filesum bench_in bench_out; do
    if has $p; then expected+=("bin/$p 755" "share/man/man1/$p.1 644"); fi
  done
  if [ $sweep -eq 1 ]; then expected+=("bin/bench_sweep 755" "share/man/man1/bench_sweep.1 644"); fi
  if has netsteer; then expected+=("sbin/netsteer 755" "share/man/man8/netsteer.8 644"); fi
  if [ -n "$FILEMETA2" ]; then expected+=("lib/python2.7/dist-packages/$(basename "$FILEMETA2") 644"); fi
  if [ -n "$FILEMETA3" ]; then expected+=("$py3site/$(basename "$FILEMETA3") 644"); fi
  printf '%s\n' "${expected[@]}" | sort >"$stage/expected"
  (cd "$root" && find . -type f -printf '%P %m\n' | sort) >"$stage/got"
  diff -u "$stage/expected" "$stage/got" || fail "installed files or modes under $prefix"
  [ -z "$(find "$dest" -path "$root" -prune -o -type f -print)" ] || fail "files outside $prefix"

  if has filesum; then
    printf abc >"$stage/abc"
    [ "$("$root/bin/filesum" "$stage/abc")" == "CRC 38404390" ] || fail "staged filesum"
  fi
  if [ $sweep -eq 1 ]; then
    # It finds the staged bench_out and bench_in beside itself, with nothing on PATH.
    mkdir "$stage/sweep-target"
    env -i PATH=/nonexistent "$root/bin/bench_sweep" "$stage/sweep-target" --amount 1 \
      --block-sizes 4 --out "$stage/sweep-out" >"$stage/log" 2>&1 || { cat "$stage/log"; fail "staged bench_sweep"; }
    [ -s "$stage/sweep-out/sweep.csv" ] || fail "staged bench_sweep wrote no sweep.csv"
    rm -rf "$stage/sweep-target" "$stage/sweep-out"
  fi
  if [ -n "$FILEMETA2" ]; then
    PYTHONPATH=$root/lib/python2.7/dist-packages /usr/bin/python2.7 -c 'import FileMeta' \
      || fail "python2.7 cannot import the staged module under $prefix"
  fi
  if [ -n "$FILEMETA3" ]; then
    PYTHONPATH=$root/$py3site /usr/bin/python3 -c 'import FileMeta' \
      || fail "python3 cannot import the staged module under $prefix"
  fi
  echo "ok: make install PREFIX=$prefix DESTDIR=..."
done
