// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
// An allowlist of system calls for the part of a run that sends the kernel
// requests. Whatever controls the process's memory by then can send the route
// and ARP requests of the group, write to standard error and end the process,
// nothing else. The name lookups come before it: what the resolver needs
// differs by site (nscd, sssd, systemd-resolved).
#include "syscall_filter.h"

#include <cerrno>
#include <net/route.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

const unsigned long REQUESTS[] = {SIOCADDRT, SIOCDELRT, SIOCSARP};
const int OUTPUTS[] = {STDOUT_FILENO, STDERR_FILENO};

// The rules, each with why it is there. A call that matches none ends the
// process; so does any call of another architecture (32-bit, x32), which
// libseccomp refuses by default.
int add_rules(scmp_filter_ctx ctx)
{
  int rc = 0;
  // The request socket: internet datagram only. The commands open theirs
  // before the names are looked up; no other kind of socket is ever needed.
  rc = rc ? rc : seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(socket), 3, SCMP_A0_32(SCMP_CMP_EQ, AF_INET),
                                  SCMP_A1_32(SCMP_CMP_EQ, SOCK_DGRAM), SCMP_A2_32(SCMP_CMP_EQ, 0));
  // The kernel requests: add and delete a route, set an ARP entry. The kernel
  // reads the request number as 32 bits, and so does the rule.
  for (unsigned long request : REQUESTS)
    rc = rc ? rc : seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(ioctl), 1,
                                    SCMP_A1_32(SCMP_CMP_EQ, static_cast<scmp_datum_t>(request)));
  // The refusal line on standard error; standard output for the C library's
  // flush at exit, though the helper never writes there.
  for (int fd : OUTPUTS)
    rc = rc ? rc : seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(write), 1, SCMP_A0_32(SCMP_CMP_EQ, fd));
  // The request socket is closed when the command is done.
  rc = rc ? rc : seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(close), 0);
  // The end of the process, through exit().
  rc = rc ? rc : seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(exit_group), 0);
  return rc;
}

}  // namespace

int install_request_filter()
{
  scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_KILL_PROCESS);
  if (ctx == nullptr)
    return 3;
  // libseccomp sets no-new-privileges itself, which the helper holds already.
  int rc = add_rules(ctx);
  if (rc == 0)
    rc = seccomp_load(ctx);
  // Not released on success: freeing could hand memory back to the kernel
  // (brk, munmap), which the filter now refuses. The process ends soon.
  if (rc != 0) {
    seccomp_release(ctx);
    return 3;
  }
  return 0;
}

int restrict_to_requests()
{
#if defined(__SANITIZE_ADDRESS__)
  // LeakSanitizer's check at exit stops the process with a tracer thread and
  // reads /proc, all of which the filter forbids. Checking here instead covers
  // everything the helper allocates: after this point it allocates nothing.
  // The check at exit then does not run again.
  __lsan_do_leak_check();
#endif
  return install_request_filter();
}
