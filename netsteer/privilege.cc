// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
// Least privilege for the helper: it needs to change routes and ARP entries
// (CAP_NET_ADMIN) and nothing else, in particular not while the C library's
// name services run inside it. A process whose user IDs are 0 owns every file
// root owns, capabilities or not, so it also goes back to its caller's IDs.
// Kernel interfaces only, through libc.
#include "privilege.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <grp.h>
#include <linux/capability.h>
#include <linux/securebits.h>
#include <sys/fsuid.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

const unsigned long KEPT = CAP_NET_ADMIN;

// The bounding set limits what any later execve could bring back.
int shrink_bounding_set()
{
  for (unsigned long cap = 0; cap < 64; ++cap) {
    int held = prctl(PR_CAPBSET_READ, cap, 0, 0, 0);
    if (held < 0) {
      if (errno == EINVAL)
        return 0;  // past the last capability this kernel knows
      return -1;
    }
    if (held == 1 && cap != KEPT && prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0)
      return -1;
  }
  return 0;
}

// Permitted: CAP_NET_ADMIN only when `permitted`, else nothing; effective:
// the same when `effective`, else nothing; inheritable: none.
int set_capabilities(bool permitted, bool effective)
{
  struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  struct __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  data[CAP_TO_INDEX(KEPT)].permitted = permitted ? CAP_TO_MASK(KEPT) : 0;
  data[CAP_TO_INDEX(KEPT)].effective = effective ? CAP_TO_MASK(KEPT) : 0;
  return static_cast<int>(syscall(SYS_capset, &header, data));
}

// Whether the kernel now holds exactly what set_capabilities asked for.
bool holds(bool permitted, bool effective)
{
  struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  struct __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0)
    return false;
  for (unsigned i = 0; i < _LINUX_CAPABILITY_U32S_3; ++i) {
    unsigned mask = i == CAP_TO_INDEX(KEPT) ? CAP_TO_MASK(KEPT) : 0;
    if (data[i].permitted != (permitted ? mask : 0) || data[i].effective != (effective ? mask : 0) ||
        data[i].inheritable != 0)
      return false;
  }
  return true;
}

// Every user ID, the file system one included, is the caller's; likewise the
// group IDs; no supplementary group is left.
bool is_caller(const caller_identity &caller)
{
  uid_t ruid, euid, suid;
  gid_t rgid, egid, sgid;
  if (getresuid(&ruid, &euid, &suid) != 0 || getresgid(&rgid, &egid, &sgid) != 0)
    return false;
  // An invalid ID changes nothing and hands back the current one.
  uid_t fsuid = static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1)));
  gid_t fsgid = static_cast<gid_t>(setfsgid(static_cast<gid_t>(-1)));
  const uid_t u = caller.uid;
  const gid_t g = caller.gid;
  return ruid == u && euid == u && suid == u && fsuid == u && rgid == g && egid == g && sgid == g &&
         fsgid == g && getgroups(0, nullptr) == 0;
}

// Groups first, while the user IDs are still 0 (setgroups and setresgid need
// CAP_SETGID); the user IDs last. The fix-up securebit keeps the capabilities
// across the change.
int switch_to_caller(const caller_identity &caller)
{
  if (setgroups(0, nullptr) != 0)
    return -1;
  if (setresgid(caller.gid, caller.gid, caller.gid) != 0)
    return -1;
  if (setresuid(caller.uid, caller.uid, caller.uid) != 0)
    return -1;
  return is_caller(caller) ? 0 : -1;
}

int close_by_listing()
{
  DIR *dir = opendir("/proc/self/fd");
  if (dir == nullptr)
    return -1;
  int own = dirfd(dir);
  int failed = 0;
  while (struct dirent *entry = readdir(dir)) {
    char *end = nullptr;
    long fd = strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd <= 2 || fd == own)
      continue;
    if (close(static_cast<int>(fd)) != 0 && errno != EBADF)
      failed = -1;
  }
  closedir(dir);
  return failed;
}

}  // namespace

int close_inherited_descriptors()
{
  if (syscall(SYS_close_range, 3U, ~0U, 0U) == 0)
    return 0;
  // Kernels before 5.9: close what /proc lists, or every number below the limit.
  if (close_by_listing() == 0)
    return 0;
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
    return -1;
  return close_below_hard_limit(limit);
}

int close_below_hard_limit(const struct rlimit &limit)
{
  // The caller sets the soft limit and may have lowered it below descriptors it
  // holds open; the hard limit bounds every descriptor the process can have
  // been given.
  if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > (1U << 20))
    return -1;
  for (int fd = 3; fd < static_cast<int>(limit.rlim_max); ++fd)
    close(fd);
  return 0;
}

caller_identity read_caller_identity()
{
  return caller_identity{getuid(), getgid()};
}

stop_cause become_caller_with_net_admin(const caller_identity &caller)
{
  // The securebits and the bounding set need CAP_SETPCAP, so they come first.
  // Bits that a parent set (and may have locked) are kept. With the set-user-ID
  // fix-up off, leaving user ID 0 below keeps the capabilities, of which
  // set_capabilities then drops all but one.
  int held = prctl(PR_GET_SECUREBITS, 0, 0, 0, 0);
  if (held < 0)
    return STOP_SECUREBITS;
  // No ambient raise either: with it, a process holding CAP_NET_ADMIN could
  // hand it on through execve to a program of its choice.
  const unsigned long bits = static_cast<unsigned long>(held) | SECBIT_NOROOT | SECBIT_NOROOT_LOCKED |
                             SECBIT_NO_SETUID_FIXUP | SECBIT_NO_SETUID_FIXUP_LOCKED |
                             SECBIT_NO_CAP_AMBIENT_RAISE | SECBIT_NO_CAP_AMBIENT_RAISE_LOCKED;
  if (prctl(PR_SET_SECUREBITS, bits, 0, 0, 0) != 0 ||
      prctl(PR_GET_SECUREBITS, 0, 0, 0, 0) != static_cast<int>(bits))
    return STOP_SECUREBITS;
  if (shrink_bounding_set() != 0)
    return STOP_BOUNDING_SET;
  if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL)
    return STOP_AMBIENT_SET;
  if (switch_to_caller(caller) != 0)
    return STOP_CALLER_IDS;
  if (set_capabilities(true, true) != 0 || !holds(true, true))
    return STOP_NET_ADMIN_ALONE;
  // Neither the caller (same user ID now) nor a core file may read its memory.
  // After the switch, since a change of IDs resets this to the system's
  // setting for set-user-ID programs.
  if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0 || prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0)
    return STOP_DUMPABLE;
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) != 1)
    return STOP_NEW_PRIVILEGES;
  if (close_inherited_descriptors() != 0)
    return STOP_INHERITED_DESCRIPTORS;
  return STOP_NONE;
}

int forbid_processes_and_descriptors()
{
  // Hard limits too: raising one needs CAP_SYS_RESOURCE, which the helper never
  // holds again. The kernel does not apply RLIMIT_NPROC to root's own user, so
  // a caller that is root keeps what it has anyway. Not RLIMIT_FSIZE: standard
  // error may be a regular file, a log, and a limit of 0 would end the helper
  // with SIGXFSZ at its refusal line; no other file is ever open, and the
  // filters forbid opening one.
  const struct rlimit none = {0, 0};
  const decltype(RLIMIT_NPROC) resources[] = {RLIMIT_NPROC, RLIMIT_NOFILE};
  for (const auto resource : resources) {
    struct rlimit now;
    if (setrlimit(resource, &none) != 0 || getrlimit(resource, &now) != 0 || now.rlim_cur != 0 ||
        now.rlim_max != 0)
      return 3;
  }
  return 0;
}

int lower_net_admin()
{
  return set_capabilities(true, false) == 0 && holds(true, false) ? 0 : 3;
}

int drop_every_capability()
{
  return set_capabilities(false, false) == 0 && holds(false, false) ? 0 : 3;
}
