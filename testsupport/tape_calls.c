// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
//
// A SCSI tape on the Linux st driver, for the tests: preloaded (LD_PRELOAD), it makes one
// path behave as a tape device whose medium is kept in a backing file. This kernel has
// neither st nor a way to build character devices in user space, so the tape code of
// bench_in, bench_out and bench_sweep, and the real mt (mt-st), dd, tar and cpio, are tested
// against this. Never installed.
//
// This file is the C library's side: the calls a program makes, and which descriptors are
// the tape; tape_emulator.h names the parts that model the medium and the driver.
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
// The backing file's layout is tape_medium.c's; tape_medium_layout() hands it to the tests'
// reader (testsupport/emulated_tape.py), which builds its own from it.
//
// The driver's state lives in the backing file's header, not in a process, because the
// driver has one state for the device: it outlives a close and an exec. A descriptor that a
// process inherits across exec (shell redirection: `tar -cf - data > nst0`) is found again
// when this library starts, and an open whose process ended without closing it is closed as
// the kernel would have closed it, at the next open (or at the end of the process).
//
// How programs reach the device: open, openat, creat (GNU tar) and their 64-bit and checked
// names; fopen (od and other stdio readers), through a stream of its own; stat in all its
// forms, glibc's old __xstat family (pax) included; an O_DIRECTORY
// probe (cp) fails with ENOTDIR and an O_PATH open opens no drive, as on a device node.
// Not modelled, because a preloaded library cannot reach them: a stream made by freopen or
// fdopen on a tape descriptor, reads and writes that the C library makes internally (a
// stdio stream on a descriptor inherited across exec), pread/pwrite, readv/writev, mmap,
// sendfile and copy_file_range (they fail with EBADF on the descriptor, which refers to the
// backing file only by O_PATH), a tape descriptor shared by two living processes (only the
// process that opened the device, or that execed from it, closes it for the driver).
// Not modelled either: speed, repositioning time, compression, partitions, setmarks, write
// protection, door locks, asynchronous writes, the driver's write buffer and read-ahead
// (each write reaches the medium at once, so a write error is reported by the write that
// meets it; each read reads the blocks it returns), and the driver's options but two-fm,
// sysv, fast-mteom, read-ahead and the write buffering (the others are kept, to no effect).

#undef _FORTIFY_SOURCE  // this file defines open and read itself
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "tape_emulator.h"

#define MAX_OPEN 64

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
DECLARE_REAL(int, fsync, int);
DECLARE_REAL(int, fdatasync, int);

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
// Which descriptors are the tape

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
// The tape's descriptors and the driver

// open(2) of the device. An O_PATH open does not call the driver: it opens nothing and is
// never busy; O_DIRECTORY fails on a character device with ENOTDIR (cp probes its target
// so). The descriptor handed out refers to the backing file only by O_PATH: a call that
// does not come through here (pread, mmap, sendfile) fails on it rather than reading the
// file.
static int tape_open(int flags)
{
  const char *backing = setting("HALVORN_TAPE_FILE");
  int acc = flags & O_ACCMODE;
  RESOLVE(open);
  if (flags & O_DIRECTORY)
    return (int)answer("open", acc, -1, ENOTDIR);
  if (!(flags & O_PATH)) {
    int err = driver_open(backing, flags, registered_open(backing));
    if (err)
      return (int)answer("open", acc, -1, err);
  }
  int fd = REAL(open)((flags & O_PATH) ? "/dev/null" : backing, O_PATH | (flags & O_CLOEXEC));
  if (fd < 0 || remember(fd, (flags & O_PATH) != 0, backing) != 0) {
    if (fd >= 0)
      syscall(SYS_close, fd);
    if (!(flags & O_PATH))
      driver_release(backing);
    return (int)answer("open", acc, -1, EMFILE);
  }
  return (flags & O_PATH) ? fd : (int)answer("open", acc, fd, 0);
}

static ssize_t tape_read(tape_fd_t *t, void *buf, size_t n)
{
  return t->path_only ? answer("read", (long long)n, -1, EBADF) : driver_read(t->backing, buf, n);
}

static ssize_t tape_write(tape_fd_t *t, const void *buf, size_t n)
{
  return t->path_only ? answer("write", (long long)n, -1, EBADF) : driver_write(t->backing, buf, n);
}

static int tape_ioctl(tape_fd_t *t, unsigned long request, void *arg)
{
  return t->path_only ? (int)answer("ioctl", (long long)request, -1, EBADF)
                      : driver_ioctl(t->backing, request, arg);
}

// ---------------------------------------------------------------------------------------
// stat: st(4) "The st driver uses major device number 9", a character device ("There is no
// corresponding block device"), minor n or n + 128 ("no-rewind").

static void fill_stat(struct stat *st)
{
  memset(st, 0, sizeof *st);
  st->st_mode = S_IFCHR | 0660;
  st->st_rdev = makedev(SCSI_TAPE_MAJOR, tape_minor());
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
  sx->stx_rdev_major = SCSI_TAPE_MAJOR;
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
    int err = last ? driver_release(backing) : 0;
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

// glibc's stat entry points before 2.33, which programs built against an older glibc call
// (pax): VER names the struct's layout, which on x86-64 is struct stat for every version.
int __xstat(int ver, const char *path, struct stat *st);
int __xstat64(int ver, const char *path, struct stat64 *st);
int __lxstat(int ver, const char *path, struct stat *st);
int __lxstat64(int ver, const char *path, struct stat64 *st);
int __fxstat(int ver, int fd, struct stat *st);
int __fxstat64(int ver, int fd, struct stat64 *st);
int __fxstatat(int ver, int dirfd, const char *path, struct stat *st, int flags);
int __fxstatat64(int ver, int dirfd, const char *path, struct stat64 *st, int flags);
#define OLD_STAT_CALL(name, type, call, ...) \
  int name(int ver, __VA_ARGS__, type *st)   \
  {                                          \
    (void)ver;                               \
    return call;                             \
  }
OLD_STAT_CALL(__xstat, struct stat, stat(path, st), const char *path)
OLD_STAT_CALL(__xstat64, struct stat64, stat64(path, st), const char *path)
OLD_STAT_CALL(__lxstat, struct stat, lstat(path, st), const char *path)
OLD_STAT_CALL(__lxstat64, struct stat64, lstat64(path, st), const char *path)
OLD_STAT_CALL(__fxstat, struct stat, fstat(fd, st), int fd)
OLD_STAT_CALL(__fxstat64, struct stat64, fstat64(fd, st), int fd)

int __fxstatat(int ver, int dirfd, const char *path, struct stat *st, int flags)
{
  (void)ver;
  return fstatat(dirfd, path, st, flags);
}

int __fxstatat64(int ver, int dirfd, const char *path, struct stat64 *st, int flags)
{
  (void)ver;
  return fstatat64(dirfd, path, st, flags);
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
// drive is closed once the call is done. Forgets TO; true when the drive is to be closed,
// BACKING (PATH_MAX bytes) then naming it.
static int forget_target(int fd, int to, char *backing)
{
  tape_fd_t *old = fd != to ? tape_of(to) : NULL;
  if (!old)
    return 0;
  snprintf(backing, PATH_MAX, "%s", old->backing);
  return forget(to);
}

int dup2(int fd, int to)
{
  char backing[PATH_MAX];
  int last = forget_target(fd, to, backing);
  RESOLVE(dup2);
  int r = REAL(dup2)(fd, to);
  if (last)
    driver_release(backing);
  return duplicated(fd, r);
}

int dup3(int fd, int to, int flags)
{
  char backing[PATH_MAX];
  int last = forget_target(fd, to, backing);
  RESOLVE(dup3);
  int r = REAL(dup3)(fd, to, flags);
  if (last)
    driver_release(backing);
  return duplicated(fd, r);
}

static int tape_fcntl(int (*real)(int, int, ...), int fd, int cmd, void *arg)
{
  tape_fd_t *t = tape_of(fd);
  if (t && !t->path_only && cmd == F_GETFL)
    return driver_accmode(t->backing);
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

// st_fops has no fsync: vfs_fsync_range() refuses the call (EINVAL); an O_PATH descriptor
// is refused before (EBADF).
#define SYNC_CALL(name)                                                \
  int name(int fd)                                                     \
  {                                                                    \
    tape_fd_t *t = tape_of(fd);                                        \
    if (t)                                                             \
      return (int)answer(#name, 0, -1, t->path_only ? EBADF : EINVAL); \
    RESOLVE(name);                                                     \
    return REAL(name)(fd);                                             \
  }
SYNC_CALL(fsync)
SYNC_CALL(fdatasync)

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
      driver_release(backing);
    }
}
