// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
// Runs a program on a kernel that refuses filesum's large buffer, as one without
// transparent huge pages or under a tight address-space limit would:
//   hint  madvise(MADV_HUGEPAGE) fails with EINVAL;
//   map   that, and a private anonymous read-write mapping of 4 MiB fails with ENOMEM.
// Every other call goes through. The refusals are tried before the program is started,
// and status 125 says that they could not be set up.
// usage: hugepage_refused_testsupport hint|map PROGRAM [ARG...]
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr unsigned kMapLength = 4u << 20;

// The low and high 32-bit halves of a call's argument (x86-64 is little-endian).
constexpr unsigned arg_low(int i)
{
  return offsetof(seccomp_data, args) + 8 * i;
}
constexpr unsigned arg_high(int i)
{
  return arg_low(i) + 4;
}

int install(bool refuse_map)
{
  const unsigned allow = SECCOMP_RET_ALLOW;
  const unsigned einval = SECCOMP_RET_ERRNO | EINVAL;
  const unsigned enomem = SECCOMP_RET_ERRNO | ENOMEM;
  const unsigned nomap = refuse_map ? static_cast<unsigned>(__NR_mmap) : ~0u;
  sock_filter prog[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, allow),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_madvise, 0, 3),
      // madvise: refuse the huge-page hint only
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arg_low(2)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, MADV_HUGEPAGE, 0, 11),
      BPF_STMT(BPF_RET | BPF_K, einval),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nomap, 0, 9),
      // mmap: refuse a private anonymous read-write mapping of kMapLength bytes
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arg_low(1)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kMapLength, 0, 7),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arg_high(1)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 5),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arg_low(2)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, PROT_READ | PROT_WRITE, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arg_low(3)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, MAP_PRIVATE | MAP_ANONYMOUS, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, enomem),
      BPF_STMT(BPF_RET | BPF_K, allow),
  };
  sock_fprog fprog = {static_cast<unsigned short>(sizeof prog / sizeof prog[0]), prog};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
    return -1;
  return static_cast<int>(syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &fprog));
}

// The refusals are in force: the hint fails, and so does the large mapping in map mode.
bool refusals_hold(bool refuse_map)
{
  void *p = mmap(nullptr, kMapLength, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (refuse_map)
    return p == MAP_FAILED && errno == ENOMEM;
  if (p == MAP_FAILED)
    return false;
  const bool refused = madvise(p, kMapLength, MADV_HUGEPAGE) != 0 && errno == EINVAL;
  munmap(p, kMapLength);
  return refused;
}

}  // namespace

int main(int argc, char **argv)
{
  if (argc < 3 || (strcmp(argv[1], "hint") != 0 && strcmp(argv[1], "map") != 0)) {
    fprintf(stderr, "usage: %s hint|map PROGRAM [ARG...]\n", argc > 0 ? argv[0] : "");
    return 125;
  }
  const bool refuse_map = strcmp(argv[1], "map") == 0;
  if (install(refuse_map) != 0 || !refusals_hold(refuse_map)) {
    perror("hugepage_refused_testsupport");
    return 125;
  }
  execv(argv[2], argv + 2);
  perror("hugepage_refused_testsupport: execv");
  return 125;
}
