// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
// The two filters, each loaded in a forked child: the calls the commands make
// still work, with their own descriptors, records and lengths, and any other
// call, the same call on something else, or a request of a family the final
// filter is not for, ends the child with SIGSYS; the sealed records cannot be
// written.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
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
#include "records.h"
#include "resolver.h"
#include "send.h"
#include "syscall_filter.h"

namespace {

// What the filtered child works with; set up in the child before the filter.
struct setting {
  record_pages pages;
  filter_plan plan;
  int pipe_fd;
  pid_t resolver;
};
setting s;

void quit(int status)
{
  syscall(SYS_exit_group, status);
}

// Pages, sockets, the records of a command of `kind` and a resolver stand-in
// that writes answer fields of nothing found. No capability is held, so the
// kernel refuses every change even when the tests run as root.
void prepare(steer_kind kind)
{
  // As the helper: no core file from SIGSYS, no new privileges.
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
  if (drop_every_capability() != 0)
    quit(89);
  if (map_record_pages(&s.pages) != 0)
    quit(90);
  static const unsigned char hw[6] = {};
  steer_args a = {kind, "d", kind == STEER_ARP ? nullptr : "g", nullptr, hw, 0};
  build_records(a, s.pages.fixed);
  s.plan = {kind, socket(AF_INET, SOCK_DGRAM, 0), socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)};
  if (s.plan.inet_fd < 0 || s.plan.netlink_fd < 0 || build_final_filters(s.plan, s.pages) != 0)
    quit(91);
  int ends[2];
  if (pipe(ends) != 0)
    quit(92);
  s.resolver = fork();
  if (s.resolver == 0) {
    unsigned char none[1024] = {};
    const size_t n = answer_field_bytes(s.pages.fixed);
    _exit(write(ends[1], none, n) == static_cast<ssize_t>(n) ? 0 : 1);
  }
  close(ends[1]);
  s.pipe_fd = ends[0];
}

// The first filter's own steps, as the helper makes them: the answers read,
// the records sealed, the child reaped, the route question of "arp".
void first_steps()
{
  record_page *r = s.pages.fixed;
  if (!read_answer_fields(s.pipe_fd, r) || mprotect(r, s.pages.fixed_size, PROT_READ) != 0)
    quit(20);
  close(s.pipe_fd);
  if (!reap_resolver(s.resolver))
    quit(21);
  if (COMMANDS[s.plan.kind].v6 & SEND_NEIGH) {
    uint32_t link = 0;
    ask_neighbour_link(r, s.pages.kernel_reply, s.plan.netlink_fd, &link);
  }
}

// What the final filter is for: the helper's own sending, in one family at a
// time, since a refusal in IPv4 ends the command. No capability is held, so
// the kernel refuses the first request of each family and changes nothing;
// only the filter's verdict counts. The requests after a first one (the
// addition of "change") go out in the kernel tests, under the same filters.
void send_in(bool v4, bool v6)
{
  send_requests(s.plan.kind, family_choice{v4, v6, false}, s.pages.fixed, s.pages.kernel_reply,
                s.plan.inet_fd, s.plan.netlink_fd, false, refusal{nullptr, 0});
}

void send_v4()
{
  send_in(true, false);
}

void send_v6()
{
  send_in(false, true);
}

void the_end()
{
  const record_page *r = s.pages.fixed;
  syscall(SYS_capset, &r->raise.header, r->raise.data);
  syscall(SYS_write, 2, "", 0);
  syscall(SYS_close, s.plan.inet_fd);
  syscall(SYS_close, s.plan.netlink_fd);
}

// Where the body runs: under the first filter alone, or under the final one
// for IPv4, IPv6 or both as well.
enum stage { FIRST, FINAL_4, FINAL_6, FINAL_46 };

// Runs `body` in a child for a command of `kind` at `at`; returns the wait
// status.
int run_filtered(steer_kind kind, stage at, void (*body)())
{
  pid_t child = fork();
  if (child == 0) {
    prepare(kind);
    if (load_first_filter(s.plan, s.resolver, s.pipe_fd, s.pages) != 0)
      quit(99);
    if (at != FIRST) {
      first_steps();
      if (load_final_filter(s.pages.fixed, at != FINAL_6, at != FINAL_4) != 0)
        quit(98);
    }
    body();
    quit(0);
  }
  int wstatus = 0;
  waitpid(child, &wstatus, 0);
  return wstatus;
}

const steer_kind KINDS[] = {STEER_ADD, STEER_DEL, STEER_CHANGE, STEER_ARP};

TEST(NetsteerFilter, TheCommandsCallsStillWork)
{
  const struct {
    const char *what;
    stage at;
    void (*body)();
  } rows[] = {
      {"first steps, then the final filter and the requests", FIRST,
       [] {
         first_steps();
         if (load_final_filter(s.pages.fixed, true, true) != 0)
           quit(30);
         send_v4();
         send_v6();
         the_end();
       }},
      {"both families under the final filter for both", FINAL_46,
       [] {
         send_v4();
         send_v6();
         the_end();
       }},
      {"IPv4 under its own", FINAL_4,
       [] {
         send_v4();
         the_end();
       }},
      {"IPv6 under its own", FINAL_6,
       [] {
         send_v6();
         the_end();
       }},
  };
  for (steer_kind kind : KINDS) {
    for (const auto &row : rows) {
      SCOPED_TRACE(std::string(row.what) + ", command " + std::to_string(kind));
      int wstatus = run_filtered(kind, row.at, row.body);
      ASSERT_TRUE(WIFEXITED(wstatus)) << "ended by signal " << WTERMSIG(wstatus);
      EXPECT_EQ(WEXITSTATUS(wstatus), 0);
    }
  }
}

TEST(NetsteerFilter, AnythingElseEndsTheProcess)
{
  static char *const no_args[] = {const_cast<char *>("true"), nullptr};
  static struct rtentry other_route;
  static struct sock_fprog other_prog;
  const struct {
    const char *what;
    steer_kind kind;
    stage at;
    void (*body)();
    int signal;
  } rows[] = {
      // Under the first filter.
      {"read into another buffer", STEER_ADD, FIRST,
       [] {
         static char b[200];
         syscall(SYS_read, s.pipe_fd, b, sizeof(answer_set));
       },
       SIGSYS},
      {"read more into a field", STEER_ADD, FIRST,
       [] { syscall(SYS_read, s.pipe_fd, s.pages.fixed->answer_bytes, sizeof(answer_set) + 1); }, SIGSYS},
      {"read into a record's structure", STEER_ADD, FIRST,
       [] { syscall(SYS_read, s.pipe_fd, &s.pages.fixed->route_add.hdr, 4); }, SIGSYS},
      {"read from another descriptor", STEER_ADD, FIRST,
       [] { syscall(SYS_read, 0, s.pages.fixed->answer_bytes, sizeof(answer_set)); }, SIGSYS},
      {"wait for any child", STEER_ADD, FIRST, [] { syscall(SYS_wait4, -1, nullptr, 0, nullptr); }, SIGSYS},
      {"mprotect writable", STEER_ADD, FIRST,
       [] { syscall(SYS_mprotect, s.pages.fixed, s.pages.fixed_size, PROT_READ | PROT_WRITE); }, SIGSYS},
      {"mprotect the reply page", STEER_ADD, FIRST,
       [] { syscall(SYS_mprotect, s.pages.kernel_reply, 4096, PROT_READ); }, SIGSYS},
      {"load another filter", STEER_ADD, FIRST,
       [] { syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &other_prog); }, SIGSYS},
      {"openat", STEER_ADD, FIRST, [] { syscall(SYS_openat, AT_FDCWD, "/etc/passwd", O_WRONLY); }, SIGSYS},
      {"socket", STEER_ADD, FIRST, [] { syscall(SYS_socket, AF_INET, SOCK_DGRAM, 0); }, SIGSYS},
      {"a route question outside arp", STEER_ADD, FIRST,
       [] { syscall(SYS_sendto, s.plan.netlink_fd, &s.pages.fixed->getroute, 56, 0, nullptr, 0); }, SIGSYS},
      {"a request of another command", STEER_ADD, FIRST,
       [] { syscall(SYS_ioctl, s.plan.inet_fd, SIOCSARP, &s.pages.fixed->arp); }, SIGSYS},
      // Under the final filter.
      {"a sealed record written", STEER_ADD, FINAL_46, [] { s.pages.fixed->rt_add.rt_flags = 0; }, SIGSEGV},
      {"the sealed neighbour entry written", STEER_ARP, FINAL_46,
       [] { s.pages.fixed->neigh.nd.ndm_ifindex = 1; }, SIGSEGV},
      {"the route question again", STEER_ARP, FINAL_46,
       [] {
         const record_page *r = s.pages.fixed;
         syscall(SYS_sendto, s.plan.netlink_fd, &r->getroute, r->getroute.hdr.nlmsg_len, 0, nullptr, 0);
       },
       SIGSYS},
      {"the neighbour entry under IPv4's filter", STEER_ARP, FINAL_4,
       [] { syscall(SYS_sendto, s.plan.netlink_fd, &s.pages.fixed->neigh, sizeof(nl_neigh), 0, nullptr, 0); },
       SIGSYS},
      {"the IPv4 route under IPv6's filter", STEER_ADD, FINAL_6,
       [] { syscall(SYS_ioctl, s.plan.inet_fd, SIOCADDRT, &s.pages.fixed->rt_add); }, SIGSYS},
      {"an IPv6 deletion for add", STEER_ADD, FINAL_46,
       [] {
         syscall(SYS_sendto, s.plan.netlink_fd, &s.pages.fixed->route_del, route_message_length(true), 0,
                 nullptr, 0);
       },
       SIGSYS},
      {"ioctl on descriptor 0", STEER_ADD, FINAL_46,
       [] { syscall(SYS_ioctl, 0, SIOCADDRT, &s.pages.fixed->rt_add); }, SIGSYS},
      {"ioctl with another record", STEER_ADD, FINAL_46,
       [] { syscall(SYS_ioctl, s.plan.inet_fd, SIOCADDRT, &other_route); }, SIGSYS},
      {"ioctl with another request's record", STEER_CHANGE, FINAL_46,
       [] { syscall(SYS_ioctl, s.plan.inet_fd, SIOCADDRT, &s.pages.fixed->rt_del); }, SIGSYS},
      {"ioctl listing interfaces", STEER_ADD, FINAL_46,
       [] { syscall(SYS_ioctl, s.plan.inet_fd, SIOCGIFCONF, nullptr); }, SIGSYS},
      {"ioctl pushing terminal input", STEER_ADD, FINAL_46, [] { syscall(SYS_ioctl, 0, TIOCSTI, "x"); },
       SIGSYS},
      {"send a longer message", STEER_DEL, FINAL_46,
       [] { syscall(SYS_sendto, s.plan.netlink_fd, &s.pages.fixed->route_del, 200, 0, nullptr, 0); }, SIGSYS},
      {"send from the reply buffer", STEER_ADD, FINAL_46,
       [] {
         syscall(SYS_sendto, s.plan.netlink_fd, s.pages.kernel_reply->reply,
                 s.pages.fixed->route_add.hdr.nlmsg_len, 0, nullptr, 0);
       },
       SIGSYS},
      {"send on the internet socket", STEER_ADD, FINAL_46,
       [] {
         syscall(SYS_sendto, s.plan.inet_fd, &s.pages.fixed->route_add,
                 s.pages.fixed->route_add.hdr.nlmsg_len, 0, nullptr, 0);
       },
       SIGSYS},
      {"receive elsewhere", STEER_ADD, FINAL_46,
       [] { syscall(SYS_recvfrom, s.plan.netlink_fd, &other_route, 64, 0, nullptr, nullptr); }, SIGSYS},
      {"capset from another record", STEER_ADD, FINAL_46,
       [] {
         static cap_record other;
         syscall(SYS_capset, &other.header, other.data);
       },
       SIGSYS},
      {"mprotect", STEER_ADD, FINAL_46,
       [] { syscall(SYS_mprotect, s.pages.fixed, s.pages.fixed_size, PROT_READ); }, SIGSYS},
      {"read the pipe again", STEER_ADD, FINAL_46,
       [] { syscall(SYS_read, s.pipe_fd, s.pages.fixed->answer_bytes, sizeof(answer_set)); }, SIGSYS},
      {"write to standard output", STEER_ADD, FINAL_46, [] { syscall(SYS_write, 1, "", 0); }, SIGSYS},
      {"execve", STEER_ADD, FINAL_46, [] { syscall(SYS_execve, "/bin/true", no_args, no_args + 1); }, SIGSYS},
      {"setuid", STEER_ADD, FINAL_46, [] { syscall(SYS_setuid, 0); }, SIGSYS},
      {"ptrace", STEER_ADD, FINAL_46, [] { syscall(SYS_ptrace, PTRACE_TRACEME, 0, 0, 0); }, SIGSYS},
      {"prctl ambient raise", STEER_ADD, FINAL_46,
       [] { syscall(SYS_prctl, PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, 12, 0, 0); }, SIGSYS},
      {"mmap", STEER_ADD, FINAL_46,
       [] { syscall(SYS_mmap, nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0); }, SIGSYS},
      {"AF_INET6 socket", STEER_ADD, FINAL_46, [] { syscall(SYS_socket, AF_INET6, SOCK_DGRAM, 0); }, SIGSYS},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    int wstatus = run_filtered(row.kind, row.at, row.body);
    ASSERT_TRUE(WIFSIGNALED(wstatus)) << "exited with status " << WEXITSTATUS(wstatus);
    // A sanitizer's handler catches the fault of a write and then makes calls
    // the filter forbids: the write did not happen either way.
    if (row.signal == SIGSEGV && WTERMSIG(wstatus) == SIGSYS)
      continue;
    EXPECT_EQ(WTERMSIG(wstatus), row.signal);
  }
}

}  // namespace
