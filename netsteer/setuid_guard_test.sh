#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Halvorn tools team
# SPDX-License-Identifier: Apache-2.0
#
# Which programs may be made set-user-ID (setuid-check), as any user:
#   - small programs built hardened pass, as does this tree's helper; each with one part of
#     the hardening taken away is refused for it; each with a run path, a library named by
#     its path or a loader of its own is refused for that; each built with a kind of
#     instrumentation, stripped or not, is refused for the runtime it holds;
#   - programs derived from the hardened one by elf_patch_testsupport.py, each one that no
#     linker makes and that a reader which does not read the file as the loader does would
#     take for clean: a PT_DYNAMIC whose offset points at a clean copy, a .dynamic section
#     header that does, a PT_DYNAMIC cut before DT_RUNPATH, two PT_DYNAMIC, two DT_STRTAB, a
#     library named "x\n/y", a line break in the program loader's path, another ELF class,
#     byte order or machine.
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

expect "this tree's netsteer" pass "$build/netsteer/netsteer"

# Programs: EXPECTED @ compiler and flags, built with the hardening flags after the compiler;
# each is also tried stripped (clang's coverage then holds only what it shares with gcov's).
# The program makes a call that the C library fortifies and has a buffer on its stack.
cat >"$work/p.cc" <<'EOF'
#include <cstdio>
#include <cstring>
int main(int argc, char **argv)
{
  char name[16];
  std::strncpy(name, argv[0], sizeof name - 1);
  name[sizeof name - 1] = '\0';
  std::printf("%s %d\n", name, argc);
  return 0;
}
EOF
printf 'int twice_of(int x) { return 2 * x; }\n' >"$work/lib.cc"
c++ -shared -fPIC -o "$work/libunnamed.so" "$work/lib.cc"
flags=(-O2 -D_FORTIFY_SOURCE=2 -fstack-protector-strong -fPIE -pie -Wl,-z,relro,-z,now)
programs=(
  "pass@c++"
  "not a position-independent executable@c++ -no-pie"
  "no PT_GNU_RELRO@c++ -Wl,-z,norelro"
  "bound lazily \(no BIND_NOW\)@c++ -Wl,-z,lazy"
  "its stack is executable@c++ -Wl,-z,execstack"
  "no stack protector@c++ -fno-stack-protector"
  "no fortified C library calls@c++ -U_FORTIFY_SOURCE"
  "DT_RUNPATH \\[/tmp/lib\\]@c++ -Wl,-rpath,/tmp/lib"
  "DT_RPATH \\[/tmp/lib:/usr/lib\\]@c++ -Wl,-rpath,/tmp/lib:/usr/lib -Wl,--disable-new-dtags"
  "needs $work/libunnamed.so, outside@c++ -Wl,--no-as-needed $work/libunnamed.so"
  "the program loader /tmp/ld.so lies outside@c++ -Wl,--dynamic-linker=/tmp/ld.so"
  "needs /tmp/audit.so, outside@c++ -Wl,--audit=/tmp/audit.so"
  "a coverage \(gcov\) runtime@c++ --coverage"
  "a coverage \(gcov\) runtime@c++ -fprofile-arcs"
  "a sanitizer runtime@c++ -fsanitize=address"
  "a sanitizer runtime@c++ -fsanitize=address -static-libasan"
  "a sanitizer runtime@c++ -fsanitize=undefined"
  "gprof's profiling code@c++ -pg"
  "function-entry instrumentation@c++ -finstrument-functions"
  "a profile runtime@clang++ -fprofile-instr-generate"
  "a profile runtime@clang++ -fprofile-instr-generate -fcoverage-mapping"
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
  "${words[0]}" "${flags[@]}" "${words[@]:1}" -o "$work/p$n" "$work/p.cc" ||
    { echo "FAIL: $command does not build"; failed=1; continue; }
  strip -o "$work/p$n.stripped" "$work/p$n"
  expect "$command" "$expected" "$work/p$n"
  expect "$command, stripped" "$expected" "$work/p$n.stripped"
done
expect "a missing program" "is missing" "$work/none"
expect "a file that is no program" "not an ELF file" "$work/p.cc"

# Hand-made programs: VARIANT @ what it is made from (the hardened program, with a run path
# or without) @ EXPECTED.
c++ "${flags[@]}" -o "$work/clean" "$work/p.cc"
c++ "${flags[@]}" -Wl,-rpath,/tmp/lib -o "$work/runpath" "$work/p.cc"
made=(
  "dynamic-offset@runpath@PT_DYNAMIC has offset 0x[0-9a-f]+, which disagrees with its address"
  "section-offset@runpath@DT_RUNPATH \\[/tmp/lib\\]"
  "dynamic-cut@runpath@does not end with DT_NULL within its PT_DYNAMIC"
  "two-dynamic@runpath@has 2 PT_DYNAMIC headers"
  "two-strtab@clean@has 2 DT_STRTAB entries"
  "needed-newline@clean@whose name \\[x\\.\\.\\.\\] holds a line break"
  "interp-newline@clean@names a program loader that readelf cannot show"
  "class@clean@not for this build \\(Class: "
  "byte-order@clean@not for this build \\(Data: "
  "machine@clean@not for this build \\(Machine: "
)
for entry in "${made[@]}"; do
  IFS='@' read -r variant from expected <<<"$entry"
  python3 "$src/netsteer/testsupport/elf_patch_testsupport.py" "$variant" "$work/$from" "$work/$variant" ||
    { echo "FAIL: $variant: cannot be made"; failed=1; continue; }
  expect "$variant (from the $from program)" "$expected" "$work/$variant"
done

[ "$failed" -eq 0 ] || { echo "FAIL: see above"; exit 1; }
echo "all cases as expected"
