#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Halvorn tools team
# SPDX-License-Identifier: Apache-2.0
# filesum on a small sample, in each output mode.
set -euo pipefail
build=$1
tool="$build/filesum/filesum"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'abc' > "$work/abc"
head -c 3000000 /dev/urandom > "$work/sample"
for args in "" "-1" "-h" "-H" "-1 -h" "-a" "-a -H" "-v"; do
  echo "\$ filesum${args:+ $args} abc"
  # shellcheck disable=SC2086
  "$tool" $args "$work/abc"
done
echo "\$ filesum -a -v sample    (3,000,000 random bytes)"
"$tool" -a -v "$work/sample"
echo "\$ filesum /no/such/file"
"$tool" /no/such/file || echo "(exit status $?)"
