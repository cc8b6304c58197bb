// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
//
// st's open, close, read and write (drivers/scsi/st.c st_open() and check_tape(), st_flush()
// and st_release(), st_read() and read_tape(), st_write() and rw_checks()). Each function
// answers one request: it opens the medium, applies the driver's rules to the state kept in
// the backing file's header, and returns 0 or an error number (the read and the write: the
// count or -1, logged through answer()).

#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <linux/mtio.h>
#include <unistd.h>

#include "tape_emulator.h"

#define DEFAULT_CAPACITY (1ULL << 30)

// st.c read_tape() and st_write(): drv_block counts the blocks since the last file mark,
// drv_file the file marks; -1 stays unknown.
void count_block(header_t *h)
{
  if (h->blkno >= 0)
    h->blkno++;
}

void count_filemark(header_t *h)
{
  if (h->fileno >= 0)
    h->fileno++;
  h->blkno = 0;
}

// st.c flush_buffer(): before the head moves or writes, the driver drops what read-ahead
// left in its buffer and spaces back over the blocks no read has touched. This library reads
// no block ahead, so only the part of a block that a read has begun is dropped; that block
// counts as read, as in the driver.
void flush_buffer(header_t *h)
{
  h->read_pointer = 0;
}

// WRITE FILEMARKS: COUNT file marks at the head. 0 or EIO.
int write_filemarks(medium_t *m, uint64_t count)
{
  for (uint64_t i = 0; i < count; i++)
    if (medium_put(m, TAG_FILEMARK, NULL) != 0)
      return EIO;
  return 0;
}

// ---------------------------------------------------------------------------------------
// Open and close

// True while process PID exists (emulator: the kernel would have closed its descriptors
// when it ended).
static int alive(pid_t pid)
{
  return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

// st_flush() after writing: 1 + two_fm file marks (st.rst "By default the driver writes one
// filemark when the device is closed after writing"; MT_ST_TWO_FM, two), the file number up
// by one, and with two the head spaced back over the second (cross_eof()); the eof state is
// then ST_FM. A failure there is what close returns.
static int close_after_writing(medium_t *m)
{
  header_t *h = &m->h;
  int two_fm = (h->options & MT_ST_TWO_FM) != 0;
  int err = EIO;  // "Error on write filemark."
  if (number_setting("HALVORN_TAPE_CLOSE_ERROR", 0) != 1)
    err = write_filemarks(m, 1 + (uint64_t)two_fm);
  if (!err) {
    count_filemark(h);
    long long done;
    if (two_fm)
      medium_space(m, 1, -1, &done);
    h->eof = ST_FM;
  }
  log_request("close-filemark", 1 + two_fm, err ? -1 : 0, err);
  return err;
}

// st_flush() after anything else, on a device that does not rewind: with BSD semantics
// (st.rst "BSD and Sys V Semantics", the default) the tape stays where it is
// (flush_buffer()); with Sys V semantics (MT_ST_SYSV) a reading close spaces on past the
// next file mark unless a read has just returned one (cross_eof(), ST_NOEOF).
static int close_otherwise(medium_t *m)
{
  header_t *h = &m->h;
  flush_buffer(h);
  if (!(h->options & MT_ST_SYSV) || h->rw != RW_READING || h->eof != ST_NOEOF)
    return 0;
  long long done;
  if (medium_space(m, 1, 1, &done) != SPACE_DONE)
    return EIO;  // "Stepping over filemark forward failed."
  count_filemark(h);
  h->eof = ST_FM;
  return 0;
}

// st_flush(), then st_release(): the device is free again. A rewinding minor rewinds last
// (st(4) "Devices ... are rewound on close"), through st_int_ioctl(MTREW), which an empty
// drive refuses. Returns 0 or an error number.
static int release_open(medium_t *m)
{
  header_t *h = &m->h;
  int err = h->rw == RW_WRITING ? close_after_writing(m) : !h->rew_at_close ? close_otherwise(m) : 0;
  if (h->rew_at_close) {
    int rewound = st_int_ioctl(m, MTREW, 1);
    log_request("close-rewind", 0, rewound ? -1 : 0, rewound);
    if (!err)
      err = rewound;
  }
  h->rw = RW_IDLE;
  h->opener = 0;
  return err;
}

int driver_release(const char *backing)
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

// st.c check_tape(): a drive without a tape (ST_NO_TAPE) loses the block size, the density
// and the position ("Clear the erroneous residue"); the open fails with ENOMEDIUM unless
// O_NONBLOCK asked not to wait. With a tape, MODE SENSE gives the drive's block size and
// density, and the read buffer is empty.
int check_tape(header_t *h, int flags)
{
  if (h->ready == ST_NO_TAPE) {
    h->blksize = h->density = 0;
    h->fileno = h->blkno = -1;
    return flags & O_NONBLOCK ? 0 : ENOMEDIUM;
  }
  h->blksize = h->mode_blksize;
  h->density = h->mode_density;
  flush_buffer(h);
  return 0;
}

// st_open(): one open at a time ("if (STp->in_use) ... return (-EBUSY)", for this process as
// for others; HELD_HERE: this process still has a descriptor of its open); rew_at_close for
// a rewinding minor (st(4): devices n rewind on close, n + 128 do not); the rw state idle.
int driver_open(const char *backing, int flags, int held_here)
{
  medium_t m;
  if (medium_open(backing, &m) != 0)
    return EIO;
  if (m.h.opener) {
    if (alive((pid_t)m.h.opener) && ((pid_t)m.h.opener != getpid() || held_here)) {
      medium_close(&m);
      return EBUSY;
    }
    release_open(&m);  // its process ended without closing it: the kernel closed it then
  }
  m.h.rew_at_close = m.h.autorew = !(tape_minor() & ST_NO_REWIND);
  m.h.rw = RW_IDLE;
  int err = check_tape(&m.h, flags);
  if (!err) {
    m.h.opener = getpid();
    m.h.accmode = flags & O_ACCMODE;
  }
  medium_close(&m);
  return err;
}

int driver_accmode(const char *backing)
{
  medium_t m;
  if (medium_open(backing, &m) != 0)
    return -1;
  int acc = (int)m.h.accmode;
  medium_close(&m);
  return acc;
}

// st.c rw_checks(): an empty drive refuses (ENOMEDIUM), a transfer of nothing does nothing
// (-1 here: done), and in variable-block mode a record outside the drive's block limits is
// refused before anything moves.
static int rw_checks(const header_t *h, size_t n)
{
  if (h->ready == ST_NO_TAPE)
    return ENOMEDIUM;
  if (n == 0)
    return -1;
  uint64_t lo, hi;
  block_limits(&lo, &hi);
  return h->blksize == 0 && hi > 0 && (n < lo || n > hi) ? EINVAL : 0;
}

// ---------------------------------------------------------------------------------------
// Write

// The early-warning point, in data bytes from the beginning of the tape.
static uint64_t early_warning(uint64_t capacity)
{
  uint64_t room = number_setting("HALVORN_TAPE_EARLY_WARNING", capacity / 32);
  return room < capacity ? capacity - room : 0;
}

// One record at the head, as st_write() writes it; returns 0 or an error number. A medium
// error writes nothing and leaves the block number unknown ("drv_block = (-1)").
static int write_record(medium_t *m, const void *data, uint64_t len)
{
  if ((long long)m->h.entry == block_setting("HALVORN_TAPE_WRITE_ERROR")) {
    m->h.blkno = -1;
    return EIO;
  }
  if (medium_put(m, len, data) != 0)
    return EIO;
  count_block(&m->h);
  return 0;
}

// The records of one write: one (variable-block mode) or one a block. At the physical end
// a record that does not fit is not written (VOLUME OVERFLOW, ENOSPC); in fixed-block mode
// the blocks that fit are, and the count says how many. Returns the bytes written or -1.
static ssize_t write_records(medium_t *m, const char *buf, size_t n, int *err)
{
  header_t *h = &m->h;
  uint64_t capacity = number_setting("HALVORN_TAPE_CAPACITY", DEFAULT_CAPACITY);
  uint64_t rec = h->blksize ? h->blksize : n;
  size_t done = 0;
  while (done < n && !*err) {
    if (h->used + rec > capacity) {
      *err = ENOSPC;
      h->eof = ST_EOM_OK;
    } else if ((*err = write_record(m, buf + done, rec)) == 0) {
      done += rec;
    }
  }
  if (done && *err == ENOSPC)
    *err = 0;
  if (*err)
    return -1;
  // Past the early warning every write ends with the drive's EOM: ST_EOM_OK.
  h->eof = done < n || h->used > early_warning(capacity) || h->eof == ST_EOD_1 ? ST_EOM_OK : ST_NOEOF;
  return (ssize_t)done;
}

// st_write(). Variable-block mode: "one tape block is written for each write call and the
// byte count determines the size of the corresponding tape block" (st(4)). Fixed-block
// mode: "the write byte count must be a multiple of the tape block size" (EINVAL).
// st.rst "EOM Behaviour When Writing": "When the end of medium early warning is encountered,
// the current write is finished and the number of bytes is returned. The next write returns
// -1 and errno is set to ENOSPC. ... the next write is allowed to proceed and, if
// successful, the number of bytes is returned. After this, -1 and the number of bytes are
// alternately returned until the physical end of medium": ST_EOM_OK and ST_EOD_1.
static ssize_t st_write(medium_t *m, const void *buf, size_t n, int *err)
{
  header_t *h = &m->h;
  if (h->blksize && n % h->blksize != 0) {
    *err = EINVAL;  // "Write not multiple of tape block size."
    return -1;
  }
  flush_buffer(h);
  h->rw = RW_WRITING;
  if (h->eof == ST_EOM_OK) {
    h->eof = ST_EOD_1;  // "allow next write"
    *err = ENOSPC;
    return -1;
  }
  if (h->eof == ST_EOM_ERROR) {
    *err = EIO;
    return -1;
  }
  return write_records(m, buf, n, err);
}

// ---------------------------------------------------------------------------------------
// Read

// The end of recorded data under the head, as read_tape() meets it (BLANK CHECK): the block
// number is lost; right after a file mark was crossed (ST_FM) it is "Zero returned for first
// BLANK CHECK after EOF" and the state becomes ST_EOD; anywhere else, on a blank tape, after
// MTEOM, and in a later open (the state stays with the drive), EIO. st(4): "The end of
// recorded data is signaled by returning zero bytes for two consecutive read calls. The
// third read returns an error."
static int read_blank(header_t *h)
{
  h->blkno = -1;
  if (h->eof == ST_FM) {
    h->eof = ST_EOD;
    return 0;
  }
  return EIO;
}

// A file mark under the head: read_tape() crosses it (ST_FM_HIT) and st_read() returns 0,
// counts it and sets ST_FM; "The following read returns data from the next file."
static void read_filemark(medium_t *m)
{
  medium_forward(m);
  count_filemark(&m->h);
  m->h.eof = ST_FM;
}

// A medium error on the record under the head (HALVORN_TAPE_READ_ERROR): the drive passes
// it, the block number is lost.
static int read_error_here(medium_t *m)
{
  if ((long long)m->h.entry != block_setting("HALVORN_TAPE_READ_ERROR"))
    return 0;
  medium_forward(m);
  m->h.blkno = -1;
  return 1;
}

// Variable-block mode (st(4) "Data transfer"): "If the byte count is larger than the next
// block on tape, the driver returns the data and the function returns the actual block
// size. If the block size is larger than the byte count, an error is returned" (ENOMEM;
// read_tape(): "Failed to read %d byte block with %d byte transfer.", the record passed).
static ssize_t read_variable(medium_t *m, char *buf, size_t n, int *err)
{
  if (medium_at_end(m))
    return (*err = read_blank(&m->h)) ? -1 : 0;
  uint64_t tag = medium_tag(m);
  if (tag == TAG_FILEMARK) {
    read_filemark(m);
    return 0;
  }
  if (read_error_here(m))
    *err = EIO;
  else if (tag > n)
    *err = ENOMEM;
  else if (medium_fetch(m, 0, buf, tag) != 0)
    *err = EIO;
  if (*err != EIO) {
    medium_forward(m);
    count_block(&m->h);
  }
  return *err ? -1 : (ssize_t)tag;
}

// The rest of the block that an earlier read began (read-ahead keeps it in the buffer).
static size_t read_rest(medium_t *m, char *buf, size_t n, int *err)
{
  header_t *h = &m->h;
  if (!h->read_pointer)
    return 0;
  uint64_t rest = h->blksize - h->read_pointer;
  size_t take = rest < n ? (size_t)rest : n;
  if (medium_fetch_behind(m, h->read_pointer, buf, take) != 0)
    *err = EIO;
  h->read_pointer = (h->read_pointer + take) % h->blksize;
  return take;
}

// Fixed-block mode with the driver's read-ahead (ST_READ_AHEAD, on by default): st(4) "In
// fixed-block mode the read byte counts can be arbitrary if buffering is enabled"; what a
// read leaves of a block the next read returns. A read that meets a file mark after some
// blocks returns them; the next returns 0. One that meets the end of recorded data, or a
// medium error, after some blocks fails and they are lost: read_tape() returns the error
// and st_read() drops what it had ("if (special < 0) ... goto out"); right after a file
// mark the end of data gives 0 as in variable-block mode.
static ssize_t read_fixed(medium_t *m, char *buf, size_t n, int *err)
{
  header_t *h = &m->h;
  size_t total = read_rest(m, buf, n, err);
  while (!*err && total < n) {
    if (medium_at_end(m)) {
      flush_buffer(h);
      return (*err = read_blank(h)) ? -1 : 0;
    }
    uint64_t tag = medium_tag(m);
    if (tag == TAG_FILEMARK) {
      if (!total)
        read_filemark(m);
      break;
    }
    if (tag != h->blksize) {  // a record of another length: "Incorrect block size."
      if (!total)
        *err = EIO;
      break;
    }
    size_t take = n - total < tag ? n - total : (size_t)tag;
    if (read_error_here(m) || medium_fetch(m, 0, buf + total, take) != 0) {
      *err = EIO;
      break;
    }
    medium_forward(m);
    count_block(h);
    total += take;
    if (take < tag)
      h->read_pointer = take;
  }
  return *err ? -1 : (ssize_t)total;
}

// st_read(): what is buffered first; with nothing buffered, the states from ST_EOD_1 on give
// 0 until ST_EOD, then "EOM or Blank Check" (EIO). A read that returns data ends ST_FM.
static ssize_t st_read(medium_t *m, void *buf, size_t n, int *err)
{
  header_t *h = &m->h;
  if (h->blksize && n % h->blksize != 0 && !(h->options & MT_ST_READ_AHEAD)) {
    *err = EINVAL;  // "Read must be integral number of blocks"
    return -1;
  }
  if (h->rw == RW_WRITING)
    h->rw = RW_READING;  // flush_buffer() first: nothing is buffered for writing here
  if (!h->read_pointer && h->eof >= ST_EOD_1) {
    if (h->eof < ST_EOD) {
      h->eof++;
      return 0;
    }
    *err = EIO;
    return -1;
  }
  h->rw = RW_READING;
  ssize_t total = h->blksize ? read_fixed(m, buf, n, err) : read_variable(m, buf, n, err);
  if (total > 0 && h->eof == ST_FM)
    h->eof = ST_NOEOF;
  return total;
}

// One read or write: the kernel refuses a descriptor not open for it (EBADF), then
// rw_checks(), then st_read() or st_write().
static ssize_t transfer(const char *backing, int writing, void *buf, size_t n)
{
  const char *op = writing ? "write" : "read";
  medium_t m;
  if (medium_open(backing, &m) != 0)
    return answer(op, (long long)n, -1, EIO);
  ssize_t result = -1;
  int err = m.h.accmode == (writing ? O_RDONLY : O_WRONLY) ? EBADF : rw_checks(&m.h, n);
  if (err < 0) {
    err = 0;
    result = 0;
  } else if (!err) {
    result = writing ? st_write(&m, buf, n, &err) : st_read(&m, buf, n, &err);
  }
  medium_close(&m);
  return answer(op, (long long)n, err ? -1 : result, err);
}

ssize_t driver_read(const char *backing, void *buf, size_t n)
{
  return transfer(backing, 0, buf, n);
}

ssize_t driver_write(const char *backing, const void *buf, size_t n)
{
  return transfer(backing, 1, (void *)buf, n);
}
