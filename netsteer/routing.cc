// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
// The route commands: one host route in the kernel's IPv4 routing table.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <net/if.h>
#include <net/route.h>
#include <sys/ioctl.h>

#include "netsteer.h"
#include "request.h"
#include "syscall_filter.h"

enum { CHANGE_MAX_DELETIONS = 256 };

// Builds the host route entry for `dst`, through `gateway` when there is one and
// bound to `dev` when there is one, and sends `request` with it. Returns 0 or
// the kernel's error number; ENAMETOOLONG, sending nothing, for a `dev` that
// does not fit IFNAMSIZ.
static int send_route(int fd, unsigned long request, const struct sockaddr_in &dst,
                      const struct sockaddr_in *gateway, const char *dev)
{
  struct rtentry rt;
  memset(&rt, 0, sizeof rt);
  rt.rt_flags = RTF_UP | RTF_HOST;
  memcpy(&rt.rt_dst, &dst, sizeof dst);
  if (gateway != nullptr) {
    memcpy(&rt.rt_gateway, gateway, sizeof *gateway);
    rt.rt_flags |= RTF_GATEWAY;
  }
  // The kernel reads a fixed number of bytes from the name, so hand it a
  // buffer of full size rather than the end of an argument.
  char devname[IFNAMSIZ] = {};
  if (dev != nullptr) {
    size_t len = strnlen(dev, IFNAMSIZ);
    if (len >= IFNAMSIZ)
      return ENAMETOOLONG;
    memcpy(devname, dev, len);
    rt.rt_dev = devname;
  }
  return ioctl(fd, request, &rt) == 0 ? 0 : errno;
}

// A route that is already there counts as added.
static int add_route(int fd, const struct sockaddr_in &dst, const struct sockaddr_in *gateway,
                     const char *dev)
{
  int err = send_route(fd, SIOCADDRT, dst, gateway, dev);
  return err == 0 || err == EEXIST ? 0 : report_refusal("SIOCADDRT", err);
}

// A route that is not there counts as deleted.
static int delete_route(int fd, const struct sockaddr_in &dst, const struct sockaddr_in *gateway)
{
  int err = send_route(fd, SIOCDELRT, dst, gateway, nullptr);
  return err == 0 || err == ESRCH ? 0 : report_refusal("SIOCDELRT", err);
}

// The kernel keeps one host route per gateway, and a deletion without a gateway
// takes out one of them: delete until none is left, so that the route added
// after is the only one. The bound only guards against a kernel that never
// says ESRCH; no real table holds that many routes to one host.
static int delete_every_route(int fd, const struct sockaddr_in &dst)
{
  for (int n = 0; n < CHANGE_MAX_DELETIONS; ++n) {
    int err = send_route(fd, SIOCDELRT, dst, nullptr, nullptr);
    if (err == ESRCH)
      return 0;
    if (err != 0)
      return report_refusal("SIOCDELRT", err);
  }
  return 0;
}

int do_routing(const char *command, const char *destination, const char *gateway, const char *dev)
{
  const bool add = strcmp(command, "add") == 0;
  // Only "add" uses the interface name. The kernel would cut a longer one and
  // could pick another interface; refused before any name is looked up.
  if (add && dev != nullptr && strnlen(dev, IFNAMSIZ) >= IFNAMSIZ) {
    fputs("netsteer: interface name too long\n", stderr);
    return 4;
  }
  request_socket sock;
  struct sockaddr_in dst, gw;
  int status = resolve_host(destination, &dst);
  if (status != 0)
    return status;
  if (gateway != nullptr && (status = resolve_host(gateway, &gw)) != 0)
    return status;
  const struct sockaddr_in *via = gateway != nullptr ? &gw : nullptr;
  if (restrict_to_requests() != 0)
    return 3;

  if (add)
    return add_route(sock.fd, dst, via, dev);
  if (strcmp(command, "del") == 0)
    return delete_route(sock.fd, dst, via);
  // "change": remove every host route to the destination, then add the new one.
  status = delete_every_route(sock.fd, dst);
  if (status != 0)
    return status;
  return add_route(sock.fd, dst, via, nullptr);
}
