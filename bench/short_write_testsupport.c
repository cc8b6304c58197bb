// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
// Preloaded by the tests: every write of more than one byte to a descriptor above 2 writes
// only half of what was asked, as a device or a full disk may.
#define _GNU_SOURCE
#include <sys/syscall.h>
#include <unistd.h>

ssize_t write(int fd, const void *buf, size_t count)
{
  if (fd > 2 && count > 1)
    count /= 2;
  return syscall(SYS_write, fd, buf, count);
}
