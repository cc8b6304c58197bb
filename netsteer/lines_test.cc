// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
// The escaping of caller text in the helper's lines.
#include <gtest/gtest.h>

#include <string>

#include "lines.h"

namespace {

TEST(NetsteerCallerText, UnprintableBytesAreEscaped)
{
  const struct {
    std::string text, shown;
  } rows[] = {
      {"host-1.example.org", "host-1.example.org"},
      {" !\"#$%&'()*+,-./09:;<=>?@AZ[]^_`az{|}~", " !\"#$%&'()*+,-./09:;<=>?@AZ[]^_`az{|}~"},
      // A backslash is escaped too: the text "a\x0aforged" and a real newline
      // must not print alike.
      {"a\\x0aforged", "a\\x5cx0aforged"},
      {"\\", "\\x5c"},
      {"", ""},
      {"a\nnetsteer: forged", "a\\x0anetsteer: forged"},
      {"\r\t\x1b[2J\x7f", "\\x0d\\x09\\x1b[2J\\x7f"},
      {"caf\xc3\xa9", "caf\\xc3\\xa9"},
      {"\x01\xff", "\\x01\\xff"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.shown);
    size_t n = escape_caller_text(row.text.c_str(), nullptr);
    ASSERT_EQ(n, row.shown.size());
    std::string out(4 * row.text.size() + 1, '#');
    EXPECT_EQ(escape_caller_text(row.text.c_str(), out.data()), n);
    EXPECT_EQ(out.c_str(), row.shown);
  }
}

}  // namespace
