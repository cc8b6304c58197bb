#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Halvorn tools team
# SPDX-License-Identifier: Apache-2.0
#
# Which programs may be made set-user-ID (setuid-check), as any user:
#   - records of build types and flags: release builds, Debian's flags and this tree's
#     own record pass; other build types, instrumenting and unknown flags are refused,
#     with the flag named;
#   - small programs built with each kind of instrumentation, stripped or not, are
#     refused for the runtime they hold, and those with a run path, a library named by
#     its path or a loader of their own for that; plain ones pass, as does this tree's
#     helper.
# usage: setuid_guard_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$(cd "$1" && pwd) build=$(cd "$2" && pwd)
guard=$src/netsteer/setuid-check
work=$(mktemp -d /tmp/netsteer-guard-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"  # where the compilers leave their notes files
failed=0

# expect WHAT EXPECTED ARGUMENT...: EXPECTED is "pass" (status 0, nothing printed) or a
# regular expression that the printed reason of a refusal (status 1) must match.
expect() {
  local what=$1 expected=$2 why status=0
  shift 2
  why=$(sh "$guard" "$@" 2>&1) || status=$?
  if [ "$expected" = pass ]; then
    if [ "$status" -ne 0 ] || [ -n "$why" ]; then echo "FAIL: $what: status $status: $why"; failed=1; return; fi
    echo "ok: $what: passes"
  else
    if [ "$status" -ne 1 ] || ! grep -Eq -- "$expected" <<<"$why"; then
      echo "FAIL: $what: expected a refusal matching '$expected', got status $status, '${why:-nothing}'"; failed=1; return
    fi
    echo "ok: $what: $why"
  fi
}

# Records: EXPECTED | build type | flags line | one option line.
debian_flags="-g -O2 -ffile-prefix-map=/build/x=. -fstack-protector-strong -Wformat -Werror=format-security -Wdate-time -D_FORTIFY_SOURCE=2 -DNDEBUG"
records=(
  "pass|Release|-O3 -DNDEBUG|-Wl,--as-needed"
  "pass|RelWithDebInfo|-O2 -g -DNDEBUG|-fno-exceptions"
  "pass|MinSizeRel|-Os -DNDEBUG -Wl,-z,relro -Wl,-z,now|-U_FORTIFY_SOURCE"
  "pass|None|$debian_flags -flto=auto -ffat-lto-objects -fcf-protection|LINKER:-z,now"
  "pass|release|-DNAME=\"a b\" -std=c++20 -fPIE -pie|SHELL:-O2 -g"
  "build type 'Debug'|Debug|-g|"
  "build type ''||-O2|"
  "build type 'Coverage'|Coverage|-O2|"
  "the flag --coverage instruments|None|$debian_flags --coverage|"
  "the flag -fprofile-arcs instruments|Release|-fprofile-arcs -ftest-coverage|"
  "the flag -ftest-coverage instruments|Release|-O2 -ftest-coverage|"
  "the flag -fprofile-instr-generate instruments|Release|-fprofile-instr-generate -fcoverage-mapping|"
  "the flag -fprofile-instr-generate=/tmp/p instruments|Release|-fprofile-instr-generate=/tmp/p|"
  "the flag -fprofile-generate instruments|Release|-fprofile-generate|"
  "the flag -fsanitize=address instruments|Release|-O2|-fsanitize=address"
  "the flag -fsanitize=undefined instruments|Release||SHELL:-O2 -fsanitize=undefined"
  "the flag -pg instruments|Release|-pg|"
  "the flag -finstrument-functions instruments|Release|-finstrument-functions|"
  "the flag -fxray-instrument instruments|Release|-fxray-instrument|"
  "the flag -fprofile-use is not one|Release|-fprofile-use|"
  "the flag -O0 is not one|Release|-O0|"
  "the flag -B/tmp/tools is not one|Release|-B/tmp/tools|"
  "the flag -specs=/tmp/s is not one|Release|-specs=/tmp/s|"
  "the flag -Wa,-a is not one|Release|-Wa,-a|"
  "the linker option --wrap=malloc \(of -Wl,-z,relro,--wrap=malloc\) is not one|Release|-Wl,-z,relro,--wrap=malloc|"
  "the linker option -rpath \(of -Wl,-rpath,/tmp\) is not one|Release||LINKER:-rpath,/tmp"
  "the flag -Xlinker is not one|Release|-Xlinker --wrap=free|"
)
n=0
for entry in "${records[@]}"; do
  IFS='|' read -r expected type flags option <<<"$entry"
  n=$((n + 1))
  printf 'type: %s\nflags: %s\noption: %s\n' "$type" "$flags" "$option" >"$work/record$n"
  expect "record '$type' '$flags' '$option'" "$expected" --record "$work/record$n"
done
expect "a missing record" "no record of the build's type and flags" --record "$work/none"
printf 'type: Release\nflags: -O2\nsetting: x\n' >"$work/odd"
expect "a record with an unknown line" "a line it does not know" --record "$work/odd"

# The flags of this machine's dpkg-buildflags, as debian/rules uses them.
if command -v dpkg-buildflags >/dev/null; then
  for options in "" "hardening=+all optimize=+lto"; do
    f() { DEB_BUILD_MAINT_OPTIONS=$options dpkg-buildflags --get "$1"; }
    printf 'type: None\nflags: %s %s -DNDEBUG\nflags: %s\n' "$(f CXXFLAGS)" "$(f CPPFLAGS)" "$(f LDFLAGS)" >"$work/dpkg"
    expect "dpkg-buildflags ${options:-(defaults)}" pass --record "$work/dpkg"
  done
else
  echo "skipped: dpkg-buildflags is not installed"
fi

printf 'type: Release\nflags: -O2 "-g\n' >"$work/unsplit"
expect "a record with words it cannot split" "cannot split" --record "$work/unsplit"

# This tree's own helper and the record written when it was linked.
expect "this tree's netsteer" pass --record "$build/netsteer/netsteer.build-record" "$build/netsteer/netsteer"

# Programs: EXPECTED @ compiler and flags; each is also tried stripped (clang's coverage
# then holds only what it shares with gcov's).
cat >"$work/p.cc" <<'EOF'
static int twice(int x) { return x > 1 ? x * 2 : x; }
int main(int argc, char **) { return twice(argc) == 7; }
EOF
printf 'int twice_of(int x) { return 2 * x; }\n' >"$work/lib.cc"
c++ -shared -fPIC -o "$work/libunnamed.so" "$work/lib.cc"
programs=(
  "pass@c++ -O2"
  "pass@c++ -O2 -fPIE -pie -Wl,-z,relro,-z,now -fstack-protector-strong"
  "DT_RUNPATH \\[/tmp/lib\\]@c++ -O2 -Wl,-rpath,/tmp/lib"
  "DT_RPATH \\[/tmp/lib:/usr/lib\\]@c++ -O2 -Wl,-rpath,/tmp/lib:/usr/lib -Wl,--disable-new-dtags"
  "needs $work/libunnamed.so, outside@c++ -O2 -Wl,--no-as-needed $work/libunnamed.so"
  "the program loader /tmp/ld.so lies outside@c++ -O2 -Wl,--dynamic-linker=/tmp/ld.so"
  "needs /tmp/audit.so, outside@c++ -O2 -Wl,--audit=/tmp/audit.so"
  "a coverage \(gcov\) runtime@c++ --coverage"
  "a coverage \(gcov\) runtime@c++ -O2 -fprofile-arcs"
  "a sanitizer runtime@c++ -fsanitize=address"
  "a sanitizer runtime@c++ -fsanitize=address -static-libasan"
  "a sanitizer runtime@c++ -fsanitize=undefined"
  "gprof's profiling code@c++ -pg"
  "function-entry instrumentation@c++ -finstrument-functions"
  "a profile runtime@clang++ -fprofile-instr-generate"
  "a profile runtime@clang++ -fprofile-instr-generate -fcoverage-mapping -O2"
  "a (profile|coverage \(gcov\)) runtime@clang++ --coverage"
)
n=0
for entry in "${programs[@]}"; do
  IFS='@' read -r expected command <<<"$entry"
  n=$((n + 1))
  read -r -a words <<<"$command"
  if ! command -v "${words[0]}" >/dev/null; then
    echo "skipped: $command: ${words[0]} is not installed"
    continue
  fi
  "${words[@]}" -o "$work/p$n" "$work/p.cc" || { echo "FAIL: $command does not build"; failed=1; continue; }
  strip -o "$work/p$n.stripped" "$work/p$n"
  expect "$command" "$expected" "$work/p$n"
  expect "$command, stripped" "$expected" "$work/p$n.stripped"
done
expect "a missing program" "is missing" "$work/none"
expect "a file that is no program" "not a 64-bit little-endian ELF program" "$work/p.cc"
expect "a library that needs the C library by name" pass "$work/libunnamed.so"

[ "$failed" -eq 0 ] || { echo "FAIL: see above"; exit 1; }
echo "all cases as expected"
