#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Halvorn tools team
# SPDX-License-Identifier: Apache-2.0
# Shows netsteer adding, changing and deleting a host route and setting an ARP
# entry, inside a throwaway network namespace so that the host is never touched.
# usage: netsteer/demo.sh BUILD_DIR
set -uo pipefail
build=$(cd "${1:-$(dirname "$0")/../build}" && pwd)
helper=$build/netsteer/netsteer
launcher=$build/netsteer/netsteer-launch

if [ ! -x "$helper" ] || [ ! -x "$launcher" ]; then
  echo "netsteer demo skipped: $helper or its test launcher is not built (tests off?)"
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "netsteer demo skipped: it needs root to make a private network namespace"
  exit 0
fi
if ! command -v unshare >/dev/null || ! command -v ip >/dev/null || ! unshare -n true 2>/dev/null; then
  echo "netsteer demo skipped: no private network namespace here (unshare or ip missing, or not allowed)"
  exit 0
fi

unshare -n bash -s "$launcher" "$helper" <<'SCRIPT'
launcher=$1 helper=$2
steer() {
  echo "\$ netsteer-launch netsteer $*"
  "$launcher" "$helper" "$@"
  echo "  exit status $?"
}
ip link add v0 type veth peer name v1
ip addr add 192.0.2.1/24 dev v0
ip -6 addr add 2001:db8::1/64 dev v0 nodad
ip link set v0 up
ip link set v1 up
echo "A private network namespace: v0 is 192.0.2.1/24 and 2001:db8::1/64; 198.51.100.7 and 2001:db8:5::7 are remote hosts."
echo "# netsteer runs only as the copy client starts it: argument 0 the launch name, argument 1 a token"
echo "# made from its process ID. netsteer-launch, a test program of the build, starts it so; typed"
echo "# as \"netsteer add ...\" it would print \"syntax error\" with status 4."
steer add 198.51.100.7 192.0.2.2 v0
ip route show 198.51.100.7 | sed 's/^/  route: /'
steer change 198.51.100.7 192.0.2.3
ip route show 198.51.100.7 | sed 's/^/  route: /'
steer del 198.51.100.7 192.0.2.3
echo "  routes to 198.51.100.7 left: $(ip route show 198.51.100.7 | wc -l)"
steer arp 192.0.2.5 0:1b:2:3a:4:5c
ip neigh show 192.0.2.5 | sed 's/^/  neighbour: /'
steer arp 192.0.2.6 a:b:c:d:e:f
echo "  (too short, nothing set: a one-digit group counts only when a colon follows it, so f is dropped and five bytes are left; a:b:c:d:e:f: gives six)"
steer add 2001:db8:5::7 fe80::2%v0
ip -6 route show 2001:db8:5::7 | sed 's/^/  route: /'
steer arp 2001:db8::5 0:1b:2:3a:4:5c
ip -6 neigh show 2001:db8::5 | sed 's/^/  neighbour: /'
SCRIPT
exit 0
