#!/bin/sh
# SPDX-FileCopyrightText: 2026 Halvorn tools team
# SPDX-License-Identifier: Apache-2.0
# usage: python_test.sh VERSION SOURCE_DIR SCRATCH
# FileMeta under CPython VERSION (2.7, 3.6, ...) as a user of that interpreter installs it,
# then the case file filemeta_test.py against what was installed:
#   before 3.11   setup.py build_ext with that interpreter (the user's path, built for it alone)
#   3.11 and on   pip install --no-index of the one stable-ABI wheel into a new virtual
#                 environment of that interpreter
# Every run of the module's code is under -W error, so what the interpreter deprecates fails.
#
# The interpreter: the first of FILEMETA_PYTHONS (interpreters, by path or by name on PATH,
# separated by blanks or colons) that is CPython VERSION, else pyenv's newest VERSION.x
# (under `pyenv root`). Without one the test is skipped (77), saying where it looked.
#
# Environment: FILEMETA_PYTHONS    see above
#              FILEMETA_WHEEL_DIR  folder with the stable-ABI wheel (3.11 and on)
#              FILEMETA_FAULT_LIB  the fault-injecting library for the case file
set -eu
version=$1
src=$(cd "$2" && pwd)
scratch=$3

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "python_test $version: $*"; exit 1; }
quiet() { # quiet LOG COMMAND...: shows the log only when the command fails
  log=$1
  shift
  "$@" >"$log" 2>&1 || { cat "$log"; fail "failed: $*"; }
}

# Prints the interpreter's own path (not a launcher's, such as a pyenv shim) when it is
# CPython $version; fails otherwise.
interpreter_of() {
  "$1" -c 'import platform, sys
if (platform.python_implementation(),) + sys.version_info[:2] == ("CPython",) + tuple(map(int, sys.argv[1].split("."))):
    print(sys.executable)
else:
    sys.exit(1)' "$version" 2>/dev/null
}

find_python() {
  for candidate in $(echo "${FILEMETA_PYTHONS:-}" | tr ':' ' '); do
    path=$(command -v "$candidate" 2>/dev/null) || continue
    interpreter_of "$path" && return 0
  done
  if command -v pyenv >/dev/null 2>&1 && root=$(pyenv root 2>/dev/null); then
    for dir in $(ls -d "$root/versions/$version".* 2>/dev/null | sort -t. -k3,3n -r); do
      [ -x "$dir/bin/python$version" ] && interpreter_of "$dir/bin/python$version" && return 0
    done
  fi
  return 1
}

python=$(find_python) ||
  skip "no CPython $version: none in FILEMETA_PYTHONS (${FILEMETA_PYTHONS:-unset}), none under \`pyenv root\`/versions ($(command -v pyenv >/dev/null 2>&1 && pyenv root || echo 'no pyenv on PATH'))"
echo "CPython $version: $python"

rm -rf "$scratch"
mkdir -p "$scratch/cases"
abi3=$("$python" -c 'import sys; print(int(sys.version_info >= (3, 11)))')
if [ "$abi3" = 1 ]; then
  set -- "${FILEMETA_WHEEL_DIR:-/nonexistent}"/FileMeta-*-cp311-abi3-*.whl
  [ -f "$1" ] || skip "no stable-ABI wheel in ${FILEMETA_WHEEL_DIR:-(FILEMETA_WHEEL_DIR unset)}: filemeta_py3_wheel builds it"
  quiet "$scratch/venv.log" "$python" -m venv "$scratch/venv"
  quiet "$scratch/install.log" "$scratch/venv/bin/python" -m pip install --no-index --no-deps "$1"
  python=$scratch/venv/bin/python
  lib=$("$python" -c 'import sysconfig; print(sysconfig.get_path("platlib"))')
  module=$lib/FileMeta.abi3.so
else
  # The build folder lies outside the source tree: no build writes into it. What setup.py
  # itself is warned of fails; what old setuptools is warned of inside is not ours to mend.
  cd "$src"
  quiet "$scratch/build.log" "$python" -W error::DeprecationWarning:__main__ \
    -W error::PendingDeprecationWarning:__main__ setup.py -q build_ext --build-lib "$scratch/lib" --build-temp "$scratch/tmp"
  lib=$scratch/lib
  module=$(ls "$lib"/FileMeta*.so)
fi
[ -f "$module" ] || fail "$module was not installed"

cd "$scratch"
PYTHONDONTWRITEBYTECODE=1 "$python" -W error "$src/first_use_test.py" "$lib" ||
  fail "the installed module does not work"

env FILEMETA_MODULE_DIR="$lib" FILEMETA_SCRATCH="$scratch/cases" FILEMETA_REFS=0 \
  PYTHONDONTWRITEBYTECODE=1 LD_PRELOAD="${FILEMETA_FAULT_LIB:-}" \
  "$python" -W error "$src/filemeta_test.py"
