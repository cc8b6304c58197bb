#!/bin/sh
# SPDX-FileCopyrightText: 2026 Halvorn tools team
# SPDX-License-Identifier: Apache-2.0
# The C and C++ sources as .clang-format at the top of the tree lays them out. To put a
# file in that form: clang-format -i FILE (Debian's clang-format, the one this check runs).
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root" || exit 1
for tool in clang-format git; do
  if ! command -v $tool >/dev/null 2>&1; then
    echo "skipped: no $tool (Debian package $tool)"
    exit 77
  fi
done
# The tracked sources only: a build folder or an unpacked package holds others.
# shellcheck source=../git-tree.sh
. "$root/scripts/git-tree.sh"
trust_tree "$root"
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "skipped: $root is not a git checkout, so there is no list of the tree's own sources"
  exit 77
fi
files=$(git ls-files '*.c' '*.cc' '*.h') || exit 1
# shellcheck disable=SC2086 # one word a file name: the tree has no blanks in them
clang-format --dry-run --Werror $files
