# SPDX-FileCopyrightText: 2026 Halvorn tools team
# SPDX-License-Identifier: Apache-2.0
# FileMeta on a real interpreter and real extended attributes. CTest runs this one file
# under python2.7, python3 and their debug builds (written in what the two languages share).
#
# Environment: FILEMETA_MODULE_DIR  folder of the built module
#              FILEMETA_SCRATCH     folder for the test files (on a disk with user attributes)
#              LD_PRELOAD           the fault-injecting library (see fault_inject_testsupport.cc)
#              FILEMETA_REFS=1      also check reference counts (debug interpreters)
from __future__ import print_function

import ctypes
import errno
import io
import mmap
import os
import pickle
import resource
import shutil
import signal
import sys
import tempfile
import unittest
from contextlib import contextmanager

sys.path.insert(0, os.environ["FILEMETA_MODULE_DIR"])
import FileMeta  # noqa: E402

SCRATCH = os.environ["FILEMETA_SCRATCH"]
PY3 = sys.version_info[0] >= 3

# The one place where the interpreters' string types differ. Names and keys are native
# strings in both; values are byte strings (str under Python 2, bytes under Python 3).
if PY3:
    def raw(text):
        """Byte string from a literal of byte values."""
        return text.encode("latin-1")

    def c_text(text):
        return os.fsencode(text)

    GET_TAKES_UNICODE_NAME = True  # str names go through the file system encoding, as in os

    def big_contents(length):
        """length bytes without touching memory: an anonymous mapping seen as bytes-like."""
        return memoryview(mmap.mmap(-1, length))

    BIG_LENGTH = 2 ** 32 + 5  # a 32-bit count would make this 5
else:
    def raw(text):
        return text

    def c_text(text):
        return text.encode(sys.getfilesystemencoding()) if isinstance(text, unicode) else text  # noqa: F821

    GET_TAKES_UNICODE_NAME = False  # fileMetaGet refuses unicode names

    def big_contents(length):
        return "\0" * length

    BIG_LENGTH = 2 ** 31  # one past the largest signed 32-bit count

GET_INVALID = "file_meta get - invalid parameter"
LIST1 = "Failed to obtain extened attribute list1"
LIST2 = "Failed to obtain extened attribute list2"
GET_MEMORY = "Failed to obtain memory for attributes"
NOT_FOUND = "file_meta get - attribute not found"
PUT_INVALID = "file_meta put - invalid parameter"
CONTENTS_INVALID = "FileMeta put - invalid contents param"
PUT_MEMORY = "Failed to obtain memory for attributes1"
WRITE_FAILED = "Failed to write extended attribute"
REMOVE_FAILED = "Failed to remove extended attribute"
FETCH_LINE = raw("Failed to obtain extended attribute list.\n")
HUGE = str(2 ** 62)

get = FileMeta.fileMetaGet
put = FileMeta.fileMetaPut

# The kernel's own view, through the calls that do not follow links (the fault library
# leaves those alone).
libc = ctypes.CDLL(None, use_errno=True)
libc.lgetxattr.restype = ctypes.c_ssize_t
libc.llistxattr.restype = ctypes.c_ssize_t


def kernel_check(status):
    if status < 0:
        number = ctypes.get_errno()
        raise OSError(number, os.strerror(number))
    return status


def kernel_get(path, name):
    buf = ctypes.create_string_buffer(65536)
    length = kernel_check(libc.lgetxattr(c_text(path), c_text(name), buf, len(buf)))
    return buf.raw[:length]


def kernel_set(path, name, value):
    kernel_check(libc.lsetxattr(c_text(path), c_text(name), value, len(value), 0))


def kernel_names(path):
    buf = ctypes.create_string_buffer(65536)
    length = kernel_check(libc.llistxattr(c_text(path), buf, len(buf)))
    listed = buf.raw[:length]
    names = [n for n in listed.split(raw("\0")) if n]
    return sorted(n.decode("utf-8", "surrogateescape") if PY3 else n for n in names)


def kernel_errno(call):
    try:
        call()
    except OSError as e:
        return e.errno
    return 0


@contextmanager
def c_stderr():
    """Captures file descriptor 2, with sys.stderr pointed elsewhere meanwhile."""
    captured = {}
    tmp = tempfile.TemporaryFile()
    saved_fd, saved_obj = os.dup(2), sys.stderr
    sys.stderr = io.StringIO()
    os.dup2(tmp.fileno(), 2)
    try:
        yield captured
    finally:
        os.dup2(saved_fd, 2)
        os.close(saved_fd)
        captured["python"] = sys.stderr.getvalue()
        sys.stderr = saved_obj
        tmp.seek(0)
        captured["fd"] = tmp.read()
        tmp.close()


def arm(fault):
    """Arms the fault library for the next extended-attribute call (fault_inject_testsupport.cc)."""
    os.environ["FILEMETA_FAULT"] = fault


def too_small(call, skip=0):
    """A fault that makes a first read (listxattr or getxattr, size > 0) answer ERANGE, so
    that the size probe and the growth loop run; the plan that follows it applies to them."""
    return "%s:%d:errno=%d;" % (call, skip, errno.ERANGE)


def error_args(call):
    """The args of the FileMeta.error that call raises (a failure if it raises none)."""
    try:
        call()
    except FileMeta.error as e:
        return e.args
    raise AssertionError("no FileMeta.error raised")


class FileCase(unittest.TestCase):
    """Each test gets a folder of its own with an empty file in it."""

    def setUp(self):
        arm("off")
        self.dir = tempfile.mkdtemp(dir=SCRATCH)
        self.file = os.path.join(self.dir, "file")
        open(self.file, "w").close()
        self.missing = os.path.join(self.dir, "missing")

    def tearDown(self):
        arm("off")
        shutil.rmtree(self.dir)

    def set_attrs(self, *names):
        for name in names:
            kernel_set(self.file, "user." + name, raw("value of " + name))

    def assert_error(self, call, message, number=None):
        args = error_args(call)
        self.check_args(args, message, number, os.getpid())
        return args

    def check_args(self, args, message, number, pid):
        self.assertEqual(len(args), 4, args)
        self.assertEqual(args[0], message)
        self.assertTrue(type(args[1]) is int, args)
        if number is not None:
            self.assertEqual(args[1], number, args)
        self.assertEqual(args[2], os.strerror(args[1]))
        self.assertTrue(type(args[2]) is str, args)
        self.assertEqual(args[3], pid)


class ModuleTest(unittest.TestCase):
    def test_module_face(self):
        self.assertEqual(FileMeta.__doc__, "FileMeta accesses file metadata")
        self.assertEqual(FileMeta.fileMetaGet.__doc__, "FileMetaGet(path)")
        self.assertEqual(FileMeta.fileMetaPut.__doc__, "FileMetaGet(path, name, contents, length)")
        self.assertTrue(issubclass(FileMeta.error, Exception))
        self.assertEqual(FileMeta.error.__module__ + "." + FileMeta.error.__name__, "FileMeta.error")
        self.assertEqual(sorted(n for n in dir(FileMeta) if not n.startswith("__")),
                         ["error", "fileMetaGet", "fileMetaPut"])

    @unittest.skipIf(PY3, "only the Python 2.7 library exports get_name")
    def test_library_gives_its_callers_get_name(self):
        lib = ctypes.CDLL(FileMeta.__file__)
        lib.get_name.restype = ctypes.c_void_p
        lib.get_name.argtypes = [ctypes.c_char_p]
        qualified = lib.get_name(raw("crc"))
        try:
            self.assertEqual(ctypes.string_at(qualified), raw("user.crc"))
        finally:
            libc.free(ctypes.c_void_p(qualified))

    def test_keyword_arguments_are_refused_by_the_interpreter(self):
        path = os.path.join(SCRATCH, "none")
        for call in (lambda: get(path=path), lambda: get(path, name="crc"),
                     lambda: put(path, "crc", contents=raw("x"))):
            self.assertRaises(TypeError, call)


def failure_cases(f, missing):
    """(what, call, message, error number or None when it is whatever was current)."""
    cases = [
        ("get without arguments", lambda: get(), GET_INVALID, None),
        ("get with three arguments", lambda: get(f, "a", "b"), GET_INVALID, None),
        ("get with a number as path", lambda: get(3), GET_INVALID, None),
        ("get with a NUL in the path", lambda: get(f + "\0x"), GET_INVALID, None),
        ("get with a number as name", lambda: get(f, 3), GET_INVALID, None),
        ("get with a list as name", lambda: get(f, ["a"]), GET_INVALID, None),
        ("get on a missing file", lambda: get(missing), LIST1, errno.ENOENT),
        ("get by name on a missing file", lambda: get(missing, "a"), LIST1, errno.ENOENT),
        ("get of an absent name", lambda: get(f, "absent"), NOT_FOUND, errno.ENOENT),
        ("put with two arguments", lambda: put(f, "a"), PUT_INVALID, None),
        ("put with four arguments", lambda: put(f, "a", raw("x"), 1), PUT_INVALID, None),
        ("put with a number as path", lambda: put(3, "a", raw("x")), PUT_INVALID, None),
        ("put with a NUL in the path", lambda: put(f + "\0", "a", raw("x")), PUT_INVALID, None),
        ("put with a number as name", lambda: put(f, 3, raw("x")), PUT_INVALID, None),
        ("put with a NUL in the name", lambda: put(f, "a\0b", raw("x")), PUT_INVALID, None),
        ("put with a number as contents", lambda: put(f, "a", 3), CONTENTS_INVALID, None),
        ("put with text as contents", lambda: put(f, "a", u"x"), CONTENTS_INVALID, None),
        ("put with a list as contents", lambda: put(f, "a", [raw("x")]), CONTENTS_INVALID, None),
        ("put on a missing file", lambda: put(missing, "a", raw("x")), WRITE_FAILED, errno.ENOENT),
        ("put in an unknown namespace", lambda: put(f, "nonamespace.a", raw("x")), WRITE_FAILED,
         errno.EOPNOTSUPP),
        ("remove of an absent attribute", lambda: put(f, "absent", None), REMOVE_FAILED, errno.ENODATA),
        ("remove on a missing file", lambda: put(missing, "a", None), REMOVE_FAILED, errno.ENOENT),
    ]
    if not GET_TAKES_UNICODE_NAME:
        cases.append(("get with a unicode name", lambda: get(f, u"a"), GET_INVALID, None))
    return cases


class ErrorTupleTest(FileCase):
    def failure_cases(self):
        return failure_cases(self.file, self.missing)

    def test_every_failure_raises_the_module_error_tuple(self):
        for what, call, message, number in self.failure_cases():
            try:
                self.assert_error(call, message, number)
            except AssertionError as e:
                self.fail("%s: %s" % (what, e))

    def test_process_id_is_the_callers_also_in_a_child_after_fork(self):
        cases = self.failure_cases()
        reader, writer = os.pipe()
        child = os.fork()
        if child == 0:
            os.close(reader)
            try:
                found = [error_args(call) for _, call, _, _ in cases]
                os.write(writer, pickle.dumps(found, 2))
            finally:
                os._exit(0)
        os.close(writer)
        data = b""
        while True:
            chunk = os.read(reader, 65536)
            if not chunk:
                break
            data += chunk
        os.close(reader)
        os.waitpid(child, 0)
        found = pickle.loads(data)
        self.assertEqual(len(found), len(cases))
        for (what, _, message, number), args in zip(cases, found):
            self.check_args(args, message, number, child)


class NameRuleTest(FileCase):
    def test_names_are_qualified_and_the_kernel_judges_the_rest(self):
        for name, qualified in [
            ("crc", "user.crc"),
            ("checksum_value", "user.checksum_value"),
            ("", "user."),
            ("n" * 250, "user." + "n" * 250),  # the longest name the kernel takes
            ("n" * 251, "user." + "n" * 251),  # one too long: every character is handed on
            ("user.crc", "user.crc"),
            ("nonamespace.crc", "nonamespace.crc"),
            ("UsEr.crc", "UsEr.crc"),
        ]:
            os.remove(self.file)
            open(self.file, "w").close()
            value = raw("v-" + qualified)
            # the kernel's own verdict on the qualified name, on a file of its own
            open(self.missing, "w").close()
            expected = kernel_errno(lambda: kernel_set(self.missing, qualified, value))
            os.remove(self.missing)
            if expected:
                self.assert_error(lambda: put(self.file, name, value), WRITE_FAILED, expected)
                self.assertEqual(kernel_names(self.file), [])
                continue
            self.assertEqual(put(self.file, name, value), None)
            self.assertEqual(kernel_names(self.file), [qualified])
            self.assertEqual(kernel_get(self.file, qualified), value)
            self.assertEqual(get(self.file, name), {qualified: value})
            self.assertEqual(get(self.file, qualified), {qualified: value})

    def test_name_lookup_is_exact(self):
        self.set_attrs("crc", "crc2")
        self.assert_error(lambda: get(self.file, "CRC"), NOT_FOUND, errno.ENOENT)
        self.assert_error(lambda: get(self.file, "cr"), NOT_FOUND, errno.ENOENT)
        self.assertEqual(get(self.file, "crc"), {"user.crc": raw("value of crc")})


class ReadWriteTest(FileCase):
    def test_no_attributes(self):
        self.assertEqual(get(self.file), {})
        self.assertEqual(get(self.file, None), {})
        self.assert_error(lambda: get(self.file, "crc"), NOT_FOUND, errno.ENOENT)

    def test_get_returns_all_or_the_one_named(self):
        self.set_attrs("a", "b", "c")
        everything = dict(("user." + n, raw("value of " + n)) for n in "abc")
        self.assertEqual(get(self.file), everything)
        self.assertEqual(get(self.file, None), everything)
        self.assertEqual(get(self.file, "b"), {"user.b": raw("value of b")})

    def test_nul_bytes_are_stored_whole_and_read_back_cut(self):
        value = raw("ab\0cd\0")
        put(self.file, "crc", value)
        self.assertEqual(kernel_get(self.file, "user.crc"), value)
        self.assertEqual(get(self.file, "crc"), {"user.crc": raw("ab")})
        put(self.file, "lead", raw("\0rest"))
        self.assertEqual(get(self.file)["user.lead"], raw(""))

    def test_get_name_text_ends_at_its_first_nul(self):
        self.set_attrs("crc")
        self.assertEqual(get(self.file, "crc\0ignored"), {"user.crc": raw("value of crc")})

    def test_empty_value(self):
        put(self.file, "empty", raw(""))
        self.assertEqual(kernel_get(self.file, "user.empty"), raw(""))
        self.assertEqual(get(self.file), {"user.empty": raw("")})

    def test_create_replace_remove(self):
        put(self.file, "crc", raw("first, and longer"))
        put(self.file, "crc", raw("second"))
        self.assertEqual(kernel_get(self.file, "user.crc"), raw("second"))
        self.assertEqual(put(self.file, "crc", None), None)
        self.assertEqual(kernel_names(self.file), [])
        self.assert_error(lambda: put(self.file, "crc", None), REMOVE_FAILED, errno.ENODATA)

    def test_unicode_where_the_parser_converts_it(self):
        put(u"" + self.file, u"crc", raw("v"))
        self.assertEqual(get(u"" + self.file), {"user.crc": raw("v")})
        if GET_TAKES_UNICODE_NAME:
            self.assertEqual(get(self.file, u"crc"), {"user.crc": raw("v")})
        else:
            self.assert_error(lambda: get(self.file, u"crc"), GET_INVALID)

    def test_string_subtypes_are_strings(self):
        class Name(str):
            pass

        class Value(type(raw(""))):
            pass

        put(self.file, Name("crc"), Value(raw("v")))
        self.assertEqual(get(self.file, Value(raw("crc"))), {"user.crc": raw("v")})

    def test_symbolic_links_are_followed(self):
        link = os.path.join(self.dir, "link")
        os.symlink(self.file, link)
        put(link, "crc", raw("via link"))
        self.assertEqual(kernel_get(self.file, "user.crc"), raw("via link"))
        self.assertEqual(get(link), {"user.crc": raw("via link")})
        put(link, "crc", None)
        self.assertEqual(kernel_names(self.file), [])
        dangling = os.path.join(self.dir, "dangling")
        os.symlink(self.missing, dangling)
        self.assert_error(lambda: get(dangling), LIST1, errno.ENOENT)

    def test_contents_too_long_for_a_32_bit_count_are_refused_untouched(self):
        contents = big_contents(BIG_LENGTH)
        arm("setxattr:0:errno=%d" % errno.EIO)  # would show if the kernel were asked
        self.assert_error(lambda: put(self.file, "big", contents), WRITE_FAILED, errno.E2BIG)
        self.assertEqual(kernel_names(self.file), [])


class LongListAndValueTest(unittest.TestCase):
    """Lists and values on both sides of the size that the first read offers (one page),
    on tmpfs, which keeps up to 64 KiB where the build folder's disk keeps about 4 KiB."""

    SHM = "/dev/shm"

    def setUp(self):
        arm("off")
        if not os.path.isdir(self.SHM):
            self.skipTest("no %s" % self.SHM)
        self.dir = tempfile.mkdtemp(dir=self.SHM)
        self.addCleanup(shutil.rmtree, self.dir)
        self.file = os.path.join(self.dir, "file")
        open(self.file, "w").close()
        try:
            kernel_set(self.file, "user.probe", raw("x") * 65536)
        except OSError as e:
            self.skipTest("%s keeps no 64 KiB user attributes (%s)" % (self.SHM, e))
        libc.lremovexattr(c_text(self.file), c_text("user.probe"))

    def test_values_and_lists_longer_than_a_page(self):
        values = {
            "user.page": raw("p") * 4096,
            "user.page1": raw("q") * 4097,
            "user.max": raw("m") * 65536,
            "user.cut": raw("c") * 5000 + raw("\0") + raw("d") * 999,
        }
        for name, value in values.items():
            kernel_set(self.file, name, value)
        expected = dict((name, value.split(raw("\0"))[0]) for name, value in values.items())
        self.assertEqual(get(self.file), expected)
        for name in values:
            self.assertEqual(get(self.file, name), {name: expected[name]})

        # a name list of about 6 KiB
        for i in range(60):
            kernel_set(self.file, "user.n%02d" % i + "a" * 90, raw("%d" % i))
        names = kernel_names(self.file)
        self.assertGreater(sum(len(c_text(n)) + 1 for n in names), 4097)
        got = get(self.file)
        self.assertEqual(sorted(got), names)
        self.assertEqual(got["user.n59" + "a" * 90], raw("59"))
        self.assertEqual(get(self.file, "n59" + "a" * 90), {"user.n59" + "a" * 90: raw("59")})
        self.assertEqual(got["user.max"], values["user.max"])

    def test_a_first_read_too_small_leaves_no_error_number(self):
        # The read that does not fit answers ERANGE; the next refusal, which carries whatever
        # number the process has, must carry the 0 that fileMetaGet set, not ERANGE.
        rows = [
            ("a 5000-byte value", [("user.big", raw("v") * 5000)]),
            ("a 5000-byte list", [("user.n%02d" % i + "a" * 91, raw("x")) for i in range(50)]),
        ]
        for what, attrs in rows:
            path = os.path.join(self.dir, what.replace(" ", "-"))
            open(path, "w").close()
            for name, value in attrs:
                kernel_set(path, name, value)
            self.assertEqual(len(get(path)), len(attrs), what)
            self.assertEqual(error_args(lambda: get())[1], 0, what)


@unittest.skipUnless(PY3, "Python 3 types")
class Python3TypesTest(FileCase):
    def test_paths_str_bytes_and_path_like(self):
        import pathlib
        put(pathlib.Path(self.file), b"crc", b"v")
        for path in (self.file, os.fsencode(self.file), pathlib.Path(self.file)):
            self.assertEqual(get(path), {"user.crc": b"v"})
            self.assertEqual(get(path, b"crc"), {"user.crc": b"v"})
        self.assert_error(lambda: get(bytearray(os.fsencode(self.file))), GET_INVALID)
        self.assert_error(lambda: put(self.file, pathlib.Path("crc"), b"v"), PUT_INVALID)

    def test_names_that_are_not_utf8_come_back_as_os_gives_them(self):
        put(self.file, b"user.\xff\xfe", b"v")
        key = "user.\udcff\udcfe"
        self.assertEqual(os.listxattr(self.file), [key])
        self.assertEqual(get(self.file), {key: b"v"})
        self.assertEqual(get(self.file, key), {key: b"v"})
        put(self.file, key, None)
        self.assertEqual(os.listxattr(self.file), [])

    def test_bytes_like_contents(self):
        put(self.file, "mv", memoryview(b"xabcx")[1:4])
        put(self.file, "ba", bytearray(b"bytes"))
        self.assertEqual(get(self.file), {"user.mv": b"abc", "user.ba": b"bytes"})
        self.assertEqual(os.getxattr(self.file, "user.mv"), b"abc")
        self.assert_error(lambda: put(self.file, "mv", memoryview(b"abcdef")[::2]), CONTENTS_INVALID)


PEER_SCRIPT = """
import binascii, os, sys
sys.path.insert(0, sys.argv[1])
import FileMeta
path, pairs = sys.argv[2], sys.argv[3:]
for pair in pairs:
    name, value = [binascii.unhexlify(part) for part in pair.split(":")]
    FileMeta.fileMetaPut(path, name, value)
if not pairs:
    got = FileMeta.fileMetaGet(path)
    for key in sorted(got):
        name = key if isinstance(key, bytes) else os.fsencode(key)
        print("%s:%s" % (binascii.hexlify(name).decode(), binascii.hexlify(got[key]).decode()))
"""


@unittest.skipUnless(os.environ.get("FILEMETA_PEER"), "no other interpreter's build given")
class PeerTest(FileCase):
    """The other interpreter's build (FILEMETA_PEER: interpreter and module folder) stores
    and reads exactly the same bytes."""

    ATTRS = [(raw("crc"), raw("0x3e2a01b7")), (raw("user.\xff\xfe"), raw("\x80\x01")),
             (raw("cut"), raw("ab\0cd"))]

    def peer(self, *args):
        import subprocess
        interpreter, module_dir = os.environ["FILEMETA_PEER"].split(":")
        out = subprocess.check_output([interpreter, "-c", PEER_SCRIPT, module_dir, self.file] + list(args))
        return out.decode("ascii").split()

    def hex_pairs(self, pairs):
        import binascii
        return sorted("%s:%s" % (binascii.hexlify(k).decode(), binascii.hexlify(v).decode()) for k, v in pairs)

    def test_both_builds_store_and_read_the_same_bytes(self):
        expected_read = self.hex_pairs([(raw("user.crc"), raw("0x3e2a01b7")),
                                        (raw("user.\xff\xfe"), raw("\x80\x01")), (raw("user.cut"), raw("ab"))])
        for name, value in self.ATTRS:
            put(self.file, name, value)
        self.assertEqual(self.peer(), expected_read)

        os.remove(self.file)
        open(self.file, "w").close()
        self.peer(*self.hex_pairs(self.ATTRS))
        for name, value in self.ATTRS:
            qualified = name if raw(".") in name else raw("user.") + name
            self.assertEqual(kernel_get(self.file, qualified), value)
        got = get(self.file)
        self.assertEqual(self.hex_pairs((c_text(k), v) for k, v in got.items()), expected_read)


class SignalRaised(Exception):
    pass


class FaultTest(FileCase):
    """Races and interrupted calls, on cue from the preloaded fault library."""

    @classmethod
    def setUpClass(cls):
        with open("/proc/self/maps") as maps:
            if "filemeta_fault_inject" not in maps.read():
                raise AssertionError("the fault library is not preloaded (LD_PRELOAD)")

    def test_list_that_grew_is_read_whole(self):
        for fault in ["listxattr:0:add=3",  # before the first read
                      too_small("listxattr") + "listxattr:0:add=3"]:  # after the probe: 3 growth steps
            os.remove(self.file)
            open(self.file, "w").close()
            self.set_attrs("a", "b")
            arm(fault)
            result = get(self.file)
            self.assertEqual(sorted(result), kernel_names(self.file), fault)
            self.assertEqual(len(result), 5, fault)

    def test_list_that_grew_from_nothing_is_not_read(self):
        # between a probe saying 0 and the listing
        arm(too_small("listxattr") + "listxattr0:1:add=1")
        with c_stderr() as err:
            self.assertEqual(get(self.file), {})
        self.assertEqual(err["fd"], raw(""), "nothing beyond the empty buffer is read")
        self.assertEqual(len(kernel_names(self.file)), 1)

    def test_list_that_shrank(self):
        for fault in ["listxattr:0:drop=user.b", too_small("listxattr") + "listxattr:0:drop=user.b"]:
            self.set_attrs("a", "b", "c")
            arm(fault)
            with c_stderr() as err:
                self.assertEqual(sorted(get(self.file)), ["user.a", "user.c"], fault)
            self.assertEqual(err["fd"], raw(""), fault)

    def test_value_that_grew_is_read_whole(self):
        for fault, name in [
            ("getxattr:0:grow=250", "a"),  # before the first read
            (too_small("getxattr") + "getxattr:0:grow=250", "a"),  # then 3 growth steps
            (too_small("getxattr", 1) + "getxattr:0:grow=250", None),  # the second value read
        ]:
            self.set_attrs("a", "b")
            arm(fault)
            result = get(self.file, name)
            self.assertIn(raw("G" * 250), result.values(), fault)
            self.assertEqual(result, dict((key, kernel_get(self.file, key)) for key in result), fault)
            self.assertEqual(len(result), 1 if name else 2, fault)

    def test_attribute_that_vanished_after_the_listing(self):
        self.set_attrs("a", "b", "c")
        arm("listxattr:0:after-drop=user.b")
        with c_stderr() as err:
            self.assertEqual(sorted(get(self.file)), ["user.a", "user.c"])
        self.assertEqual(err["fd"], FETCH_LINE)
        self.assertEqual(err["python"], "")

        self.set_attrs("b")
        arm("listxattr:0:after-drop=user.b")
        with c_stderr() as err:
            self.assert_error(lambda: get(self.file, "b"), NOT_FOUND, errno.ENODATA)
        self.assertEqual(err["fd"], FETCH_LINE)

    def test_listing_failure(self):
        """A listing that fails is reported as such when the probe says the list is there,
        and as the probe's failure when that fails too."""
        self.set_attrs("a")
        for fault, message, number in [
            ("listxattr:0:errno=%d" % errno.EIO, LIST2, errno.EIO),
            ("listxattr:0:errno=%d;listxattr0:0:errno=%d" % (errno.EIO, errno.EACCES), LIST1, errno.EACCES),
            (too_small("listxattr") + "listxattr:0:errno=%d" % errno.EIO, LIST2, errno.EIO),
            (too_small("listxattr") + "listxattr0:0:errno=%d" % errno.EACCES, LIST1, errno.EACCES),
        ]:
            arm(fault)
            self.assert_error(lambda: get(self.file), message, number)

    def interrupted_calls(self):
        """(fault, call, message); each fails with EINTR."""
        f = self.file
        return [
            ("listxattr:0", lambda: get(f), LIST2),
            (too_small("listxattr") + "listxattr0:0", lambda: get(f), LIST1),
            (too_small("listxattr") + "listxattr:0", lambda: get(f), LIST2),
            ("getxattr:0", lambda: get(f, "a"), NOT_FOUND),
            (too_small("getxattr") + "getxattr0:0", lambda: get(f, "a"), NOT_FOUND),
            (too_small("getxattr") + "getxattr:0", lambda: get(f, "a"), NOT_FOUND),
            ("setxattr:0", lambda: put(f, "a", raw("x")), WRITE_FAILED),
            ("removexattr:0", lambda: put(f, "a", None), REMOVE_FAILED),
        ]

    def test_interrupted_call_without_a_raising_handler(self):
        self.set_attrs("a")
        caught = []
        old = signal.signal(signal.SIGUSR1, lambda signum, frame: caught.append(signum))
        try:
            for fault, call, message in self.interrupted_calls():
                for suffix, signals in (("errno=4", 0), ("errno=4/%d" % signal.SIGUSR1, 1)):
                    del caught[:]
                    arm(fault + ":" + suffix)
                    with c_stderr():
                        self.assert_error(call, message, errno.EINTR)
                    self.assertEqual(len(caught), signals, fault)
        finally:
            signal.signal(signal.SIGUSR1, old)

    def test_interrupted_call_with_a_raising_handler_ends_with_its_exception(self):
        self.set_attrs("a")

        def handler(signum, frame):
            raise SignalRaised(signum)

        old = signal.signal(signal.SIGUSR1, handler)
        old_int = signal.signal(signal.SIGINT, signal.default_int_handler)
        try:
            for fault, call, message in self.interrupted_calls():
                arm(fault + ":errno=4/%d" % signal.SIGUSR1)
                with c_stderr():
                    self.assertRaises(SignalRaised, call)
            arm("setxattr:0:errno=4/%d" % signal.SIGINT)
            self.assertRaises(KeyboardInterrupt, lambda: put(self.file, "a", raw("x")))
        finally:
            signal.signal(signal.SIGUSR1, old)
            signal.signal(signal.SIGINT, old_int)
        self.assertEqual(kernel_get(self.file, "user.a"), raw("value of a"))

    def test_exhausted_memory_raises_memory_error(self):
        self.set_attrs("a", "b")
        for fault, call in [
            (too_small("listxattr") + "listxattr0:0:size=" + HUGE, lambda: get(self.file)),
            (too_small("listxattr") + "listxattr0:0:size=" + HUGE, lambda: get(self.file, "a")),
            (too_small("getxattr") + "getxattr0:0:size=" + HUGE, lambda: get(self.file)),
            (too_small("getxattr", 1) + "getxattr0:0:size=" + HUGE, lambda: get(self.file)),
            (too_small("getxattr") + "getxattr0:0:size=" + HUGE, lambda: get(self.file, "b")),
        ]:
            arm(fault)
            with c_stderr() as err:
                self.assertRaises(MemoryError, call)
            self.assertEqual(err["fd"], raw(""), fault)
        self.assertEqual(len(get(self.file)), 2)


def vm_size():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no VmSize")


def outcome(call):
    """What call raises: "MemoryError", or the args of its FileMeta.error."""
    try:
        call()
    except MemoryError:
        return "MemoryError"
    except FileMeta.error as e:
        return e.args
    raise AssertionError("neither FileMeta.error nor MemoryError raised")


class MemoryTest(FileCase):
    """Calls in a child whose address space is nearly full, so that a 64 MiB copy fails."""

    def in_full_child(self, calls):
        """The outcome of each call, made in a forked child with 32 MiB of room left."""
        reader, writer = os.pipe()
        child = os.fork()
        if child == 0:
            os.close(reader)
            try:
                limit = vm_size() + (32 << 20)
                resource.setrlimit(resource.RLIMIT_AS, (limit, resource.getrlimit(resource.RLIMIT_AS)[1]))
                os.write(writer, pickle.dumps([outcome(call) for call in calls], 2))
            finally:
                os._exit(0)
        os.close(writer)
        data = os.read(reader, 65536)
        os.close(reader)
        os.waitpid(child, 0)
        self.assertTrue(data, "the child reported nothing")
        return child, pickle.loads(data)

    def test_no_memory_for_the_qualified_name(self):
        self.set_attrs("a")
        name = raw("n") * (64 << 20)
        child, (put_args, get_args) = self.in_full_child([lambda: put(self.file, name, raw("x")),
                                                          lambda: get(self.file, name)])
        self.check_args(put_args, PUT_MEMORY, errno.ENOMEM, child)
        self.check_args(get_args, GET_MEMORY, errno.ENOMEM, child)

    def test_no_memory_to_convert_a_text_path_or_name(self):
        """Python 3 raises the interpreter's memory error; Python 2's parser refuses the
        argument, and the module's error replaces the parser's."""
        self.set_attrs("a")
        text = u"n" * (64 << 20)
        f = self.file
        cases = [
            (lambda: put(text, "a", raw("x")), PUT_INVALID),
            (lambda: put(f, text, raw("x")), PUT_INVALID),
            (lambda: put(f, text, None), PUT_INVALID),
            (lambda: get(text), GET_INVALID),
            (lambda: get(text, "a"), GET_INVALID),
        ]
        if PY3:
            cases.append((lambda: get(f, text), GET_INVALID))
        child, found = self.in_full_child([call for call, _ in cases])
        for (call, message), got in zip(cases, found):
            if PY3:
                self.assertEqual(got, "MemoryError")
            else:
                self.check_args(got, message, None, child)
        self.assertEqual(kernel_names(f), ["user.a"])


@unittest.skipUnless(os.environ.get("FILEMETA_REFS") == "1", "reference counts: debug interpreters only")
class ReferenceTest(FileCase):
    """Many calls on every path leave the interpreter's total reference count where it was."""

    ROUNDS = 50

    def paths(self):
        f, missing = self.file, self.missing
        ops = [
            ("get all", lambda: get(f)),
            ("get one", lambda: get(f, "a")),
            ("get None", lambda: get(f, None)),
            ("get by unicode path", lambda: get(u"" + f)),
            ("put", lambda: put(f, "c", raw("value"))),
            ("put and remove", lambda: (put(f, "d", raw("x")), put(f, "d", None))),
            ("put by unicode path and name", lambda: put(u"" + f, u"c", raw("v"))),
            ("fault: list grew", lambda: (arm(too_small("listxattr") + "listxattr:0:add=2"), get(f))),
            ("fault: value grew", lambda: (arm(too_small("getxattr") + "getxattr:0:grow=150"), get(f))),
            ("fault: vanished", lambda: (arm("listxattr:0:after-drop=user.b"), get(f), put(f, "b", raw("v")))),
            ("fault: vanished by name", lambda: (arm("listxattr:0:after-drop=user.b"), put(f, "b", raw("v")),
                                                 get(f, "b"))),
            ("fault: list2", lambda: (arm("listxattr:0:errno=5"), get(f))),
            ("fault: list1 after a failed listing", lambda: (arm("listxattr:0:errno=5;listxattr0:0:errno=13"), get(f))),
            ("fault: interrupted", lambda: (arm("setxattr:0:errno=4"), put(f, "a", raw("x")))),
            ("fault: interrupted, handler raises", lambda: (arm("removexattr:0:errno=4/%d" % signal.SIGUSR1),
                                                            put(f, "a", None))),
            ("fault: no memory for the list", lambda: (arm(too_small("listxattr") + "listxattr0:0:size=" + HUGE),
                                                       get(f))),
            ("fault: no memory for a value", lambda: (arm(too_small("getxattr", 1) + "getxattr0:0:size=" + HUGE),
                                                      get(f))),
        ]
        ops += [(what, call) for what, call, _, _ in failure_cases(f, missing)]
        if PY3:
            import pathlib
            ops += [("path-like and bytes", lambda: get(pathlib.Path(f), b"a")),
                    ("memoryview", lambda: put(f, "m", memoryview(b"abc"))),
                    ("surrogate name", lambda: (put(f, b"user.\xff", b"v"), get(f), put(f, b"user.\xff", None)))]
        return ops

    def rounds(self, op, count):
        calls = list(range(count))
        before = sys.gettotalrefcount()
        for _ in calls:
            try:
                op()
            except (Exception, KeyboardInterrupt):
                pass
            if not PY3:
                sys.exc_clear()
        return sys.gettotalrefcount() - before

    def test_reference_counts_stay_put(self):
        if not hasattr(sys, "gettotalrefcount"):
            self.fail("FILEMETA_REFS=1 needs a debug interpreter")
        self.set_attrs("a", "b")

        def handler(signum, frame):
            raise SignalRaised(signum)

        old = signal.signal(signal.SIGUSR1, handler)
        try:
            with c_stderr():
                for what, op in self.paths():
                    # What a round gains besides its calls (the first calls fill caches, one
                    # round may free what the one before left) is the same for any number
                    # of calls; what the calls leak grows with their number.
                    self.rounds(op, 3)
                    gained = []
                    for _ in range(3):
                        gained.append(self.rounds(op, 2 * self.ROUNDS) - self.rounds(op, self.ROUNDS))
                        if gained[-1] == 0:
                            break
                    self.assertIn(0, gained, "%s: references gained by %d more calls: %s" % (what, self.ROUNDS, gained))
        finally:
            signal.signal(signal.SIGUSR1, old)


def main():
    if not os.path.isdir(SCRATCH):
        os.makedirs(SCRATCH)
    probe = tempfile.NamedTemporaryFile(dir=SCRATCH)
    try:
        kernel_set(probe.name, "user.probe", raw("x"))
    except OSError as e:
        print("SKIP: %s has no user extended attributes (%s)" % (SCRATCH, e))
        sys.exit(77)
    finally:
        probe.close()
    assert os.path.dirname(os.path.abspath(FileMeta.__file__)) == os.path.abspath(os.environ["FILEMETA_MODULE_DIR"])
    print("FileMeta from %s under Python %s" % (FileMeta.__file__, sys.version.split()[0]))
    result = unittest.main(exit=False, verbosity=2).result
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
