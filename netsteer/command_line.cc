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

static bool is_route_command(const char *word)
{
  return strcmp(word, "add") == 0 || strcmp(word, "del") == 0 || strcmp(word, "change") == 0;
}

int check_command(int argc, char *const *argv)
{
  if (is_route_command(argv[2]))
    return 0;
  if (strcmp(argv[2], "arp") == 0)
    return argc == 5 ? 0 : 7;
  return 6;
}

// The route commands: "add", "del" or "change", the destination, and the
// gateway and interface name where the command line has them (null where not).
int do_routing(const char *command, const char *destination, const char *gateway, const char *dev,
               steer_args *out)
{
  steer_args a = {};
  a.kind = strcmp(command, "add") == 0 ? STEER_ADD : strcmp(command, "del") == 0 ? STEER_DEL : STEER_CHANGE;
  a.dst = destination;
  a.gw = gateway;
  a.dev = a.kind != STEER_DEL ? dev : nullptr;
  // The kernel would cut a longer interface name and could pick another
  // interface; "add" refuses it before any name is looked up. "change" uses
  // the name for IPv6 only, where no such interface is found.
  if (a.kind == STEER_ADD && a.dev != nullptr && strnlen(a.dev, IFNAMSIZ) >= IFNAMSIZ) {
    fputs("netsteer: interface name too long\n", stderr);
    return 4;
  }
  *out = a;
  return 0;
}

// The "arp" command: the host, and the hardware address text read into `hw`.
int do_arping(const char *host, const char *hw_text, unsigned char *hw, steer_args *out)
{
  steer_args a = {};
  a.kind = STEER_ARP;
  a.dst = host;
  a.hw = hw;
  // Read now, reported only once the host is known, as it always was.
  a.hw_status = parse_hw_address(hw_text, hw);
  *out = a;
  return 0;
}

int read_command(int argc, char *const *argv, unsigned char *hw, steer_args *out)
{
  if (strcmp(argv[2], "arp") == 0)
    return do_arping(argv[3], argv[4], hw, out);
  return do_routing(argv[2], argv[3], argc >= 5 ? argv[4] : nullptr, argc == 6 ? argv[5] : nullptr, out);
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
