// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
//
// A SCSI tape on the st driver, for the tests: preloaded (LD_PRELOAD), it makes one path
// behave as a tape device whose medium is kept in a backing file. This kernel has neither
// st nor a way to build character devices in user space, so the tape code of bench_in,
// bench_out and bench_sweep, and the real mt of mt-st, are tested against this. Never
// installed.
//
// Each behaviour names the rule of st(4) (Debian's manpages) or <linux/mtio.h> it follows;
// "(emulator)" marks what neither says and this library chose.
//
// Settings, read from the environment at each open or stat, so a test may change them:
//   HALVORN_TAPE_PATH      the device path (a relative path is taken from the current
//                          folder); nothing needs to exist there
//   HALVORN_TAPE_FILE      the backing file: the medium and the drive's state, made when
//                          missing, so the state outlives each process as a drive's does
//   HALVORN_TAPE_MINOR     the device's minor number (default 128, /dev/nst0)
//   HALVORN_TAPE_CAPACITY  bytes of data the medium holds (default 1 GiB)
//   HALVORN_TAPE_BLKSIZE   block size of a new medium (default 0: variable-block mode)
//   HALVORN_TAPE_LOG       file that receives one line a request: "PID OP SIZE RESULT
//                          [ERRNO]", e.g. "812 read 4096 -1 ENOMEM"
//
// Backing file: a 64-byte header (below), then the medium as a run of entries. An entry is
// a 64-bit tag, the record's bytes, and the tag again (so the tape can be spaced backward);
// the tag is the record's length, or TAG_FILEMARK for a file mark. The end of the last
// entry is the end of recorded data.
//
// Not modelled: speed, repositioning time, compression, hardware or media errors,
// partitions, setmarks, write protection, the driver's buffering and read-ahead, and a tape
// descriptor passed on across exec (the state of an open lives in the process that made it;
// a forked child's close of an inherited descriptor leaves the tape alone).

#undef _FORTIFY_SOURCE  // this file defines open and read itself
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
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

#define ST_MAJOR 9               // st(4): "The st driver uses major device number 9."
#define ST_NO_REWIND 128         // st(4): the "no-rewind" device numbers, (n + 128)
#define TAG_FILEMARK UINT64_MAX
#define HEADER_SIZE 64
#define DEFAULT_CAPACITY (1ULL << 30)
#define MAX_OPEN 64

typedef struct {
  char magic[8];      // "HVTAPE1\0"
  uint64_t blksize;   // 0: variable-block mode; else the fixed block size
  uint64_t pos;       // offset of the entry under the head
  int64_t fileno;     // mt_fileno, -1 when unknown
  int64_t blkno;      // mt_blkno, -1 when unknown
  uint64_t end;       // offset of the end of recorded data
  uint64_t used;      // data bytes between the beginning of the tape and pos
  uint64_t flags;     // FLAG_*
} header_t;
_Static_assert(sizeof(header_t) == HEADER_SIZE, "header size");

enum { FLAG_OFFLINE = 1, FLAG_EOD_SEEN = 2 };

// One open of the tape (an open file description): dup'ed descriptors share it.
typedef struct {
  int refs;
  int accmode;          // O_RDONLY, O_WRONLY or O_RDWR
  int rewinding;        // opened through a rewinding minor
  int last_was_write;   // the last tape operation through this open was a write
  pid_t pid;            // the process that opened it
  char backing[PATH_MAX];
} open_tape_t;

static struct {
  int fd;
  open_tape_t *tape;
} fds[MAX_OPEN];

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

#define RESOLVE(name)                                            \
  do {                                                           \
    if (!real_##name) *(void **)&real_##name = dlsym(RTLD_NEXT, #name); \
  } while (0)

// ---------------------------------------------------------------------------------------
// Settings and the request log

static const char *setting(const char *name) {
  const char *v = getenv(name);
  return v && *v ? v : NULL;
}

static unsigned long long number_setting(const char *name, unsigned long long fallback) {
  const char *v = setting(name);
  return v ? strtoull(v, NULL, 0) : fallback;
}

static int tape_minor(void) { return (int)number_setting("HALVORN_TAPE_MINOR", ST_NO_REWIND); }

static const char *errno_name(int e) {
  switch (e) {
    case ENOMEM: return "ENOMEM";
    case ENOSPC: return "ENOSPC";
    case EINVAL: return "EINVAL";
    case EIO: return "EIO";
    case EBADF: return "EBADF";
    case ENOSYS: return "ENOSYS";
    case ESPIPE: return "ESPIPE";
    case EACCES: return "EACCES";
    case EOVERFLOW: return "EOVERFLOW";
    default: return "E?";
  }
}

// One line a request; errno is kept for the caller.
static void log_request(const char *op, long long size, long long result, int err) {
  const char *path = setting("HALVORN_TAPE_LOG");
  if (!path) return;
  int saved = errno;
  char line[160];
  int n = result < 0 ? snprintf(line, sizeof line, "%d %s %lld %lld %s\n", (int)getpid(), op,
                                size, result, errno_name(err))
                     : snprintf(line, sizeof line, "%d %s %lld %lld\n", (int)getpid(), op, size,
                                result);
  int fd = (int)syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC,
                        0644);
  if (fd >= 0) {
    syscall(SYS_write, fd, line, (size_t)n);
    syscall(SYS_close, fd);
  }
  errno = saved;
}

// Returns RESULT after logging it; -1 also sets errno to ERR.
static long long answer(const char *op, long long size, long long result, int err) {
  log_request(op, size, result, err);
  if (result < 0) errno = err;
  return result;
}

// True when PATH (relative to the current folder, or to DIRFD when that is AT_FDCWD) names
// the configured device.
static int is_tape_path(int dirfd, const char *path) {
  const char *want = setting("HALVORN_TAPE_PATH");
  if (!want || !path || !setting("HALVORN_TAPE_FILE")) return 0;
  char mine[PATH_MAX], theirs[PATH_MAX], cwd[PATH_MAX];
  if (want[0] != '/' || path[0] != '/') {
    if (!getcwd(cwd, sizeof cwd)) return 0;
  }
  if (path[0] != '/' && dirfd != AT_FDCWD) return 0;
  if (snprintf(mine, sizeof mine, "%s%s%s", want[0] == '/' ? "" : cwd, want[0] == '/' ? "" : "/",
               want) >= (int)sizeof mine)
    return 0;
  if (snprintf(theirs, sizeof theirs, "%s%s%s", path[0] == '/' ? "" : cwd,
               path[0] == '/' ? "" : "/", path) >= (int)sizeof theirs)
    return 0;
  return strcmp(mine, theirs) == 0;
}

static open_tape_t *tape_of(int fd) {
  if (fd < 0) return NULL;
  for (int i = 0; i < MAX_OPEN; i++)
    if (fds[i].tape && fds[i].fd == fd) return fds[i].tape;
  return NULL;
}

static int remember(int fd, open_tape_t *t) {
  for (int i = 0; i < MAX_OPEN; i++)
    if (!fds[i].tape) {
      fds[i].fd = fd;
      fds[i].tape = t;
      t->refs++;
      return 0;
    }
  return -1;
}

// Forgets FD; returns its open when that was the last descriptor of it.
static open_tape_t *forget(int fd) {
  for (int i = 0; i < MAX_OPEN; i++)
    if (fds[i].tape && fds[i].fd == fd) {
      open_tape_t *t = fds[i].tape;
      fds[i].tape = NULL;
      return --t->refs == 0 ? t : NULL;
    }
  return NULL;
}

// ---------------------------------------------------------------------------------------
// The medium

typedef struct {
  int fd;  // the backing file, locked
  header_t h;
} medium_t;

static int medium_io(medium_t *m, int writing, void *buf, size_t n, uint64_t off) {
  size_t done = 0;
  while (done < n) {
    long r = syscall(writing ? SYS_pwrite64 : SYS_pread64, m->fd, (char *)buf + done, n - done,
                     off + done);
    if (r <= 0) return -1;
    done += (size_t)r;
  }
  return 0;
}

// Opens and locks the backing file, making a blank medium in a new or empty one.
static int medium_open(const char *backing, medium_t *m) {
  m->fd = (int)syscall(SYS_openat, AT_FDCWD, backing, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (m->fd < 0) return -1;
  syscall(SYS_flock, m->fd, LOCK_EX);
  struct stat st;
  if (syscall(SYS_fstat, m->fd, &st) == 0 && st.st_size < HEADER_SIZE) {
    memset(&m->h, 0, sizeof m->h);
    memcpy(m->h.magic, "HVTAPE1", 8);
    m->h.blksize = number_setting("HALVORN_TAPE_BLKSIZE", 0);
    m->h.pos = m->h.end = HEADER_SIZE;
    if (medium_io(m, 1, &m->h, sizeof m->h, 0) != 0) goto fail;
  }
  if (medium_io(m, 0, &m->h, sizeof m->h, 0) != 0 || memcmp(m->h.magic, "HVTAPE1", 8) != 0)
    goto fail;
  return 0;
fail:
  syscall(SYS_close, m->fd);
  errno = EIO;
  return -1;
}

static void medium_close(medium_t *m) {
  medium_io(m, 1, &m->h, sizeof m->h, 0);
  syscall(SYS_close, m->fd);
}

static uint64_t tag_at(medium_t *m, uint64_t off) {
  uint64_t tag = 0;
  medium_io(m, 0, &tag, sizeof tag, off);
  return tag;
}

static uint64_t entry_size(uint64_t tag) { return 16 + (tag == TAG_FILEMARK ? 0 : tag); }

// The head has gone forward past an entry: st(4) mt_fileno counts the file marks passed,
// mt_blkno the blocks since the last of them.
static void count_passed(medium_t *m, uint64_t tag) {
  if (tag == TAG_FILEMARK) {
    if (m->h.fileno >= 0) m->h.fileno++;
    m->h.blkno = 0;
  } else {
    m->h.used += tag;
    if (m->h.blkno >= 0) m->h.blkno++;
  }
}

// Appends an entry at pos; what followed is gone, as on any tape written in the middle:
// the new end of recorded data is right after it (st(4) MTEOM: one goes to the end of the
// recorded media "for appending files").
static int put_entry(medium_t *m, uint64_t tag, const void *data) {
  if (medium_io(m, 1, &tag, 8, m->h.pos) != 0) return -1;
  if (tag != TAG_FILEMARK && tag && medium_io(m, 1, (void *)data, tag, m->h.pos + 8) != 0)
    return -1;
  if (medium_io(m, 1, &tag, 8, m->h.pos + entry_size(tag) - 8) != 0) return -1;
  m->h.pos += entry_size(tag);
  m->h.end = m->h.pos;
  syscall(SYS_ftruncate, m->fd, m->h.end);
  count_passed(m, tag);
  return 0;
}

static void rewind_medium(medium_t *m) {
  m->h.pos = HEADER_SIZE;
  m->h.fileno = m->h.blkno = 0;
  m->h.used = 0;
}

// Moves forward over the entry under the head; returns its tag.
static uint64_t step_forward(medium_t *m) {
  uint64_t tag = tag_at(m, m->h.pos);
  m->h.pos += entry_size(tag);
  count_passed(m, tag);
  return tag;
}

// Moves back over the entry before the head; returns its tag.
static uint64_t step_back(medium_t *m) {
  uint64_t tag = tag_at(m, m->h.pos - 8);
  m->h.pos -= entry_size(tag);
  if (tag == TAG_FILEMARK) {
    if (m->h.fileno > 0) m->h.fileno--;
    m->h.blkno = -1;
  } else {
    m->h.used -= tag;
    if (m->h.blkno > 0) m->h.blkno--;
  }
  return tag;
}

// ---------------------------------------------------------------------------------------
// Open and close

static int tape_open(int flags) {
  const char *backing = setting("HALVORN_TAPE_FILE");
  medium_t m;
  if (medium_open(backing, &m) != 0) return (int)answer("open", flags & O_ACCMODE, -1, EIO);
  medium_close(&m);
  open_tape_t *t = calloc(1, sizeof *t);
  if (!t) return (int)answer("open", flags & O_ACCMODE, -1, ENOMEM);
  t->accmode = flags & O_ACCMODE;
  // st(4): devices opened through a principal (auto-rewind) minor number n are rewound
  // on close; those through n + 128 are not.
  t->rewinding = !(tape_minor() & ST_NO_REWIND);
  t->pid = getpid();
  snprintf(t->backing, sizeof t->backing, "%s", backing);
  // The descriptor handed out refers to the backing file only by O_PATH: a call that does
  // not come through here (pread, mmap, sendfile) fails on it rather than reading the file.
  RESOLVE(open);
  int fd = REAL(open)(backing, O_PATH | (flags & O_CLOEXEC));
  if (fd < 0 || remember(fd, t) != 0) {
    if (fd >= 0) syscall(SYS_close, fd);
    free(t);
    return (int)answer("open", flags & O_ACCMODE, -1, EBUSY);
  }
  return (int)answer("open", flags & O_ACCMODE, fd, 0);
}

// The last close of an open: st(4) "A filemark is automatically written to tape if the last
// tape operation before close was a write", then the rewind of an auto-rewind device.
static void tape_release(open_tape_t *t) {
  medium_t m;
  if (t->pid == getpid() && medium_open(t->backing, &m) == 0) {
    if (t->last_was_write) {
      log_request("close-filemark", 1, put_entry(&m, TAG_FILEMARK, NULL), 0);
    }
    if (t->rewinding) {
      rewind_medium(&m);
      log_request("close-rewind", 0, 0, 0);
    }
    m.h.flags &= ~FLAG_EOD_SEEN;
    medium_close(&m);
  }
  free(t);
}

// ---------------------------------------------------------------------------------------
// Data transfer

// st(4) "Data transfer", variable-block mode: "one tape block is written for each write
// call and the byte count determines the size of the corresponding tape block". Fixed-block
// mode: "the write byte count must be a multiple of the tape block size" (EINVAL: "a
// requested block size was invalid"), and each block of the request is one tape block.
// ENOSPC: "A write operation could not be completed because the tape reached end-of-medium";
// a request that does not fit writes nothing in variable mode, and the whole blocks that fit
// in fixed mode (a short count) (emulator).
static ssize_t tape_write(open_tape_t *t, const void *buf, size_t n) {
  if (t->accmode == O_RDONLY) return answer("write", (long long)n, -1, EBADF);
  medium_t m;
  if (medium_open(t->backing, &m) != 0) return answer("write", (long long)n, -1, EIO);
  ssize_t result;
  int err = 0;
  uint64_t capacity = number_setting("HALVORN_TAPE_CAPACITY", DEFAULT_CAPACITY);
  m.h.flags &= ~FLAG_EOD_SEEN;
  if (m.h.flags & FLAG_OFFLINE) {
    result = -1, err = EIO;
  } else if (n == 0) {
    result = 0;
  } else if (m.h.blksize == 0) {
    if (m.h.used + n > capacity) {
      result = -1, err = ENOSPC;
    } else {
      result = put_entry(&m, n, buf) == 0 ? (ssize_t)n : -1;
      if (result < 0) err = EIO;
    }
  } else if (n % m.h.blksize != 0) {
    result = -1, err = EINVAL;
  } else {
    size_t done = 0;
    while (done < n && m.h.used + m.h.blksize <= capacity &&
           put_entry(&m, m.h.blksize, (const char *)buf + done) == 0)
      done += m.h.blksize;
    result = done ? (ssize_t)done : -1;
    if (!done) err = ENOSPC;
  }
  if (result >= 0 || err == ENOSPC) t->last_was_write = 1;
  medium_close(&m);
  return answer("write", (long long)n, result, err);
}

// st(4) "Data transfer", variable-block mode: "If the byte count is larger than the next
// block on tape, the driver returns the data and the function returns the actual block
// size. If the block size is larger than the byte count, an error is returned" (ENOMEM:
// "The byte count in read(2) is smaller than the next physical block on the tape"); the
// drive has read that block, so the head is past it (emulator). Fixed-block mode, with the
// driver's buffering off: the byte count must be "a multiple of the tape block size".
// File marks: "If there are data remaining in the buffer when the filemark is found, the
// buffered data is returned. The next read returns zero bytes. The following read returns
// data from the next file. The end of recorded data is signaled by returning zero bytes for
// two consecutive read calls. The third read returns an error." (EIO)
static ssize_t tape_read(open_tape_t *t, void *buf, size_t n) {
  if (t->accmode == O_WRONLY) return answer("read", (long long)n, -1, EBADF);
  medium_t m;
  if (medium_open(t->backing, &m) != 0) return answer("read", (long long)n, -1, EIO);
  ssize_t result = 0;
  int err = 0;
  t->last_was_write = 0;
  if (m.h.flags & FLAG_OFFLINE) {
    result = -1, err = EIO;
  } else if (n == 0) {
    result = 0;
  } else if (m.h.blksize && n % m.h.blksize != 0) {
    result = -1, err = EINVAL;
  } else if (m.h.pos >= m.h.end) {
    if (m.h.flags & FLAG_EOD_SEEN) {
      result = -1, err = EIO;
    } else {
      m.h.flags |= FLAG_EOD_SEEN;
      result = 0;
    }
  } else if (tag_at(&m, m.h.pos) == TAG_FILEMARK) {
    step_forward(&m);
  } else if (m.h.blksize == 0) {
    uint64_t len = tag_at(&m, m.h.pos);
    if (len > n) {
      step_forward(&m);
      result = -1, err = ENOMEM;
    } else if (medium_io(&m, 0, buf, len, m.h.pos + 8) != 0) {
      result = -1, err = EIO;
    } else {
      step_forward(&m);
      result = (ssize_t)len;
    }
  } else {
    size_t done = 0;
    while (done < n && m.h.pos < m.h.end) {
      uint64_t len = tag_at(&m, m.h.pos);
      if (len == TAG_FILEMARK) break;
      // A block of another size than the fixed one: the drive refuses the read.
      if (len != m.h.blksize) {
        if (!done) result = -1, err = EIO;
        break;
      }
      if (medium_io(&m, 0, (char *)buf + done, len, m.h.pos + 8) != 0) {
        result = -1, err = EIO;
        break;
      }
      step_forward(&m);
      done += len;
    }
    if (!err) result = (ssize_t)done;
  }
  // Only reads at the end of data, one after the other, count toward its two zero reads.
  if (m.h.pos < m.h.end) m.h.flags &= ~FLAG_EOD_SEEN;
  medium_close(&m);
  return answer("read", (long long)n, result, err);
}

// ---------------------------------------------------------------------------------------
// Ioctls

static const char *op_name(int op) {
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

// MTIOCTOP; returns 0 or an error number.
static int tape_op(open_tape_t *t, medium_t *m, const struct mtop *op) {
  int count = op->mt_count;
  if ((m->h.flags & FLAG_OFFLINE) && op->mt_op != MTLOAD && op->mt_op != MTNOP) return EIO;
  m->h.flags &= ~FLAG_EOD_SEEN;
  switch (op->mt_op) {
    case MTREW:  // st(4) "MTREW Rewind."
      rewind_medium(m);
      return 0;
    case MTOFFL:  // st(4) "MTOFFL Rewind and put the drive off line."
      rewind_medium(m);
      m->h.flags |= FLAG_OFFLINE;
      return 0;
    case MTLOAD:  // st(4) "MTLOAD Execute the SCSI load command": the medium is in place.
      m->h.flags &= ~FLAG_OFFLINE;
      rewind_medium(m);
      return 0;
    case MTNOP:  // st(4) "MTNOP No op"
      return 0;
    case MTSETDRVBUFFER:  // st(4): the driver's options; none of them is modelled.
      return 0;
    case MTWEOF:  // st(4) "MTWEOF Write mt_count filemarks."
      if (t->accmode == O_RDONLY) return EACCES;
      if (count < 0) return EINVAL;
      for (int i = 0; i < count; i++)
        if (put_entry(m, TAG_FILEMARK, NULL) != 0) return EIO;
      return 0;
    case MTSETBLK:  // st(4) "Set the drive's block length ... A block length of zero sets
                    // the drive to variable block size mode."
      if (count < 0 || count > (int)MT_ST_BLKSIZE_MASK) return EINVAL;
      m->h.blksize = (uint64_t)count;
      return 0;
    case MTFSF:  // st(4) "MTFSF Forward space over mt_count filemarks."; the drive rejects
                 // spacing past the end of data (EIO: "the drive rejects an operation").
      for (int passed = 0; passed < count;) {
        if (m->h.pos >= m->h.end) return EIO;
        if (step_forward(m) == TAG_FILEMARK) passed++;
      }
      return 0;
    case MTBSF:  // st(4) "MTBSF Backward space over mt_count filemarks", stopping on the
                 // beginning-of-tape side of the last one; mt_blkno becomes -1 ("unknown
                 // (e.g., after MTBSF ...)"). Reaching the beginning first: EIO.
      for (int passed = 0; passed < count;) {
        if (m->h.pos <= HEADER_SIZE) {
          rewind_medium(m);
          return EIO;
        }
        if (step_back(m) == TAG_FILEMARK) passed++;
      }
      m->h.blkno = -1;
      return 0;
    case MTEOM:  // st(4) "MTEOM Go to the end of the recorded media (for appending files)";
                 // without MT_ST_FAST_EOM the driver spaces forward over files, so the file
                 // number stays known.
      while (m->h.pos < m->h.end) step_forward(m);
      return 0;
    default:  // st(4): "Not all drives support all operations. The driver returns an EIO
              // error if the drive rejects an operation."
      return EIO;
  }
}

// MTIOCGET, st(4) "MTIOCGET — get status" and <linux/mtio.h>.
static void tape_status(medium_t *m, struct mtget *g) {
  memset(g, 0, sizeof *g);
  g->mt_type = MT_ISSCSI2;  // "the current driver reports only ... MT_ISSCSI2"
  g->mt_resid = 0;          // "the current tape partition number"
  // "block size (in the low 24 bits) and density (in the high 8 bits)"
  g->mt_dsreg = (long)((m->h.blksize << MT_ST_BLKSIZE_SHIFT) & MT_ST_BLKSIZE_MASK);
  g->mt_fileno = (int)m->h.fileno;
  g->mt_blkno = (int)m->h.blkno;
  long gstat = 0;
  if (m->h.flags & FLAG_OFFLINE) {
    gstat |= GMT_DR_OPEN(~0L);  // "The drive does not have a tape in place."
  } else {
    gstat |= GMT_ONLINE(~0L);  // "found the drive with a tape in place and ready"
    // "positioned at the beginning of the first file"
    if (m->h.pos == HEADER_SIZE) gstat |= GMT_BOT(~0L);
    // "positioned just after a filemark"
    if (m->h.pos > HEADER_SIZE && tag_at(m, m->h.pos - 8) == TAG_FILEMARK) gstat |= GMT_EOF(~0L);
    // "positioned at the end of recorded data"
    if (m->h.pos >= m->h.end) gstat |= GMT_EOD(~0L);
  }
  g->mt_gstat = gstat;
}

// MTIOCPOS: "the drive's notion of the current tape block number", counting records and
// file marks from the beginning of the tape (emulator).
static long tape_position(medium_t *m) {
  long n = 0;
  for (uint64_t off = HEADER_SIZE; off < m->h.pos; off += entry_size(tag_at(m, off))) n++;
  return n;
}

static int tape_ioctl(open_tape_t *t, unsigned long request, void *arg) {
  medium_t m;
  if (request == MTIOCTOP) {
    struct mtop *op = arg;
    const char *name = op_name(op->mt_op);
    if (medium_open(t->backing, &m) != 0) return (int)answer(name, op->mt_count, -1, EIO);
    int err = tape_op(t, &m, op);
    t->last_was_write = 0;
    medium_close(&m);
    return (int)answer(name, op->mt_count, err ? -1 : 0, err);
  }
  if (request == MTIOCGET || request == MTIOCPOS) {
    const char *name = request == MTIOCGET ? "MTIOCGET" : "MTIOCPOS";
    if (medium_open(t->backing, &m) != 0) return (int)answer(name, 0, -1, EIO);
    if (request == MTIOCGET)
      tape_status(&m, arg);
    else
      ((struct mtpos *)arg)->mt_blkno = tape_position(&m);
    medium_close(&m);
    return (int)answer(name, 0, 0, 0);
  }
  // st(4): "ENOSYS Unknown ioctl(2)."
  return (int)answer("ioctl", (long long)request, -1, ENOSYS);
}

// ---------------------------------------------------------------------------------------
// stat: st(4) "The st driver uses major device number 9", a character device ("There is no
// corresponding block device"), minor n or n + 128 ("no-rewind").

static void fill_stat(struct stat *st) {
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

static int answer_stat(const char *op, struct stat *st) {
  fill_stat(st);
  return (int)answer(op, 0, 0, 0);
}

static void fill_statx(struct statx *sx) {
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

#define OPEN_MODE(flags, mode)            \
  do {                                    \
    if (((flags) & O_CREAT) || ((flags) & __O_TMPFILE) == __O_TMPFILE) { \
      va_list ap;                         \
      va_start(ap, flags);                \
      mode = va_arg(ap, mode_t);          \
      va_end(ap);                         \
    }                                     \
  } while (0)

// Each of the C library's open calls: the tape's path opens the tape, any other goes on.
#define OPEN_CALL(name)                                              \
  int name(const char *path, int flags, ...) {                       \
    mode_t mode = 0;                                                 \
    OPEN_MODE(flags, mode);                                          \
    if (is_tape_path(AT_FDCWD, path)) return tape_open(flags);      \
    RESOLVE(name);                                                   \
    return REAL(name)(path, flags, mode);                            \
  }
#define OPENAT_CALL(name)                                            \
  int name(int dirfd, const char *path, int flags, ...) {            \
    mode_t mode = 0;                                                 \
    OPEN_MODE(flags, mode);                                          \
    if (is_tape_path(dirfd, path)) return tape_open(flags);         \
    RESOLVE(name);                                                   \
    return REAL(name)(dirfd, path, flags, mode);                     \
  }
#define CHECKED_OPEN_CALL(name)                                      \
  int name(const char *path, int flags) {                            \
    if (is_tape_path(AT_FDCWD, path)) return tape_open(flags);      \
    RESOLVE(name);                                                   \
    return REAL(name)(path, flags);                                  \
  }
#define CHECKED_OPENAT_CALL(name)                                    \
  int name(int dirfd, const char *path, int flags) {                 \
    if (is_tape_path(dirfd, path)) return tape_open(flags);         \
    RESOLVE(name);                                                   \
    return REAL(name)(dirfd, path, flags);                           \
  }
OPEN_CALL(open)
OPEN_CALL(open64)
OPENAT_CALL(openat)
OPENAT_CALL(openat64)
CHECKED_OPEN_CALL(__open_2)
CHECKED_OPEN_CALL(__open64_2)
CHECKED_OPENAT_CALL(__openat_2)
CHECKED_OPENAT_CALL(__openat64_2)

int close(int fd) {
  RESOLVE(close);
  if (tape_of(fd)) {
    open_tape_t *last = forget(fd);
    int r = REAL(close)(fd);
    if (last) tape_release(last);
    return (int)answer("close", 0, r, errno);
  }
  return REAL(close)(fd);
}

ssize_t read(int fd, void *buf, size_t n) {
  open_tape_t *t = tape_of(fd);
  if (t) return tape_read(t, buf, n);
  RESOLVE(read);
  return REAL(read)(fd, buf, n);
}

ssize_t __read_chk(int fd, void *buf, size_t n, size_t buflen) {
  open_tape_t *t = tape_of(fd);
  if (t) {
    if (n > buflen) abort();  // what the checked read does with a buffer too small
    return tape_read(t, buf, n);
  }
  RESOLVE(__read_chk);
  return REAL(__read_chk)(fd, buf, n, buflen);
}

ssize_t write(int fd, const void *buf, size_t n) {
  open_tape_t *t = tape_of(fd);
  if (t) return tape_write(t, buf, n);
  RESOLVE(write);
  return REAL(write)(fd, buf, n);
}

int ioctl(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  void *arg = va_arg(ap, void *);
  va_end(ap);
  open_tape_t *t = tape_of(fd);
  if (t) return tape_ioctl(t, request, arg);
  RESOLVE(ioctl);
  return REAL(ioctl)(fd, request, arg);
}

// The stat calls by path and by descriptor; struct stat64 is struct stat on x86-64.
#define PATH_STAT_CALL(name, type, op)                                 \
  int name(const char *path, type *st) {                               \
    if (is_tape_path(AT_FDCWD, path)) return answer_stat(op, (struct stat *)st); \
    RESOLVE(name);                                                     \
    return REAL(name)(path, st);                                       \
  }
#define FD_STAT_CALL(name, type)                                       \
  int name(int fd, type *st) {                                         \
    if (tape_of(fd)) return answer_stat("fstat", (struct stat *)st);   \
    RESOLVE(name);                                                     \
    return REAL(name)(fd, st);                                         \
  }
PATH_STAT_CALL(stat, struct stat, "stat")
PATH_STAT_CALL(stat64, struct stat64, "stat")
PATH_STAT_CALL(lstat, struct stat, "lstat")
PATH_STAT_CALL(lstat64, struct stat64, "lstat")
FD_STAT_CALL(fstat, struct stat)
FD_STAT_CALL(fstat64, struct stat64)

static int is_tape_at(int dirfd, const char *path, int flags) {
  if ((flags & AT_EMPTY_PATH) && path && !*path) return tape_of(dirfd) != NULL;
  return is_tape_path(dirfd, path);
}

#define AT_STAT_CALL(name, type)                                       \
  int name(int dirfd, const char *path, type *st, int flags) {         \
    if (is_tape_at(dirfd, path, flags)) return answer_stat("fstatat", (struct stat *)st); \
    RESOLVE(name);                                                     \
    return REAL(name)(dirfd, path, st, flags);                         \
  }
AT_STAT_CALL(fstatat, struct stat)
AT_STAT_CALL(fstatat64, struct stat64)

int statx(int dirfd, const char *path, int flags, unsigned mask, struct statx *sx) {
  if (is_tape_at(dirfd, path, flags)) {
    fill_statx(sx);
    return (int)answer("statx", 0, 0, 0);
  }
  RESOLVE(statx);
  return REAL(statx)(dirfd, path, flags, mask, sx);
}

// Duplicates share the open, as they share an open file description.
static int duplicated(int from, int fd) {
  open_tape_t *t = tape_of(from);
  if (fd >= 0 && t && fd != from) remember(fd, t);
  return fd;
}

int dup(int fd) {
  RESOLVE(dup);
  return duplicated(fd, REAL(dup)(fd));
}

// dup2 and dup3 close TO first: when it was the last descriptor of a tape's open, that
// open is released.
static int dup_onto(int fd, int to, int flags, int three) {
  open_tape_t *old = fd != to && tape_of(to) ? forget(to) : NULL;
  int r;
  if (three) {
    RESOLVE(dup3);
    r = REAL(dup3)(fd, to, flags);
  } else {
    RESOLVE(dup2);
    r = REAL(dup2)(fd, to);
  }
  if (old) tape_release(old);
  return duplicated(fd, r);
}

int dup2(int fd, int to) { return dup_onto(fd, to, 0, 0); }

int dup3(int fd, int to, int flags) { return dup_onto(fd, to, flags, 1); }

static int tape_fcntl(int (*real)(int, int, ...), int fd, int cmd, void *arg) {
  open_tape_t *t = tape_of(fd);
  if (t && cmd == F_GETFL) return t->accmode;
  if (t && (cmd == F_SETFL)) return 0;
  int r = real(fd, cmd, arg);
  if (t && (cmd == F_DUPFD || cmd == F_DUPFD_CLOEXEC)) duplicated(fd, r);
  return r;
}

#define FCNTL_CALL(name)                                 \
  int name(int fd, int cmd, ...) {                       \
    va_list ap;                                          \
    va_start(ap, cmd);                                   \
    void *arg = va_arg(ap, void *);                      \
    va_end(ap);                                          \
    RESOLVE(name);                                       \
    return tape_fcntl(REAL(name), fd, cmd, arg);         \
  }
FCNTL_CALL(fcntl)
FCNTL_CALL(fcntl64)

// st(4) knows no seeking: the tape is positioned with MTIOCTOP alone (emulator: ESPIPE).
off_t lseek(int fd, off_t off, int whence) {
  if (tape_of(fd)) return (off_t)answer("lseek", off, -1, ESPIPE);
  RESOLVE(lseek);
  return REAL(lseek)(fd, off, whence);
}

off64_t lseek64(int fd, off64_t off, int whence) {
  if (tape_of(fd)) return (off64_t)answer("lseek", off, -1, ESPIPE);
  RESOLVE(lseek64);
  return REAL(lseek64)(fd, off, whence);
}
