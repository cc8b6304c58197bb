// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
// The command line that bench_in and bench_out share: the amount and the block size.
#pragma once

// What bench_sizes makes of the amount and block size arguments.
enum { BENCH_SIZES_OK = 0, BENCH_BAD_AMOUNT = 1, BENCH_BAD_BLOCK = 2 };

// The largest amount: its product with 1024 still fits in an int.
enum { BENCH_MAX_AMOUNT = 2097151 };
// The largest block: one read or write call moves at most 2,147,479,552 bytes (the largest
// int, down to a whole 4 KiB page), so a larger block could not be one request.
enum { BENCH_MAX_BLOCK = 2097148 };

// Reads `nMB` (argv[2], default 102) and `blksiz` (argv[3], default 32) as atoi reads them.
// Refuses an amount outside [-BENCH_MAX_AMOUNT - 1, BENCH_MAX_AMOUNT], then a block size
// outside [1, BENCH_MAX_BLOCK].
int bench_sizes(int argc, char *const argv[], int *nMB, int *blksiz);

// Prints the size line, "1024*1024*nMB=bytes   1024*blksiz=length", and flushes it, so that
// it comes before anything the transfer prints on standard error.
void bench_size_line(int nMB, int blksiz);

// The line that bench_sizes' refusal prints on standard output before status 1.
const char *bench_sizes_refusal(int status);

// The name that the usage text shows: argument zero, or OWN when there is none (a program
// started with an empty argument vector gets an empty argument zero on Linux).
const char *bench_name(int argc, char *const argv[], const char *own);

// A path operand that begins with '-' ("--help", "-h", a lone "-") is no file anyone meant:
// the tools show their usage for it. "./-x" names such a file.
bool bench_not_a_path(const char *operand);
