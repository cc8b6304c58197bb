// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
//
// The root install's last step for netsteer (cmake/Packaging.cmake; built, never installed):
// makes the installed program root:GROUP mode 4750, on the very file that setuid-check
// judged. Acting on a path would judge one file and give the bit to whatever lies at that
// path a moment later.
//
//   setuid_install CHECK GROUP PROGRAM
//     CHECK    netsteer/setuid-check
//     PROGRAM  the installed program, an absolute path
//   0: done; 1: refused, one line on standard error saying why; 2: usage; 3: a system call
//   failed (the line says which).
//
// From / down to PROGRAM's folder, each folder is opened from the one above it without
// following a symbolic link, and none may be writable by anyone but root: owned by root,
// neither group- nor other-writable (sudo's and OpenSSH's StrictModes rules); otherwise its
// owner or group could put another program in place of the one judged, or rename it.
// PROGRAM is then opened once, without following a symbolic link: a regular file of one
// link, owned by root and writable by root alone. setuid-check judges that descriptor
// (/proc/self/fd/N), and fchown and fchmod act on it.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Owns a descriptor; closes it when replaced or at the end.
struct Fd {
  int fd = -1;
  Fd() = default;
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  ~Fd()
  {
    if (fd >= 0)
      close(fd);
  }
  void reset(int other)
  {
    if (fd >= 0)
      close(fd);
    fd = other;
  }
};

int refuse(const std::string &why)
{
  std::fprintf(stderr, "%s\n", why.c_str());
  return 1;
}

int fail(const std::string &what)
{
  std::fprintf(stderr, "%s: %s\n", what.c_str(), std::strerror(errno));
  return 3;
}

// 0 when only root can write to PATH (as fstat found it in ST), else 1 with the reason.
int root_alone(const struct stat &st, const std::string &path)
{
  if (st.st_uid != 0)
    return refuse(path + " belongs to user " + std::to_string(st.st_uid) +
                  ", not root: its owner could change it");
  if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return refuse(path + " can be written by others than root (mode " + mode + ")");
  }
  return 0;
}

// Opens the folder of PROGRAM into DIR, checking every folder from / down; NAME is then
// PROGRAM's last component. 0, or 1 or 3 with the reason.
int open_folder(const std::string &program, Fd &dir, std::string &name)
{
  if (program.empty() || program[0] != '/')
    return refuse(program + " is not an absolute path");
  dir.reset(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::string path = "/";
  size_t at = 1;
  for (;;) {
    struct stat st;
    if (dir.fd < 0 || fstat(dir.fd, &st) != 0)
      return fail("cannot open " + path);
    if (root_alone(st, path) != 0)
      return 1;
    size_t end = program.find('/', at);
    std::string part = program.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (end == std::string::npos) {
      name = part;
      break;
    }
    at = end + 1;
    if (part.empty() || part == ".")
      continue;
    if (part == "..")
      return refuse(program + " holds '..': give the folder without it");
    path += (path.size() > 1 ? "/" : "") + part;
    int next = openat(dir.fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && (errno == ELOOP || errno == ENOTDIR))
      return refuse(path + " is a symbolic link or no folder: give the folder it leads to");
    dir.reset(next);
  }
  if (name.empty() || name == "." || name == "..")
    return refuse(program + " names no file");
  return 0;
}

// Runs CHECK on the file open as FD; 0 when it says yes, 1 when it says no (its reason is
// on standard error already), 3 when it cannot run.
int judge(const char *check, int fd)
{
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  pid_t pid = fork();
  if (pid < 0)
    return fail("cannot start setuid-check");
  if (pid == 0) {
    // The check and the tools it runs reopen the file through the descriptor they inherit.
    if (fcntl(fd, F_SETFD, 0) == 0)
      execl("/bin/sh", "sh", check, path.c_str(), static_cast<char *>(nullptr));
    std::fprintf(stderr, "cannot run %s: %s\n", check, std::strerror(errno));
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR)
      return fail("cannot wait for setuid-check");
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
    return 0;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 1) {
    std::fprintf(stderr, "setuid-check failed (wait status %d)\n", status);
    return 3;
  }
  return 1;
}

int install(const char *check, const char *group, const std::string &program)
{
  const struct group *entry = getgrnam(group);
  if (entry == nullptr)
    return refuse(std::string("there is no group ") + group);
  gid_t gid = entry->gr_gid;
  Fd dir;
  std::string name;
  if (int status = open_folder(program, dir, name); status != 0)
    return status;
  Fd file;
  file.reset(openat(dir.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.fd < 0 && errno == ELOOP)
    return refuse(program + " is a symbolic link");
  struct stat st;
  if (file.fd < 0 || fstat(file.fd, &st) != 0)
    return fail("cannot open " + program);
  if (!S_ISREG(st.st_mode))
    return refuse(program + " is not a regular file");
  if (st.st_nlink != 1)
    return refuse(program + " has " + std::to_string(st.st_nlink) +
                  " links, where an installed program has one");
  if (root_alone(st, program) != 0)
    return 1;
  if (int status = judge(check, file.fd); status != 0)
    return status;
  if (fchown(file.fd, 0, gid) != 0 || fchmod(file.fd, 04750) != 0)
    return fail("cannot make " + program + " root:" + group + " mode 4750");
  return 0;
}

}  // namespace

int main(int argc, char **argv)
{
  if (argc != 4) {
    std::fprintf(stderr, "usage: setuid_install CHECK GROUP PROGRAM\n");
    return 2;
  }
  return install(argv[1], argv[2], argv[3]);
}
