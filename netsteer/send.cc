// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
#include "send.h"

#include <cerrno>
#include <sys/ioctl.h>
#include <unistd.h>

#include "lines.h"
#include "netlink.h"

namespace {

enum { CHANGE_MAX_DELETIONS = 256 };

const refusal NO_REFUSAL = {nullptr, 0};

// The outcome of `request`, which ended with error number `err` (0: none): no
// refusal when it is 0, or `counts_as_done` or `also_done` (0: no second one),
// which leave the table as the command wants it.
refusal refused_unless(const char *request, int err, int counts_as_done, int also_done = 0)
{
  return err == 0 || err == counts_as_done || (also_done != 0 && err == also_done) ? NO_REFUSAL
                                                                                   : refusal{request, err};
}

int ioctl_error(int fd, unsigned long request, const void *record)
{
  return ioctl(fd, request, record) == 0 ? 0 : errno;
}

// The IPv4 requests of `c`, in order; the first refusal ends them.
refusal send_v4(const command &c, const record_page *r, int fd)
{
  if (c.v4 & SEND_RT_DEL_EVERY) {
    // The kernel keeps one host route per gateway, and a deletion without a
    // gateway takes out one of them: delete until none is left, so that the
    // route added after is the only one. The bound only guards against a
    // kernel that never says ESRCH; no real table holds that many routes to
    // one host.
    for (int n = 0; n < CHANGE_MAX_DELETIONS; ++n) {
      int err = ioctl_error(fd, SIOCDELRT, &r->rt_del);
      if (err == ESRCH)
        break;
      if (err != 0)
        return refusal{"SIOCDELRT", err};
    }
  }
  refusal out = NO_REFUSAL;
  if (c.v4 & SEND_RT_DEL)
    out = refused_unless("SIOCDELRT", ioctl_error(fd, SIOCDELRT, &r->rt_del), ESRCH);
  if (out.request == nullptr && (c.v4 & SEND_RT_ADD))
    out = refused_unless("SIOCADDRT", ioctl_error(fd, SIOCADDRT, &r->rt_add), EEXIST);
  if (out.request == nullptr && (c.v4 & SEND_ARP))
    out = refused_unless("SIOCSARP", ioctl_error(fd, SIOCSARP, &r->arp), ENETUNREACH, EINVAL);
  return out;
}

// The IPv6 requests of `c`, in order; the first refusal ends them.
refusal send_v6(const command &c, const record_page *r, reply_page *kernel_reply, int fd, bool no_such_device)
{
  refusal out = NO_REFUSAL;
  if (c.v6 & (SEND_ROUTE_NEW | SEND_ROUTE_REPLACE)) {
    // A replacement is one request: the old route stays until the new one
    // takes its place, and stays as it was if the kernel refuses.
    if (no_such_device)
      return refusal{"RTM_NEWROUTE", ENODEV};
    out = refused_unless("RTM_NEWROUTE",
                         netlink_request(fd, &r->route_add, r->route_add.hdr.nlmsg_len, kernel_reply->reply),
                         EEXIST);
  }
  if (out.request == nullptr && (c.v6 & SEND_ROUTE_DEL))
    out = refused_unless("RTM_DELROUTE",
                         netlink_request(fd, &r->route_del, r->route_del.hdr.nlmsg_len, kernel_reply->reply),
                         ESRCH);
  if (out.request == nullptr && (c.v6 & SEND_NEIGH))
    out = refused_unless("RTM_NEWNEIGH", netlink_request(fd, &r->neigh, sizeof r->neigh, kernel_reply->reply),
                         ENETUNREACH, EINVAL);
  return out;
}

}  // namespace

family_choice choose_families(const answer_set &ans, bool gateway)
{
  const bool d4 = ans.slot[ANSWER_DST4].family == AF_INET, d6 = ans.slot[ANSWER_DST6].family == AF_INET6;
  const bool g4 = ans.slot[ANSWER_GW4].family == AF_INET, g6 = ans.slot[ANSWER_GW6].family == AF_INET6;
  family_choice f;
  f.v4 = d4 && (!gateway || g4);
  f.v6 = d6 && (!gateway || g6);
  if (!d4 && !d6)
    f.gateway_unknown = false;
  else if (gateway && !g4 && !g6)
    f.gateway_unknown = true;
  else
    f.gateway_unknown = d4;
  return f;
}

int scope_elsewhere(const answer_set &answers)
{
  const uint32_t dev = answers.slot[ANSWER_DEV].scope;
  const struct {
    scoped_operand operand;
    int slot;
  } operands[] = {{SCOPED_GATEWAY, ANSWER_GW6}, {SCOPED_HOST, ANSWER_DST6}};
  for (const auto &o : operands) {
    const uint32_t scope = answers.slot[o.slot].scope;
    if (dev != 0 && scope != 0 && scope != dev)
      return o.operand;
  }
  return -1;
}

refusal ask_neighbour_link(const record_page *r, reply_page *kernel_reply, int netlink_fd, uint32_t *link)
{
  *link = 0;
  int err = netlink_exchange(netlink_fd, &r->getroute, r->getroute.hdr.nlmsg_len, kernel_reply->reply);
  if (err == ENETUNREACH || err == EHOSTUNREACH || err == EINVAL)
    return NO_REFUSAL;
  if (err != 0)
    return refusal{"RTM_GETROUTE", err};
  *link = static_cast<uint32_t>(direct_route_interface(kernel_reply->reply));
  return NO_REFUSAL;
}

int send_requests(steer_kind kind, family_choice f, const record_page *r, reply_page *kernel_reply,
                  int inet_fd, int netlink_fd, bool no_such_device, refusal v6_refused)
{
  if (f.v4) {
    refusal out = send_v4(COMMANDS[kind], r, inet_fd);
    if (out.request != nullptr)
      return report_refusal(out.request, out.err);
  }
  if (v6_refused.request == nullptr && f.v6)
    v6_refused = send_v6(COMMANDS[kind], r, kernel_reply, netlink_fd, no_such_device);
  if (v6_refused.request != nullptr) {
    // Where IPv4 was sent, its outcome is the command's status: IPv6 is
    // sent besides IPv4, never instead. The refused IPv6 request still says so.
    int status = report_refusal(v6_refused.request, v6_refused.err);
    if (!f.v4)
      return status;
  }
  close(inet_fd);
  close(netlink_fd);
  return 0;
}
