// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
//
// The requests of one command, once its records are complete and read-only:
// which families go out, and sending them.
#pragma once

#include "lines.h"
#include "records.h"

// Which families a command sends, from the answers of the lookup:
//   - a family is used when the destination has an address in it and so does
//     the gateway, if one is given;
//   - names with an IPv4 address have an IPv6 one in these answers only on a
//     machine with IPv6, so a name with an IPv4 address always gets IPv4,
//     and IPv6 as well only there;
//   - with neither family, the unknown host is the name that resolves in
//     neither family, the destination first; when both resolve, in families
//     that differ, it is the name the IPv4 lookup stops at: the destination
//     when it has no IPv4 address, else the gateway.
struct family_choice {
  bool v4;
  bool v6;
  bool gateway_unknown;  // with neither: the gateway is the unknown host
};
family_choice choose_families(const answer_set &answers, bool gateway);

// The operand of an IPv6 route whose scope names another interface than the
// interface argument (a scoped_operand), the gateway first; or -1. Only where the
// interface argument is used and known: an unknown one is refused as such.
int scope_elsewhere(const answer_set &answers);

// A refused request: its name and the kernel's error number; or none.
struct refusal {
  const char *request;  // null: none
  int err;
};

// Asks the kernel, with the read-only question of `r`, for the interface of
// its route to the IPv6 host of "arp", on `netlink_fd`, into `*link` (0: no
// link reaches the host directly, or it is a local address, and nothing is to
// be set). A refusal other than those is returned.
refusal ask_neighbour_link(const record_page *r, reply_page *kernel_reply, int netlink_fd, uint32_t *link);

// Sends the requests of command `kind` in the families of `f`, IPv4 first,
// from the read-only records of `r`, and returns the exit status:
//   - a refused IPv4 request writes its line and gives 2; nothing more is sent;
//   - a refused IPv6 request writes its line too, and gives 2 when IPv4 was
//     not sent; where IPv4 was sent and done, the status stays its 0;
//   - `v6_refused`, a refusal met before (the route question of "arp"), counts
//     as the IPv6 request's;
//   - the sockets are closed after success.
// `no_such_device`: the interface argument of an IPv6 route names no
// interface, so the route is refused with ENODEV without being sent.
int send_requests(steer_kind kind, family_choice f, const record_page *r, reply_page *kernel_reply,
                  int inet_fd, int netlink_fd, bool no_such_device, refusal v6_refused);
