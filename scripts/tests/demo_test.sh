#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Halvorn tools team
# SPDX-License-Identifier: Apache-2.0
# scripts/demo as a newcomer runs it, from a folder outside the checkout: every part shows
# and none fails; without a build folder it says so in one line.
# usage: scripts/tests/demo_test.sh BUILD_DIR
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# The checkout's own build/ is the default, given no folder.
given=("$build")
[ "$build" != "$top/build" ] || given=()
out=$(cd / && "$top/scripts/demo" "${given[@]}" 2>&1)
status=$?
[ "$status" -eq 0 ] || fail "scripts/demo ${given[*]} ended with status $status"
for part in filesum netsteer filemeta bench; do
  grep -qx "==== $part" <<<"$out" || fail "no $part part"
done
# What a shell or an interpreter says when the demo itself breaks.
if grep -E "^(bash|.*demo(\.sh)?): |No such file or directory$|Traceback|command not found" <<<"$out" \
  | grep -v "^Unable to open file "; then
  fail "the lines above"
fi
[ "$failed" -eq 0 ] || echo "$out"

out=$(cd / && "$top/scripts/demo" /no/such/build 2>&1)
status=$?
if [ "$status" -ne 1 ] || [ "$out" != "scripts/demo: no build folder /no/such/build; run make in $top first" ]; then
  fail "without a build folder: status $status, $out"
fi

[ "$failed" -eq 0 ] || exit 1
echo "ok"
