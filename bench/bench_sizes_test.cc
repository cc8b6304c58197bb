// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
// The amount and block size readers of bench_in and bench_out, at and past their limits.
#include <gtest/gtest.h>

#include <vector>

#include "bench_in.h"
#include "bench_out.h"

namespace {

static_assert(int{BENCH_IN_BAD_AMOUNT} == int{BENCH_OUT_BAD_AMOUNT} &&
              int{BENCH_IN_BAD_BLOCK} == int{BENCH_OUT_BAD_BLOCK});
enum { OK = BENCH_IN_SIZES_OK, AMOUNT = BENCH_IN_BAD_AMOUNT, BLOCK = BENCH_IN_BAD_BLOCK };

TEST(BenchSizes, Table) {
  struct Case {
    std::vector<const char *> args;  // after the path
    int want, nMB, blksiz;
  } cases[] = {
      {{}, OK, 102, 32},
      {{"7"}, OK, 7, 32},
      {{"", "1"}, OK, 0, 1},
      {{"\v\f\r 5.5", "-0x1"}, BLOCK, 5, 0},
      {{"2097151", "2097151"}, OK, 2097151, 2097151},
      {{"-2097152", "+1"}, OK, -2097152, 1},
      {{"2097152"}, AMOUNT, 0, 0},
      {{"-2097153"}, AMOUNT, 0, 0},
      {{"4294967296"}, AMOUNT, 0, 0},
      {{"-99999999999999999999999"}, AMOUNT, 0, 0},
      {{"1", "0"}, BLOCK, 1, 0},
      {{"1", "2097152"}, BLOCK, 1, 0},
      {{"1", "-2147483648"}, BLOCK, 1, 0},
      {{"1", "99999999999999999999999"}, BLOCK, 1, 0},
      {{"x", "x"}, BLOCK, 0, 0},
      {{"2097152", "0"}, AMOUNT, 0, 0},
  };
  for (auto sizes : {bench_in_sizes, bench_out_sizes}) {
    for (const auto &c : cases) {
      std::vector<char *> argv = {const_cast<char *>("bench"), const_cast<char *>("path")};
      for (const char *a : c.args) argv.push_back(const_cast<char *>(a));
      SCOPED_TRACE(testing::PrintToString(c.args) + (sizes == bench_in_sizes ? " bench_in" : " bench_out"));
      int nMB = -1, blksiz = -1;
      EXPECT_EQ(sizes(static_cast<int>(argv.size()), argv.data(), &nMB, &blksiz), c.want);
      if (c.want != AMOUNT) {
        EXPECT_EQ(nMB, c.nMB);
      }
      if (c.want == OK) {
        EXPECT_EQ(blksiz, c.blksiz);
      }
    }
  }
}

}  // namespace
