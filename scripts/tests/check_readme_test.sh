#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Halvorn tools team
# SPDX-License-Identifier: Apache-2.0
# scripts/check-readme on small READMEs of its own: what it passes, what it fails with the
# command and both outputs, and that a block it cannot run makes it skip (77), not pass.
set -uo pipefail
tool=$(cd "$(dirname "$0")/.." && pwd)/check-readme
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/build/filemeta/py3"
failed=0
expect() { # expect STATUS TEXT README-BODY [--netns]: runs the checker, wants both
  local want=$1 text=$2 body=$3 flag=${4:-}
  printf '%s\n' "$body" > "$scratch/README.md"
  out=$("$tool" $flag "$scratch/build" "$scratch/README.md" 2>&1)
  status=$?
  if [ "$status" -ne "$want" ] || ! grep -qF -- "$text" <<<"$out"; then
    echo "FAIL: wanted status $want and \"$text\", got $status:"; echo "$out"; failed=1
  fi
}
fence='```'

# A session that holds: "..." for any text, blanks at a line's end, a continued command,
# setup, the installed path standing for the build's, and a Python session.
expect 0 "2 README example(s) run, 0 failed" "$(cat <<X
<!-- check: setup: printf 'x\n' > given; as: /usr/bin/made-up=cat -->
${fence}console
\$ /usr/bin/made-up given; echo \\
    done; printf 'a   \n'
x
done
a
\$ seq 5
1
...
5
${fence}

${fence}pycon
>>> print("pid", 4242)
pid ...
${fence}

${fence}sh
make demo   # not run
${fence}
X
)"

# Wrong output fails and names the command; so do a broken sh block, a dead link and a
# block missing from the manual page it names.
printf '.SH EXAMPLES\n.EX\n$ echo one\none\n.EE\n' > "$scratch/page.1"
expect 1 "$(printf -- '--- printed:\n2')" "$(printf '%s\n' "${fence}console" '$ echo 2' '1' "$fence")"
expect 1 "unexpected EOF" "$(printf '%s\n' "${fence}sh" 'echo "open' "$fence")"
expect 1 "link to a file that is not there: nowhere.md" "[more](nowhere.md)"
expect 1 "not among the EXAMPLES of page.1" "$(printf '%s\n' '<!-- check: man: page.1 -->' "${fence}console" '$ echo two' 'two' "$fence")"

# No paragraph of text runs over 90 words: a list item counts as one, a code block as none.
words() { seq -f 'w%g' "$1" | paste -sd ' '; }
expect 1 "README line 3: a paragraph of 91 words (at most 90)" "$(printf '%s\n' '# T' '' "$(words 45)" "$(words 46)")"
expect 77 "0 README example(s) run, 0 failed" "$(printf '%s\n' "$(words 90)" "- $(words 89)" "- $(words 89)" \
  "${fence}" "$(words 200)" "${fence}")"

# A block that needs a command this machine lacks is skipped, with the command named.
expect 77 "no-such-command-here not installed" "$(printf '%s\n' '<!-- check: needs: sh, no-such-command-here -->' "${fence}console" '$ echo x' 'x' "$fence")"

# A namespace block: left out of the plain run, skipped (77) with its reason when not root.
ns="$(printf '%s\n' '<!-- check: netns -->' "${fence}console" '$ ip -o link show | wc -l' '1' "$fence")"
expect 77 "has no example of this kind" "$ns"
if [ "$(id -u)" -ne 0 ]; then
  expect 77 "needs root" "$ns" --netns
elif unshare -n true 2>/dev/null; then
  expect 0 "1 README example(s) run in a private network namespace, 0 failed" "$ns" --netns
fi
exit $failed
