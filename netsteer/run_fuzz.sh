#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Halvorn tools team
# SPDX-License-Identifier: Apache-2.0
# Builds the netsteer fuzz target (the CMake project in testsupport/fuzz/) with clang's
# libFuzzer and runs it for about 30 seconds from the seed corpus. Skipped (77)
# when clang or libFuzzer is absent.
# usage: run_fuzz.sh CMAKE PROJECT_DIR BUILD_DIR CORPUS_DIR -DSETTING=VALUE...
set -euo pipefail
cmake=$1 project=$2 out=$3 corpus=$4
shift 4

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

"$cmake" -S "$project" -B "$out" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE= "$@" >/dev/null
"$cmake" --build "$out" --target netsteer_fuzz

# New inputs go to a scratch corpus; the seeds in the tree stay as they are.
work="$out/fuzz_work"
rm -rf "$work"
mkdir -p "$work"
exec "$out/netsteer_fuzz" -max_total_time=30 -max_len=512 -timeout=10 \
  -artifact_prefix="$out/" "$work" "$corpus"
