// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
// bench_in: reads a tape device or a file in blocks of one fixed size, one read request per
// block, and can copy every block it reads into an output file.
#pragma once

// The whole program; returns its exit status.
int bench_in(int argc, char *argv[]);
