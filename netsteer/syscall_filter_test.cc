// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
// The two filters, each loaded in a forked child: the calls the commands make
// still work, with their own descriptors, records and lengths, and any other
// call, or the same call on something else, ends the child with SIGSYS.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <linux/seccomp.h>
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

#include "privilege.h"
#include "resolver.h"
#include "records.h"
#include "syscall_filter.h"

namespace {

// What the filtered child works with; set up in the child before the filter.
struct setting {
  record_pages pages;
  request_plan plan;
  int pipe_fd;
  pid_t resolver;
};
setting s;

void quit(int status)
{
  syscall(SYS_exit_group, status);
}

// Pages, sockets and a resolver stand-in that writes one answer set; a route
// question for ::1, which the kernel answers. No capability is held, so the
// kernel refuses every change even when the tests run as root.
void prepare()
{
  // As the helper: no core file from SIGSYS, no new privileges.
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
  if (drop_every_capability() != 0)
    quit(89);
  if (map_record_pages(&s.pages) != 0)
    quit(90);
  s.plan.inet_fd = socket(AF_INET, SOCK_DGRAM, 0);
  s.plan.netlink_fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  s.plan.route_add = s.plan.route_del = s.plan.arp = true;
  s.plan.add_length = route_message_length(true);
  s.plan.del_length = route_message_length(false);
  if (s.plan.inet_fd < 0 || s.plan.netlink_fd < 0 || build_request_filter(s.plan, s.pages) != 0)
    quit(91);
  host_answer loopback = {AF_INET6, 0, {}};
  loopback.addr[15] = 1;
  host_answer documentation = {AF_INET6, 0, {0x20, 0x01, 0x0d, 0xb8}};
  documentation.addr[15] = 7;
  build_route_v6(&s.pages.fixed->route_add, RTM_NEWROUTE, documentation, &documentation, 0);
  build_route_v6(&s.pages.fixed->route_del, RTM_DELROUTE, documentation, nullptr, 0);
  build_getroute_v6(&s.pages.fixed->getroute, loopback);
  build_raise(&s.pages.fixed->raise);
  int ends[2];
  if (pipe(ends) != 0)
    quit(92);
  s.resolver = fork();
  if (s.resolver == 0) {
    unsigned char none[512] = {};
    _exit(write(ends[1], none, answer_field_bytes()) == static_cast<ssize_t>(answer_field_bytes()) ? 0 : 1);
  }
  close(ends[1]);
  s.pipe_fd = ends[0];
}

// The resolver filter's own steps, as the helper makes them.
void resolver_steps()
{
  answer_set answers;
  if (collect_answers(s.pipe_fd, s.resolver, s.pages, false, false, &answers) != 0)
    quit(20);
}

// What the request filter is for. The kernel refuses most of it (not root, or
// an empty record) and changes nothing; only the filter's verdict counts.
void request_steps()
{
  const record_page *r = s.pages.fixed;
  const int inet = s.plan.inet_fd, nl = s.plan.netlink_fd;
  syscall(SYS_capset, &r->raise.header, r->raise.data);
  syscall(SYS_ioctl, inet, SIOCADDRT, &r->rt_add);
  syscall(SYS_ioctl, inet, SIOCDELRT, &r->rt_del);
  syscall(SYS_ioctl, inet, SIOCSARP, &r->arp);
  syscall(SYS_sendto, nl, &r->route_add, s.plan.add_length, 0, nullptr, 0);
  syscall(SYS_recvfrom, nl, s.pages.open->reply, REPLY_ROOM, 0, nullptr, nullptr);
  syscall(SYS_sendto, nl, &r->route_del, s.plan.del_length, 0, nullptr, 0);
  syscall(SYS_recvfrom, nl, s.pages.open->reply, REPLY_ROOM, 0, nullptr, nullptr);
  syscall(SYS_sendto, nl, &r->getroute, route_message_length(false), 0, nullptr, 0);
  syscall(SYS_recvfrom, nl, s.pages.open->reply, REPLY_ROOM, 0, nullptr, nullptr);
  syscall(SYS_sendto, nl, &s.pages.open->neigh, sizeof s.pages.open->neigh, 0, nullptr, 0);
  syscall(SYS_write, 2, "", 0);
  syscall(SYS_close, inet);
  syscall(SYS_close, nl);
}

enum stage { RESOLVER, REQUESTS };

// Runs `body` in a child under the resolver filter, or under both filters as
// the helper has them at its requests; returns the wait status.
int run_filtered(stage at, void (*body)())
{
  pid_t child = fork();
  if (child == 0) {
    prepare();
    if (load_resolver_filter(s.plan, s.resolver, s.pipe_fd, s.pages) != 0)
      quit(99);
    if (at == REQUESTS) {
      resolver_steps();
      if (load_request_filter(s.pages.fixed) != 0)
        quit(98);
    }
    body();
    quit(0);
  }
  int wstatus = 0;
  waitpid(child, &wstatus, 0);
  return wstatus;
}

TEST(NetsteerFilter, TheCommandsCallsStillWork)
{
  const struct {
    const char *what;
    stage at;
    void (*body)();
  } rows[] = {
      {"resolver steps, then the request filter and the requests", RESOLVER,
       [] {
         resolver_steps();
         if (load_request_filter(s.pages.fixed) != 0)
           quit(30);
         request_steps();
       }},
      {"requests under both filters", REQUESTS, request_steps},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    int wstatus = run_filtered(row.at, row.body);
    ASSERT_TRUE(WIFEXITED(wstatus)) << "ended by signal " << WTERMSIG(wstatus);
    EXPECT_EQ(WEXITSTATUS(wstatus), 0);
  }
}

TEST(NetsteerFilter, AnythingElseEndsTheProcess)
{
  static char *const no_args[] = {const_cast<char *>("true"), nullptr};
  static struct rtentry other_route;
  static struct sock_fprog other_prog;
  const struct {
    const char *what;
    stage at;
    void (*body)();
  } rows[] = {
      // Under the resolver filter.
      {"read into another buffer", RESOLVER,
       [] { static char b[200]; syscall(SYS_read, s.pipe_fd, b, sizeof(answer_set)); }},
      {"read more into a field", RESOLVER,
       [] { syscall(SYS_read, s.pipe_fd, s.pages.fixed->answer_bytes, sizeof(answer_set) + 1); }},
      {"read into a record's structure", RESOLVER,
       [] { syscall(SYS_read, s.pipe_fd, &s.pages.fixed->route_add.hdr, 4); }},
      {"read from another descriptor", RESOLVER,
       [] { syscall(SYS_read, 0, s.pages.fixed->answer_bytes, sizeof(answer_set)); }},
      {"wait for any child", RESOLVER, [] { syscall(SYS_wait4, -1, nullptr, 0, nullptr); }},
      {"mprotect writable", RESOLVER,
       [] { syscall(SYS_mprotect, s.pages.fixed, s.pages.page_size, PROT_READ | PROT_WRITE); }},
      {"mprotect the answer page", RESOLVER,
       [] { syscall(SYS_mprotect, s.pages.open, s.pages.page_size, PROT_READ); }},
      {"load another filter", RESOLVER,
       [] { syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &other_prog); }},
      {"openat", RESOLVER, [] { syscall(SYS_openat, AT_FDCWD, "/etc/passwd", O_WRONLY); }},
      {"socket", RESOLVER, [] { syscall(SYS_socket, AF_INET, SOCK_DGRAM, 0); }},
      // Under both.
      {"ioctl on descriptor 0", REQUESTS, [] { syscall(SYS_ioctl, 0, SIOCADDRT, &s.pages.fixed->rt_add); }},
      {"ioctl with another record", REQUESTS,
       [] { syscall(SYS_ioctl, s.plan.inet_fd, SIOCADDRT, &other_route); }},
      {"ioctl with another request's record", REQUESTS,
       [] { syscall(SYS_ioctl, s.plan.inet_fd, SIOCADDRT, &s.pages.fixed->rt_del); }},
      {"ioctl listing interfaces", REQUESTS, [] { syscall(SYS_ioctl, s.plan.inet_fd, SIOCGIFCONF, nullptr); }},
      {"ioctl pushing terminal input", REQUESTS, [] { syscall(SYS_ioctl, 0, TIOCSTI, "x"); }},
      {"send a longer message", REQUESTS,
       [] { syscall(SYS_sendto, s.plan.netlink_fd, &s.pages.fixed->route_del, s.plan.add_length, 0, nullptr, 0); }},
      {"send from the answer buffer", REQUESTS,
       [] { syscall(SYS_sendto, s.plan.netlink_fd, s.pages.open->reply, s.plan.add_length, 0, nullptr, 0); }},
      {"send on the internet socket", REQUESTS,
       [] { syscall(SYS_sendto, s.plan.inet_fd, &s.pages.fixed->route_add, s.plan.add_length, 0, nullptr, 0); }},
      {"receive elsewhere", REQUESTS,
       [] { syscall(SYS_recvfrom, s.plan.netlink_fd, &other_route, 64, 0, nullptr, nullptr); }},
      {"capset from another record", REQUESTS,
       [] {
         static cap_record other;
         syscall(SYS_capset, &other.header, other.data);
       }},
      {"mprotect", REQUESTS, [] { syscall(SYS_mprotect, s.pages.fixed, s.pages.page_size, PROT_READ); }},
      {"read the pipe again", REQUESTS,
       [] { syscall(SYS_read, s.pipe_fd, s.pages.fixed->answer_bytes, sizeof(answer_set)); }},
      {"write to standard output", REQUESTS, [] { syscall(SYS_write, 1, "", 0); }},
      {"execve", REQUESTS, [] { syscall(SYS_execve, "/bin/true", no_args, no_args + 1); }},
      {"setuid", REQUESTS, [] { syscall(SYS_setuid, 0); }},
      {"ptrace", REQUESTS, [] { syscall(SYS_ptrace, PTRACE_TRACEME, 0, 0, 0); }},
      {"prctl ambient raise", REQUESTS, [] { syscall(SYS_prctl, PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, 12, 0, 0); }},
      {"mmap", REQUESTS,
       [] { syscall(SYS_mmap, nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0); }},
      {"AF_INET6 socket", REQUESTS, [] { syscall(SYS_socket, AF_INET6, SOCK_DGRAM, 0); }},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    int wstatus = run_filtered(row.at, row.body);
    ASSERT_TRUE(WIFSIGNALED(wstatus)) << "exited with status " << WEXITSTATUS(wstatus);
    EXPECT_EQ(WTERMSIG(wstatus), SIGSYS);
  }
}

}  // namespace
