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
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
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

scmp_arg_cmp eq(unsigned arg, uint64_t value)
{
  return scmp_arg_cmp{arg, SCMP_CMP_EQ, value, 0};
}

uint64_t at(const void *p)
{
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p));
}

uint64_t fd_value(int fd)
{
  // As the C library widens an int argument.
  return static_cast<uint64_t>(static_cast<int64_t>(fd));
}

int allow(scmp_filter_ctx ctx, int rc, int syscall_nr, std::initializer_list<scmp_arg_cmp> args)
{
  if (rc != 0)
    return rc;
  scmp_arg_cmp list[6];
  unsigned n = 0;
  for (const scmp_arg_cmp &arg : args)
    list[n++] = arg;
  return seccomp_rule_add_array(ctx, SCMP_ACT_ALLOW, syscall_nr, n, list);
}

// A call that matches no rule ends the process; so does any call of another
// architecture (32-bit, x32).
scmp_filter_ctx new_filter()
{
  scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_KILL_PROCESS);
  if (ctx == nullptr)
    return nullptr;
  // The helper holds no-new-privileges already and has read it back.
  if (seccomp_attr_set(ctx, SCMP_FLTATR_CTL_NNP, 0) != 0 ||
      seccomp_attr_set(ctx, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS) != 0) {
    seccomp_release(ctx);
    return nullptr;
  }
  return ctx;
}

int add_request_rules(scmp_filter_ctx ctx, const request_plan &plan, const record_pages &pages)
{
  const record_page *r = pages.fixed;
  const uint64_t inet = fd_value(plan.inet_fd);
  const uint64_t nl = fd_value(plan.netlink_fd);
  int rc = 0;
  // CAP_NET_ADMIN made effective, from the read-only record that says so.
  rc = allow(ctx, rc, SCMP_SYS(capset), {eq(0, at(&r->raise.header)), eq(1, at(r->raise.data))});
  // The IPv4 requests: on the internet socket, each with its own record.
  if (plan.route_add)
    rc = allow(ctx, rc, SCMP_SYS(ioctl), {eq(0, inet), eq(1, SIOCADDRT), eq(2, at(&r->rt_add))});
  if (plan.route_del)
    rc = allow(ctx, rc, SCMP_SYS(ioctl), {eq(0, inet), eq(1, SIOCDELRT), eq(2, at(&r->rt_del))});
  if (plan.arp)
    rc = allow(ctx, rc, SCMP_SYS(ioctl), {eq(0, inet), eq(1, SIOCSARP), eq(2, at(&r->arp))});
  // The rtnetlink requests: on the rtnetlink socket, each record whole, to the
  // kernel (no address), no flags.
  auto send = [&](const void *record, uint32_t length) {
    rc = allow(ctx, rc, SCMP_SYS(sendto),
               {eq(0, nl), eq(1, at(record)), eq(2, length), eq(3, 0), eq(4, 0), eq(5, 0)});
  };
  if (plan.route_add)
    send(&r->route_add, plan.add_length);
  if (plan.route_del)
    send(&r->route_del, plan.del_length);
  if (plan.arp) {
    send(&r->getroute, route_message_length(false));
    // The one record left writable: its interface comes from the kernel's
    // answer to the question above.
    send(&pages.open->neigh, sizeof pages.open->neigh);
  }
  // The kernel's answers, into the answer buffer only.
  rc = allow(ctx, rc, SCMP_SYS(recvfrom),
             {eq(0, nl), eq(1, at(pages.open->reply)), eq(2, REPLY_ROOM), eq(3, 0), eq(4, 0), eq(5, 0)});
  // The refusal line.
  rc = allow(ctx, rc, SCMP_SYS(write), {eq(0, STDERR_FILENO)});
  // The sockets are closed when the command is done.
  rc = allow(ctx, rc, SCMP_SYS(close), {eq(0, inet)});
  rc = allow(ctx, rc, SCMP_SYS(close), {eq(0, nl)});
  // The end of the process, through exit().
  rc = allow(ctx, rc, SCMP_SYS(exit_group), {});
  return rc;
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

int build_request_filter(const request_plan &plan, const record_pages &pages)
{
  scmp_filter_ctx ctx = new_filter();
  if (ctx == nullptr)
    return 3;
  long n = -1;
  if (add_request_rules(ctx, plan, pages) == 0)
    n = export_program(ctx, pages.fixed->final_insns, FINAL_FILTER_ROOM);
  seccomp_release(ctx);
  if (n <= 0)
    return 3;
  pages.fixed->final_prog.len = static_cast<unsigned short>(n);
  pages.fixed->final_prog.filter = pages.fixed->final_insns;
  return 0;
}

int load_resolver_filter(const request_plan &plan, pid_t child, int read_fd, const record_pages &pages)
{
  scmp_filter_ctx ctx = new_filter();
  if (ctx == nullptr)
    return 3;
  record_page *r = pages.fixed;
  // Filters stack and each call must pass all of them, so this one admits the
  // requests as the request filter does: it cannot be narrower than what comes
  // after it.
  int rc = add_request_rules(ctx, plan, pages);
  // The child's answer fields, each straight into its place, then one byte
  // more, which must find the end of the pipe; then that pipe closed.
  const unsigned char *base = reinterpret_cast<const unsigned char *>(r);
  for (size_t i = 0; i < ANSWER_FIELD_COUNT; ++i)
    rc = allow(ctx, rc, SCMP_SYS(read),
               {eq(0, fd_value(read_fd)), eq(1, at(base + ANSWER_FIELDS[i].offset)), eq(2, ANSWER_FIELDS[i].length)});
  rc = allow(ctx, rc, SCMP_SYS(read),
             {eq(0, fd_value(read_fd)), eq(1, at(r->answer_bytes + sizeof(answer_set))), eq(2, 1)});
  rc = allow(ctx, rc, SCMP_SYS(close), {eq(0, fd_value(read_fd))});
  // Reaping that child, and no other process.
  rc = allow(ctx, rc, SCMP_SYS(wait4), {eq(0, fd_value(child))});
  // The record page made read-only, once the answers are in it.
  rc = allow(ctx, rc, SCMP_SYS(mprotect), {eq(0, at(r)), eq(1, pages.page_size), eq(2, PROT_READ)});
  // The request filter, from the read-only page.
  rc = allow(ctx, rc, SCMP_SYS(seccomp), {eq(0, SECCOMP_SET_MODE_FILTER), eq(1, 0), eq(2, at(&r->final_prog))});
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

int load_request_filter(const record_page *page)
{
  return syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &page->final_prog) == 0 ? 0 : 3;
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
