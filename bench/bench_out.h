// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
// bench_out: writes one block of pseudo-random 32-bit words, again and again, to a tape
// device or a file, one write request per block.
#pragma once

// What bench_out_sizes makes of the amount and block size arguments.
enum { BENCH_OUT_SIZES_OK = 0, BENCH_OUT_BAD_AMOUNT = 1, BENCH_OUT_BAD_BLOCK = 2 };

// Reads `nMB` (argv[2], default 102) and `blksiz` (argv[3], default 32) as atoi reads them.
// Refuses an amount, then a block size, whose product with 1024 does not fit in an int, and a
// block size below 1.
int bench_out_sizes(int argc, char *const argv[], int *nMB, int *blksiz);

// The whole program; returns its exit status.
int bench_out(int argc, char *argv[]);
