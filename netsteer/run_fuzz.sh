#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Halvorn tools team
# SPDX-License-Identifier: Apache-2.0
# Builds the netsteer fuzz target with clang's libFuzzer and runs it for about
# 30 seconds from the seed corpus. Skipped (77) when clang or libFuzzer is absent.
# usage: run_fuzz.sh SOURCE_DIR OUTPUT_DIR LAUNCH_NAME_BYTES
set -euo pipefail
src=$1 out=$2 name_bytes=$3

cxx=$(command -v clang++ || command -v clang++-14 || true)
if [ -z "$cxx" ]; then
  echo "skipped: clang++ is not installed"
  exit 77
fi
runtime=$("$cxx" --print-runtime-dir 2>/dev/null || true)
if [ ! -e "$runtime/libclang_rt.fuzzer-x86_64.a" ] && [ ! -e "$runtime/libclang_rt.fuzzer.a" ]; then
  echo "skipped: clang's libFuzzer runtime is not installed"
  exit 77
fi

mkdir -p "$out"
"$cxx" -std=c++20 -g -O1 -Wall -Wextra \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -DNETSTEER_LAUNCH_NAME_BYTES="$name_bytes" -I"$src" \
  "$src/netsteer_fuzz.cc" "$src/netsteer.cc" "$src/privilege.cc" "$src/request.cc" \
  "$src/routing.cc" "$src/arping.cc" "$src/syscall_filter.cc" "$src/records.cc" \
  "$src/resolver.cc" "$src/steer.cc" \
  "$src/hwaddr.cc" "$src/launch.cc" -lseccomp -o "$out/netsteer_fuzz"

# New inputs go to a scratch corpus; the seeds in the tree stay as they are.
work="$out/fuzz_work"
rm -rf "$work"
mkdir -p "$work"
exec "$out/netsteer_fuzz" -max_total_time=30 -max_len=512 -timeout=10 \
  -artifact_prefix="$out/" "$work" "$src/fuzz_corpus"
