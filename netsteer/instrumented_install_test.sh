#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Halvorn tools team
# SPDX-License-Identifier: Apache-2.0
#
# Every route by which a build of netsteer that must not be set-user-ID could reach a root
# install is refused there, and a plain release build is not. Each route configures a
# tree (or reconfigures the release tree), builds the helper and installs it as root with
# `cmake --install` (what make install runs) into a fresh prefix inside a 0700 folder under
# /run: the helper is there, without the set-user-ID or set-group-ID bit, and the install
# names the reason, which setuid-check also gives for the installed program alone. Routes:
#   - a run path, by -DCMAKE_INSTALL_RPATH, by -DCMAKE_CXX_STANDARD_LIBRARIES=-Wl,-rpath,
#     and by a compiler wrapper that adds -Wl,-rpath where no setting shows it;
#   - hardening lost: a compiler wrapper that adds -fno-stack-protector -z execstack
#     -z norelro -z lazy; make's CXX_FLAGS given on the command line of cmake --build
#     (-O0 -fno-stack-protector -U_FORTIFY_SOURCE); a tree reconfigured as Debug and rebuilt,
#     installed with --config Release;
#   - g++ with --coverage from CXXFLAGS and LDFLAGS; clang++ with -fprofile-instr-generate
#     from the CMake settings.
# The plain Release build, installed first, gets root:root 4750. Then the folders and the
# file: a folder on the way that nobody owns or that is group-writable, or a symbolic link,
# and a program that is a symbolic link, has two links, is nobody's or group-writable, are
# each refused with one line; a prefix whose sbin/ user nobody owns gets no set-user-ID
# file while nobody keeps putting programs and symbolic links of its own in the helper's
# place. Root only (status 77 otherwise).
# usage: instrumented_install_test.sh SOURCE_DIR CMAKE
set -euo pipefail
src=$(cd "$1" && pwd) cmake=$2
if [ "$(id -u)" != 0 ]; then
  echo "skipped: the install test runs as root, where the set-user-ID bit would be set"
  exit 77
fi
# Under /run, which only root may write to: a folder others can write to on the way (as
# /tmp) would keep the bit from every install.
top=$(mktemp -d /run/netsteer-instrumented-XXXXXX)
racer=""
cleanup() {
  if [ -n "$racer" ]; then kill "$racer" 2>/dev/null || true; wait "$racer" 2>/dev/null || true; fi
  rm -rf "$top" "$top-race" "$top-race.log"
}
trap cleanup EXIT
chmod 0700 "$top"
unset CFLAGS CXXFLAGS CPPFLAGS LDFLAGS DESTDIR
warning="netsteer is not a release build: installed without the set-user-ID bit, which it must never get"
fail() { echo "FAIL: $*"; exit 1; }
evil=$top/evil   # the folder a run path names

# build TREE ENV... -- CMAKE_ARGS... [-- MAKE_ARGS...]: configures (or reconfigures) the tree
# $top/TREE of the helper alone, with group root (no group is made), and builds the helper;
# MAKE_ARGS go to make, after a clean (variables set there do not make make rebuild).
build() {
  local tree=$1; shift
  local env=() args=() make=()
  while [ "$1" != -- ]; do env+=("$1"); shift; done
  shift
  while [ $# -gt 0 ] && [ "$1" != -- ]; do args+=("$1"); shift; done
  [ $# -eq 0 ] || { shift; make=(--clean-first -- "$@"); }
  env ${env[@]+"${env[@]}"} "$cmake" -S "$src" -B "$top/$tree" -DCMAKE_BUILD_TYPE=Release -DHALVORN_TESTS=OFF \
    -DNETSTEER_GROUP=root ${args[@]+"${args[@]}"} >>"$top/$tree.log" 2>&1 &&
    env ${env[@]+"${env[@]}"} "$cmake" --build "$top/$tree" --target netsteer -j 2 ${make[@]+"${make[@]}"} \
      >>"$top/$tree.log" 2>&1 ||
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
install release "$top/plain"
mode=$(stat -c '%U:%G %a' "$top/plain/sbin/netsteer")
[ "$mode" = "root:root 4750" ] || { cat "$top/plain.log"; fail "release: $mode, not root:root 4750"; }
grep -q "netsteer: root:root mode 4750" "$top/plain.log" || { cat "$top/plain.log"; fail "release: no message"; }
rm -rf "$top/plain"
echo "ok: release: $mode"

# The folders on the way and the program itself, with the release build: name | by what
# ("install": cmake --install into the prefix; "tool": the install's last step alone, on
# sbin/netsteer as it was made) | what is done in the prefix first | the reason given, after
# the prefix.
nobody=$(id -u nobody)
helper=$top/release/netsteer/netsteer
places=(
  "sbin/ of user nobody|install|mkdir sbin && chown nobody sbin|/sbin belongs to user $nobody, not root"
  "a group-writable prefix|install|chmod 0775 .| can be written by others than root \(mode 0775\)"
  "sbin/ a symbolic link|install|mkdir real && ln -s real sbin|/sbin is a symbolic link or no folder"
  "the program a symbolic link|tool|mkdir sbin && cp $helper sbin/real && ln -s real sbin/netsteer|/sbin/netsteer is a symbolic link"
  "the program with two links|tool|mkdir sbin && cp $helper sbin/netsteer && ln sbin/netsteer second|/sbin/netsteer has 2 links"
  "the program of user nobody|tool|mkdir sbin && cp $helper sbin/netsteer && chown nobody sbin/netsteer|/sbin/netsteer belongs to user $nobody"
  "the program group-writable|tool|mkdir sbin && cp $helper sbin/netsteer && chmod 0775 sbin/netsteer|/sbin/netsteer can be written by others than root"
)
n=0
for entry in "${places[@]}"; do
  IFS='|' read -r name by setup reason <<<"$entry"
  n=$((n + 1))
  prefix=$top/place$n
  mkdir "$prefix"
  (cd "$prefix" && eval "$setup")
  if [ "$by" = install ]; then
    install release "$prefix"
    why=$(tr -s ' \n' ' ' <"$prefix.log" | sed -n 's/.*netsteer: installed without the set-user-ID bit: //; s/ -- .*//p')
  else
    status=0
    why=$(CXX=g++ "$top/release/netsteer/netsteer_setuid_install" "$src/netsteer/setuid-check" root \
      "$prefix/sbin/netsteer" 2>&1) || status=$?
    [ "$status" -eq 1 ] || fail "$name: status $status, not 1: $why"
  fi
  special=$(find "$prefix" -perm /6000)
  [ -z "$special" ] || { ls -l $special; fail "$name: set-user-ID or set-group-ID files above"; }
  grep -Eq "^$prefix$reason" <<<"$why" || { cat "$prefix.log" 2>/dev/null; fail "$name: '$why', not '$reason'"; }
  echo "ok: $name: $why"
done

# The race: user nobody owns sbin/ and keeps putting a program and a symbolic link of its
# own where the install puts the helper. Nobody must reach sbin/, so this prefix lies in a
# folder that others may pass through (0711), not in the 0700 one; should the bit be set
# after all, group root would hold it, which nobody has no part in.
if [ -n "$(getent group root | cut -d: -f4)" ]; then
  echo "skipped: the race: group root has members here, who could run what a failed refusal left"
else
  race=$top-race
  mkdir -m 0711 "$race"
  mkdir -p "$race/prefix/sbin" "$race/own"
  cp /usr/bin/id "$race/own/program"
  chown nobody "$race/prefix/sbin" "$race/own" "$race/own/program"
  (cd "$race" && exec setpriv --reuid=nobody --regid=nogroup --clear-groups sh -c '
    while :; do
      cp own/program prefix/sbin/.new 2>/dev/null && mv -f prefix/sbin/.new prefix/sbin/netsteer 2>/dev/null
      ln -sfn "$PWD/own/program" prefix/sbin/netsteer 2>/dev/null
    done') &
  racer=$!
  status=0
  (cd "$race" && "$cmake" --install "$top/release" --component netsteer --prefix "$race/prefix") >"$race.log" 2>&1 ||
    status=$?
  kill "$racer"
  wait "$racer" 2>/dev/null || true
  racer=""
  special=$(find "$race" -perm /6000)
  [ -z "$special" ] || { ls -l $special; fail "the race: set-user-ID or set-group-ID files above"; }
  said=$(tr -s ' \n' ' ' <"$race.log")
  [ "$status" -ne 0 ] || grep -q "installed without the set-user-ID bit" <<<"$said" ||
    { cat "$race.log"; fail "the race: the install does not say that the bit was not given"; }
  echo "ok: the race: no set-user-ID file (install status $status: $(sed -n 's/.*installed without the set-user-ID bit[^:]*: //; s/ -- .*//p' <<<"$said"))"
  rm -rf "$race" "$race.log"
fi

# Compiler wrappers: one links every program with a run path, which no CMake setting
# shows; the other takes the hardening away.
printf '#!/bin/sh\nexec g++ "$@" -Wl,-rpath,%s\n' "$evil" >"$top/rpath-g++"
printf '#!/bin/sh\nexec g++ "$@" -fno-stack-protector -z execstack -z norelro -z lazy\n' >"$top/unhardened-g++"
chmod 755 "$top/rpath-g++" "$top/unhardened-g++"

# name | tree | environment | CMake settings | make's arguments (one word) | install
# arguments | the reason, from the install and from setuid-check on the program alone
routes=(
  "CMAKE_INSTALL_RPATH|release||-DCMAKE_INSTALL_RPATH=$evil|||the program has DT_RUNPATH \[$evil\]"
  "CMAKE_CXX_STANDARD_LIBRARIES|release||-DCMAKE_INSTALL_RPATH= -DCMAKE_CXX_STANDARD_LIBRARIES=-Wl,-rpath,$evil|||the program has DT_RUNPATH \[$evil\]"
  "a compiler wrapper adding a run path|wrapper|CXX=$top/rpath-g++||||the program has DT_RUNPATH \[$evil\]"
  "a compiler wrapper taking the hardening away|unhardened|CXX=$top/unhardened-g++||||the program is not hardened: its stack is executable"
  "make's CXX_FLAGS|release||-DCMAKE_CXX_STANDARD_LIBRARIES=|CXX_FLAGS=-O0 -fno-stack-protector -U_FORTIFY_SOURCE||the program is not hardened: it has no stack protector"
  "Debug, installed with --config Release|release||-DCMAKE_BUILD_TYPE=Debug||--config Release|the program is not hardened: it has no fortified C library calls"
  "coverage|coverage|CXXFLAGS=--coverage LDFLAGS=--coverage||||the program holds a coverage \(gcov\) runtime"
  "profile|profile|CC=clang CXX=clang++|-DCMAKE_CXX_FLAGS=-fprofile-instr-generate -DCMAKE_EXE_LINKER_FLAGS=-fprofile-instr-generate|||the program holds a profile runtime"
)
n=0
for entry in "${routes[@]}"; do
  IFS='|' read -r name tree env args make_args install_args reason <<<"$entry"
  read -r -a env <<<"$env"
  read -r -a args <<<"$args"
  read -r -a install_args <<<"$install_args"
  if [ "$tree" = profile ] && ! command -v clang++ >/dev/null; then
    echo "skipped: $name: clang++ is not installed"
    continue
  fi
  if [ -n "$make_args" ]; then
    build "$tree" ${env[@]+"${env[@]}"} -- ${args[@]+"${args[@]}"} -- "$make_args"
  else
    build "$tree" ${env[@]+"${env[@]}"} -- ${args[@]+"${args[@]}"}
  fi
  n=$((n + 1))
  prefix=$top/route$n
  install "$tree" "$prefix" ${install_args[@]+"${install_args[@]}"}
  special=$(find "$prefix" -perm /6000)
  [ -z "$special" ] || { ls -l $special; fail "$name: set-user-ID or set-group-ID files above"; }
  said=$(tr -s ' \n' ' ' <"$prefix.log")
  grep -Eq "$warning: $reason" <<<"$said" || { cat "$prefix.log"; fail "$name: no warning naming '$reason'"; }
  status=0
  why=$(sh "$src/netsteer/setuid-check" "$prefix/sbin/netsteer" 2>&1) || status=$?
  [ "$status" -eq 1 ] && grep -Eq "$reason" <<<"$why" ||
    fail "$name: the program alone: status $status, '$why', not '$reason'"
  echo "ok: $name: $why"
done
