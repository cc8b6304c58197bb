// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
// bench_out: writes one block of pseudo-random 32-bit words, again and again, to a tape
// device or a file, one write request per block.
#pragma once

// The whole program; returns its exit status.
int bench_out(int argc, char *argv[]);
