#!/usr/bin/env bash
# Builds the Debian package from a build tree, installs it with dpkg, checks the installed
# modes, runs each tool once from where it was installed, purges the package and checks
# that nothing is left behind but netsteer's group. Then a root `make install` into a
# private folder, which must make that group itself. Each part runs only for the tools
# this build has. The group is removed again when this test made it.
# Needs root (dpkg, a set-user-ID file, a network namespace): exits 77 otherwise.
# usage: package_test.sh BUILD_DIR CPACK CMAKE
set -euo pipefail
build=$1
cpack=$2
cmake=$3
export LC_ALL=C.UTF-8

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: installing a package needs root"
  exit 77
fi

PACKAGE_NAME="" PROGRAMS="" NETSTEER_LAUNCH="" NETSTEER_GROUP="" FILEMETA2="" FILEMETA3=""
# shellcheck disable=SC1091
. "$build/packaging/build.env"
has() { [[ " $PROGRAMS " == *" $1 "* ]]; }
# bench_sweep, a script beside bench_in and bench_out, is installed by bench/ itself.
sweep=0
if [ -f "$build/bench/bench_sweep" ]; then sweep=1; fi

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

# Set while this test has the package installed; a run that was killed leaves it behind,
# and the next run clears up after it. /run does not outlive a reboot.
marker=/run/halvorn-package-test.installed
group_marker=/run/halvorn-package-test.group-made
helper=/usr/sbin/netsteer
if dpkg-query -W -f='${Status}' "$PACKAGE_NAME" 2>/dev/null | grep -q 'installed'; then
  if [ ! -e "$marker" ]; then
    echo "SKIP: $PACKAGE_NAME is installed on this machine; this test installs and removes it, so it leaves that one alone"
    exit 77
  fi
  echo "note: removing the package that an interrupted run of this test left installed"
  dpkg --purge "$PACKAGE_NAME" >/dev/null || fail "cannot purge the package an earlier run left"
fi
rm -f "$marker"
# The group, if this test made it, goes once nothing of the test is installed.
drop_group() {
  if [ -e "$group_marker" ]; then
    if ! getent group "$NETSTEER_GROUP" >/dev/null || groupdel "$NETSTEER_GROUP"; then rm -f "$group_marker"; fi
  fi
}
drop_group
if has netsteer && dpkg-statoverride --list "$helper" >/dev/null; then
  echo "SKIP: $helper has an owner and mode override on this machine; not installing over it"
  exit 77
fi

work=$(mktemp -d /tmp/halvorn-package-test.XXXXXX)
installed=0
cleanup() {
  if [ "$installed" -eq 1 ] && dpkg --purge "$PACKAGE_NAME" >/dev/null 2>&1; then
    rm -f "$marker"
    installed=0
  fi
  rm -rf "$work"
  if [ "$installed" -eq 0 ]; then drop_group; fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
chmod 755 "$work"

# --- build the package from this build tree
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log"; fail "cpack"; }
debs=("$work"/pkg/*.deb)
[ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single .deb: ${debs[*]}"
deb=${debs[0]}
echo "package: $(basename "$deb")"
dpkg-deb -f "$deb" Package Version Maintainer Depends

[ "$(dpkg-deb -f "$deb" Package)" == "$PACKAGE_NAME" ] || fail "package name"
depends=$(dpkg-deb -f "$deb" Depends)
grep -q 'libc6 (>= ' <<<"$depends" || fail "no versioned libc6 dependency: $depends"
if has filesum; then grep -q 'libdeflate0 (>= ' <<<"$depends" || fail "no libdeflate0 dependency: $depends"; fi
! grep -Eq 'libstdc\+\+|libgcc-s' <<<"$depends" || fail "a dependency on the C++ runtime: $depends"
if [ -n "$FILEMETA2" ]; then grep -q 'python2\.7' <<<"$depends" || fail "no python2.7 dependency: $depends"; fi
if [ -n "$FILEMETA3" ]; then grep -q 'python3 (>= 3\.' <<<"$depends" || fail "no python3 dependency: $depends"; fi
if has netsteer; then
  grep -Eq '(^|, )adduser(,|$)' <<<"$depends" || fail "no adduser dependency: $depends"
  for script in postinst postrm; do
    dpkg-deb -I "$deb" "$script" | grep -q dpkg-statoverride || fail "the package's $script sets no override"
  done
fi

# The package holds exactly the installed tools, their pages and folders, all root's.
expected=()
for p in filesum bench_in bench_out; do
  if has $p; then expected+=("/usr/bin/$p" "/usr/share/man/man1/$p.1"); fi
done
if [ $sweep -eq 1 ]; then expected+=(/usr/bin/bench_sweep /usr/share/man/man1/bench_sweep.1); fi
if has netsteer; then expected+=(/usr/sbin/netsteer /usr/share/man/man8/netsteer.8); fi
if [ -n "$FILEMETA2" ]; then expected+=("$FILEMETA2"); fi
if [ -n "$FILEMETA3" ]; then expected+=("$FILEMETA3"); fi
dpkg-deb -c "$deb" >"$work/contents"
sed 's/^/  /' "$work/contents"
awk '$2 != "root/root" { print; bad = 1 } END { exit bad }' "$work/contents" \
  || fail "entries not owned by root/root"
awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }' "$work/contents" | sort >"$work/files"
printf '%s\n' "${expected[@]}" | sort >"$work/files.expected"
diff -u "$work/files.expected" "$work/files" || fail "package contents differ from the tools this build has"
if has netsteer; then
  # The maintainer scripts give the set-user-ID bit, for the group only.
  grep -Eq '^-rwxr-xr-x root/root .* \./usr/sbin/netsteer$' "$work/contents" \
    || fail "netsteer is not -rwxr-xr-x root/root in the package"
fi

# Installing must neither overwrite nor later remove anything the machine already has.
awk '{ sub(/^\./, "", $6); sub(/\/$/, "", $6); if ($6 != "") print $6 }' "$work/contents" >"$work/paths"
while read -r path; do
  if [ ! -d "$path" ] && [ -e "$path" ]; then
    echo "SKIP: $path exists already (an install from source?); not installing over it"
    exit 77
  fi
  if [ ! -e "$path" ]; then echo "$path"; fi
done <"$work/paths" >"$work/new-paths"

# --- install
if has netsteer && ! getent group "$NETSTEER_GROUP" >/dev/null; then touch "$group_marker"; fi
installed=1
touch "$marker"
dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i"; }
dpkg-query -W -f='${Status}\n' "$PACKAGE_NAME" | grep -q 'install ok installed' || fail "not installed"

mode_is() {  # PATH MODE
  local got
  got=$(stat -c '%a %U:%G' "$1") || fail "$1 is not installed"
  [ "$got" == "$2 root:root" ] || fail "$1 is $got, not $2 root:root"
}
# Slim images tell dpkg to leave out manual pages; then only the programs can be checked.
pages=1
if grep -hqs '^path-exclude.*/usr/share/man' /etc/dpkg/dpkg.cfg /etc/dpkg/dpkg.cfg.d/*; then
  echo "note: dpkg is set to leave out manual pages here; not looking for them"
  pages=0
fi
page_is() { if [ "$pages" -eq 1 ]; then mode_is "$1" 644; fi; }
for p in filesum bench_in bench_out; do
  if has $p; then mode_is "/usr/bin/$p" 755; page_is "/usr/share/man/man1/$p.1"; fi
done
if [ $sweep -eq 1 ]; then mode_is /usr/bin/bench_sweep 755; page_is /usr/share/man/man1/bench_sweep.1; fi
if has netsteer; then
  getent group "$NETSTEER_GROUP" >/dev/null || fail "the package made no group $NETSTEER_GROUP"
  echo "  $(ls -l "$helper")"
  [ "$(stat -c '%A %U %G' "$helper")" == "-rwsr-x--- root $NETSTEER_GROUP" ] \
    || fail "$helper is $(stat -c '%A %U %G' "$helper"), not -rwsr-x--- root $NETSTEER_GROUP"
  [ "$(dpkg-statoverride --list "$helper")" == "root $NETSTEER_GROUP 4750 $helper" ] \
    || fail "override: $(dpkg-statoverride --list "$helper")"
  page_is /usr/share/man/man8/netsteer.8
fi
for m in "$FILEMETA2" "$FILEMETA3"; do
  if [ -n "$m" ]; then mode_is "$m" 644; fi
done

# A clean environment, so nothing from the build tree or a private interpreter can stand in.
clean_env=(env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8)

# man finds every page where it was installed.
for page in $(if [ "$pages" -eq 1 ]; then grep '/share/man/man' "$work/files"; fi); do
  base=$(basename "$page"); section=${base##*.}; name=${base%.*}
  [ "$("${clean_env[@]}" man -w "$section" "$name")" == "$page" ] || fail "man -w $section $name does not find $page"
done

cd "$work"

if has filesum; then
  printf abc >"$work/abc"
  expect 0 "CRC 38404390" "${clean_env[@]}" filesum "$work/abc"
  expect 0 "0 SEEDED CRC: 38404390 (0x24a0126)
1 SEEDED CRC: 38600999 (0x24d0127)" "${clean_env[@]}" /usr/bin/filesum -a "$work/abc"
  echo "ok: filesum"
fi

if has bench_out; then
  expect 0 "1024*1024*1=1048576   1024*4=4096" "${clean_env[@]}" bench_out "$work/pattern" 1 4
  [ "$(stat -c %s "$work/pattern")" -eq 1048576 ] || fail "bench_out wrote $(stat -c %s "$work/pattern") bytes"
  [ "$(od -A n -t x1 -N 8 "$work/pattern" | tr -d ' ')" == "67458b6bc6237b32" ] || fail "bench_out pattern"
  echo "ok: bench_out"
fi
if has bench_in; then
  if [ ! -f "$work/pattern" ]; then head -c 1048576 /dev/urandom >"$work/pattern"; fi
  expect 0 "1024*1024*1=1048576   1024*4=4096
NumberOfReads=256" "${clean_env[@]}" bench_in "$work/pattern" 1 4 "$work/copy"
  cmp "$work/pattern" "$work/copy" || fail "bench_in's copy differs from its input"
  echo "ok: bench_in"
fi
if [ $sweep -eq 1 ]; then
  mkdir "$work/sweep-target"
  "${clean_env[@]}" bench_sweep "$work/sweep-target" --amount 1 --block-sizes 4 --out "$work/sweep-out" \
    >"$work/sweep.log" 2>&1 || { cat "$work/sweep.log"; fail "bench_sweep"; }
  [ -s "$work/sweep-out/sweep.csv" ] || fail "bench_sweep wrote no sweep.csv"
  echo "ok: bench_sweep"
fi

# Each interpreter imports the module from its own site folder, not from the build tree.
if [ -n "$FILEMETA2" ]; then
  expect 0 "$FILEMETA2" "${clean_env[@]}" /usr/bin/python2.7 -c 'import FileMeta; print(FileMeta.__file__)'
  echo "ok: FileMeta under python2.7"
fi
if [ -n "$FILEMETA3" ]; then
  expect 0 "$FILEMETA3" "${clean_env[@]}" /usr/bin/python3 -c 'import FileMeta; print(FileMeta.__file__)'
  echo "ok: FileMeta under python3"
fi

# netsteer from /usr/sbin, started by the launcher as user nobody inside a private network
# namespace, once as a member of the group and once without it. The member's run gains
# root through the set-user-ID bit and changes that namespace's routing table only; the
# outsider's is refused by the kernel and changes nothing.
if has netsteer; then
  expect 4 "" "${clean_env[@]}" "$helper" add 198.51.100.7 192.0.2.254
  [ "$(cat "$work/stderr")" == "syntax error" ] || fail "netsteer by hand: $(cat "$work/stderr")"
  if [ -n "$NETSTEER_LAUNCH" ] && command -v unshare >/dev/null && command -v ip >/dev/null; then
    # A copy of the launcher that nobody can reach; it is no set-user-ID file.
    install -m 0755 "$NETSTEER_LAUNCH" "$work/netsteer-launch"
    gid=$(getent group "$NETSTEER_GROUP" | cut -d: -f3)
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
      echo "ok: a member of the group added a route"

      before=$(ip route show table all)
      status=0
      "${outsider[@]}" "$launcher" "$helper" change 198.51.100.7 192.0.2.253 || status=$?
      [ "$status" -eq 127 ] || { echo "outsider: launcher status $status, not 127 (cannot execute)"; exit 1; }
      status=0
      err=$("${outsider[@]}" "$helper" add 198.51.100.8 192.0.2.254 2>&1) || status=$?
      [[ "$status" -ne 0 && "$err" == *"Permission denied"* ]] || { echo "outsider: status $status, $err"; exit 1; }
      [ "$(ip route show table all)" == "$before" ] || { echo "outsider: the routing table changed"; exit 1; }
      echo "ok: outside the group: $err; nothing changed"

      "${member[@]}" "$launcher" "$helper" del 198.51.100.7 192.0.2.254 || { echo "del: status $?"; exit 1; }
      [ -z "$(ip route show 198.51.100.7)" ] || { echo "del: the route is still there"; exit 1; }
    ' netns "$helper" "$work/netsteer-launch" "$gid" "${clean_env[@]}" || fail "netsteer through the launcher"
    echo "ok: netsteer through the launcher as nobody"
  else
    echo "note: no launcher or no unshare/ip: netsteer checked by hand only"
  fi
fi

# --- remove, and look for anything left behind
cd /
dpkg --purge "$PACKAGE_NAME" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg --purge"; }
installed=0
rm -f "$marker"
if dpkg-query -W -f='${Status}' "$PACKAGE_NAME" 2>/dev/null | grep -q 'installed'; then fail "still installed"; fi
left=0
while read -r path; do
  if [ -e "$path" ]; then echo "left behind: $path"; left=1; fi
done <"$work/new-paths"
if compgen -G "/var/lib/dpkg/info/$PACKAGE_NAME.*" >/dev/null; then
  echo "left behind: /var/lib/dpkg/info/$PACKAGE_NAME.*"; left=1
fi
[ "$left" -eq 0 ] || fail "the purge left files behind"
if has netsteer; then
  ! dpkg-statoverride --list "$helper" >/dev/null || fail "the purge left the override of $helper"
  getent group "$NETSTEER_GROUP" >/dev/null || fail "the purge removed the group $NETSTEER_GROUP"
fi
echo "ok: installed, used and purged without a trace but the group"

# --- make install as root, into a folder only root can reach: it makes the group when
# missing and the helper root:GROUP 4750.
if has netsteer; then
  drop_group
  group_existed=0
  if getent group "$NETSTEER_GROUP" >/dev/null; then group_existed=1; else touch "$group_marker"; fi
  mkdir -m 0700 "$work/private"
  env -u DESTDIR "$cmake" --install "$build" --prefix "$work/private/prefix" >"$work/install.log" 2>&1 \
    || { cat "$work/install.log"; fail "make install as root"; }
  getent group "$NETSTEER_GROUP" >/dev/null || fail "make install made no group $NETSTEER_GROUP"
  got=$(stat -c '%A %U %G' "$work/private/prefix/sbin/netsteer")
  [ "$got" == "-rwsr-x--- root $NETSTEER_GROUP" ] || fail "make install: netsteer is $got"
  grep -q "adduser USER $NETSTEER_GROUP" "$work/install.log" || fail "make install does not say how to admit a user"
  rm -rf "$work/private"
  echo "ok: make install as root: $got$([ "$group_existed" -eq 1 ] || echo ", group made")"
fi
