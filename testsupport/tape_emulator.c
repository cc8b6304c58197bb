// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
//
// A SCSI tape on the Linux st driver, for the tests: preloaded (LD_PRELOAD), it makes one
// path behave as a tape device whose medium is kept in a backing file. This kernel has
// neither st nor a way to build character devices in user space, so the tape code of
// bench_in, bench_out and bench_sweep, and the real mt (mt-st), dd, tar and cpio, are tested
// against this. Never installed.
//
// Each behaviour names the function of drivers/scsi/st.c, the section of st.rst or the rule
// of st(4) it follows; "(emulator)" marks what none of them says and this library chose.
// docs/testing.md keeps the same rules as a table.
//
// Settings, read from the environment at each call, so a test may change them:
//   HALVORN_TAPE_PATH      the device path (a relative path is taken from the current
//                          folder); nothing needs to exist there
//   HALVORN_TAPE_FILE      the backing file: the medium and the drive's state, made when
//                          missing, so the state outlives each process as a drive's does
//   HALVORN_TAPE_MINOR     the device's minor number (default 128, /dev/nst0)
//   HALVORN_TAPE_CAPACITY  bytes of data the medium holds up to its physical end (1 GiB)
//   HALVORN_TAPE_EARLY_WARNING  bytes between the early-warning point and the physical end
//                          (default a 32nd of the capacity; 0: no early warning)
//   HALVORN_TAPE_BLKSIZE   block size of a new medium (default 0: variable-block mode)
//   HALVORN_TAPE_BLOCK_LIMITS  "MIN,MAX", the drive's READ BLOCK LIMITS (default 1,8388608,
//                          as LTO drives report): records outside them are refused
//   HALVORN_TAPE_READ_ERROR, HALVORN_TAPE_WRITE_ERROR  a tape block number (as MTIOCPOS
//                          and mt tell count: records and file marks from 0 at the
//                          beginning): reading that record, or writing a record there,
//                          fails with a medium error (EIO)
//   HALVORN_TAPE_CLOSE_ERROR  when 1, the file mark that close writes after writing fails
//                          (EIO from close, no file mark): a write error the driver can
//                          report only at close
//   HALVORN_TAPE_LOG       file that receives one line a request: "PID OP SIZE RESULT
//                          [ERRNO]", e.g. "812 read 4096 -1 ENOMEM"
//
// Backing file: the header (HEADER_FIELDS below, little-endian), then the medium as a run of
// entries. An entry is a 64-bit tag, the record's bytes, and the tag again (so the tape can
// be spaced backward); the tag is the record's length, or TAG_FILEMARK for a file mark. The
// end of the last entry is the end of recorded data. tape_medium_layout() hands the layout
// to the tests' reader (testsupport/emulated_tape.py), which builds its own from it.
//
// The driver's state lives in the backing file's header, not in a process, because the
// driver has one state for the device: it outlives a close and an exec. A descriptor that a
// process inherits across exec (shell redirection: `tar -cf - data > nst0`) is found again
// when this library starts, and an open whose process ended without closing it is closed as
// the kernel would have closed it, at the next open (or at the end of the process).
//
// How programs reach the device: open, openat, creat (GNU tar) and their 64-bit and checked
// names; fopen (od and other stdio readers), through a stream of its own; an O_DIRECTORY
// probe (cp) fails with ENOTDIR and an O_PATH open opens no drive, as on a device node.
// Not modelled, because a preloaded library cannot reach them: a stream made by freopen or
// fdopen on a tape descriptor, reads and writes that the C library makes internally (a
// stdio stream on a descriptor inherited across exec), pread/pwrite, readv/writev, mmap,
// sendfile and copy_file_range (they fail with EBADF on the descriptor, which refers to the
// backing file only by O_PATH), a tape descriptor shared by two living processes (only the
// process that opened the device, or that execed from it, closes it for the driver).
// Not modelled either: speed, repositioning time, compression, partitions, setmarks, write
// protection, asynchronous writes and the driver's write buffer (each write reaches the
// medium at once, so a write error is reported by the write that meets it).

#undef _FORTIFY_SOURCE  // this file defines open and read itself
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mtio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#define ST_MAJOR 9        // st(4): "The st driver uses major device number 9."
#define ST_NO_REWIND 128  // st(4): the "no-rewind" device numbers, (n + 128)
#define TAG_FILEMARK UINT64_MAX
#define DEFAULT_CAPACITY (1ULL << 30)
#define DEFAULT_MIN_BLOCK 1
#define DEFAULT_MAX_BLOCK 8388608
#define MAX_OPEN 64

// The header of the backing file, field by field: type, name, struct module code. Written
// once here: the struct and tape_medium_layout() are both made from it.
#define HEADER_FIELDS(X)                                                                    \
  X(char, magic[8], "8s")        /* "HVTAPE2\0" */                                          \
  X(uint64_t, blksize, "Q")      /* 0: variable-block mode; else the fixed block size */    \
  X(uint64_t, pos, "Q")          /* offset of the entry under the head */                   \
  X(int64_t, fileno, "q")        /* the driver's drv_file, -1 when unknown */               \
  X(int64_t, blkno, "q")         /* the driver's drv_block, -1 when unknown */              \
  X(uint64_t, end, "Q")          /* offset of the end of recorded data */                   \
  X(uint64_t, used, "Q")         /* data bytes between the beginning of the tape and pos */ \
  X(uint64_t, entry, "Q")        /* entries between the beginning of the tape and pos */    \
  X(uint64_t, flags, "Q")        /* FLAG_* */                                               \
  X(int64_t, eof, "q")           /* the driver's eof state, ST_* below */                   \
  X(int64_t, rw, "q")            /* the driver's rw state, RW_* below */                    \
  X(int64_t, opener, "q")        /* the process that has the device open, 0 when closed */  \
  X(int64_t, accmode, "q")       /* that open's O_RDONLY, O_WRONLY or O_RDWR */             \
  X(int64_t, rewinding, "q")     /* that open is through a rewinding minor */               \
  X(uint64_t, read_pointer, "Q") /* fixed-block mode: bytes of the block before the head    \
                                    that reads have returned; the rest is still buffered */

#define DECLARE_FIELD(type, name, code) type name;
typedef struct {
  HEADER_FIELDS(DECLARE_FIELD)
} header_t;
#define HEADER_SIZE sizeof(header_t)
_Static_assert(sizeof(header_t) == 8 + 14 * 8, "header without padding");

// "name:code name:code ... filemark:TAG": what a reader of the backing file needs.
const char *tape_medium_layout(void);
#define FIELD_TEXT(type, name, code) " " #name ":" code
const char *tape_medium_layout(void)
{
  static char text[512];
  if (!text[0]) {
    snprintf(text, sizeof text, "%s filemark:%llu", HEADER_FIELDS(FIELD_TEXT) + 1,
             (unsigned long long)TAG_FILEMARK);
    char *bracket;  // "magic[8]:8s" -> "magic:8s"
    while ((bracket = strchr(text, '[')) != NULL)
      memmove(bracket, strchr(bracket, ']') + 1, strlen(strchr(bracket, ']') + 1) + 1);
  }
  return text;
}

enum { FLAG_OFFLINE = 1 };

// drivers/scsi/st.h: the eof states and the rw states of a partition.
enum { ST_NOEOF = 0, ST_FM_HIT, ST_FM, ST_EOM_OK, ST_EOM_ERROR, ST_EOD_1, ST_EOD_2, ST_EOD };
enum { RW_IDLE = 0, RW_READING, RW_WRITING };

// A descriptor of the tape. Duplicates of one open share the backing file's state; path_only
// marks an O_PATH open, which never reaches the driver.
typedef struct {
  int fd;
  int used;
  int path_only;
  char backing[PATH_MAX];
} tape_fd_t;

static tape_fd_t fds[MAX_OPEN];

// ---------------------------------------------------------------------------------------
// The C library's own calls, for everything that is not the tape.

#define REAL(name) real_##name
#define DECLARE_REAL(ret, name, ...) static ret (*real_##name)(__VA_ARGS__)
DECLARE_REAL(int, open, const char *, int, ...);
DECLARE_REAL(int, open64, const char *, int, ...);
DECLARE_REAL(int, openat, int, const char *, int, ...);
DECLARE_REAL(int, openat64, int, const char *, int, ...);
DECLARE_REAL(int, __open_2, const char *, int);
DECLARE_REAL(int, __open64_2, const char *, int);
DECLARE_REAL(int, __openat_2, int, const char *, int);
DECLARE_REAL(int, __openat64_2, int, const char *, int);
DECLARE_REAL(int, close, int);
DECLARE_REAL(ssize_t, read, int, void *, size_t);
DECLARE_REAL(ssize_t, __read_chk, int, void *, size_t, size_t);
DECLARE_REAL(ssize_t, write, int, const void *, size_t);
DECLARE_REAL(int, ioctl, int, unsigned long, ...);
DECLARE_REAL(int, stat, const char *, struct stat *);
DECLARE_REAL(int, stat64, const char *, struct stat64 *);
DECLARE_REAL(int, lstat, const char *, struct stat *);
DECLARE_REAL(int, lstat64, const char *, struct stat64 *);
DECLARE_REAL(int, fstat, int, struct stat *);
DECLARE_REAL(int, fstat64, int, struct stat64 *);
DECLARE_REAL(int, fstatat, int, const char *, struct stat *, int);
DECLARE_REAL(int, fstatat64, int, const char *, struct stat64 *, int);
DECLARE_REAL(int, statx, int, const char *, int, unsigned, struct statx *);
DECLARE_REAL(int, dup, int);
DECLARE_REAL(int, dup2, int, int);
DECLARE_REAL(int, dup3, int, int, int);
DECLARE_REAL(int, fcntl, int, int, ...);
DECLARE_REAL(int, fcntl64, int, int, ...);
DECLARE_REAL(off_t, lseek, int, off_t, int);
DECLARE_REAL(off64_t, lseek64, int, off64_t, int);

#define RESOLVE(name)                                   \
  do {                                                  \
    if (!real_##name)                                   \
      *(void **)&real_##name = dlsym(RTLD_NEXT, #name); \
  } while (0)

DECLARE_REAL(int, creat, const char *, mode_t);
DECLARE_REAL(int, creat64, const char *, mode_t);
DECLARE_REAL(FILE *, fopen, const char *, const char *);
DECLARE_REAL(FILE *, fopen64, const char *, const char *);

// ---------------------------------------------------------------------------------------
// Settings and the request log

static const char *setting(const char *name)
{
  const char *v = getenv(name);
  return v && *v ? v : NULL;
}

static unsigned long long number_setting(const char *name, unsigned long long fallback)
{
  const char *v = setting(name);
  return v ? strtoull(v, NULL, 0) : fallback;
}

// A tape block number setting; -1 when unset.
static long long block_setting(const char *name)
{
  const char *v = setting(name);
  return v ? strtoll(v, NULL, 0) : -1;
}

static int tape_minor(void)
{
  return (int)number_setting("HALVORN_TAPE_MINOR", ST_NO_REWIND);
}

// st.c read_block_limits(): the drive's smallest and largest record.
static void block_limits(uint64_t *lo, uint64_t *hi)
{
  *lo = DEFAULT_MIN_BLOCK;
  *hi = DEFAULT_MAX_BLOCK;
  const char *v = setting("HALVORN_TAPE_BLOCK_LIMITS");
  if (v) {
    char *rest;
    *lo = strtoull(v, &rest, 0);
    if (*rest == ',')
      *hi = strtoull(rest + 1, NULL, 0);
  }
}

static const char *errno_name(int e)
{
  switch (e) {
    case ENOMEM: return "ENOMEM";
    case ENOSPC: return "ENOSPC";
    case EINVAL: return "EINVAL";
    case EIO: return "EIO";
    case EBADF: return "EBADF";
    case EBUSY: return "EBUSY";
    case ENOSYS: return "ENOSYS";
    case ENOTDIR: return "ENOTDIR";
    case ENOMEDIUM: return "ENOMEDIUM";
    case EACCES: return "EACCES";
    case EOVERFLOW: return "EOVERFLOW";
    case EMFILE: return "EMFILE";
    default: return "E?";
  }
}

// One line a request; errno is kept for the caller.
static void log_request(const char *op, long long size, long long result, int err)
{
  const char *path = setting("HALVORN_TAPE_LOG");
  if (!path)
    return;
  int saved = errno;
  char line[160];
  int n = result < 0 ? snprintf(line, sizeof line, "%d %s %lld %lld %s\n", (int)getpid(), op, size, result,
                                errno_name(err))
                     : snprintf(line, sizeof line, "%d %s %lld %lld\n", (int)getpid(), op, size, result);
  int fd = (int)syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) {
    syscall(SYS_write, fd, line, (size_t)n);
    syscall(SYS_close, fd);
  }
  errno = saved;
}

// Returns RESULT after logging it; -1 also sets errno to ERR.
static long long answer(const char *op, long long size, long long result, int err)
{
  log_request(op, size, result, err);
  if (result < 0)
    errno = err;
  return result;
}

// True when PATH (relative to the current folder, or to DIRFD when that is AT_FDCWD) names
// the configured device.
static int is_tape_path(int dirfd, const char *path)
{
  const char *want = setting("HALVORN_TAPE_PATH");
  if (!want || !path || !setting("HALVORN_TAPE_FILE"))
    return 0;
  char mine[PATH_MAX], theirs[PATH_MAX], cwd[PATH_MAX];
  if (want[0] != '/' || path[0] != '/') {
    if (!getcwd(cwd, sizeof cwd))
      return 0;
  }
  if (path[0] != '/' && dirfd != AT_FDCWD)
    return 0;
  if (snprintf(mine, sizeof mine, "%s%s%s", want[0] == '/' ? "" : cwd, want[0] == '/' ? "" : "/", want) >=
      (int)sizeof mine)
    return 0;
  if (snprintf(theirs, sizeof theirs, "%s%s%s", path[0] == '/' ? "" : cwd, path[0] == '/' ? "" : "/", path) >=
      (int)sizeof theirs)
    return 0;
  return strcmp(mine, theirs) == 0;
}

static tape_fd_t *tape_of(int fd)
{
  if (fd < 0)
    return NULL;
  for (int i = 0; i < MAX_OPEN; i++)
    if (fds[i].used && fds[i].fd == fd)
      return &fds[i];
  return NULL;
}

static int remember(int fd, int path_only, const char *backing)
{
  for (int i = 0; i < MAX_OPEN; i++)
    if (!fds[i].used) {
      fds[i].fd = fd;
      fds[i].used = 1;
      fds[i].path_only = path_only;
      snprintf(fds[i].backing, sizeof fds[i].backing, "%s", backing);
      return 0;
    }
  return -1;
}

// Whether a drive open (not an O_PATH one) of BACKING is still registered.
static int registered_open(const char *backing)
{
  for (int i = 0; i < MAX_OPEN; i++)
    if (fds[i].used && !fds[i].path_only && strcmp(fds[i].backing, backing) == 0)
      return 1;
  return 0;
}

// Forgets FD; true when it was the last descriptor of the drive's open in this process.
static int forget(int fd)
{
  tape_fd_t *t = tape_of(fd);
  if (!t)
    return 0;
  t->used = 0;
  if (t->path_only)
    return 0;
  return !registered_open(t->backing);
}

// ---------------------------------------------------------------------------------------
// The medium

typedef struct {
  int fd;  // the backing file, locked
  header_t h;
} medium_t;

static int medium_io(medium_t *m, int writing, void *buf, size_t n, uint64_t off)
{
  size_t done = 0;
  while (done < n) {
    long r = syscall(writing ? SYS_pwrite64 : SYS_pread64, m->fd, (char *)buf + done, n - done, off + done);
    if (r <= 0)
      return -1;
    done += (size_t)r;
  }
  return 0;
}

// Opens and locks the backing file, making a blank medium in a new or empty one.
static int medium_open(const char *backing, medium_t *m)
{
  m->fd = (int)syscall(SYS_openat, AT_FDCWD, backing, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (m->fd < 0)
    return -1;
  syscall(SYS_flock, m->fd, LOCK_EX);
  struct stat st;
  if (syscall(SYS_fstat, m->fd, &st) == 0 && st.st_size < (off_t)HEADER_SIZE) {
    memset(&m->h, 0, sizeof m->h);
    memcpy(m->h.magic, "HVTAPE2", 8);
    m->h.blksize = number_setting("HALVORN_TAPE_BLKSIZE", 0);
    m->h.pos = m->h.end = HEADER_SIZE;
    if (medium_io(m, 1, &m->h, sizeof m->h, 0) != 0)
      goto fail;
  }
  if (medium_io(m, 0, &m->h, sizeof m->h, 0) != 0 || memcmp(m->h.magic, "HVTAPE2", 8) != 0)
    goto fail;
  return 0;
fail:
  syscall(SYS_close, m->fd);
  errno = EIO;
  return -1;
}

static void medium_close(medium_t *m)
{
  medium_io(m, 1, &m->h, sizeof m->h, 0);
  syscall(SYS_close, m->fd);
}

static uint64_t tag_at(medium_t *m, uint64_t off)
{
  uint64_t tag = 0;
  medium_io(m, 0, &tag, sizeof tag, off);
  return tag;
}

static uint64_t entry_size(uint64_t tag)
{
  return 16 + (tag == TAG_FILEMARK ? 0 : tag);
}

// The head has gone forward past an entry: st(4) mt_fileno counts the file marks passed,
// mt_blkno the blocks since the last of them.
static void count_passed(medium_t *m, uint64_t tag)
{
  m->h.entry++;
  if (tag == TAG_FILEMARK) {
    if (m->h.fileno >= 0)
      m->h.fileno++;
    m->h.blkno = 0;
  } else {
    m->h.used += tag;
    if (m->h.blkno >= 0)
      m->h.blkno++;
  }
}

// Appends an entry at pos; what followed is gone, as on any tape written in the middle:
// the new end of recorded data is right after it (st(4) MTEOM: one goes to the end of the
// recorded media "for appending files").
static int put_entry(medium_t *m, uint64_t tag, const void *data)
{
  if (medium_io(m, 1, &tag, 8, m->h.pos) != 0)
    return -1;
  if (tag != TAG_FILEMARK && tag && medium_io(m, 1, (void *)data, tag, m->h.pos + 8) != 0)
    return -1;
  if (medium_io(m, 1, &tag, 8, m->h.pos + entry_size(tag) - 8) != 0)
    return -1;
  m->h.pos += entry_size(tag);
  m->h.end = m->h.pos;
  syscall(SYS_ftruncate, m->fd, m->h.end);
  count_passed(m, tag);
  return 0;
}

static void rewind_medium(medium_t *m)
{
  m->h.pos = HEADER_SIZE;
  m->h.fileno = m->h.blkno = 0;
  m->h.used = m->h.entry = 0;
  m->h.eof = ST_NOEOF;
}

// Moves forward over the entry under the head; returns its tag.
static uint64_t step_forward(medium_t *m)
{
  uint64_t tag = tag_at(m, m->h.pos);
  m->h.pos += entry_size(tag);
  count_passed(m, tag);
  return tag;
}

// Moves back over the entry before the head; returns its tag.
static uint64_t step_back(medium_t *m)
{
  uint64_t tag = tag_at(m, m->h.pos - 8);
  m->h.pos -= entry_size(tag);
  m->h.entry--;
  if (tag == TAG_FILEMARK) {
    if (m->h.fileno > 0)
      m->h.fileno--;
    m->h.blkno = -1;
  } else {
    m->h.used -= tag;
    if (m->h.blkno > 0)
      m->h.blkno--;
  }
  return tag;
}

// st.c st_int_ioctl(MTWEOF) and st_flush(): one file mark at the head; the file number
// goes up, the block number is 0, and the drive no longer writes.
static int write_filemark(medium_t *m)
{
  if (put_entry(m, TAG_FILEMARK, NULL) != 0)
    return EIO;
  m->h.eof = ST_NOEOF;
  m->h.rw = RW_IDLE;
  return 0;
}

// st.c flush_buffer(): before the head moves or writes, the driver drops what read-ahead
// left in its buffer and spaces back over the blocks no read has touched. This library reads
// no block ahead, so only the part of a block that a read has begun is dropped; that block
// counts as read, as in the driver.
static void drop_read_ahead(medium_t *m)
{
  m->h.read_pointer = 0;
}

// ---------------------------------------------------------------------------------------
// Open and close

// True while process PID exists (emulator: the kernel would have closed its descriptors
// when it ended).
static int alive(pid_t pid)
{
  return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

// The driver's close: st.c st_flush(). After a write (rw == ST_WRITING) it writes one file
// mark (st.rst "By default the driver writes one filemark when the device is closed after
// writing"), after which the eof state is ST_FM; a failure there is what close returns.
// With BSD semantics (st.rst "BSD and Sys V Semantics", the default) a reading close leaves
// the tape where it is. An auto-rewind minor then rewinds (st(4) "Devices ... are rewound
// on close"). st.c st_release(): the device is free again. Returns 0 or an error number.
static int release_open(medium_t *m)
{
  int err = 0;
  if (m->h.rw == RW_WRITING) {
    if (number_setting("HALVORN_TAPE_CLOSE_ERROR", 0) == 1) {
      err = EIO;  // "Error on write filemark."
    } else {
      err = write_filemark(m);
      if (!err)
        m->h.eof = ST_FM;
    }
    log_request("close-filemark", 1, err ? -1 : 0, err);
  }
  drop_read_ahead(m);
  if (m->h.rewinding) {
    rewind_medium(m);
    log_request("close-rewind", 0, 0, 0);
  }
  m->h.rw = RW_IDLE;
  m->h.opener = 0;
  return err;
}

static int tape_release(const char *backing)
{
  medium_t m;
  if (medium_open(backing, &m) != 0)
    return EIO;
  int err = 0;
  if (m.h.opener == getpid())
    err = release_open(&m);
  medium_close(&m);
  return err;
}

// st.c st_open(). An O_PATH open does not call the driver: it opens nothing and is never
// busy; O_DIRECTORY fails on a character device with ENOTDIR (cp probes its target so).
static int tape_open(int flags)
{
  const char *backing = setting("HALVORN_TAPE_FILE");
  int acc = flags & O_ACCMODE;
  RESOLVE(open);
  if (flags & O_DIRECTORY)
    return (int)answer("open", acc, -1, ENOTDIR);
  if (flags & O_PATH) {
    int fd = REAL(open)("/dev/null", O_PATH | (flags & O_CLOEXEC));
    if (fd >= 0 && remember(fd, 1, backing) != 0) {
      syscall(SYS_close, fd);
      return (int)answer("open", acc, -1, EMFILE);
    }
    return fd;
  }
  medium_t m;
  if (medium_open(backing, &m) != 0)
    return (int)answer("open", acc, -1, EIO);
  if (m.h.opener) {
    // st_open(): "if (STp->in_use) ... return (-EBUSY)", for this process as for others.
    if (alive((pid_t)m.h.opener) && ((pid_t)m.h.opener != getpid() || registered_open(backing))) {
      medium_close(&m);
      return (int)answer("open", acc, -1, EBUSY);
    }
    release_open(&m);  // its process ended without closing it: the kernel closed it then
  }
  // st_open(): without O_NONBLOCK a drive without a tape fails the open (ENOMEDIUM).
  if ((m.h.flags & FLAG_OFFLINE) && !(flags & O_NONBLOCK)) {
    medium_close(&m);
    return (int)answer("open", acc, -1, ENOMEDIUM);
  }
  m.h.opener = getpid();
  m.h.accmode = acc;
  // st(4): devices opened through a principal (auto-rewind) minor number n are rewound
  // on close; those through n + 128 are not.
  m.h.rewinding = !(tape_minor() & ST_NO_REWIND);
  m.h.rw = RW_IDLE;
  drop_read_ahead(&m);
  // The descriptor handed out refers to the backing file only by O_PATH: a call that does
  // not come through here (pread, mmap, sendfile) fails on it rather than reading the file.
  medium_close(&m);
  int fd = REAL(open)(backing, O_PATH | (flags & O_CLOEXEC));
  if (fd < 0 || remember(fd, 0, backing) != 0) {
    if (fd >= 0)
      syscall(SYS_close, fd);
    tape_release(backing);
    return (int)answer("open", acc, -1, EMFILE);
  }
  return (int)answer("open", acc, fd, 0);
}

// ---------------------------------------------------------------------------------------
// Data transfer

static int open_for(medium_t *m, const char *op, long long n, const char *backing)
{
  if (medium_open(backing, m) != 0)
    return (int)answer(op, n, -1, EIO);
  return 0;
}

// st.c rw_checks(): in variable-block mode a record outside the drive's block limits is
// refused before anything moves.
static int outside_limits(medium_t *m, size_t n)
{
  uint64_t lo, hi;
  block_limits(&lo, &hi);
  return m->h.blksize == 0 && hi > 0 && (n < lo || n > hi);
}

// The early-warning point, in data bytes from the beginning of the tape.
static uint64_t early_warning(uint64_t capacity)
{
  uint64_t room = number_setting("HALVORN_TAPE_EARLY_WARNING", capacity / 32);
  return room < capacity ? capacity - room : 0;
}

// One record at the head, as st.c st_write() writes it; returns 0 or an error number. A
// medium error writes nothing and leaves the block number unknown ("drv_block = (-1)").
static int write_record(medium_t *m, const void *data, uint64_t len)
{
  if ((long long)m->h.entry == block_setting("HALVORN_TAPE_WRITE_ERROR")) {
    m->h.blkno = -1;
    return EIO;
  }
  return put_entry(m, len, data) == 0 ? 0 : EIO;
}

// st.c st_write(). Variable-block mode: "one tape block is written for each write call and
// the byte count determines the size of the corresponding tape block" (st(4)). Fixed-block
// mode: "the write byte count must be a multiple of the tape block size" (EINVAL), and each
// block of the request is one tape block.
// st.rst "EOM Behaviour When Writing": "When the end of medium early warning is encountered,
// the current write is finished and the number of bytes is returned. The next write returns
// -1 and errno is set to ENOSPC. ... the next write is allowed to proceed and, if
// successful, the number of bytes is returned. After this, -1 and the number of bytes are
// alternately returned until the physical end of medium": st_write()'s ST_EOM_OK and
// ST_EOD_1. At the physical end a record that does not fit is not written (ENOSPC); in
// fixed-block mode the blocks that fit are, and the count says how many.
static ssize_t tape_write(tape_fd_t *t, const void *buf, size_t n)
{
  medium_t m;
  if (t->path_only)
    return answer("write", (long long)n, -1, EBADF);
  if (open_for(&m, "write", (long long)n, t->backing))
    return -1;
  ssize_t result = -1;
  int err = 0;
  uint64_t capacity = number_setting("HALVORN_TAPE_CAPACITY", DEFAULT_CAPACITY);
  if (m.h.accmode == O_RDONLY) {
    err = EBADF;  // the descriptor is not open for writing: the kernel refuses, not st
  } else if (m.h.flags & FLAG_OFFLINE) {
    err = EIO;
  } else if (n == 0) {
    result = 0;
  } else if (outside_limits(&m, n) || (m.h.blksize && n % m.h.blksize != 0)) {
    err = EINVAL;
  } else {
    drop_read_ahead(&m);
    m.h.rw = RW_WRITING;
    if (m.h.eof == ST_EOM_OK) {
      m.h.eof = ST_EOD_1;  // "allow next write"
      err = ENOSPC;
    } else if (m.h.eof == ST_EOM_ERROR) {
      err = EIO;
    } else {
      uint64_t rec = m.h.blksize ? m.h.blksize : n;
      size_t done = 0;
      while (done < n && !err) {
        if (m.h.used + rec > capacity) {
          err = ENOSPC;  // the physical end: VOLUME OVERFLOW
          m.h.eof = ST_EOM_OK;
        } else {
          err = write_record(&m, (const char *)buf + done, rec);
          if (!err)
            done += rec;
        }
      }
      if (done && err == ENOSPC)
        err = 0;  // fixed-block mode: the blocks that fitted
      if (!err) {
        result = (ssize_t)done;
        // Past the early warning every write ends with the drive's EOM: ST_EOM_OK.
        if (done < n || m.h.used > early_warning(capacity) || m.h.eof == ST_EOD_1)
          m.h.eof = ST_EOM_OK;
        else
          m.h.eof = ST_NOEOF;
      }
    }
  }
  medium_close(&m);
  return answer("write", (long long)n, result, err);
}

// The end of recorded data under the head, as st.c read_tape() meets it (BLANK CHECK): right
// after a file mark was crossed (ST_FM) it is "Zero returned for first BLANK CHECK after
// EOF" and the state becomes ST_EOD; anywhere else, on a blank tape, after MTEOM, and in a
// later open (the state stays with the drive), EIO. st(4): "The end of recorded data is
// signaled by returning zero bytes for two consecutive read calls. The third read returns
// an error."
static int read_blank(medium_t *m)
{
  m->h.blkno = -1;
  if (m->h.eof == ST_FM) {
    m->h.eof = ST_EOD;
    return 0;
  }
  return EIO;
}

// One record under the head into BUF (at most N bytes of it); returns the bytes or -1 and an
// error number. A medium error passes the record and loses the block number.
static long long read_record(medium_t *m, char *buf, size_t n, int *err)
{
  uint64_t len = tag_at(m, m->h.pos);
  if ((long long)m->h.entry == block_setting("HALVORN_TAPE_READ_ERROR")) {
    step_forward(m);
    m->h.blkno = -1;
    *err = EIO;
    return -1;
  }
  size_t take = len < n ? (size_t)len : n;
  if (medium_io(m, 0, buf, take, m->h.pos + 8) != 0) {
    *err = EIO;
    return -1;
  }
  step_forward(m);
  return (long long)take;
}

// st.c st_read(). Variable-block mode (st(4) "Data transfer"): "If the byte count is larger
// than the next block on tape, the driver returns the data and the function returns the
// actual block size. If the block size is larger than the byte count, an error is returned"
// (ENOMEM; read_tape() has passed that block). A file mark: st_read() returns 0 and the eof
// state is ST_FM; "The following read returns data from the next file."
// Fixed-block mode with the driver's read-ahead (ST_READ_AHEAD, on by default): st(4) "In
// fixed-block mode the read byte counts can be arbitrary if buffering is enabled"; what a
// read leaves of a block is returned by the next. A read that meets a file mark after some
// blocks returns them; the next returns 0.
static ssize_t tape_read(tape_fd_t *t, void *buf, size_t n)
{
  medium_t m;
  if (t->path_only)
    return answer("read", (long long)n, -1, EBADF);
  if (open_for(&m, "read", (long long)n, t->backing))
    return -1;
  long long total = 0;
  int err = 0;
  if (m.h.accmode == O_WRONLY) {
    err = EBADF;
  } else if (m.h.flags & FLAG_OFFLINE) {
    err = EIO;
  } else if (n == 0) {
  } else if (outside_limits(&m, n)) {
    err = EINVAL;
  } else if (m.h.eof >= ST_EOD_1 && !m.h.read_pointer) {
    // st_read(): with nothing buffered, the states from ST_EOD_1 on give 0 until ST_EOD,
    // then "EOM or Blank Check" (EIO).
    if (m.h.rw == RW_WRITING)
      m.h.rw = RW_READING;
    if (m.h.eof < ST_EOD)
      m.h.eof++;
    else
      err = EIO;
  } else {
    m.h.rw = RW_READING;  // flush_buffer() first: nothing is buffered for writing here
    char *out = buf;
    uint64_t bs = m.h.blksize;
    if (bs && m.h.read_pointer) {  // the rest of the block a read began
      uint64_t rest = bs - m.h.read_pointer;
      size_t take = rest < n ? (size_t)rest : n;
      uint64_t at = m.h.pos - entry_size(bs) + 8 + m.h.read_pointer;
      if (medium_io(&m, 0, out, take, at) != 0)
        err = EIO;
      total += (long long)take;
      m.h.read_pointer = (m.h.read_pointer + take) % bs;
    }
    while (!err && (size_t)total < n) {
      if (m.h.pos >= m.h.end) {
        if (!total)
          err = read_blank(&m);
        break;
      }
      uint64_t tag = tag_at(&m, m.h.pos);
      if (tag == TAG_FILEMARK) {
        if (!total) {
          step_forward(&m);
          m.h.eof = ST_FM;
        }
        break;
      }
      if (!bs) {
        if (tag > n) {  // "Failed to read %d byte block with %d byte transfer."
          step_forward(&m);
          err = ENOMEM;
        } else {
          total = read_record(&m, out, n, &err);
        }
        break;
      }
      if (tag != bs) {  // a record of another length: "Incorrect block size."
        if (!total)
          err = EIO;
        break;
      }
      long long got = read_record(&m, out + total, n - (size_t)total, &err);
      if (got < 0)
        break;
      total += got;
      if ((uint64_t)got < bs)
        m.h.read_pointer = (uint64_t)got;
    }
    if (total > 0 && m.h.eof == ST_FM)
      m.h.eof = ST_NOEOF;
  }
  medium_close(&m);
  return answer("read", (long long)n, err ? -1 : total, err);
}

// ---------------------------------------------------------------------------------------
// Ioctls

static const char *op_name(int op)
{
  switch (op) {
    case MTREW: return "MTREW";
    case MTWEOF: return "MTWEOF";
    case MTSETBLK: return "MTSETBLK";
    case MTFSF: return "MTFSF";
    case MTBSF: return "MTBSF";
    case MTEOM: return "MTEOM";
    case MTOFFL: return "MTOFFL";
    case MTLOAD: return "MTLOAD";
    case MTNOP: return "MTNOP";
    case MTSETDRVBUFFER: return "MTSETDRVBUFFER";
    default: return "MTIOCTOP";
  }
}

// st.c st_int_ioctl(MTFSF): forward over COUNT file marks. The drive stops at the end of
// recorded data (BLANK CHECK): EIO, the file number as far as it got, the block number
// unknown, the eof state ST_EOD.
static int space_forward(medium_t *m, int count)
{
  for (int passed = 0; passed < count;) {
    if (m->h.pos >= m->h.end) {
      m->h.blkno = -1;
      m->h.eof = ST_EOD;
      return EIO;
    }
    if (step_forward(m) == TAG_FILEMARK)
      passed++;
  }
  m->h.eof = ST_FM;
  return 0;
}

// MTIOCTOP through st.c st_ioctl() and st_int_ioctl(); returns 0 or an error number.
static int tape_op(medium_t *m, const struct mtop *op)
{
  int count = op->mt_count;
  int code = op->mt_op;
  if ((m->h.flags & FLAG_OFFLINE) && code != MTLOAD && code != MTNOP)
    return EIO;
  // st_ioctl(): flush_buffer() first; then, when the last operation was a write, "If
  // rewind, offline, bsf, or seek is done and previous tape operation was write, a filemark
  // is written before moving tape" (st.rst), and MTBSF spaces over it too.
  drop_read_ahead(m);
  if (m->h.rw == RW_WRITING && (code == MTREW || code == MTOFFL || code == MTBSF)) {
    if (write_filemark(m) != 0)
      return EIO;
    log_request("MTWEOF", 1, 0, 0);
    if (code == MTBSF)
      count++;
  }
  // "Prevent automatic WEOF and fsf": all but these end the writing.
  if (code != MTNOP && code != MTSETBLK && code != MTSETDRVBUFFER)
    m->h.rw = RW_IDLE;
  switch (code) {
    case MTREW:  // st(4) "MTREW Rewind."
      rewind_medium(m);
      return 0;
    case MTOFFL:  // st(4) "MTOFFL Rewind and put the drive off line."
      rewind_medium(m);
      m->h.flags |= FLAG_OFFLINE;
      return 0;
    case MTLOAD:  // st(4) "MTLOAD Execute the SCSI load command": the medium is in place.
      m->h.flags &= ~(uint64_t)FLAG_OFFLINE;
      rewind_medium(m);
      return 0;
    case MTNOP:  // st_int_ioctl(): "No op on tape."
      return 0;
    case MTSETDRVBUFFER:  // st(4): the driver's options; none of them is modelled.
      return 0;
    case MTWEOF:  // st(4) "MTWEOF Write mt_count filemarks."; st_int_ioctl(): EACCES
                  // when the tape is write protected (opened read-only).
      if (m->h.accmode == O_RDONLY)
        return EACCES;
      if (count < 0)
        return EINVAL;
      for (int i = 0; i < count; i++)
        if (write_filemark(m) != 0)
          return EIO;
      return 0;
    case MTSETBLK: {  // st(4) "Set the drive's block length ... A block length of zero sets
                      // the drive to variable block size mode."; st_int_ioctl(): "Illegal
                      // block size." outside the block limits (EINVAL).
      uint64_t lo, hi, size = (uint64_t)count & MT_ST_BLKSIZE_MASK;
      block_limits(&lo, &hi);
      if (count < 0 || (size && hi > 0 && (size < lo || size > hi)))
        return EINVAL;
      m->h.blksize = size;
      return 0;
    }
    case MTFSF:  // st(4) "MTFSF Forward space over mt_count filemarks."
      return space_forward(m, count);
    case MTBSF:  // st(4) "MTBSF Backward space over mt_count filemarks", stopping on the
                 // beginning-of-tape side of the last one; mt_blkno becomes -1 ("unknown
                 // (e.g., after MTBSF ...)"). Reaching the beginning first: EIO, at block 0.
      m->h.eof = ST_NOEOF;
      for (int passed = 0; passed < count;) {
        if (m->h.pos <= HEADER_SIZE) {
          rewind_medium(m);
          return EIO;
        }
        if (step_back(m) == TAG_FILEMARK)
          passed++;
      }
      m->h.blkno = -1;
      return 0;
    case MTEOM:  // st(4) "MTEOM Go to the end of the recorded media (for appending files)";
                 // st_int_ioctl(): without fast_mteom it spaces forward over files until the
                 // drive meets the end (so the file number is known, the block number is
                 // not) and the eof state is ST_EOD.
      space_forward(m, INT_MAX);
      return 0;
    default:  // st(4): "Not all drives support all operations. The driver returns an EIO
              // error if the drive rejects an operation."
      return EIO;
  }
}

// MTIOCGET, st.c st_ioctl(): st(4) "MTIOCGET — get status" and <linux/mtio.h>.
static void tape_status(medium_t *m, struct mtget *g)
{
  memset(g, 0, sizeof *g);
  g->mt_type = MT_ISSCSI2;  // "the current driver reports only ... MT_ISSCSI2"
  g->mt_resid = 0;          // "the current tape partition number"
  // "block size (in the low 24 bits) and density (in the high 8 bits)"
  g->mt_dsreg = (long)((m->h.blksize << MT_ST_BLKSIZE_SHIFT) & MT_ST_BLKSIZE_MASK);
  g->mt_fileno = (int)m->h.fileno;
  g->mt_blkno = (int)m->h.blkno;
  // While reading in fixed-block mode, the blocks in the driver's buffer are not yet read.
  if (m->h.blksize && g->mt_blkno >= 0 && m->h.rw == RW_READING && m->h.read_pointer)
    g->mt_blkno -= 1;
  long gstat = 0;
  if (g->mt_blkno == 0)
    gstat |= g->mt_fileno == 0 ? GMT_BOT(~0L) : GMT_EOF(~0L);
  if (m->h.eof == ST_EOM_OK || m->h.eof == ST_EOM_ERROR)
    gstat |= GMT_EOT(~0L);
  else if (m->h.eof >= ST_EOM_OK)
    gstat |= GMT_EOD(~0L);
  if (m->h.flags & FLAG_OFFLINE)
    gstat |= GMT_DR_OPEN(~0L);  // "The drive does not have a tape in place."
  else
    gstat |= GMT_ONLINE(~0L);   // "found the drive with a tape in place and ready"
  gstat |= GMT_IM_REP_EN(~0L);  // asynchronous writes are on by default (ST_ASYNC_WRITES)
  g->mt_gstat = gstat;
}

static int tape_ioctl(tape_fd_t *t, unsigned long request, void *arg)
{
  medium_t m;
  if (t->path_only)
    return (int)answer("ioctl", (long long)request, -1, EBADF);
  if (request == MTIOCTOP) {
    struct mtop *op = arg;
    const char *name = op_name(op->mt_op);
    if (open_for(&m, name, op->mt_count, t->backing))
      return -1;
    int err = tape_op(&m, op);
    medium_close(&m);
    return (int)answer(name, op->mt_count, err ? -1 : 0, err);
  }
  if (request == MTIOCGET || request == MTIOCPOS) {
    const char *name = request == MTIOCGET ? "MTIOCGET" : "MTIOCPOS";
    if (open_for(&m, name, 0, t->backing))
      return -1;
    if (request == MTIOCGET)
      tape_status(&m, arg);
    else  // "the drive's notion of the current tape block number": records and file marks
      ((struct mtpos *)arg)->mt_blkno = (long)m.h.entry;
    medium_close(&m);
    return (int)answer(name, 0, 0, 0);
  }
  // st(4): "ENOSYS Unknown ioctl(2)."
  return (int)answer("ioctl", (long long)request, -1, ENOSYS);
}

// ---------------------------------------------------------------------------------------
// stat: st(4) "The st driver uses major device number 9", a character device ("There is no
// corresponding block device"), minor n or n + 128 ("no-rewind").

static void fill_stat(struct stat *st)
{
  memset(st, 0, sizeof *st);
  st->st_mode = S_IFCHR | 0660;
  st->st_rdev = makedev(ST_MAJOR, tape_minor());
  st->st_nlink = 1;
  st->st_uid = geteuid();
  st->st_gid = getegid();
  st->st_blksize = 4096;
  st->st_dev = makedev(0, 5);  // the devtmpfs's (emulator)
  st->st_ino = 1000 + (ino_t)tape_minor();
}

static int answer_stat(const char *op, struct stat *st)
{
  fill_stat(st);
  return (int)answer(op, 0, 0, 0);
}

static void fill_statx(struct statx *sx)
{
  struct stat st;
  fill_stat(&st);
  memset(sx, 0, sizeof *sx);
  sx->stx_mask = STATX_BASIC_STATS;
  sx->stx_blksize = (uint32_t)st.st_blksize;
  sx->stx_nlink = (uint32_t)st.st_nlink;
  sx->stx_uid = st.st_uid;
  sx->stx_gid = st.st_gid;
  sx->stx_mode = (uint16_t)st.st_mode;
  sx->stx_ino = st.st_ino;
  sx->stx_rdev_major = ST_MAJOR;
  sx->stx_rdev_minor = (uint32_t)tape_minor();
  sx->stx_dev_major = major(st.st_dev);
  sx->stx_dev_minor = minor(st.st_dev);
}

// ---------------------------------------------------------------------------------------
// The interposed calls

#define OPEN_MODE(flags, mode)                                       \
  do {                                                               \
    if (((flags)&O_CREAT) || ((flags)&__O_TMPFILE) == __O_TMPFILE) { \
      va_list ap;                                                    \
      va_start(ap, flags);                                           \
      mode = va_arg(ap, mode_t);                                     \
      va_end(ap);                                                    \
    }                                                                \
  } while (0)

// Each of the C library's open calls: the tape's path opens the tape, any other goes on.
#define OPEN_CALL(name)                      \
  int name(const char *path, int flags, ...) \
  {                                          \
    mode_t mode = 0;                         \
    OPEN_MODE(flags, mode);                  \
    if (is_tape_path(AT_FDCWD, path))        \
      return tape_open(flags);               \
    RESOLVE(name);                           \
    return REAL(name)(path, flags, mode);    \
  }
#define OPENAT_CALL(name)                               \
  int name(int dirfd, const char *path, int flags, ...) \
  {                                                     \
    mode_t mode = 0;                                    \
    OPEN_MODE(flags, mode);                             \
    if (is_tape_path(dirfd, path))                      \
      return tape_open(flags);                          \
    RESOLVE(name);                                      \
    return REAL(name)(dirfd, path, flags, mode);        \
  }
#define CHECKED_OPEN_CALL(name)         \
  int name(const char *path, int flags) \
  {                                     \
    if (is_tape_path(AT_FDCWD, path))   \
      return tape_open(flags);          \
    RESOLVE(name);                      \
    return REAL(name)(path, flags);     \
  }
#define CHECKED_OPENAT_CALL(name)                  \
  int name(int dirfd, const char *path, int flags) \
  {                                                \
    if (is_tape_path(dirfd, path))                 \
      return tape_open(flags);                     \
    RESOLVE(name);                                 \
    return REAL(name)(dirfd, path, flags);         \
  }
// creat(2) is open with O_CREAT | O_WRONLY | O_TRUNC; on a device O_TRUNC does nothing.
#define CREAT_CALL(name)                              \
  int name(const char *path, mode_t mode)             \
  {                                                   \
    if (is_tape_path(AT_FDCWD, path))                 \
      return tape_open(O_CREAT | O_WRONLY | O_TRUNC); \
    RESOLVE(name);                                    \
    return REAL(name)(path, mode);                    \
  }
OPEN_CALL(open)
OPEN_CALL(open64)
OPENAT_CALL(openat)
OPENAT_CALL(openat64)
CHECKED_OPEN_CALL(__open_2)
CHECKED_OPEN_CALL(__open64_2)
CHECKED_OPENAT_CALL(__openat_2)
CHECKED_OPENAT_CALL(__openat64_2)
CREAT_CALL(creat)
CREAT_CALL(creat64)

int close(int fd)
{
  RESOLVE(close);
  tape_fd_t *t = tape_of(fd);
  if (t) {
    char backing[PATH_MAX];
    snprintf(backing, sizeof backing, "%s", t->backing);
    int path_only = t->path_only;
    int last = forget(fd);
    int r = REAL(close)(fd);
    if (path_only)
      return r;
    int err = last ? tape_release(backing) : 0;
    if (r == 0 && err)
      r = -1;
    return (int)answer("close", 0, r, r < 0 ? (err ? err : errno) : 0);
  }
  return REAL(close)(fd);
}

ssize_t read(int fd, void *buf, size_t n)
{
  tape_fd_t *t = tape_of(fd);
  if (t)
    return tape_read(t, buf, n);
  RESOLVE(read);
  return REAL(read)(fd, buf, n);
}

ssize_t __read_chk(int fd, void *buf, size_t n, size_t buflen)
{
  tape_fd_t *t = tape_of(fd);
  if (t) {
    if (n > buflen)
      abort();  // what the checked read does with a buffer too small
    return tape_read(t, buf, n);
  }
  RESOLVE(__read_chk);
  return REAL(__read_chk)(fd, buf, n, buflen);
}

ssize_t write(int fd, const void *buf, size_t n)
{
  tape_fd_t *t = tape_of(fd);
  if (t)
    return tape_write(t, buf, n);
  RESOLVE(write);
  return REAL(write)(fd, buf, n);
}

int ioctl(int fd, unsigned long request, ...)
{
  va_list ap;
  va_start(ap, request);
  void *arg = va_arg(ap, void *);
  va_end(ap);
  tape_fd_t *t = tape_of(fd);
  if (t)
    return tape_ioctl(t, request, arg);
  RESOLVE(ioctl);
  return REAL(ioctl)(fd, request, arg);
}

// stdio: a stream of the tape reads and writes through the calls above, with the buffer of
// 4096 bytes (st_blksize, below BUFSIZ) that the C library gives a stream on a device.
static ssize_t stream_read(void *cookie, char *buf, size_t n)
{
  return read((int)(intptr_t)cookie, buf, n);
}
static ssize_t stream_write(void *cookie, const char *buf, size_t n)
{
  ssize_t r = write((int)(intptr_t)cookie, buf, n);
  return r < 0 ? 0 : r;  // a cookie's write reports an error as 0
}
static int stream_close(void *cookie)
{
  return close((int)(intptr_t)cookie);
}

static FILE *tape_stream(const char *mode)
{
  int flags = strchr(mode, '+') ? O_RDWR : mode[0] == 'r' ? O_RDONLY : O_WRONLY;
  if (mode[0] != 'r')
    flags |= O_CREAT | (mode[0] == 'a' ? O_APPEND : O_TRUNC);
  if (strchr(mode, 'e'))
    flags |= O_CLOEXEC;
  int fd = tape_open(flags);
  if (fd < 0)
    return NULL;
  cookie_io_functions_t io = {stream_read, stream_write, NULL, stream_close};
  FILE *f = fopencookie((void *)(intptr_t)fd, mode, io);
  if (!f) {
    close(fd);
    return NULL;
  }
  setvbuf(f, NULL, _IOFBF, 4096);
  return f;
}

#define FOPEN_CALL(name)                         \
  FILE *name(const char *path, const char *mode) \
  {                                              \
    if (is_tape_path(AT_FDCWD, path))            \
      return tape_stream(mode);                  \
    RESOLVE(name);                               \
    return REAL(name)(path, mode);               \
  }
FOPEN_CALL(fopen)
FOPEN_CALL(fopen64)

// The stat calls by path and by descriptor; struct stat64 is struct stat on x86-64.
#define PATH_STAT_CALL(name, type, op)           \
  int name(const char *path, type *st)           \
  {                                              \
    if (is_tape_path(AT_FDCWD, path))            \
      return answer_stat(op, (struct stat *)st); \
    RESOLVE(name);                               \
    return REAL(name)(path, st);                 \
  }
#define FD_STAT_CALL(name, type)                      \
  int name(int fd, type *st)                          \
  {                                                   \
    if (tape_of(fd))                                  \
      return answer_stat("fstat", (struct stat *)st); \
    RESOLVE(name);                                    \
    return REAL(name)(fd, st);                        \
  }
PATH_STAT_CALL(stat, struct stat, "stat")
PATH_STAT_CALL(stat64, struct stat64, "stat")
PATH_STAT_CALL(lstat, struct stat, "lstat")
PATH_STAT_CALL(lstat64, struct stat64, "lstat")
FD_STAT_CALL(fstat, struct stat)
FD_STAT_CALL(fstat64, struct stat64)

static int is_tape_at(int dirfd, const char *path, int flags)
{
  if ((flags & AT_EMPTY_PATH) && path && !*path)
    return tape_of(dirfd) != NULL;
  return is_tape_path(dirfd, path);
}

#define AT_STAT_CALL(name, type)                             \
  int name(int dirfd, const char *path, type *st, int flags) \
  {                                                          \
    if (is_tape_at(dirfd, path, flags))                      \
      return answer_stat("fstatat", (struct stat *)st);      \
    RESOLVE(name);                                           \
    return REAL(name)(dirfd, path, st, flags);               \
  }
AT_STAT_CALL(fstatat, struct stat)
AT_STAT_CALL(fstatat64, struct stat64)

int statx(int dirfd, const char *path, int flags, unsigned mask, struct statx *sx)
{
  if (is_tape_at(dirfd, path, flags)) {
    fill_statx(sx);
    return (int)answer("statx", 0, 0, 0);
  }
  RESOLVE(statx);
  return REAL(statx)(dirfd, path, flags, mask, sx);
}

// Duplicates share the open, as they share an open file description.
static int duplicated(int from, int fd)
{
  tape_fd_t *t = tape_of(from);
  if (fd >= 0 && t && fd != from)
    remember(fd, t->path_only, t->backing);
  return fd;
}

int dup(int fd)
{
  RESOLVE(dup);
  return duplicated(fd, REAL(dup)(fd));
}

// dup2 and dup3 close TO first: when it was the last descriptor of the tape's open, the
// drive is closed.
static int dup_onto(int fd, int to, int flags, int three)
{
  char backing[PATH_MAX] = "";
  tape_fd_t *old = fd != to ? tape_of(to) : NULL;
  if (old)
    snprintf(backing, sizeof backing, "%s", old->backing);
  int last = old ? forget(to) : 0;
  int r;
  if (three) {
    RESOLVE(dup3);
    r = REAL(dup3)(fd, to, flags);
  } else {
    RESOLVE(dup2);
    r = REAL(dup2)(fd, to);
  }
  if (last)
    tape_release(backing);
  return duplicated(fd, r);
}

int dup2(int fd, int to)
{
  return dup_onto(fd, to, 0, 0);
}

int dup3(int fd, int to, int flags)
{
  return dup_onto(fd, to, flags, 1);
}

static int tape_fcntl(int (*real)(int, int, ...), int fd, int cmd, void *arg)
{
  tape_fd_t *t = tape_of(fd);
  if (t && !t->path_only && cmd == F_GETFL) {
    medium_t m;
    if (medium_open(t->backing, &m) != 0)
      return -1;
    int acc = (int)m.h.accmode;
    medium_close(&m);
    return acc;
  }
  if (t && !t->path_only && cmd == F_SETFL)
    return 0;
  int r = real(fd, cmd, arg);
  if (t && (cmd == F_DUPFD || cmd == F_DUPFD_CLOEXEC))
    duplicated(fd, r);
  return r;
}

#define FCNTL_CALL(name)                         \
  int name(int fd, int cmd, ...)                 \
  {                                              \
    va_list ap;                                  \
    va_start(ap, cmd);                           \
    void *arg = va_arg(ap, void *);              \
    va_end(ap);                                  \
    RESOLVE(name);                               \
    return tape_fcntl(REAL(name), fd, cmd, arg); \
  }
FCNTL_CALL(fcntl)
FCNTL_CALL(fcntl64)

// st.c st_fops: ".llseek = noop_llseek": a seek succeeds and moves nothing.
off_t lseek(int fd, off_t off, int whence)
{
  if (tape_of(fd))
    return (off_t)answer("lseek", off, 0, 0);
  RESOLVE(lseek);
  return REAL(lseek)(fd, off, whence);
}

off64_t lseek64(int fd, off64_t off, int whence)
{
  if (tape_of(fd))
    return (off64_t)answer("lseek", off, 0, 0);
  RESOLVE(lseek64);
  return REAL(lseek64)(fd, off, whence);
}

// ---------------------------------------------------------------------------------------
// A process's start and end

// After exec: descriptors of the backing file that the process inherited (shell
// redirection) are the tape again.
__attribute__((constructor)) static void adopt_inherited(void)
{
  const char *backing = setting("HALVORN_TAPE_FILE");
  struct stat want, st;
  if (!backing || syscall(SYS_newfstatat, AT_FDCWD, backing, &want, 0) != 0)
    return;
  DIR *d = opendir("/proc/self/fd");
  if (!d)
    return;
  int mine = dirfd(d);
  struct dirent *e;
  while ((e = readdir(d)) != NULL) {
    int fd = atoi(e->d_name);
    if (e->d_name[0] < '0' || e->d_name[0] > '9' || fd == mine)
      continue;
    RESOLVE(fcntl);
    int fl = REAL(fcntl)(fd, F_GETFL);
    if (fl < 0 || !(fl & O_PATH) || syscall(SYS_fstat, fd, &st) != 0)
      continue;
    if (st.st_dev == want.st_dev && st.st_ino == want.st_ino)
      remember(fd, 0, backing);
  }
  closedir(d);
}

// At the end of a process the kernel closes its descriptors: the drive's open that this
// process made is closed as close(2) would.
__attribute__((destructor)) static void close_at_exit(void)
{
  for (int i = 0; i < MAX_OPEN; i++)
    if (fds[i].used && !fds[i].path_only) {
      char backing[PATH_MAX];
      snprintf(backing, sizeof backing, "%s", fds[i].backing);
      for (int j = i; j < MAX_OPEN; j++)
        if (fds[j].used && strcmp(fds[j].backing, backing) == 0)
          fds[j].used = 0;
      tape_release(backing);
    }
}
