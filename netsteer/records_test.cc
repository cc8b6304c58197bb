// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
// The records of each command, as built before the lookup and filled from its
// answers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "answers_testsupport.h"
#include "records.h"

namespace {

// The helper builds the records' shape once, before the lookup, and reads
// only the answer fields into it: every byte that the answers change lies in
// one of those fields, whatever the command, and the check after the seal
// finds a field that does not hold what the answers give it.
TEST(NetsteerRecords, AnswersChangeOnlyTheAnswerFields)
{
  static const unsigned char hw[6] = {0, 0x1b, 0x21, 0x3a, 0x4f, 0x5c};
  answer_set answers = set_of(v4("198.51.100.7"), v6("2001:db8:5::7", 4), v4("192.0.2.2"), v6("fe80::2", 3));
  answers.slot[ANSWER_DEV].scope = 5;
  answers.slot[ANSWER_LINK].scope = 6;
  const steer_args commands[] = {
      {STEER_ADD, "d", "g", "v0", nullptr, 0},    {STEER_ADD, "d", nullptr, nullptr, nullptr, 0},
      {STEER_DEL, "d", "g", nullptr, nullptr, 0}, {STEER_CHANGE, "d", "g", "v0", nullptr, 0},
      {STEER_ARP, "d", nullptr, nullptr, hw, 0},
  };
  for (const steer_args &a : commands) {
    SCOPED_TRACE(a.kind);
    static record_page shape, full;
    memset(&shape, 0, sizeof shape);
    build_records(a, &shape);
    memcpy(&full, &shape, sizeof full);
    std::vector<bool> in_field(sizeof(record_page), false);
    for (uint32_t i = 0; i < shape.field_count; ++i)
      for (size_t k = 0; k < shape.fields[i].length; ++k)
        in_field[shape.fields[i].offset + k] = true;
    unsigned char written[1024];
    const size_t n = fill_answer_fields(&full, answers, written, sizeof written);
    EXPECT_EQ(n, answer_field_bytes(&shape));
    const unsigned char *x = reinterpret_cast<const unsigned char *>(&shape);
    const unsigned char *y = reinterpret_cast<const unsigned char *>(&full);
    int changed = 0;
    for (size_t k = 0; k < sizeof(record_page); ++k) {
      if (x[k] != y[k]) {
        EXPECT_TRUE(in_field[k]) << "byte " << k << " changed outside the answer fields";
        changed += 1;
      }
    }
    EXPECT_GT(changed, 0);
    EXPECT_TRUE(fields_match_answers(&full, answers));
    EXPECT_FALSE(fields_match_answers(&shape, answers));
    // One byte of the answer set, the last field, that the answers do not give.
    full.answer_bytes[0] ^= 1;
    EXPECT_FALSE(fields_match_answers(&full, answers));
  }
}

// What the records carry, command by command, once the answers are in.
TEST(NetsteerRecords, RecordsOfEachCommand)
{
  answer_set answers = set_of(v4("198.51.100.7"), v6("2001:db8:5::7"), v4("192.0.2.2"), v6("fe80::2", 3));
  answers.slot[ANSWER_DEV].scope = 5;
  static record_page r;
  unsigned char out[1024];
  // add, with an interface: EXCL, the interface argument's index.
  build_records({STEER_ADD, "d", "g", "v0", nullptr, 0}, &r);
  fill_answer_fields(&r, answers, out, sizeof out);
  EXPECT_EQ(r.route_add.hdr.nlmsg_flags, NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE | NLM_F_EXCL);
  EXPECT_EQ(r.route_add.oif, 5u);
  EXPECT_STREQ(r.rt_add.rt_dev, "v0");
  EXPECT_EQ(r.rt_add.rt_dev, r.devname);
  // change: one replacement for IPv6, on the interface argument; IPv4 without it.
  build_records({STEER_CHANGE, "d", "g", "v0", nullptr, 0}, &r);
  fill_answer_fields(&r, answers, out, sizeof out);
  EXPECT_EQ(r.route_add.hdr.nlmsg_flags, NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE | NLM_F_REPLACE);
  EXPECT_EQ(r.route_add.oif, 5u);
  EXPECT_EQ(r.rt_add.rt_dev, nullptr);
  EXPECT_EQ(r.rt_del.rt_flags, RTF_UP | RTF_HOST);
  // change without one: the link-local gateway's scope.
  build_records({STEER_CHANGE, "d", "g", nullptr, nullptr, 0}, &r);
  fill_answer_fields(&r, answers, out, sizeof out);
  EXPECT_EQ(r.route_add.oif, 3u);
  EXPECT_EQ(memcmp(&r.route_add.gw, answers.slot[ANSWER_GW6].addr, 16), 0);
}

}  // namespace
