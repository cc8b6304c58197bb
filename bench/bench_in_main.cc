// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
#include "bench_in.h"

int main(int argc, char *argv[])
{
  return bench_in(argc, argv);
}
