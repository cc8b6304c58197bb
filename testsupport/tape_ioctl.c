// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
//
// st's ioctls: st_ioctl() (MTIOCTOP, MTIOCGET, MTIOCPOS, anything else), and for MTIOCTOP
// what it does before the operation and the operation itself: st_int_ioctl(),
// do_load_unload(), set_location(), get_location(), st_set_options() of drivers/scsi/st.c.
// The counts reach st_int_ioctl() as an unsigned long and the drive as the 24 bits of a
// SCSI command, so a negative count moves the other way (MTFSF -1 spaces back over a mark).

#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <string.h>
#include <sys/ioctl.h>
#include <linux/mtio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "tape_emulator.h"

#define SET_DENS_AND_BLK 0x10001  // st.c: an operation of its own, reachable through MTIOCTOP
#define MTEOM_FILES 0x7fffff      // st_int_ioctl(MTEOM): "space to the end of tape"

static const char *op_name(int op)
{
  static const char *const names[] = {
      [MTRESET] = "MTRESET",     [MTFSF] = "MTFSF",
      [MTBSF] = "MTBSF",         [MTFSR] = "MTFSR",
      [MTBSR] = "MTBSR",         [MTWEOF] = "MTWEOF",
      [MTREW] = "MTREW",         [MTOFFL] = "MTOFFL",
      [MTNOP] = "MTNOP",         [MTRETEN] = "MTRETEN",
      [MTBSFM] = "MTBSFM",       [MTFSFM] = "MTFSFM",
      [MTEOM] = "MTEOM",         [MTERASE] = "MTERASE",
      [MTSETBLK] = "MTSETBLK",   [MTSETDENSITY] = "MTSETDENSITY",
      [MTSEEK] = "MTSEEK",       [MTSETDRVBUFFER] = "MTSETDRVBUFFER",
      [MTFSS] = "MTFSS",         [MTBSS] = "MTBSS",
      [MTWSM] = "MTWSM",         [MTLOCK] = "MTLOCK",
      [MTUNLOCK] = "MTUNLOCK",   [MTLOAD] = "MTLOAD",
      [MTUNLOAD] = "MTUNLOAD",   [MTCOMPRESSION] = "MTCOMPRESSION",
      [MTSETPART] = "MTSETPART", [MTMKPART] = "MTMKPART",
      [MTWEOFI] = "MTWEOFI",
  };
  if (op >= 0 && op < (int)(sizeof names / sizeof names[0]) && names[op])
    return names[op];
  return "MTIOCTOP";
}

// The driver keeps drv_file and drv_block in ints, which wrap as the kernel builds them
// (-fno-strict-overflow).
static int64_t wrapped(int64_t value)
{
  return (int32_t)(uint32_t)value;
}

// A count as the drive reads it from the 24-bit field of SPACE: signed.
static long long cdb_count(uint32_t value)
{
  long long c = value & 0xffffff;
  return c & 0x800000 ? c - 0x1000000 : c;
}

static int write_protected(const header_t *h)
{
  return h->accmode == O_RDONLY;  // st_open(): "write_prot = ... O_RDONLY"
}

// ---------------------------------------------------------------------------------------
// st_int_ioctl()

// How the driver counts after SPACE stopped early: at the beginning of the tape (the drive
// reports EOM), on a file mark while spacing over records (FMK), or at the end of recorded
// data (BLANK CHECK, ST_EOD). FILENO and BLKNO are where the driver expected to get,
// UNDONE the drive's residue.
static void space_stopped(header_t *h, int code, int arg, int stop, int64_t fileno, int64_t blkno,
                          long long undone)
{
  int backward = code == MTBSF || code == MTBSR;
  if (stop == SPACE_BOT) {
    if (!backward)
      h->eof = ST_EOM_OK;
    h->blkno = 0;
  }
  if (backward && arg > 0 && undone < 0)
    undone = -undone;  // "Some drives get this wrong"
  if (code == MTFSF) {
    h->fileno = fileno >= 0 ? wrapped(fileno - undone) : fileno;
    h->blkno = -1;
  } else if (code == MTBSF) {
    if (h->fileno >= 0)
      h->fileno = wrapped(fileno + undone);
    h->blkno = 0;
  } else if (stop == SPACE_FILEMARK) {  // "Hit filemark"
    if (code == MTFSR) {
      count_filemark(h);
    } else {
      h->fileno = wrapped(h->fileno - 1);
      h->blkno = -1;
    }
  } else if (code == MTFSR) {
    h->blkno = blkno >= undone ? wrapped(blkno - undone) : -1;
  } else if (h->blkno >= 0) {
    h->blkno = wrapped(blkno + undone);
  }
  h->eof = code == MTFSR && stop == SPACE_FILEMARK ? ST_FM : ST_NOEOF;
  if (stop == SPACE_EOD)
    h->eof = ST_EOD;
}

// MTFSF, MTBSF (st(4): "Forward/Backward space over mt_count filemarks"), MTFSR, MTBSR
// ("records"): SCSI SPACE, the file number moved by the count and the block number 0 after
// spacing forward over file marks, unknown (-1) after spacing back over them, moved by the
// count after spacing over records. Stopped early: EIO.
static int space(medium_t *m, int code, int arg)
{
  header_t *h = &m->h;
  int backward = code == MTBSF || code == MTBSR;
  int marks = code == MTFSF || code == MTBSF;
  int64_t delta = backward ? -(int64_t)arg : arg;
  int64_t fileno = h->fileno, blkno = h->blkno;
  if (marks) {
    fileno = fileno >= 0 ? wrapped(fileno + delta) : fileno;
    blkno = backward ? -1 : 0;
  } else if (blkno >= 0) {
    blkno = wrapped(blkno + delta);
  }
  long long count = cdb_count((uint32_t)delta), done;
  int stop = medium_space(m, marks, count, &done);
  if (stop != SPACE_DONE) {
    space_stopped(h, code, arg, stop, fileno, blkno, count - done);
    return EIO;
  }
  h->fileno = fileno;
  h->blkno = blkno;
  return 0;
}

// MTEOM: without fast_mteom, MTFSF over as many files as a SPACE may count, which stops at
// the end of data with the file number known; with MT_ST_FAST_MTEOM, SPACE to the end of
// data, the file number unknown. Either way the block number is unknown, the state ST_EOD.
static int space_to_end(medium_t *m)
{
  header_t *h = &m->h;
  int64_t fileno = -1;
  if (!(h->options & MT_ST_FAST_MTEOM)) {
    space(m, MTFSF, MTEOM_FILES);
    fileno = h->fileno;
    if (h->eof >= ST_EOD_1)
      return 0;
  }
  long long done;
  medium_space(m, 1, INT32_MAX, &done);
  h->fileno = fileno;
  h->blkno = -1;
  return 0;
}

// MTSETBLK ("A block length of zero sets the drive to variable block size mode"; outside the
// block limits "Illegal block size.", EINVAL), MTSETDENSITY, MTSETDRVBUFFER (the drive's
// buffer mode, arg & 7), SET_DENS_AND_BLK (density in the high 8 bits): MODE SELECT, which
// the drive keeps.
static int set_drive_mode(header_t *h, int code, int arg)
{
  uint64_t lo, hi, size = (uint32_t)arg & MT_ST_BLKSIZE_MASK;
  block_limits(&lo, &hi);
  int sets_size = code == MTSETBLK || code == SET_DENS_AND_BLK;
  if (sets_size && size && hi > 0 && (size < lo || size > hi))
    return EINVAL;
  if (sets_size) {
    h->blksize = h->mode_blksize = size;
    flush_buffer(h);
  }
  if (code == SET_DENS_AND_BLK)
    h->density = h->mode_density = (uint32_t)arg >> MT_ST_DENSITY_SHIFT;
  if (code == MTSETDENSITY)
    h->density = h->mode_density = (uint8_t)arg;
  if (code == MTSETDRVBUFFER)
    h->drv_buffer = (uint32_t)arg & 7;
  return 0;
}

// MTWEOF, MTWEOFI: "Write mt_count filemarks" (the 24 bits of WRITE FILEMARKS); EACCES on a
// tape opened read-only; the file number moved by the count, block 0; no file mark at close.
static int weof(medium_t *m, int arg)
{
  header_t *h = &m->h;
  if (write_protected(h))
    return EACCES;
  if (write_filemarks(m, (uint32_t)arg & 0xffffff) != 0)
    return EIO;
  h->fileno = h->fileno >= 0 ? wrapped(h->fileno + arg) : h->fileno;
  h->blkno = 0;
  h->rw = RW_IDLE;  // "prevent automatic WEOF at close"
  return 0;
}

// The operations that end in st_int_ioctl(); an empty drive refuses them all (ENOMEDIUM),
// MTNOP included.
static int int_ioctl_op(medium_t *m, int code, int arg)
{
  header_t *h = &m->h;
  switch (code) {
    case MTFSF:
    case MTBSF:
    case MTFSR:
    case MTBSR: return space(m, code, arg);
    case MTFSFM: return space(m, MTFSF, arg) ? EIO : st_int_ioctl(m, MTBSF, 1);
    case MTBSFM: return space(m, MTBSF, arg) ? EIO : st_int_ioctl(m, MTFSF, 1);
    case MTWEOF:
    case MTWEOFI: return weof(m, arg);
    case MTREW:
    case MTRETEN:  // REZERO UNIT; LOAD with retension
      flush_buffer(h);
      medium_rewind(m);
      h->fileno = h->blkno = 0;
      return 0;
    case MTEOM: return space_to_end(m);
    case MTERASE:  // "Erasing tape.": from the head on
      if (write_protected(h))
        return EACCES;
      medium_erase(m);
      return 0;
    case MTSETBLK:
    case MTSETDENSITY:
    case MTSETDRVBUFFER:
    case SET_DENS_AND_BLK: return set_drive_mode(h, code, arg);
    case MTWSM:
    case MTFSS:
    case MTBSS:  // a drive without setmarks: ILLEGAL REQUEST
      if (code == MTWSM && write_protected(h))
        return EACCES;
      h->eof = ST_NOEOF;
      return EIO;
    default: return ENOSYS;
  }
}

// st_int_ioctl(): the operation, then the eof state: ST_FM after MTFSF, ST_EOD after MTEOM,
// ST_NOEOF after the others (chg_eof) but the mode settings and the halves of MTFSFM and
// MTBSFM; a failure leaves what the operation set.
int st_int_ioctl(medium_t *m, int code, int arg)
{
  header_t *h = &m->h;
  if (h->ready != ST_READY)
    return ENOMEDIUM;
  if (code == MTNOP)
    return 0;  // "No op on tape."
  int err = int_ioctl_op(m, code, arg);
  int keeps_eof = code == MTSETBLK || code == MTSETDENSITY || code == MTSETDRVBUFFER ||
                  code == SET_DENS_AND_BLK || code == MTFSFM || code == MTBSFM;
  if (err)
    return err;
  if (code == MTEOM)
    h->eof = ST_EOD;
  else if (code == MTFSF)
    h->eof = ST_FM;
  else if (!keeps_eof)
    h->eof = ST_NOEOF;
  return err;
}

// ---------------------------------------------------------------------------------------
// st_ioctl(MTIOCTOP)

static int capable_sys_admin(void)
{
  struct __user_cap_header_struct head = {_LINUX_CAPABILITY_VERSION_3, 0};
  struct __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3];
  if (syscall(SYS_capget, &head, data) != 0)
    return 0;
  return (data[CAP_TO_INDEX(CAP_SYS_ADMIN)].effective & CAP_TO_MASK(CAP_SYS_ADMIN)) != 0;
}

// st_set_options(): MTSETDRVBUFFER with an option code. The booleans are kept (two-fm,
// sysv, fast-mteom, read-ahead and the write buffering are modelled); the other codes
// (thresholds, defaults, timeouts, cleaning) are accepted and change nothing here.
static int set_options(header_t *h, int options)
{
  uint32_t code = (uint32_t)options & MT_ST_OPTIONS, bits = (uint32_t)options & ~MT_ST_OPTIONS;
  if (code == MT_ST_BOOLEANS)
    h->options = bits;
  else if (code == MT_ST_SETBOOLEANS)
    h->options |= bits;
  else if (code == MT_ST_CLEARBOOLEANS)
    h->options &= ~(uint64_t)bits;
  else if (code > MT_ST_SET_CLN)
    return EIO;
  return 0;
}

// do_load_unload(): unloading (MTOFFL, MTUNLOAD) needs a tape (ENOMEDIUM), then leaves the
// drive empty and the file and block numbers as they were; no rewind at close. Loading
// (MTLOAD) reads the drive anew (check_tape()) and starts at the beginning of the tape:
// file 0, block 0.
static int load_unload(medium_t *m, int load)
{
  header_t *h = &m->h;
  if (!load) {
    if (h->ready != ST_READY)
      return ENOMEDIUM;
    medium_rewind(m);
    h->ready = ST_NO_TAPE;
    h->rew_at_close = 0;
    return 0;
  }
  h->ready = ST_READY;
  h->rew_at_close = h->autorew;
  check_tape(h, O_NONBLOCK);
  medium_rewind(m);
  h->rw = RW_IDLE;
  h->eof = ST_NOEOF;
  h->fileno = h->blkno = 0;
  return 0;
}

// set_location(), MTSEEK: SEEK to a tape block number as MTIOCPOS gives it. The driver no
// longer knows the file and block numbers but at block 0; past the end of data, EIO.
static int set_location(medium_t *m, uint32_t block)
{
  header_t *h = &m->h;
  if (h->ready != ST_READY)
    return EIO;
  int failed = medium_locate(m, block) != 0;
  h->fileno = h->blkno = -1;
  h->eof = ST_NOEOF;
  h->rw = RW_IDLE;
  if (failed)
    return EIO;
  if (block == 0)
    h->fileno = h->blkno = 0;
  return 0;
}

// Before the operation: flush_buffer(); when the last operation was a write, "If rewind,
// offline, bsf, or seek is done and previous tape operation was write, a filemark is
// written before moving tape" (st.rst), and MTBSF, MTBSFM space over it too; then all but
// these end the writing ("Prevent automatic WEOF and fsf").
static int before_op(medium_t *m, struct mtop *op)
{
  header_t *h = &m->h;
  int code = op->mt_op;
  flush_buffer(h);
  if (h->rw == RW_WRITING &&
      (code == MTREW || code == MTOFFL || code == MTSEEK || code == MTBSF || code == MTBSFM)) {
    int err = st_int_ioctl(m, MTWEOF, 1);
    log_request("MTWEOF", 1, err ? -1 : 0, err);
    if (err)
      return err;
    if (code == MTBSF || code == MTBSFM)
      op->mt_count++;
  }
  if (code != MTNOP && code != MTSETBLK && code != MTSETDENSITY && code != MTWSM && code != MTSETDRVBUFFER &&
      code != MTSETPART)
    h->rw = RW_IDLE;
  return 0;
}

static int tape_op(medium_t *m, struct mtop op)
{
  int err = before_op(m, &op);
  if (err)
    return err;
  switch (op.mt_op) {
    case MTSETDRVBUFFER:
      return (op.mt_count & MT_ST_OPTIONS) ? set_options(&m->h, op.mt_count)
                                           : st_int_ioctl(m, op.mt_op, op.mt_count);
    case MTSETPART:
    case MTMKPART: return EINVAL;  // a drive without partitions
    case MTSEEK: return set_location(m, (uint32_t)op.mt_count);
    case MTOFFL:
    case MTUNLOAD: return load_unload(m, 0);
    case MTLOAD: return load_unload(m, 1);
    case MTLOCK:
    case MTUNLOCK: return 0;                                      // PREVENT/ALLOW MEDIUM REMOVAL
    case MTCOMPRESSION: return m->h.ready == ST_READY ? 0 : EIO;  // st_compression()
    default: return st_int_ioctl(m, op.mt_op, op.mt_count);
  }
}

// ---------------------------------------------------------------------------------------
// st_ioctl(MTIOCGET, MTIOCPOS)

// st(4) "MTIOCGET — get status" and <linux/mtio.h>.
static void get_status(const header_t *h, struct mtget *g)
{
  memset(g, 0, sizeof *g);
  g->mt_type = MT_ISSCSI2;  // "the current driver reports only ... MT_ISSCSI2"
  g->mt_resid = 0;          // "the current tape partition number"
  g->mt_dsreg = (long)(((h->blksize << MT_ST_BLKSIZE_SHIFT) & MT_ST_BLKSIZE_MASK) |
                       ((h->density << MT_ST_DENSITY_SHIFT) & MT_ST_DENSITY_MASK));
  g->mt_fileno = (int)h->fileno;
  g->mt_blkno = (int)h->blkno;
  long gstat = 0;
  if (g->mt_blkno == 0)
    gstat |= g->mt_fileno == 0 ? GMT_BOT(~0L) : GMT_EOF(~0L);
  if (h->eof == ST_EOM_OK || h->eof == ST_EOM_ERROR)
    gstat |= GMT_EOT(~0L);
  else if (h->eof >= ST_EOM_OK)
    gstat |= GMT_EOD(~0L);
  static const long densities[] = {0, GMT_D_800(~0L), GMT_D_1600(~0L), GMT_D_6250(~0L)};
  if (h->density < 4)
    gstat |= densities[h->density];
  gstat |= h->ready == ST_READY ? GMT_ONLINE(~0L) : GMT_DR_OPEN(~0L);
  if ((h->options & MT_ST_ASYNC_WRITES) || ((h->options & MT_ST_BUFFER_WRITES) && h->blksize) ||
      h->drv_buffer)
    gstat |= GMT_IM_REP_EN(~0L);
  g->mt_gstat = gstat;
}

// get_location(): READ POSITION, "the drive's notion of the current tape block number"
// (records and file marks); at the beginning of the tape the driver knows it is at file 0,
// block 0. An empty drive: EIO.
static int get_position(header_t *h, struct mtpos *p)
{
  if (h->ready != ST_READY)
    return EIO;
  p->mt_blkno = (long)h->entry;
  if (h->entry == 0)
    h->fileno = h->blkno = 0;
  return 0;
}

static int is_request(unsigned long request, unsigned long known)
{
  return _IOC_TYPE(request) == _IOC_TYPE(known) && _IOC_NR(request) == _IOC_NR(known);
}

// st_ioctl(): MTIOCTOP (MTSETDRVBUFFER only for root: "MTSETDRVBUFFER only allowed for
// root.", EPERM); the others flush the read buffer first (in fixed-block mode a partly read
// block then counts as read); an ioctl st does not know goes to the SCSI layer, which
// refuses it (EINVAL) on a host adapter without ioctls of its own. A request of the wrong
// size: EINVAL.
int driver_ioctl(const char *backing, unsigned long request, void *arg)
{
  medium_t m;
  const char *name = "ioctl";
  long long size = (long long)request;
  int err = EINVAL;
  if (is_request(request, MTIOCTOP)) {
    struct mtop *op = arg;
    name = op_name(op->mt_op);
    size = op->mt_count;
    if (_IOC_SIZE(request) != sizeof *op || (op->mt_op == MTSETDRVBUFFER && !capable_sys_admin()))
      return (int)answer(name, size, -1, _IOC_SIZE(request) != sizeof *op ? EINVAL : EPERM);
  } else if (is_request(request, MTIOCGET) || is_request(request, MTIOCPOS)) {
    name = is_request(request, MTIOCGET) ? "MTIOCGET" : "MTIOCPOS";
    size = 0;
  }
  if (medium_open(backing, &m) != 0)
    return (int)answer(name, size, -1, EIO);
  if (is_request(request, MTIOCTOP)) {
    err = tape_op(&m, *(struct mtop *)arg);
  } else {
    flush_buffer(&m.h);
    if (is_request(request, MTIOCGET) && _IOC_SIZE(request) == sizeof(struct mtget))
      get_status(&m.h, arg), err = 0;
    else if (is_request(request, MTIOCPOS) && _IOC_SIZE(request) == sizeof(struct mtpos))
      err = get_position(&m.h, arg);
  }
  medium_close(&m);
  return (int)answer(name, size, err ? -1 : 0, err);
}
