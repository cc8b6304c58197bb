// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
// Runs a program as a child process and captures its standard output, standard
// error and exit status, so that tests can compare them byte for byte.
#pragma once

#include <string>
#include <vector>

struct ProgramResult {
  std::string out;
  std::string err;
  int status = -1;  // exit status when the child exited normally
  int signal = 0;   // the signal that ended the child, 0 when it exited
};

struct RunOptions {
  std::string input;                 // written to the child's standard input
  std::vector<std::string> env_add;  // NAME=VALUE entries added to the environment
  std::string cwd;                   // working folder of the child, empty for ours
  bool no_argv = false;              // execute with an empty argument vector
};

// Executes `path` with `argv` (argument zero included, used as given).
ProgramResult run_program(const std::string &path, const std::vector<std::string> &argv,
                          const RunOptions &opts = {});
