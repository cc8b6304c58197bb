// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
// The route commands: one host route in the kernel's routing tables, IPv4
// through the route ioctls, IPv6 through rtnetlink.
#include <cstdio>
#include <cstring>
#include <net/if.h>

#include "netsteer.h"
#include "steer.h"

int do_routing(const char *command, const char *destination, const char *gateway, const char *dev)
{
  const bool add = strcmp(command, "add") == 0;
  // Only "add" uses the interface name. The kernel would cut a longer one and
  // could pick another interface; refused before any name is looked up.
  if (add && dev != nullptr && strnlen(dev, IFNAMSIZ) >= IFNAMSIZ) {
    fputs("netsteer: interface name too long\n", stderr);
    return 4;
  }
  steer_args args = {};
  args.kind = add ? STEER_ADD : strcmp(command, "del") == 0 ? STEER_DEL : STEER_CHANGE;
  args.dst = destination;
  args.gw = gateway;
  args.dev = add ? dev : nullptr;
  return steer(args);
}
