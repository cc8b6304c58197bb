#!/usr/bin/env bash
# lintian, Debian 12's, finds no error and no warning in the packages that
# reproducible_test.sh built, nor in their .changes; what it shows besides is printed.
# usage: lintian_test.sh DEBS_DIR
set -euo pipefail
debs=$1

if ! command -v lintian >/dev/null; then
  echo "SKIP: lintian is not installed (as root: scripts/bootstrap --check)"
  exit 77
fi
changes=("$debs"/*.changes)
[ -f "${changes[0]}" ] || { echo "SKIP: no packages in $debs (packaging_reproducible builds them)"; exit 77; }
lintian --version
# Root is told that running lintian as root is not recommended: only that is left out.
set +e
lintian --fail-on error,warning --display-info --pedantic "${changes[@]}" 2>&1 \
  | grep -v '^running with root privileges is not recommended'
status=${PIPESTATUS[0]}
set -e
[ "$status" -eq 0 ] || { echo "FAIL: lintian exited $status"; exit 1; }
echo "ok: lintian finds nothing to report"
