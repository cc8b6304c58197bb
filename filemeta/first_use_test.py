# SPDX-FileCopyrightText: 2026 Halvorn tools team
# SPDX-License-Identifier: Apache-2.0
# usage: python first_use_test.py MODULE_DIR   (in a folder where it may make a file)
# What a user does first with a FileMeta just installed into MODULE_DIR: import it from there,
# set one attribute and read it back. Runs under Python 2.7 and 3.
from __future__ import print_function

import os
import sys

module_dir = os.path.abspath(sys.argv[1])
if module_dir not in sys.path:  # an environment's own folder is there already
    sys.path.insert(0, module_dir)
import FileMeta  # noqa: E402

assert os.path.dirname(os.path.abspath(FileMeta.__file__)) == module_dir, FileMeta.__file__
open("file", "w").close()
FileMeta.fileMetaPut("file", "crc", b"1234")
got = FileMeta.fileMetaGet("file", "crc")
assert got == {"user.crc": b"1234"}, got
print("%s works: %r" % (FileMeta.__file__, got))
