// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
// The whole program from outside: exact argument vectors in, exact standard
// output, standard error and exit status out. Every row here ends before any
// kernel request, so the table runs anywhere, as any user.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "launch.h"
#include "run_program.h"
#include "netsteer_testsupport.h"

namespace {

const std::string NAME = launch_name();
const std::string SYNTAX = "syntax error\n";
const std::string NOT_LAUNCHER = "can only be launched by halvorn/hvxfer\n";

std::string upper_case(std::string text)
{
  for (char &c : text)
    c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  // Should the launch name hold no lower-case letter, change its first character.
  if (text == NAME)
    text[0] = text[0] == '!' ? '"' : '!';
  return text;
}

struct Row {
  const char *what;
  std::vector<std::string> argv;
  int status;
  std::string err;
};

// Argument vectors given exactly as they stand; the token, where one is right,
// is for process 1, which the helper never is.
TEST(NetsteerProgram, LaunchChecksInOrder)
{
  const std::string other = token_for(1);
  const Row rows[] = {
      {"three arguments", {NAME, other, "add"}, 4, SYNTAX},
      {"three arguments, wrong name", {"netsteer", "x", "add"}, 4, SYNTAX},
      {"seven arguments", {NAME, other, "add", "a", "b", "c", "d"}, 4, SYNTAX},
      {"one argument", {NAME}, 4, SYNTAX},
      {"path ending in the name", {"/usr/sbin/" + NAME, other, "add", "198.51.100.7"}, 4, SYNTAX},
      {"name with a trailing blank", {NAME + " ", other, "add", "198.51.100.7"}, 4, SYNTAX},
      {"program file name", {"netsteer", other, "add", "198.51.100.7"}, 4, SYNTAX},
      {"name in other case", {upper_case(NAME), other, "add", "198.51.100.7"}, 4, SYNTAX},
      {"token of another process", {NAME, other, "add", "198.51.100.7"}, 1, NOT_LAUNCHER},
      {"token before command word", {NAME, other, "bogus", "x"}, 1, NOT_LAUNCHER},
      {"token before arp count", {NAME, other, "arp", "x"}, 1, NOT_LAUNCHER},
      {"empty token", {NAME, "", "add", "198.51.100.7"}, 1, NOT_LAUNCHER},
      {"token without digits", {NAME, "abc", "del", "198.51.100.7", "192.0.2.2"}, 1, NOT_LAUNCHER},
      {"token as plain process 1", {NAME, "1", "del", "198.51.100.7", "192.0.2.2", "v0"}, 1, NOT_LAUNCHER},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    ProgramResult r = run_program(TOOL_PATH, row.argv);
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(r.out, "");
  }

  RunOptions no_argv;
  no_argv.no_argv = true;
  ProgramResult none = run_program(TOOL_PATH, {}, no_argv);
  EXPECT_EQ(none.status, 4);
  EXPECT_EQ(none.err, SYNTAX);
}

// A proper launch of a copy that is not set-user-ID root, by an ordinary user:
// status 3 and silence, whatever follows.
TEST(NetsteerProgram, WithoutRootEveryCommandGivesThree)
{
  scratch_dir dir;
  std::string helper = dir.copy_program(TOOL_PATH, "netsteer", 0755);
  std::string launcher = dir.copy_program(LAUNCH_PATH, "netsteer-launch", 0755);
  const std::vector<std::string> commands[] = {
      {"add", "198.51.100.7", "192.0.2.2", "v0"},
      {"del", "198.51.100.7"},
      {"change", "198.51.100.7", "192.0.2.3"},
      {"arp", "192.0.2.5", "00:1b:21:3a:4f:5c"},
      {"arp", "192.0.2.5"},
      {"ARP", "192.0.2.5", "00:1b:21:3a:4f:5c"},
      {"bogus", "x"},
  };
  for (const auto &args : commands) {
    SCOPED_TRACE(args[0]);
    ProgramResult r = launch(launcher, helper, args, true);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
  }
}

TEST(NetsteerProgram, LauncherOptions)
{
  ProgramResult name = run_program(LAUNCH_PATH, {"netsteer-launch", "--launch-name"});
  EXPECT_EQ(name.status, 0);
  EXPECT_EQ(name.out, NAME + "\n");

  ProgramResult token = run_program(LAUNCH_PATH, {"netsteer-launch", "--token", "12345"});
  EXPECT_EQ(token.status, 0);
  EXPECT_EQ(token.out, "45231\n");

  for (std::vector<std::string> bad : {std::vector<std::string>{"netsteer-launch"},
                                       {"netsteer-launch", "--token", "12x"},
                                       {"netsteer-launch", "--token"},
                                       {"netsteer-launch", "--help"}}) {
    ProgramResult r = run_program(LAUNCH_PATH, bad);
    EXPECT_EQ(r.status, 125);
    EXPECT_EQ(r.err.rfind("usage: netsteer-launch HELPER ARG...\n", 0), 0u);
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
