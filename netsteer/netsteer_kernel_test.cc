// netsteer against the kernel's own routing and ARP tables. The test program
// moves itself into a new, empty network namespace before any test runs, so the
// host's tables are never touched; it needs root for that, and reports itself
// skipped (status 77) without it. Each test starts from a fresh veth pair:
// v0 (192.0.2.1/24) with its peer v1, and a second pair named with the longest
// name an interface can have.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sched.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "test_helpers.h"

namespace {

const char LONGEST_NAME[] = "steer-test-link";  // 15 characters, IFNAMSIZ - 1

std::string refused(const char *request, int err)
{
  return std::string("netsteer(") + request + "): errno " + std::to_string(err) + ": " +
         strerror(err) + "\n";
}

class NetsteerKernel : public ::testing::Test {
protected:
  void SetUp() override
  {
    int status = 0;
    std::string out = shell(std::string("ip link del v0 2>/dev/null; ip link del ") + LONGEST_NAME +
                                " 2>/dev/null; "
                                "ip link add v0 type veth peer name v1 && "
                                "ip addr add 192.0.2.1/24 dev v0 && "
                                "ip link set v0 up && ip link set v1 up && "
                                "ip link add " + LONGEST_NAME + " type veth peer name steer-test-peer && "
                                "ip link set " + LONGEST_NAME + " up && ip link set steer-test-peer up",
                            &status);
    ASSERT_EQ(status, 0) << out;
  }

  static ProgramResult steer(const std::vector<std::string> &args)
  {
    return launch(LAUNCH_PATH, TOOL_PATH, args);
  }

  // The host routes to `dst` as `ip route` shows them, one a line.
  static std::string routes(const std::string &dst) { return shell("ip route show " + dst); }
  static std::string neighbours(const std::string &host) { return shell("ip neigh show " + host); }

  static void expect_result(const ProgramResult &r, int status, const std::string &err = "")
  {
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.out, "");
  }
};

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

  expect_result(steer({"add", "198.51.100.9", "192.0.2.2", "nosuch0"}), 2,
                refused("SIOCADDRT", ENODEV));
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

// Installed as it will be: owned by root with the set-user-ID bit, started by
// an ordinary user. A copy without the bit does nothing and says nothing.
TEST_F(NetsteerKernel, SetUserIDCopyWorksForAnOrdinaryUser)
{
  scratch_dir dir;
  std::string setuid_copy = dir.copy_program(TOOL_PATH, "netsteer", 04755);
  std::string plain_copy = dir.copy_program(TOOL_PATH, "netsteer-plain", 0755);
  std::string launcher = dir.copy_program(LAUNCH_PATH, "netsteer-launch", 0755);

  expect_result(launch(launcher, setuid_copy, {"add", "198.51.100.7", "192.0.2.2", "v0"}, true), 0);
  EXPECT_EQ(routes("198.51.100.7"), "198.51.100.7 via 192.0.2.2 dev v0 \n");
  expect_result(launch(launcher, setuid_copy, {"arp", "192.0.2.10", "00:1b:21:3a:4f:5c"}, true), 0);
  EXPECT_EQ(neighbours("192.0.2.10"), "192.0.2.10 dev v0 lladdr 00:1b:21:3a:4f:5c STALE \n");

  expect_result(launch(launcher, plain_copy, {"add", "198.51.100.8", "192.0.2.2"}, true), 3);
  expect_result(launch(launcher, plain_copy, {"bogus", "x"}, true), 3);
  EXPECT_EQ(routes("198.51.100.8"), "");
}

}  // namespace

int main(int argc, char **argv)
{
  if (geteuid() != 0) {
    printf("skipped: the kernel tests need root for a private network namespace\n");
    return 77;
  }
  if (unshare(CLONE_NEWNET) != 0) {
    printf("skipped: no private network namespace: %s\n", strerror(errno));
    return 77;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
