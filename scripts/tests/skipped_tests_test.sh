#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Halvorn tools team
# SPDX-License-Identifier: Apache-2.0
# scripts/skipped-tests on a CTest result file: the skipped tests and the reason each printed,
# from a test that exits 77 and from a GoogleTest case that skips; passed and failed ones stay
# out of the list.
set -euo pipefail
tool=$(cd "$(dirname "$0")/.." && pwd)/skipped-tests
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/build/Testing" "$scratch/clean/Testing"
cat > "$scratch/build/Testing/results.xml" <<'X'
<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="(empty)" tests="4" failures="1" disabled="0" skipped="2" hostname="" time="0" timestamp="">
	<testcase name="netsteer_kernel" classname="netsteer_kernel" time="0.1" status="notrun">
		<skipped message="SKIP_RETURN_CODE=77"/>
		<system-out>skipped: the kernel tests need root &amp; a private network namespace
</system-out>
	</testcase>
	<testcase name="BenchIn.OutOfMemory" classname="BenchIn.OutOfMemory" time="0.1" status="notrun">
		<skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>
		<system-out>Running main() from gmock_main.cc
[ RUN      ] BenchIn.OutOfMemory
/src/bench/bench_in_test.cc:144: Skipped
prlimit is missing

[  SKIPPED ] BenchIn.OutOfMemory (0 ms)
</system-out>
	</testcase>
	<testcase name="passes" classname="passes" time="0.1" status="run"><system-out>fine
</system-out></testcase>
	<testcase name="fails" classname="fails" time="0.1" status="fail"><failure message="Failed"/><system-out>broken
</system-out></testcase>
</testsuite>
X
cat > "$scratch/clean/Testing/results.xml" <<'X'
<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="(empty)" tests="1"><testcase name="passes" status="run"><system-out/></testcase></testsuite>
X
got=$(cd "$scratch" && "$tool" build clean missing)
want="skipped tests: no results in missing/Testing/results.xml
skipped tests (2):
  build netsteer_kernel      skipped: the kernel tests need root & a private network namespace
  build BenchIn.OutOfMemory  prlimit is missing"
if [ "$got" != "$want" ]; then
  printf 'expected:\n%s\ngot:\n%s\n' "$want" "$got"
  exit 1
fi
got=$(cd "$scratch" && "$tool" clean)
[ "$got" = "skipped tests: none" ] || { echo "expected 'skipped tests: none', got '$got'"; exit 1; }
echo "skipped-tests: reasons listed"
