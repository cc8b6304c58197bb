// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
// The helper's commands, one table: each command's word, its argument count,
// the requests it sends in each family, and the routine that reads its
// operands. The records, the system-call filters and the sending all read
// what a command sends from here.
#pragma once

enum steer_kind { STEER_ADD, STEER_DEL, STEER_CHANGE, STEER_ARP, STEER_KIND_COUNT };

// The requests a command may send, one bit each, in the order they go out.
enum request_bit : unsigned {
  // IPv4: ioctl on the internet datagram socket.
  SEND_RT_DEL_EVERY = 1u << 0,  // SIOCDELRT without a gateway, until the kernel says ESRCH
  SEND_RT_DEL = 1u << 1,        // SIOCDELRT once, with the gateway where one is given
  SEND_RT_ADD = 1u << 2,        // SIOCADDRT
  SEND_ARP = 1u << 3,           // SIOCSARP
  // IPv6: rtnetlink.
  SEND_ROUTE_NEW = 1u << 4,      // RTM_NEWROUTE, refused where the route exists
  SEND_ROUTE_REPLACE = 1u << 5,  // RTM_NEWROUTE, replacing the route in one step
  SEND_ROUTE_DEL = 1u << 6,      // RTM_DELROUTE
  SEND_NEIGH = 1u << 7,          // RTM_GETROUTE for the neighbour's interface, then RTM_NEWNEIGH
};

// The families whose route carries the interface argument.
enum : unsigned { DEV_IN_V4 = 1, DEV_IN_V6 = 2 };

// One command, as far as the helper's steps depend on it.
struct steer_args {
  steer_kind kind;
  const char *dst;
  const char *gw;           // null when absent; never for STEER_ARP
  const char *dev;          // the interface name, or null; see uses_dev_v4/v6
  const unsigned char *hw;  // STEER_ARP: the six bytes of the hardware address
  int hw_status;            // STEER_ARP: 4 when the text gave fewer than six
};

struct command {
  const char *word;
  int min_argc, max_argc;  // the whole argument count, argument 0 included
  unsigned v4, v6;         // request_bit sets
  unsigned dev_in;         // DEV_IN_V4, DEV_IN_V6
  // Reads the operands (argv[3] on) into `out`, the hardware address into
  // `hw`. Returns 0, or the exit status with its line printed.
  int (*read)(const command &c, int argc, char *const *argv, unsigned char *hw, steer_args *out);
};

// Indexed by steer_kind (command_line.cc).
extern const command COMMANDS[STEER_KIND_COUNT];

inline steer_kind kind_of(const command &c)
{
  return static_cast<steer_kind>(&c - COMMANDS);
}

inline const command &command_of(const steer_args &a)
{
  return COMMANDS[a.kind];
}

// Whether the interface argument goes into the IPv4 route and into the IPv6
// route of the command.
inline bool uses_dev_v4(const steer_args &a)
{
  return (command_of(a).dev_in & DEV_IN_V4) != 0 && a.dev != nullptr;
}

inline bool uses_dev_v6(const steer_args &a)
{
  return (command_of(a).dev_in & DEV_IN_V6) != 0 && a.dev != nullptr;
}
