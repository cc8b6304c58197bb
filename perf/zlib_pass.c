// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
/* The peer for perf/filesum: the same single pass as filesum -a (1 MiB reads,
 * a 0-seeded running sum), with zlib's adler32 as the update; each file named in turn.
 * With -n first, the same reads and no sum: the read floor over many files. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <zlib.h>

static unsigned char buf[1 << 20];

static int summing = 1;

static int sum(const char *name)
{
  int fd = open(name, O_RDONLY);
  if (fd < 0)
    return 1;
  uLong v = 0;
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0)
    if (summing)
      v = adler32(v, buf, (uInt)n);
  close(fd);
  if (summing)
    printf("CRC %lu  %s\n", v, name);
  return n < 0;
}

int main(int argc, char **argv)
{
  int first = 1;
  if (argc > 1 && strcmp(argv[1], "-n") == 0) {
    summing = 0;
    first = 2;
  }
  int status = argc <= first ? 2 : 0;
  for (int i = first; i < argc; i++)
    status |= sum(argv[i]);
  return status;
}
