// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
#include "bench_out.h"
#include "bench_sizes.h"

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

}  // namespace

int bench_out(int argc, char *argv[])
{
  if (argc < 2 || bench_not_a_path(argv[1])) {
    printf(USAGE, bench_name(argc, argv, "bench_out"));
    return 1;
  }
  int nMB, blksiz;
  int sizes = bench_sizes(argc, argv, &nMB, &blksiz);
  if (sizes != BENCH_SIZES_OK) {
    fputs(bench_sizes_refusal(sizes), stdout);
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
  for (int k = 0; k < blksiz * 256; k++)
    block[k] = rand();
  bench_size_line(nMB, blksiz);

  // One write request of the whole block a pass; a short write is not completed.
  int nblocks = nMB * 1024 / blksiz;
  for (int pass = 0; pass < nblocks; pass++) {
    if (write(fd, block, blen) == -1) {
      perror("write error");
      break;
    }
  }

  // On a tape, close is where the driver writes what it still holds and the file mark.
  if (close(fd) != 0)
    perror("close error");
  free(block);
  return 0;
}
