// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
#include "adler32.h"

#include <libdeflate.h>

namespace {
constexpr uint64_t kModulus = 65521;
}

uint32_t adler32_update(uint32_t value, const unsigned char *data, size_t len)
{
  // The library answers a null buffer with the standard start value 1, which
  // would be wrong for a 0-seeded sum; no bytes leave any value as it is.
  if (len == 0)
    return value;
  return libdeflate_adler32(value, data, len);
}

unsigned long convert_0_adler32_to_1_adler32(unsigned long value0, int64_t count)
{
  // Against the 0-seeded sums, the 1-seeded A is one more and B is `count` more.
  // Callers pass file sizes, never a negative count.
  const uint64_t r = static_cast<uint64_t>(count) % kModulus;
  uint64_t a = value0 & 0xffffu;
  uint64_t b = (value0 >> 16) & 0xffffu;
  uint64_t a1 = (a + 1) % kModulus;
  uint64_t b1 = (b + r) % kModulus;
  return static_cast<unsigned long>((b1 << 16) | a1);
}
