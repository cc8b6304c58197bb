// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
// Allowlists of system calls. Whatever controls the helper's memory once its
// names are looked up can do what these rules allow and nothing else; the
// rules bind each call to the descriptor, process, page or record it is for,
// wherever a system-call argument can say so (pointers, not what they point
// to, which is why the records are read-only by then).
//
// Every comparison is of the whole 64-bit argument. The C library passes
// descriptors, process IDs and request numbers zero- or sign-extended from
// their C types, so the values the helper uses match exactly; a call whose
// upper bits differ, which the kernel would read as the same 32-bit value,
// does not match and ends the process. That fails closed.
#include "syscall_filter.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <linux/seccomp.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// Which filters carry a rule: the final filter when IPv4 or IPv6 requests go
// out, or the first filter alone. The first filter carries every rule that
// any filter carries, since each call must pass both. No bit: the command
// sends no such request, and no filter has the rule.
enum : unsigned { NONE = 0, V4 = 1, V6 = 2, FIRST = 4, ALL = V4 | V6 };

struct rule {
  unsigned filters;
  int call;
  scmp_arg_cmp args[6];  // the comparisons, in order; the unused ones zero
  const char *why;
};

// Argument number `arg` of the call is `value`, all 64 bits of it.
scmp_arg_cmp arg_is(unsigned arg, uint64_t value)
{
  return scmp_arg_cmp{arg, SCMP_CMP_EQ, value, 0};
}

// A pointer as a system-call argument.
uint64_t address_of(const void *p)
{
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p));
}

uint64_t fd_value(int fd)
{
  // As the C library widens an int argument.
  return static_cast<uint64_t>(static_cast<int64_t>(fd));
}

// `filters` where the command sends the request (a set of request_bit), else
// none.
unsigned filters_if(unsigned sent, unsigned filters)
{
  return sent != 0 ? filters : NONE;
}

// The rules of both filters for the command of `plan`, with the resolving
// child `child` and its pipe `pipe_fd` (-1 before the fork: their rules are
// the first filter's alone). The reads of the answer fields follow the table,
// one rule per field.
enum { RULE_ROOM = 40 };
size_t rule_table(const filter_plan &plan, const record_pages &pages, pid_t child, int pipe_fd, rule *out)
{
  const record_page *r = pages.fixed;
  const void *reply = pages.kernel_reply->reply;
  const uint64_t inet = fd_value(plan.inet_fd), nl = fd_value(plan.netlink_fd), pipe = fd_value(pipe_fd);
  const command &c = COMMANDS[plan.kind];
  // clang-format off
  const rule table[] = {
      {ALL, SCMP_SYS(capset), {arg_is(0, address_of(&r->raise.header)), arg_is(1, address_of(r->raise.data))},
       "CAP_NET_ADMIN made effective, from the read-only record that says so"},
      {filters_if(c.v4 & SEND_RT_ADD, V4), SCMP_SYS(ioctl), {arg_is(0, inet), arg_is(1, SIOCADDRT), arg_is(2, address_of(&r->rt_add))},
       "the IPv4 route added, on the internet socket, with its own record"},
      {filters_if(c.v4 & (SEND_RT_DEL | SEND_RT_DEL_EVERY), V4), SCMP_SYS(ioctl), {arg_is(0, inet), arg_is(1, SIOCDELRT), arg_is(2, address_of(&r->rt_del))},
       "the IPv4 route deleted"},
      {filters_if(c.v4 & SEND_ARP, V4), SCMP_SYS(ioctl), {arg_is(0, inet), arg_is(1, SIOCSARP), arg_is(2, address_of(&r->arp))},
       "the ARP entry set"},
      {filters_if(c.v6 & (SEND_ROUTE_NEW | SEND_ROUTE_REPLACE), V6), SCMP_SYS(sendto),
       {arg_is(0, nl), arg_is(1, address_of(&r->route_add)), arg_is(2, r->route_add.hdr.nlmsg_len), arg_is(3, 0), arg_is(4, 0), arg_is(5, 0)},
       "the IPv6 route added or replaced: on the rtnetlink socket, the record whole, to the kernel"},
      {filters_if(c.v6 & SEND_ROUTE_DEL, V6), SCMP_SYS(sendto),
       {arg_is(0, nl), arg_is(1, address_of(&r->route_del)), arg_is(2, r->route_del.hdr.nlmsg_len), arg_is(3, 0), arg_is(4, 0), arg_is(5, 0)},
       "the IPv6 route deleted"},
      {filters_if(c.v6 & SEND_NEIGH, V6), SCMP_SYS(sendto),
       {arg_is(0, nl), arg_is(1, address_of(&r->neigh)), arg_is(2, sizeof r->neigh), arg_is(3, 0), arg_is(4, 0), arg_is(5, 0)},
       "the IPv6 neighbour entry set"},
      {filters_if(c.v6 & SEND_NEIGH, FIRST), SCMP_SYS(sendto),
       {arg_is(0, nl), arg_is(1, address_of(&r->getroute)), arg_is(2, r->getroute.hdr.nlmsg_len), arg_is(3, 0), arg_is(4, 0), arg_is(5, 0)},
       "the question for the neighbour's interface, before the final filter"},
      {V6 | FIRST, SCMP_SYS(recvfrom),
       {arg_is(0, nl), arg_is(1, address_of(reply)), arg_is(2, REPLY_ROOM), arg_is(3, 0), arg_is(4, 0), arg_is(5, 0)},
       "the kernel's answers, into the reply buffer only"},
      // Bound to the number alone, which is safe only while descriptor 2 can be
      // none of the helper's sockets: a write on the rtnetlink socket would be
      // a request. The C library sees to that for a set-user-ID program
      // (AT_SECURE): at startup it opens /dev/full or /dev/null, the wrong way
      // round for use, on each of 0 to 2 it finds closed, long before the
      // sockets are opened. A caller that is root runs the helper without
      // AT_SECURE, and gains nothing it does not hold already.
      {ALL, SCMP_SYS(write), {arg_is(0, STDERR_FILENO)}, "the refusal line"},
      {ALL, SCMP_SYS(close), {arg_is(0, inet)}, "the sockets closed when the command is done"},
      {ALL, SCMP_SYS(close), {arg_is(0, nl)}, "the sockets closed when the command is done"},
      {ALL, SCMP_SYS(exit_group), {}, "the end of the process, through exit()"},
      {FIRST, SCMP_SYS(read), {arg_is(0, pipe), arg_is(1, address_of(r->answer_bytes + sizeof(answer_set))), arg_is(2, 1)},
       "after the answer fields, one byte more, which must find the end of the pipe"},
      {FIRST, SCMP_SYS(close), {arg_is(0, pipe)}, "that pipe closed"},
      {FIRST, SCMP_SYS(wait4), {arg_is(0, fd_value(child))}, "that child reaped, and no other process"},
      {FIRST, SCMP_SYS(mprotect), {arg_is(0, address_of(r)), arg_is(1, pages.fixed_size), arg_is(2, PROT_READ)},
       "the record area made read-only, once the answers are in it"},
      {FIRST, SCMP_SYS(seccomp), {arg_is(0, SECCOMP_SET_MODE_FILTER), arg_is(1, 0), arg_is(2, address_of(&r->final_prog[FINAL_V4]))},
       "a final filter, from the read-only area"},
      {FIRST, SCMP_SYS(seccomp), {arg_is(0, SECCOMP_SET_MODE_FILTER), arg_is(1, 0), arg_is(2, address_of(&r->final_prog[FINAL_V6]))},
       "a final filter, from the read-only area"},
      {FIRST, SCMP_SYS(seccomp),
       {arg_is(0, SECCOMP_SET_MODE_FILTER), arg_is(1, 0), arg_is(2, address_of(&r->final_prog[FINAL_BOTH]))},
       "a final filter, from the read-only area"},
  };
  // clang-format on
  static_assert(sizeof table / sizeof table[0] + MAX_ANSWER_FIELDS <= RULE_ROOM, "room for every rule");
  size_t n = 0;
  for (const rule &row : table)
    out[n++] = row;
  // The child's answer fields, each straight into its place.
  const unsigned char *base = reinterpret_cast<const unsigned char *>(r);
  for (uint32_t i = 0; i < r->field_count && i < MAX_ANSWER_FIELDS; ++i)
    out[n++] = rule{
        FIRST,
        SCMP_SYS(read),
        {arg_is(0, pipe), arg_is(1, address_of(base + r->fields[i].offset)), arg_is(2, r->fields[i].length)},
        "an answer field, straight into its place in the record area"};
  return n;
}

// A call that matches no rule ends the process; so does any call of another
// architecture (32-bit, x32). Holds the rules of `rows` that are in `filters`.
scmp_filter_ctx new_filter(const rule *rows, size_t n, unsigned filters)
{
  scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_KILL_PROCESS);
  if (ctx == nullptr)
    return nullptr;
  // The helper holds no-new-privileges already and has read it back.
  int rc = seccomp_attr_set(ctx, SCMP_FLTATR_CTL_NNP, 0);
  if (rc == 0)
    rc = seccomp_attr_set(ctx, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS);
  for (size_t i = 0; i < n && rc == 0; ++i) {
    if ((rows[i].filters & filters) == 0)
      continue;
    unsigned count = 0;
    while (count < 6 && rows[i].args[count].op != 0)
      ++count;
    rc = seccomp_rule_add_array(ctx, SCMP_ACT_ALLOW, rows[i].call, count, rows[i].args);
  }
  if (rc != 0) {
    seccomp_release(ctx);
    return nullptr;
  }
  return ctx;
}

// Reads the BPF program that libseccomp exports to a descriptor into `insns`.
// Returns the number of instructions, or -1.
long export_program(scmp_filter_ctx ctx, struct sock_filter *insns, size_t room)
{
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0)
    return -1;
  int rc = seccomp_export_bpf(ctx, ends[1]);
  close(ends[1]);
  size_t got = 0;
  char *out = reinterpret_cast<char *>(insns);
  const size_t limit = room * sizeof *insns;
  for (;;) {
    char spill;
    ssize_t n = got < limit ? read(ends[0], out + got, limit - got) : read(ends[0], &spill, 1);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0 || got >= limit) {
      if (n != 0)
        rc = -1;  // an error, or longer than the room
      break;
    }
    got += static_cast<size_t>(n);
  }
  close(ends[0]);
  if (rc != 0 || got == 0 || got % sizeof *insns != 0)
    return -1;
  return static_cast<long>(got / sizeof *insns);
}

}  // namespace

int build_final_filters(const filter_plan &plan, const record_pages &pages)
{
  rule rows[RULE_ROOM];
  const size_t n = rule_table(plan, pages, -1, -1, rows);
  const unsigned families[FINAL_COUNT] = {V4, V6, V4 | V6};
  record_page *r = pages.fixed;
  for (int i = 0; i < FINAL_COUNT; ++i) {
    scmp_filter_ctx ctx = new_filter(rows, n, families[i]);
    if (ctx == nullptr)
      return 3;
    long count = export_program(ctx, r->final_insns[i], FINAL_FILTER_ROOM);
    seccomp_release(ctx);
    if (count <= 0)
      return 3;
    r->final_prog[i].len = static_cast<unsigned short>(count);
    r->final_prog[i].filter = r->final_insns[i];
  }
  return 0;
}

int load_first_filter(const filter_plan &plan, pid_t child, int read_fd, const record_pages &pages)
{
  rule rows[RULE_ROOM];
  const size_t n = rule_table(plan, pages, child, read_fd, rows);
  scmp_filter_ctx ctx = new_filter(rows, n, ALL | FIRST);
  if (ctx == nullptr)
    return 3;
  // Not released on success: freeing could hand memory back to the kernel
  // (brk, munmap), which the filter now refuses. The process ends soon.
  if (seccomp_load(ctx) != 0) {
    seccomp_release(ctx);
    return 3;
  }
  return 0;
}

int load_final_filter(const record_page *page, bool v4, bool v6)
{
  const int which = v4 && v6 ? FINAL_BOTH : v4 ? FINAL_V4 : FINAL_V6;
  return syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &page->final_prog[which]) == 0 ? 0 : 3;
}

void check_leaks_before_filters()
{
#if defined(__SANITIZE_ADDRESS__)
  // LeakSanitizer's check at exit stops the process with a tracer thread and
  // reads /proc, all of which the filters forbid. Checking here instead covers
  // everything the helper allocates before them; the check at exit then does
  // not run again.
  __lsan_do_leak_check();
#endif
}
