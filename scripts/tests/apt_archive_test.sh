#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Halvorn tools team
# SPDX-License-Identifier: Apache-2.0
# scripts/apt-archive on apt configurations of each form, laid out in a scratch root.
set -euo pipefail
tool=$(cd "$(dirname "$0")/.." && pwd)/apt-archive
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

# case NAME EXPECTED   (EXPECTED "" means: nothing found, status 1); files come from put
root=
start() { root="$scratch/$1"; mkdir -p "$root/etc/apt/sources.list.d"; printf 'VERSION_CODENAME=bookworm\n' > "$root/etc/os-release"; }
put() { cat > "$root/$1"; }
expect() {
  local want=$1 got status=0
  got=$("$tool" "$root") || status=$?
  if [ -z "$want" ] && { [ $status -ne 1 ] || [ -n "$got" ]; }; then
    echo "FAIL $(basename "$root"): expected nothing and status 1, got '$got' status $status"; failures=$((failures + 1))
  elif [ -n "$want" ] && [ "$got" != "$want" ]; then
    echo "FAIL $(basename "$root"): expected '$want', got '$got' (status $status)"; failures=$((failures + 1))
  fi
}

# The installer's one-line file: comments, deb-src, security and updates before the archive.
start one-line
put etc/apt/sources.list <<'X'
# deb cdrom:[Debian GNU/Linux 12.5.0 _Bookworm_ - Official amd64 DVD Binary-1]/ bookworm main
#deb http://old.example/debian bookworm main
deb-src http://src.example/debian bookworm main
deb http://sec.example/debian-security bookworm-security main
deb http://upd.example/debian bookworm-updates main
  deb http://mirror.example/debian/ bookworm main contrib non-free-firmware
X
expect "http://mirror.example/debian/ -"

# Options in brackets, with blanks inside them and a key file to keep.
start options
put etc/apt/sources.list <<'X'
deb [ arch=amd64 signed-by=/usr/share/keyrings/mirror.gpg ] http://mirror.example/debian bookworm main # the archive
X
expect "http://mirror.example/debian /usr/share/keyrings/mirror.gpg"

# Only sources.list.d/*.list, and another release named by os-release.
start list-d
printf 'VERSION_CODENAME=trixie\n' > "$root/etc/os-release"
put etc/apt/sources.list.d/a.list <<'X'
deb [arch=amd64] http://mirror.example/debian bookworm main
X
put etc/apt/sources.list.d/b.list <<'X'
deb [arch=amd64] http://mirror.example/debian trixie main
X
expect "http://mirror.example/debian -"

# deb822: security first, a disabled stanza, a deb-src stanza, a commented field, an inline key.
start deb822
put etc/apt/sources.list <<'X'
# See /etc/apt/sources.list.d/debian.sources
X
put etc/apt/sources.list.d/debian.sources <<'X'
Types: deb
URIs: http://sec.example/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://off.example/debian
Suites: bookworm
Components: main
Enabled: no

Types: deb-src
URIs: http://src.example/debian
Suites: bookworm
Components: main

Types: deb deb-src
# URIs: http://commented.example/debian
URIs: http://mirror.example/debian http://second.example/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
X
expect "http://mirror.example/debian /usr/share/keyrings/debian-archive-keyring.gpg"

start inline-key
put etc/apt/sources.list.d/mirror.sources <<'X'
Types: deb
URIs: http://mirror.example/debian
Suites: bookworm
Components: main
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mQINBGPL0BUBEADmW5NlOGqm
 -----END PGP PUBLIC KEY BLOCK-----
X
expect "http://mirror.example/debian -"

# Nothing for the release itself.
start none
put etc/apt/sources.list <<'X'
deb http://sec.example/debian-security bookworm-security main
# deb http://mirror.example/debian bookworm main
X
expect ""

if [ $failures -ne 0 ]; then exit 1; fi
echo "apt-archive: every form read"
