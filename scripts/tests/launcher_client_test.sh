#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Halvorn tools team
# SPDX-License-Identifier: Apache-2.0
# The launcher side as netsteer(8), EXAMPLES, tells a copy client to take it: a project of
# its own adds the tree's netsteer/ folder and links netsteer_launcher, with the build's
# launch name. What that client passes (the launch name and the token for a process ID)
# must be what the build's own launcher passes, which the kernel tests prove the helper
# accepts.
# usage: launcher_client_test.sh SOURCE_DIR BUILD_DIR CMAKE
set -euo pipefail
src=$1 build=$2 cmake=$3
launcher=$build/netsteer/netsteer-launch
[ -x "$launcher" ] || { echo "FAIL: $launcher is not built"; exit 1; }
name=$(sed -n 's/^NETSTEER_LAUNCH_NAME:STRING=//p' "$build/CMakeCache.txt")
scratch=$(mktemp -d "$build/launcher-client.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

cat > "$scratch/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(copy_client CXX)
set(CMAKE_CXX_STANDARD 20)
add_subdirectory("$src/netsteer" netsteer EXCLUDE_FROM_ALL)
add_executable(client client.cc)
target_link_libraries(client PRIVATE netsteer_launcher)
CMAKE
cat > "$scratch/client.cc" <<'CXX'
#include <cstdio>
#include <cstdlib>

#include "launch.h"

int main(int argc, char **argv)
{
  char token[LAUNCH_TOKEN_ROOM];
  launch_token(argc > 1 ? atol(argv[1]) : 0, token);
  printf("%s\n%s\n", launch_name(), token);
  return 0;
}
CXX

if ! "$cmake" -S "$scratch" -B "$scratch/build" "-DNETSTEER_LAUNCH_NAME=$name" >"$scratch/log" 2>&1 ||
   ! "$cmake" --build "$scratch/build" --target client >>"$scratch/log" 2>&1; then
  cat "$scratch/log"
  echo "FAIL: a client project could not add netsteer/ and link netsteer_launcher"
  exit 1
fi
# The launch name is compared, never printed: it stays out of the test's log.
failures=0
launch_name=$("$launcher" --launch-name)
for pid in 1 4194304 31337; do
  { read -r client_name; read -r client_token; } < <("$scratch/build/client" "$pid")
  if [ "$client_name" != "$launch_name" ]; then
    echo "FAIL: the client passes another launch name than the build's launcher"
    failures=$((failures + 1))
  fi
  token=$("$launcher" --token "$pid")
  if [ "$client_token" != "$token" ]; then
    echo "FAIL: for process $pid the client passes the token '$client_token', the build's launcher '$token'"
    failures=$((failures + 1))
  fi
done
[ $failures -eq 0 ] && echo "the client's launch name and tokens are the build's"
exit $((failures > 0))
