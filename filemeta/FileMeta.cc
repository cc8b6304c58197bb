// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
// FileMeta: reads, sets and removes the extended attributes of files for Python programs.
//
// One source for both interpreters. What differs between Python 2 and Python 3 (module
// creation and the string types of paths, names, contents and results) is kept in the
// interpreter section below; everything after it is shared.
//
// The module never releases the interpreter lock, and every failure goes through
// raise_exception, which raises FileMeta.error with (message, error number, error text, pid).
#include <Python.h>  // first: it sets the feature macros for the C library headers

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "get_name.h"

static const char FileMeta_Doc[] = "FileMeta accesses file metadata";
static const char FileMeta_get_Doc[] = "FileMetaGet(path)";
static const char FileMeta_put_Doc[] = "FileMetaGet(path, name, contents, length)";

// Bytes added to a list or value buffer each time the kernel says it is too small.
static const size_t GROWTH_STEP = 100;

static PyObject *FileMetaErrObject = nullptr;

// ---------------------------------------------------------------------------------------
// Interpreter section: the only place where Python 2 and Python 3 differ.
//
// Python 2: path and fileMetaPut's name as the parser unit "s" (str, or unicode in the
// default encoding); fileMetaGet's name a str; contents a str; results str -> str.
// Python 3: path str, bytes or path-like; names str or bytes; all through the file system
// encoding as os does; contents any bytes-like object; results str -> bytes.
// From Python 3.11 on the module is built for the stable ABI (Py_LIMITED_API, set by the
// build), so one build loads into 3.11 and every later interpreter: only calls of the limited
// API here, never the macros that reach into an object's layout.
// ---------------------------------------------------------------------------------------

// Argument text and whatever keeps it alive, released when the call ends.
struct held_text {
  const char *text = nullptr;
  PyObject *owner = nullptr;
  ~held_text() { Py_XDECREF(owner); }
};

// Outcomes of the argument conversions besides 0: refused, or out of memory, in which case
// the interpreter's memory error stands instead of the module's refusal.
static const int ARG_REFUSED = -1;
static const int ARG_NO_MEMORY = -2;

// Contents of fileMetaPut, released when the call ends.
struct held_contents {
  Py_buffer view{};
  bool held = false;
  ~held_contents()
  {
    if (held)
      PyBuffer_Release(&view);
  }
};

#if PY_MAJOR_VERSION >= 3

#define FM_VALUE_FROM_BYTES PyBytes_FromStringAndSize

// Why a conversion that raised failed: for lack of memory, or a refused argument.
static int conversion_failure()
{
  return PyErr_ExceptionMatches(PyExc_MemoryError) ? ARG_NO_MEMORY : ARG_REFUSED;
}

// A path: str, bytes or path-like, without NUL bytes. Returns 0, ARG_REFUSED or ARG_NO_MEMORY.
static int path_arg(PyObject *obj, held_text *out)
{
  if (!PyUnicode_FSConverter(obj, &out->owner))
    return conversion_failure();
  out->text = PyBytes_AsString(out->owner);
  return 0;
}

// An attribute name: str or bytes. With whole set, a name holding a NUL byte is refused;
// otherwise its text ends at the first NUL byte. Returns 0, ARG_REFUSED or ARG_NO_MEMORY.
static int name_arg(PyObject *obj, held_text *out, bool whole)
{
  if (PyBytes_Check(obj)) {
    Py_INCREF(obj);
    out->owner = obj;
  } else if (PyUnicode_Check(obj)) {
    out->owner = PyUnicode_EncodeFSDefault(obj);
    if (out->owner == nullptr)
      return conversion_failure();
  } else {
    return ARG_REFUSED;
  }
  out->text = PyBytes_AsString(out->owner);
  if (whole && std::strlen(out->text) != static_cast<size_t>(PyBytes_Size(out->owner)))
    return ARG_REFUSED;
  return 0;
}

// Contents: any bytes-like object (a str has no bytes to give and is refused).
static int contents_arg(PyObject *obj, held_contents *out)
{
  if (!PyObject_CheckBuffer(obj) || PyObject_GetBuffer(obj, &out->view, PyBUF_SIMPLE) != 0)
    return -1;
  out->held = true;
  return 0;
}

// The C library's text for an error number, decoded as os.strerror does it: in the
// locale's encoding, with surrogate escapes for what does not decode.
static PyObject *error_text(int err)
{
  return PyUnicode_DecodeLocale(std::strerror(err), "surrogateescape");
}

// Stores one value under its listed name; names come back as os.listxattr gives them.
static int store_value(PyObject *dict, const char *name, PyObject *value)
{
  PyObject *key = PyUnicode_DecodeFSDefault(name);
  if (key == nullptr)
    return -1;
  const int status = PyDict_SetItem(dict, key, value);
  Py_DECREF(key);
  return status;
}

#else  // Python 2

#define FM_VALUE_FROM_BYTES PyString_FromStringAndSize

// The parser's own failures, exhausted memory included, are refusals: the module's error
// replaces the parser's exception.
static int path_arg(PyObject *obj, held_text *out)
{
  return PyArg_Parse(obj, "s", &out->text) ? 0 : ARG_REFUSED;
}

static int name_arg(PyObject *obj, held_text *out, bool whole)
{
  if (whole)
    return path_arg(obj, out);
  if (!PyString_Check(obj))
    return ARG_REFUSED;
  out->text = PyString_AS_STRING(obj);
  return 0;
}

static int contents_arg(PyObject *obj, held_contents *out)
{
  if (!PyString_Check(obj) || PyBuffer_FillInfo(&out->view, obj, PyString_AS_STRING(obj),
                                                PyString_GET_SIZE(obj), 1, PyBUF_SIMPLE) != 0)
    return -1;
  out->held = true;
  return 0;
}

static PyObject *error_text(int err)
{
  return PyString_FromString(std::strerror(err));
}

static int store_value(PyObject *dict, const char *name, PyObject *value)
{
  return PyDict_SetItemString(dict, name, value);
}

#endif

// ---------------------------------------------------------------------------------------
// Error reporting
// ---------------------------------------------------------------------------------------

// Puts the error number back as it was when made, at the end of its scope. A routine that
// reports a failure keeps the failed call's number for its caller, across whatever it does
// on the way: freeing, writing a line, calling the interpreter.
struct errno_kept {
  const int saved = errno;
  ~errno_kept() { errno = saved; }
};

// Raises FileMeta.error with the module error tuple for msg and returns null. When the
// error number says a system call was interrupted, pending signal handlers run first, and
// an exception raised by one of them stands in place of the module's. Leaves errno as it is.
static PyObject *raise_exception(const char *msg)
{
  const errno_kept kept;
  const int err = kept.saved;
  // An exception that the argument parser left is replaced by the module's; it goes first,
  // since no call of the interpreter may be made while one is pending (signal handlers are
  // Python code, and building the tuple calls into the interpreter).
  PyErr_Clear();
  if (err == EINTR) {
    if (PyErr_CheckSignals() != 0)
      return nullptr;
  }
  PyObject *text = error_text(err);
  PyObject *tuple =
      text != nullptr ? Py_BuildValue("(s,i,O,i)", msg, err, text, static_cast<int>(getpid())) : nullptr;
  Py_XDECREF(text);
  if (tuple != nullptr) {
    PyErr_SetObject(FileMetaErrObject, tuple);
    Py_DECREF(tuple);
  }
  return nullptr;
}

// A path or name that was not taken: raises msg, unless converting it ran out of memory,
// where the interpreter's memory error stands. Returns null.
static PyObject *refuse_argument(int status, const char *msg)
{
  return status == ARG_NO_MEMORY ? nullptr : raise_exception(msg);
}

// Resizes *buf to size + 1 zero bytes, so that whatever the kernel puts in ends with a NUL.
// On exhausted memory frees it, raises the interpreter's memory error and returns -1.
static int zeroed_buffer(char **buf, size_t size)
{
  char *grown = size < static_cast<size_t>(PY_SSIZE_T_MAX) ? static_cast<char *>(std::realloc(*buf, size + 1))
                                                           : nullptr;
  if (grown == nullptr) {
    std::free(*buf);
    *buf = nullptr;
    PyErr_NoMemory();
    return -1;
  }
  std::memset(grown, 0, size + 1);
  *buf = grown;
  return 0;
}

// ---------------------------------------------------------------------------------------
// Reading
//
// A list or a value is read first straight into a scratch buffer of FIRST_READ bytes, with
// no size probe. Only when the kernel answers that this is too small (ERANGE) does the read
// go on as a size probe and then reads into a buffer of the probed size, grown by
// GROWTH_STEP after every further ERANGE, with no limit on the attempts. The first read is a
// shortcut in front of the probe, so an ERANGE from it is put back to the error number it
// found: a later refusal carries what the probe-and-grow calls left, as without the shortcut.
// ---------------------------------------------------------------------------------------

// What the first read offers the kernel. Almost every list and value fits; the kernel sets
// aside (and for a value zero-fills) as much as it is offered, so offering its full 64 KiB
// limit would make every call dearer. Larger ones take the probe-and-grow path.
static const size_t FIRST_READ = 4096;

// The first reads of one fileMetaGet call land here; the list stays while values are read.
// Allocated per call: nothing is shared between calls, threads or interpreters.
struct read_scratch {
  char list[FIRST_READ + 1];
  char value[FIRST_READ + 1];
};

// Which call of read_sized failed, besides 0 for none.
static const int FIRST_READ_FAILED = 1;  // the first read, with an error other than ERANGE
static const int PROBE_FAILED = 2;       // the size probe
static const int GROWN_READ_FAILED = 3;  // a read into the grown buffer, with an error other than ERANGE
static const int READ_NO_MEMORY = 4;     // no buffer: the interpreter's memory error is set

// The one kernel call that reads the list of path (name null) or the value of name.
static ssize_t read_call(const char *path, const char *name, char *buf, size_t size)
{
  return name != nullptr ? getxattr(path, name, buf, size) : listxattr(path, buf, size);
}

// Reads the list of path (name null) or the value of name: into scratch (FIRST_READ + 1
// bytes) or, when that is too small, into *grown, a buffer the caller frees. Points *data at
// the bytes that the successful call placed, *length of them, followed by a NUL byte.
// Returns 0, or which call failed, with the error number it left.
static int read_sized(const char *path, const char *name, char *scratch, char **grown, const char **data,
                      size_t *length)
{
  const int before = errno;
  ssize_t xattr_len = read_call(path, name, scratch, FIRST_READ);
  if (xattr_len >= 0) {
    scratch[xattr_len] = '\0';
    *data = scratch;
    *length = static_cast<size_t>(xattr_len);
    return 0;
  }
  if (errno != ERANGE)
    return FIRST_READ_FAILED;
  errno = before;  // the shortcut leaves no trace
  xattr_len = read_call(path, name, nullptr, 0);
  if (xattr_len < 0)
    return PROBE_FAILED;
  for (size_t size = static_cast<size_t>(xattr_len);; size += GROWTH_STEP) {
    if (zeroed_buffer(grown, size) != 0)
      return READ_NO_MEMORY;
    xattr_len = read_call(path, name, *grown, size);
    if (xattr_len >= 0) {
      *data = *grown;
      // With size 0 the call only tells the size needed and fills nothing.
      *length = size == 0 ? 0 : static_cast<size_t>(xattr_len);
      return 0;
    }
    if (errno != ERANGE)
      return GROWN_READ_FAILED;
  }
}

// Value fetch: reads attribute name of path. Sets *value to its bytes up to the first NUL
// byte, either in scratch or in *grown (a buffer the caller frees), and *length to their
// count. Returns 0. A failed kernel call writes one line on the C library's standard error
// and returns -1 with errno kept and no exception set; exhausted memory returns -1 with the
// interpreter's memory error set.
static int file_meta(const char *path, const char *name, char *scratch, char **grown, const char **value,
                     size_t *length)
{
  const char *filled = nullptr;
  size_t filled_len = 0;
  const int status = read_sized(path, name, scratch, grown, &filled, &filled_len);
  if (status == READ_NO_MEMORY)
    return -1;
  if (status != 0) {
    const errno_kept kept;
    std::fputs("Failed to obtain extended attribute list.\n", stderr);
    std::free(*grown);
    *grown = nullptr;
    return -1;
  }
  const void *nul = std::memchr(filled, '\0', filled_len);
  *value = filled;
  *length = nul != nullptr ? static_cast<size_t>(static_cast<const char *>(nul) - filled) : filled_len;
  return 0;
}

// Reads the file's attribute names into scratch, or into *grown (freed by the caller) when
// they do not fit, and points *list at them; *filled is the count of bytes that the
// successful listing call placed there, followed by a NUL byte. Returns 0, or -1 after
// raising.
static int list_names(const char *path, char *scratch, char **grown, const char **list, size_t *filled)
{
  const int status = read_sized(path, nullptr, scratch, grown, list, filled);
  if (status == 0)
    return 0;
  if (status == READ_NO_MEMORY)
    return -1;
  const char *msg = "Failed to obtain extened attribute list2";
  if (status == PROBE_FAILED) {
    msg = "Failed to obtain extened attribute list1";
  } else if (status == FIRST_READ_FAILED) {
    // This read stands for the listing call. Whether the list could be had at all is what
    // the size probe tells: when it fails, that is the failure reported; when it succeeds,
    // the listing's own failure is. An interrupted read is reported at once.
    const int err = errno;
    if (err != EINTR && listxattr(path, nullptr, 0) < 0)
      msg = "Failed to obtain extened attribute list1";
    else
      errno = err;
  }
  raise_exception(msg);
  return -1;
}

// Worker: a new dictionary of the file's attributes, all of them or only the one whose
// listed name equals name qualified. Returns null after raising.
static PyObject *fileMetaGet(const char *path, const char *name)
{
  read_scratch *scratch = static_cast<read_scratch *>(std::malloc(sizeof(read_scratch)));
  if (scratch == nullptr)
    return PyErr_NoMemory();
  PyObject *dict = PyDict_New();
  char *grown_list = nullptr;
  char *qualified = nullptr;
  const char *ex_at_list = nullptr;
  size_t filled = 0;
  bool failed = dict == nullptr || list_names(path, scratch->list, &grown_list, &ex_at_list, &filled) != 0;
  if (!failed && name != nullptr) {
    qualified = get_name(name);
    if (qualified == nullptr) {
      raise_exception("Failed to obtain memory for attributes");
      failed = true;
    }
  }

  bool stopped = false;
  for (size_t pos = 0; !failed && !stopped && pos < filled;) {
    const char *listed = ex_at_list + pos;
    pos += std::strlen(listed) + 1;
    if (qualified != nullptr && std::strcmp(listed, qualified) != 0)
      continue;
    char *grown = nullptr;
    const char *ex_at = nullptr;
    size_t length = 0;
    if (file_meta(path, listed, scratch->value, &grown, &ex_at, &length) != 0) {
      failed = PyErr_Occurred() != nullptr;
      stopped = qualified != nullptr;  // the asked-for attribute could not be read
      continue;
    }
    PyObject *value = FM_VALUE_FROM_BYTES(ex_at, static_cast<Py_ssize_t>(length));
    std::free(grown);
    failed = value == nullptr || store_value(dict, listed, value) != 0;
    Py_XDECREF(value);
  }
  if (!failed && qualified != nullptr && !stopped)
    errno = ENOENT;

  const errno_kept kept;
  std::free(qualified);
  std::free(grown_list);
  std::free(scratch);
  if (failed)
    Py_CLEAR(dict);
  return dict;
}

// fileMetaGet(path[, name]): the file's attributes as a dictionary.
static PyObject *FileMeta_get(PyObject *self, PyObject *args)
{
  (void)self;
  PyObject *path_obj = nullptr;
  PyObject *name_obj = Py_None;
  held_text path, name;
  if (!PyArg_ParseTuple(args, "O|O", &path_obj, &name_obj))
    return raise_exception("file_meta get - invalid parameter");
  int status = path_arg(path_obj, &path);
  if (status == 0 && name_obj != Py_None)
    status = name_arg(name_obj, &name, false);
  if (status != 0)
    return refuse_argument(status, "file_meta get - invalid parameter");

  errno = 0;
  PyObject *dict = fileMetaGet(path.text, name.text);
  if (dict != nullptr && name.text != nullptr && PyDict_Size(dict) == 0) {
    raise_exception("file_meta get - attribute not found");
    Py_CLEAR(dict);
  }
  return dict;
}

// ---------------------------------------------------------------------------------------
// Writing and removing
// ---------------------------------------------------------------------------------------

// Worker: sets attribute name of path to length bytes of contents, or removes it when
// contents is null. Returns None, or null after raising.
static PyObject *fileMetaPut(const char *path, const char *name, const char *contents, int length)
{
  char *qualified = get_name(name);
  if (qualified == nullptr)
    return raise_exception("Failed to obtain memory for attributes1");
  const int status = contents != nullptr ? setxattr(path, qualified, contents, static_cast<size_t>(length), 0)
                                         : removexattr(path, qualified);
  {
    const errno_kept kept;
    std::free(qualified);
  }
  if (status != 0)
    return raise_exception(contents != nullptr ? "Failed to write extended attribute"
                                               : "Failed to remove extended attribute");
  Py_INCREF(Py_None);
  return Py_None;
}

// fileMetaPut(path, name, contents): sets the attribute, or removes it when contents is None.
static PyObject *FileMeta_put(PyObject *self, PyObject *args)
{
  (void)self;
  PyObject *path_obj = nullptr;
  PyObject *name_obj = nullptr;
  PyObject *contents_obj = nullptr;
  held_text path, name;
  if (!PyArg_ParseTuple(args, "OOO", &path_obj, &name_obj, &contents_obj))
    return raise_exception("file_meta put - invalid parameter");
  int status = path_arg(path_obj, &path);
  if (status == 0)
    status = name_arg(name_obj, &name, true);
  if (status != 0)
    return refuse_argument(status, "file_meta put - invalid parameter");

  held_contents contents;
  const char *attr_string = nullptr;
  Py_ssize_t attr_length = 0;
  if (contents_obj != Py_None) {
    if (contents_arg(contents_obj, &contents) != 0)
      return raise_exception("FileMeta put - invalid contents param");
    attr_string = contents.view.buf != nullptr ? static_cast<const char *>(contents.view.buf) : "";
    attr_length = contents.view.len;
  }

  errno = 0;
  // The count handed on is 32 bits wide: longer contents would be cut and stored corrupted.
  if (attr_length > INT_MAX) {
    errno = E2BIG;
    return raise_exception("Failed to write extended attribute");
  }
  return fileMetaPut(path.text, name.text, attr_string, static_cast<int>(attr_length));
}

// ---------------------------------------------------------------------------------------
// Module creation
// ---------------------------------------------------------------------------------------

static PyMethodDef FileMeta_Methods[] = {
    {"fileMetaGet", FileMeta_get, METH_VARARGS, FileMeta_get_Doc},
    {"fileMetaPut", FileMeta_put, METH_VARARGS, FileMeta_put_Doc},
    {nullptr, nullptr, 0, nullptr},
};

// Creates FileMeta.error and enters it into the module. Returns 0, or -1 with the
// interpreter's exception pending.
static int add_error(PyObject *module)
{
  PyObject *dict = PyModule_GetDict(module);
  FileMetaErrObject = PyErr_NewException(const_cast<char *>("FileMeta.error"), nullptr, nullptr);
  if (FileMetaErrObject == nullptr)
    return -1;
  return PyDict_SetItemString(dict, "error", FileMetaErrObject);
}

// The extension interface version that the module states when it is created. A stable-ABI
// module states the ABI's version instead, which every later interpreter accepts.
#ifdef Py_LIMITED_API
static const int FM_API_VERSION = PYTHON_ABI_VERSION;
#else
static const int FM_API_VERSION = 1013;
#endif

#if PY_MAJOR_VERSION >= 3

static struct PyModuleDef FileMeta_Module = {
    PyModuleDef_HEAD_INIT, "FileMeta", FileMeta_Doc, -1, FileMeta_Methods, nullptr, nullptr, nullptr, nullptr,
};

PyMODINIT_FUNC PyInit_FileMeta(void)
{
  PyObject *module = PyModule_Create2(&FileMeta_Module, FM_API_VERSION);
  if (module != nullptr && add_error(module) != 0)
    Py_CLEAR(module);
  return module;
}

#else

PyMODINIT_FUNC initFileMeta(void)
{
  // Py_InitModule4 is Py_InitModule4_64 on interpreters with 64-bit sizes (and its
  // reference-tracing twin on their debug build).
  PyObject *module = Py_InitModule4(const_cast<char *>("FileMeta"), FileMeta_Methods,
                                    const_cast<char *>(FileMeta_Doc), nullptr, FM_API_VERSION);
  if (module != nullptr)
    add_error(module);
}

#endif
