// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
// bench_in as a whole program: exact output, status, and the copy it makes.
#include <sys/stat.h>

#include "bench_testsupport.h"

namespace fs = std::filesystem;

namespace {

// Builds what bench_in prints for n reads that return nothing with 32 KiB blocks: a plain file at
// its end keeps returning 0, and as it is no tape the loop goes on to the end of the amount.
std::string zero_reads(int n)
{
  std::string r;
  while (n-- > 0)
    r += "read(32768 bytes) returned 0\n";
  return r;
}

// Bytes that differ from block to block, so a block in the wrong place shows.
std::string sample(size_t n)
{
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++)
    s[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return s;
}

// With 32 KiB blocks this is three whole blocks (98,304 bytes) and a short last read of 1,696
// bytes.
const std::string IN = sample(100000);

// The folder holds "in" (100,000 bytes), "empty" and the directory "dirinput".
class BenchIn : public BenchFolder {
 protected:
  void SetUp() override
  {
    BenchFolder::SetUp();
    spit(dir + "/in", IN);
    spit(dir + "/empty", "");
    fs::create_directory(dir + "/dirinput");
  }
  ProgramResult run(const std::vector<std::string> &args, const RunOptions &opts = {})
  {
    return run_tool("bench_in", args, opts);
  }
};

TEST_F(BenchIn, CaseTable)
{
  // The count line of a copy that ran no read, as when the amount makes zero passes or the first
  // read fails.
  const std::string none = "NumberOfReads=0\n";
  // clang-format off
  struct Case {
    // Worked case for "copy of 100,000 bytes": 102 * 1024 / 32 = 3,264 passes, which are three
    // whole reads (no line), one read of 1,696 bytes and 3,260 reads of 0; all 3,264 are counted.
    // With amount 1 it is 32 passes, so 28 empty reads.
    const char *what;
    std::vector<std::string> args;
    std::string out, err;
    int status;
    long copy;  // how much of the input "out" holds afterwards; -1: it must not exist
  } cases[] = {
      {"input only, default sizes", {"@in"}, size_line(102, 32), "", 0, -1},
      {"copy of 100,000 bytes", {"@in", "102", "32", "@out"},
       size_line(102, 32) + "read(32768 bytes) returned 1696\n" + zero_reads(3260) + "NumberOfReads=3264\n",
       "", 0, 100000},
      {"arguments after the fourth are ignored", {"@in", "1", "32", "@out", "extra"},
       size_line(1, 32) + "read(32768 bytes) returned 1696\n" + zero_reads(28) + "NumberOfReads=32\n",
       "", 0, 100000},
      {"block larger than the amount", {"@in", "1", "2048", "@out"}, size_line(1, 2048) + none, "", 0, 0},
      {"amount 0", {"@in", "0", "32", "@out"}, size_line(0, 32) + none, "", 0, 0},
      {"amount without digits", {"@in", "many", "32", "@out"}, size_line(0, 32) + none, "", 0, 0},
      {"negative amount", {"@in", "-3", "32", "@out"}, size_line(-3, 32) + none, "", 0, 0},
      {"lowest amount", {"@empty", "-2097152"}, size_line(-2097152, 32), "", 0, -1},
      {"amount 4096, size line past 32 bits", {"@empty", "4096", "2048"}, size_line(4096, 2048), "", 0, -1},
      {"numbers read as atoi reads them", {"@empty", " \t+3xyz", "\n2k"}, size_line(3, 2), "", 0, -1},
      {"output opened before the input", {"@missing", "1", "32", "@out"}, "open error\n", "", 1, 0},
      {"input missing", {"@missing"}, "open error\n", "", 1, -1},
      {"output in a missing folder", {"@missing", "1", "32", "@nodir/out"}, "error opening outputfile\n", "", 1, -1},
      {"empty output path", {"@in", "1", "32", ""}, "error opening outputfile\n", "", 1, -1},
      {"read error", {"@dirinput"}, size_line(102, 32), "read error: Is a directory\n", 0, -1},
      {"read error with a copy", {"@dirinput", "1", "32", "@out"}, size_line(1, 32) + none,
       "read error: Is a directory\n", 0, 0},
      {"write error on the copy", {"@in", "1", "32", "/dev/full"}, size_line(1, 32) + "NumberOfReads=1\n",
       "write error: No space left on device\n", 0, -1},
  };
  // clang-format on
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // run_case deletes "out" before each run, so a copy left by an earlier case cannot satisfy
    // this one. A block of 2,048 KiB against 1 MiB gives 1024 / 2048 = 0 passes, yet the copy is
    // still created empty.
    run_case("bench_in", c.args, c.out, c.err, c.status);
    if (c.copy < 0) {
      EXPECT_FALSE(fs::exists(dir + "/out"));
    } else {
      EXPECT_TRUE(fs::exists(dir + "/out"));
      EXPECT_EQ(slurp(dir + "/out"), IN.substr(0, c.copy));
    }
  }
}

TEST_F(BenchIn, UsageNamesTheProgramAsStarted)
{
  expect_usage("bench_in", BENCH_IN_USAGE_REST);
}

TEST_F(BenchIn, RemainderOfTheAmountIsNotRead)
{
  // 1 MiB in 3 KiB blocks: 341 reads, 1,047,552 bytes.
  const std::string big = sample(1048576);
  spit(dir + "/big", big);
  // 1 * 1024 / 3 drops its remainder, which leaves 341 passes of 3,072 bytes. The last 1,024 bytes
  // of the file are never asked for, and every read is whole, so no "returned" line appears.
  ProgramResult r = run({"@big", "1", "3", "@out"});
  EXPECT_EQ(r.out, size_line(1, 3) + "NumberOfReads=341\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(slurp(dir + "/out"), big.substr(0, 1047552));
}

TEST_F(BenchIn, CopyOverALongerFileKeepsItsTail)
{
  const std::string old(150000, 'x');
  spit(dir + "/out", old);
  ProgramResult r = run({"@in", "1", "32", "@out"});
  EXPECT_EQ(r.status, 0);
  // The copy is opened without truncation, so the 100,000 bytes read overwrite the start and the
  // last 50,000 'x' bytes stay.
  EXPECT_EQ(slurp(dir + "/out"), IN + old.substr(100000));
}

TEST_F(BenchIn, NewCopyIsCreatedUnderTheMask)
{
  // Opened with mode 0666 under mask 027, the new copy gets 0640. The mask belongs to the whole
  // process, so it is put back at once.
  mode_t old = umask(027);
  ProgramResult r = run({"@empty", "0", "32", "@out"});
  umask(old);
  EXPECT_EQ(r.status, 0);
  struct stat st;
  ASSERT_EQ(stat((dir + "/out").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(BenchIn, ShortWritesToTheCopyAreCompleted)
{
  // The preloaded library halves every write to the copy; the reads stay whole blocks.
  std::string asan = "verify_asan_link_order=0";
  if (const char *old = getenv("ASAN_OPTIONS"))
    asan = std::string(old) + ":" + asan;
  setenv("ASAN_OPTIONS", asan.c_str(), 1);
  RunOptions opts;
  opts.env_add = {std::string("LD_PRELOAD=") + SHORT_WRITE_SHIM};
  ProgramResult r = run({"@in", "1", "32", "@out"}, opts);
  // Descriptors 0 to 2 are not halved, so the printed lines stay whole. The output and the copy
  // match a run without the library only because copy_block writes the rest after each short
  // write.
  EXPECT_EQ(r.out,
            size_line(1, 32) + "read(32768 bytes) returned 1696\n" + zero_reads(28) + "NumberOfReads=32\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(slurp(dir + "/out"), IN);
}

TEST_F(BenchIn, BufferThatCannotBeAllocated)
{
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#else
  if (access("/usr/bin/prlimit", X_OK) != 0)
    GTEST_SKIP() << "prlimit is missing";
  // A block of 2,097,148 KiB, close to 2 GiB, cannot be allocated under the 256 MiB address-space
  // limit.
  ProgramResult r = run_limited("bench_in", {"@in", "1", "2097148", "@out"});
  EXPECT_EQ(r.out, "out of memory\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
  // The copy was opened before the allocation failed, so it exists but holds nothing.
  EXPECT_EQ(slurp(dir + "/out"), "");
#endif
}

}  // namespace
