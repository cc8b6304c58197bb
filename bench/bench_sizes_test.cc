// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
// The amount and block size reader that bench_in and bench_out share, at and past its limits,
// and both programs refusing what it refuses before they open anything.
#include <vector>

#include "bench_sizes.h"
#include "bench_testsupport.h"

namespace {

enum { OK = BENCH_SIZES_OK, AMOUNT = BENCH_BAD_AMOUNT, BLOCK = BENCH_BAD_BLOCK };

class BenchSizes : public BenchFolder {};

TEST_F(BenchSizes, Table)
{
  struct Case {
    std::vector<std::string> args;  // after the path
    int want, nMB, blksiz;
  } cases[] = {
      {{}, OK, 102, 32},
      {{"7"}, OK, 7, 32},
      {{"", "1"}, OK, 0, 1},
      {{"\v\f\r 5.5", "-0x1"}, BLOCK, 5, 0},
      {{"2097151", "2097151"}, OK, 2097151, 2097151},
      {{"-2097152", "+1"}, OK, -2097152, 1},
      {{"2097152"}, AMOUNT, 0, 0},
      {{"2097152", "32"}, AMOUNT, 0, 0},
      {{"-2097153"}, AMOUNT, 0, 0},
      {{"4294967296"}, AMOUNT, 0, 0},
      {{"99999999999", "x"}, AMOUNT, 0, 0},
      {{"-99999999999999999999999"}, AMOUNT, 0, 0},
      {{"1", "0"}, BLOCK, 1, 0},
      {{"1", "big"}, BLOCK, 1, 0},
      {{"1", "-32"}, BLOCK, 1, 0},
      {{"1", "2097152"}, BLOCK, 1, 0},
      {{"1", "-2147483648"}, BLOCK, 1, 0},
      {{"1", "99999999999999999999999"}, BLOCK, 1, 0},
      {{"x", "x"}, BLOCK, 0, 0},
      {{"2097152", "0"}, AMOUNT, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::vector<char *> argv = {const_cast<char *>("bench"), const_cast<char *>("path")};
    for (const auto &a : c.args)
      argv.push_back(const_cast<char *>(a.c_str()));
    int nMB = -1, blksiz = -1;
    EXPECT_EQ(bench_sizes(static_cast<int>(argv.size()), argv.data(), &nMB, &blksiz), c.want);
    if (c.want != AMOUNT) {
      EXPECT_EQ(nMB, c.nMB);
    }
    if (c.want == OK) {
      EXPECT_EQ(blksiz, c.blksiz);
      continue;
    }
    // Both programs print the refusal, end with status 1 and open nothing: bench_in would
    // make its copy "out" first, bench_out its output "out".
    std::vector<std::string> in_args = {"@missing"}, out_args = {"@out"};
    for (const auto &a : c.args)
      in_args.push_back(a), out_args.push_back(a);
    if (c.args.size() < 2)
      in_args.push_back("32");  // an amount refused comes first
    in_args.push_back("@out");
    run_case("bench_in", in_args, bench_sizes_refusal(c.want), "", 1);
    EXPECT_FALSE(std::filesystem::exists(dir + "/out"));
    run_case("bench_out", out_args, bench_sizes_refusal(c.want), "", 1);
    EXPECT_FALSE(std::filesystem::exists(dir + "/out"));
  }
  EXPECT_STREQ(bench_sizes_refusal(AMOUNT), "invalid amount\n");
  EXPECT_STREQ(bench_sizes_refusal(BLOCK), "invalid block size\n");
}

}  // namespace
