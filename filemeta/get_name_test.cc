// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
#include "get_name.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

// Each case checks the returned text and that the result is a separate heap copy, which the loop
// frees.
TEST(FileMetaGetName, QualifiesNamesWithoutADot)
{
  // A 10000-character name without a dot checks that the malloc'd buffer holds the whole name
  // after "user.", with no length cut-off.
  const std::string long_name(10000, 'n');
  const struct {
    std::string name, qualified;
  } cases[] = {
      {"crc", "user.crc"},
      {"checksum_value", "user.checksum_value"},
      {"", "user."},
      {long_name, "user." + long_name},
      {"user.crc", "user.crc"},
      {"trusted.x", "trusted.x"},
      {"no_namespace.crc", "no_namespace.crc"},
      {".", "."},
      {"crc.", "crc."},
  };
  for (const auto &c : cases) {
    char *qualified = get_name(c.name.c_str());
    ASSERT_NE(qualified, nullptr) << c.name;
    EXPECT_EQ(std::string(qualified), c.qualified);
    // Dotted names come back unchanged in text, so only this pointer comparison shows they are
    // still copied by strdup.
    EXPECT_NE(qualified, c.name.c_str()) << "a new allocation, never the caller's text";
    std::free(qualified);
  }
}
