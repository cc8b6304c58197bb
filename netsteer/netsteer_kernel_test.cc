// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
// netsteer against the kernel's own routing and ARP tables, run by root. The
// test program moves itself into a new, empty network namespace before any test
// runs, so the host's tables are never touched; it needs root for that, and
// reports itself skipped (status 77) without it.
//
//   netsteer_kernel_test                  every test but the set-user-ID one
//   netsteer_kernel_test --set-user-id    the set-user-ID one alone, in a
//                                         private mount namespace as well
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

#include "kernel_testsupport.h"

namespace {

TEST_F(NetsteerKernel, AddNeedsAGatewayOrAnInterface)
{
  expect_result(steer({"add", "198.51.100.7"}), 2, refused("SIOCADDRT", ENODEV));
  EXPECT_EQ(routes("198.51.100.7"), "");
}

TEST_F(NetsteerKernel, AddWithGatewayAndAgain)
{
  expect_result(steer({"add", "198.51.100.7", "192.0.2.2"}), 0);
  EXPECT_EQ(routes("198.51.100.7"), "198.51.100.7 via 192.0.2.2 dev v0 \n");
  // Already there (EEXIST): counts as added, and the route stays single.
  expect_result(steer({"add", "198.51.100.7", "192.0.2.2"}), 0);
  EXPECT_EQ(routes("198.51.100.7"), "198.51.100.7 via 192.0.2.2 dev v0 \n");
}

TEST_F(NetsteerKernel, AddBindsTheNamedInterface)
{
  expect_result(steer({"add", "198.51.100.7", "192.0.2.2", "v0"}), 0);
  EXPECT_EQ(routes("198.51.100.7"), "198.51.100.7 via 192.0.2.2 dev v0 \n");

  // The gateway is not on the other link, so the kernel refuses the binding.
  ProgramResult other = steer({"add", "198.51.100.8", "192.0.2.2", LONGEST_NAME});
  EXPECT_EQ(other.status, 2);
  EXPECT_EQ(other.err.rfind("netsteer(SIOCADDRT): errno ", 0), 0u) << other.err;
  EXPECT_EQ(routes("198.51.100.8"), "");

  expect_result(steer({"add", "198.51.100.9", "192.0.2.2", "nosuch0"}), 2, refused("SIOCADDRT", ENODEV));
  EXPECT_EQ(routes("198.51.100.9"), "");
}

TEST_F(NetsteerKernel, AddRefusesAnInterfaceNameTheKernelWouldCut)
{
  // One byte past the longest name: the kernel would read it as LONGEST_NAME.
  std::string too_long = std::string(LONGEST_NAME) + "X";
  expect_result(steer({"add", "198.51.100.7", "192.0.2.2", too_long}), 4,
                "netsteer: interface name too long\n");
  expect_result(steer({"add", "198.51.100.7", "192.0.2.2", std::string(40, 'v')}), 4,
                "netsteer: interface name too long\n");
  // Checked before any name is looked up: an unknown host does not get that far.
  expect_result(steer({"add", "no-such-host.invalid", "192.0.2.2", too_long}), 4,
                "netsteer: interface name too long\n");
  EXPECT_EQ(routes("198.51.100.7"), "");
}

TEST_F(NetsteerKernel, DelCountsAnAbsentRouteAsDeleted)
{
  expect_result(steer({"del", "198.51.100.7"}), 0);
  expect_result(steer({"del", "198.51.100.7", "192.0.2.2"}), 0);
  EXPECT_EQ(routes("198.51.100.7"), "");
}

TEST_F(NetsteerKernel, DelWithGatewayIgnoresTheInterfaceName)
{
  expect_result(steer({"add", "198.51.100.7", "192.0.2.2", "v0"}), 0);
  expect_result(steer({"add", "198.51.100.8", "192.0.2.2"}), 0);
  expect_result(steer({"del", "198.51.100.7", "192.0.2.2"}), 0);
  EXPECT_EQ(routes("198.51.100.7"), "");
  expect_result(steer({"del", "198.51.100.8", "192.0.2.2", "nosuch0"}), 0);
  EXPECT_EQ(routes("198.51.100.8"), "");
}

TEST_F(NetsteerKernel, ChangeMovesTheRouteToTheNewGateway)
{
  expect_result(steer({"add", "198.51.100.7", "192.0.2.2"}), 0);
  expect_result(steer({"change", "198.51.100.7", "192.0.2.3"}), 0);
  EXPECT_EQ(routes("198.51.100.7"), "198.51.100.7 via 192.0.2.3 dev v0 \n");

  // Two routes to one host through different gateways: both go, and the new
  // one is the only route left.
  expect_result(steer({"add", "198.51.100.7", "192.0.2.2"}), 0);
  ASSERT_EQ(routes("198.51.100.7"),
            "198.51.100.7 via 192.0.2.2 dev v0 \n198.51.100.7 via 192.0.2.3 dev v0 \n");
  expect_result(steer({"change", "198.51.100.7", "192.0.2.4"}), 0);
  EXPECT_EQ(routes("198.51.100.7"), "198.51.100.7 via 192.0.2.4 dev v0 \n");
  // Without a gateway the new route binds no interface: the kernel refuses it
  // after the old one is gone.
  expect_result(steer({"change", "198.51.100.7"}), 2, refused("SIOCADDRT", ENODEV));
  EXPECT_EQ(routes("198.51.100.7"), "");

  // An absent route is simply added; an interface name is not used.
  expect_result(steer({"change", "198.51.100.8", "192.0.2.4", "nosuch0"}), 0);
  EXPECT_EQ(routes("198.51.100.8"), "198.51.100.8 via 192.0.2.4 dev v0 \n");
}

TEST_F(NetsteerKernel, UnknownHostSendsNothing)
{
  const std::string unknown = "no-such-host.invalid";
  const std::string message = "netsteer: unknown host " + unknown + "\n";
  expect_result(steer({"add", unknown, "192.0.2.2"}), 5, message);
  expect_result(steer({"add", "198.51.100.7", unknown, "v0"}), 5, message);
  expect_result(steer({"change", "198.51.100.7", unknown}), 5, message);
  expect_result(steer({"arp", unknown, "00:1b:21:3a:4f:5c"}), 5, message);
  // Bytes outside printable ASCII cannot forge a line or steer a terminal.
  expect_result(steer({"add", "x\nnetsteer: forged\x1b[2J\xc3\xa9.invalid", "192.0.2.2"}), 5,
                "netsteer: unknown host x\\x0anetsteer: forged\\x1b[2J\\xc3\\xa9.invalid\n");
  EXPECT_EQ(routes("198.51.100.7"), "");
}

TEST_F(NetsteerKernel, ArpSetsTheGivenAddress)
{
  struct {
    const char *host, *text, *lladdr;
  } rows[] = {
      {"192.0.2.10", "00:1b:21:3a:4f:5c", "00:1b:21:3a:4f:5c"},
      {"192.0.2.11", "0A:1B:2C:3D:4E:5F", "0a:1b:2c:3d:4e:5f"},
      {"192.0.2.12", "abc:d:e:f:1:2", "ab:0c:0d:0e:0f:01"},
      {"192.0.2.13", "0a-1b-2c-3d-4e-5f-6a", "0a:1b:2c:3d:4e:5f"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.text);
    expect_result(steer({"arp", row.host, row.text}), 0);
    EXPECT_EQ(neighbours(row.host), std::string(row.host) + " dev v0 lladdr " + row.lladdr + " STALE \n");
  }
}

TEST_F(NetsteerKernel, ArpTooShortOrRefusedAsSuccess)
{
  expect_result(steer({"arp", "192.0.2.10", "a:b:c:d:e:f"}), 4);
  expect_result(steer({"arp", "192.0.2.10", ""}), 4);
  EXPECT_EQ(neighbours("192.0.2.10"), "");
  // No link reaches the host: the kernel's ENETUNREACH counts as success.
  expect_result(steer({"arp", "203.0.113.9", "00:1b:21:3a:4f:5c"}), 0);
  EXPECT_EQ(neighbours("203.0.113.9"), "");
  // Our own address: the kernel's EINVAL counts as success too.
  expect_result(steer({"arp", "192.0.2.1", "00:1b:21:3a:4f:5c"}), 0);
  EXPECT_EQ(neighbours("192.0.2.1"), "");
}

TEST_F(NetsteerKernel, CommandWordsAfterTheSwitch)
{
  expect_result(steer({"ARP", "192.0.2.10", "00:1b:21:3a:4f:5c"}), 6);
  expect_result(steer({"Add", "198.51.100.7", "192.0.2.2"}), 6);
  expect_result(steer({"route", "198.51.100.7"}), 6);
  expect_result(steer({"arp", "192.0.2.10"}), 7);
  expect_result(steer({"arp", "192.0.2.10", "00:1b:21:3a:4f:5c", "v0"}), 7);
  EXPECT_EQ(neighbours("192.0.2.10"), "");
  EXPECT_EQ(routes("198.51.100.7"), "");
}

}  // namespace

bool private_mounts = false;

int main(int argc, char **argv)
{
  bool set_user_id = argc > 1 && strcmp(argv[1], "--set-user-id") == 0;
  if (set_user_id && SANITIZED_BUILD) {
    // A sanitizer runtime takes its options from the caller's environment,
    // even in a set-user-ID process: such a build never gets the bit.
    printf("skipped: a sanitizer build is never made set-user-ID\n");
    return 77;
  }
  if (geteuid() != 0) {
    printf("skipped: the kernel tests need root for a private network namespace\n");
    return 77;
  }
  // Each test program has a mount namespace of its own as well, where a hosts
  // file can be bound over the system's and the set-user-ID copy can live on a
  // file system that vanishes with this process however the test ends. Where
  // "/" is no mount point (a chroot), nothing can be made private: no file
  // system is mounted then, as it could show outside.
  if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
    printf("skipped: no private network or mount namespace: %s\n", strerror(errno));
    return 77;
  }
  private_mounts = mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  if (!private_mounts && errno != EINVAL) {
    printf("skipped: cannot make the mounts private: %s\n", strerror(errno));
    return 77;
  }
  ::testing::InitGoogleTest(&argc, argv);
  GTEST_FLAG_SET(filter, set_user_id ? "NetsteerSetUserID*" : "-NetsteerSetUserID*");
  return RUN_ALL_TESTS();
}
