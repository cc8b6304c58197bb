// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
/* The peer for perf/filesum: the same single pass as filesum -a (1 MiB reads,
 * a 0-seeded running sum), with zlib's adler32 as the update. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

int main(int argc, char **argv)
{
  static unsigned char buf[1 << 20];
  if (argc != 2)
    return 2;
  int fd = open(argv[1], O_RDONLY);
  if (fd < 0)
    return 1;
  uLong v = 0;
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0)
    v = adler32(v, buf, (uInt)n);
  printf("CRC %lu\n", v);
  return n < 0;
}
