// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
#include "bench_sizes.h"

#include <cstdio>

namespace {

// Reads a size as atoi does (white space, a sign, digits up to the first other character, 0
// without digits) and takes it when it lies in [lo, hi]. A value past BENCH_MAX_AMOUNT + 1 in
// magnitude never does, so the digits stop counting there and nothing overflows.
int to_size(const char *text, long lo, long hi, int *value)
{
  while (*text == ' ' || (*text >= '\t' && *text <= '\r'))
    text++;
  bool negative = *text == '-';
  if (*text == '-' || *text == '+')
    text++;
  long n = 0;
  for (; *text >= '0' && *text <= '9'; text++)
    if (n <= BENCH_MAX_AMOUNT + 1)
      n = n * 10 + (*text - '0');
  if (negative)
    n = -n;
  if (n < lo || n > hi)
    return -1;
  *value = static_cast<int>(n);
  return 0;
}

}  // namespace

int bench_sizes(int argc, char *const argv[], int *nMB, int *blksiz)
{
  *nMB = 102;
  *blksiz = 32;
  if (argc > 2 && to_size(argv[2], -BENCH_MAX_AMOUNT - 1L, BENCH_MAX_AMOUNT, nMB) != 0)
    return BENCH_BAD_AMOUNT;
  if (argc > 3 && to_size(argv[3], 1, BENCH_MAX_BLOCK, blksiz) != 0)
    return BENCH_BAD_BLOCK;
  return BENCH_SIZES_OK;
}

void bench_size_line(int nMB, int blksiz)
{
  printf("1024*1024*%d=%lld   1024*%d=%d\n", nMB, nMB * 1048576LL, blksiz, blksiz * 1024);
  fflush(stdout);
}

const char *bench_sizes_refusal(int status)
{
  return status == BENCH_BAD_AMOUNT ? "invalid amount\n" : "invalid block size\n";
}

const char *bench_name(int argc, char *const argv[], const char *own)
{
  return argc > 0 && argv[0] && argv[0][0] != '\0' ? argv[0] : own;
}

bool bench_not_a_path(const char *operand)
{
  return operand[0] == '-';
}
