// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
// The command line that bench_in and bench_out share: the amount and the block size.
#pragma once

// What bench_sizes makes of the amount and block size arguments.
enum { BENCH_SIZES_OK = 0, BENCH_BAD_AMOUNT = 1, BENCH_BAD_BLOCK = 2 };

// Reads `nMB` (argv[2], default 102) and `blksiz` (argv[3], default 32) as atoi reads them.
// Refuses an amount, then a block size, whose product with 1024 does not fit in an int, and a
// block size below 1.
int bench_sizes(int argc, char *const argv[], int *nMB, int *blksiz);

// The line that bench_sizes' refusal prints on standard output before status 1.
const char *bench_sizes_refusal(int status);
