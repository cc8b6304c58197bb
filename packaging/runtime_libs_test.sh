#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Halvorn tools team
# SPDX-License-Identifier: Apache-2.0
# Every installed program and module starts without the C++ runtime: stages `cmake --install`
# into a temporary folder and reads the NEEDED entries of each ELF file there with readelf -d;
# none may be libstdc++ or libgcc_s. Files that are not ELF (scripts, pages) are passed over.
# filesum, started once per file over whole folders, needs libdeflate and libc and nothing else.
# usage: runtime_libs_test.sh BUILD_DIR CMAKE CXX_PROGRAM
#   CXX_PROGRAM  a program of the build that does link the C++ runtime (a test program), to
#                show that the check sees it
set -euo pipefail
build=$1
cmake=$2
cxx_program=$3
export LC_ALL=C

fail() { echo "FAIL: $*"; exit 1; }
command -v readelf >/dev/null || fail "readelf (binutils) is missing; scripts/bootstrap installs it"

stage=$(mktemp -d /tmp/halvorn-runtime-libs.XXXXXX)
trap 'rm -rf "$stage"' EXIT

is_elf() { [ "$(head -c 4 "$1" | od -An -tx1 | tr -d ' \n')" == 7f454c46 ]; }
# The NEEDED entries of ELF file $1, one a line.
needed() {
  readelf -d "$1" >"$stage/dynamic" 2>&1 || { cat "$stage/dynamic"; fail "readelf -d $1"; }
  sed -n 's/^.*(NEEDED).*\[\(.*\)\]$/\1/p' "$stage/dynamic"
}
cxx_runtime() { grep -E '^(libstdc\+\+|libgcc_s)\.so' || true; }

[ -n "$(needed "$cxx_program" | cxx_runtime)" ] \
  || fail "the check does not see the C++ runtime in $cxx_program"

DESTDIR=$stage/root "$cmake" --install "$build" --prefix /usr >"$stage/log" 2>&1 \
  || { cat "$stage/log"; fail "staged install"; }

checked=0 bad=0
while IFS= read -r -d '' f; do
  is_elf "$f" || continue
  libs=$(needed "$f")
  rel=${f#"$stage/root"}
  echo "$rel: $(tr '\n' ' ' <<<"$libs")"
  checked=$((checked + 1))
  runtime=$(cxx_runtime <<<"$libs")
  if [ -n "$runtime" ]; then
    echo "FAIL: $rel needs the C++ runtime: $(tr '\n' ' ' <<<"$runtime")"
    bad=1
  fi
  if [ "$rel" == /usr/bin/filesum ]; then
    others=$(grep -Ev '^(libdeflate|libc)\.so' <<<"$libs" || true)
    [ -z "$others" ] || { echo "FAIL: filesum needs more than libdeflate and libc: $(tr '\n' ' ' <<<"$others")"; bad=1; }
  fi
done < <(find "$stage/root" -type f -print0 | sort -z)

[ "$checked" -gt 0 ] || fail "no ELF file was installed"
[ "$bad" -eq 0 ] || exit 1
echo "ok: $checked installed ELF files, none needs libstdc++ or libgcc_s"
