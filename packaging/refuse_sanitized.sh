#!/bin/sh
# SPDX-FileCopyrightText: 2026 Halvorn tools team
# SPDX-License-Identifier: Apache-2.0
# Stops a package build whose tree is sanitized (AddressSanitizer, UBSan or any other
# -fsanitize runtime): its netsteer would become set-user-ID root, and a sanitizer runtime
# takes its options, log files included, from the environment of whoever starts it.
#
# usage: refuse_sanitized.sh --cache CMakeCache.txt   HALVORN_SANITIZE, or -fsanitize= in
#                                                     any compile or link flags
#        refuse_sanitized.sh --binary FILE...         a sanitizer runtime linked in,
#                                                     shared or static
set -eu

refuse() {
  echo "refuse_sanitized: $1: a sanitizer build is never packaged (netsteer would be set-user-ID root); build without it" >&2
  exit 1
}

case "${1:-}" in
  --cache)
    cache=$2
    [ -f "$cache" ] || { echo "refuse_sanitized: $cache: missing" >&2; exit 1; }
    # CMake's false constants; anything else switches the option on.
    value=$(sed -n 's/^HALVORN_SANITIZE:[A-Z]*=//p' "$cache")
    case $(printf '%s' "$value" | tr '[:lower:]' '[:upper:]') in
      "" | 0 | OFF | NO | FALSE | N | IGNORE | NOTFOUND | *-NOTFOUND) ;;
      *) refuse "HALVORN_SANITIZE=$value" ;;
    esac
    flags=$(grep -E '^CMAKE_[A-Z_]*FLAGS[A-Z_]*:[A-Z]*=.*-fsanitize=' "$cache" || true)
    [ -z "$flags" ] || refuse "$(printf '%s' "$flags" | head -n 1)"
    ;;
  --binary)
    shift
    for file in "$@"; do
      [ -f "$file" ] || { echo "refuse_sanitized: $file: missing" >&2; exit 1; }
      if readelf -d -W "$file" | grep -Eq 'NEEDED.*\[lib(asan|ubsan|tsan|lsan|hwasan)\.so'; then
        refuse "$file links a sanitizer runtime"
      fi
      if readelf -s -W "$file" | grep -Eq ' __(asan|ubsan|tsan|msan|lsan|hwasan)_'; then
        refuse "$file holds sanitizer code"
      fi
    done
    ;;
  *)
    echo "usage: refuse_sanitized.sh --cache CMakeCache.txt | --binary FILE..." >&2
    exit 2
    ;;
esac
