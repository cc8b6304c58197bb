#!/bin/sh
# SPDX-FileCopyrightText: 2026 Halvorn tools team
# SPDX-License-Identifier: Apache-2.0
# A sanitizer build of netsteer is never installed set-user-ID: installs the
# sanitizer build tree as root into a fresh 0700 prefix and finds no file with
# the set-user-ID or set-group-ID bit, and the install names the sanitizer
# runtime that the program holds, as setuid-check does for the installed
# program alone. Root only (status 77 otherwise).
# usage: sanitized_install_test.sh BUILD_DIR CMAKE
set -eu
build=$1 cmake=$2
if [ "$(id -u)" != 0 ]; then
  echo "skipped: the install test runs as root, where the set-user-ID bit would be set"
  exit 77
fi
top=$(mktemp -d /tmp/netsteer-install-XXXXXX)
trap 'rm -rf "$top"' EXIT
chmod 0700 "$top"

# check PREFIX LOG REASON: the helper is there, without the bit, and the install
# said why, naming REASON (an extended regular expression).
check() {
  if [ ! -f "$1/sbin/netsteer" ]; then
    cat "$2"; echo "FAIL: $1/sbin/netsteer was not installed"; return 1
  fi
  special=$(find "$top" -perm /6000)
  if [ -n "$special" ]; then
    ls -l $special; echo "FAIL: set-user-ID or set-group-ID files above"; return 1
  fi
  if ! tr -s ' \n' ' ' <"$2" | grep -Eq "netsteer is not a release build: installed without the set-user-ID bit, which it must never get: $3"; then
    cat "$2"; echo "FAIL: no warning naming $3 for the sanitizer build"; return 1
  fi
}

"$cmake" --install "$build" --prefix "$top/by-setting" >"$top/by-setting.log" 2>&1 ||
  { cat "$top/by-setting.log"; echo "FAIL: cmake --install"; exit 1; }
check "$top/by-setting" "$top/by-setting.log" "the program holds a sanitizer runtime"

status=0
why=$(sh "$(dirname "$0")/setuid-check" "$top/by-setting/sbin/netsteer" 2>&1) || status=$?
if [ "$status" -ne 1 ] || ! printf '%s' "$why" | grep -q "the program holds a sanitizer runtime"; then
  echo "FAIL: the installed program alone: status $status, '$why'"
  exit 1
fi
echo "no set-user-ID file; the program alone: $why"
