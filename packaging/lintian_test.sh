#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Halvorn tools team
# SPDX-License-Identifier: Apache-2.0
# lintian, Debian 12's, with --pedantic, finds nothing at all to report in the source
# package (made here with dpkg-source -b, as make package's script makes it), nor in the
# packages that reproducible_test.sh built and their .changes; the overrides in debian/ are
# the only tags it may pass over.
# usage: lintian_test.sh DEBS_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
debs=$1

if ! command -v lintian >/dev/null; then
  echo "SKIP: lintian is not installed (as root: scripts/bootstrap --check)"
  exit 77
fi
changes=("$debs"/*.changes)
[ -f "${changes[0]}" ] || { echo "SKIP: no packages in $debs (packaging_debs builds them)"; exit 77; }
command -v dpkg-source >/dev/null || { echo "SKIP: dpkg-dev is not installed (as root: scripts/bootstrap --check)"; exit 77; }
work=$(mktemp -d /tmp/halvorn-lintian.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$here/build_packages.sh" --source "$work/source" >"$work/source.log" 2>&1 \
  || { cat "$work/source.log"; echo "FAIL: dpkg-source -b"; exit 1; }
lintian --version
sources=("$work"/source/*.dsc)
echo "lintian --pedantic $(basename "${sources[0]}") $(basename "${changes[0]}"):"
# One run for both, which loads lintian's checks once. Root is told that running lintian as
# root is not recommended: only that is left out.
set +e
lintian --fail-on error,warning,info,pedantic --display-info --pedantic "${sources[0]}" "${changes[0]}" 2>&1 \
  | grep -v '^running with root privileges is not recommended'
status=${PIPESTATUS[0]}
set -e
[ "$status" -eq 0 ] || { echo "FAIL: lintian exited $status"; exit 1; }
echo "ok: lintian --pedantic finds nothing to report in the source package and the binary packages"
