// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
#include "netsteer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "privilege.h"
#include "shared.h"

[[gnu::used]] extern const char signature[] =
    "Halvorn \n"
    "Signature: \n"
    "netsteer, the route and ARP helper of the copy client hvxfer\n"
    "installed set-user-ID root; launched by hvxfer only";

int valid_key(char *token)
{
  token_unscramble(token);
  // As atoi reads it, without its undefined overflow: strtol saturates, and the
  // cut to 32 bits is what a signed 32-bit comparison sees.
  int pid = static_cast<int>(strtol(token, nullptr, 10));
  return pid == static_cast<int>(getpid()) ? 1 : 0;
}

int check_launch(int argc, char **argv)
{
  if (argc < 4 || argc > 6)
    return 4;
  if (strcmp(argv[0], LAUNCH_NAME) != 0)
    return 4;
  if (!valid_key(argv[1]))
    return 1;
  return 0;
}

static bool is_route_command(const char *word)
{
  return strcmp(word, "add") == 0 || strcmp(word, "del") == 0 || strcmp(word, "change") == 0;
}

int check_command(int argc, char *const *argv)
{
  if (is_route_command(argv[2]))
    return 0;
  if (strcmp(argv[2], "arp") == 0)
    return argc == 5 ? 0 : 7;
  return 6;
}

int netsteer_main(int argc, char **argv)
{
  // Set-user-ID execution leaves the real IDs the caller's: read them before
  // the switch below makes them 0.
  const caller_identity caller = read_caller_identity();
  int status = check_launch(argc, argv);
  if (status == 4) {
    fputs("syntax error\n", stderr);
    return 4;
  }
  if (status == 1) {
    fputs("can only be launched by halvorn/hvxfer\n", stderr);
    return 1;
  }
  if (setuid(0) != 0) {
    // The real user ID below tells whether the switch took.
  }
  if (getuid() != 0)
    return 3;
  // Before any name is looked up: from here on the helper is its caller again,
  // able to change the network configuration and nothing else that root could.
  if (become_caller_with_net_admin(caller) != 0)
    return 3;
  status = check_command(argc, argv);
  if (status != 0)
    return status;
  if (strcmp(argv[2], "arp") == 0)
    return do_arping(argv[2], argv[3], argv[4]);
  return do_routing(argv[2], argv[3], argc >= 5 ? argv[4] : nullptr, argc == 6 ? argv[5] : nullptr);
}
