#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Halvorn tools team
# SPDX-License-Identifier: Apache-2.0
# The life of the Debian packages that packaging_debs built (reproducible_test.sh --build), installed with dpkg:
#   - each package alone, used from where it landed, then purged; halvorn-tools adds no
#     set-user-ID file;
#   - all of them (the -dbgsym ones too) together; the same version again; an upgrade to a
#     newer version; an administrator's own override of the helper, kept by a second
#     upgrade; remove; purge, which leaves nothing but the group;
#   - after every install and upgrade the helper is root:halvorn 4750 (unless overridden),
#     and a member of the group can use it while nobody else can;
#   - an ordinary (not system) group named halvorn stops the installation of
#     halvorn-netsteer with addgroup's message, and the helper stays without the bit;
#   - halvorn-netsteer's postinst, watched with strace when the package is installed
#     alone: it makes the group and records the override, and no process but dpkg and
#     dpkg-statoverride opens the helper (the package build judged it; nothing reads it
#     on the node);
#   - then a root `make install` into a private folder, which must make the group itself.
# The newer versions are the same packages with a higher version number, made with
# dpkg-deb. The group is removed again when this test made it.
# Needs root (dpkg, a set-user-ID file, a network namespace): exits 77 otherwise.
# usage: package_test.sh DEBS_DIR BUILD_DIR CMAKE
set -euo pipefail
debs=$1
build=$2
cmake=$3
export LC_ALL=C.UTF-8

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: installing packages needs root"
  exit 77
fi
if ! command -v strace >/dev/null; then
  echo "SKIP: strace is not installed (as root: scripts/bootstrap --check)"
  exit 77
fi

NETSTEER_LAUNCH="" NETSTEER_GROUP="" PROGRAMS=""
# shellcheck disable=SC1091
. "$build/packaging/build.env"
group=halvorn          # the package's group, whatever this build tree's NETSTEER_GROUP
helper=/usr/sbin/netsteer

fail() { echo "FAIL: $*"; exit 1; }
# Runs a command and checks its exit status and exact standard output.
expect() {
  local want_status=$1 want_out=$2; shift 2
  local out status=0
  out=$("$@" 2>"$work/stderr") || status=$?
  [ "$status" -eq "$want_status" ] || fail "$* exited $status, not $want_status; stderr: $(cat "$work/stderr")"
  [ "$out" == "$want_out" ] || fail "$* printed [$out], not [$want_out]"
}

# One run at a time on this machine: another build's run would install over this one.
exec 9>/run/lock/halvorn-package-test.lock
flock 9

shopt -s nullglob
all_debs=("$debs"/*.deb)
if [ "${#all_debs[@]}" -eq 0 ]; then
  echo "SKIP: no packages in $debs (packaging_debs builds them)"
  exit 77
fi
names=()
for deb in "${all_debs[@]}"; do names+=("$(dpkg-deb -f "$deb" Package)"); done
main=()
for name in "${names[@]}"; do [[ "$name" == *-dbgsym ]] || main+=("$name"); done
version=$(dpkg-deb -f "${all_debs[0]}" Version)
has() { [[ " ${main[*]} " == *" $1 "* ]]; }
deb_of() { local d=("${2:-$debs}/$1"_*.deb); echo "${d[0]}"; }

# Set while this test has packages installed; a run that was killed leaves them behind,
# and the next run clears up after it. /run does not outlive a reboot.
marker=/run/halvorn-package-test.installed
group_marker=/run/halvorn-package-test.group-made
purge_all() {
  local left=()
  for name in "${names[@]}"; do
    if dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'installed'; then left+=("$name"); fi
  done
  [ "${#left[@]}" -eq 0 ] || dpkg --purge "${left[@]}" >/dev/null
}
for name in "${names[@]}"; do
  if dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'installed' && [ ! -e "$marker" ]; then
    echo "SKIP: $name is installed on this machine; this test installs and purges it, so it leaves that one alone"
    exit 77
  fi
done
if [ -e "$marker" ]; then
  echo "note: purging what an interrupted run of this test left installed"
  purge_all || fail "cannot purge what an earlier run left"
fi
rm -f "$marker"
# The group, if this test made it, goes once nothing of the test is installed.
drop_group() {
  if [ -e "$group_marker" ]; then
    if ! getent group "$group" >/dev/null || groupdel "$group"; then rm -f "$group_marker"; fi
  fi
}
drop_group
if dpkg-statoverride --list "$helper" >/dev/null; then
  echo "SKIP: $helper has an owner and mode override on this machine; not installing over it"
  exit 77
fi

work=$(mktemp -d /tmp/halvorn-package-test.XXXXXX)
private=""
cleanup() {
  if [ -e "$marker" ] && purge_all 2>/dev/null; then rm -f "$marker"; fi
  # There was none when the test began: one left now is the test's own.
  if ! dpkg -S "$helper" >/dev/null 2>&1 && dpkg-statoverride --list "$helper" >/dev/null; then
    dpkg-statoverride --remove "$helper"
  fi
  rm -rf "$work" ${private:+"$private"}
  if [ ! -e "$marker" ]; then drop_group; fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
chmod 755 "$work"

# --- the packages as built: every entry root's, no set-user-ID bit anywhere
for deb in "${all_debs[@]}"; do
  dpkg-deb -c "$deb" >"$work/contents"
  awk '$2 != "root/root" { print; bad = 1 } END { exit bad }' "$work/contents" \
    || fail "$(basename "$deb"): entries not owned by root/root"
  awk '$1 ~ /[sS]/ { print; bad = 1 } END { exit bad }' "$work/contents" \
    || fail "$(basename "$deb"): a set-user-ID or set-group-ID entry"
  awk '{ sub(/^\./, "", $6); sub(/\/$/, "", $6); if ($6 != "") print $6 }' "$work/contents"
done | sort -u >"$work/paths"
# No program of the packages needs the C++ runtime.
for deb in "${all_debs[@]}"; do
  depends=$(dpkg-deb -f "$deb" Depends)
  ! grep -Eq 'libstdc\+\+|libgcc-s' <<<"$depends" || fail "$(basename "$deb") depends on the C++ runtime: $depends"
done
# Installing must neither overwrite nor later remove anything the machine already has.
while read -r path; do
  if [ ! -d "$path" ] && [ -e "$path" ]; then
    echo "SKIP: $path exists already (an install from source?); not installing over it"
    exit 77
  fi
  if [ ! -e "$path" ]; then echo "$path"; fi
done <"$work/paths" >"$work/new-paths"
if gid=$(getent group "$group" | cut -d: -f3) && [ -n "$gid" ] && [ "$gid" -ge 1000 ]; then
  echo "SKIP: this machine's group $group ($gid) is no system group: halvorn-netsteer refuses to take it over"
  exit 77
fi

# Newer versions of the same packages: only the version numbers differ.
bump() {  # NEW_VERSION DIR
  mkdir -p "$2"
  for deb in "${all_debs[@]}"; do
    rm -rf "$work/unpacked"
    dpkg-deb -R "$deb" "$work/unpacked"
    sed -i -e "s/^Version: .*/Version: $1/" -e "s/(= $version)/(= $1)/g" "$work/unpacked/DEBIAN/control"
    dpkg-deb --root-owner-group -b "$work/unpacked" "$2/$(dpkg-deb -f "$deb" Package)_$1_amd64.deb" >/dev/null
  done
}
bump "$version+test1" "$work/v2"
bump "$version+test2" "$work/v3"

install_debs() {  # DEB...
  touch "$marker"
  if ! getent group "$group" >/dev/null; then touch "$group_marker"; fi
  dpkg -i "$@" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i $*"; }
}
# halvorn-netsteer installed alone, under strace: its postinst makes the group and records
# the override, and only dpkg and dpkg-statoverride open the helper.
install_netsteer_watched() {
  local made=0
  getent group "$group" >/dev/null || made=1
  touch "$marker"
  [ "$made" -eq 0 ] || touch "$group_marker"
  strace -f -qq -s 256 -e trace=execve,open,openat,clone,clone3,fork,vfork -o "$work/trace" \
    dpkg -i "$(deb_of halvorn-netsteer)" >"$work/dpkg.log" 2>&1 ||
    { cat "$work/dpkg.log"; fail "dpkg -i halvorn-netsteer under strace"; }
  if [ "$made" -eq 1 ]; then
    grep -q "execve(\"[^\"]*\", \[\"addgroup\", \"--quiet\", \"--system\", \"$group\"\]" "$work/trace" ||
      fail "the postinst did not run addgroup --quiet --system $group"
  fi
  grep -q "execve(\"[^\"]*\", \[\"dpkg-statoverride\", \"--update\", \"--add\", \"root\", \"$group\", \"4750\", \"$helper\"\]" \
    "$work/trace" || fail "the postinst did not record the override root $group 4750 $helper"
  # Each process by the program it last started (a child by its parent's until it starts
  # its own), then every one that opened the helper, by its name or as dpkg unpacks it.
  awk -v helper="\"$helper" '
    $2 ~ /^execve\(/ { split($0, q, "\""); program[$1] = q[2]; sub(/.*\//, "", program[$1]) }
    /(clone3?|v?fork)(\(| resumed>)/ && $NF ~ /^[0-9]+$/ { program[$NF] = program[$1] }
    $2 ~ /^open(at)?\(/ && (index($0, helper "\", ") || index($0, helper ".dpkg-new\", ")) { print program[$1] }' \
    "$work/trace" | sort -u >"$work/openers"
  grep -qx dpkg "$work/openers" || fail "strace saw no process open $helper, not even dpkg as it unpacked it"
  ! grep -vxE 'dpkg|dpkg-statoverride' "$work/openers" ||
    fail "programs other than dpkg and dpkg-statoverride opened $helper while it was installed (above)"
  echo "ok: the postinst made the group and the override; $helper opened by $(tr '\n' ' ' <"$work/openers")alone"
}
installed_at() {  # NAME VERSION
  [ "$(dpkg-query -W -f='${Status} ${Version}' "$1" 2>/dev/null)" == "install ok installed $2" ] \
    || fail "$1 is not installed at $2: $(dpkg-query -W -f='${Status} ${Version}' "$1" 2>&1)"
}
setuid_files() { find /usr /bin /sbin /lib -xdev -perm /6000 -type f 2>/dev/null | sort; }

# A clean environment, so nothing from the build tree or a private interpreter can stand in.
clean_env=(env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8)
# Slim images tell dpkg to leave out manual pages; then only the programs can be checked.
pages=1
if grep -hqs '^path-exclude.*/usr/share/man' /etc/dpkg/dpkg.cfg /etc/dpkg/dpkg.cfg.d/*; then
  echo "note: dpkg is set to leave out manual pages here; not looking for them"
  pages=0
fi

mode_is() {  # PATH MODE
  local got
  got=$(stat -c '%a %U:%G' "$1") || fail "$1 is not installed"
  [ "$got" == "$2 root:root" ] || fail "$1 is $got, not $2 root:root"
}
page_is() {  # SECTION NAME
  if [ "$pages" -eq 1 ]; then
    mode_is "/usr/share/man/man$1/$2.$1.gz" 644
    [ "$("${clean_env[@]}" man -w "$1" "$2")" == "/usr/share/man/man$1/$2.$1.gz" ] || fail "man -w $1 $2"
  fi
}

# What each package holds, used from where it was installed.
use_halvorn_tools() {
  printf abc >"$work/abc"
  expect 0 "CRC 38404390" "${clean_env[@]}" filesum "$work/abc"
  expect 0 "1024*1024*1=1048576   1024*4=4096" "${clean_env[@]}" bench_out "$work/pattern" 1 4
  [ "$(od -A n -t x1 -N 8 "$work/pattern" | tr -d ' ')" == "67458b6bc6237b32" ] || fail "bench_out pattern"
  expect 0 "1024*1024*1=1048576   1024*4=4096
NumberOfReads=256" "${clean_env[@]}" bench_in "$work/pattern" 1 4 "$work/copy"
  cmp "$work/pattern" "$work/copy" || fail "bench_in's copy differs from its input"
  for p in filesum bench_in bench_out bench_sweep; do mode_is "/usr/bin/$p" 755; page_is 1 $p; done
  # bench_sweep drives the installed bench_out and bench_in, found beside itself.
  mkdir "$work/sweep-target"
  "${clean_env[@]}" bench_sweep "$work/sweep-target" --amount 1 --block-sizes 4 --out "$work/sweep-out" \
    >"$work/sweep.log" 2>&1 || { cat "$work/sweep.log"; fail "bench_sweep"; }
  [ -s "$work/sweep-out/sweep.csv" ] || fail "bench_sweep wrote no sweep.csv"
  rm -rf "$work/sweep-target" "$work/sweep-out"
}
use_python3_filemeta() {
  local so
  local so=/usr/lib/python3/dist-packages/FileMeta.abi3.so python
  mode_is "$so" 644
  expect 0 "$so" "${clean_env[@]}" /usr/bin/python3 -c 'import FileMeta; print(FileMeta.__file__)'
  # The stable-ABI module serves the later Pythons as well, where the machine has some.
  for python in "$(pyenv root 2>/dev/null || echo /nonexistent)"/versions/3.1[2-9]*/bin/python3; do
    [ -x "$python" ] || continue
    expect 0 "$so" "${clean_env[@]}" PYTHONPATH=/usr/lib/python3/dist-packages "$python" -c 'import FileMeta; print(FileMeta.__file__)'
    echo "ok: $python imports the packaged $so"
  done
  [ -f /usr/lib/python3/dist-packages/FileMeta-stubs/__init__.pyi ] || fail "no type stubs"
}
use_python_filemeta() {
  mode_is /usr/lib/python2.7/dist-packages/FileMeta.so 644
  expect 0 /usr/lib/python2.7/dist-packages/FileMeta.so \
    "${clean_env[@]}" /usr/bin/python2.7 -c 'import FileMeta; print(FileMeta.__file__)'
}
# The helper from /usr/sbin, started by the launcher as user nobody inside a private network
# namespace, once as a member of the group and once without it. The member's run gains
# root through the set-user-ID bit and changes that namespace's routing table only; the
# outsider's is refused by the kernel and changes nothing.
use_halvorn_netsteer() {
  getent group "$group" >/dev/null || fail "the package made no group $group"
  [ "$(stat -c '%A %U %G' "$helper")" == "-rwsr-x--- root $group" ] \
    || fail "$helper is $(stat -c '%A %U %G' "$helper"), not -rwsr-x--- root $group"
  [ "$(dpkg-statoverride --list "$helper")" == "root $group 4750 $helper" ] \
    || fail "override: $(dpkg-statoverride --list "$helper")"
  page_is 8 netsteer
  expect 4 "" "${clean_env[@]}" "$helper" add 198.51.100.7 192.0.2.254
  [ "$(cat "$work/stderr")" == "syntax error" ] || fail "netsteer by hand: $(cat "$work/stderr")"
  if [ -z "$NETSTEER_LAUNCH" ] || ! command -v unshare >/dev/null || ! command -v ip >/dev/null; then
    echo "note: no launcher or no unshare/ip: netsteer checked by hand only"
    return
  fi
  # A copy of the launcher that nobody can reach; it is no set-user-ID file.
  install -m 0755 "$NETSTEER_LAUNCH" "$work/netsteer-launch"
  unshare -n bash -euo pipefail -c '
    helper=$1 launcher=$2 gid=$3; shift 3
    clean_env=("$@")
    member=(setpriv --reuid=nobody --regid=nogroup --groups="$gid" "${clean_env[@]}")
    outsider=(setpriv --reuid=nobody --regid=nogroup --clear-groups "${clean_env[@]}")
    ip link add hvp0 type veth peer name hvp1
    ip addr add 192.0.2.1/24 dev hvp0
    ip link set hvp0 up
    ip link set hvp1 up
    "${member[@]}" "$launcher" "$helper" add 198.51.100.7 192.0.2.254 hvp0 || { echo "add: status $?"; exit 1; }
    ip route show 198.51.100.7 | grep -q "via 192.0.2.254 dev hvp0" || { echo "add: no route"; exit 1; }
    before=$(ip route show table all)
    status=0
    "${outsider[@]}" "$launcher" "$helper" change 198.51.100.7 192.0.2.253 || status=$?
    [ "$status" -eq 127 ] || { echo "outsider: launcher status $status, not 127 (cannot execute)"; exit 1; }
    status=0
    err=$("${outsider[@]}" "$helper" add 198.51.100.8 192.0.2.254 2>&1) || status=$?
    [[ "$status" -ne 0 && "$err" == *"Permission denied"* ]] || { echo "outsider: status $status, $err"; exit 1; }
    [ "$(ip route show table all)" == "$before" ] || { echo "outsider: the routing table changed"; exit 1; }
    "${member[@]}" "$launcher" "$helper" del 198.51.100.7 192.0.2.254 || { echo "del: status $?"; exit 1; }
    [ -z "$(ip route show 198.51.100.7)" ] || { echo "del: the route is still there"; exit 1; }
  ' netns "$helper" "$work/netsteer-launch" "$(getent group "$group" | cut -d: -f3)" "${clean_env[@]}" \
    || fail "netsteer through the launcher"
}
use() { "use_${1//-/_}"; }

# Nothing of NAMES is left: not the package, its files, dpkg's records, nor the override.
purged() {  # NAME...
  for name in "$@"; do
    if dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'installed'; then fail "$name is still installed"; fi
    if compgen -G "/var/lib/dpkg/info/$name.*" >/dev/null; then fail "left behind: /var/lib/dpkg/info/$name.*"; fi
  done
  while read -r path; do
    if [ -e "$path" ]; then fail "left behind: $path"; fi
  done <"$work/new-paths"
  ! dpkg-statoverride --list "$helper" >/dev/null || fail "the purge left the override of $helper"
}

# --- each package alone
for name in "${main[@]}"; do
  setuid_files >"$work/setuid.before"
  if [ "$name" = halvorn-netsteer ]; then install_netsteer_watched; else install_debs "$(deb_of "$name")"; fi
  installed_at "$name" "$version"
  use "$name"
  if [ "$name" != halvorn-netsteer ]; then
    setuid_files | diff -u "$work/setuid.before" - || fail "$name added a set-user-ID file"
  fi
  dpkg --purge "$name" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg --purge $name"; }
  purged "$name"
  echo "ok: $name alone: installed, used, purged"
done
rm -f "$marker"

# --- all together, the same version again, two upgrades, remove, purge
install_debs "${all_debs[@]}"
for name in "${names[@]}"; do installed_at "$name" "$version"; done
for name in "${main[@]}"; do use "$name"; done
echo "ok: all ${#names[@]} packages together"
install_debs "${all_debs[@]}"
for name in "${main[@]}"; do use "$name"; done
echo "ok: the same version again"
install_debs "$work"/v2/*.deb
for name in "${names[@]}"; do installed_at "$name" "$version+test1"; done
for name in "${main[@]}"; do use "$name"; done
echo "ok: upgraded to $version+test1"
if has halvorn-netsteer; then
  # The administrator hands the helper to root alone; the next upgrade keeps that.
  dpkg-statoverride --remove "$helper"
  dpkg-statoverride --update --add root root 4700 "$helper"
fi
install_debs "$work"/v3/*.deb
for name in "${names[@]}"; do installed_at "$name" "$version+test2"; done
if has halvorn-netsteer; then
  [ "$(dpkg-statoverride --list "$helper")" == "root root 4700 $helper" ] \
    || fail "the upgrade changed the administrator's override: $(dpkg-statoverride --list "$helper")"
  [ "$(stat -c '%A %U %G' "$helper")" == "-rws------ root root" ] \
    || fail "after the upgrade $helper is $(stat -c '%A %U %G' "$helper"), not the administrator's -rws------ root root"
  echo "ok: upgraded to $version+test2, the administrator's override kept"
fi
dpkg -r "${names[@]}" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -r"; }
for name in "${names[@]}"; do
  if dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q ' installed$'; then fail "$name not removed"; fi
done
if has halvorn-netsteer; then
  [ ! -e "$helper" ] || fail "$helper is still there after the removal"
  dpkg-statoverride --list "$helper" >/dev/null || fail "the removal (not a purge) dropped the override"
fi
dpkg --purge "${names[@]}" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg --purge"; }
purged "${names[@]}"
rm -f "$marker"
if has halvorn-netsteer; then
  getent group "$group" >/dev/null || fail "the purge removed the group $group"
fi
echo "ok: removed and purged without a trace but the group"

# --- an ordinary group of the package's name is not taken over
if has halvorn-netsteer; then
  drop_group
  if getent group "$group" >/dev/null; then
    echo "note: this machine has its own group $group: the ordinary-group case is not tried"
  else
    groupadd "$group"   # an ordinary group, from the users' range
    touch "$group_marker" "$marker"
    status=0
    dpkg -i "$(deb_of halvorn-netsteer)" >"$work/dpkg.log" 2>&1 || status=$?
    [ "$status" -ne 0 ] || fail "halvorn-netsteer installed although $group is an ordinary group"
    grep -q "The group \`$group' already exists and is not a system group" "$work/dpkg.log" \
      || { cat "$work/dpkg.log"; fail "no word from addgroup on the ordinary group"; }
    [ "$(stat -c '%A %U %G' "$helper")" == "-rwxr-xr-x root root" ] \
      || fail "$helper is $(stat -c '%A %U %G' "$helper") after the refused installation"
    ! dpkg-statoverride --list "$helper" >/dev/null || fail "an override was recorded for the ordinary group"
    dpkg --purge halvorn-netsteer >/dev/null 2>&1 || fail "cannot purge the half-installed halvorn-netsteer"
    rm -f "$marker"
    drop_group
    echo "ok: an ordinary group $group stops the installation: $(grep -m 1 'not a system group' "$work/dpkg.log")"
  fi
fi

# --- make install as root, into a folder only root can reach: it makes the group when
# missing and the helper root:GROUP 4750.
if [[ " $PROGRAMS " == *" netsteer "* ]]; then
  drop_group
  build_group=$NETSTEER_GROUP
  made=0
  if ! getent group "$build_group" >/dev/null; then
    made=1
    if [ "$build_group" == "$group" ]; then touch "$group_marker"; fi
  fi
  # Not under /tmp, which others may write to: that would keep the bit from the helper.
  private=$(mktemp -d /run/halvorn-package-test.XXXXXX)
  env -u DESTDIR "$cmake" --install "$build" --prefix "$private/prefix" >"$work/install.log" 2>&1 \
    || { cat "$work/install.log"; fail "make install as root"; }
  getent group "$build_group" >/dev/null || fail "make install made no group $build_group"
  got=$(stat -c '%A %U %G' "$private/prefix/sbin/netsteer")
  [ "$got" == "-rwsr-x--- root $build_group" ] || { cat "$work/install.log"; fail "make install: netsteer is $got"; }
  grep -q "adduser USER $build_group" "$work/install.log" || fail "make install does not say how to admit a user"
  rm -rf "$private"
  private=""
  if [ "$made" -eq 1 ] && [ "$build_group" != "$group" ]; then groupdel "$build_group"; fi
  echo "ok: make install as root: $got$([ "$made" -eq 0 ] || echo ", group made")"
fi
