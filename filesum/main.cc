// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
#include "filesum.h"

int main(int argc, char **argv)
{
  return filesum_main(argc, argv);
}
