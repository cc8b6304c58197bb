// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
// What the route and ARP commands share: the socket their kernel requests go
// through, the host name lookup, and the line for a refused request.
#pragma once

#include <cstddef>
#include <netinet/in.h>

// An internet datagram socket for kernel requests, closed when the command is
// over. A socket that could not be opened holds -1, and the request sent on it
// then fails and is reported like any other refusal.
struct request_socket {
  int fd;
  request_socket();
  ~request_socket();
  request_socket(const request_socket &) = delete;
  request_socket &operator=(const request_socket &) = delete;
};

// Looks `name` up and puts its first IPv4 address into `addr`. Returns 0, or 5
// after "netsteer: unknown host NAME" when it has none, NAME escaped as
// escape_caller_text does.
int resolve_host(const char *name, struct sockaddr_in *addr);

// Writes `text` into `out` with every byte outside printable ASCII (blank to
// tilde) as \xNN, two lower-case hexadecimal digits, so that text from the
// caller cannot forge lines or steer a terminal; a null `out` only counts.
// Returns the length of the result, which `out` must have room for with its
// closing NUL (at most 4 * strlen(text) + 1).
size_t escape_caller_text(const char *text, char *out);

// Writes "netsteer(REQUEST): errno N: TEXT" for a refused kernel request and
// gives status 2.
int report_refusal(const char *request, int err);
