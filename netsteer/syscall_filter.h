// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
// The system calls the helper may still make: two seccomp filters, stacked,
// both drawn from one table of rules (syscall_filter.cc).
//
//   1. The first filter, loaded in the parent right after it forks the
//      resolving child and before it reads a byte of the child's answers:
//      read each answer field into its place in the record area, reap that
//      child, make the area read-only, ask the kernel for the IPv6
//      neighbour's interface, load a final filter, and what the final
//      filters allow.
//   2. The final filter, built before the fork into the record area (one for
//      each set of families: IPv4, IPv6, both) and loaded once the records
//      are complete and read-only, for the families the command sends: each
//      request only on the helper's own socket, with the address of its own
//      record; the capability record; the reply buffer; standard error; the
//      end.
// A later filter can only narrow what an earlier one allows, so the first must
// admit the requests as well; what it adds is the pipe, the child, the seal
// and the route question, which the final one takes away, mprotect above
// all. That the first admits the requests costs nothing: the records' shape is
// built before the fork, the answers are read straight into their fields, and
// the area is read-only before the helper looks at a byte it read.
#pragma once

#include <sys/types.h>

#include "records.h"

// What the filters are bound to besides the records.
struct filter_plan {
  steer_kind kind;  // which requests the command sends
  int inet_fd;      // the internet datagram socket of the ioctl requests
  int netlink_fd;   // the rtnetlink socket
};

// Builds the final filters for `plan` and writes them, as BPF programs, into
// the record area (final_insns, final_prog). Returns 0, or 3.
int build_final_filters(const filter_plan &plan, const record_pages &pages);

// Loads the first filter for `plan`, the child `child` and the answer pipe
// `read_fd`. Returns 0, or 3.
int load_first_filter(const filter_plan &plan, pid_t child, int read_fd, const record_pages &pages);

// Loads the final filter that build_final_filters wrote for the families
// sent (at least one). Returns 0, or 3.
int load_final_filter(const record_page *page, bool v4, bool v6);

// What the helper calls before it forks the resolver: a sanitizer build's
// leak check, which cannot run once a filter is on.
void check_leaks_before_filters();
