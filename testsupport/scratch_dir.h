// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
// The one temporary folder of the tests: made fresh for each test, removed with all
// it holds at the end of the scope.
#pragma once

#include <string>

struct scratch_dir {
  std::string path;
  // Under /tmp, not $TMPDIR, and open to every user for traversal: tests that run a
  // program as user nobody must reach it. Ends the test program when none can be made.
  scratch_dir();
  ~scratch_dir();
  scratch_dir(const scratch_dir &) = delete;
  scratch_dir &operator=(const scratch_dir &) = delete;
  // Copies the program at `from` into the folder under `name` with `mode` (never
  // set-user-ID: tests hand out no privilege); returns the copy's path.
  std::string copy_program(const std::string &from, const std::string &name, unsigned mode) const;
};
