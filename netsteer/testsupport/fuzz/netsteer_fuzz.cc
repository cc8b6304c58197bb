// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
// libFuzzer target for what netsteer does with its command line before any
// kernel request: the launch checks, the command word and argument count, the
// launch token, and the hardware address text.
//
// Input: one mode byte, then the arguments separated by NUL bytes. Mode bit 0
// puts the launch name into argument 0, bit 1 a right token into argument 1, so
// that the later checks are reached as well.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "command_line.h"
#include "launch.h"
#include "launch_token.h"

static void check(bool ok)
{
  if (!ok)
    __builtin_trap();
}

static bool is_hex_digit(char c)
{
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

static void check_hw_text(const std::string &text)
{
  char norm[HW_NORM_ROOM + 1];
  int n = normalise_hw_text(text.c_str(), norm);
  check(n >= 0 && n <= HW_NORM_ROOM && n % 2 == 0);
  check(strlen(norm) == static_cast<size_t>(n));
  for (int i = 0; i < n; ++i)
    check(is_hex_digit(norm[i]));
  unsigned char bytes[HW_BYTES];
  int status = parse_hw_address(text.c_str(), bytes);
  check(status == (n >= 12 ? 0 : 4));
  if (status == 0) {
    for (int k = 0; k < HW_BYTES; ++k) {
      std::string pair(norm + 2 * k, 2);
      check(bytes[k] == std::stoul(pair, nullptr, 16));
    }
  }
}

static void check_token_text(const std::string &text)
{
  std::string token = text;
  token_scramble(token.data());
  check(token.size() == text.size());
  token_unscramble(token.data());
  check(token == text);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size == 0)
    return 0;
  unsigned mode = data[0];
  std::vector<std::string> args(1);
  for (size_t i = 1; i < size && args.size() <= 8; ++i) {
    if (data[i] == 0)
      args.emplace_back();
    else
      args.back() += static_cast<char>(data[i]);
  }
  if ((mode & 1) != 0)
    args[0] = LAUNCH_NAME;
  if ((mode & 2) != 0 && args.size() > 1) {
    char token[LAUNCH_TOKEN_ROOM];
    launch_token(getpid(), token);
    args[1] = token;
  }

  for (const std::string &arg : args) {
    check_hw_text(arg);
    check_token_text(arg);
  }

  std::vector<char *> argv;
  for (std::string &arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(args.size());

  int status = check_launch(argc, argv.data());
  check(status == 0 || status == 1 || status == 4);
  if (status != 0)
    return 0;
  check(argc >= 4 && argc <= 6 && strcmp(argv[0], LAUNCH_NAME) == 0);
  status = check_command(argc, argv.data());
  check(status == 0 || status == 6 || status == 7);
  if (status == 7)
    check(strcmp(argv[2], "arp") == 0 && argc != 5);
  return 0;
}
