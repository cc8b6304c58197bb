// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
//
// IPv6 host routes and neighbour entries against the kernel's tables, and the
// family table: which requests each kind of name gives, with IPv6 configured
// on the link and without it. v0 has 192.0.2.1/24 and 2001:db8::1/64.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "kernel_testsupport.h"

namespace {

const char HOSTS[] =
    "198.51.100.31 steer-v4\n"
    "2001:db8:5::20 steer-v6\n"
    "198.51.100.30 steer-dual\n"
    "2001:db8:5::30 steer-dual\n"
    "192.0.2.2 steer-gw4\n"
    "2001:db8::2 steer-gw6\n"
    "192.0.2.2 steer-gw-dual\n"
    "2001:db8::2 steer-gw-dual\n"
    "192.0.2.2 steer-gw-far\n"
    "2001:db8:99::2 steer-gw-far\n";

std::string v4_route(const std::string &dst, const std::string &gw)
{
  return dst + " via " + gw + " dev v0 \n";
}

std::string v6_route(const std::string &dst, const std::string &gw, const std::string &dev = "v0")
{
  return dst + " via " + gw + " dev " + dev + " metric 1024 pref medium\n";
}

// The kernel's IPv6 route notifications, subscribed to before the helper runs:
// each one that arrived by the time it is read, in order, as "new" or "del".
struct route_events {
  int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  route_events()
  {
    struct sockaddr_nl group;
    memset(&group, 0, sizeof group);
    group.nl_family = AF_NETLINK;
    group.nl_groups = RTMGRP_IPV6_ROUTE;
    if (fd >= 0 && bind(fd, reinterpret_cast<struct sockaddr *>(&group), sizeof group) != 0) {
      close(fd);
      fd = -1;
    }
  }
  ~route_events()
  {
    if (fd >= 0)
      close(fd);
  }
  route_events(const route_events &) = delete;
  route_events &operator=(const route_events &) = delete;
  std::vector<std::string> read_all() const
  {
    std::vector<std::string> seen;
    alignas(struct nlmsghdr) unsigned char buffer[8192];
    for (;;) {
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0)
        return seen;
      int left = static_cast<int>(n);
      for (auto *h = reinterpret_cast<struct nlmsghdr *>(buffer); NLMSG_OK(h, left);
           h = NLMSG_NEXT(h, left)) {
        if (h->nlmsg_type == RTM_NEWROUTE)
          seen.push_back("new");
        else if (h->nlmsg_type == RTM_DELROUTE)
          seen.push_back("del");
      }
    }
  }
};

class NetsteerIPv6 : public NetsteerKernel {
 protected:
  void SetUp() override
  {
    NetsteerKernel::SetUp();
    int status = 0;
    std::string out = shell("ip -6 addr add 2001:db8::1/64 dev v0 nodad", &status);
    ASSERT_EQ(status, 0) << out;
  }

  // IPv6 back for the tests that follow, which share the namespace.
  void TearDown() override
  {
    shell("sysctl -qw net.ipv6.conf.all.disable_ipv6=0 net.ipv6.conf.default.disable_ipv6=0");
  }

  static void clear_routes()
  {
    shell("ip route flush root 198.51.100.0/24; ip -6 route flush root 2001:db8:5::/48");
  }

  // Takes IPv6 away from every interface of the namespace: a machine without
  // any IPv6 address.
  static void without_ipv6()
  {
    shell("sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1");
    ASSERT_EQ(shell("ip -6 addr show"), "");
  }
};

TEST_F(NetsteerIPv6, HostRoutesByLiteral)
{
  const std::string D = "2001:db8:5::7";
  // clang-format off
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
    std::string dst, want;
  } rows[] = {
      {{"add", D, "2001:db8::2"}, 0, "", D, v6_route(D, "2001:db8::2")},
      // Already there (EEXIST): counts as added. Another gateway for a route
      // that exists is refused the same way and leaves the route as it was.
      {{"add", D, "2001:db8::2"}, 0, "", D, v6_route(D, "2001:db8::2")},
      {{"add", D, "2001:db8::3"}, 0, "", D, v6_route(D, "2001:db8::2")},
      {{"change", D, "2001:db8::3"}, 0, "", D, v6_route(D, "2001:db8::3")},
      {{"del", D, "2001:db8::2"}, 0, "", D, v6_route(D, "2001:db8::3")},
      {{"del", D, "2001:db8::3", "nosuch0"}, 0, "", D, ""},
      {{"del", D}, 0, "", D, ""},
      {{"add", "2001:db8:5::8", "2001:db8::2", "v0"}, 0, "", "2001:db8:5::8", v6_route("2001:db8:5::8", "2001:db8::2")},
      // A link-local gateway, with its interface as its scope or as the
      // interface argument of "add".
      {{"add", "2001:db8:5::9", "fe80::2%v0"}, 0, "", "2001:db8:5::9", v6_route("2001:db8:5::9", "fe80::2")},
      {{"add", "2001:db8:5::a", "fe80::2", "v0"}, 0, "", "2001:db8:5::a", v6_route("2001:db8:5::a", "fe80::2")},
      {{"change", "2001:db8:5::a", "fe80::3%v0"}, 0, "", "2001:db8:5::a", v6_route("2001:db8:5::a", "fe80::3")},
      {{"del", "2001:db8:5::a", "fe80::3%v0"}, 0, "", "2001:db8:5::a", ""},
      {{"add", "2001:db8:5::b", "fe80::2"}, 2, refused("RTM_NEWROUTE", EINVAL), "2001:db8:5::b", ""},
      // Not marked onlink: the kernel checks that the gateway is reachable.
      {{"add", "2001:db8:5::b", "2001:db8:99::2"}, 2, refused("RTM_NEWROUTE", EHOSTUNREACH), "2001:db8:5::b", ""},
      {{"add", "2001:db8:5::b", "2001:db8::2", LONGEST_NAME}, 2, refused("RTM_NEWROUTE", EHOSTUNREACH),
       "2001:db8:5::b", ""},
      {{"add", "2001:db8:5::b", "2001:db8::2", "nosuch0"}, 2, refused("RTM_NEWROUTE", ENODEV), "2001:db8:5::b", ""},
      {{"add", "2001:db8:5::b"}, 2, refused("RTM_NEWROUTE", ENODEV), "2001:db8:5::b", ""},
  };
  // clang-format on
  for (const auto &row : rows) {
    SCOPED_TRACE(row.args[0] + " " + row.args[1] + " " + (row.args.size() > 2 ? row.args[2] : ""));
    expect_result(steer(row.args), row.status, row.err);
    EXPECT_EQ(routes6(row.dst), row.want);
  }
  EXPECT_EQ(shell("ip -6 route show").find("onlink"), std::string::npos) << shell("ip -6 route show");
}

// "change" is one replacement: the kernel never goes without the route, the
// interface argument is kept, and a refused change leaves the old route.
TEST_F(NetsteerIPv6, ChangeReplacesTheRouteInOneStep)
{
  const std::string D = "2001:db8:5::7";
  expect_result(steer({"add", D, "2001:db8::2"}), 0);
  // clang-format off
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err, want;
  } rows[] = {
      {{"change", D, "2001:db8::3"}, 0, "", v6_route(D, "2001:db8::3")},
      {{"change", D, "fe80::1", "v0"}, 0, "", v6_route(D, "fe80::1")},
      {{"change", D, "fe80::2%v0"}, 0, "", v6_route(D, "fe80::2")},
      // Refused: the route stays as it was.
      {{"change", D, "2001:db8:99::2"}, 2, refused("RTM_NEWROUTE", EHOSTUNREACH), v6_route(D, "fe80::2")},
      {{"change", D, "2001:db8::3", "nosuch0"}, 2, refused("RTM_NEWROUTE", ENODEV), v6_route(D, "fe80::2")},
      {{"change", D, "2001:db8::3", LONGEST_NAME}, 2, refused("RTM_NEWROUTE", EHOSTUNREACH),
       v6_route(D, "fe80::2")},
      {{"change", D, "fe80::1"}, 2, refused("RTM_NEWROUTE", EINVAL), v6_route(D, "fe80::2")},
      // A route that is not there is added.
      {{"change", "2001:db8:5::8", "2001:db8::2"}, 0, "", ""},
  };
  // clang-format on
  for (const auto &row : rows) {
    SCOPED_TRACE(row.args[0] + " " + row.args[2] + " " + (row.args.size() > 3 ? row.args[3] : "-"));
    route_events events;
    ASSERT_GE(events.fd, 0);
    expect_result(steer(row.args), row.status, row.err);
    if (!row.want.empty()) {
      EXPECT_EQ(routes6(D), row.want);
    }
    const std::vector<std::string> seen = events.read_all();
    for (const std::string &event : seen)
      EXPECT_EQ(event, "new") << "the route was deleted on the way";
    if (row.status == 0) {
      EXPECT_FALSE(seen.empty()) << "no notification of the new route";
    }
  }
  EXPECT_EQ(routes6("2001:db8:5::8"), v6_route("2001:db8:5::8", "2001:db8::2"));
}

// A scoped gateway or host names its interface; an interface argument that
// names another is refused before anything is sent, the gateway's first.
TEST_F(NetsteerIPv6, AScopeMustBeTheInterfaceGiven)
{
  const std::string other = std::string(" is not on interface ") + LONGEST_NAME + "\n";
  // clang-format off
  const struct {
    std::string dst, gw, line;
  } rows[] = {
      {"2001:db8:5::c", "fe80::2%v0", "netsteer: gateway fe80::2%v0" + other},
      {"fe80::5%v0", "fe80::2", "netsteer: host fe80::5%v0" + other},
      {"fe80::5%v0", "fe80::2%" + std::string(LONGEST_NAME), "netsteer: host fe80::5%v0" + other},
      {"fe80::5%v0", "fe80::2%v0", "netsteer: gateway fe80::2%v0" + other},
  };
  // clang-format on
  for (const auto &row : rows) {
    for (const char *command : {"add", "change"}) {
      SCOPED_TRACE(std::string(command) + " " + row.dst + " " + row.gw);
      expect_result(steer({command, row.dst, row.gw, LONGEST_NAME}), 4, row.line);
      EXPECT_EQ(routes6(row.dst.substr(0, row.dst.find('%'))), "");
    }
  }
  // The scopes and the interface agree: as with either alone.
  expect_result(steer({"add", "2001:db8:5::c", "fe80::2%v0", "v0"}), 0);
  EXPECT_EQ(routes6("2001:db8:5::c"), v6_route("2001:db8:5::c", "fe80::2"));
  expect_result(steer({"add", "fe80::5%v0", "fe80::2%v0", "v0"}), 0);
  EXPECT_EQ(routes6("fe80::5"), v6_route("fe80::5", "fe80::2"));
  // "del" uses no interface argument.
  expect_result(steer({"del", "2001:db8:5::c", "fe80::2%v0", LONGEST_NAME}), 0);
  EXPECT_EQ(routes6("2001:db8:5::c"), "");
}

TEST_F(NetsteerIPv6, HostRoutesByIPv6OnlyName)
{
  bound_hosts hosts(HOSTS);
  if (!hosts.bound)
    GTEST_SKIP() << "no private mounts here (chroot): no hosts file of our own";
  const std::string D = "2001:db8:5::20";
  expect_result(steer({"add", "steer-v6", "steer-gw6"}), 0);
  EXPECT_EQ(routes6(D), v6_route(D, "2001:db8::2"));
  expect_result(steer({"change", "steer-v6", "2001:db8::3"}), 0);
  EXPECT_EQ(routes6(D), v6_route(D, "2001:db8::3"));
  expect_result(steer({"del", "steer-v6", "2001:db8::3"}), 0);
  EXPECT_EQ(routes6(D), "");
  expect_result(steer({"add", "steer-v6", "steer-gw6", "v0"}), 0);
  EXPECT_EQ(routes6(D), v6_route(D, "2001:db8::2"));
  expect_result(steer({"del", "steer-v6"}), 0);
  EXPECT_EQ(routes6(D), "");
  EXPECT_EQ(shell("ip -6 route show").find("onlink"), std::string::npos);
}

TEST_F(NetsteerIPv6, NeighbourEntries)
{
  const std::string lladdr = "00:1b:21:3a:4f:5c";
  expect_result(steer({"arp", "2001:db8::10", lladdr}), 0);
  EXPECT_EQ(neighbours6("2001:db8::10"), "2001:db8::10 dev v0 lladdr " + lladdr + " PERMANENT \n");
  // An entry that exists is replaced.
  expect_result(steer({"arp", "2001:db8::10", "0A:1B:2C:3D:4E:5F"}), 0);
  EXPECT_EQ(neighbours6("2001:db8::10"), "2001:db8::10 dev v0 lladdr 0a:1b:2c:3d:4e:5f PERMANENT \n");
  // No link reaches the host, or only through a gateway: as for IPv4, done,
  // and nothing set.
  expect_result(steer({"arp", "2001:db8:77::1", lladdr}), 0);
  shell("ip -6 route add 2001:db8:78::/64 via 2001:db8::2");
  expect_result(steer({"arp", "2001:db8:78::1", lladdr}), 0);
  // Our own address.
  expect_result(steer({"arp", "2001:db8::1", lladdr}), 0);
  expect_result(steer({"arp", "2001:db8::11", "a:b:c:d:e:f"}), 4);
  EXPECT_EQ(shell("ip -6 neigh show"), "2001:db8::10 dev v0 lladdr 0a:1b:2c:3d:4e:5f PERMANENT \n");
}

// The family table, IPv6 configured: a name gives the families in which it
// and the gateway both have an address, IPv4 first.
TEST_F(NetsteerIPv6, FamilyTableWithIPv6)
{
  bound_hosts hosts(HOSTS);
  if (!hosts.bound)
    GTEST_SKIP() << "no private mounts here (chroot): no hosts file of our own";
  const std::string D4 = "198.51.100.30", D6 = "2001:db8:5::30";
  // clang-format off
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err, dst4, want4, dst6, want6;
  } rows[] = {
      {{"add", "steer-v4", "steer-gw4"}, 0, "", "198.51.100.31", v4_route("198.51.100.31", "192.0.2.2"), "", ""},
      {{"add", "steer-v6", "steer-gw6"}, 0, "", "", "", "2001:db8:5::20", v6_route("2001:db8:5::20", "2001:db8::2")},
      {{"add", "steer-dual", "steer-gw-dual"}, 0, "", D4, v4_route(D4, "192.0.2.2"), D6, v6_route(D6, "2001:db8::2")},
      {{"add", "steer-dual", "steer-gw-dual", "v0"}, 0, "", D4, v4_route(D4, "192.0.2.2"), D6,
       v6_route(D6, "2001:db8::2")},
      {{"add", "steer-dual", "steer-gw4"}, 0, "", D4, v4_route(D4, "192.0.2.2"), D6, ""},
      {{"add", "steer-dual", "192.0.2.2"}, 0, "", D4, v4_route(D4, "192.0.2.2"), D6, ""},
      {{"add", "steer-dual", "steer-gw6"}, 0, "", D4, "", D6, v6_route(D6, "2001:db8::2")},
      {{"add", "steer-dual", "2001:db8::2"}, 0, "", D4, "", D6, v6_route(D6, "2001:db8::2")},
      // IPv4 refused: its line and status 2, and no IPv6 request.
      {{"add", "steer-dual"}, 2, refused("SIOCADDRT", ENODEV), D4, "", D6, ""},
      // IPv4 done and IPv6 refused: the status is IPv4's, which decides it,
      // and the refused request still says so.
      {{"add", "steer-dual", "steer-gw-far"}, 0, refused("RTM_NEWROUTE", EHOSTUNREACH), D4,
       v4_route(D4, "192.0.2.2"), D6, ""},
      {{"add", "steer-v6", "steer-gw-far"}, 2, refused("RTM_NEWROUTE", EHOSTUNREACH), "", "", "2001:db8:5::20", ""},
      // No family left: today's line, for the name today's lookup stops at.
      {{"add", "steer-v4", "steer-gw6"}, 5, "netsteer: unknown host steer-gw6\n", "198.51.100.31", "", "", ""},
      {{"add", "steer-v6", "steer-gw4"}, 5, "netsteer: unknown host steer-v6\n", "", "", "2001:db8:5::20", ""},
      {{"add", "2001:db8:5::40", "192.0.2.2"}, 5, "netsteer: unknown host 2001:db8:5::40\n", "", "", "2001:db8:5::40",
       ""},
      // A name found in no family is the one named, whichever operand it is.
      {{"add", "2001:db8:5::40", "no-such-gw.invalid"}, 5, "netsteer: unknown host no-such-gw.invalid\n", "", "",
       "2001:db8:5::40", ""},
      {{"add", "steer-v6", "no-such-gw.invalid"}, 5, "netsteer: unknown host no-such-gw.invalid\n", "", "",
       "2001:db8:5::20", ""},
      {{"add", "no-such-host.invalid", "2001:db8::2"}, 5, "netsteer: unknown host no-such-host.invalid\n", "", "",
       "", ""},
  };
  // clang-format on
  for (const auto &row : rows) {
    SCOPED_TRACE(row.args[1] + " " + (row.args.size() > 2 ? row.args[2] : "-"));
    clear_routes();
    expect_result(steer(row.args), row.status, row.err);
    if (!row.dst4.empty()) {
      EXPECT_EQ(routes(row.dst4), row.want4);
    }
    if (!row.dst6.empty()) {
      EXPECT_EQ(routes6(row.dst6), row.want6);
    }
  }
  // del and change reach both families too.
  clear_routes();
  expect_result(steer({"add", "steer-dual", "steer-gw-dual"}), 0);
  expect_result(steer({"change", "steer-dual", "steer-gw-dual"}), 0);
  EXPECT_EQ(routes(D4), v4_route(D4, "192.0.2.2"));
  EXPECT_EQ(routes6(D6), v6_route(D6, "2001:db8::2"));
  expect_result(steer({"del", "steer-dual", "steer-gw-dual"}), 0);
  EXPECT_EQ(routes(D4) + routes6(D6), "");
  // "arp" sets the entry of each family.
  expect_result(steer({"arp", "steer-gw-dual", "00:1b:21:3a:4f:5c"}), 0);
  EXPECT_EQ(neighbours("192.0.2.2"), "192.0.2.2 dev v0 lladdr 00:1b:21:3a:4f:5c STALE \n");
  EXPECT_EQ(neighbours6("2001:db8::2"), "2001:db8::2 dev v0 lladdr 00:1b:21:3a:4f:5c PERMANENT \n");
}

// A machine whose only IPv6 addresses are link-local ones does not count as
// having IPv6 for names with addresses in both families: they stay IPv4, with
// no refused IPv6 request. IPv6-only names and literals are still sent.
TEST_F(NetsteerIPv6, OnlyLinkLocalIPv6CountsAsNone)
{
  bound_hosts hosts(HOSTS);
  if (!hosts.bound)
    GTEST_SKIP() << "no private mounts here (chroot): no hosts file of our own";
  shell("ip -6 addr del 2001:db8::1/64 dev v0");
  ASSERT_NE(shell("ip -6 addr show scope link"), "");
  ASSERT_EQ(shell("ip -6 addr show scope global"), "");
  const std::string D4 = "198.51.100.30", D6 = "2001:db8:5::30";
  expect_result(steer({"add", "steer-dual", "steer-gw-dual"}), 0);
  EXPECT_EQ(routes(D4), v4_route(D4, "192.0.2.2"));
  EXPECT_EQ(routes6(D6), "");
  expect_result(steer({"add", "steer-v6", "fe80::2%v0"}), 0);
  EXPECT_EQ(routes6("2001:db8:5::20"), v6_route("2001:db8:5::20", "fe80::2"));
}

// The family table on a machine without IPv6: every name that has an IPv4
// address sends IPv4 alone, exactly as before; an IPv6-only name still sends
// IPv6, which the kernel refuses.
TEST_F(NetsteerIPv6, FamilyTableWithoutIPv6)
{
  bound_hosts hosts(HOSTS);
  if (!hosts.bound)
    GTEST_SKIP() << "no private mounts here (chroot): no hosts file of our own";
  without_ipv6();
  const std::string D4 = "198.51.100.30";
  // clang-format off
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err, dst4, want4;
  } rows[] = {
      {{"add", "steer-v4", "steer-gw4"}, 0, "", "198.51.100.31", v4_route("198.51.100.31", "192.0.2.2")},
      {{"add", "steer-dual", "steer-gw-dual"}, 0, "", D4, v4_route(D4, "192.0.2.2")},
      {{"add", "steer-dual", "steer-gw4"}, 0, "", D4, v4_route(D4, "192.0.2.2")},
      {{"add", "steer-dual"}, 2, refused("SIOCADDRT", ENODEV), D4, ""},
      {{"add", "steer-dual", "steer-gw6"}, 5, "netsteer: unknown host steer-gw6\n", D4, ""},
      {{"add", "steer-v6", "steer-gw6"}, 2, refused("RTM_NEWROUTE", EHOSTUNREACH), "", ""},
      // The gateway's IPv6 address counts only where IPv6 is configured.
      {{"add", "steer-v6", "steer-gw-dual"}, 5, "netsteer: unknown host steer-v6\n", "", ""},
      {{"arp", "steer-dual", "00:1b:21:3a:4f:5c"}, 0, "", D4, ""},
  };
  // clang-format on
  for (const auto &row : rows) {
    SCOPED_TRACE(row.args[0] + " " + row.args[1] + " " + (row.args.size() > 2 ? row.args[2] : "-"));
    clear_routes();
    expect_result(steer(row.args), row.status, row.err);
    if (!row.dst4.empty()) {
      EXPECT_EQ(routes(row.dst4), row.want4);
    }
  }
  EXPECT_EQ(shell("ip -6 route show"), "");
}

}  // namespace
