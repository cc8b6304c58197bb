// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
// The helper's command line: the launch check, the command word and its
// operands, and the hardware address text. Every routine returns an exit
// status of the helper (netsteer.h).
#pragma once

#include "commands.h"

// Undoes the launch-token transformation on `token` in place and tells whether
// it then names this process: 1 when it does, 0 otherwise.
int valid_key(char *token);

// The launch checks in order: 4 for a wrong argument count or argument 0, 1 for
// a token that does not prove the launch, else 0. Prints nothing.
int check_launch(int argc, char **argv);

// Whether argument 2 names a command with a fitting argument count: 0, or 6 for
// an unknown command word, or 7 for "arp" without exactly five arguments.
int check_command(int argc, char *const *argv);

// The entry of COMMANDS whose word is `word`, or null.
const command *find_command(const char *word);

// The readers of the table. The route commands: the destination, and the
// gateway and interface name where the command line has them and the command
// uses them. Returns 0, or 4 with its line for an interface name that the
// kernel would cut.
int do_routing(const command &c, int argc, char *const *argv, unsigned char *hw, steer_args *out);

// The "arp" command: the host, and the hardware address read into `hw` (six
// bytes), its status kept for later. Returns 0.
int do_arping(const command &c, int argc, char *const *argv, unsigned char *hw, steer_args *out);

// The command word's reader, for a command that check_command accepted.
int read_command(int argc, char *const *argv, unsigned char *hw, steer_args *out);

// The free-form hardware address text of the "arp" command, as six bytes.
enum { HW_NORM_ROOM = 32, HW_BYTES = 6 };

// Collects the hexadecimal digit pairs of `text` into `norm` (room for
// HW_NORM_ROOM characters and a closing NUL): a pair of digits is taken as it
// stands, a single digit only when a colon follows it, with a "0" put before it;
// anything else is skipped. Returns the number of characters in `norm`.
int normalise_hw_text(const char *text, char *norm);

// Reads the first six digit pairs of a normalised text of length `n` into
// `bytes`. Returns 0, or 4 (the "too short" exit status) when it holds fewer.
int read_hw_bytes(const char *norm, int n, unsigned char *bytes);

// Both steps at once: 0 with the six bytes, or 4.
int parse_hw_address(const char *text, unsigned char *bytes);
