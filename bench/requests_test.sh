#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Halvorn tools team
# SPDX-License-Identifier: Apache-2.0
# Watches the system calls of bench_in and bench_out with strace: each pass of the transfer
# loop is one read (or write) of exactly one block, and nothing else happens in the loop.
# usage: requests_test.sh BENCH_IN BENCH_OUT
set -euo pipefail
bench_in=$1
bench_out=$2

if ! command -v strace >/dev/null || ! strace -qq -o /dev/null true 2>/dev/null; then
  echo "strace is missing or may not trace here"
  exit 77
fi

d=$(mktemp -d "${TMPDIR:-/tmp}/bench_requests.XXXXXX")
trap 'rm -rf "$d"' EXIT
head -c 100000 /dev/urandom >"$d/in"
fails=0

trace() {  # LOG PROGRAM ARGS...: runs the program under strace, its output to $d/stdout
  local log=$1
  shift
  strace -qq -y -s 0 -e signal=none -o "$log" -- "$@" >"$d/stdout"
}

fail() {
  echo "FAIL: $*"
  fails=$((fails + 1))
}

# The one open of PATH, with exactly these flags (no truncation, no appending).
expect_open() {  # LOG PATH FLAGS
  local n
  n=$(grep -cF "\"$2\", $3) = " "$1" || true)
  [ "$n" = 1 ] || fail "$2 is not opened once with $3: $(grep -F "\"$2\"" "$1")"
}

# Between the first request on the device under test and its close, every system call is one
# request of BLEN bytes on it; with COPY, each read is followed by one write of what it
# returned to the copy. Standard output may be flushed in between. Prints the pass count.
loop_passes() {  # LOG CALL DEVICE BLEN [COPY]
  awk -v call="$2(" -v dev="<$3>" -v blen="$4" -v copy="${5:+<$5>}" '
    BEGIN { expect = -1 }
    index($0, "close(") == 1 && index($0, dev) { done = 1 }
    !done && index($0, call) == 1 && index($0, dev) { inloop = 1 }
    !inloop || done { next }
    index($0, call) == 1 && index($0, dev) && $0 ~ (", " blen "\\) += -?[0-9]+$") {
      if (copy != "" && expect >= 0) { print "no copy of the previous block: " $0; bad = 1 }
      passes++
      expect = copy != "" ? $NF : -1
      next
    }
    copy != "" && index($0, "write(") == 1 && index($0, copy) && $0 ~ (", " expect "\\) += " expect "$") {
      expect = -1
      next
    }
    index($0, "write(1<") == 1 { next }
    { print "unexpected in the loop: " $0; bad = 1 }
    END {
      if (expect >= 0) { print "the last block is not copied"; bad = 1 }
      print passes + 0
      exit bad
    }' "$1"
}

# bench_out: 1 MiB in 3 KiB blocks is 341 writes of 3072 bytes.
trace "$d/out.log" "$bench_out" "$d/out" 1 3
expect_open "$d/out.log" "$d/out" "O_WRONLY|O_CREAT, 0666"
n=$(loop_passes "$d/out.log" write "$d/out" 3072) || fail "bench_out: $n"
[ "$(tail -n1 <<<"$n")" = 341 ] || fail "bench_out made $(tail -n1 <<<"$n") writes, not 341"

# bench_in without a copy: 3264 reads of 32768 bytes, the last 3260 of them at the end.
trace "$d/in.log" "$bench_in" "$d/in"
expect_open "$d/in.log" "$d/in" "O_RDONLY"
n=$(loop_passes "$d/in.log" read "$d/in" 32768) || fail "bench_in: $n"
[ "$(tail -n1 <<<"$n")" = 3264 ] || fail "bench_in made $(tail -n1 <<<"$n") reads, not 3264"

# bench_in with a copy: the copy is opened first; each read is followed by one write.
trace "$d/copy.log" "$bench_in" "$d/in" 102 32 "$d/copy"
expect_open "$d/copy.log" "$d/copy" "O_WRONLY|O_CREAT, 0666"
expect_open "$d/copy.log" "$d/in" "O_RDONLY"
first=$(grep -nF -e "\"$d/copy\"" -e "\"$d/in\"" "$d/copy.log" | head -n1)
[[ $first == *"\"$d/copy\""* ]] || fail "the input is opened before the copy: $first"
n=$(loop_passes "$d/copy.log" read "$d/in" 32768 "$d/copy") || fail "bench_in with a copy: $n"
[ "$(tail -n1 <<<"$n")" = 3264 ] || fail "bench_in with a copy made $(tail -n1 <<<"$n") reads, not 3264"
cmp "$d/in" "$d/copy" || fail "the copy differs from the input"

if [ "$fails" -ne 0 ]; then
  exit 1
fi
echo "one request per block: bench_out 341 writes, bench_in 3264 reads alone and with a copy"
