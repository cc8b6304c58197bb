// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
// netsteer: the set-user-ID helper that adds, deletes or changes a host route,
// or sets an ARP or IPv6 neighbour entry, for the copy client hvxfer. Its exit
// statuses: 0 done, 1 launch not proved, 2 request refused, 3 not user ID 0,
// unable to shed root's other powers or no sound answer from the lookup, 4
// syntax or operands that do not fit, 5 unknown host, 6 unknown command word,
// 7 "arp" count.
#pragma once

extern const char signature[];

// Why the helper stopped with status 3. It says nothing then, whatever the
// cause: each check that stops it has its own name here, grouped by the
// numbered step of netsteer_main that makes it.
enum stop_cause {
  STOP_NONE,
  // 1. root, then the caller; then become_caller_with_net_admin, in order
  STOP_NOT_ROOT,
  STOP_SECUREBITS,
  STOP_BOUNDING_SET,
  STOP_AMBIENT_SET,
  STOP_CALLER_IDS,
  STOP_NET_ADMIN_ALONE,
  STOP_DUMPABLE,
  STOP_NEW_PRIVILEGES,
  STOP_INHERITED_DESCRIPTORS,
  // 2. sockets
  STOP_SOCKETS,
  STOP_NET_ADMIN_LOWERED,
  // 3. records
  STOP_RECORD_AREA,
  STOP_FINAL_FILTERS_BUILT,
  // 4. names
  STOP_RESOLVER_START,
  STOP_PROCESS_LIMITS,
  // 5. first filter
  STOP_FIRST_FILTER,
  // 7. the seal
  STOP_SEAL,
  // 8. the check
  STOP_ANSWER_INCOMPLETE,
  STOP_RESOLVER_FAILED,
  STOP_ANSWER_UNSOUND,
  STOP_FIELDS_DIFFER,
  STOP_NEIGHBOUR_LINK_DIFFERS,
  // 9. final filter
  STOP_FINAL_FILTER,
  // 10. the requests
  STOP_RAISE,
};

// The cause of the last stop with status 3, for a debugger and the tests.
extern stop_cause last_stop_cause;

// The program. Every step that changes what the helper holds is in this one
// routine, numbered in order; docs/security.md has one table under the same
// numbers, naming where each step's sub-steps live.
int netsteer_main(int argc, char **argv);
