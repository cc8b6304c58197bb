// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
// netsteer: the set-user-ID helper that adds, deletes or changes a host route,
// or sets an ARP or IPv6 neighbour entry, for the copy client hvxfer. Its exit
// statuses: 0 done, 1 launch not proved, 2 request refused, 3 not user ID 0,
// unable to shed root's other powers or no sound answer from the lookup, 4
// syntax or operands that do not fit, 5 unknown host, 6 unknown command word,
// 7 "arp" count.
#pragma once

extern const char signature[];

// The program: checks the launch, becomes user ID 0, goes back to the caller's
// user and group IDs keeping only CAP_NET_ADMIN of root's powers, and runs the
// command: a child holding nothing looks the names up, and the requests go out
// under system-call filters bound to the helper's sockets and sealed records.
// Every step that changes what the helper holds is in this one routine, in
// order.
int netsteer_main(int argc, char **argv);
