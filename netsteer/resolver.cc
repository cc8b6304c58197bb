// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
#include "resolver.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "privilege.h"

namespace {

void look_up_v4(const char *name, host_answer *out)
{
  const struct hostent *host = gethostbyname(name);
  if (host == nullptr || host->h_addrtype != AF_INET || host->h_length != 4 || host->h_addr_list == nullptr ||
      host->h_addr_list[0] == nullptr)
    return;
  out->family = AF_INET;
  memcpy(out->addr, host->h_addr_list[0], 4);
}

void look_up_v6(const char *name, bool only_if_configured, host_answer *out)
{
  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET6;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = only_if_configured ? AI_ADDRCONFIG : 0;
  struct addrinfo *list = nullptr;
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

void look_up_host(const char *name, host_answer *v4, host_answer *v6)
{
  look_up_v4(name, v4);
  look_up_v6(name, v4->family == AF_INET, v6);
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

}  // namespace

void look_up_names(const char *dst, const char *gw, const char *dev, answer_set *out)
{
  memset(out, 0, sizeof *out);
  look_up_host(dst, &out->slot[ANSWER_DST4], &out->slot[ANSWER_DST6]);
  if (gw != nullptr)
    look_up_host(gw, &out->slot[ANSWER_GW4], &out->slot[ANSWER_GW6]);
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
    for (int i = 0; i < n; ++i)
      close(to_close[i]);
    if (drop_every_capability() != 0)
      _exit(3);
    answer_set answers;
    const bool bound = a.kind == STEER_ADD && a.dev != nullptr;
    look_up_names(a.dst, a.gw, bound ? a.dev : nullptr, &answers);
    // The child's own copy of the page: the parent's is untouched.
    build_records(a, answers, pages.fixed, pages.fixed);
    memcpy(pages.fixed->answer_bytes, &answers, sizeof answers);
    unsigned char fields[512];
    const size_t length = answer_field_bytes();
    if (length > sizeof fields)
      _exit(3);
    gather_answer_fields(pages.fixed, fields);
    ssize_t put = write(ends[1], fields, length);
    _exit(put == static_cast<ssize_t>(length) ? 0 : 3);
  }
  close(ends[1]);
  *read_fd = ends[0];
  return child;
}

bool answers_are_sound(const answer_set &set, bool gateway, bool dev)
{
  const host_answer &d = set.slot[ANSWER_DEV];
  static const unsigned char zero[16] = {};
  if (d.family != 0 || memcmp(d.addr, zero, 16) != 0 || (!dev && d.scope != 0))
    return false;
  if (!slot_is(set.slot[ANSWER_DST4], AF_INET) || !slot_is(set.slot[ANSWER_DST6], AF_INET6) ||
      !slot_is(set.slot[ANSWER_GW4], AF_INET) || !slot_is(set.slot[ANSWER_GW6], AF_INET6))
    return false;
  return gateway || (set.slot[ANSWER_GW4].family == 0 && set.slot[ANSWER_GW6].family == 0);
}

int collect_answers(int read_fd, pid_t child, const record_pages &pages, bool gateway, bool dev, answer_set *out)
{
  unsigned char *base = reinterpret_cast<unsigned char *>(pages.fixed);
  bool whole = true;
  for (size_t i = 0; i < ANSWER_FIELD_COUNT && whole; ++i) {
    ssize_t got;
    do
      got = read(read_fd, base + ANSWER_FIELDS[i].offset, ANSWER_FIELDS[i].length);
    while (got < 0 && errno == EINTR);
    whole = got == static_cast<ssize_t>(ANSWER_FIELDS[i].length);
  }
  // Nothing after the fields: the next read sees the end of the pipe.
  if (whole) {
    ssize_t got;
    do
      got = read(read_fd, pages.fixed->answer_bytes + sizeof(answer_set), 1);
    while (got < 0 && errno == EINTR);
    whole = got == 0;
  }
  // Sealed before anything read is looked at.
  const int sealed = mprotect(pages.fixed, pages.page_size, PROT_READ);
  close(read_fd);
  int wstatus = 0;
  pid_t reaped;
  do
    reaped = waitpid(child, &wstatus, 0);
  while (reaped < 0 && errno == EINTR);
  if (!whole || sealed != 0 || reaped != child || !WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != 0)
    return 3;
  memcpy(out, pages.fixed->answer_bytes, sizeof *out);
  return answers_are_sound(*out, gateway, dev) ? 0 : 3;
}
