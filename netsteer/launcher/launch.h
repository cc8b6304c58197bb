// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
// The launcher side of the netsteer contract, for the copy client to link: it
// starts the helper so that the helper accepts the launch, and hands back the
// helper's exit status.
#pragma once

#include <sys/types.h>

enum { LAUNCH_TOKEN_ROOM = 24 };

// The launch name that goes into argument 0 of the helper.
const char *launch_name();

// Writes the launch token for process `pid` (a process ID: positive) into `out`, which has room for
// LAUNCH_TOKEN_ROOM characters. Safe to call between fork and exec.
void launch_token(pid_t pid, char *out);

// Starts `helper` (a path) in a child process with the launch name as
// argument 0, the token for the child's own process ID as argument 1, and then
// `args` (the command word and its operands, closed by a null pointer). Waits
// for it and returns its exit status; 128 plus the signal number when a signal
// ended it; -1, with errno set, when no child could be made. A helper that
// cannot be executed shows as status 127.
int launch_helper(const char *helper, const char *const *args);
