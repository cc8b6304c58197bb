#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Halvorn tools team
# SPDX-License-Identifier: Apache-2.0
# Every ELF file that the packages install (the -dbgsym ones aside) passes Debian's
# hardening-check: position-independent, stack protector, fortified C library calls,
# read-only relocations and immediate binding. Fortify may be "unknown" only in a file
# without a call that could be fortified; hardening-check itself tells that apart from
# "no". Control-flow protection is not asked for: Debian 12's C library start files carry
# no IBT/SHSTK note, so no program linked on Debian 12 can have it.
# usage: hardening_test.sh DEBS_DIR
set -euo pipefail
debs=$1
export LC_ALL=C

if ! command -v hardening-check >/dev/null; then
  echo "SKIP: hardening-check (devscripts) is not installed (as root: scripts/bootstrap --check)"
  exit 77
fi
shopt -s nullglob
all=("$debs"/*.deb)
[ "${#all[@]}" -gt 0 ] || { echo "SKIP: no packages in $debs (packaging_debs builds them)"; exit 77; }
work=$(mktemp -d /tmp/halvorn-hardening.XXXXXX)
trap 'rm -rf "$work"' EXIT

checked=0 failed=0
for deb in "${all[@]}"; do
  [[ "$(dpkg-deb -f "$deb" Package)" == *-dbgsym ]] && continue
  root=$work/$(basename "$deb" .deb)
  dpkg-deb -x "$deb" "$root"
  while IFS= read -r -d '' f; do
    [ "$(head -c 4 "$f" | od -An -tx1 | tr -d ' \n')" == 7f454c46 ] || continue
    checked=$((checked + 1))
    if ! out=$(hardening-check --nocfprotection "$f" 2>&1); then
      echo "FAIL: $(basename "$deb"): ${f#"$root"}"; echo "$out"; failed=1
      continue
    fi
    echo "ok: $(basename "$deb"): ${f#"$root"}: $(grep 'Fortify' <<<"$out" | sed 's/^ *//')"
  done < <(find "$root" -type f -print0 | sort -z)
done
[ "$checked" -gt 0 ] || { echo "FAIL: no ELF file in the packages"; exit 1; }
[ "$failed" -eq 0 ] || exit 1
echo "ok: hardening-check passes on all $checked ELF files of the packages"
