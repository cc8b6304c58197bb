// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
// The shedding of root's powers and the last-resort closing of inherited
// descriptors, in forked children since both change the process for good.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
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

// In a child: `cap` (-1: none) taken out of the effective set, then
// become_caller_with_net_admin for user and group nobody. Its cause, as the
// exit status.
int shed_root_without(int cap)
{
  pid_t child = fork();
  if (child == 0) {
    struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    struct __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (cap >= 0) {
      if (syscall(SYS_capget, &header, data) != 0)
        _exit(100);
      data[CAP_TO_INDEX(cap)].effective &= ~CAP_TO_MASK(cap);
      if (syscall(SYS_capset, &header, data) != 0)
        _exit(101);
    }
    _exit(become_caller_with_net_admin(caller_identity{65534, 65534}));
  }
  int wstatus = 0;
  waitpid(child, &wstatus, 0);
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

// Each power that a sub-step needs, missing, stops the helper at that
// sub-step, under its own name.
TEST(NetsteerShedRoot, EachMissingPowerStopsItsOwnStep)
{
  if (geteuid() != 0) {
    EXPECT_EQ(shed_root_without(-1), STOP_SECUREBITS) << "no capability at all";
    GTEST_SKIP() << "the rest needs root";
  }
  const struct {
    int cap;
    stop_cause want;
  } cases[] = {
      {-1, STOP_NONE},
      {CAP_SETPCAP, STOP_SECUREBITS},
      {CAP_SETGID, STOP_CALLER_IDS},
      {CAP_SETUID, STOP_CALLER_IDS},
  };
  for (const auto &c : cases)
    EXPECT_EQ(shed_root_without(c.cap), c.want) << "without capability " << c.cap;
}

}  // namespace
