// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
// Test helper, preloaded into the interpreter that runs the FileMeta tests: interposes the
// extended-attribute calls and, once armed, changes what one of them does, so that races
// and interrupted calls happen on cue.
//
// A test arms it by setting FILEMETA_FAULT; the next extended-attribute call reads the
// variable, takes it out of the environment and arms one fault, or several in a row
// separated by ';' (each one waits until the one before it has fired):
//
//     CALL:SKIP:ACTION[;CALL:SKIP:ACTION...]
//
//   CALL    listxattr0, getxattr0 (a size probe: size 0), listxattr, getxattr (size > 0),
//           setxattr or removexattr
//   SKIP    how many matching calls to let through before the fault
//   ACTION  errno=N       fail with error number N without asking the kernel
//           errno=N/S     the same, after sending signal S to the process
//           size=N        answer that N bytes are needed without asking the kernel
//           add=K         first add K attributes that lengthen the name list by 100 bytes each
//           drop=NAME     first remove attribute NAME from the file
//           after-drop=NAME  make the call, then remove attribute NAME from the file
//           grow=N        first set the attribute this call asks for to N bytes of 'G'
//
// A plan that is none of these (for instance "off") disarms, and so do the plans after it.
// Once a fault has fired it is disarmed and the next one in the row is armed.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dlfcn.h>
#include <string>
#include <sys/types.h>
#include <sys/xattr.h>

namespace {

struct armed_fault {
  std::string call, action, arg;
  long skip = 0;
};

// The faults still to fire, the armed one first, and the one that fired last.
std::deque<armed_fault> pending;
armed_fault fault;

template <typename Fn>
Fn real(const char *symbol)
{
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, symbol));
}

using listxattr_fn = ssize_t (*)(const char *, char *, size_t);
using getxattr_fn = ssize_t (*)(const char *, const char *, void *, size_t);
using setxattr_fn = int (*)(const char *, const char *, const void *, size_t, int);
using removexattr_fn = int (*)(const char *, const char *);

// Parses one CALL:SKIP:ACTION plan into *out. Returns false for anything else.
bool parse_plan(const std::string &text, armed_fault *out)
{
  const size_t first = text.find(':');
  const size_t second = first == std::string::npos ? first : text.find(':', first + 1);
  if (second == std::string::npos)
    return false;
  const std::string action = text.substr(second + 1);
  const size_t eq = action.find('=');
  if (eq == std::string::npos)
    return false;
  out->call = text.substr(0, first);
  out->skip = std::strtol(text.c_str() + first + 1, nullptr, 10);
  out->action = action.substr(0, eq);
  out->arg = action.substr(eq + 1);
  return true;
}

void arm_from_environment()
{
  const char *plan = getenv("FILEMETA_FAULT");
  if (plan == nullptr)
    return;
  const std::string text(plan);
  unsetenv("FILEMETA_FAULT");
  pending.clear();
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find(';', start);
    if (end == std::string::npos)
      end = text.size();
    armed_fault one;
    if (!parse_plan(text.substr(start, end - start), &one))
      break;
    pending.push_back(one);
    start = end + 1;
  }
}

// Whether this call is the one the armed fault is for; when it is, the fault moves to
// `fault` and the next one in the row is armed.
bool fault_fires(const char *call)
{
  arm_from_environment();
  if (pending.empty() || pending.front().call != call)
    return false;
  if (pending.front().skip-- > 0)
    return false;
  fault = pending.front();
  pending.pop_front();
  return true;
}

void add_names(const char *path, long count)
{
  for (long i = 0; i < count; ++i) {
    // 99 characters and the NUL that ends each name in the list
    char name[100];
    std::snprintf(name, sizeof name, "user.added%02ld_", i);
    std::memset(name + std::strlen(name), 'a', sizeof name - 1 - std::strlen(name));
    name[sizeof name - 1] = '\0';
    real<setxattr_fn>("setxattr")(path, name, "x", 1, 0);
  }
}

// Carries out the fired fault around the real call do_call. name is the attribute the call
// is about, or null.
template <typename Call>
long act(const char *path, const char *name, Call do_call)
{
  const char *arg = fault.arg.c_str();
  if (fault.action == "errno") {
    const char *slash = std::strchr(arg, '/');
    if (slash != nullptr)
      raise(std::atoi(slash + 1));
    errno = std::atoi(arg);
    return -1;
  }
  if (fault.action == "size")
    return std::strtol(arg, nullptr, 10);
  if (fault.action == "add")
    add_names(path, std::strtol(arg, nullptr, 10));
  else if (fault.action == "drop")
    real<removexattr_fn>("removexattr")(path, arg);
  else if (fault.action == "grow" && name != nullptr) {
    const std::string value(std::strtoul(arg, nullptr, 10), 'G');
    real<setxattr_fn>("setxattr")(path, name, value.data(), value.size(), 0);
  }
  const long status = do_call();
  if (fault.action == "after-drop") {
    const int err = errno;
    real<removexattr_fn>("removexattr")(path, arg);
    errno = err;
  }
  return status;
}

}  // namespace

extern "C" ssize_t listxattr(const char *path, char *list, size_t size)
{
  auto call = [&] { return real<listxattr_fn>("listxattr")(path, list, size); };
  return fault_fires(size == 0 ? "listxattr0" : "listxattr") ? act(path, nullptr, call) : call();
}

extern "C" ssize_t getxattr(const char *path, const char *name, void *value, size_t size)
{
  auto call = [&] { return real<getxattr_fn>("getxattr")(path, name, value, size); };
  return fault_fires(size == 0 ? "getxattr0" : "getxattr") ? act(path, name, call) : call();
}

extern "C" int setxattr(const char *path, const char *name, const void *value, size_t size, int flags)
{
  auto call = [&] { return real<setxattr_fn>("setxattr")(path, name, value, size, flags); };
  return fault_fires("setxattr") ? static_cast<int>(act(path, name, call)) : call();
}

extern "C" int removexattr(const char *path, const char *name)
{
  auto call = [&] { return real<removexattr_fn>("removexattr")(path, name); };
  return fault_fires("removexattr") ? static_cast<int>(act(path, name, call)) : call();
}
