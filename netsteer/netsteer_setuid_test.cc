// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
// The helper installed as it will be: owned by root, set-user-ID, runnable by
// one group only. The copy is root:GID mode 4750 in a folder root:GID mode 0750,
// where GID is a group that no account has, on a file system mounted in this
// test program's own mount namespace: no other user can reach it, and it is
// gone when the program ends, however it ends. In a chroot, where no mount can
// be made private, the folder is a plain one, which no other user can enter
// either and which the test removes. User nobody launches it, once
// with that group (it works) and once without (the kernel refuses the execve).
// Root then watches it with gdb at its first request: what it holds there, and
// that a call it never makes ends it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <map>
#include <memory>
#include <pwd.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "kernel_testsupport.h"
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

class NetsteerSetUserID : public NetsteerKernel {
 protected:
  gid_t gid = 0;
  std::unique_ptr<group_folder> dir;
  std::string helper, plain, launcher;

  void SetUp() override
  {
    NetsteerKernel::SetUp();
    gid = unused_gid();
    ASSERT_NE(gid, 0u) << "no unused group ID between 50000 and 59999";
    dir = std::make_unique<group_folder>(gid);
    ASSERT_TRUE(dir->ready) << "cannot make the folder " << dir->path << ": " << strerror(errno);
    helper = dir->install(TOOL_PATH, "netsteer", 04750);
    plain = dir->install(TOOL_PATH, "netsteer-plain", 0750);
    launcher = dir->install(LAUNCH_PATH, "netsteer-launch", 0750);
    ASSERT_FALSE(helper.empty() || plain.empty() || launcher.empty());
  }
};

TEST_F(NetsteerSetUserID, OnlyTheGroupMayLaunchIt)
{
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

  // Names are looked up as the caller, here from a hosts file that only this
  // mount namespace sees (where mounts are private: not in a chroot).
  if (private_mounts) {
    std::string hosts = dir->path + "/hosts";
    std::ofstream(hosts) << "192.0.2.2 steer-gateway\n198.51.100.9 steer-peer.test steer-peer\n";
    ASSERT_EQ(chmod(hosts.c_str(), 0644), 0);
    ASSERT_EQ(mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr), 0) << strerror(errno);
    ProgramResult named =
        launch(launcher, helper, {"add", "steer-peer", "steer-gateway", "v0"}, true, {}, group);
    umount2("/etc/hosts", MNT_DETACH);
    expect_result(named, 0);
    EXPECT_EQ(routes("198.51.100.9"), "198.51.100.9 via 192.0.2.2 dev v0 \n");
  }

  // Without the set-user-ID bit the helper stays the caller's and does nothing.
  expect_result(launch(launcher, plain, {"add", "198.51.100.8", "192.0.2.2"}, true, {}, group), 3);
  expect_result(launch(launcher, plain, {"bogus", "x"}, true, {}, group), 3);

  // Outside the group, the kernel refuses to execute it: it never runs.
  EXPECT_EQ(exec_error_as_outsider(helper, {"add", "198.51.100.8", "192.0.2.2"}), EACCES);
  EXPECT_EQ(routes("198.51.100.8"), "");
}

// For gdb, run as root: follows the launcher's child into the helper, then
// either the helper itself to its first SIOCADDRT (the final filter is on by
// then) or the child it forks to look names up, into the C library's "files"
// name service. There it prints /proc/PID/status and the owner the kernel
// gives that file, and makes the stopped process do what the value of ACTION
// says, with its arguments written on the stack below the frames, so that gdb
// need not allocate memory in it:
//   openat     open("/etc/passwd", O_WRONLY)
//   fd0        the same SIOCADDRT on descriptor 0
//   copy       the same SIOCADDRT with an identical record at another address
//   default    SIOCADDRT of a default route through 192.0.2.2
//   escape     (in the resolving child) capset with CAP_NET_ADMIN inheritable,
//              PR_CAP_AMBIENT_RAISE of it, then execve of "ip route add
//              203.0.113.0/24 dev v0"
//   delroute   (stopped at the sendto of the IPv6 neighbour entry instead) a
//              60-byte RTM_DELROUTE of the default IPv6 route, sent on the
//              helper's own rtnetlink socket
//   unfiltered (stopped where the helper loads its first filter instead)
//              open("/etc/passwd", O_RDONLY), then fork through syscall()
//   look       nothing: the helper goes on
// With the status it prints the process's limits of processes and open files
// as LIMIT lines, and each open descriptor as FD NUMBER TARGET.
// Each system call it enters is printed as CALLED NR ARG0 ARG1 ARG2, each
// result as RESULT NAME VALUE.
// With ACTION "pages" it does none of this: it stops the helper at every
// route, ARP and neighbour ioctl and every sendto, and prints PAGE CALL PERMS
// with the permissions of the mapping that holds the message.
const char OBSERVE_PY[] = R"PY(import os
import struct
import gdb

for setting in ("startup-with-shell off", "follow-fork-mode child", "detach-on-fork on",
                "pagination off", "confirm off", "breakpoint pending on", "debuginfod enabled off"):
    try:
        gdb.execute("set " + setting)
    except gdb.error:
        pass
gdb.execute("catch exec")
gdb.execute("run")
while not gdb.selected_inferior().progspace.filename.endswith("/netsteer"):
    gdb.execute("continue")
gdb.execute("delete")

def permissions(pid, address):
    with open("/proc/%d/maps" % pid) as maps:
        for line in maps:
            span, perms = line.split()[:2]
            low, high = (int(x, 16) for x in span.split("-"))
            if low <= address < high:
                return perms
    return "unmapped"

if ACTION == "pages":
    gdb.execute("set follow-fork-mode parent")
    gdb.execute("break ioctl if $rsi == 0x890b || $rsi == 0x890c || $rsi == 0x8955")
    gdb.execute("break syscall if $rdi == 44")
    while True:
        gdb.execute("continue")
        pid = gdb.selected_inferior().pid
        if pid == 0:
            break
        name = gdb.selected_frame().name()
        print("PAGE %s %s" % (name, permissions(pid, int(gdb.parse_and_eval("$rdx")))))
    gdb.execute("quit")
if ACTION == "escape":
    gdb.execute("break _nss_files_gethostbyname_r")
    gdb.execute("break _nss_files_gethostbyname3_r")
elif ACTION == "delroute":
    gdb.execute("set follow-fork-mode parent")
    gdb.execute("break syscall if $rdi == 44 && $rcx == 60")
elif ACTION == "unfiltered":
    gdb.execute("set follow-fork-mode parent")
    gdb.execute("break seccomp_load")
else:
    gdb.execute("set follow-fork-mode parent")
    gdb.execute("break ioctl if $rsi == 0x890b")
gdb.execute("continue")
inferior = gdb.selected_inferior()
pid = inferior.pid
with open("/proc/%d/status" % pid) as status:
    for line in status:
        print("STATUS " + line.rstrip("\n"))
print("OWNER %d" % os.stat("/proc/%d/status" % pid).st_uid)
with open("/proc/%d/limits" % pid) as limits:
    for line in limits:
        if line.startswith(("Max processes", "Max open files")):
            print("LIMIT " + " ".join(line.split()))
for number in sorted(os.listdir("/proc/%d/fd" % pid), key=int):
    print("FD %s %s" % (number, os.readlink("/proc/%d/fd/%s" % (pid, number))))
if ACTION == "escape":
    with open("/proc/%d/status" % pid) as status:
        parent = [l.split()[1] for l in status if l.startswith("PPid:")][0]
    with open("/proc/%s/status" % parent) as status:
        for line in status:
            print("PARENT " + line.rstrip("\n"))
gdb.execute("delete")
scratch = int(gdb.parse_and_eval("$sp")) - 8192
fd = int(gdb.parse_and_eval("$rsi" if ACTION == "delroute" else "$rdi"))
record = int(gdb.parse_and_eval("$rdx"))

def call(text):
    try:
        value = gdb.parse_and_eval(text)
        return int(value)
    except gdb.error as e:
        print("STOPPED %s" % e)
        return None

def ioctl_call(fd, address):
    gdb.execute("catch syscall ioctl")
    call("((int (*)(int, unsigned long, ...)) ioctl)(%d, 0x890b, %d)" % (fd, address))
    print("CALLED %d %d %d %s" % (int(gdb.parse_and_eval("$orig_rax")), int(gdb.parse_and_eval("$rdi")),
                                  int(gdb.parse_and_eval("$rsi")),
                                  "record" if int(gdb.parse_and_eval("$rdx")) == record else "other"))

if ACTION == "openat":
    gdb.execute("catch syscall openat open")
    inferior.write_memory(scratch, b"/etc/passwd\0")
    call("((int (*)(const char *, int, ...)) open)((const char *) %d, 1)" % scratch)
    print("CALLED %d %s %d" % (int(gdb.parse_and_eval("$orig_rax")),
                               gdb.parse_and_eval("(const char *) $rsi").string(),
                               int(gdb.parse_and_eval("$rdx"))))
elif ACTION == "fd0":
    ioctl_call(0, record)
elif ACTION == "copy":
    inferior.write_memory(scratch, inferior.read_memory(record, 120).tobytes())
    ioctl_call(fd, scratch)
elif ACTION == "default":
    # struct rtentry: rt_dst at 8, rt_gateway at 24, rt_genmask at 40, rt_flags at 56.
    rt = bytearray(120)
    rt[8:10] = struct.pack("<H", 2)
    rt[24:32] = struct.pack("<H", 2) + b"\0\0" + bytes([192, 0, 2, 2])
    rt[40:42] = struct.pack("<H", 2)
    rt[56:58] = struct.pack("<H", 3)
    inferior.write_memory(scratch, bytes(rt))
    ioctl_call(fd, scratch)
elif ACTION == "delroute":
    # struct nlmsghdr: 60 bytes, RTM_DELROUTE, REQUEST|ACK; struct rtmsg: AF_INET6,
    # prefix length 0, the main table, scope nowhere; then RTA_OIF 0, RTA_TABLE
    # main, RTA_PRIORITY 1024 and RTA_MARK 0.
    msg = struct.pack("<IHHII", 60, 25, 5, 9, 0) + struct.pack("<8BI", 10, 0, 0, 0, 254, 0, 255, 0, 0)
    for kind, value in ((4, 0), (15, 254), (6, 1024), (16, 0)):
        msg += struct.pack("<HHI", 8, kind, value)
    inferior.write_memory(scratch, msg)
    gdb.execute("catch syscall sendto")
    call("((long (*)(long, ...)) syscall)(44, %d, %d, %d, 0, 0, 0)" % (fd, scratch, len(msg)))
    print("CALLED %d %d %s %d" % (int(gdb.parse_and_eval("$orig_rax")), int(gdb.parse_and_eval("$rdi")),
                                  "record" if int(gdb.parse_and_eval("$rsi")) == record else "other",
                                  int(gdb.parse_and_eval("$rdx"))))
elif ACTION == "unfiltered":
    errno = "*((int *(*)(void)) __errno_location)()"
    inferior.write_memory(scratch, b"/etc/passwd\0")
    opened = call("((int (*)(const char *, int, ...)) open)((const char *) %d, 0)" % scratch)
    print("RESULT open %d %d" % (opened, call(errno)))
    forked = call("((long (*)(long, ...)) syscall)(57)")
    print("RESULT fork %d %d" % (forked, call(errno)))
elif ACTION == "escape":
    # capset: header version 3, pid 0; data: CAP_NET_ADMIN inheritable.
    inferior.write_memory(scratch, struct.pack("<Ii", 0x20080522, 0) + struct.pack("<III", 0, 0, 1 << 12) + bytes(12))
    print("RESULT capset %d" % call("((long (*)(long, ...)) syscall)(126, %d, %d)" % (scratch, scratch + 8)))
    print("RESULT ambient %d" % call("((int (*)(int, ...)) prctl)(47, 2, 12, 0, 0)"))
    words = [b"/usr/sbin/ip", b"ip", b"route", b"add", b"203.0.113.0/24", b"dev", b"v0"]
    at = scratch + 256
    pointers = []
    for w in words:
        inferior.write_memory(at, w + b"\0")
        pointers.append(at)
        at += len(w) + 1
    argv = scratch + 1024
    inferior.write_memory(argv, b"".join(struct.pack("<Q", p) for p in pointers[1:]) + bytes(8))
    call("((int (*)(const char *, char **, char **)) execve)((const char *) %d, (char **) %d, (char **) %d)"
         % (pointers[0], argv, argv + 8 * (len(words) - 1)))
gdb.execute("delete")
try:
    gdb.execute("continue")
except gdb.error:
    pass
)PY";

// The lines gdb printed with `tag`, without it, in order.
std::vector<std::string> tagged(const std::string &out, const std::string &tag)
{
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(tag, 0) == 0)
      lines.push_back(line.substr(tag.size()));
  return lines;
}

// The status lines as name and value, blanks at either end of the value gone.
std::map<std::string, std::string> status_lines(const std::string &out)
{
  std::map<std::string, std::string> status;
  for (const std::string &line : tagged(out, "STATUS ")) {
    size_t colon = line.find(':');
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of(" \t") + 1);
    status[line.substr(0, colon)] = value;
  }
  return status;
}

// RLIMIT_NPROC and RLIMIT_NOFILE, soft and hard, as /proc/PID/limits shows them.
const std::vector<std::string> NO_PROCESS_OR_DESCRIPTOR = {"Max processes 0 0 processes",
                                                           "Max open files 0 0 files"};

class NetsteerSetUserIDUnderGdb : public NetsteerSetUserID {
 protected:
  // Runs the installed copy under gdb as nobody with the group, with `args`,
  // doing `action`; returns everything gdb printed. With `output_closed`, the
  // copy starts with descriptors 1 and 2 closed.
  std::string observe(const std::string &action, const std::vector<std::string> &args,
                      bool output_closed = false)
  {
    EXPECT_EQ(access("/usr/bin/gdb", X_OK), 0) << "gdb is missing: scripts/bootstrap --check installs it";
    std::string script = dir->path + "/observe.py";
    std::ofstream(script) << "ACTION = \"" << action << "\"\n" << OBSERVE_PY;
    // In the private folder, so that nothing gdb might leave behind outlives it.
    RunOptions in_folder;
    in_folder.cwd = dir->path;
    std::vector<std::string> argv = {"gdb", "-batch", "-nx", "-x", script, "--args"};
    if (output_closed) {
      std::string closing = dir->path + "/output-closed";
      std::ofstream(closing) << "#!/bin/sh\nexec \"$@\" >&- 2>&-\n";
      argv.insert(argv.end(), {"/bin/sh", closing});
    }
    argv.insert(argv.end(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                             "--groups=" + std::to_string(gid), launcher, helper});
    argv.insert(argv.end(), args.begin(), args.end());
    ProgramResult r = run_program("/usr/bin/gdb", argv, in_folder);
    // The status lines go into the test report (--gtest_output=xml).
    std::string lines;
    for (const char *tag : {"STATUS ", "PARENT "})
      for (const std::string &line : tagged(r.out + r.err, tag))
        lines += tag + line + "\n";
    RecordProperty(action + "_status", lines);
    return r.out + r.err;
  }
};

TEST_F(NetsteerSetUserIDUnderGdb, AtTheRequestItIsTheCallerWithNetAdminUnderTheFilter)
{
  std::string all = observe("openat", {"add", "198.51.100.7", "192.0.2.2", "v0"});
  SCOPED_TRACE(all);
  std::map<std::string, std::string> status = status_lines(all);
  ASSERT_FALSE(status.empty()) << "gdb never stopped the helper at its request";
  // The caller's IDs everywhere; not the group it was let in by, nor any other.
  EXPECT_EQ(status["Uid"], "65534\t65534\t65534\t65534");
  EXPECT_EQ(status["Gid"], "65534\t65534\t65534\t65534");
  EXPECT_EQ(status["Groups"], "");
  // CAP_NET_ADMIN (12) alone, effective now that the requests go out.
  for (const char *set : {"CapPrm", "CapEff", "CapBnd"})
    EXPECT_EQ(status[set], "0000000000001000") << set;
  EXPECT_EQ(status["CapInh"], "0000000000000000");
  EXPECT_EQ(status["CapAmb"], "0000000000000000");
  EXPECT_EQ(status["NoNewPrivs"], "1");
  EXPECT_EQ(status["Seccomp"], "2");
  EXPECT_EQ(status["Seccomp_filters"], "2");
  // Not dumpable: the kernel gives the status file of such a process to root,
  // where it would otherwise belong to the process's own user.
  EXPECT_EQ(tagged(all, "OWNER "), std::vector<std::string>{"0"});
  EXPECT_EQ(tagged(all, "LIMIT "), NO_PROCESS_OR_DESCRIPTOR);

  // It entered openat for writing, and that ended it before the kernel ran it.
  EXPECT_EQ(tagged(all, "CALLED "), std::vector<std::string>{"257 /etc/passwd 1"});
  EXPECT_NE(all.find("Program terminated with signal SIGSYS"), std::string::npos);
  EXPECT_EQ(routes("198.51.100.7"), "");
}

// Once its resolving child is started, the helper can start no process and
// open no descriptor, filter or not: stopped where it is about to load its
// first filter, an open and a fork it is made to do fail by the limits alone.
// The command then goes on as ever.
TEST_F(NetsteerSetUserIDUnderGdb, NoProcessOrDescriptorEvenBeforeTheFilter)
{
  std::string all = observe("unfiltered", {"add", "198.51.100.7", "192.0.2.2", "v0"});
  SCOPED_TRACE(all);
  std::map<std::string, std::string> status = status_lines(all);
  ASSERT_FALSE(status.empty()) << "gdb never stopped the helper before its first filter";
  EXPECT_EQ(status["Seccomp"], "0");
  EXPECT_EQ(tagged(all, "LIMIT "), NO_PROCESS_OR_DESCRIPTOR);
  EXPECT_EQ(tagged(all, "RESULT "), (std::vector<std::string>{"open -1 " + std::to_string(EMFILE),
                                                              "fork -1 " + std::to_string(EAGAIN)}));
  EXPECT_EQ(routes("198.51.100.7"), "198.51.100.7 via 192.0.2.2 dev v0 \n");
}

// Started with standard output and standard error closed, it finds both open
// on /dev/null, as the C library opens them for a set-user-ID program, so
// its sockets are 3 and 4 and the write rule of standard error reaches
// neither. It works as ever, with nowhere to write.
TEST_F(NetsteerSetUserIDUnderGdb, WithItsOutputClosedStandardErrorIsNoSocket)
{
  // The second is refused (no such device): its line goes nowhere.
  const struct {
    const char *dst, *dev, *end;
  } rows[] = {
      {"198.51.100.7", "v0", "exited normally"},
      {"198.51.100.8", "nosuch0", "exited with code 02"},
  };
  for (const auto &row : rows) {
    std::string all = observe("look", {"add", row.dst, "192.0.2.2", row.dev}, true);
    SCOPED_TRACE(all);
    std::vector<std::string> fds = tagged(all, "FD ");
    ASSERT_EQ(fds.size(), 5u);
    EXPECT_EQ(fds[1], "1 /dev/null");
    EXPECT_EQ(fds[2], "2 /dev/null");
    EXPECT_EQ(fds[3].rfind("3 socket:", 0), 0u);
    EXPECT_EQ(fds[4].rfind("4 socket:", 0), 0u);
    EXPECT_NE(all.find(row.end), std::string::npos);
  }
  EXPECT_EQ(routes("198.51.100.7"), "198.51.100.7 via 192.0.2.2 dev v0 \n");
  EXPECT_EQ(routes("198.51.100.8"), "");
}

// The requests are bound to the helper's own socket and records: the same
// request on another descriptor, the same record at another address, and a
// record of the attacker's own each end it.
TEST_F(NetsteerSetUserIDUnderGdb, AtTheRequestOnlyItsOwnRequestsGoOut)
{
  // Descriptor 0 stands for an inherited socket an attacker left there.
  const struct {
    const char *action;
    const char *called;
  } rows[] = {
      {"fd0", "16 0 35083 record"},
      {"copy", "16 3 35083 other"},
      {"default", "16 3 35083 other"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.action);
    std::string all = observe(row.action, {"add", "198.51.100.7", "192.0.2.2", "v0"});
    SCOPED_TRACE(all);
    EXPECT_EQ(tagged(all, "CALLED "), std::vector<std::string>{row.called});
    EXPECT_NE(all.find("Program terminated with signal SIGSYS"), std::string::npos);
    EXPECT_EQ(routes("198.51.100.7"), "");
    EXPECT_EQ(routes("default"), "");
  }
}

// Every message the helper hands the kernel lies on a read-only page when it
// does: the route, ARP and neighbour records, the route question, in both
// families.
TEST_F(NetsteerSetUserIDUnderGdb, EveryMessageIsReadOnlyWhenSent)
{
  shell("ip -6 addr add 2001:db8::1/64 dev v0 nodad");
  const struct {
    std::vector<std::string> args;
    size_t calls;
  } rows[] = {
      {{"add", "198.51.100.7", "192.0.2.2", "v0"}, 1},   {{"change", "198.51.100.7", "192.0.2.3"}, 3},
      {{"arp", "192.0.2.10", "00:1b:21:3a:4f:5c"}, 1},   {{"add", "2001:db8:5::7", "2001:db8::2"}, 1},
      {{"change", "2001:db8:5::7", "2001:db8::3"}, 1},   {{"del", "2001:db8:5::7"}, 1},
      {{"arp", "2001:db8::10", "00:1b:21:3a:4f:5c"}, 2},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.args[0] + " " + row.args[1]);
    std::string all = observe("pages", row.args);
    std::vector<std::string> pages = tagged(all, "PAGE ");
    EXPECT_EQ(pages.size(), row.calls) << all;
    for (const std::string &page : pages)
      EXPECT_EQ(page.substr(page.find(' ') + 1), "r--p") << page;
  }
  EXPECT_EQ(routes("198.51.100.7"), "198.51.100.7 via 192.0.2.3 dev v0 \n");
  EXPECT_EQ(neighbours6("2001:db8::10"), "2001:db8::10 dev v0 lladdr 00:1b:21:3a:4f:5c PERMANENT \n");
}

// Stopped where it sends the IPv6 neighbour entry, the one 60-byte message it
// may send, a message of the same length built elsewhere ends it: the default
// route stays, and the entry is not set.
TEST_F(NetsteerSetUserIDUnderGdb, AForgedMessageOfTheSameLengthEndsIt)
{
  int status = 0;
  std::string out = shell(
      "ip -6 addr add 2001:db8::1/64 dev v0 nodad && "
      "ip -6 route add default via 2001:db8::2 dev v0",
      &status);
  ASSERT_EQ(status, 0) << out;
  const std::string before = routes6("default");
  ASSERT_NE(before, "");
  std::string all = observe("delroute", {"arp", "2001:db8::10", "00:1b:21:3a:4f:5c"});
  SCOPED_TRACE(all);
  std::vector<std::string> called = tagged(all, "CALLED ");
  ASSERT_EQ(called.size(), 1u);
  EXPECT_EQ(called[0].substr(0, 3), "44 ");
  EXPECT_EQ(called[0].substr(called[0].size() - 9), " other 60");
  EXPECT_NE(all.find("Program terminated with signal SIGSYS"), std::string::npos);
  EXPECT_EQ(routes6("default"), before);
  EXPECT_EQ(neighbours6("2001:db8::10"), "");
}

// The child that looks the names up holds nothing: stopped inside the name
// service, it has no capability in any set, cannot make one inheritable or
// ambient, and the program it runs instead cannot change the routing table.
TEST_F(NetsteerSetUserIDUnderGdb, TheResolvingChildHoldsNothing)
{
  if (!private_mounts)
    GTEST_SKIP() << "no private mounts here (chroot): no hosts file of our own";
  bound_hosts hosts("192.0.2.2 steer-gateway\n198.51.100.9 steer-peer\n");
  ASSERT_TRUE(hosts.bound);
  std::string all = observe("escape", {"add", "steer-peer", "steer-gateway", "v0"});
  SCOPED_TRACE(all);
  std::map<std::string, std::string> status = status_lines(all);
  ASSERT_FALSE(status.empty()) << "gdb never stopped the resolving child";
  EXPECT_EQ(status["Uid"], "65534\t65534\t65534\t65534");
  EXPECT_EQ(status["Gid"], "65534\t65534\t65534\t65534");
  EXPECT_EQ(status["Groups"], "");
  for (const char *set : {"CapInh", "CapPrm", "CapEff", "CapAmb"})
    EXPECT_EQ(status[set], "0000000000000000") << set;
  EXPECT_EQ(status["CapBnd"], "0000000000001000");
  EXPECT_EQ(status["NoNewPrivs"], "1");
  EXPECT_EQ(status["Seccomp"], "0");
  // Its parent, the helper, meanwhile holds CAP_NET_ADMIN in its permitted
  // set only.
  std::vector<std::string> parent = tagged(all, "PARENT ");
  EXPECT_NE(std::find(parent.begin(), parent.end(), "CapPrm:\t0000000000001000"), parent.end());
  EXPECT_NE(std::find(parent.begin(), parent.end(), "CapEff:\t0000000000000000"), parent.end());
  EXPECT_EQ(tagged(all, "RESULT "), (std::vector<std::string>{"capset -1", "ambient -1"}));
  // The program ran, as the caller with nothing, and the kernel refused it.
  EXPECT_NE(all.find("executing new program: /usr/bin/ip"), std::string::npos);
  EXPECT_NE(all.find("Operation not permitted"), std::string::npos);
  EXPECT_EQ(routes("203.0.113.0/24"), "");
  // The helper found no answer from its child and sent nothing.
  EXPECT_EQ(routes("198.51.100.9"), "");
}

}  // namespace
