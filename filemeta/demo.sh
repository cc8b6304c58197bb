#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Halvorn tools team
# SPDX-License-Identifier: Apache-2.0
# Shows FileMeta at work under each interpreter it was built for: a set, a read of one
# attribute and of all of them, and a removal, on a file in a scratch folder.
# usage: filemeta/demo.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:-$(dirname "$0")/../build}" && pwd)
# The scratch file lives below the build folder, on a disk that keeps user attributes.
scratch=$(mktemp -d "$build/filemeta/demo.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

show() { # show INTERPRETER MODULE_DIR
  local python=$1 dir=$2
  if [ ! -x "$python" ] || [ ! -d "$dir" ]; then
    echo "($python: not built)"
    return
  fi
  local file
  file="$(basename "$python").dat"
  : > "$scratch/$file"
  echo "--- $python"
  (cd "$scratch" && "$python" - "$dir" "$file") <<'PY'
from __future__ import print_function
import sys
sys.path.insert(0, sys.argv[1])
import FileMeta
# Shown as typed at the interpreter's prompt, which prints nothing for None (what a put gives).
setup = ['path = %r    # a new empty file in a scratch folder' % sys.argv[2]]
if sys.version_info[0] >= 3:
    setup.append('value = lambda text: text.encode("ascii")    # values are bytes in Python 3')
else:
    setup.append('value = lambda text: text    # values are byte strings (str) in Python 2')
for line in setup:
    print(">>> " + line)
    exec(line)
for step in ['FileMeta.fileMetaPut(path, "crc", value("0x3e2a01b7"))',
             'FileMeta.fileMetaPut(path, "user.owner", value("tape-17"))',
             'FileMeta.fileMetaGet(path, "crc")',
             'FileMeta.fileMetaGet(path)',
             'FileMeta.fileMetaPut(path, "crc", None)',
             'FileMeta.fileMetaGet(path)']:
    print(">>> " + step)
    result = eval(step)
    if result is not None:
        print(repr(result))
try:
    FileMeta.fileMetaGet(path, "crc")
except FileMeta.error as e:
    print(">>> FileMeta.fileMetaGet(path, \"crc\")\nFileMeta.error%r" % (e.args,))
PY
}

show /usr/bin/python2.7 "$build/filemeta/py2"
show /usr/bin/python3 "$build/filemeta/py3"
