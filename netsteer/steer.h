// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
//
// One command, from its sockets to its last request, in both families.
#pragma once

#include "records.h"

// Which families a command sends, from the answers of the lookup:
//   - a family is used when the destination has an address in it and so does
//     the gateway, if one is given;
//   - names with an IPv4 address have an IPv6 one in these answers only on a
//     machine with IPv6 (the lookup's rule), so everything that resolves today
//     keeps IPv4 and adds IPv6 only there;
//   - with neither family, the name today's lookup stops at is unknown: the
//     destination when it has no IPv4 address, else the gateway.
struct family_choice {
  bool v4;
  bool v6;
  bool gateway_unknown;  // with neither: the gateway is the unknown host
};
family_choice choose_families(const answer_set &answers, bool gateway);

// Runs the command: opens its sockets, lowers CAP_NET_ADMIN to permitted only,
// builds its request filter, has the child look the names up, builds its
// records, and sends them under the filter with CAP_NET_ADMIN effective.
// IPv4 first. Returns the exit status; a refused request writes its line and
// gives 2. When IPv4 was sent, as it always was for these names, a refused
// IPv6 request changes neither the status nor the output.
int steer(const steer_args &args);
