# SPDX-FileCopyrightText: 2026 Halvorn tools team
# SPDX-License-Identifier: Apache-2.0
# FileMeta.error's error text in a program that has set a locale whose messages are not
# UTF-8: it must be the text os.strerror gives for the same number. The locale is built
# with localedef into a temporary LOCPATH, so nothing on the machine changes.
#
# Environment: FILEMETA_MODULE_DIR  folder of the built module
#              FILEMETA_SCRATCH     folder for the test files and the built locale
from __future__ import print_function

import errno
import os
import shutil
import subprocess
import sys
import tempfile

LOCALE = "de_DE.ISO-8859-1"
SKIP = 77


def build_locale(folder):
    """Builds LOCALE into folder; True when it is there to use."""
    with open(os.devnull, "w") as devnull:
        subprocess.call(["localedef", "-i", "de_DE", "-f", "ISO-8859-1", os.path.join(folder, LOCALE)],
                        stdout=devnull, stderr=devnull)
    built = os.path.join(folder, LOCALE)
    return all(os.path.exists(os.path.join(built, part)) for part in ("LC_CTYPE", "LC_MESSAGES"))


def parent():
    scratch = os.environ["FILEMETA_SCRATCH"]
    if not os.path.isdir(scratch):
        os.makedirs(scratch)
    folder = tempfile.mkdtemp(dir=scratch)
    try:
        try:
            built = build_locale(folder)
        except OSError:
            built = False
        if not built:
            print("SKIP: localedef cannot build %s (locales package missing?)" % LOCALE)
            return SKIP
        env = dict(os.environ, LOCPATH=folder, LC_ALL=LOCALE, FILEMETA_SCRATCH=folder)
        env.pop("LANGUAGE", None)  # would choose the messages' language over LC_ALL
        return subprocess.call([sys.executable, os.path.abspath(__file__), "--child"], env=env)
    finally:
        shutil.rmtree(folder)


def child():
    import locale
    locale.setlocale(locale.LC_ALL, "")
    sys.path.insert(0, os.environ["FILEMETA_MODULE_DIR"])
    import FileMeta

    # "Keine Daten verf\xfcgbar" in ISO-8859-1: a byte that is no UTF-8
    text = os.strerror(errno.ENODATA)
    if u"\xfc" not in (text if sys.version_info[0] >= 3 else text.decode("latin-1")):
        print("SKIP: the C library has no German messages (%r) (libc-l10n missing?)" % (text,))
        return SKIP

    path = os.path.join(os.environ["FILEMETA_SCRATCH"], "file")
    open(path, "w").close()
    missing = path + "-missing"
    cases = [
        ("remove of an absent attribute", lambda: FileMeta.fileMetaPut(path, "absent", None), errno.ENODATA),
        ("put in an unknown namespace", lambda: FileMeta.fileMetaPut(path, "nonamespace.a", b"x"), errno.EOPNOTSUPP),
        ("get on a missing file", lambda: FileMeta.fileMetaGet(missing), errno.ENOENT),
        ("get of an absent name", lambda: FileMeta.fileMetaGet(path, "absent"), errno.ENOENT),
    ]
    failed = 0
    for what, call, number in cases:
        try:
            call()
            problem = "no exception"
        except FileMeta.error as e:
            args = e.args
            problem = None
            if len(args) != 4 or args[1] != number or args[2] != os.strerror(number) or type(args[2]) is not str:
                problem = "args %r, expected number %d and text %r" % (args, number, os.strerror(number))
        except Exception as e:  # the fault this test is for: a decoding error in its place
            problem = "%s: %s" % (type(e).__name__, e)
        if problem:
            failed += 1
            print("FAIL: %s: %s" % (what, problem))
        else:
            print("ok: %s: %r" % (what, os.strerror(number)))
    print("%d passed, %d failed" % (len(cases) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(child() if sys.argv[1:] == ["--child"] else parent())
