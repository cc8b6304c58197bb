// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
// The running update and the seed conversion, against zlib's adler32.
#include "adler32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

// zlib answers a null buffer with 1 whatever the seed, so never hand it one.
uint32_t zlib_sum(uint32_t seed, const std::vector<unsigned char> &d)
{
  static const unsigned char none = 0;
  return static_cast<uint32_t>(adler32_z(seed, d.empty() ? &none : d.data(), d.size()));
}

TEST(Adler32, ThreeBytesOfAbc)
{
  const unsigned char abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(adler32_update(0, abc, 3), 38404390u);
  EXPECT_EQ(adler32_update(1, abc, 3), 38600999u);
  EXPECT_EQ(convert_0_adler32_to_1_adler32(38404390u, 3), 38600999u);
}

TEST(Adler32, NoBytesLeavesTheSeed)
{
  const unsigned char byte = 0;
  EXPECT_EQ(adler32_update(0, &byte, 0), 0u);
  EXPECT_EQ(adler32_update(1, &byte, 0), 1u);
  EXPECT_EQ(convert_0_adler32_to_1_adler32(0, 0), 1u);
}

TEST(Adler32, SeedConversionTable)
{
  struct Case {
    unsigned long value0;
    int64_t count;
    unsigned long value1;
  } cases[] = {
      {65520, 1, (1ul << 16) | 0},                    // A wraps to 0, nothing carries into B
      {(7ul << 16) | 65520, 65521, (7ul << 16) | 0},  // a multiple of 65521 leaves B alone
      {(5ul << 16) | 3, 65521ll * 3, (5ul << 16) | 4},
      {(65520ul << 16) | 9, 2, (1ul << 16) | 10},              // B wraps
      {(10ul << 16) | 1, (1ll << 32) + 3, (238ul << 16) | 2},  // 2^32 + 3 leaves 228, not 3
      {0, INT64_MAX, (static_cast<unsigned long>(INT64_MAX % 65521) << 16) | 1},
      {0xffffffff00000000ul | (4ul << 16) | 4, 1, (5ul << 16) | 5},  // only bits 0-31 are read
  };
  for (const auto &c : cases) {
    EXPECT_EQ(convert_0_adler32_to_1_adler32(c.value0, c.count), c.value1)
        << "value0 " << c.value0 << " count " << c.count;
  }
}

// The running update over any split of the bytes, and the conversion at every length.
TEST(Adler32, AnySplitGivesTheSameValue)
{
  std::mt19937_64 rng(99);
  for (int round = 0; round < 200; round++) {
    std::vector<unsigned char> d(rng() % 200000);
    for (auto &b : d)
      b = static_cast<unsigned char>(rng());
    for (uint32_t seed : {0u, 1u}) {
      uint32_t v = seed;
      size_t pos = 0;
      while (pos < d.size()) {
        size_t n = std::min<size_t>(d.size() - pos, rng() % 70000);
        v = adler32_update(v, d.data() + pos, n);
        pos += n;
      }
      ASSERT_EQ(v, zlib_sum(seed, d)) << "round " << round << " seed " << seed;
      if (seed == 0) {
        ASSERT_EQ(convert_0_adler32_to_1_adler32(v, static_cast<int64_t>(d.size())), zlib_sum(1, d));
      }
    }
  }
}

}  // namespace
