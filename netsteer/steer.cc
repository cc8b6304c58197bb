// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
#include "steer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "privilege.h"
#include "request.h"
#include "resolver.h"
#include "syscall_filter.h"

namespace {

enum { CHANGE_MAX_DELETIONS = 256 };

struct refusal {
  const char *request;  // null: done
  int err;
};

const refusal DONE = {nullptr, 0};

refusal judge(const char *request, int err, int fine_a, int fine_b = 0)
{
  return err == 0 || err == fine_a || (fine_b != 0 && err == fine_b) ? DONE : refusal{request, err};
}

int ioctl_error(int fd, unsigned long request, const void *record)
{
  return ioctl(fd, request, record) == 0 ? 0 : errno;
}

// The kernel keeps one host route per gateway, and a deletion without a gateway
// takes out one of them: delete until none is left, so that the route added
// after is the only one. The bound only guards against a kernel that never
// says ESRCH; no real table holds that many routes to one host.
template <typename Delete> refusal delete_every_route(const char *request, Delete remove)
{
  for (int n = 0; n < CHANGE_MAX_DELETIONS; ++n) {
    int err = remove();
    if (err == ESRCH)
      return DONE;
    if (err != 0)
      return refusal{request, err};
  }
  return DONE;
}

refusal send_v4(steer_kind kind, const record_page *r, int fd)
{
  switch (kind) {
  case STEER_ADD:
    return judge("SIOCADDRT", ioctl_error(fd, SIOCADDRT, &r->rt_add), EEXIST);
  case STEER_DEL:
    return judge("SIOCDELRT", ioctl_error(fd, SIOCDELRT, &r->rt_del), ESRCH);
  case STEER_CHANGE: {
    refusal gone = delete_every_route("SIOCDELRT", [&] { return ioctl_error(fd, SIOCDELRT, &r->rt_del); });
    if (gone.request != nullptr)
      return gone;
    return judge("SIOCADDRT", ioctl_error(fd, SIOCADDRT, &r->rt_add), EEXIST);
  }
  case STEER_ARP:
    return judge("SIOCSARP", ioctl_error(fd, SIOCSARP, &r->arp), ENETUNREACH, EINVAL);
  }
  return DONE;
}

// The neighbour entry goes on the interface of the kernel's route to the host.
// A host that no link reaches directly counts as set, as for IPv4.
refusal set_neighbour_v6(const record_page *r, reply_page *open, int fd)
{
  int err = netlink_exchange(fd, &r->getroute, r->getroute.hdr.nlmsg_len, open->reply);
  if (err == ENETUNREACH || err == EHOSTUNREACH || err == EINVAL)
    return DONE;
  if (err != 0)
    return refusal{"RTM_GETROUTE", err};
  int ifindex = direct_route_interface(open->reply);
  if (ifindex == 0)
    return DONE;
  open->neigh.nd.ndm_ifindex = ifindex;
  err = netlink_request(fd, &open->neigh, sizeof open->neigh, open->reply);
  return judge("RTM_NEWNEIGH", err, ENETUNREACH, EINVAL);
}

refusal send_v6(steer_kind kind, const record_page *r, reply_page *open, int fd, bool no_such_device)
{
  const uint32_t add_len = r->route_add.hdr.nlmsg_len;
  const uint32_t del_len = r->route_del.hdr.nlmsg_len;
  auto add = [&] {
    if (no_such_device)
      return refusal{"RTM_NEWROUTE", ENODEV};
    return judge("RTM_NEWROUTE", netlink_request(fd, &r->route_add, add_len, open->reply), EEXIST);
  };
  switch (kind) {
  case STEER_ADD:
    return add();
  case STEER_DEL:
    return judge("RTM_DELROUTE", netlink_request(fd, &r->route_del, del_len, open->reply), ESRCH);
  case STEER_CHANGE: {
    refusal gone = delete_every_route(
        "RTM_DELROUTE", [&] { return netlink_request(fd, &r->route_del, del_len, open->reply); });
    return gone.request != nullptr ? gone : add();
  }
  case STEER_ARP:
    return set_neighbour_v6(r, open, fd);
  }
  return DONE;
}

}  // namespace

family_choice choose_families(const answer_set &ans, bool gateway)
{
  family_choice f;
  f.v4 = ans.slot[ANSWER_DST4].family == AF_INET && (!gateway || ans.slot[ANSWER_GW4].family == AF_INET);
  f.v6 = ans.slot[ANSWER_DST6].family == AF_INET6 && (!gateway || ans.slot[ANSWER_GW6].family == AF_INET6);
  f.gateway_unknown = ans.slot[ANSWER_DST4].family == AF_INET;
  return f;
}

int steer(const steer_args &a)
{
  int inet_fd = -1, netlink_fd = -1;
  open_request_sockets(&inet_fd, &netlink_fd);
  if (lower_net_admin() != 0)
    return 3;
  record_pages pages;
  if (map_record_pages(&pages) != 0)
    return 3;
  const bool gw = a.gw != nullptr;
  const bool bound = a.kind == STEER_ADD && a.dev != nullptr;
  request_plan plan;
  plan.inet_fd = inet_fd;
  plan.netlink_fd = netlink_fd;
  plan.route_add = a.kind == STEER_ADD || a.kind == STEER_CHANGE;
  plan.route_del = a.kind == STEER_DEL || a.kind == STEER_CHANGE;
  plan.arp = a.kind == STEER_ARP;
  plan.add_length = route_message_length(gw);
  plan.del_length = route_message_length(a.kind == STEER_DEL && gw);
  // The records' shape, from the command line alone: the child's answers
  // fill in addresses and interfaces only.
  const answer_set no_answers = {};
  build_records(a, no_answers, pages.fixed, pages.fixed);
  build_raise(&pages.fixed->raise);
  if (build_request_filter(plan, pages) != 0)
    return 3;
  const char *unknown_dst = unknown_host_line(a.dst);
  const char *unknown_gw = gw ? unknown_host_line(a.gw) : nullptr;
  check_leaks_before_filters();

  const int sockets[] = {inet_fd, netlink_fd};
  int read_fd = -1;
  pid_t child = start_resolver(a, pages, sockets, 2, &read_fd);
  if (child < 0)
    return 3;
  // From here on the helper reads what the child says, so it is filtered.
  if (load_resolver_filter(plan, child, read_fd, pages) != 0)
    return 3;
  answer_set answers;
  int status = collect_answers(read_fd, child, pages, gw, bound, &answers);
  if (status != 0)
    return status;
  // The page is read-only now. Its records must be those the answers make.
  record_page expected;
  memset(&expected, 0, sizeof expected);
  build_records(a, answers, &expected, pages.fixed);
  if (memcmp(&expected, pages.fixed, RECORDS_END) != 0)
    return 3;
  const family_choice f = choose_families(answers, gw);
  if (!f.v4 && !f.v6) {
    fputs(f.gateway_unknown ? unknown_gw : unknown_dst, stderr);
    return 5;
  }
  if (a.kind == STEER_ARP && a.hw_status != 0)
    return a.hw_status;
  // The one record left writable: its interface comes from the kernel.
  if (f.v6 && a.kind == STEER_ARP)
    build_neigh_v6(&pages.open->neigh, answers.slot[ANSWER_DST6], a.hw);
  if (load_request_filter(pages.fixed) != 0)
    return 3;
  const record_page *r = pages.fixed;
  if (syscall(SYS_capset, &r->raise.header, r->raise.data) != 0)
    return 3;

  refusal out = DONE;
  if (f.v4)
    out = send_v4(a.kind, r, inet_fd);
  if (out.request == nullptr && f.v6) {
    refusal v6 = send_v6(a.kind, r, pages.open, netlink_fd, bound && answers.slot[ANSWER_DEV].scope == 0);
    // Where IPv4 was sent, its outcome is the command's, as it always was.
    if (!f.v4)
      out = v6;
  }
  if (out.request != nullptr)
    return report_refusal(out.request, out.err);
  close(inet_fd);
  close(netlink_fd);
  return 0;
}
