// The route commands: one host route in the kernel's IPv4 routing table, and the
// host name lookup that the ARP command uses as well.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <net/if.h>
#include <net/route.h>
#include <netdb.h>
#include <sys/ioctl.h>

#include "netsteer.h"

int resolve_host(const char *name, struct sockaddr_in *addr)
{
  const struct hostent *host = gethostbyname(name);
  if (host == nullptr || host->h_addrtype != AF_INET || host->h_length != 4 ||
      host->h_addr_list == nullptr || host->h_addr_list[0] == nullptr) {
    fprintf(stderr, "netsteer: unknown host %s\n", name);
    return 5;
  }
  memset(addr, 0, sizeof *addr);
  addr->sin_family = AF_INET;
  memcpy(&addr->sin_addr, host->h_addr_list[0], 4);
  return 0;
}

// Sends one request for the host route to `dst`, through `gateway` when there is
// one and bound to `dev` when there is one. A route that is already there counts
// as added, one that is not there as deleted.
static int route_request(int fd, unsigned long request, const struct sockaddr_in &dst,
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
    memcpy(devname, dev, strlen(dev));
    rt.rt_dev = devname;
  }
  if (ioctl(fd, request, &rt) == 0)
    return 0;
  int err = errno;
  if (request == SIOCADDRT)
    return err == EEXIST ? 0 : report_refusal("SIOCADDRT", err);
  return err == ESRCH ? 0 : report_refusal("SIOCDELRT", err);
}

int do_routing(const char *command, const char *destination, const char *gateway, const char *dev)
{
  request_socket sock;
  struct sockaddr_in dst, gw;
  int status = resolve_host(destination, &dst);
  if (status != 0)
    return status;
  if (gateway != nullptr && (status = resolve_host(gateway, &gw)) != 0)
    return status;
  const struct sockaddr_in *via = gateway != nullptr ? &gw : nullptr;

  if (strcmp(command, "add") == 0) {
    // The kernel would cut a longer name and could pick another interface.
    if (dev != nullptr && strlen(dev) >= IFNAMSIZ) {
      fputs("netsteer: interface name too long\n", stderr);
      return 4;
    }
    return route_request(sock.fd, SIOCADDRT, dst, via, dev);
  }
  if (strcmp(command, "del") == 0)
    return route_request(sock.fd, SIOCDELRT, dst, via, nullptr);
  // "change": remove the route whatever its gateway, then add it anew.
  status = route_request(sock.fd, SIOCDELRT, dst, nullptr, nullptr);
  if (status != 0)
    return status;
  return route_request(sock.fd, SIOCADDRT, dst, via, nullptr);
}
