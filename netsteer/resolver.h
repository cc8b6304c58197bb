// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
//
// The name lookup, done by a child process that holds nothing: no capability
// in any set, none of the request sockets. The caller picks the names, and so
// can steer the resolver's parsing (a DNS server of its own); whatever takes
// the resolver over gets the caller's own rights and nothing more. The child
// hands back the answer fields of the records through a pipe and ends.
#pragma once

#include <sys/types.h>

#include "records.h"

// Looks up `dst` and `gw` (null when absent) in both families and the index of
// the interface `dev` (null when not used), into `out`.
//   - IPv4: the C library's host lookup by name (gethostbyname), its first
//     address.
//   - IPv6: getaddrinfo, its first address with its scope; for a name that
//     also has an IPv4 address only on a machine with an IPv6 address beyond
//     loopback and link-local ones (see machine_has_ipv6), so that such a name
//     stays IPv4 elsewhere.
void look_up_names(const char *dst, const char *gw, const char *dev, answer_set *out);

// Whether an interface of the machine has an IPv6 address that is neither
// loopback nor link-local: what "the machine has IPv6" means for names with
// addresses in both families. Link-local addresses alone reach no gateway
// but one on the link, so they do not count.
bool machine_has_ipv6();

// Forks the resolving child for the command `a`, whose records `pages` holds
// in shape. The child drops every capability, closes `to_close` (n
// descriptors) and the read end, looks the names up as look_up_names does;
// for "arp" of an IPv6 host it asks the kernel, on a socket of its own, for
// the interface of the route to the host. It writes the answer fields to the
// pipe in one piece and ends. In the parent: the child's process ID, with the
// read end in `*read_fd`; or -1.
pid_t start_resolver(const steer_args &a, const record_pages &pages, const int *to_close, int n,
                     int *read_fd);

// In the parent, under the first filter: reads each answer field of `page`
// straight into its place, and then sees the end of the pipe. Whether all of
// them came, and nothing more. Nothing read is looked at here.
bool read_answer_fields(int read_fd, record_page *page);

// Reaps `child`: whether it ended with status 0.
bool reap_resolver(pid_t child);

// Whether an answer set is well formed for the command `a`: each slot empty
// or of its own family, nothing for a name that was not given.
bool answers_are_sound(const answer_set &set, const steer_args &a);
