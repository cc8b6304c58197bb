// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
// The "arp" command: sets the ARP entry of an IPv4 peer, or the neighbour entry
// of an IPv6 one, as a complete (permanent) entry.
#include "hwaddr.h"
#include "netsteer.h"
#include "steer.h"

int do_arping([[maybe_unused]] const char *command, const char *host, const char *hw_text)
{
  // Read now, reported only once the host is known, as it always was.
  unsigned char bytes[HW_BYTES] = {};
  steer_args args = {};
  args.kind = STEER_ARP;
  args.dst = host;
  args.hw = bytes;
  args.hw_status = parse_hw_address(hw_text, bytes);
  return steer(args);
}
