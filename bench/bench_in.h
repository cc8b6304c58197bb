// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
// bench_in: reads a tape device or a file in blocks of one fixed size, one read request per
// block, and can copy every block it reads into an output file.
#pragma once

// What bench_in_sizes makes of the amount and block size arguments.
enum { BENCH_IN_SIZES_OK = 0, BENCH_IN_BAD_AMOUNT = 1, BENCH_IN_BAD_BLOCK = 2 };

// Reads `nMB` (argv[2], default 102) and `blksiz` (argv[3], default 32) as atoi reads them.
// Refuses an amount, then a block size, whose product with 1024 does not fit in an int, and a
// block size below 1.
int bench_in_sizes(int argc, char *const argv[], int *nMB, int *blksiz);

// The whole program; returns its exit status.
int bench_in(int argc, char *argv[]);
