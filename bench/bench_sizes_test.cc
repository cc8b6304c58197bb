// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
// The command line that bench_in and bench_out share: the amount and block size reader at and
// past its limits, both programs refusing what it refuses before they open anything, and path
// operands that look like options.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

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
      {{"2097151", "2097148"}, OK, 2097151, 2097148},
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
      {{"1", "2097149"}, BLOCK, 1, 0},  // more than one read or write call moves
      {{"1", "2097151"}, BLOCK, 1, 0},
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

// The largest block is the most that one write call moves: the kernel passes it whole, and
// cuts a block one KiB larger to it. /dev/null takes what the kernel passes without reading
// it, so an untouched mapping shows the kernel's bound without filling 2 GiB.
TEST_F(BenchSizes, LargestBlockIsTheMostOneCallMoves)
{
  const size_t largest = BENCH_MAX_BLOCK * 1024UL, larger = largest + 1024;
  void *map = mmap(nullptr, larger, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  int fd = open("/dev/null", O_WRONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(write(fd, map, largest), static_cast<ssize_t>(largest));
  EXPECT_EQ(write(fd, map, larger), static_cast<ssize_t>(largest));  // cut short
  close(fd);
  munmap(map, larger);
}

// An operand in a path's place that begins with '-' is taken for no file: the usage text,
// status 1, and nothing made in the working folder. "./-x" still names the file "-x".
TEST_F(BenchSizes, PathOperandsThatLookLikeOptions)
{
  spit(dir + "/in", std::string(8192, 'i'));
  RunOptions here;
  here.cwd = dir;
  // clang-format off
  struct Case {
    std::string tool;
    std::vector<std::string> args;
  } cases[] = {
      {"bench_out", {"-h"}}, {"bench_out", {"--help"}}, {"bench_out", {"--version"}},
      {"bench_out", {"-"}}, {"bench_out", {"-x", "1", "4"}}, {"bench_out", {"--help", "junk", "0"}},
      {"bench_in", {"-h"}}, {"bench_in", {"--help"}}, {"bench_in", {"--version"}},
      {"bench_in", {"-"}}, {"bench_in", {"-", "1", "4", "copy"}},
      {"bench_in", {"in", "1", "4", "--help"}}, {"bench_in", {"in", "1", "4", "-"}},
  };
  // clang-format on
  for (const auto &c : cases) {
    SCOPED_TRACE(c.tool + " " + testing::PrintToString(c.args));
    std::vector<std::string> argv = {c.tool};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ProgramResult r = run_program(tool_path(c.tool), argv, here);
    EXPECT_EQ(r.out, c.tool + (c.tool == "bench_in" ? BENCH_IN_USAGE_REST : BENCH_OUT_USAGE_REST));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir))
      names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"in"});
  }

  // A name that begins with '-', given with a folder in front of it.
  ProgramResult r = run_program(tool_path("bench_out"), {"bench_out", "./-x", "1", "4"}, here);
  EXPECT_EQ(r.out, size_line(1, 4));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(std::filesystem::file_size(dir + "/-x"), 1048576u);
  r = run_program(tool_path("bench_in"), {"bench_in", "./-x", "1", "4", "./-y"}, here);
  EXPECT_EQ(r.out, size_line(1, 4) + "NumberOfReads=256\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(slurp(dir + "/-y"), slurp(dir + "/-x"));
}

}  // namespace
