// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
#include "filesum.h"

#include "adler32.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char USAGE[] = "Usage %.*s [-0 | -1] [-d | -h | -H | -a] [-v] <file_name>\n";

void apply_option(int opt, FilesumOptions *o)
{
  switch (opt) {
    case '0': o->seed = 0; break;
    case '1': o->seed = 1; break;
    case 'd': o->mode = MODE_DECIMAL; break;
    case 'h':
      o->mode = MODE_HEX;
      o->upper = false;
      break;
    case 'H':
      if (o->mode == MODE_DECIMAL)
        o->mode = MODE_HEX;
      o->upper = true;
      break;
    case 'a':
      // Its pass sums from 0 whatever the seed (see sum_regular_file); a later -h or -d
      // goes back to one line from the seed in force, which -a makes 0 until a -1 follows.
      o->seed = 0;
      o->mode = MODE_BOTH;
      break;
    case 'v': o->verbose = true; break;
    default: break;  // the parser has already said what it did not know
  }
}

// How a file's lines name it. With one operand they do not. With more, each line ends
// with two spaces and the operand; a name holding a backslash, a newline or a carriage
// return is written with the escapes sha256sum uses, and its lines start with a backslash.
struct FileLabel {
  const char *name;
  bool named;
  bool escaped;
};

FileLabel label_for(const char *name, bool named)
{
  return {name, named, named && strpbrk(name, "\\\n\r") != nullptr};
}

void put_name(const FileLabel &f)
{
  if (!f.escaped) {
    fputs(f.name, stdout);
    return;
  }
  for (const char *p = f.name; *p != '\0'; p++) {
    switch (*p) {
      case '\\': fputs("\\\\", stdout); break;
      case '\n': fputs("\\n", stdout); break;
      case '\r': fputs("\\r", stdout); break;
      default: putchar(*p); break;
    }
  }
}

void begin_line(const FileLabel &f)
{
  if (f.escaped)
    putchar('\\');
}

void end_line(const FileLabel &f)
{
  if (f.named) {
    fputs("  ", stdout);
    put_name(f);
  }
  putchar('\n');
}

// A failure line that holds the name itself ("Unable to open file NAME: TEXT"): it gets
// no second name at its end.
int fail_naming(const FileLabel &f, const char *what, int err)
{
  begin_line(f);
  fputs(what, stdout);
  put_name(f);
  printf(": %s\n", strerror(err));
  return 1;
}

// Any other failure line; `detail` (may be null) follows `what`.
int fail(const FileLabel &f, const char *what, const char *detail)
{
  begin_line(f);
  fputs(what, stdout);
  if (detail != nullptr)
    fputs(detail, stdout);
  end_line(f);
  return 1;
}

void print_result(const FilesumOptions &o, const FileLabel &f, uint32_t value, int64_t size)
{
  begin_line(f);
  if (o.mode == MODE_DECIMAL) {
    printf("CRC %u", value);
  } else if (o.mode == MODE_HEX) {
    printf(o.upper ? "CRC 0x%-X" : "CRC 0x%-x", value);
  } else {
    unsigned value1 = static_cast<unsigned>(convert_0_adler32_to_1_adler32(value, size));
    printf(o.upper ? "0 SEEDED CRC: %u (0x%-X)" : "0 SEEDED CRC: %u (0x%-x)", value, value);
    end_line(f);
    begin_line(f);
    printf(o.upper ? "1 SEEDED CRC: %u (0x%-X)" : "1 SEEDED CRC: %u (0x%-x)", value1, value1);
  }
  end_line(f);
}

// The pass over the regular file open on `fd`, of `size` bytes by its status.
int sum_regular_file(int fd, int64_t size, const FilesumOptions &o, const FileLabel &f)
{
  if (o.verbose) {
    begin_line(f);
    printf("size %lld buf_size %ld blocks %ld rest %ld", static_cast<long long>(size),
           static_cast<long>(kBufSize), static_cast<long>(size / kBufSize),
           static_cast<long>(size % kBufSize));
    end_line(f);
  }
  // The both-seeds output always sums from 0 and derives the 1-seeded value.
  const uint32_t seed = (o.mode == MODE_BOTH) ? 0 : static_cast<uint32_t>(o.seed);
  uint32_t value = 0;
  switch (sum_descriptor(fd, size, seed, obtain_buffer(size), &value)) {
    case READ_OK: break;
    case READ_FAILED: return fail(f, "Error reading file: ", strerror(errno));
    case READ_SHORT: return fail(f, "Error reading file: ", "unexpected end of file");
  }
  print_result(o, f, value, size);
  return 0;
}

// One operand from open to its lines; 0, or 1 after its failure line. The descriptor is
// closed on every path, as a batch may name more files than a process may hold open.
int sum_file(const FilesumOptions &o, const FileLabel &f)
{
  // Without O_NONBLOCK, opening a FIFO waits for a writer, which may never come, before
  // its type can be judged. Reads from a regular file then go on as blocking reads.
  // A regular file refuses such an open only while another process holds a lease on it
  // (EWOULDBLOCK); the blocking open waits for the holder to give the lease up.
  int fd = open(f.name, O_RDONLY | O_NONBLOCK);
  if (fd < 0 && errno == EWOULDBLOCK)
    fd = open(f.name, O_RDONLY);
  if (fd < 0)
    return fail_naming(f, "Unable to open file ", errno);
  struct stat st;
  int status;
  if (fstat(fd, &st) != 0)
    status = fail_naming(f, "Unable to stat file ", errno);
  else if (!S_ISREG(st.st_mode))
    status = fail(f, "Operation permitted only for regular file.", nullptr);
  // O_NONBLOCK is the only status flag the open set that F_SETFL changes: one call clears it.
  else if (fcntl(fd, F_SETFL, 0) != 0)
    status = fail(f, "Error reading file: ", strerror(errno));
  else
    status = sum_regular_file(fd, st.st_size, o, f);
  close(fd);
  return status;
}

// Every line goes to standard output; a status of 1 follows any failure, and
// also a result that could not be written out.
int finish(int status)
{
  if (fflush(stdout) != 0 || ferror(stdout))
    return 1;
  return status;
}

}  // namespace

int64_t read_full(int fd, unsigned char *buf, size_t len)
{
  size_t got = 0;
  while (got < len) {
    ssize_t r = read(fd, buf + got, len - got);
    if (r < 0) {
      if (errno == EINTR)
        continue;
      return -1;
    }
    if (r == 0)
      break;
    got += static_cast<size_t>(r);
  }
  return static_cast<int64_t>(got);
}

ReadStatus sum_descriptor(int fd, int64_t size, uint32_t seed, unsigned char *buf, uint32_t *value)
{
  const int64_t blocks = size / kBufSize;
  const int64_t rest = size % kBufSize;
  uint32_t v = seed;
  for (int64_t i = 0; i <= blocks; i++) {
    const size_t want = static_cast<size_t>(i < blocks ? kBufSize : rest);
    if (want == 0)
      break;
    int64_t got = read_full(fd, buf, want);
    if (got < 0)
      return READ_FAILED;
    if (static_cast<size_t>(got) != want)
      return READ_SHORT;
    v = adler32_update(v, buf, want);
  }
  *value = v;
  return READ_OK;
}

unsigned char *obtain_buffer(int64_t size)
{
  // A first touch of a page is dear on virtual machines, and reading a file into a
  // fresh 1 MiB buffer of 4 KiB pages takes 256 of them: on the development machine
  // that made a 1 MiB file cost twice as much as cksum, whose buffer is small. One
  // 2 MiB huge page takes one fault, so a 2 MiB-aligned stretch of a larger mapping is
  // hinted for one. That page is zeroed whole on its first touch, which costs more than
  // the few small pages that a small file touches in the static buffer; the two break
  // even at about kHugePageFrom. Prefaulting (MADV_POPULATE_WRITE, MAP_POPULATE) gained
  // nothing on top of the huge page and, without one, lost to it at every size.
  static unsigned char small[kBufSize];
  static unsigned char *large = nullptr;
  static bool mapping_tried = false;
  constexpr size_t kHugePage = size_t{2} << 20;
  // Over many files the first large one maps the buffer, and every file after it, small
  // ones too, reads into that one: its page is already touched.
  if (large != nullptr)
    return large;
  if (size < kHugePageFrom || mapping_tried)
    return small;
  mapping_tried = true;
  void *map = mmap(nullptr, 2 * kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED)
    return small;
  const uintptr_t at = (reinterpret_cast<uintptr_t>(map) + kHugePage - 1) & ~uintptr_t{kHugePage - 1};
  large = reinterpret_cast<unsigned char *>(at);
  // Refused (a kernel without transparent huge pages), the hint leaves small pages,
  // which serve as well as the static buffer's.
  (void)madvise(large, kHugePage, MADV_HUGEPAGE);
  return large;
}

int program_base_name(const char *argv0, const char **name)
{
  // An empty vector reaches us as an empty argument zero on Linux: no name.
  if (argv0 == nullptr || *argv0 == '\0') {
    static const char kTool[] = "filesum";
    *name = kTool;
    return static_cast<int>(sizeof kTool - 1);
  }
  size_t end = strlen(argv0);
  while (end > 0 && argv0[end - 1] == '/')
    end--;
  if (end == 0) {
    *name = "/";
    return 1;
  }
  size_t start = end;
  while (start > 0 && argv0[start - 1] != '/')
    start--;
  *name = argv0 + start;
  // The kernel bounds an argument to 128 KiB, far below what an int holds.
  return static_cast<int>(end - start);
}

int filesum_main(int argc, char **argv)
{
  FilesumOptions o;
  if (argc > 0) {
    int opt;
    while ((opt = getopt(argc, argv, "01dhHav")) != -1)
      apply_option(opt, &o);
  }
  if (argc <= 0 || optind >= argc) {
    const char *base;
    int len = program_base_name(argc > 0 ? argv[0] : nullptr, &base);
    printf(USAGE, len, base);
    return finish(1);
  }
  // One operand: its lines as they always were. More: each file in turn, its lines named.
  const bool named = argc - optind > 1;
  int status = 0;
  for (int i = optind; i < argc; i++) {
    if (sum_file(o, label_for(argv[i], named)) != 0)
      status = 1;
    if (ferror(stdout))
      break;  // what is left could not be told
  }
  return finish(status);
}
