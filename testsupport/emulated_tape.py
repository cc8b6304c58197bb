# SPDX-FileCopyrightText: 2026 Halvorn tools team
# SPDX-License-Identifier: Apache-2.0
"""What the tests read of the tape emulator (tape_emulator.h): its settings, the medium in
its backing file and its log of requests. The layout of the backing file is the library's
own (tape_medium_layout()), so that it is written in one place."""

import ctypes
import os
import struct

FILEMARK = None  # an entry of the medium that is a file mark; a record is its bytes

_layout = {}


def load(library):
    """Reads the backing file's layout from the emulator LIBRARY."""
    if _layout.get("library") == library:
        return
    describe = ctypes.CDLL(library).tape_medium_layout
    describe.restype = ctypes.c_char_p
    fields = dict(word.split(":") for word in describe().decode().split())
    tag = int(fields.pop("filemark"))
    _layout.update(library=library, names=list(fields), tag=tag,
                   header=struct.Struct("<" + "".join(fields.values())))


def settings(library, folder, minor=128, **more):
    """The environment that makes FOLDER/nst0 a tape kept in FOLDER/medium. MORE names
    further settings in lower case, None for the emulator's default: capacity=4096 is
    HALVORN_TAPE_CAPACITY=4096, early_warning=0 is HALVORN_TAPE_EARLY_WARNING=0."""
    load(library)
    env = {
        "LD_PRELOAD": library,
        "HALVORN_TAPE_PATH": os.path.join(folder, "nst0"),
        "HALVORN_TAPE_FILE": os.path.join(folder, "medium"),
        "HALVORN_TAPE_LOG": os.path.join(folder, "requests.log"),
        "HALVORN_TAPE_MINOR": str(minor),
    }
    for name, value in more.items():
        if value is not None:
            env["HALVORN_TAPE_" + name.upper()] = str(value)
    return env


def medium(path):
    """(state, entries): the drive's state as a dict (the header's fields), and the records
    (bytes) and file marks (FILEMARK) from the beginning of the tape to the end of recorded
    data."""
    header, tag_filemark = _layout["header"], _layout["tag"]
    with open(path, "rb") as f:
        data = f.read()
    state = dict(zip(_layout["names"], header.unpack_from(data)))
    entries, off = [], header.size
    while off < state["end"]:
        (tag,) = struct.unpack_from("<Q", data, off)
        if tag == tag_filemark:
            entries.append(FILEMARK)
            off += 16
        else:
            entries.append(data[off + 8:off + 8 + tag])
            off += 16 + tag
        assert struct.unpack_from("<Q", data, off - 8)[0] == tag, "entry trailer"
    return state, entries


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
