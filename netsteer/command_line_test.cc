// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
#include "command_line.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct HwCase {
  const char *text;
  const char *norm;   // the normalised hex text
  const char *bytes;  // the six bytes in hex, or "" for status 4
};

std::string parsed_bytes(const char *text)
{
  unsigned char bytes[HW_BYTES];
  if (parse_hw_address(text, bytes) != 0)
    return "";
  std::string out;
  char pair[3];
  for (unsigned char b : bytes) {
    snprintf(pair, sizeof pair, "%02x", b);
    out += pair;
  }
  return out;
}

TEST(NetsteerHwAddr, NormalisesEachKindOfText)
{
  const HwCase cases[] = {
      {"00:1b:21:3a:4f:5c", "001b213a4f5c", "001b213a4f5c"},
      {"0:1b:2:3a:4:5c", "001b023a045c", "001b023a045c"},
      {"0A:1B:2C:3D:4E:5F", "0A1B2C3D4E5F", "0a1b2c3d4e5f"},
      {"0a:1b:2c:3d:4e:5f", "0a1b2c3d4e5f", "0a1b2c3d4e5f"},
      {"00-1b-21-3a-4f-5c", "001b213a4f5c", "001b213a4f5c"},
      {"00 1b 21 3a 4f 5c", "001b213a4f5c", "001b213a4f5c"},
      {"00::1b::21::3a::4f::5c", "001b213a4f5c", "001b213a4f5c"},
      {"001b213a4f5c", "00b23af5", ""},
      {"a:b:c:d:e:f", "0a0b0c0d0e", ""},
      {"a:b:c:d:e:f:", "0a0b0c0d0e0f", "0a0b0c0d0e0f"},
      {"abc:d:e:f:1:2", "ab0c0d0e0f01", "ab0c0d0e0f01"},
      {"0-1-2-3-4-5", "", ""},
      {"0a:1b:2c:3d:4e:5f:6a", "0a1b2c3d4e5f6a", "0a1b2c3d4e5f"},
      {"", "", ""},
      {"0a:1b:2c:3d:4e", "0a1b2c3d4e", ""},
      // Letters past f, and bytes above 127, are no digits.
      {"0g:1b:2c:3d:4e:5f:6a", "1b2c3d4e5f6a", "1b2c3d4e5f6a"},
      {"\xe0\xb0:1b:2c:3d:4e:5f:6a", "1b2c3d4e5f6a", "1b2c3d4e5f6a"},
  };
  for (const HwCase &c : cases) {
    SCOPED_TRACE(c.text);
    char norm[HW_NORM_ROOM + 1];
    int n = normalise_hw_text(c.text, norm);
    EXPECT_EQ(std::string(norm), c.norm);
    EXPECT_EQ(n, static_cast<int>(std::string(c.norm).size()));
    EXPECT_EQ(parsed_bytes(c.text), c.bytes);
  }
}

TEST(NetsteerHwAddr, StopsAtThirtyTwoCharacters)
{
  // Each iteration may bring a pair and a single digit; the one that would go
  // past 32 characters is dropped, and the loop then ends.
  std::string text;
  for (int i = 0; i < 20; ++i)
    text += "abc:";
  char norm[HW_NORM_ROOM + 1];
  int n = normalise_hw_text(text.c_str(), norm);
  EXPECT_EQ(n, 32);
  EXPECT_EQ(std::string(norm), "ab0cab0cab0cab0cab0cab0cab0cab0c");
  EXPECT_EQ(parsed_bytes(text.c_str()), "ab0cab0cab0c");

  // A pair at 30 characters fills the text; the single digit after it is not added.
  std::string odd = "11:22:33:44:55:66:77:88:99:aa:bb:cc:dd:ee:12:ffa:1";
  n = normalise_hw_text(odd.c_str(), norm);
  EXPECT_EQ(n, 32);
  EXPECT_EQ(std::string(norm), "112233445566778899aabbccddee12ff");

  // A very long text with no digits costs nothing and gives status 4.
  std::string junk(100000, '-');
  EXPECT_EQ(normalise_hw_text(junk.c_str(), norm), 0);
  EXPECT_EQ(parsed_bytes(junk.c_str()), "");
}

}  // namespace
