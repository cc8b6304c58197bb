// FileMeta: reads, sets and removes the extended attributes of files for Python programs.
//
// One source for both interpreters. What differs between Python 2 and Python 3 (module
// creation and the string types of paths, names, contents and results) is kept in the
// interpreter section below; everything after it is shared.
//
// The module never releases the interpreter lock, and every failure goes through
// raise_exception, which raises FileMeta.error with (message, error number, error text, pid).
#include <Python.h> // first: it sets the feature macros for the C library headers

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
// ---------------------------------------------------------------------------------------

// Argument text and whatever keeps it alive, released when the call ends.
struct held_text {
    const char *text = nullptr;
    PyObject *owner = nullptr;
    ~held_text() { Py_XDECREF(owner); }
};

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

#define FM_VALUE_FROM_TEXT PyBytes_FromString

// A path: str, bytes or path-like, without NUL bytes. Returns 0, or -1 when refused.
static int path_arg(PyObject *obj, held_text *out)
{
    if (!PyUnicode_FSConverter(obj, &out->owner))
        return -1;
    out->text = PyBytes_AS_STRING(out->owner);
    return 0;
}

// An attribute name: str or bytes. With whole set, a name holding a NUL byte is refused;
// otherwise its text ends at the first NUL byte.
static int name_arg(PyObject *obj, held_text *out, bool whole)
{
    if (PyBytes_Check(obj)) {
        Py_INCREF(obj);
        out->owner = obj;
    } else if (PyUnicode_Check(obj)) {
        out->owner = PyUnicode_EncodeFSDefault(obj);
        if (out->owner == nullptr)
            return -1;
    } else {
        return -1;
    }
    out->text = PyBytes_AS_STRING(out->owner);
    if (whole && std::strlen(out->text) != static_cast<size_t>(PyBytes_GET_SIZE(out->owner)))
        return -1;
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

#else // Python 2

#define FM_VALUE_FROM_TEXT PyString_FromString

static int path_arg(PyObject *obj, held_text *out)
{
    return PyArg_Parse(obj, "s", &out->text) ? 0 : -1;
}

static int name_arg(PyObject *obj, held_text *out, bool whole)
{
    if (whole)
        return path_arg(obj, out);
    if (!PyString_Check(obj))
        return -1;
    out->text = PyString_AS_STRING(obj);
    return 0;
}

static int contents_arg(PyObject *obj, held_contents *out)
{
    if (!PyString_Check(obj) ||
        PyBuffer_FillInfo(&out->view, obj, PyString_AS_STRING(obj), PyString_GET_SIZE(obj), 1,
                          PyBUF_SIMPLE) != 0)
        return -1;
    out->held = true;
    return 0;
}

static int store_value(PyObject *dict, const char *name, PyObject *value)
{
    return PyDict_SetItemString(dict, name, value);
}

#endif

// ---------------------------------------------------------------------------------------
// Error reporting
// ---------------------------------------------------------------------------------------

// Raises FileMeta.error with the module error tuple for msg and returns null. When the
// error number says a system call was interrupted, pending signal handlers run first, and
// an exception raised by one of them stands in place of the module's. Leaves errno as it is.
static PyObject *raise_exception(const char *msg)
{
    const int err = errno;
    if (err == EINTR) {
        // Handlers are Python code, which must not start with an exception pending; one
        // left by the argument parser would be replaced below anyway.
        PyErr_Clear();
        if (PyErr_CheckSignals() != 0) {
            errno = err;
            return nullptr;
        }
    }
    PyObject *tuple = Py_BuildValue("(s,i,s,i)", msg, err, std::strerror(err), static_cast<int>(getpid()));
    if (tuple != nullptr) {
        PyErr_SetObject(FileMetaErrObject, tuple);
        Py_DECREF(tuple);
    }
    errno = err;
    return nullptr;
}

// Resizes *buf to size + 1 zero bytes, so that whatever the kernel puts in ends with a NUL.
// On exhausted memory frees it, raises the interpreter's memory error and returns -1.
static int zeroed_buffer(char **buf, size_t size)
{
    char *grown = size < static_cast<size_t>(PY_SSIZE_T_MAX) ? static_cast<char *>(std::realloc(*buf, size + 1)) : nullptr;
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
// ---------------------------------------------------------------------------------------

// Value fetch: the value of one attribute in a new buffer (its text ends at the first NUL
// byte), freed by the caller. A failed kernel call writes one line on the C library's
// standard error and returns null with errno kept and no exception set; exhausted memory
// returns null with the interpreter's memory error set.
static char *file_meta(const char *path, const char *name)
{
    char *ex_at = nullptr;
    ssize_t xattr_len = getxattr(path, name, nullptr, 0);
    if (xattr_len >= 0) {
        for (size_t size = static_cast<size_t>(xattr_len);; size += GROWTH_STEP) {
            if (zeroed_buffer(&ex_at, size) != 0)
                return nullptr;
            xattr_len = getxattr(path, name, ex_at, size);
            if (xattr_len >= 0)
                return ex_at;
            if (errno != ERANGE)
                break;
        }
    }
    const int err = errno;
    std::fputs("Failed to obtain extended attribute list.\n", stderr);
    std::free(ex_at);
    errno = err;
    return nullptr;
}

// Fills *ex_at_list with the file's attribute names and sets *filled to the bytes that the
// listing call placed there. Returns 0, or -1 after raising.
static int list_names(const char *path, char **ex_at_list, size_t *filled)
{
    ssize_t xattr_len = listxattr(path, nullptr, 0);
    if (xattr_len < 0) {
        raise_exception("Failed to obtain extened attribute list1");
        return -1;
    }
    for (size_t size = static_cast<size_t>(xattr_len);; size += GROWTH_STEP) {
        if (zeroed_buffer(ex_at_list, size) != 0)
            return -1;
        xattr_len = listxattr(path, *ex_at_list, size);
        if (xattr_len >= 0) {
            // With size 0 the call only tells the size needed and fills nothing.
            *filled = size == 0 ? 0 : static_cast<size_t>(xattr_len);
            return 0;
        }
        if (errno != ERANGE) {
            raise_exception("Failed to obtain extened attribute list2");
            return -1;
        }
    }
}

// Worker: a new dictionary of the file's attributes, all of them or only the one whose
// listed name equals name qualified. Returns null after raising.
static PyObject *fileMetaGet(const char *path, const char *name)
{
    PyObject *dict = PyDict_New();
    if (dict == nullptr)
        return nullptr;
    char *ex_at_list = nullptr;
    char *qualified = nullptr;
    size_t filled = 0;
    bool failed = list_names(path, &ex_at_list, &filled) != 0;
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
        char *ex_at = file_meta(path, listed);
        if (ex_at == nullptr) {
            failed = PyErr_Occurred() != nullptr;
            stopped = qualified != nullptr; // the asked-for attribute could not be read
            continue;
        }
        PyObject *value = FM_VALUE_FROM_TEXT(ex_at);
        std::free(ex_at);
        failed = value == nullptr || store_value(dict, listed, value) != 0;
        Py_XDECREF(value);
    }
    if (!failed && qualified != nullptr && !stopped)
        errno = ENOENT;

    const int err = errno;
    std::free(qualified);
    std::free(ex_at_list);
    if (failed)
        Py_CLEAR(dict);
    errno = err;
    return dict;
}

// fileMetaGet(path[, name]): the file's attributes as a dictionary.
static PyObject *FileMeta_get(PyObject *self, PyObject *args)
{
    (void)self;
    PyObject *path_obj = nullptr;
    PyObject *name_obj = Py_None;
    held_text path, name;
    if (!PyArg_ParseTuple(args, "O|O", &path_obj, &name_obj) || path_arg(path_obj, &path) != 0 ||
        (name_obj != Py_None && name_arg(name_obj, &name, false) != 0))
        return raise_exception("file_meta get - invalid parameter");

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
    const int status = contents != nullptr
                           ? setxattr(path, qualified, contents, static_cast<size_t>(length), 0)
                           : removexattr(path, qualified);
    const int err = errno;
    std::free(qualified);
    errno = err;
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
    if (!PyArg_ParseTuple(args, "OOO", &path_obj, &name_obj, &contents_obj) || path_arg(path_obj, &path) != 0 ||
        name_arg(name_obj, &name, true) != 0)
        return raise_exception("file_meta put - invalid parameter");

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

#if PY_MAJOR_VERSION >= 3

static struct PyModuleDef FileMeta_Module = {
    PyModuleDef_HEAD_INIT, "FileMeta", FileMeta_Doc, -1, FileMeta_Methods, nullptr, nullptr, nullptr, nullptr,
};

PyMODINIT_FUNC PyInit_FileMeta(void)
{
    PyObject *module = PyModule_Create2(&FileMeta_Module, 1013);
    if (module != nullptr && add_error(module) != 0)
        Py_CLEAR(module);
    return module;
}

#else

PyMODINIT_FUNC initFileMeta(void)
{
    // Py_InitModule4 is Py_InitModule4_64 on interpreters with 64-bit sizes (and its
    // reference-tracing twin on their debug build).
    PyObject *module =
        Py_InitModule4(const_cast<char *>("FileMeta"), FileMeta_Methods, const_cast<char *>(FileMeta_Doc), nullptr, 1013);
    if (module != nullptr)
        add_error(module);
}

#endif
