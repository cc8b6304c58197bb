// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
//
// The tape emulator's settings, read from the environment at each call so that a test may
// change them between requests, and its log of requests (tape_calls.c lists both).

#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "tape_emulator.h"

#define DEFAULT_MIN_BLOCK 1
#define DEFAULT_MAX_BLOCK 8388608

const char *setting(const char *name)
{
  const char *v = getenv(name);
  return v && *v ? v : NULL;
}

unsigned long long number_setting(const char *name, unsigned long long fallback)
{
  const char *v = setting(name);
  return v ? strtoull(v, NULL, 0) : fallback;
}

long long block_setting(const char *name)
{
  const char *v = setting(name);
  return v ? strtoll(v, NULL, 0) : -1;
}

int tape_minor(void)
{
  return (int)number_setting("HALVORN_TAPE_MINOR", ST_NO_REWIND);
}

// st.c check_tape(), READ BLOCK LIMITS: the drive's smallest and largest record.
void block_limits(uint64_t *lo, uint64_t *hi)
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
    case EPERM: return "EPERM";
    case EOVERFLOW: return "EOVERFLOW";
    case EMFILE: return "EMFILE";
    default: return "E?";
  }
}

// One line a request, "PID OP SIZE RESULT [ERRNO]"; errno is kept for the caller.
void log_request(const char *op, long long size, long long result, int err)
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

long long answer(const char *op, long long size, long long result, int err)
{
  log_request(op, size, result, err);
  if (result < 0)
    errno = err;
  return result;
}
