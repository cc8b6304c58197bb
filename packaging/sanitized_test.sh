#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Halvorn tools team
# SPDX-License-Identifier: Apache-2.0
# Only a release build is packaged: however the build is asked for AddressSanitizer,
# UBSan, gcov's coverage or clang's profile runtime, or a build type other than a
# release one (CMake's HALVORN_SANITIZE, CMAKE_ARGS through make package, dpkg-buildflags'
# DEB_* variables, a compiler that brings its own flags), debian/rules stops with the
# reason and no package is made, so netsteer never becomes a set-user-ID instrumented
# build. The last check, on the built helper itself, is also tried on small programs.
# usage: sanitized_test.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
export DEB_BUILD_OPTIONS=nocheck LC_ALL=C.UTF-8
fail() { echo "FAIL: $*"; exit 1; }

"$here/build_packages.sh" --check || exit $?

work=$(mktemp -d /tmp/halvorn-sanitized.XXXXXX)
trap 'rm -rf "$work"' EXIT

# Each route: the environment of the build (words), or "make" for make package's CMAKE_ARGS,
# then what the refusal must name (an extended regular expression).
chmod 755 "$work"
routes=(
  "make CMAKE_ARGS=-DHALVORN_SANITIZE=ON|the flag -fsanitize=address,undefined instruments"
  "CMAKE_ARGS=-DHALVORN_SANITIZE=yes|the flag -fsanitize=address,undefined instruments"
  "CMAKE_ARGS=-DCMAKE_CXX_FLAGS=-fsanitize=address|the flag -fsanitize=address instruments"
  "DEB_BUILD_MAINT_OPTIONS=sanitize=+address|the flag -fsanitize=address instruments"
  "DEB_CXXFLAGS_APPEND=-fsanitize=undefined|the flag -fsanitize=undefined instruments"
  "DEB_LDFLAGS_APPEND=-fsanitize=address|the flag -fsanitize=address instruments"
  "DEB_CXXFLAGS_APPEND=--coverage DEB_LDFLAGS_APPEND=--coverage|the flag --coverage instruments"
  "CC=clang CXX=clang++ DEB_CXXFLAGS_APPEND=-fprofile-instr-generate DEB_LDFLAGS_APPEND=-fprofile-instr-generate|the flag -fprofile-instr-generate instruments"
  "make CMAKE_ARGS=-DCMAKE_BUILD_TYPE=Debug|the build type 'Debug' is not"
  # flags that no setting shows: only the check of the built helper sees them
  "CMAKE_ARGS=-DCMAKE_CXX_COMPILER=$work/sanitizing-g++|holds a sanitizer runtime"
  "CMAKE_ARGS=-DCMAKE_CXX_COMPILER=$work/coverage-g++|holds a coverage \(gcov\) runtime"
)
printf '#!/bin/sh\nexec g++ -fsanitize=address "$@"\n' >"$work/sanitizing-g++"
printf '#!/bin/sh\nexec g++ --coverage "$@"\n' >"$work/coverage-g++"
chmod 755 "$work/sanitizing-g++" "$work/coverage-g++"
n=0
for entry in "${routes[@]}"; do
  route=${entry%|*} reason=${entry##*|}
  n=$((n + 1))
  out=$work/$n
  status=0
  if [[ "$route" == *clang* ]] && ! command -v clang++ >/dev/null; then
    echo "skipped: $route: clang++ is not installed"
    continue
  fi
  if [[ "$route" == make\ * ]]; then
    make -C "$top" --no-print-directory package BUILD="$out" JOBS=2 "${route#make }" >"$work/log" 2>&1 || status=$?
  else
    read -r -a words <<<"$route"
    env "${words[@]}" JOBS=2 "$here/build_packages.sh" "$out/deb" >"$work/log" 2>&1 || status=$?
  fi
  if [ "$status" -eq 0 ] || ! grep -Eq "^refuse_sanitized: .*$reason.*never packaged" "$work/log"; then
    tail -n 30 "$work/log"
    fail "$route: the build was not refused for '$reason' (status $status)"
  fi
  if compgen -G "$out/deb/*.deb" >/dev/null; then fail "$route: packages were made"; fi
  echo "ok: $route: $(grep -m 1 '^refuse_sanitized: ' "$work/log")"
  rm -rf "$out"
done

# The check of the built helper: a sanitizer or coverage runtime linked in, shared or
# static, or its checks compiled in, is refused, stripped or not; a plain program passes.
printf 'int main(void) { return 0; }\n' >"$work/p.c"
cd "$work"  # where the compiler leaves its notes files
for flags in "-fsanitize=address" "-fsanitize=undefined" "-fsanitize=address -static-libasan" "--coverage" "--coverage -s" ""; do
  # shellcheck disable=SC2086
  cc $flags -o "$work/p" "$work/p.c" || fail "cc $flags"
  status=0
  "$here/refuse_sanitized.sh" --binary "$work/p" 2>"$work/log" || status=$?
  if [ -n "$flags" ] && [ "$status" -eq 0 ]; then fail "a program built with $flags passes"; fi
  if [ -z "$flags" ] && [ "$status" -ne 0 ]; then cat "$work/log"; fail "a plain program is refused"; fi
  echo "ok: the helper check on a program built with ${flags:-no instrumentation}: status $status"
done
