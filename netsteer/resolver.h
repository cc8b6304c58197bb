// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
//
// The name lookup, done by a child process that holds nothing: no capability
// in any set, none of the request sockets. The caller picks the names, and so
// can steer the resolver's parsing (a DNS server of its own); whatever takes
// the resolver over gets the caller's own rights and nothing more. The child
// hands back a fixed-size answer set through a pipe and ends.
#pragma once

#include <sys/types.h>

#include "records.h"

// Looks up `dst` and `gw` (null when absent) in both families and the index of
// the interface `dev` (null when not used), into `out`.
//   - IPv4: the C library's host lookup by name, its first address, as the
//     helper has always done.
//   - IPv6: getaddrinfo, its first address with its scope; for a name that
//     also has an IPv4 address only on a machine that has IPv6 configured
//     (getaddrinfo's AI_ADDRCONFIG), so that such a name stays IPv4 elsewhere.
void look_up_names(const char *dst, const char *gw, const char *dev, answer_set *out);

// Forks the resolving child for the command `a`. The child drops every
// capability, closes `to_close` (n descriptors) and the read end, looks the
// names up as look_up_names does, builds the records from the answers in its
// own copy of the record page, writes their answer fields to the pipe in one
// piece and ends. In the parent: the child's process ID, with the read end in
// `*read_fd`; or -1.
pid_t start_resolver(const steer_args &a, const record_pages &pages, const int *to_close, int n, int *read_fd);

// In the parent, under the first filter: reads each answer field straight
// into its place in the record page, sees the pipe end there, makes the page
// read-only before anything read is looked at, closes `read_fd`, reaps
// `child`, and checks the answer set: exactly one, each slot empty or of its
// own family, nothing for a name that was not given. Returns 0 with `out`
// filled, or 3.
int collect_answers(int read_fd, pid_t child, const record_pages &pages, bool gateway, bool dev, answer_set *out);

// Whether an answer set is well formed, as collect_answers checks it.
bool answers_are_sound(const answer_set &set, bool gateway, bool dev);
