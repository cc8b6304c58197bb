// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
#include "run_program.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// Reads both output pipes and feeds the child's input in one poll loop until all three are closed.
// A child that fills its output pipe before it has read all its input then cannot stall the test.
void drain(int fds[2], std::string *sinks[2], int in_fd, const std::string &input)
{
  size_t written = 0;
  bool open_out[2] = {true, true};
  while (open_out[0] || open_out[1] || in_fd >= 0) {
    pollfd p[3];
    int n = 0;
    int which[3];
    for (int i = 0; i < 2; i++) {
      if (open_out[i]) {
        p[n] = {fds[i], POLLIN, 0};
        which[n++] = i;
      }
    }
    if (in_fd >= 0) {
      p[n] = {in_fd, POLLOUT, 0};
      which[n++] = 2;
    }
    if (poll(p, n, -1) < 0) {
      if (errno == EINTR)
        continue;
      break;
    }
    for (int k = 0; k < n; k++) {
      if (!p[k].revents)
        continue;
      if (which[k] == 2) {
        ssize_t w = written < input.size() ? write(in_fd, input.data() + written, input.size() - written) : 0;
        if (w > 0)
          written += static_cast<size_t>(w);
        // Closing on a write error, or once every byte is sent, gives the child end of file on its
        // standard input.
        if (w <= 0 || written == input.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      char buf[65536];
      ssize_t r = read(fds[which[k]], buf, sizeof buf);
      if (r > 0) {
        sinks[which[k]]->append(buf, static_cast<size_t>(r));
      } else if (r == 0 || errno != EINTR) {
        close(fds[which[k]]);
        open_out[which[k]] = false;
      }
    }
  }
}

}  // namespace

ProgramResult run_program(const std::string &path, const std::vector<std::string> &argv,
                          const RunOptions &opts)
{
  ProgramResult res;
  int out[2], err[2], in[2];
  if (pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC) || pipe2(in, O_CLOEXEC))
    return res;

  std::vector<char *> args;
  // With no_argv the child gets an argument vector holding only the terminating null.
  if (!opts.no_argv)
    for (const auto &a : argv)
      args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char *> envp;
  for (char **e = environ; *e; e++)
    envp.push_back(*e);
  // The added entries follow the whole inherited environment.
  for (const auto &e : opts.env_add)
    envp.push_back(const_cast<char *>(e.c_str()));
  envp.push_back(nullptr);

  // A child that writes to a pipe we already closed must not kill the test.
  signal(SIGPIPE, SIG_IGN);
  pid_t pid = fork();
  if (pid < 0)
    return res;
  if (pid == 0) {
    // An ignored SIGPIPE would outlive execve, so the child gets the default back first.
    signal(SIGPIPE, SIG_DFL);
    // The copies made by dup2 lack O_CLOEXEC, so they survive execve while the original pipe ends
    // close.
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    if (!opts.cwd.empty() && chdir(opts.cwd.c_str()) != 0)
      _exit(126);
    execve(path.c_str(), args.data(), envp.data());
    // Standard error is already the err pipe, so this message lands in res.err, and the status is
    // 127.
    dprintf(2, "exec %s: %s\n", path.c_str(), strerror(errno));
    _exit(127);
  }
  // The parent drops the child's ends so that its reads see end of file once the child closes its
  // copies.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  int fds[2] = {out[0], err[0]};
  std::string *sinks[2] = {&res.out, &res.err};
  // Without input, the child's standard input is at end of file at once.
  if (opts.input.empty()) {
    close(in[1]);
    drain(fds, sinks, -1, opts.input);
  } else {
    drain(fds, sinks, in[1], opts.input);
  }
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  // Only one of status and signal is filled in.
  if (WIFEXITED(wstatus))
    res.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus))
    res.signal = WTERMSIG(wstatus);
  return res;
}
