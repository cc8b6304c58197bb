// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
// Once the helper is user ID 0, it becomes its caller again, keeping only the
// power its requests need.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include "netsteer.h"

// Who launched the helper: its real user and group IDs, read at entry, before
// the switch to user ID 0.
struct caller_identity {
  uid_t uid;
  gid_t gid;
};

caller_identity read_caller_identity();

// The rest of step 1 of netsteer_main (docs/security.md): the caller's IDs,
// CAP_NET_ADMIN alone, kept effective so that the request sockets can be
// opened with it, until lower_net_admin. The sub-steps are the step-1 names of
// stop_cause, in order; each is read back from the kernel.
// Returns STOP_NONE, or the cause of the first step that fails: the helper
// must not go on as root.
stop_cause become_caller_with_net_admin(const caller_identity &caller);

// CAP_NET_ADMIN kept in the permitted set only. Returns 0 or 3.
int lower_net_admin();

// No further process and no further descriptor: RLIMIT_NPROC and
// RLIMIT_NOFILE both 0, soft and hard, read back. For the helper once its
// resolving child is started, as a second layer under the system-call filters:
// a fork then fails with EAGAIN and anything that would make a descriptor with
// EMFILE, while the descriptors it holds keep working. Returns 0 or 3.
int forbid_processes_and_descriptors();

// Every capability set empty, permitted included, for the resolving child.
// Returns 0 or 3.
int drop_every_capability();

// Closes every descriptor from 3 up. Returns 0, or -1 when it could not.
int close_inherited_descriptors();

// The last resort of close_inherited_descriptors: closes every number from 3
// below the hard limit `limit`, which the caller cannot raise, unlike the soft
// one. Returns 0, or -1 without closing anything when the limit is unbounded
// or too large to walk.
int close_below_hard_limit(const struct rlimit &limit);
