#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Halvorn tools team
# SPDX-License-Identifier: Apache-2.0
#
# Coverage and profiling builds of netsteer are never installed set-user-ID. For each
# route (g++ with --coverage from CXXFLAGS and LDFLAGS, clang++ with
# -fprofile-instr-generate from the CMake settings), configures a fresh tree, builds the
# helper and installs it as root with `cmake --install` (what make install runs) into a
# fresh 0700 prefix: the helper is there, no file has the set-user-ID or set-group-ID
# bit, and the install names the flag. The same install script with the check of the
# build's type and flags turned off must still refuse the bit, for the runtime in the
# program. A plain Release build, installed the same way, does get root:root 4750: the
# check is not one that refuses everything. Root only (status 77 otherwise).
# usage: instrumented_install_test.sh SOURCE_DIR CMAKE
set -euo pipefail
src=$1 cmake=$2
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

# build NAME ENV... -- CMAKE_ARGS...: a tree of the helper alone, with group root (no
# group is made), in $top/NAME.
build() {
  local name=$1; shift
  local env=()
  while [ "$1" != -- ]; do env+=("$1"); shift; done
  shift
  env "${env[@]}" "$cmake" -S "$src" -B "$top/$name" -DCMAKE_BUILD_TYPE=Release -DHALVORN_TESTS=OFF \
    -DNETSTEER_GROUP=root "$@" >"$top/$name.log" 2>&1 &&
    "$cmake" --build "$top/$name" --target netsteer -j 2 >>"$top/$name.log" 2>&1 ||
    { tail -n 40 "$top/$name.log"; fail "$name: the build failed"; }
}

# install NAME PREFIX [SCRIPT]: the helper's part of the install, by cmake --install or,
# with SCRIPT, by that install script.
install() {
  local status=0
  if [ $# -eq 2 ]; then
    "$cmake" --install "$top/$1" --component netsteer --prefix "$2" >"$2.log" 2>&1 || status=$?
  else
    "$cmake" -DCMAKE_INSTALL_PREFIX="$2" -DCMAKE_INSTALL_COMPONENT=netsteer -P "$3" >"$2.log" 2>&1 || status=$?
  fi
  [ "$status" -eq 0 ] || { cat "$2.log"; fail "$1: the install failed"; }
  [ -f "$2/sbin/netsteer" ] || { cat "$2.log"; fail "$1: $2/sbin/netsteer was not installed"; }
}

# refused NAME PREFIX REASON: no special bits anywhere, and the install said why.
refused() {
  local special
  special=$(find "$top" -perm /6000)
  [ -z "$special" ] || { ls -l $special; fail "$1: set-user-ID or set-group-ID files above"; }
  tr -s ' \n' ' ' <"$2.log" | grep -Eq "$warning: $3" ||
    { cat "$2.log"; fail "$1: no warning naming '$3'"; }
  echo "ok: $1: $(tr -s ' \n' ' ' <"$2.log" | sed -n 's/.*which it must never get: //; s/ -- .*//p')"
}

routes=(
  "coverage|the flag --coverage instruments the program|the program holds a coverage \(gcov\) runtime|CXXFLAGS=--coverage LDFLAGS=--coverage|"
  "profile|the flag -fprofile-instr-generate instruments the program|the program holds a profile runtime|CC=clang CXX=clang++|-DCMAKE_CXX_FLAGS=-fprofile-instr-generate -DCMAKE_EXE_LINKER_FLAGS=-fprofile-instr-generate"
)
for entry in "${routes[@]}"; do
  IFS='|' read -r name by_flag by_content env args <<<"$entry"
  read -r -a env <<<"$env"
  read -r -a args <<<"$args"
  if [ "$name" = profile ] && ! command -v clang++ >/dev/null; then
    echo "skipped: $name: clang++ is not installed"
    continue
  fi
  build "$name" "${env[@]}" -- "${args[@]}"
  install "$name" "$top/$name-by-flags"
  refused "$name, by its flags" "$top/$name-by-flags" "$by_flag"

  # The check of the type and flags turned off: the runtime alone stops the bit.
  script=$top/$name-unchecked.cmake
  sed 's/^\( *\)set(_hv_check_build TRUE)$/\1set(_hv_check_build FALSE)/' "$top/$name/cmake_install.cmake" >"$script"
  grep -q "set(_hv_check_build FALSE)" "$script" || fail "$name: the install script sets no _hv_check_build TRUE"
  install "$name" "$top/$name-by-content" "$script"
  refused "$name, by its content" "$top/$name-by-content" "$by_content"
done

# A release build gets the bit, inside the 0700 prefix that only root can enter.
build release --
install release "$top/release"
mode=$(stat -c '%U:%G %a' "$top/release/sbin/netsteer")
[ "$mode" = "root:root 4750" ] || { cat "$top/release.log"; fail "release: $mode, not root:root 4750"; }
grep -q "netsteer: root:root mode 4750" "$top/release.log" || { cat "$top/release.log"; fail "release: no message"; }
echo "ok: release: $mode"
