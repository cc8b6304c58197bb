// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
// bench_out as a whole program: exact output, status, and the bytes it writes.
#include <sys/stat.h>

#include <cstring>

#include "bench_testsupport.h"

namespace fs = std::filesystem;

namespace {

// The pattern block as the C library's generator makes it from seed 1.
std::string generator_block(int kb)
{
  // Copies each word in the machine's byte order, which is how bench_out's int array reaches the
  // file.
  std::string block(kb * 1024, '\0');
  srand(1);
  for (int k = 0; k < kb * 256; k++) {
    int word = rand();
    memcpy(&block[k * 4], &word, 4);
  }
  return block;
}

// The file begins with `blocks` copies of the pattern block of `kb` KiB, and so with the
// bytes that every file this tool writes begins with.
void expect_pattern(const std::string &path, int kb, long blocks)
{
  const std::string block = generator_block(kb);
  // Pins the C library's generator to a known start. A library whose rand gives other values then
  // fails here, where otherwise the tool and this helper would agree with each other.
  EXPECT_EQ(block.substr(0, 8), std::string("\x67\x45\x8b\x6b\xc6\x23\x7b\x32", 8));
  std::ifstream f(path, std::ios::binary);
  std::string got(block.size(), '\0');
  for (long i = 0; i < blocks; i++) {
    // An ASSERT here returns only from this helper, stopping at the first missing or differing
    // block; the test that called it goes on.
    ASSERT_TRUE(f.read(got.data(), got.size())) << "block " << i << " is missing";
    ASSERT_TRUE(got == block) << "block " << i << " differs";
  }
}

class BenchOut : public BenchFolder {
 protected:
  void SetUp() override
  {
    BenchFolder::SetUp();
    fs::create_directory(dir + "/folder");
  }
  ProgramResult run(const std::vector<std::string> &args) { return run_tool("bench_out", args); }
};

TEST_F(BenchOut, CaseTable)
{
  // clang-format off
  struct Case {
    const char *what;
    std::vector<std::string> args;
    std::string out, err;
    int status;
    long size;  // size of "out" afterwards, in 3 KiB pattern blocks; -1: it must not exist
  } cases[] = {
      {"1 MiB in 3 KiB blocks", {"@out", "1", "3"}, size_line(1, 3), "", 0, 1047552},
      {"arguments after the third are ignored", {"@out", "1", "3", "extra"}, size_line(1, 3), "", 0, 1047552},
      {"block larger than the amount", {"@out", "1", "2048"}, size_line(1, 2048), "", 0, 0},
      {"amount 0", {"@out", "0"}, size_line(0, 32), "", 0, 0},
      {"amount without digits", {"@out", "many"}, size_line(0, 32), "", 0, 0},
      {"negative amount", {"@out", "-3", "32"}, size_line(-3, 32), "", 0, 0},
      {"lowest amount", {"@out", "-2097152"}, size_line(-2097152, 32), "", 0, 0},
      {"numbers read as atoi reads them", {"@out", " \t+0xyz", "\n2k"}, size_line(0, 2), "", 0, 0},
      {"amount 4096, size line past 32 bits", {"/dev/null", "4096", "2048"}, size_line(4096, 2048), "", 0, -1},
      {"output in a missing folder", {"@nodir/out"}, "open error\n", "", 1, -1},
      {"empty output path", {""}, "open error\n", "", 1, -1},
      {"output is a folder", {"@folder"}, "open error\n", "", 1, -1},
      {"write error", {"/dev/full", "1", "32"}, size_line(1, 32), "write error: No space left on device\n", 0, -1},
  };
  // clang-format on
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    run_case("bench_out", c.args, c.out, c.err, c.status);
    if (c.size < 0) {
      EXPECT_FALSE(fs::exists(dir + "/out"));
    } else {
      ASSERT_TRUE(fs::exists(dir + "/out"));
      EXPECT_EQ(fs::file_size(dir + "/out"), static_cast<uintmax_t>(c.size));
      // The size is given in bytes; dividing by 3,072 gives the block count, for example 1,047,552
      // / 3,072 = 341.
      expect_pattern(dir + "/out", 3, c.size / 3072);
    }
  }
}

TEST_F(BenchOut, UsageNamesTheProgramAsStarted)
{
  expect_usage("bench_out", BENCH_OUT_USAGE_REST);
}

TEST_F(BenchOut, DefaultRunOnANewFile)
{
  // Mode 0666 under mask 027 gives 0640; the mask is process-wide and is restored right after the
  // run.
  mode_t old = umask(027);
  ProgramResult r = run({"@out"});
  umask(old);
  EXPECT_EQ(r.out, size_line(102, 32));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  // 3,264 blocks of 32,768 bytes, which is 102 MiB.
  EXPECT_EQ(fs::file_size(dir + "/out"), 106954752u);
  expect_pattern(dir + "/out", 32, 3264);
  struct stat st;
  ASSERT_EQ(stat((dir + "/out").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(BenchOut, ALongerFileKeepsItsTail)
{
  const std::string old(3 * 1048576, 'x');
  spit(dir + "/out", old);
  ProgramResult r = run({"@out", "1", "3"});
  EXPECT_EQ(r.status, 0);
  const std::string now = slurp(dir + "/out");
  // Without truncation, the 341 blocks overwrite the first 1,047,552 bytes, and the file keeps its
  // 3 MiB size and its tail of 'x'.
  ASSERT_EQ(now.size(), old.size());
  EXPECT_EQ(now.substr(1047552), old.substr(1047552));
  expect_pattern(dir + "/out", 3, 341);
}

TEST_F(BenchOut, BlockThatCannotBeAllocated)
{
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#else
  if (access("/usr/bin/prlimit", X_OK) != 0)
    GTEST_SKIP() << "prlimit is missing";
  // About 2 GiB of block cannot be allocated under the 256 MiB address-space limit.
  ProgramResult r = run_limited("bench_out", {"@out", "1", "2097148"});
  EXPECT_EQ(r.out, "out of memory\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(fs::file_size(dir + "/out"), 0u);  // opened before the block is made
#endif
}

}  // namespace
