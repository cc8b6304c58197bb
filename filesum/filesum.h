// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
// The checksum tool: options, the single pass over each file, and the output lines.
#pragma once

#include <cstddef>
#include <cstdint>

enum OutputMode { MODE_DECIMAL, MODE_HEX, MODE_BOTH };

struct FilesumOptions {
  int seed = 0;
  OutputMode mode = MODE_DECIMAL;
  bool upper = false;
  bool verbose = false;
};

constexpr int64_t kBufSize = 1048576;

// Outcome of reading a file through: 0 with the running value, or the reason.
enum ReadStatus { READ_OK = 0, READ_FAILED = 1, READ_SHORT = 2 };

// Reads exactly `len` bytes, continuing after short and interrupted reads.
// Returns the number of bytes read (less than `len` only at the end of the
// file), or -1 with errno set.
int64_t read_full(int fd, unsigned char *buf, size_t len);

// Sums `size` bytes of `fd` from `seed`, in `size / kBufSize` whole blocks and
// one partial block, all through `buf` of kBufSize bytes. On READ_FAILED errno
// holds the cause; READ_SHORT means the file ended before `size` bytes.
ReadStatus sum_descriptor(int fd, int64_t size, uint32_t seed, unsigned char *buf, uint32_t *value);

// Files at least this large are read through a buffer on a huge page.
constexpr int64_t kHugePageFrom = 65536;

// The buffer of kBufSize bytes for the pass over a file of `size` bytes: for a file
// of kHugePageFrom bytes or more, the start of a 2 MiB-aligned stretch of an anonymous
// mapping hinted for a huge page; otherwise, or when no mapping can be made, a static
// buffer. The mapping is made once: from then on every call returns it. Never null.
unsigned char *obtain_buffer(int64_t size);

// Base name of argument zero for the usage line: the last path component with
// trailing slashes removed, as the POSIX routine gives it; "filesum" when
// absent or empty. Sets `*name` to its first character, inside `argv0` or a
// fixed text, and returns its length; argument zero is left as it is.
int program_base_name(const char *argv0, const char **name);

// The whole program; returns the exit status: 1 when any file failed or the output
// could not be written, else 0.
int filesum_main(int argc, char **argv);
