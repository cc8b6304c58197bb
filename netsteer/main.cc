// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
#include "netsteer.h"

int main(int argc, char **argv)
{
  return netsteer_main(argc, argv);
}
