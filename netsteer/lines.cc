// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
#include "lines.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

size_t escape_caller_text(const char *text, char *out)
{
  // The counting pass (null out) and the writing pass must give the same length, since caller_line
  // sizes its buffer from the first.
  static const char HEX[] = "0123456789abcdef";
  size_t n = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != '\0'; ++p) {
    // Example: 'a' stays one byte; a newline, 0x0a, becomes the four bytes \x0a, high nibble 0 and
    // low nibble 10 taken from HEX.
    if (*p >= ' ' && *p <= '~' && *p != '\\') {
      if (out != nullptr)
        out[n] = static_cast<char>(*p);
      n += 1;
      continue;
    }
    if (out != nullptr) {
      out[n] = '\\';
      out[n + 1] = 'x';
      out[n + 2] = HEX[*p >> 4];
      out[n + 3] = HEX[*p & 15];
    }
    n += 4;
  }
  if (out != nullptr)
    out[n] = '\0';
  return n;
}

// The `n` parts joined into one line, in memory from the allocator: the even
// ones fixed text, the odd ones caller text, escaped; or `fallback`.
static const char *caller_line(const char *fallback, const char *const *parts, size_t n)
{
  // Starts at 1 for the closing NUL; each odd part counts its escaped length, not its raw one.
  size_t length = 1;
  for (size_t i = 0; i < n; ++i)
    length += i % 2 == 0 ? strlen(parts[i]) : escape_caller_text(parts[i], nullptr);
  char *line = static_cast<char *>(malloc(length));
  // On allocation failure the fixed fallback is given instead, so the result is never null.
  if (line == nullptr)
    return fallback;
  size_t at = 0;
  for (size_t i = 0; i < n; ++i) {
    if (i % 2 == 0) {
      memcpy(line + at, parts[i], strlen(parts[i]));
      at += strlen(parts[i]);
    } else {
      // The escape's own NUL lands at the new end and is overwritten by the next part or kept by
      // the final terminator.
      at += escape_caller_text(parts[i], line + at);
    }
  }
  line[at] = '\0';
  return line;
}

const char *unknown_host_line(const char *name)
{
  const char *const parts[] = {"netsteer: unknown host ", name, "\n"};
  return caller_line("netsteer: unknown host (name not shown: out of memory)\n", parts, 3);
}

const char *scope_mismatch_line(scoped_operand operand, const char *name, const char *interface)
{
  const bool host = operand == SCOPED_HOST;
  const char *const parts[] = {host ? "netsteer: host " : "netsteer: gateway ", name, " is not on interface ",
                               interface, "\n"};
  return caller_line(
      host ? "netsteer: host not on the interface given\n" : "netsteer: gateway not on the interface given\n",
      parts, 5);
}

int report_refusal(const char *request, int err)
{
  // Status 2 is the helper's "request refused" exit status.
  fprintf(stderr, "netsteer(%s): errno %d: %s\n", request, err, strerror(err));
  return 2;
}
