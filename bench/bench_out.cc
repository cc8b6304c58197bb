// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
#include "bench_out.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

const char USAGE[] =
    "%s <ofile> [nMB=102] [blksiz(KB)=32]\n"
    "examples:\n"
    "   xxxx /dev/nst0 102\n"
    "   xxxx test_file 102\n";

// Reads a size as atoi does (white space, a sign, digits up to the first other character, 0
// without digits) and takes it when it lies in [lo, hi]. A value past 2097152 in magnitude
// never does, so the digits stop counting there and nothing overflows.
int to_size(const char *text, long lo, long hi, int *value) {
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) text++;
  bool negative = *text == '-';
  if (*text == '-' || *text == '+') text++;
  long n = 0;
  for (; *text >= '0' && *text <= '9'; text++)
    if (n <= 2097152) n = n * 10 + (*text - '0');
  if (negative) n = -n;
  if (n < lo || n > hi) return -1;
  *value = static_cast<int>(n);
  return 0;
}

}  // namespace

int bench_out_sizes(int argc, char *const argv[], int *nMB, int *blksiz) {
  *nMB = 102;
  *blksiz = 32;
  if (argc > 2 && to_size(argv[2], -2097152, 2097151, nMB) != 0) return BENCH_OUT_BAD_AMOUNT;
  if (argc > 3 && to_size(argv[3], 1, 2097151, blksiz) != 0) return BENCH_OUT_BAD_BLOCK;
  return BENCH_OUT_SIZES_OK;
}

int bench_out(int argc, char *argv[]) {
  if (argc < 2) {
    printf(USAGE, argc > 0 && argv[0] ? argv[0] : "bench_out");
    return 1;
  }
  int nMB, blksiz;
  int sizes = bench_out_sizes(argc, argv, &nMB, &blksiz);
  if (sizes != BENCH_OUT_SIZES_OK) {
    fputs(sizes == BENCH_OUT_BAD_AMOUNT ? "invalid amount\n" : "invalid block size\n", stdout);
    return 1;
  }

  // Written over from the first byte: an existing file is neither truncated nor appended to.
  int fd = open(argv[1], O_WRONLY | O_CREAT, 0666);
  if (fd < 0) {
    fputs("open error\n", stdout);
    return 1;
  }

  // The pattern block: the generator's values from seed 1, one 32-bit word each.
  int blen = blksiz * 1024;
  int *block = static_cast<int *>(malloc(blen));
  if (!block) {
    fputs("out of memory\n", stdout);
    return 1;
  }
  srand(1);
  for (int k = 0; k < blksiz * 256; k++) block[k] = rand();
  printf("1024*1024*%d=%lld   1024*%d=%d\n", nMB, nMB * 1048576LL, blksiz, blen);
  fflush(stdout);

  // One write request of the whole block a pass; a short write is not completed.
  int nblocks = nMB * 1024 / blksiz;
  for (int pass = 0; pass < nblocks; pass++) {
    if (write(fd, block, blen) == -1) {
      perror("write error");
      break;
    }
  }

  close(fd);
  free(block);
  return 0;
}
