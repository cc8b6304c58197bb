// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
// The helper's request sockets, and its rtnetlink requests and answers.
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
