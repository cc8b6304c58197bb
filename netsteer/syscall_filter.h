// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
// The system calls the helper may still make: two seccomp filters, stacked.
//
//   1. The resolver filter, loaded in the parent right after it forks the
//      resolving child and before it reads a byte of the child's answers:
//      read each answer field into its place in the record page, reap that
//      child, make the record page read-only, load the request filter, and
//      what the request filter allows.
//   2. The request filter, built before the fork into the record page and
//      loaded once the records are complete and read-only: each request only
//      on the helper's own socket, with the address of its own record; the
//      capability record; the answer buffer; standard error; the end.
// A later filter can only narrow what an earlier one allows, so the first must
// admit the requests as well; what it adds is the pipe, the child and the
// page, which the second takes away, mprotect above all. That the first admits
// the requests costs nothing: the records' shape is built before the fork,
// the answers are read straight into their fields, and the page is read-only
// before the helper looks at a byte it read.
#pragma once

#include <sys/types.h>

#include "records.h"

// What the request filter admits: the commands' sockets and which of the
// records they send.
struct request_plan {
  int inet_fd;         // the internet datagram socket of the ioctl requests
  int netlink_fd;      // the rtnetlink socket
  bool route_add;      // SIOCADDRT with rt_add, RTM_NEWROUTE with route_add
  bool route_del;      // SIOCDELRT with rt_del, RTM_DELROUTE with route_del
  bool arp;            // SIOCSARP with arp, RTM_GETROUTE with getroute, RTM_NEWNEIGH with neigh
  uint32_t add_length; // the length of route_add
  uint32_t del_length; // the length of route_del
};

// Builds the request filter for `plan` and writes it, as a BPF program, into
// the record page (final_insns, final_prog). Returns 0, or 3.
int build_request_filter(const request_plan &plan, const record_pages &pages);

// Loads the resolver filter for `plan`, the child `child` and the answer pipe
// `read_fd`. Returns 0, or 3.
int load_resolver_filter(const request_plan &plan, pid_t child, int read_fd, const record_pages &pages);

// Loads the request filter that build_request_filter wrote. Returns 0, or 3.
int load_request_filter(const record_page *page);

// What the commands call before they fork the resolver: a sanitizer build's
// leak check, which cannot run once a filter is on.
void check_leaks_before_filters();
