#!/bin/sh
# SPDX-FileCopyrightText: 2026 Halvorn tools team
# SPDX-License-Identifier: Apache-2.0
# usage: exports_test.sh LIBRARY MAP
# Passes when LIBRARY defines exactly the dynamic symbols that its version script MAP names
# on its global: line, and no others, and none of them is reached through a dynamic
# relocation: the library's own calls of what it exports bind to its own code, so that no
# other library loaded before it can take them over.
set -eu
lib=$1
map=$2
names=$(sed -n 's/^[[:space:]]*global:\(.*\)$/\1/p' "$map" | tr ';' '\n' | tr -d ' \t')
expected=$(printf '%s\n' $names | sort)
if [ -z "$expected" ]; then
  echo "$map names nothing on a global: line"
  exit 1
fi
actual=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort)
if [ "$actual" != "$expected" ]; then
  echo "$lib exports:"; echo "$actual"
  echo "expected (the global: line of $map):"; echo "$expected"
  exit 1
fi
for name in $expected; do
  if readelf -rW "$lib" | awk -v n="$name" '$5 == n || $5 ~ "^" n "@" { found = 1 } END { exit !found }'; then
    echo "$lib reaches its own $name through a dynamic relocation:"
    readelf -rW "$lib" | grep -F "$name"
    exit 1
  fi
done
echo "$lib exports only: $(echo $expected), each bound to its own code"
