#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Halvorn tools team
# SPDX-License-Identifier: Apache-2.0
#
# Every route by which a build of netsteer that must not be set-user-ID could reach a root
# install is refused there, and a plain release build is not. Each route configures a
# tree (or reconfigures the release tree), builds the helper and installs it as root with
# `cmake --install` (what make install runs) into a fresh 0700 prefix: the helper is there,
# without the set-user-ID or set-group-ID bit, and the install names the reason. The
# installed program alone, as the package's postinst judges it, is refused too, unless
# only its build record tells (a Debug build). Routes:
#   - a run path, by -DCMAKE_INSTALL_RPATH, by -DCMAKE_CXX_STANDARD_LIBRARIES=-Wl,-rpath,
#     and by a compiler wrapper that adds -Wl,-rpath where no setting shows it;
#   - a tree reconfigured as Debug and rebuilt, installed with --config Release while the
#     Release record of its first configuration is still there;
#   - g++ with --coverage from CXXFLAGS and LDFLAGS; clang++ with -fprofile-instr-generate
#     from the CMake settings.
# The plain Release build, installed first, gets root:root 4750 inside the 0700 prefix
# that only root can enter. Root only (status 77 otherwise).
# usage: instrumented_install_test.sh SOURCE_DIR CMAKE
set -euo pipefail
src=$(cd "$1" && pwd) cmake=$2
if [ "$(id -u)" != 0 ]; then
  echo "skipped: the install test runs as root, where the set-user-ID bit would be set"
  exit 77
fi
top=$(mktemp -d /tmp/netsteer-instrumented-XXXXXX)
trap 'rm -rf "$top"' EXIT
chmod 0700 "$top"
unset CFLAGS CXXFLAGS CPPFLAGS LDFLAGS DESTDIR
warning="netsteer is not a release build: installed without the set-user-ID bit, which it must never get"
fail() { echo "FAIL: $*"; exit 1; }
evil=$top/evil   # the folder a run path names

# build TREE ENV... -- CMAKE_ARGS...: configures (or reconfigures) the tree $top/TREE of the
# helper alone, with group root (no group is made), and builds the helper.
build() {
  local tree=$1; shift
  local env=()
  while [ "$1" != -- ]; do env+=("$1"); shift; done
  shift
  env ${env[@]+"${env[@]}"} "$cmake" -S "$src" -B "$top/$tree" -DCMAKE_BUILD_TYPE=Release -DHALVORN_TESTS=OFF \
    -DNETSTEER_GROUP=root "$@" >>"$top/$tree.log" 2>&1 &&
    "$cmake" --build "$top/$tree" --target netsteer -j 2 >>"$top/$tree.log" 2>&1 ||
    { tail -n 40 "$top/$tree.log"; fail "$tree: the build failed"; }
}

# install TREE PREFIX [ARG...]: the helper's part of the install, by cmake --install.
install() {
  local tree=$1 prefix=$2; shift 2
  "$cmake" --install "$top/$tree" --component netsteer --prefix "$prefix" "$@" >"$prefix.log" 2>&1 ||
    { cat "$prefix.log"; fail "$tree: the install failed"; }
  [ -f "$prefix/sbin/netsteer" ] || { cat "$prefix.log"; fail "$tree: $prefix/sbin/netsteer was not installed"; }
}

# A release build gets the bit.
build release --
install release "$top/release"
mode=$(stat -c '%U:%G %a' "$top/release/sbin/netsteer")
[ "$mode" = "root:root 4750" ] || { cat "$top/release.log"; fail "release: $mode, not root:root 4750"; }
grep -q "netsteer: root:root mode 4750" "$top/release.log" || { cat "$top/release.log"; fail "release: no message"; }
rm -rf "$top/release"
echo "ok: release: $mode"

# A wrapper that links every program with a run path, which no CMake setting shows.
printf '#!/bin/sh\nexec g++ "$@" -Wl,-rpath,%s\n' "$evil" >"$top/rpath-g++"
chmod 755 "$top/rpath-g++"

# name | tree | environment | CMake settings | install arguments | the install's reason |
# the reason for the program alone, or "-" where only the record tells
routes=(
  "CMAKE_INSTALL_RPATH|release||-DCMAKE_INSTALL_RPATH=$evil||the program has DT_RUNPATH \[$evil\]|DT_RUNPATH \[$evil\]"
  "CMAKE_CXX_STANDARD_LIBRARIES|release||-DCMAKE_INSTALL_RPATH= -DCMAKE_CXX_STANDARD_LIBRARIES=-Wl,-rpath,$evil||the linker option -rpath \(of -Wl,-rpath,$evil\)|DT_RUNPATH \[$evil\]"
  "a compiler wrapper|wrapper|CXX=$top/rpath-g++|||the program has DT_RUNPATH \[$evil\]|DT_RUNPATH \[$evil\]"
  "Debug, with the Release record left|release||-DCMAKE_CXX_STANDARD_LIBRARIES= -DCMAKE_BUILD_TYPE=Debug|--config Release|the build type 'Debug' is not|-"
  "coverage|coverage|CXXFLAGS=--coverage LDFLAGS=--coverage|||the flag --coverage instruments the program|the program holds a coverage \(gcov\) runtime"
  "profile|profile|CC=clang CXX=clang++|-DCMAKE_CXX_FLAGS=-fprofile-instr-generate -DCMAKE_EXE_LINKER_FLAGS=-fprofile-instr-generate||the flag -fprofile-instr-generate instruments the program|the program holds a profile runtime"
)
n=0
for entry in "${routes[@]}"; do
  IFS='|' read -r name tree env args install_args by_install by_program <<<"$entry"
  read -r -a env <<<"$env"
  read -r -a args <<<"$args"
  read -r -a install_args <<<"$install_args"
  if [ "$tree" = profile ] && ! command -v clang++ >/dev/null; then
    echo "skipped: $name: clang++ is not installed"
    continue
  fi
  if [ "$tree" = release ] && [ "$name" = "Debug, with the Release record left" ]; then
    [ -f "$top/release/netsteer/setuid-build-Release.txt" ] || fail "$name: no Release record to leave"
  fi
  build "$tree" ${env[@]+"${env[@]}"} -- ${args[@]+"${args[@]}"}
  n=$((n + 1))
  prefix=$top/route$n
  install "$tree" "$prefix" ${install_args[@]+"${install_args[@]}"}
  special=$(find "$prefix" -perm /6000)
  [ -z "$special" ] || { ls -l $special; fail "$name: set-user-ID or set-group-ID files above"; }
  said=$(tr -s ' \n' ' ' <"$prefix.log")
  grep -Eq "$warning: $by_install" <<<"$said" || { cat "$prefix.log"; fail "$name: no warning naming '$by_install'"; }
  echo "ok: $name: $(sed -n 's/.*which it must never get: //; s/ -- .*//p' <<<"$said")"
  if [ "$by_program" != - ]; then
    status=0
    why=$(sh "$src/netsteer/setuid-check" "$prefix/sbin/netsteer" 2>&1) || status=$?
    [ "$status" -eq 1 ] && grep -Eq "$by_program" <<<"$why" ||
      fail "$name: the program alone: status $status, '$why', not '$by_program'"
    echo "ok: $name, the program alone: $why"
  fi
done
