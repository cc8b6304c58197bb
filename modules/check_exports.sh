#!/bin/sh
# usage: check_exports.sh LIBRARY NAME...
# Passes when LIBRARY defines exactly the dynamic symbols NAME... and no others.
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
echo "$lib exports only: $(echo $expected)"
