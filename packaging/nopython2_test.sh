#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Halvorn tools team
# SPDX-License-Identifier: Apache-2.0
# Where python2.7-dev is not installed, make package's script builds with the profile
# pkg.halvorn-tools.nopython2 by itself: no python-filemeta, and every other package the
# same, byte for byte, as the full build in DEBS_DIR. The missing package is shown to the
# script by a dpkg-query placed first on PATH.
# usage: nopython2_test.sh DEBS_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
debs=$1
export DEB_BUILD_OPTIONS=nocheck LC_ALL=C.UTF-8
fail() { echo "FAIL: $*"; exit 1; }

compgen -G "$debs/*.deb" >/dev/null \
  || { echo "SKIP: no packages in $debs (packaging_reproducible builds them)"; exit 77; }
work=$(mktemp -d /tmp/halvorn-nopython2.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
cat >"$work/bin/dpkg-query" <<'SHIM'
#!/bin/sh
for arg in "$@"; do
  if [ "$arg" = python2.7-dev ]; then echo "dpkg-query: no packages found matching python2.7-dev" >&2; exit 1; fi
done
exec /usr/bin/dpkg-query "$@"
SHIM
chmod 755 "$work/bin/dpkg-query"

PATH=$work/bin:$PATH JOBS=2 "$here/build_packages.sh" "$work/out" >"$work/log" 2>&1 \
  || { tail -n 30 "$work/log"; fail "the build without python2.7-dev"; }
grep -q 'python-filemeta is left out' "$work/log" || fail "the build does not say that python-filemeta is left out"
(cd "$work/out" && ls -1 -- *.deb) >"$work/got"
(cd "$debs" && ls -1 -- *.deb | grep -v '^python-filemeta') >"$work/want"
diff -u "$work/want" "$work/got" || fail "the packages without Python 2.7"
while read -r deb; do
  cmp -s "$debs/$deb" "$work/out/$deb" || fail "$deb differs from the full build's"
done <"$work/want"
echo "ok: without python2.7-dev: $(tr '\n' ' ' <"$work/got")"
