// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
// The last-resort closing of inherited descriptors, in forked children since
// it closes the process's descriptors.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "privilege.h"

namespace {

enum { HIGH_FD = 40 };

// In a child: descriptor HIGH_FD open, then the soft limit lowered below it as
// a caller may; runs close_below_hard_limit with `hard` as the hard limit (the
// process's own when 0). Exit status: 0 when the result is `want` and HIGH_FD
// is closed exactly when it should be.
int child_status(rlim_t hard, int want)
{
  pid_t child = fork();
  if (child == 0) {
    if (dup2(STDERR_FILENO, HIGH_FD) != HIGH_FD)
      _exit(10);
    struct rlimit limit = {10, hard == 0 ? 64 : hard};
    if (hard == 0 && setrlimit(RLIMIT_NOFILE, &limit) != 0)
      _exit(11);
    int rc = close_below_hard_limit(limit);
    bool closed = fcntl(HIGH_FD, F_GETFD) < 0;
    _exit(rc == want && closed == (rc == 0) && fcntl(STDERR_FILENO, F_GETFD) >= 0 ? 0 : 12);
  }
  int wstatus = 0;
  waitpid(child, &wstatus, 0);
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

TEST(NetsteerDescriptors, FallbackWalksTheHardLimitNotTheSoftOne)
{
  EXPECT_EQ(child_status(0, 0), 0) << "soft limit 10, hard 64: descriptor 40 must be closed";
  EXPECT_EQ(child_status(RLIM_INFINITY, -1), 0) << "no bound: fails, closing nothing";
  EXPECT_EQ(child_status(rlim_t(1) << 30, -1), 0) << "too many to walk: fails, closing nothing";
}

}  // namespace
