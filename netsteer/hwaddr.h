// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
// Turns the free-form hardware address text of the "arp" command into six bytes.
#pragma once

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
