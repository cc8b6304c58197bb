// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
#include "command_line.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <net/if.h>
#include <unistd.h>

#include "launch_token.h"

int valid_key(char *token)
{
  token_unscramble(token);
  // As atoi reads it, without its undefined overflow: strtol saturates, and the
  // cut to 32 bits is what a signed 32-bit comparison sees.
  int pid = static_cast<int>(strtol(token, nullptr, 10));
  return pid == static_cast<int>(getpid()) ? 1 : 0;
}

int check_launch(int argc, char **argv)
{
  if (argc < 4 || argc > 6)
    return 4;
  if (strcmp(argv[0], LAUNCH_NAME) != 0)
    return 4;
  if (!valid_key(argv[1]))
    return 1;
  return 0;
}

// By steer_kind: the word, the argument count with argument 0, the requests
// in IPv4 and in IPv6, where the interface argument goes, and the reader.
const command COMMANDS[STEER_KIND_COUNT] = {
    {"add", 4, 6, SEND_RT_ADD, SEND_ROUTE_NEW, DEV_IN_V4 | DEV_IN_V6, do_routing},
    {"del", 4, 6, SEND_RT_DEL, SEND_ROUTE_DEL, 0, do_routing},
    {"change", 4, 6, SEND_RT_DEL_EVERY | SEND_RT_ADD, SEND_ROUTE_REPLACE, DEV_IN_V6, do_routing},
    {"arp", 5, 5, SEND_ARP, SEND_NEIGH, 0, do_arping},
};

const command *find_command(const char *word)
{
  for (const command &c : COMMANDS)
    if (strcmp(word, c.word) == 0)
      return &c;
  return nullptr;
}

int check_command(int argc, char *const *argv)
{
  const command *c = find_command(argv[2]);
  if (c == nullptr)
    return 6;
  return argc >= c->min_argc && argc <= c->max_argc ? 0 : 7;
}

int do_routing(const command &c, int argc, char *const *argv, unsigned char *, steer_args *out)
{
  steer_args a = {};
  a.kind = kind_of(c);
  a.dst = argv[3];
  a.gw = argc >= 5 ? argv[4] : nullptr;
  a.dev = argc == 6 && c.dev_in != 0 ? argv[5] : nullptr;
  // The kernel would cut a longer interface name and could pick another
  // interface; a command that puts the name in its IPv4 route refuses it
  // before any name is looked up. In an IPv6 route no such interface is found.
  if (uses_dev_v4(a) && strnlen(a.dev, IFNAMSIZ) >= IFNAMSIZ) {
    fputs("netsteer: interface name too long\n", stderr);
    return 4;
  }
  *out = a;
  return 0;
}

int do_arping(const command &c, int, char *const *argv, unsigned char *hw, steer_args *out)
{
  steer_args a = {};
  a.kind = kind_of(c);
  a.dst = argv[3];
  a.hw = hw;
  // A text too short is reported only once the host is known to resolve: an
  // unknown host is the first fault the caller hears of.
  a.hw_status = parse_hw_address(argv[4], hw);
  *out = a;
  return 0;
}

int read_command(int argc, char *const *argv, unsigned char *hw, steer_args *out)
{
  const command *c = find_command(argv[2]);
  return c->read(*c, argc, argv, hw, out);
}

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
