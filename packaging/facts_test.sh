#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Halvorn tools team
# SPDX-License-Identifier: Apache-2.0
# Facts that more than one file must state, checked against the one place each is kept:
#   - the helper's group: NETSTEER_GROUP's default in cmake/Packaging.cmake, which
#     debian/rules, the postinst and the lifecycle test must name alike;
#   - the build dependencies: every package of debian/control's Build-Depends is in one of
#     scripts/deps/*.list (what bootstrap installs), and every library or header package
#     (-dev) that those lists give the build is in Build-Depends;
#   - the shell function installed(): only in scripts/installed.sh, which the scripts source.
# usage: facts_test.sh SOURCE_DIR
set -euo pipefail
src=$1
failed=0
bad() { echo "FAIL: $*"; failed=1; }

group=$(sed -n 's/^set(NETSTEER_GROUP "\([^"]*\)" CACHE .*/\1/p' "$src/cmake/Packaging.cmake")
[ -n "$group" ] || bad "cmake/Packaging.cmake sets no NETSTEER_GROUP default"
for copy in "debian/rules:-DNETSTEER_GROUP=" "debian/halvorn-netsteer.postinst:group=" \
            "packaging/package_test.sh:group="; do
  file=${copy%%:*} prefix=${copy#*:}
  names=$(grep -o -- "^[[:space:]]*$prefix[a-z0-9_-]*" "$src/$file" | sed "s/.*$prefix//" | sort -u)
  [ "$names" = "$group" ] || bad "$file names the group '$names', cmake/Packaging.cmake '$group'"
done
[ "$failed" -eq 1 ] || echo "ok: the group is $group everywhere"

# Build-Depends, one package name a line, without versions, architectures and profiles.
sed -n '/^Build-Depends:/,/^[A-Z]/p' "$src/debian/control" | sed '$d' | sed 's/^Build-Depends://' |
  tr ',' '\n' | sed 's/[(<[].*//; s/:any//; s/^[[:space:]]*//; s/[[:space:]]*$//' | grep -v '^$' |
  sed 's/^debhelper-compat$/debhelper/; s/^dh-sequence-python3$/dh-python/' | sort -u >"${TMPDIR:-/tmp}/facts.$$.control"
trap 'rm -f "${TMPDIR:-/tmp}"/facts.$$.*' EXIT
# What bootstrap installs, and what it installs for the build itself (NAME.list).
cat "$src"/scripts/deps/*.list | sed 's/#.*//' | tr -s ' \t' '\n' | grep -v '^$' | sort -u \
  >"${TMPDIR:-/tmp}/facts.$$.build"
ls "$src"/scripts/deps/*.list | grep -Ev '\.(test|package)\.list$' | xargs cat | sed 's/#.*//' |
  tr -s ' \t' '\n' | grep -v '^$' | sort -u >"${TMPDIR:-/tmp}/facts.$$.own"
missing=$(comm -23 "${TMPDIR:-/tmp}/facts.$$.control" "${TMPDIR:-/tmp}/facts.$$.build")
[ -z "$missing" ] || bad "in Build-Depends but in no scripts/deps/*.list: $(echo $missing)"
dev=$(grep -- '-dev$' "${TMPDIR:-/tmp}/facts.$$.own" || true)
undeclared=$(comm -13 "${TMPDIR:-/tmp}/facts.$$.control" <(printf '%s\n' $dev | sort -u) | grep -v '^$' || true)
[ -z "$undeclared" ] || bad "in scripts/deps/*.list for the build but not in Build-Depends: $(echo $undeclared)"
[ -n "$missing$undeclared" ] || echo "ok: Build-Depends and scripts/deps agree ($(wc -l <"${TMPDIR:-/tmp}/facts.$$.control") packages)"

copies=$(grep -rlE '^[[:space:]]*installed\(\)' "$src/scripts" "$src/packaging" | sed "s|^$src/||")
if [ "$copies" = scripts/installed.sh ]; then echo "ok: installed() is defined once"
else bad "installed() is defined in: $(echo $copies)"; fi
[ "$failed" -eq 0 ] || exit 1
