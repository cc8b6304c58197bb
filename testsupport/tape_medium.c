// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
//
// The medium: the backing file and its record index. What a drive does with the tape itself
// (moves the head over records and file marks, writes at the head, stops at the beginning
// of the tape and at the end of recorded data); what the driver counts is tape_driver.c's.
//
// Backing file: the header (HEADER_FIELDS, little-endian), then the medium as a run of
// entries. An entry is a 64-bit tag, the record's bytes, and the tag again (so the tape can
// be spaced backward); the tag is the record's length, or TAG_FILEMARK for a file mark. The
// end of the last entry is the end of recorded data. Every request opens the file and holds
// an exclusive lock on it until it is done, so the processes sharing the drive take turns.

#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <linux/mtio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "tape_emulator.h"

#define MAGIC "HVTAPE3"
#define HEADER_SIZE sizeof(header_t)

#define FIELD_TEXT(type, name, code) " " #name ":" code
const char *tape_medium_layout(void)
{
  static char text[1024];
  if (!text[0]) {
    snprintf(text, sizeof text, "%s filemark:%llu", HEADER_FIELDS(FIELD_TEXT) + 1,
             (unsigned long long)TAG_FILEMARK);
    char *bracket;  // "magic[8]:8s" -> "magic:8s"
    while ((bracket = strchr(text, '[')) != NULL)
      memmove(bracket, strchr(bracket, ']') + 1, strlen(strchr(bracket, ']') + 1) + 1);
  }
  return text;
}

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

// A new drive with a blank tape in place, at its beginning, as the driver finds it after
// loading (st.c check_tape(), a new session). st_probe(): the driver's default options;
// the drive reports buffered mode (drv_buffer 1).
static void blank_medium(header_t *h)
{
  memset(h, 0, sizeof *h);
  memcpy(h->magic, MAGIC, sizeof MAGIC);
  h->pos = h->end = HEADER_SIZE;
  h->blksize = h->mode_blksize = number_setting("HALVORN_TAPE_BLKSIZE", 0);
  h->drv_buffer = 1;
  h->options = MT_ST_BUFFER_WRITES | MT_ST_ASYNC_WRITES | MT_ST_READ_AHEAD | MT_ST_CAN_BSR;
  h->ready = ST_READY;
}

int medium_open(const char *backing, medium_t *m)
{
  m->fd = (int)syscall(SYS_openat, AT_FDCWD, backing, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (m->fd < 0)
    return -1;
  syscall(SYS_flock, m->fd, LOCK_EX);
  struct stat st;
  if (syscall(SYS_fstat, m->fd, &st) == 0 && st.st_size < (off_t)HEADER_SIZE) {
    blank_medium(&m->h);
    if (medium_io(m, 1, &m->h, sizeof m->h, 0) != 0)
      goto fail;
  }
  if (medium_io(m, 0, &m->h, sizeof m->h, 0) != 0 || memcmp(m->h.magic, MAGIC, sizeof MAGIC) != 0)
    goto fail;
  return 0;
fail:
  syscall(SYS_close, m->fd);
  errno = EIO;
  return -1;
}

void medium_close(medium_t *m)
{
  medium_io(m, 1, &m->h, sizeof m->h, 0);
  syscall(SYS_close, m->fd);
}

int medium_at_end(const medium_t *m)
{
  return m->h.pos >= m->h.end;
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

uint64_t medium_tag(medium_t *m)
{
  return tag_at(m, m->h.pos);
}

// N bytes of the record under the head, from its byte SKIP on.
int medium_fetch(medium_t *m, uint64_t skip, void *buf, size_t n)
{
  return medium_io(m, 0, buf, n, m->h.pos + 8 + skip);
}

// The same of the record just behind the head.
int medium_fetch_behind(medium_t *m, uint64_t skip, void *buf, size_t n)
{
  uint64_t tag = tag_at(m, m->h.pos - 8);
  return medium_io(m, 0, buf, n, m->h.pos - entry_size(tag) + 8 + skip);
}

// Moves forward over the entry under the head; returns its tag.
uint64_t medium_forward(medium_t *m)
{
  uint64_t tag = tag_at(m, m->h.pos);
  m->h.pos += entry_size(tag);
  m->h.entry++;
  if (tag != TAG_FILEMARK)
    m->h.used += tag;
  return tag;
}

// Moves back over the entry before the head; returns its tag.
uint64_t medium_back(medium_t *m)
{
  uint64_t tag = tag_at(m, m->h.pos - 8);
  m->h.pos -= entry_size(tag);
  m->h.entry--;
  if (tag != TAG_FILEMARK)
    m->h.used -= tag;
  return tag;
}

// Writes an entry at the head; what followed is gone, as on any tape written in the middle:
// the new end of recorded data is right after it (st(4) MTEOM: one goes to the end of the
// recorded media "for appending files").
int medium_put(medium_t *m, uint64_t tag, const void *data)
{
  if (medium_io(m, 1, &tag, 8, m->h.pos) != 0)
    return -1;
  if (tag != TAG_FILEMARK && tag && medium_io(m, 1, (void *)data, tag, m->h.pos + 8) != 0)
    return -1;
  if (medium_io(m, 1, &tag, 8, m->h.pos + entry_size(tag) - 8) != 0)
    return -1;
  m->h.end = m->h.pos + entry_size(tag);
  syscall(SYS_ftruncate, m->fd, m->h.end);
  medium_forward(m);
  return 0;
}

void medium_rewind(medium_t *m)
{
  m->h.pos = HEADER_SIZE;
  m->h.used = m->h.entry = 0;
}

// SCSI SPACE over COUNT file marks (FILEMARKS) or records, forward when COUNT is positive
// and backward when it is negative; *DONE gets how many, with the sign of COUNT. A file mark
// met while spacing over records ends the command past it, on the far side in the direction
// of motion; the beginning of the tape and the end of recorded data end it too.
int medium_space(medium_t *m, int filemarks, long long count, long long *done)
{
  long long step = count < 0 ? -1 : 1;
  for (*done = 0; *done != count; *done += step) {
    if (step > 0 ? medium_at_end(m) : m->h.pos <= HEADER_SIZE)
      return step > 0 ? SPACE_EOD : SPACE_BOT;
    int mark = (step > 0 ? medium_forward(m) : medium_back(m)) == TAG_FILEMARK;
    if (!filemarks && mark)
      return SPACE_FILEMARK;
    if (filemarks && !mark)  // a record: passed, not counted
      *done -= step;
  }
  return SPACE_DONE;
}

// SCSI LOCATE to the ENTRY-th entry from the beginning (the number READ POSITION gives).
// Beyond the end of recorded data: the head stops there and the command fails (-1).
int medium_locate(medium_t *m, uint64_t entry)
{
  medium_rewind(m);
  while (m->h.entry < entry) {
    if (medium_at_end(m))
      return -1;
    medium_forward(m);
  }
  return 0;
}

// SCSI ERASE: from the head to the end of the tape; the end of recorded data is the head.
void medium_erase(medium_t *m)
{
  m->h.end = m->h.pos;
  syscall(SYS_ftruncate, m->fd, m->h.end);
}
