// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
#include "netsteer_testsupport.h"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "launch.h"

namespace fs = std::filesystem;

std::string token_for(long pid)
{
  char token[LAUNCH_TOKEN_ROOM];
  launch_token(static_cast<pid_t>(pid), token);
  return token;
}

ProgramResult launch(const std::string &launcher, const std::string &helper,
                     const std::vector<std::string> &args, bool as_nobody,
                     const std::vector<std::string> &env, const std::string &groups)
{
  std::vector<std::string> argv;
  std::string path = launcher;
  // Only root can switch users: the launcher then runs as the argument to setpriv, after its
  // options. Otherwise it is started directly as the calling user.
  if (as_nobody && geteuid() == 0) {
    path = "/usr/bin/setpriv";
    argv = {"setpriv", "--reuid=65534", "--regid=65534",
            groups.empty() ? "--clear-groups" : "--groups=" + groups};
  }
  argv.push_back(launcher);
  argv.push_back(helper);
  argv.insert(argv.end(), args.begin(), args.end());
  RunOptions opts;
  opts.env_add = env;
  return run_program(path, argv, opts);
}

std::string shell(const std::string &command, int *status)
{
  // PATH is set inside the command line itself, so commands such as ip are found whatever PATH the
  // test inherited.
  ProgramResult r =
      run_program("/bin/sh", {"sh", "-c", "PATH=/usr/sbin:/usr/bin:/sbin:/bin; export PATH; " + command});
  if (status != nullptr)
    *status = r.status;
  // Standard output comes first, then standard error, with no interleaving between them.
  return r.out + r.err;
}
