// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
#include "bench_out.h"

int main(int argc, char *argv[])
{
  return bench_out(argc, argv);
}
