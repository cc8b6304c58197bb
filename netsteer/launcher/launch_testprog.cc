// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
// netsteer-launch: starts the netsteer helper as the copy client does, for the
// tests and the demo. Never installed.
//   netsteer-launch HELPER ARG...   exits with the helper's status
//   netsteer-launch --launch-name   prints the launch name
//   netsteer-launch --token PID     prints the launch token for PID
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launch.h"

static const char USAGE[] =
    "usage: netsteer-launch HELPER ARG...\n"
    "       netsteer-launch --launch-name\n"
    "       netsteer-launch --token PID\n";

static int usage()
{
  fputs(USAGE, stderr);
  return 125;
}

static int print_token(const char *text)
{
  char *end = nullptr;
  errno = 0;
  long pid = strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || errno != 0 || pid <= 0 || pid != static_cast<pid_t>(pid))
    return usage();
  char token[LAUNCH_TOKEN_ROOM];
  launch_token(static_cast<pid_t>(pid), token);
  printf("%s\n", token);
  return 0;
}

int main(int argc, char **argv)
{
  if (argc == 2 && strcmp(argv[1], "--launch-name") == 0) {
    printf("%s\n", launch_name());
    return 0;
  }
  if (argc == 3 && strcmp(argv[1], "--token") == 0)
    return print_token(argv[2]);
  if (argc < 2 || argv[1][0] == '-')
    return usage();
  int status = launch_helper(argv[1], argv + 2);
  if (status < 0) {
    fprintf(stderr, "netsteer-launch: cannot start %s: %s\n", argv[1], strerror(errno));
    return 126;
  }
  return status;
}
