#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Halvorn tools team
# SPDX-License-Identifier: Apache-2.0
# filesum on a small sample, in each output mode, then over a small tree.
# usage: filesum/demo.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:-$(dirname "$0")/../build}" && pwd)
tool="$build/filesum/filesum"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'abc' > "$work/abc"
head -c 3000000 /dev/urandom > "$work/sample"
echo "# \"CRC\" is filesum's name for the Adler-32 checksum of the file (not a cyclic"
echo "# redundancy check): summed from 0 by default, from 1 (the standard Adler-32) with -1;"
echo "# -h and -H show it in hexadecimal, -a gives both seeds from one pass."
for args in "" "-1" "-h" "-H" "-1 -h" "-a" "-a -H" "-v"; do
  if [ "$args" = -v ]; then
    echo "# -v first prints the file's size in bytes, the read buffer (buf_size, 1 MiB), how many"
    echo "# whole buffers are read (blocks) and the bytes of the last, partial one (rest)."
  fi
  echo "\$ filesum${args:+ $args} abc"
  # shellcheck disable=SC2086
  "$tool" $args "$work/abc"
done
echo "\$ filesum -a -v sample    (3,000,000 random bytes = 2 * 1048576 + 902848)"
"$tool" -a -v "$work/sample"
echo "\$ filesum /no/such/file"
"$tool" /no/such/file || echo "(exit status $?)"
echo "# Over many files, as find -exec ... + and xargs hand them over, one process sums each in"
echo "# turn and every line ends with two spaces and the file's name; a failure is told in its place"
echo "# and the run goes on, with exit status 1 at the end."
mkdir -p "$work/tree/docs"
printf abc > "$work/tree/abc"
printf 'tape 17\n' > "$work/tree/docs/note"
cd "$work"
echo "\$ find tree -type f -exec filesum -a {} + | sort -k6"
find tree -type f -exec "$tool" -a {} + | sort -k6
echo "\$ filesum tree/abc tree/docs tree/gone"
"$tool" tree/abc tree/docs tree/gone || echo "(exit status $?)"
