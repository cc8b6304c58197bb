// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
//
// The tape emulator's parts and what they share. The library (see tape_calls.c for what it
// is and how a test sets it up) is in parts, each modelling one thing:
//   tape_medium.c    the medium: the backing file and its record index (a tape's records and
//                    file marks, the head among them, the end of recorded data)
//   tape_driver.c    st's open, close, read and write (st_open, st_flush, st_read, st_write
//                    of drivers/scsi/st.c)
//   tape_ioctl.c     st's ioctls (st_ioctl, st_int_ioctl, do_load_unload, set_location,
//                    get_location, st_set_options)
//   tape_calls.c     the C library entry points it answers, and which descriptors are a tape
//   tape_settings.c  the HALVORN_TAPE_* settings and the request log
// Everything declared here is hidden: a program's own symbols never meet the library's.

#ifndef HALVORN_TAPE_EMULATOR_H
#define HALVORN_TAPE_EMULATOR_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#define SCSI_TAPE_MAJOR 9  // st(4): "The st driver uses major device number 9."
#define ST_NO_REWIND 128   // st(4): the "no-rewind" device numbers, (n + 128)
#define TAG_FILEMARK UINT64_MAX

// The backing file's header, field by field: type, name, struct module code. Written once
// here: the struct and tape_medium_layout() are both made from it. The medium's fields
// (tape_medium.c), then the drive's (what MODE SELECT set, which the drive keeps), then the
// driver's (st.h's struct scsi_tape and st_partstat, kept across opens as the driver keeps
// them).
#define HEADER_FIELDS(X)                                                                      \
  X(char, magic[8], "8s")        /* "HVTAPE3\0" */                                            \
  X(uint64_t, pos, "Q")          /* offset of the entry under the head */                     \
  X(uint64_t, end, "Q")          /* offset of the end of recorded data */                     \
  X(uint64_t, used, "Q")         /* data bytes between the beginning of the tape and pos */   \
  X(uint64_t, entry, "Q")        /* entries between the beginning of the tape and pos */      \
  X(uint64_t, mode_blksize, "Q") /* the drive's block size; 0: variable-block mode */         \
  X(uint64_t, mode_density, "Q") /* the drive's density code */                               \
  X(uint64_t, drv_buffer, "Q")   /* the drive's buffer mode (MTSETDRVBUFFER) */               \
  X(uint64_t, blksize, "Q")      /* the driver's block_size */                                \
  X(uint64_t, density, "Q")      /* the driver's density */                                   \
  X(uint64_t, options, "Q")      /* the driver's boolean options, MT_ST_* bits */             \
  X(int64_t, ready, "q")         /* ST_READY, or ST_NO_TAPE when the drive is empty */        \
  X(int64_t, fileno, "q")        /* drv_file, -1 when unknown */                              \
  X(int64_t, blkno, "q")         /* drv_block, -1 when unknown */                             \
  X(int64_t, eof, "q")           /* the eof state, ST_* below */                              \
  X(int64_t, rw, "q")            /* the rw state, RW_* below */                               \
  X(int64_t, opener, "q")        /* the process that has the device open, 0 when closed */    \
  X(int64_t, accmode, "q")       /* that open's O_RDONLY, O_WRONLY or O_RDWR */               \
  X(int64_t, rew_at_close, "q")  /* rewind at close: a rewinding minor, until an unload */    \
  X(int64_t, autorew, "q")       /* that open is through a rewinding minor */                 \
  X(uint64_t, read_pointer, "Q") /* fixed-block mode: bytes of the block before the head that \
                                    reads have returned; the rest is still buffered */

#define DECLARE_FIELD(type, name, code) type name;
typedef struct {
  HEADER_FIELDS(DECLARE_FIELD)
} header_t;
#undef DECLARE_FIELD
_Static_assert(sizeof(header_t) == 8 + 20 * 8, "header without padding");

// "name:code name:code ... filemark:TAG": what a reader of the backing file needs (the
// tests' emulated_tape.py). The one symbol of the library besides the C library's.
__attribute__((visibility("default"))) const char *tape_medium_layout(void);

#pragma GCC visibility push(hidden)

// drivers/scsi/st.h: the eof states, the rw states and the ready states.
enum { ST_NOEOF = 0, ST_FM_HIT, ST_FM, ST_EOM_OK, ST_EOM_ERROR, ST_EOD_1, ST_EOD_2, ST_EOD };
enum { RW_IDLE = 0, RW_READING, RW_WRITING };
enum { ST_READY = 0, ST_NOT_READY, ST_NO_TAPE };

// ---- tape_settings.c: settings (read at each call) and the request log
const char *setting(const char *name);
unsigned long long number_setting(const char *name, unsigned long long fallback);
long long block_setting(const char *name);  // a tape block number; -1 when unset
int tape_minor(void);
void block_limits(uint64_t *lo, uint64_t *hi);
void log_request(const char *op, long long size, long long result, int err);
// Logs the request and returns RESULT; -1 also sets errno to ERR.
long long answer(const char *op, long long size, long long result, int err);

// ---- tape_medium.c: the backing file, locked while a request works on it
typedef struct {
  int fd;
  header_t h;
} medium_t;

// How spacing ended: all done, on a file mark (spacing over records), at the beginning of
// the tape, at the end of recorded data.
enum { SPACE_DONE = 0, SPACE_FILEMARK, SPACE_BOT, SPACE_EOD };

int medium_open(const char *backing, medium_t *m);  // 0, or -1 with errno EIO
void medium_close(medium_t *m);
int medium_at_end(const medium_t *m);
uint64_t medium_tag(medium_t *m);  // of the entry under the head
int medium_fetch(medium_t *m, uint64_t skip, void *buf, size_t n);
int medium_fetch_behind(medium_t *m, uint64_t skip, void *buf, size_t n);
uint64_t medium_forward(medium_t *m);
uint64_t medium_back(medium_t *m);
int medium_put(medium_t *m, uint64_t tag, const void *data);
void medium_rewind(medium_t *m);
int medium_space(medium_t *m, int filemarks, long long count, long long *done);
int medium_locate(medium_t *m, uint64_t entry);
void medium_erase(medium_t *m);

// ---- tape_driver.c: st's open, close, read and write
int driver_open(const char *backing, int flags, int held_here);  // 0 or an error number
int driver_release(const char *backing);                         // close of the open of this process
ssize_t driver_read(const char *backing, void *buf, size_t n);
ssize_t driver_write(const char *backing, const void *buf, size_t n);
int driver_accmode(const char *backing);
// The driver's counting as the head passes a block or a file mark.
void count_block(header_t *h);
void count_filemark(header_t *h);
void flush_buffer(header_t *h);
int write_filemarks(medium_t *m, uint64_t count);
int check_tape(header_t *h, int flags);

// ---- tape_ioctl.c: st's ioctls
int driver_ioctl(const char *backing, unsigned long request, void *arg);
int st_int_ioctl(medium_t *m, int code, int arg);  // 0 or an error number

#pragma GCC visibility pop

#endif
