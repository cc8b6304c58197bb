// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
#include "request.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

// The descriptor is -1 when socket() fails, and the destructor then closes nothing.
request_socket::request_socket() : fd(socket(AF_INET, SOCK_DGRAM, 0)) {}

request_socket::~request_socket()
{
  if (fd >= 0)
    close(fd);
}

size_t escape_caller_text(const char *text, char *out)
{
  static const char HEX[] = "0123456789abcdef";
  // With a null out only n advances, so a first call sizes the buffer and a second call writes the
  // same bytes at the same offsets.
  size_t n = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != '\0'; ++p) {
    if (*p >= ' ' && *p <= '~') {
      if (out != nullptr)
        out[n] = static_cast<char>(*p);
      n += 1;
      continue;
    }
    // Every byte outside blank to tilde takes four characters, its high and low nibble as hex: a
    // tab, 9, becomes \x09.
    if (out != nullptr) {
      out[n] = '\\';
      out[n + 1] = 'x';
      out[n + 2] = HEX[*p >> 4];
      out[n + 3] = HEX[*p & 15];
    }
    n += 4;
  }
  if (out != nullptr)
    out[n] = '\0';
  return n;
}

// The line for a name without an IPv4 address, written at once.
static void report_unknown_host(const char *name)
{
  // The counting pass plus one for the closing NUL sizes the buffer exactly.
  char *shown = static_cast<char *>(malloc(escape_caller_text(name, nullptr) + 1));
  if (shown == nullptr) {
    fputs("netsteer: unknown host (name not shown: out of memory)\n", stderr);
    return;
  }
  escape_caller_text(name, shown);
  fprintf(stderr, "netsteer: unknown host %s\n", shown);
  free(shown);
}

int resolve_host(const char *name, struct sockaddr_in *addr)
{
  const struct hostent *host = gethostbyname(name);
  // Anything but an IPv4 answer of four bytes with a first address counts as unknown: the name is
  // reported, addr stays untouched, and the status is 5.
  if (host == nullptr || host->h_addrtype != AF_INET || host->h_length != 4 ||
      host->h_addr_list == nullptr || host->h_addr_list[0] == nullptr) {
    report_unknown_host(name);
    return 5;
  }
  memset(addr, 0, sizeof *addr);
  addr->sin_family = AF_INET;
  memcpy(&addr->sin_addr, host->h_addr_list[0], 4);
  return 0;
}

int report_refusal(const char *request, int err)
{
  fprintf(stderr, "netsteer(%s): errno %d: %s\n", request, err, strerror(err));
  return 2;
}
