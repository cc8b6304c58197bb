// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
#include "netsteer.h"

#include <cstdio>
#include <cstring>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "command_line.h"
#include "lines.h"
#include "netlink.h"
#include "privilege.h"
#include "resolver.h"
#include "send.h"
#include "syscall_filter.h"

[[gnu::used]] extern const char signature[] =
    "Halvorn \n"
    "Signature: \n"
    "netsteer, the route and ARP helper of the copy client hvxfer\n"
    "installed set-user-ID root; launched by hvxfer only";

stop_cause last_stop_cause = STOP_NONE;

// Status 3, kept silent; the cause stays in last_stop_cause.
static int stop(stop_cause cause)
{
  last_stop_cause = cause;
  return 3;
}

int netsteer_main(int argc, char **argv)
{
  // Set-user-ID execution leaves the real IDs the caller's: read them before
  // the switch below makes them 0.
  const caller_identity caller = read_caller_identity();
  int status = check_launch(argc, argv);
  if (status == 4) {
    fputs("syntax error\n", stderr);
    return 4;
  }
  if (status == 1) {
    fputs("can only be launched by halvorn/hvxfer\n", stderr);
    return 1;
  }
  // 1. User ID 0 (status 3 when the program is not set-user-ID root and its
  // caller not root), then straight back to the caller's IDs with
  // CAP_NET_ADMIN alone, before any name is looked up.
  if (setuid(0) != 0 || getuid() != 0)
    return stop(STOP_NOT_ROOT);
  if (const stop_cause cause = become_caller_with_net_admin(caller); cause != STOP_NONE)
    return stop(cause);
  status = check_command(argc, argv);
  if (status != 0)
    return status;
  unsigned char hw[HW_BYTES] = {};
  steer_args a;
  status = read_command(argc, argv, hw, &a);
  if (status != 0)
    return status;

  // 2. The request sockets, opened while CAP_NET_ADMIN is effective (the
  // kernel judges an rtnetlink request by the rights its socket was opened
  // with); then CAP_NET_ADMIN in the permitted set only.
  int inet_fd = -1, netlink_fd = -1;
  if (open_request_sockets(&inet_fd, &netlink_fd) != 0)
    return stop(STOP_SOCKETS);
  if (lower_net_admin() != 0)
    return stop(STOP_NET_ADMIN_LOWERED);

  // 3. The record area: every record's shape, from the command line alone,
  // the raise record and the final filters. Lines that may be printed under
  // the filters, which forbid allocating, are made now.
  record_pages pages;
  if (map_record_pages(&pages) != 0)
    return stop(STOP_RECORD_AREA);
  record_page *const r = pages.fixed;
  build_records(a, r);
  const filter_plan plan = {a.kind, inet_fd, netlink_fd};
  if (build_final_filters(plan, pages) != 0)
    return stop(STOP_FINAL_FILTERS_BUILT);
  const char *unknown_dst = unknown_host_line(a.dst);
  const char *unknown_gw = a.gw != nullptr ? unknown_host_line(a.gw) : nullptr;
  const char *elsewhere[2] = {nullptr, nullptr};  // by scoped_operand
  if (uses_dev_v6(a) && a.gw != nullptr) {
    elsewhere[SCOPED_GATEWAY] = scope_mismatch_line(SCOPED_GATEWAY, a.gw, a.dev);
    elsewhere[SCOPED_HOST] = scope_mismatch_line(SCOPED_HOST, a.dst, a.dev);
  }
  check_leaks_before_filters();

  // 4. The child that looks the names up, holding nothing; then no further
  // process or descriptor for the helper itself.
  const int sockets[] = {inet_fd, netlink_fd};
  int read_fd = -1;
  pid_t child = start_resolver(a, pages, sockets, 2, &read_fd);
  if (child < 0)
    return stop(STOP_RESOLVER_START);
  if (forbid_processes_and_descriptors() != 0)
    return stop(STOP_PROCESS_LIMITS);

  // 5. The first filter, before a byte of the answers is read.
  if (load_first_filter(plan, child, read_fd, pages) != 0)
    return stop(STOP_FIRST_FILTER);

  // 6. The answers, each field straight into its place in the records.
  const bool whole = read_answer_fields(read_fd, r);

  // 7. The seal: the record area read-only before anything read is looked at.
  if (mprotect(r, pages.fixed_size, PROT_READ) != 0)
    return stop(STOP_SEAL);

  // 8. The check: the child's end, the answer set, and the records it made.
  close(read_fd);
  const bool reaped = reap_resolver(child);
  answer_set answers;
  memcpy(&answers, r->answer_bytes, sizeof answers);
  if (!whole)
    return stop(STOP_ANSWER_INCOMPLETE);
  if (!reaped)
    return stop(STOP_RESOLVER_FAILED);
  if (!answers_are_sound(answers, a))
    return stop(STOP_ANSWER_UNSOUND);
  if (!fields_match_answers(r, answers))
    return stop(STOP_FIELDS_DIFFER);
  family_choice f = choose_families(answers, a.gw != nullptr);
  if (!f.v4 && !f.v6) {
    fputs(f.gateway_unknown ? unknown_gw : unknown_dst, stderr);
    return 5;
  }
  if (a.hw_status != 0)
    return a.hw_status;
  const int off_interface = f.v6 ? scope_elsewhere(answers) : -1;
  if (off_interface >= 0 && elsewhere[off_interface] != nullptr) {
    fputs(elsewhere[off_interface], stderr);
    return 4;
  }
  // The IPv6 neighbour's interface, from the kernel: the child's copy of the
  // answer is in the sealed record, and must be the same.
  refusal question = {nullptr, 0};
  if ((command_of(a).v6 & SEND_NEIGH) && f.v6) {
    uint32_t link = 0;
    question = ask_neighbour_link(r, pages.kernel_reply, netlink_fd, &link);
    if (question.request == nullptr && link != answers.slot[ANSWER_LINK].scope)
      return stop(STOP_NEIGHBOUR_LINK_DIFFERS);
    f.v6 = question.request == nullptr && link != 0;
  }
  const bool no_such_device = uses_dev_v6(a) && answers.slot[ANSWER_DEV].scope == 0;

  // 9. The final filter, for the families sent; then 10. CAP_NET_ADMIN
  // effective, from its read-only record, and the requests.
  if (f.v4 || f.v6) {
    if (load_final_filter(r, f.v4, f.v6) != 0)
      return stop(STOP_FINAL_FILTER);
    if (syscall(SYS_capset, &r->raise.header, r->raise.data) != 0)
      return stop(STOP_RAISE);
  }
  return send_requests(a.kind, f, r, pages.kernel_reply, inet_fd, netlink_fd, no_such_device, question);
}
