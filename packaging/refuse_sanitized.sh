#!/bin/sh
# SPDX-FileCopyrightText: 2026 Halvorn tools team
# SPDX-License-Identifier: Apache-2.0
# Stops a package build that is not a release build: its netsteer would become
# set-user-ID root, and the runtimes of sanitizers (-fsanitize), coverage (--coverage,
# gcov) and profiling (-fprofile-instr-generate, -pg) take their options and the files
# they write from the environment of whoever starts it. The check is the one the
# install uses (netsteer/setuid_guard.cmake): the build type and every compile and link
# flag from a list of those release builds use, and no such runtime in the program.
#
# usage: refuse_sanitized.sh --cache CMakeCache.txt   the configured tree: build type
#                                                     and flags of the helper
#        refuse_sanitized.sh --binary FILE...         an instrumentation runtime linked
#                                                     in, shared or static
set -eu
guard=$(cd "$(dirname "$0")/.." && pwd)/netsteer/setuid_guard.cmake

refuse() {
  echo "refuse_sanitized: $1: an instrumented or non-release build is never packaged (netsteer would be set-user-ID root); build without it" >&2
  exit 1
}

# check -DNAME=FILE: the guard's reason, if any, stops the build; so does a guard that fails.
check() {
  status=0
  why=$(cmake "$1" -P "$guard" 2>&1) || status=$?
  why=$(printf '%s' "$why" | tr '\n' ' ' | sed 's/ *$//')
  [ "$status" -eq 0 ] || refuse "the check failed (status $status): $why"
  [ -z "$why" ] || refuse "$why"
}

case "${1:-}" in
  --cache)
    cache=$2
    [ -f "$cache" ] || { echo "refuse_sanitized: $cache: missing" >&2; exit 1; }
    type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$cache")
    check "-DNETSTEER_BUILD_RECORD=$(dirname "$cache")/netsteer/setuid-build-$type.txt"
    ;;
  --binary)
    shift
    for file in "$@"; do
      [ -f "$file" ] || { echo "refuse_sanitized: $file: missing" >&2; exit 1; }
      check "-DNETSTEER_BINARY=$file"
    done
    ;;
  *)
    echo "usage: refuse_sanitized.sh --cache CMakeCache.txt | --binary FILE..." >&2
    exit 2
    ;;
esac
