// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
// The filesum program as operators see it: exact output, exit status, files.
#include "filesum.h"
#include "run_program.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string kTool = TOOL_PATH;
const char kUsage[] = "Usage filesum [-0 | -1] [-d | -h | -H | -a] [-v] <file_name>\n";

class Scratch : public ::testing::Test {
 protected:
  std::string write_file(const std::string &name, const std::string &content)
  {
    std::string path = dir_ + "/" + name;
    FILE *f = fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);
    return path;
  }

  ProgramResult run(std::vector<std::string> args, const RunOptions &opts = {})
  {
    args.insert(args.begin(), "filesum");
    return run_program(kTool, args, opts);
  }

  scratch_dir scratch_;
  const std::string &dir_ = scratch_.path;
};

struct Case {
  std::vector<std::string> args;  // "FILE" stands for the path of the abc file
  std::string out;
  int status;
  std::string err = "";
};

TEST_F(Scratch, CaseTableOnAbc)
{
  const std::string abc = write_file("abc", "abc");
  const std::string both_lower = "0 SEEDED CRC: 38404390 (0x24a0126)\n1 SEEDED CRC: 38600999 (0x24d0127)\n";
  const std::string both_upper = "0 SEEDED CRC: 38404390 (0x24A0126)\n1 SEEDED CRC: 38600999 (0x24D0127)\n";
  const Case cases[] = {
      {{"FILE"}, "CRC 38404390\n", 0},
      {{"-0", "FILE"}, "CRC 38404390\n", 0},
      {{"-d", "FILE"}, "CRC 38404390\n", 0},
      {{"-1", "FILE"}, "CRC 38600999\n", 0},
      {{"-h", "FILE"}, "CRC 0x24a0126\n", 0},
      {{"-H", "FILE"}, "CRC 0x24A0126\n", 0},
      {{"-1", "-h", "FILE"}, "CRC 0x24d0127\n", 0},
      {{"-1h", "FILE"}, "CRC 0x24d0127\n", 0},  // grouped letters
      {{"-a", "FILE"}, both_lower, 0},
      {{"-a", "-H", "FILE"}, both_upper, 0},
      {{"-H", "-a", "FILE"}, both_upper, 0},
      {{"-h", "-a", "FILE"}, both_lower, 0},
      {{"-a", "-h", "FILE"}, "CRC 0x24a0126\n", 0},
      {{"-a", "-d", "FILE"}, "CRC 38404390\n", 0},
      {{"-H", "-h", "FILE"}, "CRC 0x24a0126\n", 0},
      {{"-h", "-H", "FILE"}, "CRC 0x24A0126\n", 0},
      {{"-H", "-d", "FILE"}, "CRC 38404390\n", 0},
      {{"-1", "-a", "FILE"}, both_lower, 0},
      // The both-seeds mode always sums from 0, whatever seed option follows it.
      {{"-a", "-1", "FILE"}, both_lower, 0},
      {{"-a", "-0", "FILE"}, both_lower, 0},
      // Leaving it for a single line sums from the seed in force, as the manual page says.
      {{"-a", "-1", "-h", "FILE"}, "CRC 0x24d0127\n", 0},
      {{"-a", "-1", "-d", "FILE"}, "CRC 38600999\n", 0},
      {{"-v", "FILE"}, "size 3 buf_size 1048576 blocks 0 rest 3\nCRC 38404390\n", 0},
      {{"FILE", "-h"}, "CRC 0x24a0126\n", 0},  // options after the operand
      {{"--", "FILE"}, "CRC 38404390\n", 0},
      {{"-x", "FILE"}, "CRC 38404390\n", 0, "filesum: invalid option -- 'x'\n"},
      {{}, kUsage, 1},
      {{"-a", "-v"}, kUsage, 1},
      {{"/no/such/file"}, "Unable to open file /no/such/file: No such file or directory\n", 1},
      {{"/"}, "Operation permitted only for regular file.\n", 1},
      {{"/dev/null"}, "Operation permitted only for regular file.\n", 1},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = c.args;
    std::string shown;
    for (auto &a : args) {
      if (a == "FILE")
        a = abc;
      shown += " " + a;
    }
    ProgramResult r = run(args);
    EXPECT_EQ(r.out, c.out) << "filesum" << shown;
    EXPECT_EQ(r.err, c.err) << "filesum" << shown;
    EXPECT_EQ(r.status, c.status) << "filesum" << shown;
  }
}

// A FIFO that no process writes to is refused at once. The run is bounded by timeout(1),
// so that waiting for a writer fails the test (status 124) instead of hanging it.
TEST_F(Scratch, FifoWithoutWriterIsRefusedAtOnce)
{
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const char *opt : {"-1", "-a"}) {
    ProgramResult r = run_program("/usr/bin/timeout", {"timeout", "60", kTool, opt, fifo});
    EXPECT_EQ(r.out, "Operation permitted only for regular file.\n") << opt;
    EXPECT_EQ(r.err, "") << opt;
    EXPECT_EQ(r.status, 1) << opt;
  }
}

// Another process's lease refuses the non-blocking open of a regular file; the file is
// still summed once the holder, told by SIGIO, gives the lease up.
TEST_F(Scratch, FileUnderALeaseIsSummedOnceTheLeaseIsGivenUp)
{
  const std::string path = write_file("leased", "abc");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    alarm(120);  // never outlives a failed test
    static int fd;
    fd = open(path.c_str(), O_RDWR);
    struct sigaction sa = {};
    sa.sa_handler = [](int) { fcntl(fd, F_SETLEASE, F_UNLCK); };
    sigaction(SIGIO, &sa, nullptr);
    sigset_t io, none;
    sigemptyset(&io);
    sigaddset(&io, SIGIO);
    sigemptyset(&none);
    sigprocmask(SIG_BLOCK, &io, nullptr);  // SIGIO comes only inside sigsuspend
    const char ok = (fd >= 0 && fcntl(fd, F_SETLEASE, F_WRLCK) == 0) ? 'y' : 'n';
    if (write(ready[1], &ok, 1) != 1 || ok != 'y')
      _exit(1);
    while (fcntl(fd, F_GETLEASE) != F_UNLCK)
      sigsuspend(&none);
    _exit(0);
  }
  close(ready[1]);
  char ok = 'n';
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  close(ready[0]);
  if (ok != 'y') {
    waitpid(holder, nullptr, 0);
    GTEST_SKIP() << "no lease can be taken here";
  }
  ProgramResult r = run_program("/usr/bin/timeout", {"timeout", "60", kTool, path});
  EXPECT_EQ(r.out, "CRC 38404390\n");
  EXPECT_EQ(r.status, 0);
  int st = -1;
  ASSERT_EQ(waitpid(holder, &st, 0), holder);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
}

TEST_F(Scratch, EmptyFileGivesTheSeed)
{
  const std::string empty = write_file("empty", "");
  EXPECT_EQ(run({empty}).out, "CRC 0\n");
  EXPECT_EQ(run({"-1", empty}).out, "CRC 1\n");
  EXPECT_EQ(run({"-a", empty}).out, "0 SEEDED CRC: 0 (0x0)\n1 SEEDED CRC: 1 (0x1)\n");
  EXPECT_EQ(run({"-v", empty}).out, "size 0 buf_size 1048576 blocks 0 rest 0\nCRC 0\n");
}

TEST_F(Scratch, SymbolicLinkIsFollowed)
{
  const std::string abc = write_file("abc", "abc");
  const std::string link = dir_ + "/link";
  ASSERT_EQ(symlink(abc.c_str(), link.c_str()), 0);
  EXPECT_EQ(run({link}).out, "CRC 38404390\n");
  const std::string dangling = dir_ + "/dangling";
  ASSERT_EQ(symlink("/no/such/target", dangling.c_str()), 0);
  EXPECT_EQ(run({dangling}).out, "Unable to open file " + dangling + ": No such file or directory\n");
}

TEST_F(Scratch, UsageShowsTheBaseNameOfArgumentZero)
{
  const struct {
    std::string argv0;
    std::string shown;
  } cases[] = {
      {"/usr/local/bin/filesum", "filesum"},
      {"tools/fsum//", "fsum"},
      {"/", "/"},
      {std::string(5000, 'a') + "/deep", "deep"},
      {"/x/" + std::string(4100, 'b'), std::string(4100, 'b')},
  };
  for (const auto &c : cases) {
    ProgramResult r = run_program(kTool, {c.argv0});
    EXPECT_EQ(r.out, "Usage " + c.shown + " [-0 | -1] [-d | -h | -H | -a] [-v] <file_name>\n");
    EXPECT_EQ(r.status, 1);
  }
  RunOptions none;
  none.no_argv = true;
  ProgramResult r = run_program(kTool, {}, none);
  EXPECT_EQ(r.out, kUsage);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.signal, 0);
}

std::string zlib_lines(const std::string &data)
{
  auto p = reinterpret_cast<const Bytef *>(data.data());
  unsigned long v0 = adler32_z(0, p, data.size());
  unsigned long v1 = adler32_z(1, p, data.size());
  char buf[200];
  snprintf(buf, sizeof buf, "0 SEEDED CRC: %lu (0x%lx)\n1 SEEDED CRC: %lu (0x%lx)\n", v0, v0, v1, v1);
  return buf;
}

// The lines of a file in a batch: each ends with two spaces and the name as sha256sum
// writes it, and starts with the backslash that sha256sum puts before an escaped name.
std::string named(const std::string &lines, const std::string &path)
{
  ProgramResult r = run_program("/usr/bin/sha256sum", {"sha256sum", path});
  EXPECT_EQ(r.status, 0) << r.err;
  const bool escaped = !r.out.empty() && r.out[0] == '\\';
  const std::string name = r.out.substr(escaped + 64 + 2, r.out.size() - (escaped + 64 + 2) - 1);
  std::string out;
  for (size_t at = 0; at < lines.size();) {
    const size_t end = lines.find('\n', at);
    out.append(escaped ? "\\" : "").append(lines, at, end - at).append("  " + name + "\n");
    at = end + 1;
  }
  return out;
}

// A batch, as find -exec ... + and xargs hand it over: every file in turn, every line named,
// each failure in its place and the run going on past it, status 1 when any file failed.
// The unreadable file has mode 000; root reads any file, so as root the batch runs as
// user nobody.
TEST_F(Scratch, BatchNamesEveryLineAndGoesOnPastFailures)
{
  std::mt19937 rng(5);
  std::string large(kBufSize + 1, '\0');
  for (auto &c : large)
    c = static_cast<char>(rng());
  struct File {
    std::string name, content;
  } files[] = {{"abc", "abc"}, {"back\\slash", large}, {"new\nline\r", "abc"}, {"empty", ""}};
  std::vector<std::string> paths;
  for (const File &f : files) {
    paths.push_back(write_file(f.name, f.content));
    ASSERT_EQ(chmod(paths.back().c_str(), 0644), 0);
  }
  const std::string secret = write_file("secret", "abc");
  ASSERT_EQ(chmod(secret.c_str(), 0), 0);
  const std::string tool = scratch_.copy_program(kTool, "filesum", 0755);
  std::vector<std::string> argv = {"filesum"};
  if (geteuid() == 0)
    argv = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", tool};
  auto sum = [&](const std::vector<std::string> &args) {
    std::vector<std::string> all = argv;
    all.insert(all.end(), args.begin(), args.end());
    return run_program(geteuid() == 0 ? "/usr/bin/setpriv" : tool, all);
  };
  auto verbose = [](const std::string &data) {
    const size_t n = data.size();
    return "size " + std::to_string(n) + " buf_size 1048576 blocks " + std::to_string(n / kBufSize) +
           " rest " + std::to_string(n % kBufSize) + "\n";
  };

  const std::string gone = dir_ + "/gone\nfile";
  ProgramResult r = sum({"-a", "-v", paths[0], dir_, paths[1], secret, paths[2], gone, paths[3], paths[0]});
  EXPECT_EQ(r.out, named(verbose("abc") + zlib_lines("abc"), paths[0]) +
                       "Operation permitted only for regular file.  " + dir_ + "\n" +
                       named(verbose(large) + zlib_lines(large), paths[1]) +  //
                       "Unable to open file " + secret + ": Permission denied\n" +
                       named(verbose("abc") + zlib_lines("abc"), paths[2]) +  //
                       "\\Unable to open file " + dir_ + "/gone\\nfile: No such file or directory\n" +
                       named(verbose("") + zlib_lines(""), paths[3]) +
                       named(verbose("abc") + zlib_lines("abc"), paths[0]));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);

  // Every file summed: status 0. The same options for each, wherever they stand.
  r = sum({paths[0], "-1", paths[2], "-h", paths[3]});
  EXPECT_EQ(r.out, named("CRC 0x24d0127\n", paths[0]) + named("CRC 0x24d0127\n", paths[2]) +
                       named("CRC 0x1\n", paths[3]));
  EXPECT_EQ(r.status, 0);
  // One operand, even among options or after "--", is named on no line.
  r = sum({"-1", "--", paths[2]});
  EXPECT_EQ(r.out, "CRC 38600999\n");
  EXPECT_EQ(r.status, 0);
  // A read that fails names the file too, when the system has a file that reads short.
  for (const char *p : {"/sys/kernel/uevent_seqnum", "/sys/power/state"}) {
    struct stat st;
    if (stat(p, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 100 || (st.st_mode & 0004) == 0)
      continue;
    r = sum({p, paths[0]});
    EXPECT_EQ(r.out, "Error reading file: unexpected end of file  " + std::string(p) + "\n" +
                         named("CRC 38404390\n", paths[0]));
    EXPECT_EQ(r.status, 1);
    break;
  }
}

// Each file's descriptor is closed after it, failed or not: a batch may name many more
// files than a process may hold open.
TEST_F(Scratch, BatchLongerThanTheDescriptorLimit)
{
  const std::string abc = write_file("abc", "abc");
  std::string cmd = "ulimit -n 12 && exec '" + kTool + "'";
  for (int i = 0; i < 30; i++)
    cmd += " '" + dir_ + "' '" + abc + "'";
  ProgramResult r = run_program("/bin/sh", {"sh", "-c", cmd});
  std::string want;
  for (int i = 0; i < 30; i++)
    want += "Operation permitted only for regular file.  " + dir_ + "\nCRC 38404390  " + abc + "\n";
  EXPECT_EQ(r.out, want);
  EXPECT_EQ(r.status, 1);
}

TEST_F(Scratch, BlockBoundariesMatchZlib)
{
  std::mt19937 rng(7);
  for (size_t len : {1048575u, 1048576u, 1048577u, 2u * 1048576u + 5552u}) {
    std::string data(len, '\0');
    for (auto &c : data)
      c = static_cast<char>(rng());
    const std::string path = write_file("blocks", data);
    ProgramResult r = run({"-a", path});
    EXPECT_EQ(r.out, zlib_lines(data)) << len;
    unsigned long v1 = adler32_z(1, reinterpret_cast<const Bytef *>(data.data()), len);
    EXPECT_EQ(run({"-1", path}).out, "CRC " + std::to_string(v1) + "\n") << len;
  }
  // All-0xff bytes drive both sums to their largest values fastest.
  const std::string saturating(3 * 1048576 + 7, '\xff');
  EXPECT_EQ(run({"-a", write_file("saturating", saturating)}).out, zlib_lines(saturating));
  const std::string exact = write_file("exact", std::string(1048576, 'x'));
  EXPECT_EQ(run({"-v", "-H", exact}).out.substr(0, 46), "size 1048576 buf_size 1048576 blocks 1 rest 0\n");
}

// The buffer's memory is obtained in different ways for small and large files, and the
// kernel may refuse the large one's huge-page hint or its mapping; none of this may show
// in the output. Sizes at the switch between the two buffers and past one block.
TEST_F(Scratch, OutputIsTheSameWhateverBufferTheKernelGives)
{
  std::mt19937 rng(11);
  const int64_t sizes[] = {kHugePageFrom - 1, kHugePageFrom, kBufSize + 1, 3 * kBufSize + 5};
  for (int64_t len : sizes) {
    std::string data(static_cast<size_t>(len), '\0');
    for (auto &c : data)
      c = static_cast<char>(rng());
    const std::string path = write_file("data", data);
    const std::string want = "size " + std::to_string(len) + " buf_size 1048576 blocks " +
                             std::to_string(len / kBufSize) + " rest " + std::to_string(len % kBufSize) +
                             "\n" + zlib_lines(data);
    ProgramResult plain = run({"-a", "-v", path});
    EXPECT_EQ(plain.out, want) << len;
    EXPECT_EQ(plain.status, 0) << len;
    for (const char *refused : {"hint", "map"}) {
      ProgramResult r = run_program(REFUSE_PATH, {"refuse", refused, kTool, "-v", "-a", path});
      EXPECT_EQ(r.out, want) << refused << " refused, " << len << " bytes";
      EXPECT_EQ(r.err, "") << refused << " refused, " << len << " bytes";
      EXPECT_EQ(r.status, 0) << refused << " refused, " << len << " bytes";
    }
  }
}

// The smaps field of the mapping that holds `p`, or "" when there is none.
std::string smaps_field(const void *p, const std::string &field)
{
  FILE *f = fopen("/proc/self/smaps", "r");
  if (f == nullptr)
    return "";
  const auto at = reinterpret_cast<uintptr_t>(p);
  bool inside = false;
  std::string value;
  char line[512];
  while (fgets(line, sizeof line, f) != nullptr) {
    unsigned long start, end;
    if (sscanf(line, "%lx-%lx ", &start, &end) == 2 && strchr(line, ':') > strchr(line, ' ')) {
      inside = start <= at && at < end;
    } else if (inside && strncmp(line, field.c_str(), field.size()) == 0 && line[field.size()] == ':') {
      value = line + field.size() + 1;
      value.erase(0, value.find_first_not_of(' '));
      value.erase(value.find_last_not_of(" \n") + 1);
      break;
    }
  }
  fclose(f);
  return value;
}

// A small file reads into the static buffer; a large one into a 2 MiB-aligned stretch
// that the kernel may back with one huge page (the hint is what makes it eligible), and
// so does every file after it.
TEST(ObtainBuffer, LargeFilesGetAStretchEligibleForAHugePage)
{
  unsigned char *small = obtain_buffer(0);
  EXPECT_EQ(obtain_buffer(kHugePageFrom - 1), small);
  unsigned char *large = obtain_buffer(kHugePageFrom);
  ASSERT_NE(large, small);
  // Made once, the mapping serves every later file, small ones too.
  EXPECT_EQ(obtain_buffer(kHugePageFrom), large);
  EXPECT_EQ(obtain_buffer(0), large);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(large) % (2 << 20), 0u);
  memset(large, 0x5a, kBufSize);
  memset(small, 0xa5, kBufSize);
  EXPECT_EQ(large[kBufSize - 1], 0x5a);

  std::string mode;
  if (FILE *f = fopen("/sys/kernel/mm/transparent_hugepage/enabled", "r")) {
    char line[128] = "";
    if (fgets(line, sizeof line, f) != nullptr)
      mode = line;
    fclose(f);
  }
  const std::string eligible = smaps_field(large, "THPeligible");
  if (mode.find("[never]") != std::string::npos || mode.empty() || eligible.empty())
    GTEST_SKIP() << "no transparent huge pages here";
  EXPECT_EQ(eligible, "1");
}

// Past 2 GiB and 4 GiB every count and offset must stay 64-bit. The file is
// sparse, with data at the start, around both limits and at the very end.
TEST_F(Scratch, FileLargerThanFourGiB)
{
  const std::string path = dir_ + "/big";
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  const int64_t size = (int64_t{1} << 32) + 1048576 + 12345;
  const int64_t marks[] = {0, (int64_t{1} << 31) - 3, (int64_t{1} << 32) - 5, size - 9};
  for (int64_t at : marks)
    ASSERT_EQ(pwrite(fd, "Halvorn!!", 9, at), 9);
  ASSERT_EQ(ftruncate(fd, size), 0);
  close(fd);

  // Oracle: zlib, without reading the file again. It holds zeros but for the marks, and
  // a run of zeros is whole blocks of them joined with adler32_combine, then the rest.
  const std::vector<unsigned char> zeros(3 << 20);
  const uLong zero_block = adler32_z(1, zeros.data(), zeros.size());
  auto after_zeros = [&](uLong v, int64_t n) {
    for (; n >= static_cast<int64_t>(zeros.size()); n -= static_cast<int64_t>(zeros.size()))
      v = adler32_combine(v, zero_block, static_cast<z_off_t>(zeros.size()));
    return adler32_z(v, zeros.data(), static_cast<size_t>(n));
  };
  uLong v0 = 0, v1 = 1;
  int64_t pos = 0;
  for (int64_t at : marks) {
    v0 = adler32_z(after_zeros(v0, at - pos), reinterpret_cast<const Bytef *>("Halvorn!!"), 9);
    v1 = adler32_z(after_zeros(v1, at - pos), reinterpret_cast<const Bytef *>("Halvorn!!"), 9);
    pos = at + 9;
  }
  v0 = after_zeros(v0, size - pos);
  v1 = after_zeros(v1, size - pos);

  char want[300];
  snprintf(want, sizeof want,
           "size %lld buf_size 1048576 blocks 4097 rest 12345\n"
           "0 SEEDED CRC: %lu (0x%lx)\n1 SEEDED CRC: %lu (0x%lx)\n",
           static_cast<long long>(size), v0, v0, v1, v1);
  EXPECT_EQ(run({"-a", "-v", path}).out, want);
}

// A file whose status promises more bytes than can be read: sysfs reports a
// page for files that hold a few bytes. No sum may be printed as if right.
TEST_F(Scratch, FileEndingBeforeItsStatusSizeIsAnError)
{
  const char *candidates[] = {"/sys/kernel/uevent_seqnum", "/sys/power/state",
                              "/sys/kernel/mm/transparent_hugepage/enabled"};
  for (const char *p : candidates) {
    struct stat st;
    if (stat(p, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 100 || access(p, R_OK) != 0)
      continue;
    ProgramResult r = run({p});
    EXPECT_EQ(r.out, "Error reading file: unexpected end of file\n");
    EXPECT_EQ(r.status, 1);
    return;
  }
  GTEST_SKIP() << "no sysfs file reports more than it holds here";
}

TEST_F(Scratch, SumStopsAtTheEndOfAShrunkFile)
{
  const std::string path = write_file("short", std::string(2 * 1048576 + 10, 'q'));
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  static unsigned char buf[kBufSize];
  uint32_t value = 12345;
  // As if the status had said one byte more than the file now holds.
  EXPECT_EQ(sum_descriptor(fd, 2 * 1048576 + 11, 0, buf, &value), READ_SHORT);
  EXPECT_EQ(value, 12345u);
  ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
  EXPECT_EQ(sum_descriptor(fd, 3 * 1048576, 0, buf, &value), READ_SHORT);
  ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
  EXPECT_EQ(sum_descriptor(fd, 2 * 1048576 + 10, 1, buf, &value), READ_OK);
  close(fd);
  errno = 0;
  EXPECT_EQ(sum_descriptor(-1, 5, 0, buf, &value), READ_FAILED);
  EXPECT_EQ(errno, EBADF);
}

// Short reads from a pipe are continued until the block is whole.
TEST(ReadFull, ContinuesAfterShortReads)
{
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    for (int i = 0; i < 100; i++) {
      if (write(p[1], "0123456789", 10) != 10)
        _exit(1);
      usleep(100);
    }
    _exit(0);
  }
  close(p[1]);
  std::vector<unsigned char> buf(2000);
  EXPECT_EQ(read_full(p[0], buf.data(), 999), 999);
  EXPECT_EQ(read_full(p[0], buf.data(), 2000), 1);  // the end comes first
  close(p[0]);
  waitpid(child, nullptr, 0);
}

// Output that cannot be written fails the run: one file, or a batch whose lines fill the
// output buffer many times over.
TEST_F(Scratch, UnwritableOutputIsAFailure)
{
  const std::string abc = write_file("abc", "abc");
  std::string batch;
  for (int i = 0; i < 2000; i++)
    batch += " '" + abc + "'";
  for (const std::string &operands : {" '" + abc + "'", batch}) {
    std::string cmd = "'" + kTool + "' -a" + operands + " > /dev/full";
    EXPECT_EQ(WEXITSTATUS(system(cmd.c_str())), 1) << operands.size();
  }
}

}  // namespace
