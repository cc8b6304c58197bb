// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
// What the route and ARP commands share: their sockets, the lines they print,
// and the sending of rtnetlink requests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "records.h"

// Opens the internet datagram socket of the ioctl requests and the rtnetlink
// socket, while CAP_NET_ADMIN is effective. Returns 0, or 3 when either could
// not be opened: the filters are bound to both descriptors, and a command
// that goes on without one would send part of its requests, or report a
// refusal that the kernel never made.
int open_request_sockets(int *inet_fd, int *netlink_fd);

// Writes `text` into `out` with every byte outside printable ASCII (blank to
// tilde), and the backslash itself, as \xNN, two lower-case hexadecimal
// digits, so that text from the caller cannot forge lines or steer a terminal,
// and an escape in the text cannot pass for one made here; a null `out` only
// counts. Returns the length of the result, which `out` must have room for
// with its closing NUL (at most 4 * strlen(text) + 1).
size_t escape_caller_text(const char *text, char *out);

// "netsteer: unknown host NAME\n", NAME escaped as escape_caller_text does, in
// memory from the allocator, so that it can be written once the filters
// forbid allocating. Never null.
const char *unknown_host_line(const char *name);

// The operands of a route that may carry a scope (fe80::1%eth0).
enum scoped_operand { SCOPED_GATEWAY, SCOPED_HOST };

// "netsteer: gateway NAME is not on interface INTERFACE\n", or with "host" for
// the destination, both escaped, made as unknown_host_line makes its line: for
// a link-local operand whose scope names another interface than the interface
// argument. Never null.
const char *scope_mismatch_line(scoped_operand operand, const char *name, const char *interface);

// Writes "netsteer(REQUEST): errno N: TEXT" for a refused kernel request and
// gives status 2.
int report_refusal(const char *request, int err);

// Sends the rtnetlink message `msg` of `length` bytes on `fd` and reads the
// kernel's answer with the same sequence number into `reply`. Returns 0 with
// the answer there, or the kernel's error number (the error it answered with,
// or the one from sending or receiving).
int netlink_exchange(int fd, const void *msg, uint32_t length, unsigned char *reply);

// Sends an rtnetlink request that asks for an acknowledgement. Returns 0 or the
// kernel's error number.
int netlink_request(int fd, const void *msg, uint32_t length, unsigned char *reply);

// The output interface and the kind of the route in an RTM_NEWROUTE answer:
// the interface index when the route reaches `dst` directly (unicast, no
// gateway), else 0.
int direct_route_interface(const unsigned char *reply);
