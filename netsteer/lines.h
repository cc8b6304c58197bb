// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
// The lines the helper prints: caller text escaped, and the refusal lines.
#pragma once

#include <cstddef>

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
