# SPDX-FileCopyrightText: 2026 Halvorn tools team
# SPDX-License-Identifier: Apache-2.0
# Typed use of FileMeta, checked twice against the installed package:
#   mypy --strict     accepts every call that the module takes, and reports each call that
#                     it refuses with the error named on that line (an error that does not
#                     come would leave its ignore comment unused, which --strict reports);
#   running it        python3 typed_test.py FOLDER, on a disk with user attributes: the
#                     calls mypy accepts work and the ones it reports are refused.
import errno
import os
import pathlib
import sys
import tempfile
from collections.abc import Callable

import FileMeta


def refused(call: Callable[[], object]) -> None:
    """The module refuses the call (a wrong type, or a keyword argument)."""
    try:
        call()
    except (FileMeta.error, TypeError):
        return
    raise AssertionError("the call was accepted")


def error_args(call: Callable[[], object]) -> tuple[str, int, str, int]:
    try:
        call()
    except FileMeta.error as e:
        return e.args
    raise AssertionError("no FileMeta.error")


def main(folder: str) -> None:
    with tempfile.TemporaryDirectory(dir=folder) as scratch:
        path = os.path.join(scratch, "file")
        open(path, "w").close()

        # Paths: str, bytes, path-like; names: str or bytes; contents: any bytes-like object.
        FileMeta.fileMetaPut(path, "crc", b"0x3e2a01b7")
        FileMeta.fileMetaPut(os.fsencode(path), b"owner", bytearray(b"tape-17"))
        FileMeta.fileMetaPut(pathlib.Path(path), "label", memoryview(b"L1"))
        got: dict[str, bytes] = FileMeta.fileMetaGet(pathlib.Path(path))
        assert got == {"user.crc": b"0x3e2a01b7", "user.owner": b"tape-17", "user.label": b"L1"}, got
        assert FileMeta.fileMetaGet(path, "crc") == {"user.crc": b"0x3e2a01b7"}
        assert FileMeta.fileMetaGet(path, b"user.owner") == {"user.owner": b"tape-17"}
        assert len(FileMeta.fileMetaGet(path, None)) == 3
        FileMeta.fileMetaPut(path, "label", None)

        message, number, text, pid = error_args(lambda: FileMeta.fileMetaGet(path, "label"))
        assert (message, number, text, pid) == ("file_meta get - attribute not found", errno.ENOENT,
                                                os.strerror(errno.ENOENT), os.getpid())
        value: bytes = FileMeta.fileMetaGet(path)["user.crc"]
        assert value == b"0x3e2a01b7"

        # What the module refuses, mypy reports.
        refused(lambda: FileMeta.fileMetaPut(path, "crc", "text"))  # type: ignore[arg-type]
        refused(lambda: FileMeta.fileMetaPut(path, "crc"))  # type: ignore[call-arg]
        refused(lambda: FileMeta.fileMetaPut(path, 7, b"x"))  # type: ignore[arg-type]
        refused(lambda: FileMeta.fileMetaGet(3))  # type: ignore[arg-type]
        refused(lambda: FileMeta.fileMetaGet(path, "crc", "x"))  # type: ignore[call-arg]
        refused(lambda: FileMeta.fileMetaGet(path=path))  # type: ignore[call-arg]
        refused(lambda: FileMeta.fileMetaGet(path, name="crc"))  # type: ignore[call-arg]
        refused(lambda: FileMeta.fileMetaPut(path, "crc", contents=b"x"))  # type: ignore[call-arg]
        try:
            FileMeta.fileMetaPut(path, "missing", None)
        except FileMeta.error as e:
            wrong: str = e.args[1]  # type: ignore[assignment]
            assert isinstance(wrong, int)
        text_value: str = FileMeta.fileMetaGet(path)["user.crc"]  # type: ignore[assignment]
        assert isinstance(text_value, bytes)
        assert issubclass(FileMeta.error, Exception)


if __name__ == "__main__":
    main(sys.argv[1])
    print("typed use of FileMeta from %s works" % FileMeta.__file__)
