// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
// The helper run by root under the preloaded ioctl shim: what it holds when it
// sends each request, the request records as the kernel gets them, and the
// refusals the kernel seldom gives, injected by the shim.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "kernel_testsupport.h"

namespace {

class NetsteerShim : public NetsteerKernel {
 protected:
  scratch_dir dir;
  std::string log_path = dir.path + "/requests";

  void SetUp() override
  {
    NetsteerKernel::SetUp();
    // A sanitizer runtime wants to come first among the libraries; the shim
    // does not need it to.
    const char *asan = getenv("ASAN_OPTIONS");
    std::string options = std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0";
    setenv("ASAN_OPTIONS", options.c_str(), 1);
  }

  // Runs the helper with the shim; `fail` is "N:ERRNO" or empty.
  ProgramResult steer_shimmed(const std::vector<std::string> &args, const std::string &fail = "")
  {
    unlink(log_path.c_str());
    return steer(args,
                 {"LD_PRELOAD=" SHIM_PATH, "NETSTEER_SHIM_LOG=" + log_path, "NETSTEER_SHIM_FAIL=" + fail});
  }

  // The lines the shim wrote: what the process held at each request, or else
  // the request records.
  std::vector<std::string> logged(bool process_lines) const
  {
    std::ifstream in(log_path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("injected ", 0) != 0 && (line.rfind("process ", 0) == 0) == process_lines)
        lines.push_back(line);
    }
    return lines;
  }
};

// CAP_NET_ADMIN is capability 12, effective at the requests only. Root launched
// it, so its IDs stay 0, but root's supplementary groups are gone. The
// securebits: no root, no set-user-ID fix-up, no ambient raise, all locked.
// Seccomp 2: the filters are on. Descriptors: the standard three and the two
// request sockets; the one the caller left open is gone, and so is the pipe
// from the resolving child.
TEST_F(NetsteerShim, RequestsGoOutWithOnlyNetAdmin)
{
  int inherited = open("/dev/null", O_RDONLY);
  ASSERT_GE(inherited, 0);
  ASSERT_EQ(dup2(inherited, 9), 9);
  close(inherited);
  expect_result(steer_shimmed({"add", "198.51.100.7", "192.0.2.2", "v0"}), 0);
  expect_result(steer_shimmed({"change", "198.51.100.7", "192.0.2.3"}), 0);
  std::vector<std::string> change = logged(true);
  expect_result(steer_shimmed({"arp", "192.0.2.10", "00:1b:21:3a:4f:5c"}), 0);
  close(9);
  EXPECT_EQ(routes("198.51.100.7"), "198.51.100.7 via 192.0.2.3 dev v0 \n");
  EXPECT_EQ(neighbours("192.0.2.10"), "192.0.2.10 dev v0 lladdr 00:1b:21:3a:4f:5c STALE \n");

  const std::string expected =
      "process Uid=0,0,0,0 Gid=0,0,0,0 Groups= CapInh=0000000000000000 CapPrm=0000000000001000 "
      "CapEff=0000000000001000 CapBnd=0000000000001000 CapAmb=0000000000000000 "
      "NoNewPrivs=1 Seccomp=2 securebits=0xcf fds=0,1,2,3,4";
  std::vector<std::string> arp = logged(true);
  ASSERT_EQ(change.size(), 3u);  // two deletions, the second finding nothing; one addition
  ASSERT_EQ(arp.size(), 1u);
  change.push_back(arp[0]);
  for (const std::string &line : change)
    EXPECT_EQ(line, expected);
}

// Without CAP_SETPCAP the helper cannot lock the securebits nor shrink its
// bounding set; without CAP_SETGID it cannot drop its groups. It stops
// silently with status 3 rather than go on as more than its caller.
TEST_F(NetsteerShim, CannotShedRootSoDoesNothing)
{
  for (const char *missing : {"-setpcap", "-setgid"}) {
    SCOPED_TRACE(missing);
    ProgramResult r =
        run_program("/usr/bin/setpriv", {"setpriv", std::string("--bounding-set=") + missing, LAUNCH_PATH,
                                         TOOL_PATH, "add", "198.51.100.7", "192.0.2.2", "v0"});
    expect_result(r, 3);
    EXPECT_EQ(routes("198.51.100.7"), "");
  }
}

// A filter that cannot be loaded, or a request socket of either family that
// cannot be opened: status 3, silent, and no request goes out, not even in the
// family whose socket is there.
TEST_F(NetsteerShim, NoFilterOrSocketNoRequest)
{
  for (const char *fail : {"filter", "socket:inet", "socket:netlink"}) {
    SCOPED_TRACE(fail);
    expect_result(steer_shimmed({"add", "198.51.100.7", "192.0.2.2", "v0"}, fail), 3);
    EXPECT_EQ(logged(false), std::vector<std::string>{});
    expect_result(steer_shimmed({"arp", "192.0.2.10", "00:1b:21:3a:4f:5c"}, fail), 3);
    EXPECT_EQ(logged(false), std::vector<std::string>{});
  }
  EXPECT_EQ(routes("198.51.100.7"), "");
  EXPECT_EQ(neighbours("192.0.2.10"), "");
}

// The records the kernel gets, one row a command.
TEST_F(NetsteerShim, RequestRecords)
{
  const char *NO_GW = "gateway=- genmask=- dev=- rest=0";
  // clang-format off
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> records;
  } rows[] = {
      {{"add", "198.51.100.7"}, {std::string("SIOCADDRT flags=0x5 dst=198.51.100.7 ") + NO_GW}},
      {{"add", "198.51.100.7", "192.0.2.2", "v0"},
       {"SIOCADDRT flags=0x7 dst=198.51.100.7 gateway=192.0.2.2 genmask=- dev=v0 rest=0"}},
      {{"change", "198.51.100.7", "192.0.2.3", "v0"},
       {std::string("SIOCDELRT flags=0x5 dst=198.51.100.7 ") + NO_GW,
        std::string("SIOCDELRT flags=0x5 dst=198.51.100.7 ") + NO_GW,
        "SIOCADDRT flags=0x7 dst=198.51.100.7 gateway=192.0.2.3 genmask=- dev=- rest=0"}},
      {{"del", "198.51.100.7", "192.0.2.3", "v0"},
       {"SIOCDELRT flags=0x7 dst=198.51.100.7 gateway=192.0.2.3 genmask=- dev=- rest=0"}},
      {{"del", "198.51.100.7"}, {std::string("SIOCDELRT flags=0x5 dst=198.51.100.7 ") + NO_GW}},
      {{"arp", "192.0.2.10", "0:1b:2:3a:4:5c"},
       {"SIOCSARP flags=0x2 pa=192.0.2.10 ha=1/00:1b:02:3a:04:5c netmask=- dev=\"\""}},
  };
  // clang-format on
  for (const auto &row : rows) {
    SCOPED_TRACE(row.args[0] + " " + std::to_string(row.args.size()));
    steer_shimmed(row.args);
    EXPECT_EQ(logged(false), row.records);
  }
}

// Refusals with the error numbers that count as success and with others, the
// N-th request failing as the shim is told.
TEST_F(NetsteerShim, RefusedRequests)
{
  const std::string D = "198.51.100.7";
  // clang-format off
  const struct {
    std::vector<std::string> args;
    const char *fail;
    int status;
    std::string err;
    std::vector<std::string> sent;  // the requests, by name
  } rows[] = {
      {{"add", D, "192.0.2.2"}, "1:1", 2, refused("SIOCADDRT", EPERM), {"SIOCADDRT"}},
      {{"add", D, "192.0.2.2"}, "1:17", 0, "", {"SIOCADDRT"}},
      {{"del", D, "192.0.2.2"}, "1:1", 2, refused("SIOCDELRT", EPERM), {"SIOCDELRT"}},
      {{"del", D}, "1:16", 2, refused("SIOCDELRT", EBUSY), {"SIOCDELRT"}},
      {{"del", D}, "1:3", 0, "", {"SIOCDELRT"}},
      {{"arp", "192.0.2.10", "00:1b:21:3a:4f:5c"}, "1:1", 2, refused("SIOCSARP", EPERM), {"SIOCSARP"}},
      {{"arp", "192.0.2.10", "00:1b:21:3a:4f:5c"}, "1:19", 2, refused("SIOCSARP", ENODEV), {"SIOCSARP"}},
      {{"arp", "192.0.2.10", "00:1b:21:3a:4f:5c"}, "1:101", 0, "", {"SIOCSARP"}},
      {{"arp", "192.0.2.10", "00:1b:21:3a:4f:5c"}, "1:22", 0, "", {"SIOCSARP"}},
      // "change": a refused deletion stops it before any addition, whichever
      // deletion it is; a refused addition is reported as such.
      {{"change", D, "192.0.2.3"}, "1:16", 2, refused("SIOCDELRT", EBUSY), {"SIOCDELRT"}},
      {{"change", D, "192.0.2.3"}, "2:1", 2, refused("SIOCDELRT", EPERM), {"SIOCDELRT", "SIOCDELRT"}},
      {{"change", D, "192.0.2.3"}, "4:1", 2, refused("SIOCADDRT", EPERM),
       {"SIOCDELRT", "SIOCDELRT", "SIOCDELRT", "SIOCADDRT"}},
  };
  // clang-format on
  for (const auto &row : rows) {
    SCOPED_TRACE(row.args[0] + " failing " + row.fail);
    // Two routes to D through other gateways, so that "change" deletes twice.
    shell("ip route flush " + D + "; ip route add " + D + " via 192.0.2.2; ip route append " + D +
          " via 192.0.2.4");
    expect_result(steer_shimmed(row.args, row.fail), row.status, row.err);
    std::vector<std::string> sent;
    for (const std::string &line : logged(false))
      sent.push_back(line.substr(0, line.find(' ')));
    EXPECT_EQ(sent, row.sent);
    if (row.args[0] == "change" && row.status == 2) {
      EXPECT_EQ(routes(D).find("via 192.0.2.3"), std::string::npos) << "added after a refusal";
    }
  }
}

}  // namespace
