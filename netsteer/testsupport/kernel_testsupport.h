// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
// The fixture of the kernel tests: each test starts from a fresh veth pair,
// v0 (192.0.2.1/24) with its peer v1, and a second pair named with the longest
// name an interface can have, in the private network namespace that the test
// program made for itself.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <string>
#include <vector>

#include "netsteer_testsupport.h"

// Whether the test program's mounts are private to it, so that a file system it
// mounts is seen by no other process. Not where "/" is no mount point, as in a
// chroot: there the set-user-ID test uses a plain folder instead.
extern bool private_mounts;

inline const char LONGEST_NAME[] = "steer-test-link";  // 15 characters, IFNAMSIZ - 1

// `text` bound over /etc/hosts in the test program's own mount namespace, for
// as long as the object lives. `bound` is false where mounts are not private.
struct bound_hosts {
  scratch_dir dir;
  bool bound = false;
  explicit bound_hosts(const std::string &text)
  {
    if (!private_mounts)
      return;
    std::string path = dir.path + "/hosts";
    FILE *f = fopen(path.c_str(), "w");
    if (f == nullptr)
      return;
    fputs(text.c_str(), f);
    fclose(f);
    chmod(path.c_str(), 0644);
    bound = mount(path.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) == 0;
  }
  ~bound_hosts()
  {
    if (bound)
      umount2("/etc/hosts", MNT_DETACH);
  }
  bound_hosts(const bound_hosts &) = delete;
  bound_hosts &operator=(const bound_hosts &) = delete;
};

inline std::string refused(const char *request, int err)
{
  return std::string("netsteer(") + request + "): errno " + std::to_string(err) + ": " + strerror(err) + "\n";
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
                                "ip link add " +
                                LONGEST_NAME +
                                " type veth peer name steer-test-peer && "
                                "ip link set " +
                                LONGEST_NAME + " up && ip link set steer-test-peer up",
                            &status);
    ASSERT_EQ(status, 0) << out;
  }

  // Runs the helper as root through the launcher; `env` is added to its
  // environment.
  static ProgramResult steer(const std::vector<std::string> &args, const std::vector<std::string> &env = {})
  {
    return launch(LAUNCH_PATH, TOOL_PATH, args, false, env);
  }

  // The host routes to `dst` as `ip route` shows them, one a line.
  static std::string routes(const std::string &dst) { return shell("ip route show " + dst); }
  static std::string neighbours(const std::string &host) { return shell("ip neigh show " + host); }
  static std::string routes6(const std::string &dst) { return shell("ip -6 route show " + dst); }
  static std::string neighbours6(const std::string &host) { return shell("ip -6 neigh show " + host); }

  static void expect_result(const ProgramResult &r, int status, const std::string &err = "")
  {
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.out, "");
  }
};
