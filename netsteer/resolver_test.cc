// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
//
// The lookup's answers as the helper takes them: what a literal gives, which
// answer sets it accepts, and what it makes of a child that answers wrongly.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <net/if.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "answers_testsupport.h"
#include "resolver.h"

namespace {

TEST(NetsteerLookup, LiteralsGiveTheirOwnFamily)
{
  answer_set got;
  // The gateway literal has no IPv4 address, so its IPv6 lookup runs on any machine, and the %lo
  // suffix becomes its scope.
  look_up_names("192.0.2.7", "fe80::1%lo", "lo", &got);
  const host_answer literal = v4("192.0.2.7");
  // Whole host_answer structs are compared, so unused address bytes and the scope must be zero
  // too.
  EXPECT_EQ(memcmp(&got.slot[ANSWER_DST4], &literal, sizeof literal), 0);
  // The test expects an IPv4 literal to get no answer from the IPv6 lookup, so this slot stays
  // empty on any machine.
  EXPECT_EQ(got.slot[ANSWER_DST6].family, 0u);
  EXPECT_EQ(got.slot[ANSWER_GW4].family, 0u);
  host_answer link_local = v6("fe80::1", if_nametoindex("lo"));
  EXPECT_EQ(memcmp(&got.slot[ANSWER_GW6], &link_local, sizeof link_local), 0);
  EXPECT_EQ(got.slot[ANSWER_DEV].scope, if_nametoindex("lo"));
  const steer_args add_on_lo = {STEER_ADD, "192.0.2.7", "fe80::1%lo", "lo", nullptr, 0};
  // Sound: both the gateway and the interface were given, so their slots may be filled.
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
  // A byte past the first four makes the slot unsound even though its family says IPv4.
  wide_v4.addr[4] = 1;
  host_answer empty_with_bytes = {};
  empty_with_bytes.addr[0] = 1;
  answer_set with_dev = set_of(v4("192.0.2.7"), {});
  // An index alone, with family 0 and no address, is the only shape an interface slot may take.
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
  // The rows pair one answer set with a command, since the same set can be sound for one command
  // and not another, as with_dev shows for add and add_dev.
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
    // A failed write exits with 99, which reap_resolver counts as failure like any nonzero status.
    if (write(ends[1], bytes, n) < 0)
      _exit(99);
    // Raising the signal ends the child before _exit, so WIFEXITED is false for the signal rows.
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
  // whole is what read_answer_fields expects; one byte fewer fails at a short field, one byte more
  // at the end-of-pipe check.
  const size_t whole = answer_field_bytes(pages.fixed);
  // The rows with a failing child still read true: reading and exit status are judged apart, and
  // the caller needs both.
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
    // The read comes before reaping and ends only at the end of the pipe, which the child's exit
    // brings.
    EXPECT_EQ(read_answer_fields(fd, pages.fixed), row.read);
    close(fd);
    EXPECT_EQ(reap_resolver(child), row.ended_well);
    // A second waitpid on a reaped child finds none and returns -1.
    EXPECT_EQ(waitpid(child, nullptr, WNOHANG), -1) << "the child was not reaped";
  }
  // Unmaps the pages map_record_pages made, at the length this test takes them to span.
  EXPECT_EQ(munmap(pages.fixed, pages.fixed_size + 4096), 0);
}

}  // namespace
