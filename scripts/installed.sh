# SPDX-FileCopyrightText: 2026 Halvorn tools team
# SPDX-License-Identifier: Apache-2.0
# Sourced by scripts/bootstrap and packaging/build_packages.sh.

# installed PACKAGE: whether dpkg has PACKAGE installed
installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}
