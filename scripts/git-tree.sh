# SPDX-FileCopyrightText: 2026 Halvorn tools team
# SPDX-License-Identifier: Apache-2.0
# Sourced by the scripts and tests that ask git for the tree's own files.

# trust_tree TOP: git, in this shell and what it starts, reads the checkout TOP whoever
# owns it. As root in a clone of another user (sudo make check in one's own clone) git
# refuses such a tree ("detected dubious ownership"), lest root run what the owner put in
# its git configuration; root runs the owner's Makefile and scripts there already, so this
# hands the owner nothing new. It is git's command-line setting (GIT_CONFIG_COUNT), which
# programs that run git themselves (reuse) get as well; no file is written.
trust_tree() {
  n=${GIT_CONFIG_COUNT:-0}
  export "GIT_CONFIG_KEY_$n=safe.directory"
  export "GIT_CONFIG_VALUE_$n=$(cd "$1" && pwd -P)"
  export GIT_CONFIG_COUNT=$((n + 1))
}
