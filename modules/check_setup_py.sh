#!/bin/sh
# usage: check_setup_py.sh INTERPRETER SOURCE_DIR SCRATCH
# Builds FileMeta with setup.py under INTERPRETER into SCRATCH, then imports what it built
# and sets and reads one attribute with it.
set -eu
python=$1
src=$2
scratch=$3
rm -rf "$scratch"
mkdir -p "$scratch/tmp"
cd "$src"
"$python" setup.py -q build_ext --build-lib "$scratch/lib" --build-temp "$scratch/tmp" >"$scratch/build.log" 2>&1 ||
  { cat "$scratch/build.log"; exit 1; }
touch "$scratch/file"
cd "$scratch"
"$python" -c '
import sys
sys.path.insert(0, "lib")
import FileMeta
assert FileMeta.__file__.startswith("lib/") or "/lib/" in FileMeta.__file__, FileMeta.__file__
FileMeta.fileMetaPut("file", "crc", b"1234")
got = FileMeta.fileMetaGet("file", "crc")
assert got == {"user.crc": b"1234"}, got
print("setup.py build of %s works: %r" % (FileMeta.__file__, got))
'
