#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Halvorn tools team
# SPDX-License-Identifier: Apache-2.0
# The Debian packages, built once as make package builds them, for every package test to
# read; then the one more build that shows two things at once:
#   - they are reproducible: the second build runs from another folder, at another time,
#     with another umask, time zone and locale, and its .deb files, the -dbgsym ones
#     included, must be byte-identical to the first build's;
#   - the profile pkg.halvorn-tools.nopython2 (make package's choice where python2.7-dev
#     is not installed) makes every package of the build but python-filemeta's: the list
#     dh_listpackages gives under it. That make package picks the profile by itself, and
#     that such a build configures, packaging_sanitized_refused shows.
# Without diffoscope, a difference is shown as the list of members that differ.
# The tests of the tree run in make check itself: both builds use nocheck.
# usage: reproducible_test.sh --build DEBS_DIR   the first build, into DEBS_DIR
#        reproducible_test.sh DEBS_DIR           the second, compared with DEBS_DIR's
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
first=0
if [ "${1:-}" = --build ]; then first=1; shift; fi
debs=$1
export DEB_BUILD_OPTIONS="nocheck${DEB_BUILD_OPTIONS:+ $DEB_BUILD_OPTIONS}"
fail() { echo "FAIL: $*"; exit 1; }

"$here/build_packages.sh" --check || exit $?

work=$(mktemp -d /tmp/halvorn-reproducible.XXXXXX)
trap 'rm -rf "$work"' EXIT

if [ "$first" -eq 1 ]; then
  rm -rf "$debs"
  (umask 0022; TZ=UTC LC_ALL=C.UTF-8 "$here/build_packages.sh" "$debs") >"$work/first.log" 2>&1 \
    || { tail -n 60 "$work/first.log"; fail "the package build"; }
  compgen -G "$debs/*.deb" >/dev/null || fail "the build made no packages"
  echo "ok: built $(cd "$debs" && ls -1 -- *.deb | tr '\n' ' ')"
  exit 0
fi

compgen -G "$debs/*.deb" >/dev/null \
  || { echo "SKIP: no packages in $debs (packaging_debs builds them)"; exit 77; }
second=$work/another/folder/at/another/depth
(umask 0002; TZ=Pacific/Chatham LC_ALL=C "$here/build_packages.sh" "$second") \
  >"$work/second.log" 2>&1 || { tail -n 60 "$work/second.log"; fail "the second build"; }

(cd "$debs" && ls -1 -- *.deb) >"$work/first.list"
(cd "$second" && ls -1 -- *.deb) >"$work/second.list"
diff -u "$work/first.list" "$work/second.list" || fail "the builds made different packages"
[ -s "$work/first.list" ] || fail "no packages"

# The profile's packages: the first build's, python-filemeta's aside.
sed 's/_.*//; /-dbgsym$/d; /^python-filemeta$/d' "$work/first.list" | sort >"$work/want.list"
(cd "$here/.." && DEB_BUILD_PROFILES=pkg.halvorn-tools.nopython2 dh_listpackages) | sort >"$work/profile.list"
diff -u "$work/want.list" "$work/profile.list" \
  || fail "the profile pkg.halvorn-tools.nopython2 makes other packages than the build's, python-filemeta aside"
echo "ok: the profile pkg.halvorn-tools.nopython2 makes $(tr '\n' ' ' <"$work/profile.list")"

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
