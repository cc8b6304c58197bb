// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
#include "bench_in.h"
#include "bench_sizes.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

const char USAGE[] =
    "%s <ifile> [nMB=102] [blksiz(KB)=32] [ofile=]\n"
    "examples:\n"
    "   xxxx /dev/nst0 102\n"
    "   xxxx test_file 102\n";

// Writes the n bytes a read returned to the copy, the rest again after a short write, so
// the copy holds every byte. Returns 0, or -1 with errno set.
int copy_block(int fd, const char *buf, ssize_t n)
{
  ssize_t done = 0;
  do {
    ssize_t w = write(fd, buf + done, n - done);
    if (w < 0)
      return -1;
    if (w == 0 && done < n) {
      errno = EIO;
      return -1;
    }
    done += w;
  } while (done < n);
  return 0;
}

// The major number of the st driver's character devices (st(4)).
const unsigned SCSI_TAPE_MAJOR = 9;

// A character device of the st driver: a tape, on which a read of nothing is a
// file mark, and a read request smaller than the tape's block fails with ENOMEM.
bool is_tape(int fd)
{
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) == SCSI_TAPE_MAJOR;
}

}  // namespace

int bench_in(int argc, char *argv[])
{
  if (argc < 2 || bench_not_a_path(argv[1]) || (argc > 4 && bench_not_a_path(argv[4]))) {
    printf(USAGE, bench_name(argc, argv, "bench_in"));
    return 1;
  }
  int nMB, blksiz;
  int sizes = bench_sizes(argc, argv, &nMB, &blksiz);
  if (sizes != BENCH_SIZES_OK) {
    fputs(bench_sizes_refusal(sizes), stdout);
    return 1;
  }

  // The copy is opened first, and written over from its first byte, never truncated.
  int ofd = -1;
  if (argc > 4) {
    ofd = open(argv[4], O_WRONLY | O_CREAT, 0666);
    if (ofd < 0) {
      fputs("error opening outputfile\n", stdout);
      return 1;
    }
  }
  int ifd = open(argv[1], O_RDONLY);
  if (ifd < 0) {
    fputs("open error\n", stdout);
    return 1;
  }

  int blen = blksiz * 1024;
  char *buf = static_cast<char *>(malloc(blen));
  if (!buf) {
    fputs("out of memory\n", stdout);
    return 1;
  }
  bench_size_line(nMB, blksiz);

  // One read request of exactly one block a pass; a short read is not repeated. On a tape,
  // a read of nothing is the file mark that ends the tape file: reading on would go into the
  // next file, and past the last one end in an I/O error, so the transfer stops there.
  bool tape = is_tape(ifd);
  int nblocks = nMB * 1024 / blksiz;
  int reads = 0;
  for (int pass = 0; pass < nblocks; pass++) {
    ssize_t got = read(ifd, buf, blen);
    if (got == -1) {
      int err = errno;
      perror("read error");
      // The system's text for ENOMEM speaks of memory; on a tape it means a larger block.
      if (tape && err == ENOMEM)
        fprintf(stderr, "read error: the tape's block is larger than the %d bytes asked for\n", blen);
      break;
    }
    if (ofd >= 0) {
      reads++;
      if (got != blen)
        printf("read(%d bytes) returned %d\n", blen, static_cast<int>(got));
      if (copy_block(ofd, buf, got) != 0) {
        perror("write error");
        break;
      }
    }
    if (tape && got == 0)
      break;
  }

  if (close(ifd) != 0)
    perror("close error");
  if (ofd >= 0) {
    printf("NumberOfReads=%d\n", reads);
    fflush(stdout);
    if (close(ofd) != 0)
      perror("close error");
  }
  free(buf);
  return 0;
}
