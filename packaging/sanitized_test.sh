#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Halvorn tools team
# SPDX-License-Identifier: Apache-2.0
# Only a build whose netsteer may be set-user-ID is packaged: however the build is asked
# for AddressSanitizer, UBSan, gcov's coverage or clang's profile runtime, or a run path
# (CMake's HALVORN_SANITIZE, CMAKE_ARGS through make package, dpkg-buildflags' DEB_*
# variables, CMAKE_INSTALL_RPATH, CMAKE_CXX_STANDARD_LIBRARIES), debian/rules stops with
# the reason and no package is made, so netsteer never becomes a set-user-ID build that the
# caller's environment or a folder of someone else's steers. Each build stops where the
# refusal happens, right after the helper alone is built and staged. What the check finds
# in a program, whatever the route, is tested on small programs by
# netsteer/setuid_guard_test.sh.
# One route is also shown a machine without python2.7-dev (a dpkg-query placed first on
# PATH): build_packages.sh must pick the profile pkg.halvorn-tools.nopython2 by itself, say
# that python-filemeta is left out, and the build configure without Python 2.7 up to the
# refusal. packaging_reproducible checks which packages that profile makes.
# usage: sanitized_test.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
export DEB_BUILD_OPTIONS=nocheck LC_ALL=C.UTF-8
fail() { echo "FAIL: $*"; exit 1; }

"$here/build_packages.sh" --check || exit $?

work=$(mktemp -d /tmp/halvorn-sanitized.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/no-python2.7-dev"
cat >"$work/no-python2.7-dev/dpkg-query" <<'SHIM'
#!/bin/sh
for arg in "$@"; do
  if [ "$arg" = python2.7-dev ]; then echo "dpkg-query: no packages found matching python2.7-dev" >&2; exit 1; fi
done
exec /usr/bin/dpkg-query "$@"
SHIM
chmod 755 "$work/no-python2.7-dev/dpkg-query"

# Each route: the environment of the build (words), or "make" for make package's CMAKE_ARGS,
# then what the refusal must name (an extended regular expression). A route that starts
# with "no-python2.7-dev" hides that package from the build.
routes=(
  "make CMAKE_ARGS=-DHALVORN_SANITIZE=ON|the program holds a sanitizer runtime"
  "CMAKE_ARGS=-DHALVORN_SANITIZE=yes|the program holds a sanitizer runtime"
  "CMAKE_ARGS=-DCMAKE_CXX_FLAGS=-fsanitize=address|the program holds a sanitizer runtime"
  "DEB_BUILD_MAINT_OPTIONS=sanitize=+address|the program holds a sanitizer runtime"
  "DEB_CXXFLAGS_APPEND=-fsanitize=undefined|the program holds a sanitizer runtime"
  "DEB_LDFLAGS_APPEND=-fsanitize=address|the program holds a sanitizer runtime"
  "DEB_CXXFLAGS_APPEND=--coverage DEB_LDFLAGS_APPEND=--coverage|the program holds a coverage \(gcov\) runtime"
  "CC=clang CXX=clang++ DEB_CXXFLAGS_APPEND=-fprofile-instr-generate DEB_LDFLAGS_APPEND=-fprofile-instr-generate|the program holds a profile runtime"
  "CMAKE_ARGS=-DCMAKE_CXX_STANDARD_LIBRARIES=-Wl,-rpath,/tmp/lib|the program has DT_RUNPATH \[/tmp/lib\]"
  "no-python2.7-dev CMAKE_ARGS=-DCMAKE_INSTALL_RPATH=/tmp/lib|the program has DT_RUNPATH \[/tmp/lib\]"
)
# route N ENTRY: one build, its log in $work/N.log; prints its line, ok or FAIL.
route() {
  local n=$1 entry=$2 route reason out status=0 words path=$PATH without=""
  route=${entry%|*} reason=${entry##*|}
  out=$work/$n
  if [[ "$route" == no-python2.7-dev\ * ]]; then
    route=${route#no-python2.7-dev } path=$work/no-python2.7-dev:$PATH without=", without python2.7-dev"
  fi
  if [[ "$route" == *clang* ]] && ! command -v clang++ >/dev/null; then
    echo "skipped: $route: clang++ is not installed"
    return
  fi
  if [[ "$route" == make\ * ]]; then
    make -C "$top" --no-print-directory package BUILD="$out" JOBS=2 "${route#make }" >"$work/$n.log" 2>&1 || status=$?
  else
    read -r -a words <<<"$route"
    env PATH="$path" "${words[@]}" JOBS=2 "$here/build_packages.sh" "$out/deb" >"$work/$n.log" 2>&1 || status=$?
  fi
  if [ "$status" -eq 0 ] || ! grep -Eq "^setuid-check: .*$reason.*never packaged" "$work/$n.log"; then
    tail -n 30 "$work/$n.log"
    echo "FAIL: $route: the build was not refused for '$reason' (status $status)"
  elif compgen -G "$out/deb/*.deb" >/dev/null; then
    echo "FAIL: $route: packages were made"
  elif [ -n "$without" ] && ! { grep -q 'python-filemeta is left out' "$work/$n.log" &&
    grep -q -- '-DFILEMETA_PYTHON2=FILEMETA_PYTHON2-NOTFOUND' "$work/$n.log"; }; then
    tail -n 30 "$work/$n.log"
    echo "FAIL: $route: without python2.7-dev, the build did not leave python-filemeta out"
  else
    echo "ok: $route$without: $(grep -m 1 '^setuid-check: ' "$work/$n.log")"
  fi
  rm -rf "$out"
}

# Two builds at a time: each spends most of its time in CMake's configuration, one process.
n=0
for entry in "${routes[@]}"; do
  n=$((n + 1))
  route "$n" "$entry" >"$work/$n.result" &
  if [ $((n % 2)) -eq 0 ]; then wait; fi
done
wait
for i in $(seq 1 "$n"); do cat "$work/$i.result"; done
! grep -q '^FAIL' "$work"/*.result || fail "see above"
