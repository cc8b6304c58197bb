// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
//
// The lookup's answers as the helper takes them: what a literal gives, which
// answer sets it accepts, what it makes of a child that answers wrongly, and
// the families a set of answers chooses.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <net/if.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "resolver.h"
#include "send.h"

namespace {

host_answer v4(const char *text)
{
  host_answer a = {AF_INET, 0, {}};
  inet_pton(AF_INET, text, a.addr);
  return a;
}

host_answer v6(const char *text, uint32_t scope = 0)
{
  host_answer a = {AF_INET6, scope, {}};
  inet_pton(AF_INET6, text, a.addr);
  return a;
}

answer_set set_of(host_answer d4, host_answer d6, host_answer g4 = {}, host_answer g6 = {})
{
  answer_set s = {};
  s.slot[ANSWER_DST4] = d4;
  s.slot[ANSWER_DST6] = d6;
  s.slot[ANSWER_GW4] = g4;
  s.slot[ANSWER_GW6] = g6;
  return s;
}

TEST(NetsteerLookup, LiteralsGiveTheirOwnFamily)
{
  answer_set got;
  look_up_names("192.0.2.7", "fe80::1%lo", "lo", &got);
  const host_answer literal = v4("192.0.2.7");
  EXPECT_EQ(memcmp(&got.slot[ANSWER_DST4], &literal, sizeof literal), 0);
  EXPECT_EQ(got.slot[ANSWER_DST6].family, 0u);
  EXPECT_EQ(got.slot[ANSWER_GW4].family, 0u);
  host_answer link_local = v6("fe80::1", if_nametoindex("lo"));
  EXPECT_EQ(memcmp(&got.slot[ANSWER_GW6], &link_local, sizeof link_local), 0);
  EXPECT_EQ(got.slot[ANSWER_DEV].scope, if_nametoindex("lo"));
  const steer_args add_on_lo = {STEER_ADD, "192.0.2.7", "fe80::1%lo", "lo", nullptr, 0};
  EXPECT_TRUE(answers_are_sound(got, add_on_lo));

  look_up_names("2001:db8::7", nullptr, nullptr, &got);
  EXPECT_EQ(got.slot[ANSWER_DST4].family, 0u);
  host_answer want = v6("2001:db8::7");
  EXPECT_EQ(memcmp(&got.slot[ANSWER_DST6], &want, sizeof want), 0);
  const steer_args del = {STEER_DEL, "2001:db8::7", nullptr, nullptr, nullptr, 0};
  EXPECT_TRUE(answers_are_sound(got, del));
}

TEST(NetsteerLookup, OnlySoundAnswerSetsAreTaken)
{
  host_answer scoped_v4 = v4("192.0.2.7");
  scoped_v4.scope = 3;
  host_answer wide_v4 = v4("192.0.2.7");
  wide_v4.addr[4] = 1;
  host_answer empty_with_bytes = {};
  empty_with_bytes.addr[0] = 1;
  answer_set with_dev = set_of(v4("192.0.2.7"), {});
  with_dev.slot[ANSWER_DEV].scope = 2;
  answer_set dev_with_family = with_dev;
  dev_with_family.slot[ANSWER_DEV].family = AF_INET;
  answer_set with_link = set_of({}, v6("2001:db8::7"));
  with_link.slot[ANSWER_LINK].scope = 2;
  const steer_args add = {STEER_ADD, "d", nullptr, nullptr, nullptr, 0};
  const steer_args add_gw = {STEER_ADD, "d", "g", nullptr, nullptr, 0};
  const steer_args add_dev = {STEER_ADD, "d", nullptr, "v0", nullptr, 0};
  const steer_args change_dev = {STEER_CHANGE, "d", nullptr, "v0", nullptr, 0};
  const steer_args del_dev = {STEER_DEL, "d", nullptr, nullptr, nullptr, 0};
  const steer_args arp = {STEER_ARP, "d", nullptr, nullptr, nullptr, 0};
  const struct {
    const char *what;
    answer_set set;
    steer_args command;
    bool sound;
  } rows[] = {
      {"both families, gateway",
       set_of(v4("192.0.2.7"), v6("2001:db8::7"), v4("192.0.2.2"), v6("2001:db8::2")), add_gw, true},
      {"nothing at all", set_of({}, {}), add, true},
      {"IPv6 in the IPv4 slot", set_of(v6("2001:db8::7"), {}), add, false},
      {"IPv4 in the IPv6 slot", set_of({}, v4("192.0.2.7")), add, false},
      {"an unknown family", set_of(host_answer{AF_UNIX, 0, {}}, {}), add, false},
      {"IPv4 with a scope", set_of(scoped_v4, {}), add, false},
      {"IPv4 with more than four bytes", set_of(wide_v4, {}), add, false},
      {"an empty slot with an address", set_of(empty_with_bytes, {}), add, false},
      {"a gateway that was not given", set_of(v4("192.0.2.7"), {}, v4("192.0.2.2")), add, false},
      {"an interface that was not given", with_dev, add, false},
      {"an interface that was given", with_dev, add_dev, true},
      {"an interface for change", with_dev, change_dev, true},
      {"an interface for del, which uses none", with_dev, del_dev, false},
      {"an interface slot with a family", dev_with_family, add_dev, false},
      {"the neighbour's link for arp", with_link, arp, true},
      {"a link for another command", with_link, add, false},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(answers_are_sound(row.set, row.command), row.sound);
  }
}

// A stand-in child: writes `n` zero bytes (answer fields of nothing found),
// then ends with `signal` (0 for a normal end with `status`).
pid_t fake_child(int *read_fd, size_t n, int status, int signal)
{
  int ends[2];
  if (pipe(ends) != 0)
    return -1;
  pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    unsigned char bytes[1024] = {};
    if (write(ends[1], bytes, n) < 0)
      _exit(99);
    if (signal != 0)
      raise(signal);
    _exit(status);
  }
  close(ends[1]);
  *read_fd = ends[0];
  return child;
}

TEST(NetsteerLookup, OnlyAWholeAnswerFromAChildThatEndsWell)
{
  record_pages pages;
  ASSERT_EQ(map_record_pages(&pages), 0);
  const steer_args add = {STEER_ADD, "d", "g", "v0", nullptr, 0};
  build_records(add, pages.fixed);
  const size_t whole = answer_field_bytes(pages.fixed);
  const struct {
    const char *what;
    size_t n;
    int status, signal;
    bool read, ended_well;
  } rows[] = {
      {"whole answers", whole, 0, 0, true, true},
      {"short ones", whole - 1, 0, 0, false, true},
      {"longer ones", whole + 1, 0, 0, false, true},
      {"none", 0, 0, 0, false, true},
      {"whole ones, then a failure", whole, 3, 0, true, false},
      {"whole ones, then a signal", whole, 0, SIGKILL, true, false},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    int fd = -1;
    pid_t child = fake_child(&fd, row.n, row.status, row.signal);
    ASSERT_GT(child, 0);
    EXPECT_EQ(read_answer_fields(fd, pages.fixed), row.read);
    close(fd);
    EXPECT_EQ(reap_resolver(child), row.ended_well);
    EXPECT_EQ(waitpid(child, nullptr, WNOHANG), -1) << "the child was not reaped";
  }
  EXPECT_EQ(munmap(pages.fixed, pages.fixed_size + 4096), 0);
}

TEST(NetsteerLookup, FamiliesFromTheAnswers)
{
  const host_answer D4 = v4("198.51.100.7"), D6 = v6("2001:db8:5::7");
  const host_answer G4 = v4("192.0.2.2"), G6 = v6("2001:db8::2");
  const host_answer none = {};
  const struct {
    const char *what;
    answer_set set;
    bool gateway, v4, v6, gateway_unknown;
  } rows[] = {
      {"IPv4 host, no gateway", set_of(D4, none), false, true, false, true},
      {"IPv6 host, no gateway", set_of(none, D6), false, false, true, false},
      {"dual host, no gateway", set_of(D4, D6), false, true, true, true},
      {"dual host, dual gateway", set_of(D4, D6, G4, G6), true, true, true, true},
      {"dual host, IPv4 gateway", set_of(D4, D6, G4, none), true, true, false, true},
      {"dual host, IPv6 gateway", set_of(D4, D6, none, G6), true, false, true, true},
      {"IPv4 host, IPv6 gateway", set_of(D4, none, none, G6), true, false, false, true},
      {"IPv6 host, IPv4 gateway", set_of(none, D6, G4, none), true, false, false, false},
      {"unknown host", set_of(none, none, G4, G6), true, false, false, false},
      {"unknown gateway", set_of(D4, D6, none, none), true, false, false, true},
      {"IPv6 host, unknown gateway", set_of(none, D6, none, none), true, false, false, true},
      {"IPv4 host, unknown gateway", set_of(D4, none, none, none), true, false, false, true},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    family_choice f = choose_families(row.set, row.gateway);
    EXPECT_EQ(f.v4, row.v4);
    EXPECT_EQ(f.v6, row.v6);
    if (!f.v4 && !f.v6) {
      EXPECT_EQ(f.gateway_unknown, row.gateway_unknown);
    }
  }
}

}  // namespace

namespace {

// The helper builds the records' shape once, before the lookup, and reads
// only the answer fields into it: every byte that the answers change lies in
// one of those fields, whatever the command, and the check after the seal
// finds a field that does not hold what the answers give it.
TEST(NetsteerLookup, AnswersChangeOnlyTheAnswerFields)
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
TEST(NetsteerLookup, RecordsOfEachCommand)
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
