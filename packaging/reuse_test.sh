#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Halvorn tools team
# SPDX-License-Identifier: Apache-2.0
#
# Every file of the tree states its licence and copyright (REUSE): reuse lint, Debian 12's,
# over the files git tracks or would track, must pass. Files that cannot carry a comment
# are named in .reuse/dep5.
# usage: reuse_test.sh SOURCE_DIR
set -euo pipefail
top=$1

command -v reuse >/dev/null || { echo "SKIP: reuse is not installed (as root: scripts/bootstrap --check)"; exit 77; }
command -v git >/dev/null || { echo "SKIP: git is not installed (as root: scripts/bootstrap --check)"; exit 77; }
# shellcheck source=../scripts/git-tree.sh
. "$top/scripts/git-tree.sh"
trust_tree "$top"
# Outside a git checkout reuse would read build folders and every other file lying about.
git -C "$top" rev-parse --is-inside-work-tree >/dev/null 2>&1 \
  || { echo "SKIP: $top is no git checkout: reuse lint reads the files git tracks"; exit 77; }
reuse --version | head -n 1
reuse --root "$top" lint
