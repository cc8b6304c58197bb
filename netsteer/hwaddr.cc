// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
#include "hwaddr.h"

#include <cstring>

// Hexadecimal digits as the C locale counts them; no byte above 127 is one.
static bool is_hex_digit(char c)
{
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

static int hex_value(char c)
{
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return c - 'A' + 10;
}

// The character at `i`, with the end of the text (and beyond) read as NUL,
// which is neither a digit nor a colon.
static char char_at(const char *text, size_t len, size_t i)
{
  return i < len ? text[i] : '\0';
}

static void append_pair(char *norm, int &n, char first, char second)
{
  if (n + 2 > HW_NORM_ROOM)
    return;
  norm[n++] = first;
  norm[n++] = second;
}

int normalise_hw_text(const char *text, char *norm)
{
  size_t len = strlen(text);
  size_t p = 0;
  int n = 0;
  memset(norm, 0, HW_NORM_ROOM + 1);
  while (p < len && n < HW_NORM_ROOM) {
    if (is_hex_digit(char_at(text, len, p)) && is_hex_digit(char_at(text, len, p + 1))) {
      append_pair(norm, n, text[p], text[p + 1]);
      p += 2;
    }
    if (is_hex_digit(char_at(text, len, p)) && char_at(text, len, p + 1) == ':') {
      append_pair(norm, n, '0', text[p]);
      p += 2;
    } else {
      p += 1;
    }
  }
  return n;
}

int read_hw_bytes(const char *norm, int n, unsigned char *bytes)
{
  for (int k = 0; k < HW_BYTES; ++k) {
    if (n <= 2 * k)
      return 4;
    bytes[k] = static_cast<unsigned char>(hex_value(norm[2 * k]) * 16 + hex_value(norm[2 * k + 1]));
  }
  return 0;
}

int parse_hw_address(const char *text, unsigned char *bytes)
{
  char norm[HW_NORM_ROOM + 1];
  int n = normalise_hw_text(text, norm);
  return read_hw_bytes(norm, n, bytes);
}
