#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Halvorn tools team
# SPDX-License-Identifier: Apache-2.0
# The Debian packages are reproducible: two builds of this tree with make package's script,
# from two different folders, at two different times, with another umask, time zone and
# locale, must give byte-identical .deb files, the -dbgsym ones included. The first build's
# packages stay in DEBS_DIR for the lintian and lifecycle tests. Without diffoscope, a
# difference is shown as the list of members that differ.
# The tests of the tree run elsewhere: both builds use nocheck.
# usage: reproducible_test.sh DEBS_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
debs=$1
export DEB_BUILD_OPTIONS="nocheck${DEB_BUILD_OPTIONS:+ $DEB_BUILD_OPTIONS}"
fail() { echo "FAIL: $*"; exit 1; }

"$here/build_packages.sh" --check || exit $?

work=$(mktemp -d /tmp/halvorn-reproducible.XXXXXX)
trap 'rm -rf "$work"' EXIT
second=$work/another/folder/at/another/depth

rm -rf "$debs"
(umask 0022; TZ=UTC LC_ALL=C.UTF-8 "$here/build_packages.sh" "$debs") >"$work/first.log" 2>&1 \
  || { cat "$work/first.log"; fail "the first build"; }
sleep 2
(umask 0002; TZ=Pacific/Chatham LC_ALL=C "$here/build_packages.sh" "$second") >"$work/second.log" 2>&1 \
  || { cat "$work/second.log"; fail "the second build"; }

(cd "$debs" && ls -1 -- *.deb) >"$work/first.list"
(cd "$second" && ls -1 -- *.deb) >"$work/second.list"
diff -u "$work/first.list" "$work/second.list" || fail "the two builds made different packages"
[ -s "$work/first.list" ] || fail "no packages"

differ=0
while read -r deb; do
  a=$debs/$deb b=$second/$deb
  if cmp -s "$a" "$b"; then
    echo "identical: $(sha256sum "$a" | cut -c1-64)  $deb"
    continue
  fi
  differ=1
  echo "DIFFERS: $deb"
  if command -v diffoscope >/dev/null; then
    diffoscope --text - "$a" "$b" || true
  else
    for d in a b; do
      mkdir -p "$work/$d/$deb"
      dpkg-deb -R "${!d}" "$work/$d/$deb"
    done
    (cd "$work" && diff -rq "a/$deb" "b/$deb") || true
    diff <(dpkg-deb -c "$a") <(dpkg-deb -c "$b") || true
  fi
done <"$work/first.list"
[ "$differ" -eq 0 ] || fail "the packages differ between the two builds"
echo "ok: $(wc -l <"$work/first.list") packages byte-identical from two folders"
