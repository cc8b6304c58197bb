#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Halvorn tools team
# SPDX-License-Identifier: Apache-2.0
# piuparts, as Debian runs it before a package may migrate, on the packages that
# reproducible_test.sh built, against the Debian 12 archive of this machine's apt
# configuration (scripts/apt-archive): installed with their dependencies into a fresh
# chroot, purged, and nothing may be left or broken.
#   - halvorn-netsteer, halvorn-tools and python3-filemeta together, on plain Debian 12;
#   - python-filemeta with the Debian 11 suite of the same archive as a further source,
#     pinned at priority 100 as scripts/deps/python2.setup pins it, for python2.7;
#   - with HALVORN_PREVIOUS_DEBS=DIR, a folder of packages of an earlier build, each run
#     also upgrades from those to these.
# The two runs go side by side. Their chroots start from one base tarball of Debian 12
# minbase, made with mmdebstrap once and kept in /var/cache/halvorn-piuparts (made again
# after a week, or when the archive changes).
# Needs root, piuparts and mmdebstrap, and the archive within reach: reports itself
# skipped (77) otherwise.
# usage: piuparts_test.sh DEBS_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
debs=$1
export LC_ALL=C.UTF-8
skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }

[ "$(id -u)" -eq 0 ] || skip "piuparts needs root (chroots)"
for tool in piuparts mmdebstrap; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (as root: scripts/bootstrap --check)"
done
shopt -s nullglob
all=("$debs"/*.deb)
[ "${#all[@]}" -gt 0 ] || skip "no packages in $debs (packaging_debs builds them)"
found=$("$here/../scripts/apt-archive") || skip "no Debian archive in this machine's apt configuration"
read -r uri signed <<<"$found"
# Within reach: its Debian 12 release file can be read.
/usr/bin/python3 - "$uri" <<'PY' || skip "the archive $uri cannot be reached"
import sys, urllib.request
urllib.request.urlopen(sys.argv[1].rstrip("/") + "/dists/bookworm/Release", timeout=20).read(1)
PY

debian12=() python2=()
for deb in "${all[@]}"; do
  case $(dpkg-deb -f "$deb" Package) in
    *-dbgsym) ;;
    python-filemeta) python2+=("$deb") ;;
    *) debian12+=("$deb") ;;
  esac
done

# One run of this test at a time: the base tarball is shared.
cache=/var/cache/halvorn-piuparts
mkdir -p "$cache"
exec 9>"$cache/lock"
flock 9
base=$cache/bookworm-minbase.tar.gz
keyring=()
if [ "$signed" != - ]; then keyring=(--keyring="$signed"); fi
if [ ! -f "$base" ] || [ "$(cat "$base.archive" 2>/dev/null)" != "$uri" ] \
   || [ -n "$(find "$base" -mtime +6)" ]; then
  echo "making the base tarball $base from $uri"
  rm -rf "$base" "$base.archive" "$cache/new.tar.gz"
  # mmdebstrap takes the tarball's format from the name's ending
  mmdebstrap --quiet --variant=minbase "${keyring[@]}" bookworm "$cache/new.tar.gz" "deb $uri bookworm main" \
    >"$cache/mmdebstrap.log" 2>&1 || { cat "$cache/mmdebstrap.log"; fail "mmdebstrap"; }
  mv "$cache/new.tar.gz" "$base"
  echo "$uri" >"$base.archive"
fi

work=$(mktemp -d /tmp/halvorn-piuparts.XXXXXX)
trap 'rm -rf "$work"' EXIT
common=(--basetgz="$base" --distribution=bookworm --mirror="$uri main" --tmpdir="$work")
previous() {  # NAME: the piuparts arguments for the upgrade from HALVORN_PREVIOUS_DEBS
  if [ -z "${HALVORN_PREVIOUS_DEBS:-}" ]; then
    echo --no-upgrade-test
    return
  fi
  # The earlier build as a repository, one copy for each run (piuparts fails a run when a
  # process of the other one reads a file of its chroot), from which piuparts installs
  # before it upgrades to these.
  local repo=$work/previous-$1
  mkdir "$repo"
  cp "$HALVORN_PREVIOUS_DEBS"/*.deb "$repo/"
  (cd "$repo" && dpkg-scanpackages --multiversion . >Packages 2>/dev/null)
  echo "--bindmount=$repo"
  echo "--extra-repo=deb [trusted=yes] file://$repo ./"
}
# Python 2.7 from the Debian 11 suite, pinned low, as bootstrap sets it up.
mkdir "$work/scripts-py2"
cat >"$work/scripts-py2/post_chroot_unpack_halvorn_bullseye_pin" <<'PIN'
#!/bin/sh
printf 'Package: *\nPin: release n=bullseye\nPin-Priority: 100\n' >/etc/apt/preferences.d/halvorn-bullseye
PIN
chmod 755 "$work/scripts-py2/post_chroot_unpack_halvorn_bullseye_pin"

run() {  # NAME PIUPARTS-ARGUMENT...
  local name=$1; shift
  local upgrade
  mapfile -t upgrade < <(previous "$name")
  piuparts "${common[@]}" "${upgrade[@]}" "$@" >"$work/$name.log" 2>&1
}
pids=() names=()
run debian12 "${debian12[@]}" & pids+=($!); names+=(debian12)
if [ "${#python2[@]}" -gt 0 ]; then
  run python2 --extra-repo="deb $uri bullseye main" --scriptsdir="$work/scripts-py2" "${python2[@]}" &
  pids+=($!); names+=(python2)
fi
failed=0
for i in "${!pids[@]}"; do
  name=${names[$i]}
  status=0
  wait "${pids[$i]}" || status=$?
  if [ "$name" = debian12 ]; then what="${debian12[*]##*/} on Debian 12"; else what="${python2[*]##*/} on Debian 12 with the Debian 11 suite"; fi
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$work/$name.log"
    echo "FAIL: piuparts $what (status $status)"; failed=1
    continue
  fi
  echo "piuparts $what:"
  grep -E 'INFO: (PASS|FAIL)' "$work/$name.log" | sed 's/^[0-9.ms]* INFO: /  /'
done
[ "$failed" -eq 0 ] || exit 1
echo "ok: piuparts passes every package"
