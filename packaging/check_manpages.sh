#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Halvorn tools team
# SPDX-License-Identifier: Apache-2.0
# Renders each manual page the way man(1) does and fails on any warning or error.
# netsteer(8) must also keep the launch name to itself: the page must never print it.
# usage: check_manpages.sh BUILD_ENV PAGE...
set -euo pipefail
export LC_ALL=C.UTF-8 MANWIDTH=80
env_file=$1; shift
NETSTEER_LAUNCH=""
# shellcheck disable=SC1090
. "$env_file"

if ! command -v man >/dev/null || ! command -v groff >/dev/null; then
  echo "SKIP: man or groff is missing (scripts/bootstrap --check installs man-db and groff-base)"
  exit 77
fi

failed=0
for page in "$@"; do
  if [ ! -f "$page" ]; then
    echo "FAIL: $page: missing"; failed=1; continue
  fi
  # -ww: every warning groff knows; -z: parse, typeset, print nothing.
  out=$(groff -man -ww -z -t "$page" 2>&1) || { echo "FAIL: groff on $page"; failed=1; }
  if [ -n "$out" ]; then echo "FAIL: groff warns on $page:"; echo "$out"; failed=1; fi
  # man's own pipeline (preprocessors named in the page, line breaking at 80 columns).
  out=$(man --warnings=all -l "$page" 2>&1 >/dev/null) \
    || { echo "FAIL: man -l $page"; failed=1; }
  if [ -n "$out" ]; then echo "FAIL: man -l warns on $page:"; echo "$out"; failed=1; fi
  text=$(man -l "$page" 2>/dev/null | col -bx)
  if [ -z "$text" ]; then echo "FAIL: $page renders to nothing"; failed=1; fi
  for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" EXAMPLES; do
    if ! grep -qx "$section" <<<"$text"; then echo "FAIL: $page has no $section section"; failed=1; fi
  done
  # A line wider than the terminal means a table or example that does not fit.
  while IFS= read -r line; do
    if [ "${#line}" -gt 80 ]; then echo "FAIL: $page renders a line wider than 80 columns: $line"; failed=1; fi
  done < <(printf '%s\n' "$text")
  case $page in
    *netsteer.8)
      if [ -n "$NETSTEER_LAUNCH" ]; then
        name=$("$NETSTEER_LAUNCH" --launch-name)
        if [ -z "$name" ]; then echo "FAIL: netsteer-launch --launch-name printed nothing"; failed=1
        elif grep -qF -- "$name" "$page" || grep -qF -- "$name" <<<"$text"; then
          echo "FAIL: $page shows the launch name"; failed=1
        fi
      fi ;;
  esac
done
if [ "$failed" -ne 0 ]; then exit 1; fi
echo "manual pages render cleanly: $*"
