// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
// What the tests of bench_in and bench_out both need: the lines the tools print, files whole,
// and a scratch folder in which "@name" arguments stand for paths.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "run_program.h"
#include "scratch_dir.h"

inline std::string size_line(long long nMB, long long kb)
{
  return "1024*1024*" + std::to_string(nMB) + "=" + std::to_string(nMB * 1048576) + "   1024*" +
         std::to_string(kb) + "=" + std::to_string(kb * 1024) + "\n";
}

// The usage texts after the program's name.
inline const std::string BENCH_IN_USAGE_REST =
    " <ifile> [nMB=102] [blksiz(KB)=32] [ofile=]\nexamples:\n   xxxx /dev/nst0 102\n   xxxx test_file 102\n";
inline const std::string BENCH_OUT_USAGE_REST =
    " <ofile> [nMB=102] [blksiz(KB)=32]\nexamples:\n   xxxx /dev/nst0 102\n   xxxx test_file 102\n";

// The built program NAME (bench_in or bench_out).
inline std::string tool_path(const std::string &name)
{
  return std::string(TOOLS_DIR) + "/" + name;
}

inline std::string slurp(const std::string &path)
{
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

inline void spit(const std::string &path, const std::string &data)
{
  std::ofstream(path, std::ios::binary) << data;
}

// A fresh folder for each test, removed afterwards with all that the tool wrote into it.
class BenchFolder : public testing::Test {
 protected:
  // The arguments after FIRST, an argument "@x" standing for the path "x" in the folder.
  std::vector<std::string> in_folder(std::vector<std::string> first,
                                     const std::vector<std::string> &args) const
  {
    for (const auto &a : args)
      first.push_back(a.starts_with("@") ? dir + "/" + a.substr(1) : a);
    return first;
  }

  // Runs the tool as `name`; an argument "@x" stands for the path "x" in the folder.
  ProgramResult run_tool(const std::string &name, const std::vector<std::string> &args,
                         const RunOptions &opts = {})
  {
    return run_program(tool_path(name), in_folder({name}, args), opts);
  }

  // One case of a tool's table: runs it with no "out" in the folder and checks what it printed.
  void run_case(const std::string &name, const std::vector<std::string> &args, const std::string &out,
                const std::string &err, int status)
  {
    std::filesystem::remove(dir + "/out");
    ProgramResult r = run_tool(name, args);
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.status, status);
  }

  // The program started with argument zero only, and with no argument vector at all (the
  // kernel then passes an empty argument zero, and the program names itself): the usage
  // text, status 1.
  void expect_usage(const std::string &name, const std::string &rest)
  {
    ProgramResult r = run_program(tool_path(name), {"/opt/halvorn/bin/" + name});
    EXPECT_EQ(r.out, "/opt/halvorn/bin/" + name + rest);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
    RunOptions bare;
    bare.no_argv = true;
    r = run_program(tool_path(name), {}, bare);
    EXPECT_EQ(r.out, name + rest);
    EXPECT_EQ(r.status, 1);
  }

  // The tool under an address space limit of 256 MiB, asked for a block of 2 GiB.
  ProgramResult run_limited(const std::string &name, const std::vector<std::string> &args)
  {
    return run_program("/usr/bin/prlimit", in_folder({"prlimit", "--as=268435456", tool_path(name)}, args));
  }

  scratch_dir scratch;
  const std::string &dir = scratch.path;
};
