# SPDX-FileCopyrightText: 2026 Halvorn tools team
# SPDX-License-Identifier: Apache-2.0
"""What the tests read of the tape emulator (tape_emulator.c): its settings, the medium in
its backing file and its log of requests."""

import os
import struct

HEADER = struct.Struct("<8sQQqqQQQ")
FILEMARK = None  # an entry of the medium that is a file mark; a record is its bytes


def settings(library, folder, minor=128, capacity=None, blksize=None):
    """The environment that makes FOLDER/nst0 a tape kept in FOLDER/medium."""
    env = {
        "LD_PRELOAD": library,
        "HALVORN_TAPE_PATH": os.path.join(folder, "nst0"),
        "HALVORN_TAPE_FILE": os.path.join(folder, "medium"),
        "HALVORN_TAPE_LOG": os.path.join(folder, "requests.log"),
        "HALVORN_TAPE_MINOR": str(minor),
    }
    if capacity is not None:
        env["HALVORN_TAPE_CAPACITY"] = str(capacity)
    if blksize is not None:
        env["HALVORN_TAPE_BLKSIZE"] = str(blksize)
    return env


def medium(path):
    """(state, entries): the drive's state as a dict, and the records (bytes) and file
    marks (FILEMARK) from the beginning of the tape to the end of recorded data."""
    with open(path, "rb") as f:
        data = f.read()
    magic, blksize, pos, fileno, blkno, end, used, flags = HEADER.unpack_from(data)
    assert magic == b"HVTAPE1\0", magic
    state = dict(blksize=blksize, pos=pos, fileno=fileno, blkno=blkno, end=end, used=used)
    entries, off = [], HEADER.size
    while off < end:
        (tag,) = struct.unpack_from("<Q", data, off)
        if tag == 0xFFFFFFFFFFFFFFFF:
            entries.append(FILEMARK)
            off += 16
        else:
            entries.append(data[off + 8:off + 8 + tag])
            off += 16 + tag
        assert struct.unpack_from("<Q", data, off - 8)[0] == tag, "entry trailer"
    state["entry"] = sum(1 for _ in _entries_before(data, pos))
    return state, entries


def _entries_before(data, pos):
    off = HEADER.size
    while off < pos:
        (tag,) = struct.unpack_from("<Q", data, off)
        off += 16 + (0 if tag == 0xFFFFFFFFFFFFFFFF else tag)
        yield off


def requests(path, keep_pid=False):
    """The log: one tuple (op, size, result[, errno]) a request, in order."""
    if not os.path.exists(path):
        return []
    out = []
    with open(path) as f:
        for line in f:
            words = line.split()
            pid, op, size, result, *err = words
            entry = (op, int(size), int(result), *err)
            out.append((int(pid), *entry) if keep_pid else entry)
    return out
