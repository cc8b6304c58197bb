// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
// netsteer: the set-user-ID helper that adds, deletes or changes a host route,
// or sets an ARP or IPv6 neighbour entry, for the copy client hvxfer. Every
// routine returns an exit status of the helper (0 done, 1 launch not proved,
// 2 request refused, 3 not user ID 0, unable to shed root's other powers or no
// sound answer from the lookup, 4 syntax or operands that do not fit, 5
// unknown host, 6 unknown command word, 7 "arp" count).
#pragma once

#include "records.h"

extern const char signature[];

// The program: checks the launch, becomes user ID 0, goes back to the caller's
// user and group IDs keeping only CAP_NET_ADMIN of root's powers, and runs the
// command: a child holding nothing looks the names up, and the requests go out
// under system-call filters bound to the helper's sockets and sealed records.
// Every step that changes what the helper holds is in this one routine, in
// order.
int netsteer_main(int argc, char **argv);

// Undoes the launch-token transformation on `token` in place and tells whether
// it then names this process: 1 when it does, 0 otherwise.
int valid_key(char *token);

// The launch checks in order: 4 for a wrong argument count or argument 0, 1 for
// a token that does not prove the launch, else 0. Prints nothing.
int check_launch(int argc, char **argv);

// Whether argument 2 names a command with a fitting argument count: 0, or 6 for
// an unknown command word, or 7 for "arp" without exactly five arguments.
int check_command(int argc, char *const *argv);

// The route commands as one command: which requests, the names, and the
// interface argument where the command uses one. Returns 0, or 4 with its line
// for an interface name of "add" that the kernel would cut.
int do_routing(const char *command, const char *destination, const char *gateway, const char *dev,
               steer_args *out);

// The "arp" command: the host, and the hardware address read into `hw` (six
// bytes); a text too short is reported once the host is known. Returns 0.
int do_arping(const char *host, const char *hw_text, unsigned char *hw, steer_args *out);

// The command word and its operands, handed to do_routing or do_arping.
int read_command(int argc, char *const *argv, unsigned char *hw, steer_args *out);
