// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
// What the helper and its launcher share: the launch name and the launch-token
// transformation. Both sides must agree on them byte for byte.
#pragma once

#include <cstddef>
#include <cstring>

// The launch name is a build setting (NETSTEER_LAUNCH_NAME in CMake), handed to
// the compiler as a list of character codes so that no character needs quoting.
#ifndef NETSTEER_LAUNCH_NAME_BYTES
#error "NETSTEER_LAUNCH_NAME_BYTES must come from the build"
#endif
inline constexpr char LAUNCH_NAME[] = {NETSTEER_LAUNCH_NAME_BYTES, 0};
static_assert(sizeof LAUNCH_NAME == 13, "the launch name has 12 characters");

// The launch token is the helper's process ID in decimal, rearranged: the text
// is reversed, then each pair of neighbours (first and second, third and fourth,
// and so on) trades places. Both steps undo themselves, so undoing the whole is
// the pair swap followed by the reversal. The text keeps its length.
inline void token_reverse(char *text, size_t len)
{
  for (size_t i = 0; i < len / 2; ++i) {
    char c = text[i];
    text[i] = text[len - 1 - i];
    text[len - 1 - i] = c;
  }
}

inline void token_swap_pairs(char *text, size_t len)
{
  for (size_t i = 0; i + 1 < len; i += 2) {
    char c = text[i];
    text[i] = text[i + 1];
    text[i + 1] = c;
  }
}

inline void token_scramble(char *text)
{
  size_t len = strlen(text);
  token_reverse(text, len);
  token_swap_pairs(text, len);
}

inline void token_unscramble(char *text)
{
  size_t len = strlen(text);
  token_swap_pairs(text, len);
  token_reverse(text, len);
}
