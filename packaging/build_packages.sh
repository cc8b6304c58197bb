#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Halvorn tools team
# SPDX-License-Identifier: Apache-2.0
# Builds the Debian packages of this checkout with dpkg-buildpackage -us -uc -b and leaves
# them, with their .buildinfo and .changes, in OUT_DIR. The build runs in a copy of the
# tree made in OUT_DIR (the files git tracks or would track, changes not yet committed
# included), which goes again after the build. A build that fails leaves nothing in
# OUT_DIR: no copy, no package, and no OUT_DIR at all when the build made it.
#
# usage: build_packages.sh OUT_DIR
#        build_packages.sh --source OUT_DIR   the source package instead (dpkg-source -b):
#                                    its .dsc and .tar.xz
#        build_packages.sh --check   for the package tests: names the build dependencies
#                                    that are missing and, when one is, says SKIP and
#                                    exits 77
#   DEB_BUILD_OPTIONS, DEB_BUILD_PROFILES  as for dpkg-buildpackage (nocheck: no tests)
#   CMAKE_ARGS                             more CMake settings for the build
#   JOBS                                   parallel jobs (default: as many as processors)
# Without python2.7 and python2.7-dev, the profile pkg.halvorn-tools.nopython2 leaves out
# python-filemeta and the other packages are built.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source=0
if [ "${1:-}" = --source ]; then source=1; shift; fi
[ $# -eq 1 ] || { echo "usage: build_packages.sh [--source] OUT_DIR | --check" >&2; exit 2; }

# shellcheck source=../scripts/installed.sh
. "$top/scripts/installed.sh"

profiles=${DEB_BUILD_PROFILES:-}
if ! installed python2.7 || ! installed python2.7-dev; then
  [ "$1" = --check ] || echo "build_packages: python2.7 or python2.7-dev is not installed: python-filemeta is left out"
  profiles="${profiles:+$profiles }pkg.halvorn-tools.nopython2"
fi

# Without the tests, nothing that only the tests need.
if [[ " ${DEB_BUILD_OPTIONS:-} " == *" nocheck "* && " $profiles " != *" nocheck "* ]]; then
  profiles="${profiles:+$profiles }nocheck"
fi

if [ "$1" = --check ]; then
  command -v dpkg-checkbuilddeps >/dev/null || { echo "SKIP: dpkg-dev is not installed (as root: scripts/bootstrap --check)"; exit 77; }
  cd "$top"
  if ! dpkg-checkbuilddeps -P "${profiles// /,}" 2>&1; then
    echo "SKIP: the package build dependencies are missing (as root: scripts/bootstrap --check)"
    exit 77
  fi
  exit 0
fi

made_out=0
[ -d "$1" ] || made_out=1
mkdir -p "$1"
out=$(cd "$1" && pwd)
src=$out/halvorn-tools
# What this build makes in OUT_DIR; a failed build takes it all away again.
products() { rm -f "$out"/*.deb "$out"/*.changes "$out"/*.buildinfo "$out"/*.dsc "$out"/*.tar.xz; }
finish() {
  local status=$?
  rm -rf "$src"
  if [ "$status" -ne 0 ]; then
    products
    if [ "$made_out" -eq 1 ]; then rmdir "$out" 2>/dev/null || true; fi
    echo "build_packages: the build failed (status $status): nothing is left in $out" >&2
  fi
  exit "$status"
}
trap finish EXIT
trap 'exit 1' INT TERM HUP
rm -rf "$src"
products
mkdir "$src"
# shellcheck source=../scripts/git-tree.sh
. "$top/scripts/git-tree.sh"
trust_tree "$top"
if git -C "$top" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$top" && git ls-files -z --cached --others --exclude-standard \
    | tar --null --no-recursion --ignore-failed-read -T - -cf - 2>/dev/null) | tar -xf - -C "$src"
else
  tar -C "$top" --exclude=./.git --exclude=./build --exclude='./build-*' \
    --exclude="./${out#"$top"/}" -cf - . | tar -xf - -C "$src"
fi

if [ "$source" -eq 1 ]; then
  # The source package as Debian's tools make it: owners, modes and times normalised.
  (cd "$out" && dpkg-source -b halvorn-tools)
  ls -1 "$out"/*.dsc "$out"/*.tar.xz
  exit 0
fi
cd "$src"
HALVORN_CMAKE_ARGS=${CMAKE_ARGS:-} DEB_BUILD_PROFILES=$profiles \
  dpkg-buildpackage -us -uc -b -J"${JOBS:-auto}"
cd "$out"
ls -1 "$out"/*.deb
