// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
#include "resolver.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "netlink.h"
#include "privilege.h"

namespace {

// On any failure the slot is left as it was, so the zeroed slot from look_up_names stays empty,
// with family 0.
void look_up_v4(const char *name, host_answer *out)
{
  const struct hostent *host = gethostbyname(name);
  if (host == nullptr || host->h_addrtype != AF_INET || host->h_length != 4 || host->h_addr_list == nullptr ||
      host->h_addr_list[0] == nullptr)
    return;
  out->family = AF_INET;
  memcpy(out->addr, host->h_addr_list[0], 4);
}

void look_up_v6(const char *name, host_answer *out)
{
  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET6;
  hints.ai_socktype = SOCK_DGRAM;
  struct addrinfo *list = nullptr;
  // Only the first result is taken, and only when it is a whole sockaddr_in6; its scope ID, the
  // index that a suffix such as %lo names, goes into scope.
  if (getaddrinfo(name, nullptr, &hints, &list) != 0 || list == nullptr)
    return;
  if (list->ai_family == AF_INET6 && list->ai_addrlen >= sizeof(struct sockaddr_in6)) {
    struct sockaddr_in6 in6;
    memcpy(&in6, list->ai_addr, sizeof in6);
    out->family = AF_INET6;
    out->scope = in6.sin6_scope_id;
    memcpy(out->addr, &in6.sin6_addr, 16);
  }
  freeaddrinfo(list);
}

void look_up_host(const char *name, bool machine_ipv6, host_answer *v4, host_answer *v6)
{
  look_up_v4(name, v4);
  // IPv6 is asked when IPv4 found nothing or the machine has IPv6, so on a machine without it a
  // name with both addresses keeps only its IPv4 answer.
  if (v4->family != AF_INET || machine_ipv6)
    look_up_v6(name, v6);
}

bool slot_is(const host_answer &a, uint32_t family)
{
  static const unsigned char zero[16] = {};
  if (a.family == 0)
    return a.scope == 0 && memcmp(a.addr, zero, 16) == 0;
  if (a.family != family)
    return false;
  return family == AF_INET6 || (a.scope == 0 && memcmp(a.addr + 4, zero, 12) == 0);
}

// An interface index alone: no family, no address; none unless `given`.
bool index_slot_is_sound(const host_answer &a, bool given)
{
  static const unsigned char zero[16] = {};
  // With given false the index must be 0; with given true any index passes, 0 too.
  return a.family == 0 && memcmp(a.addr, zero, 16) == 0 && (given || a.scope == 0);
}

// The interface of the kernel's direct route to the host of the question in
// `page`, asked on a socket of the child's own, which holds no capability: 0
// when there is none or the kernel does not say.
uint32_t ask_link(const record_page *page)
{
  int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0)
    return 0;
  static unsigned char reply[REPLY_ROOM];
  int err = netlink_exchange(fd, &page->getroute, page->getroute.hdr.nlmsg_len, reply);
  close(fd);
  // A failed exchange gives 0, the same as no direct route.
  return err == 0 ? static_cast<uint32_t>(direct_route_interface(reply)) : 0;
}

}  // namespace

bool machine_has_ipv6()
{
  struct ifaddrs *list = nullptr;
  if (getifaddrs(&list) != 0)
    return false;
  bool found = false;
  // The loop stops at the first IPv6 address that is neither ::1 nor in fe80::/10; entries without
  // an address are skipped.
  for (const struct ifaddrs *i = list; i != nullptr && !found; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET6)
      continue;
    struct sockaddr_in6 in6;
    memcpy(&in6, i->ifa_addr, sizeof in6);
    found = !IN6_IS_ADDR_LOOPBACK(&in6.sin6_addr) && !IN6_IS_ADDR_LINKLOCAL(&in6.sin6_addr);
  }
  freeifaddrs(list);
  return found;
}

void look_up_names(const char *dst, const char *gw, const char *dev, answer_set *out)
{
  // Every slot that no lookup fills stays all zero, the empty shape that slot_is and
  // index_slot_is_sound accept.
  memset(out, 0, sizeof *out);
  const bool machine_ipv6 = machine_has_ipv6();
  look_up_host(dst, machine_ipv6, &out->slot[ANSWER_DST4], &out->slot[ANSWER_DST6]);
  if (gw != nullptr)
    look_up_host(gw, machine_ipv6, &out->slot[ANSWER_GW4], &out->slot[ANSWER_GW6]);
  // if_nametoindex gives 0 for a name it does not know.
  if (dev != nullptr)
    out->slot[ANSWER_DEV].scope = if_nametoindex(dev);
}

pid_t start_resolver(const steer_args &a, const record_pages &pages, const int *to_close, int n, int *read_fd)
{
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0)
    return -1;
  pid_t child = fork();
  if (child < 0) {
    close(ends[0]);
    close(ends[1]);
    return -1;
  }
  if (child == 0) {
    close(ends[0]);
    // The request sockets in to_close are shut before any lookup, leaving the child only the write
    // end of the pipe.
    for (int i = 0; i < n; ++i)
      close(to_close[i]);
    // Each failure in the child ends with status 3, which reap_resolver reads as failure.
    if (drop_every_capability() != 0)
      _exit(3);
    answer_set answers;
    // The interface name is looked up only where uses_dev_v6 says the command uses it, so
    // ANSWER_DEV otherwise stays zero, as answers_are_sound demands.
    look_up_names(a.dst, a.gw, uses_dev_v6(a) ? a.dev : nullptr, &answers);
    // The child's own copy of the page: the parent's is untouched.
    record_page *page = pages.fixed;
    unsigned char fields[1024];
    // length is the byte count of the answer fields copied into fields; 0 is taken as failure.
    size_t length = fill_answer_fields(page, answers, fields, sizeof fields);
    if ((command_of(a).v6 & SEND_NEIGH) && answers.slot[ANSWER_DST6].family == AF_INET6) {
      // The route question is asked on the page as the first fill left it, and the second fill
      // writes the link it gives.
      answers.slot[ANSWER_LINK].scope = ask_link(page);
      length = fill_answer_fields(page, answers, fields, sizeof fields);
    }
    if (length == 0)
      _exit(3);
    ssize_t put = write(ends[1], fields, length);
    _exit(put == static_cast<ssize_t>(length) ? 0 : 3);
  }
  close(ends[1]);
  *read_fd = ends[0];
  return child;
}

bool read_answer_fields(int read_fd, record_page *page)
{
  unsigned char *base = reinterpret_cast<unsigned char *>(page);
  // Fields are read in the order of page->fields, which must be the order the child wrote them in.
  for (uint32_t i = 0; i < page->field_count; ++i) {
    const answer_field &f = page->fields[i];
    ssize_t got;
    do
      got = read(read_fd, base + f.offset, f.length);
    while (got < 0 && errno == EINTR);
    // Any count but the field's length, 0 at the end of the pipe included, fails the answer.
    if (got != static_cast<ssize_t>(f.length))
      return false;
  }
  // Nothing after the fields: the next read sees the end of the pipe.
  ssize_t got;
  do
    got = read(read_fd, page->answer_bytes + sizeof(answer_set), 1);
  while (got < 0 && errno == EINTR);
  // Only 0, the end of the pipe, succeeds: a child that wrote more fails here.
  return got == 0;
}

bool reap_resolver(pid_t child)
{
  int wstatus = 0;
  pid_t reaped;
  do
    reaped = waitpid(child, &wstatus, 0);
  while (reaped < 0 && errno == EINTR);
  // Only a normal exit with status 0 counts; a signal or any other status fails.
  return reaped == child && WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0;
}

bool answers_are_sound(const answer_set &set, const steer_args &a)
{
  if (!index_slot_is_sound(set.slot[ANSWER_DEV], uses_dev_v6(a)) ||
      !index_slot_is_sound(set.slot[ANSWER_LINK], (command_of(a).v6 & SEND_NEIGH) != 0))
    return false;
  if (!slot_is(set.slot[ANSWER_DST4], AF_INET) || !slot_is(set.slot[ANSWER_DST6], AF_INET6) ||
      !slot_is(set.slot[ANSWER_GW4], AF_INET) || !slot_is(set.slot[ANSWER_GW6], AF_INET6))
    return false;
  // A gateway answer when no gateway was given is refused even if it is well formed.
  return a.gw != nullptr || (set.slot[ANSWER_GW4].family == 0 && set.slot[ANSWER_GW6].family == 0);
}
