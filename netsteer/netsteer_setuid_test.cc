// The helper installed as it will be: owned by root, set-user-ID, runnable by
// one group only. The copy is root:GID mode 4750 in a folder root:GID mode 0750,
// where GID is a group that no account has, on a file system mounted in this
// test program's own mount namespace: no other user can reach it, and it is
// gone when the program ends, however it ends. In a chroot, where no mount can
// be made private, the folder is a plain one, which no other user can enter
// either and which the test removes. User nobody launches it, once
// with that group (it works) and once without (the kernel refuses the execve).
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "kernel_fixture.h"
#include "launch.h"

namespace fs = std::filesystem;

namespace {

const uid_t NOBODY = 65534;

// A group ID that neither the group database nor any account's primary group
// uses, or 0 when none is free in the range looked at.
gid_t unused_gid()
{
  for (gid_t gid = 59999; gid >= 50000; --gid) {
    if (getgrgid(gid) != nullptr)
      continue;
    bool taken = false;
    setpwent();
    while (const struct passwd *pw = getpwent())
      taken = taken || pw->pw_gid == gid;
    endpwent();
    if (!taken)
      return gid;
  }
  return 0;
}

// A folder root:GID mode 0750, on a tmpfs of this mount namespace where its
// mounts are private, else a plain one; emptied, unmounted and removed at the
// end of the scope.
struct group_folder {
  std::string path;
  gid_t gid;
  bool mounted = false;
  bool ready = false;

  explicit group_folder(gid_t group) : gid(group)
  {
    std::string pattern = "/tmp/netsteer-setuid-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
      return;
    path = pattern;
    if (private_mounts) {
      std::string options = "mode=0750,uid=0,gid=" + std::to_string(gid) + ",size=64m";
      ready = mounted = mount("tmpfs", path.c_str(), "tmpfs", MS_NODEV, options.c_str()) == 0;
    } else {
      ready = chown(path.c_str(), 0, gid) == 0 && chmod(path.c_str(), 0750) == 0;
    }
  }
  ~group_folder()
  {
    if (path.empty())
      return;
    std::error_code ignored;
    for (const auto &entry : fs::directory_iterator(path, ignored))
      fs::remove(entry.path(), ignored);
    if (mounted)
      umount2(path.c_str(), MNT_DETACH);
    rmdir(path.c_str());
  }
  group_folder(const group_folder &) = delete;
  group_folder &operator=(const group_folder &) = delete;

  // Copies `from` in as root:GID with `mode`; the mode is set last, after the
  // owner, so the copy is never set-user-ID to anyone else.
  std::string install(const std::string &from, const std::string &name, mode_t mode) const
  {
    std::string to = path + "/" + name;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    if (chmod(to.c_str(), 0700) != 0 || chown(to.c_str(), 0, gid) != 0 || chmod(to.c_str(), mode) != 0)
      return "";
    return to;
  }
};

// The error number with which execve of `helper` fails for user nobody with no
// supplementary group, or 0 when it starts. The arguments are a proper launch.
int exec_error_as_outsider(const std::string &helper, const std::vector<std::string> &args)
{
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0)
    return -1;
  pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    char token[LAUNCH_TOKEN_ROOM];
    launch_token(getpid(), token);
    std::vector<char *> argv = {const_cast<char *>(launch_name()), token};
    for (const std::string &arg : args)
      argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    int err = 0;
    if (setgroups(0, nullptr) != 0 || setresgid(NOBODY, NOBODY, NOBODY) != 0 ||
        setresuid(NOBODY, NOBODY, NOBODY) != 0)
      err = -2;
    else
      execv(helper.c_str(), argv.data());
    if (err == 0)
      err = errno;
    if (write(report[1], &err, sizeof err) < 0)
      _exit(126);
    _exit(127);
  }
  close(report[1]);
  int err = 0;
  ssize_t got = read(report[0], &err, sizeof err);
  close(report[0]);
  int wstatus = 0;
  waitpid(child, &wstatus, 0);
  return got == static_cast<ssize_t>(sizeof err) ? err : 0;
}

class NetsteerSetUserID : public NetsteerKernel {};

TEST_F(NetsteerSetUserID, OnlyTheGroupMayLaunchIt)
{
  gid_t gid = unused_gid();
  ASSERT_NE(gid, 0u) << "no unused group ID between 50000 and 59999";
  group_folder dir(gid);
  ASSERT_TRUE(dir.ready) << "cannot make the folder " << dir.path << ": " << strerror(errno);
  std::string helper = dir.install(TOOL_PATH, "netsteer", 04750);
  std::string plain = dir.install(TOOL_PATH, "netsteer-plain", 0750);
  std::string launcher = dir.install(LAUNCH_PATH, "netsteer-launch", 0750);
  ASSERT_FALSE(helper.empty() || plain.empty() || launcher.empty());
  struct stat st;
  ASSERT_EQ(stat(helper.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 04750u);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_gid, gid);

  const std::string group = std::to_string(gid);
  expect_result(launch(launcher, helper, {"add", "198.51.100.7", "192.0.2.2", "v0"}, true, {}, group), 0);
  EXPECT_EQ(routes("198.51.100.7"), "198.51.100.7 via 192.0.2.2 dev v0 \n");
  expect_result(launch(launcher, helper, {"change", "198.51.100.7", "192.0.2.3"}, true, {}, group), 0);
  EXPECT_EQ(routes("198.51.100.7"), "198.51.100.7 via 192.0.2.3 dev v0 \n");
  expect_result(launch(launcher, helper, {"arp", "192.0.2.10", "00:1b:21:3a:4f:5c"}, true, {}, group), 0);
  EXPECT_EQ(neighbours("192.0.2.10"), "192.0.2.10 dev v0 lladdr 00:1b:21:3a:4f:5c STALE \n");

  // Without the set-user-ID bit the helper stays the caller's and does nothing.
  expect_result(launch(launcher, plain, {"add", "198.51.100.8", "192.0.2.2"}, true, {}, group), 3);
  expect_result(launch(launcher, plain, {"bogus", "x"}, true, {}, group), 3);

  // Outside the group, the kernel refuses to execute it: it never runs.
  EXPECT_EQ(exec_error_as_outsider(helper, {"add", "198.51.100.8", "192.0.2.2"}), EACCES);
  EXPECT_EQ(routes("198.51.100.8"), "");
}

}  // namespace
