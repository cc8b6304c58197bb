// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
// A preloaded stand-in for ioctl, for the tests of the helper. For each route
// or ARP request it appends to the file named by NETSTEER_SHIM_LOG one line
// with the request record as the kernel would get it, and one line with what
// the process holds at that moment (user and group IDs, capability sets,
// no-new-privileges, seccomp mode, the securebits, open descriptors).
// NETSTEER_SHIM_FAIL=N:ERR makes the N-th such request (from 1) fail with error
// number ERR without reaching the kernel; NETSTEER_SHIM_FAIL=filter makes the
// loading of the system-call filter fail; NETSTEER_SHIM_FAIL=socket:inet or
// socket:netlink makes every socket() of that family fail with ENOBUFS. Other
// ioctls and sockets pass through untouched.
//
// The helper's system-call filters are on by the time of its requests, so the
// shim also stands in for seccomp_load and seccomp_export_bpf: it opens the log
// and the process's status file first, and adds to the helper's rules the few
// calls it makes itself, on those descriptors only.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <net/if_arp.h>
#include <net/route.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

int requests_seen = 0;
int log_fd = -1;
int status_fd = -1;

void open_files()
{
  const char *path = getenv("NETSTEER_SHIM_LOG");
  if (log_fd < 0 && path != nullptr)
    log_fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (status_fd < 0)
    status_fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
}

struct line {
  char text[1024];
  size_t len = 0;
  void add(const char *format, ...) __attribute__((format(printf, 2, 3)))
  {
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(text + len, sizeof text - len, format, ap);
    va_end(ap);
    if (n > 0)
      len = len + static_cast<size_t>(n) < sizeof text ? len + static_cast<size_t>(n) : sizeof text - 1;
  }
};

bool all_zero(const void *p, size_t n)
{
  const unsigned char *bytes = static_cast<const unsigned char *>(p);
  for (size_t i = 0; i < n; ++i)
    if (bytes[i] != 0)
      return false;
  return true;
}

// "-" for an all-zero address, the dotted address for a proper internet socket
// address (port 0, padding zero), otherwise the raw bytes.
void add_address(line &out, const char *name, const struct sockaddr &sa)
{
  struct sockaddr_in in;
  memcpy(&in, &sa, sizeof in);
  if (all_zero(&sa, sizeof sa)) {
    out.add(" %s=-", name);
  } else if (in.sin_family == AF_INET && in.sin_port == 0 && all_zero(in.sin_zero, sizeof in.sin_zero)) {
    char text[INET_ADDRSTRLEN];
    out.add(" %s=%s", name, inet_ntop(AF_INET, &in.sin_addr, text, sizeof text));
  } else {
    out.add(" %s=raw:", name);
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(&sa);
    for (size_t i = 0; i < sizeof sa; ++i)
      out.add("%02x", bytes[i]);
  }
}

void describe_route(line &out, const char *request, const struct rtentry *given)
{
  struct rtentry rt;
  memcpy(&rt, given, sizeof rt);
  out.add("%s flags=%#x", request, static_cast<unsigned>(rt.rt_flags));
  add_address(out, "dst", rt.rt_dst);
  add_address(out, "gateway", rt.rt_gateway);
  add_address(out, "genmask", rt.rt_genmask);
  out.add(" dev=%s", rt.rt_dev == nullptr ? "-" : rt.rt_dev);
  // Everything else (metric, MTU, window, ...) must be zero.
  memset(&rt.rt_dst, 0, sizeof rt.rt_dst);
  memset(&rt.rt_gateway, 0, sizeof rt.rt_gateway);
  memset(&rt.rt_genmask, 0, sizeof rt.rt_genmask);
  rt.rt_flags = 0;
  rt.rt_dev = nullptr;
  out.add(" rest=%s\n", all_zero(&rt, sizeof rt) ? "0" : "set");
}

void describe_arp(line &out, const struct arpreq *req)
{
  out.add("SIOCSARP flags=%#x", static_cast<unsigned>(req->arp_flags));
  add_address(out, "pa", req->arp_pa);
  out.add(" ha=%u", static_cast<unsigned>(req->arp_ha.sa_family));
  for (int i = 0; i < 6; ++i)
    out.add("%c%02x", i == 0 ? '/' : ':', static_cast<unsigned char>(req->arp_ha.sa_data[i]));
  out.add("%s", all_zero(req->arp_ha.sa_data + 6, sizeof req->arp_ha.sa_data - 6) ? "" : "+");
  add_address(out, "netmask", req->arp_netmask);
  out.add(" dev=\"%.*s\"\n", static_cast<int>(sizeof req->arp_dev), req->arp_dev);
}

// The lines of /proc/self/status that tell what the process may do.
void describe_process(line &out)
{
  out.add("process");
  open_files();
  char text[4096];
  ssize_t got = status_fd >= 0 ? pread(status_fd, text, sizeof text - 1, 0) : -1;
  text[got > 0 ? got : 0] = '\0';
  const char *wanted[] = {"Uid:",    "Gid:",    "Groups:", "CapInh:",     "CapPrm:",
                          "CapEff:", "CapBnd:", "CapAmb:", "NoNewPrivs:", "Seccomp:"};
  for (char *start = text; *start != '\0';) {
    char *end = start + strcspn(start, "\n");
    bool last = *end == '\0';
    *end = '\0';
    for (const char *name : wanted) {
      size_t n = strlen(name);
      if (strncmp(start, name, n) == 0) {
        char *value = start + n;
        value += strspn(value, " \t");
        for (char *c = value; *c != '\0'; ++c)
          if (*c == '\t' || *c == ' ')
            *c = ',';
        out.add(" %.*s=%s", static_cast<int>(n - 1), name, value);
      }
    }
    start = last ? end : end + 1;
  }
  out.add(" securebits=%#x fds=", static_cast<unsigned>(prctl(PR_GET_SECUREBITS, 0, 0, 0, 0)));
  // By number; the shim's own descriptors are left out.
  const char *sep = "";
  for (int fd = 0; fd < 64; ++fd) {
    if (fd != log_fd && fd != status_fd && fcntl(fd, F_GETFD) >= 0) {
      out.add("%s%d", sep, fd);
      sep = ",";
    }
  }
  out.add("\n");
}

void record(const line &out)
{
  if (log_fd >= 0 && write(log_fd, out.text, out.len) < 0) {
    // Nothing to do: the test sees the line missing.
  }
}

// The error number the N-th request is to fail with, or 0.
int injected_error(int n)
{
  const char *plan = getenv("NETSTEER_SHIM_FAIL");
  int which = 0, err = 0;
  if (plan == nullptr || sscanf(plan, "%d:%d", &which, &err) != 2)
    return 0;
  return which == n ? err : 0;
}

// The shim's own calls, added to each of the helper's filters: reading its
// status file, writing its log, the securebits and descriptor flags it shows.
int add_own_rules(scmp_filter_ctx ctx)
{
  open_files();
  int rc = 0;
  if (status_fd >= 0)
    rc = rc ? rc
            : seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(pread64), 1,
                               SCMP_A0_64(SCMP_CMP_EQ, static_cast<scmp_datum_t>(status_fd)));
  if (log_fd >= 0)
    rc = rc ? rc
            : seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(write), 1,
                               SCMP_A0_64(SCMP_CMP_EQ, static_cast<scmp_datum_t>(log_fd)));
  rc = rc ? rc
          : seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(prctl), 1,
                             SCMP_A0_64(SCMP_CMP_EQ, PR_GET_SECUREBITS));
  rc = rc ? rc : seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(fcntl), 1, SCMP_A1_64(SCMP_CMP_EQ, F_GETFD));
  return rc;
}

}  // namespace

// The filter loaded after the fork; NETSTEER_SHIM_FAIL=filter makes it fail.
extern "C" int seccomp_load(const scmp_filter_ctx ctx)
{
  using load_fn = int (*)(const scmp_filter_ctx);
  load_fn real = reinterpret_cast<load_fn>(dlsym(RTLD_NEXT, "seccomp_load"));
  const char *plan = getenv("NETSTEER_SHIM_FAIL");
  if (real == nullptr || (plan != nullptr && strcmp(plan, "filter") == 0))
    return -ENOSYS;
  int rc = add_own_rules(ctx);
  return rc != 0 ? rc : real(ctx);
}

// The final filters, which the helper exports as programs to load later.
extern "C" int seccomp_export_bpf(const scmp_filter_ctx ctx, int fd)
{
  using export_fn = int (*)(const scmp_filter_ctx, int);
  export_fn real = reinterpret_cast<export_fn>(dlsym(RTLD_NEXT, "seccomp_export_bpf"));
  if (real == nullptr)
    return -ENOSYS;
  int rc = add_own_rules(ctx);
  return rc != 0 ? rc : real(ctx, fd);
}

extern "C" int socket(int domain, int type, int protocol)
{
  const char *plan = getenv("NETSTEER_SHIM_FAIL");
  const char *failing = domain == AF_INET ? "socket:inet" : domain == AF_NETLINK ? "socket:netlink" : nullptr;
  if (plan != nullptr && failing != nullptr && strcmp(plan, failing) == 0) {
    errno = ENOBUFS;
    return -1;
  }
  return static_cast<int>(syscall(SYS_socket, domain, type, protocol));
}

extern "C" int ioctl(int fd, unsigned long request, ...)
{
  va_list ap;
  va_start(ap, request);
  void *arg = va_arg(ap, void *);
  va_end(ap);
  if (request != SIOCADDRT && request != SIOCDELRT && request != SIOCSARP)
    return static_cast<int>(syscall(SYS_ioctl, fd, request, arg));

  int saved = errno;
  line out;
  if (request == SIOCSARP)
    describe_arp(out, static_cast<const struct arpreq *>(arg));
  else
    describe_route(out, request == SIOCADDRT ? "SIOCADDRT" : "SIOCDELRT",
                   static_cast<const struct rtentry *>(arg));
  describe_process(out);
  int err = injected_error(++requests_seen);
  if (err != 0)
    out.add("injected errno %d\n", err);
  record(out);
  if (err != 0) {
    errno = err;
    return -1;
  }
  errno = saved;
  return static_cast<int>(syscall(SYS_ioctl, fd, request, arg));
}
