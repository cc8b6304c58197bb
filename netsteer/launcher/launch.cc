// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
#include "launch.h"

#include <cerrno>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "launch_token.h"

const char *launch_name()
{
  return LAUNCH_NAME;
}

void launch_token(pid_t pid, char *out)
{
  // Decimal by hand: snprintf is not safe to call in a forked child.
  char digits[LAUNCH_TOKEN_ROOM];
  int n = 0;
  unsigned long rest = static_cast<unsigned long>(pid);
  do {
    digits[n++] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  int len = 0;
  while (n > 0)
    out[len++] = digits[--n];
  out[len] = '\0';
  token_scramble(out);
}

int launch_helper(const char *helper, const char *const *args)
{
  // Everything the child needs is made before the fork; the child only fills
  // in its token and executes the helper.
  char token[LAUNCH_TOKEN_ROOM] = {};
  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(LAUNCH_NAME));
  argv.push_back(token);
  for (const char *const *arg = args; *arg != nullptr; ++arg)
    argv.push_back(const_cast<char *>(*arg));
  argv.push_back(nullptr);

  pid_t child = fork();
  if (child < 0)
    return -1;
  if (child == 0) {
    launch_token(getpid(), token);
    execv(helper, argv.data());
    _exit(127);
  }
  int wstatus = 0;
  while (waitpid(child, &wstatus, 0) < 0) {
    if (errno != EINTR)
      return -1;
  }
  if (WIFSIGNALED(wstatus))
    return 128 + WTERMSIG(wstatus);
  return WEXITSTATUS(wstatus);
}
