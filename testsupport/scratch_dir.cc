// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
#include "scratch_dir.h"

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

scratch_dir::scratch_dir()
{
  std::string pattern = "/tmp/halvorn-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr)
    abort();
  path = pattern;
  fs::permissions(path, fs::perms(0755));
}

scratch_dir::~scratch_dir()
{
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

std::string scratch_dir::copy_program(const std::string &from, const std::string &name, unsigned mode) const
{
  std::string to = path + "/" + name;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  // chmod after the copy: the set-user-ID bit does not survive a copy.
  fs::permissions(to, fs::perms(mode));
  return to;
}
