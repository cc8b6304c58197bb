// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
// The request filter, loaded in a forked child: the calls the requests and
// the end of the process need still work, and anything else ends the child
// with SIGSYS.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <net/if_arp.h>
#include <net/route.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "syscall_filter.h"

namespace {

// Runs `body` in a child that has loaded the filter, then ends the child with
// status 0; returns the child's wait status. Direct system calls, so that no
// C library or sanitizer wrapper adds calls of its own.
int run_filtered(void (*body)())
{
  pid_t child = fork();
  if (child == 0) {
    // As the helper is: not dumpable, so the SIGSYS leaves no core file.
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    if (install_request_filter() != 0)
      syscall(SYS_exit_group, 99);
    body();
    syscall(SYS_exit_group, 0);
  }
  int wstatus = 0;
  waitpid(child, &wstatus, 0);
  return wstatus;
}

// What the commands do under the filter. The records are empty, so the
// kernel refuses them (not root, or no address family) and changes nothing.
void allowed_calls()
{
  long fd = syscall(SYS_socket, AF_INET, SOCK_DGRAM, 0);
  if (fd < 0)
    syscall(SYS_exit_group, 10);
  struct rtentry rt = {};
  struct arpreq arp = {};
  syscall(SYS_ioctl, fd, SIOCADDRT, &rt);
  syscall(SYS_ioctl, fd, SIOCDELRT, &rt);
  syscall(SYS_ioctl, fd, SIOCSARP, &arp);
  syscall(SYS_write, 1, "", 0);
  syscall(SYS_write, 2, "", 0);
  if (syscall(SYS_close, fd) != 0)
    syscall(SYS_exit_group, 11);
}

TEST(NetsteerFilter, RequestsAndExitStillWork)
{
  int wstatus = run_filtered(allowed_calls);
  ASSERT_TRUE(WIFEXITED(wstatus)) << "ended by signal " << WTERMSIG(wstatus);
  EXPECT_EQ(WEXITSTATUS(wstatus), 0);
}

TEST(NetsteerFilter, AnythingElseEndsTheProcess)
{
  static char *const no_args[] = {const_cast<char *>("true"), nullptr};
  const struct {
    const char *what;
    void (*body)();
  } rows[] = {
      {"openat for writing", [] { syscall(SYS_openat, AT_FDCWD, "/etc/passwd", O_WRONLY); }},
      {"openat for reading", [] { syscall(SYS_openat, AT_FDCWD, "/etc/shadow", O_RDONLY); }},
      {"execve", [] { syscall(SYS_execve, "/bin/true", no_args, no_args + 1); }},
      {"setuid", [] { syscall(SYS_setuid, 0); }},
      {"ptrace", [] { syscall(SYS_ptrace, PTRACE_TRACEME, 0, 0, 0); }},
      {"chmod", [] { syscall(SYS_fchmodat, AT_FDCWD, "/tmp", 04755, 0); }},
      {"AF_INET6 socket", [] { syscall(SYS_socket, AF_INET6, SOCK_DGRAM, 0); }},
      {"AF_UNIX socket", [] { syscall(SYS_socket, AF_UNIX, SOCK_STREAM, 0); }},
      {"AF_INET stream socket", [] { syscall(SYS_socket, AF_INET, SOCK_STREAM, 0); }},
      {"AF_INET raw socket", [] { syscall(SYS_socket, AF_INET, SOCK_RAW, IPPROTO_ICMP); }},
      {"ioctl pushing terminal input", [] { syscall(SYS_ioctl, 0, TIOCSTI, "x"); }},
      {"ioctl listing interfaces", [] { syscall(SYS_ioctl, 0, SIOCGIFCONF, nullptr); }},
      {"write to another descriptor", [] { syscall(SYS_write, 0, "", 0); }},
      {"mmap", [] { syscall(SYS_mmap, nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0); }},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    int wstatus = run_filtered(row.body);
    ASSERT_TRUE(WIFSIGNALED(wstatus)) << "exited with status " << WEXITSTATUS(wstatus);
    EXPECT_EQ(WTERMSIG(wstatus), SIGSYS);
  }
}

}  // namespace
