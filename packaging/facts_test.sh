#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Halvorn tools team
# SPDX-License-Identifier: Apache-2.0
# Facts that more than one file must state, checked against the one place each is kept:
#   - the helper's group: NETSTEER_GROUP's default in cmake/Packaging.cmake, which
#     debian/rules, the postinst and the lifecycle test must name alike;
#   - the build dependencies: every package of debian/control's Build-Depends is in one of
#     scripts/deps/*.list (what bootstrap installs), and every library or header package
#     (-dev) that the build's own lists (NAME.list) give is in Build-Depends;
#   - the shell function installed(): only in scripts/installed.sh, which the scripts source;
#   - the st driver's major number: SCSI_TAPE_MAJOR, the same in every file of bench/ and
#     testsupport/ that needs it (C, C++ and Python).
# usage: facts_test.sh SOURCE_DIR
set -euo pipefail
src=$1
work=$(mktemp -d /tmp/halvorn-facts.XXXXXX)
trap 'rm -rf "$work"' EXIT
failed=0
bad() { echo "FAIL: $*"; failed=1; }
words() { tr '\n' ' ' | sed 's/ $//'; }
# names FILE...: the package names of scripts/deps lists, one a line
names() { cat "$@" | sed 's/#.*//' | tr -s ' \t' '\n' | grep -v '^$' | sort -u; }

group=$(sed -n 's/^set(NETSTEER_GROUP "\([^"]*\)" CACHE .*/\1/p' "$src/cmake/Packaging.cmake")
[ -n "$group" ] || bad "cmake/Packaging.cmake sets no NETSTEER_GROUP default"
for copy in "debian/rules:-DNETSTEER_GROUP=" "debian/halvorn-netsteer.postinst:group=" \
            "packaging/package_test.sh:group="; do
  file=${copy%%:*} prefix=${copy#*:}
  named=$(grep -o -- "^[[:space:]]*${prefix}[a-z0-9_-]*" "$src/$file" | sed "s/.*${prefix}//" | sort -u | words)
  [ "$named" = "$group" ] || bad "$file names the group '$named', cmake/Packaging.cmake '$group'"
done
[ "$failed" -eq 1 ] || echo "ok: the group is $group everywhere"

# Build-Depends, one package name a line, without versions, architectures and profiles.
sed -n '/^Build-Depends:/,/^[A-Z]/p' "$src/debian/control" | sed '$d' | sed 's/^Build-Depends://' |
  tr ',' '\n' | sed 's/[(<[].*//; s/:any//; s/^[[:space:]]*//; s/[[:space:]]*$//' | grep -v '^$' |
  sed 's/^debhelper-compat$/debhelper/; s/^dh-sequence-python3$/dh-python/' | sort -u >"$work/control"
names "$src"/scripts/deps/*.list >"$work/all"
own=()
for list in "$src"/scripts/deps/*.list; do
  case $list in *.test.list | *.package.list) ;; *) own+=("$list") ;; esac
done
names "${own[@]}" | grep -- '-dev$' >"$work/dev" || true
missing=$(comm -23 "$work/control" "$work/all" | words)
undeclared=$(comm -13 "$work/control" "$work/dev" | words)
[ -z "$missing" ] || bad "in Build-Depends but in no scripts/deps/*.list: $missing"
[ -z "$undeclared" ] || bad "in scripts/deps/*.list for the build but not in Build-Depends: $undeclared"
[ -n "$missing$undeclared" ] || echo "ok: Build-Depends and scripts/deps agree ($(wc -l <"$work/control") packages)"

copies=$(grep -rlE '^[[:space:]]*installed\(\)' "$src/scripts" "$src/packaging" | sed "s|^$src/||" | words)
if [ "$copies" = scripts/installed.sh ]; then echo "ok: installed() is defined once"
else bad "installed() is defined in: $copies"; fi
major='SCSI_TAPE_MAJOR[[:space:]]*=?[[:space:]]*[0-9]+'
values=$(grep -rhoE "$major" "$src/bench" "$src/testsupport" | grep -oE '[0-9]+$' | sort -u | words)
copies=$(grep -rlE "$major" "$src/bench" "$src/testsupport" | sed "s|^$src/||" | sort | words)
if [ "$(wc -w <<<"$values")" -eq 1 ] && [ "$(wc -w <<<"$copies")" -ge 2 ]; then
  echo "ok: SCSI_TAPE_MAJOR is $values in $copies"
else bad "SCSI_TAPE_MAJOR is '$values' in $copies"; fi
[ "$failed" -eq 0 ] || exit 1
