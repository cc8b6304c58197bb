// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
// What the netsteer tests share: starting the helper through the launcher, and
// private copies of the programs that an ordinary user can reach.
#pragma once

#include <string>
#include <vector>

#include "run_program.h"
#include "scratch_dir.h"

// The launch token for process `pid`, as the launcher routine forms it.
std::string token_for(long pid);

// Runs `launcher` HELPER ARG..., so that the helper gets a proper launch, with
// `env` (NAME=VALUE entries) added to the environment. With `as_nobody`, the
// launcher runs as user and group nobody (through setpriv when the test runs as
// root), with the supplementary groups `groups` (a comma-separated list of
// group IDs) or none.
ProgramResult launch(const std::string &launcher, const std::string &helper,
                     const std::vector<std::string> &args, bool as_nobody = false,
                     const std::vector<std::string> &env = {}, const std::string &groups = "");

// Runs a shell command line with the system folders on PATH; returns its output.
std::string shell(const std::string &command, int *status = nullptr);
