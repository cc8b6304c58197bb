// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
// The launch token on both sides: the launcher forms it, the helper checks it.
#include "launch.h"
#include "command_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "launch_token.h"
#include "netsteer_testsupport.h"

namespace {

// valid_key on a copy of `token`; `undone` receives the text as it leaves it.
int check_key(const std::string &token, std::string *undone = nullptr)
{
  std::string text = token;
  int ok = valid_key(text.data());
  if (undone != nullptr)
    *undone = text.c_str();
  return ok;
}

TEST(NetsteerLaunchToken, IsARearrangementOfTheDecimalID)
{
  EXPECT_EQ(token_for(12345), "45231");
  EXPECT_EQ(token_for(7), "7");
  EXPECT_EQ(token_for(4194304), "0443194");
  for (long pid : {1L, 12L, 123L, 4194304L, 2147483647L}) {
    std::string token = token_for(pid);
    std::string digits = std::to_string(pid);
    EXPECT_TRUE(std::is_permutation(token.begin(), token.end(), digits.begin(), digits.end())) << pid;
  }
}

TEST(NetsteerLaunchToken, ValidKeyAcceptsOnlyThisProcess)
{
  std::string self = std::to_string(getpid());
  std::string undone;
  EXPECT_EQ(check_key(token_for(getpid()), &undone), 1);
  EXPECT_EQ(undone, self);  // the transformation is undone in place

  EXPECT_EQ(check_key(token_for(getpid() + 1)), 0);
  EXPECT_EQ(check_key(token_for(1)), 0);
  // Our ID with a digit more (ten times it) is another number, whatever the ID's digits.
  std::string longer = self + "0";
  token_scramble(longer.data());
  EXPECT_EQ(check_key(longer), 0);
  EXPECT_EQ(check_key(""), 0);
  EXPECT_EQ(check_key("abc"), 0);
  EXPECT_EQ(check_key("99999999999999999999999"), 0);

  // The number is read as atoi reads it: blanks and a sign before it, anything
  // after it. The launcher's transformation is applied to such texts by hand.
  for (std::string text : {" +" + self, "\t" + self, self + "x", self + " 1"}) {
    std::string token = text;
    token_scramble(token.data());
    EXPECT_EQ(check_key(token), 1) << text;
  }
  std::string minus = "-" + self;
  token_scramble(minus.data());
  EXPECT_EQ(check_key(minus), 0);
}

// A helper script that records how it was started: its arguments after the
// script path, and its process ID, which the token must carry.
TEST(NetsteerLaunchHelper, PassesTokenAndArgumentsAndHandsBackTheStatus)
{
  scratch_dir dir;
  std::string record = dir.path + "/record";
  std::string script = dir.path + "/helper";
  {
    std::ofstream s(script);
    s << "#!/bin/sh\nprintf '%s\\n' \"$$\" \"$@\" > " << record << "\nexit 6\n";
  }
  chmod(script.c_str(), 0755);

  const char *args[] = {"change", "198.51.100.7", "192.0.2.3", nullptr};
  EXPECT_EQ(launch_helper(script.c_str(), args), 6);

  std::ifstream in(record);
  std::string pid, token, rest, line;
  std::getline(in, pid);
  std::getline(in, token);
  while (std::getline(in, line))
    rest += line + "|";
  EXPECT_EQ(token, token_for(std::stol(pid)));
  EXPECT_EQ(rest, "change|198.51.100.7|192.0.2.3|");
}

TEST(NetsteerLaunchHelper, ReportsExecFailureAndSignals)
{
  const char *args[] = {"add", "198.51.100.7", nullptr};
  EXPECT_EQ(launch_helper("/nonexistent/netsteer", args), 127);

  scratch_dir dir;
  std::string script = dir.path + "/helper";
  std::ofstream(script) << "#!/bin/sh\nkill -TERM $$\n";
  chmod(script.c_str(), 0755);
  EXPECT_EQ(launch_helper(script.c_str(), args), 128 + SIGTERM);
}

}  // namespace
