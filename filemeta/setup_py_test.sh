#!/bin/sh
# SPDX-FileCopyrightText: 2026 Halvorn tools team
# SPDX-License-Identifier: Apache-2.0
# usage: setup_py_test.sh INTERPRETER SOURCE_DIR SCRATCH
# Builds FileMeta with setup.py under INTERPRETER into SCRATCH, then imports what it built
# and sets and reads one attribute with it (first_use_test.py).
set -eu
python=$1
src=$2
scratch=$3
rm -rf "$scratch"
mkdir -p "$scratch/tmp"
cd "$src"
"$python" setup.py -q build_ext --build-lib "$scratch/lib" --build-temp "$scratch/tmp" >"$scratch/build.log" 2>&1 ||
  { cat "$scratch/build.log"; exit 1; }
cd "$scratch"
PYTHONDONTWRITEBYTECODE=1 "$python" "$src/first_use_test.py" lib
