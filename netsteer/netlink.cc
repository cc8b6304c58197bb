// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
#include "netlink.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

int open_request_sockets(int *inet_fd, int *netlink_fd)
{
  *inet_fd = socket(AF_INET, SOCK_DGRAM, 0);
  *netlink_fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  // Both sockets are asked for before either is checked; a failure of either gives 3.
  return *inet_fd >= 0 && *netlink_fd >= 0 ? 0 : 3;
}

// Direct system calls: exactly the arguments the filters admit.
int netlink_exchange(int fd, const void *msg, uint32_t length, unsigned char *reply)
{
  const uint32_t seq = static_cast<const struct nlmsghdr *>(msg)->nlmsg_seq;
  if (syscall(SYS_sendto, fd, msg, static_cast<size_t>(length), 0, nullptr, 0) < 0)
    return errno;
  // Only this helper's requests are answered on its socket; an answer with
  // another sequence number is skipped.
  for (int tries = 0; tries < 16; ++tries) {
    long got = syscall(SYS_recvfrom, fd, reply, static_cast<size_t>(REPLY_ROOM), 0, nullptr, nullptr);
    if (got < 0) {
      // An interrupted read goes round again but still uses one of the 16 tries.
      if (errno == EINTR)
        continue;
      return errno;
    }
    struct nlmsghdr hdr;
    if (got < static_cast<long>(sizeof hdr))
      return EPROTO;
    memcpy(&hdr, reply, sizeof hdr);
    // The claimed message length must fit in the bytes received, so no later read of this message
    // goes past them.
    if (hdr.nlmsg_len < sizeof hdr || hdr.nlmsg_len > static_cast<unsigned long>(got))
      return EPROTO;
    if (hdr.nlmsg_seq != seq)
      continue;
    // A data answer such as RTM_NEWROUTE is left in `reply` for direct_route_interface; only an
    // error message is decoded here.
    if (hdr.nlmsg_type != NLMSG_ERROR)
      return 0;
    struct nlmsgerr answer;
    if (hdr.nlmsg_len < NLMSG_LENGTH(sizeof answer))
      return EPROTO;
    memcpy(&answer, reply + NLMSG_HDRLEN, sizeof answer);
    // The kernel answers with a negated errno; 0 is an acknowledgement, and a positive value is
    // treated as malformed.
    return answer.error < 0 ? -answer.error : (answer.error == 0 ? 0 : EPROTO);
  }
  // Sixteen reads without an answer of this sequence number give EPROTO.
  return EPROTO;
}

int netlink_request(int fd, const void *msg, uint32_t length, unsigned char *reply)
{
  int err = netlink_exchange(fd, msg, length, reply);
  if (err != 0)
    return err;
  // An acknowledgement is an error message with error 0; anything else is not
  // what was asked for.
  struct nlmsghdr hdr;
  memcpy(&hdr, reply, sizeof hdr);
  // netlink_exchange gives 0 for a data answer too, so the type tells an acknowledgement from it.
  return hdr.nlmsg_type == NLMSG_ERROR ? 0 : EPROTO;
}

int direct_route_interface(const unsigned char *reply)
{
  struct nlmsghdr hdr;
  memcpy(&hdr, reply, sizeof hdr);
  if (hdr.nlmsg_type != RTM_NEWROUTE || hdr.nlmsg_len < NLMSG_LENGTH(sizeof(struct rtmsg)))
    return 0;
  struct rtmsg rt;
  memcpy(&rt, reply + NLMSG_HDRLEN, sizeof rt);
  // A route of any other type has no direct interface to report.
  if (rt.rtm_type != RTN_UNICAST)
    return 0;
  int oif = 0;
  size_t pos = NLMSG_HDRLEN + NLMSG_ALIGN(sizeof rt);
  while (pos + sizeof(struct rtattr) <= hdr.nlmsg_len) {
    struct rtattr attr;
    memcpy(&attr, reply + pos, sizeof attr);
    if (attr.rta_len < sizeof attr || pos + attr.rta_len > hdr.nlmsg_len)
      return 0;
    // A gateway or a multipath route means `dst` is not reached directly, whatever RTA_OIF says.
    if (attr.rta_type == RTA_GATEWAY || attr.rta_type == RTA_MULTIPATH)
      return 0;
    if (attr.rta_type == RTA_OIF && attr.rta_len >= RTA_LENGTH(sizeof(uint32_t)))
      memcpy(&oif, reply + pos + RTA_LENGTH(0), sizeof oif);
    // Example: an attribute of rta_len 6 advances pos by 8, its length rounded up to four bytes.
    pos += RTA_ALIGN(attr.rta_len);
  }
  return oif;
}
