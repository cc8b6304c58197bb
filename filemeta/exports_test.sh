#!/bin/sh
# SPDX-FileCopyrightText: 2026 Halvorn tools team
# SPDX-License-Identifier: Apache-2.0
# usage: exports_test.sh LIBRARY NAME...
# Passes when LIBRARY defines exactly the dynamic symbols NAME... and no others, and none of
# them is reached through a dynamic relocation: the library's own calls of what it exports
# bind to its own code, so that no other library loaded before it can take them over.
set -eu
lib=$1
shift
actual=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort)
expected=$(printf '%s\n' "$@" | sort)
if [ "$actual" != "$expected" ]; then
  echo "$lib exports:"; echo "$actual"
  echo "expected:"; echo "$expected"
  exit 1
fi
for name in "$@"; do
  if readelf -rW "$lib" | awk -v n="$name" '$5 == n || $5 ~ "^" n "@" { found = 1 } END { exit !found }'; then
    echo "$lib reaches its own $name through a dynamic relocation:"
    readelf -rW "$lib" | grep -F "$name"
    exit 1
  fi
done
echo "$lib exports only: $(echo $expected), each bound to its own code"
