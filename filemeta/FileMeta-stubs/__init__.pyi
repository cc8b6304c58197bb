# SPDX-FileCopyrightText: 2026 Halvorn tools team
# SPDX-License-Identifier: Apache-2.0
# Types of the FileMeta extension module. Arguments are positional only, as in the module.
from _typeshed import ReadableBuffer, StrOrBytesPath

class error(Exception):
    # (message, error number, error text, process ID)
    args: tuple[str, int, str, int]

def fileMetaGet(path: StrOrBytesPath, name: str | bytes | None = ..., /) -> dict[str, bytes]: ...
def fileMetaPut(path: StrOrBytesPath, name: str | bytes, contents: ReadableBuffer | None, /) -> None: ...
