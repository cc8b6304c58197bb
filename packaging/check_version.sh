#!/bin/sh
# SPDX-FileCopyrightText: 2026 Halvorn tools team
# SPDX-License-Identifier: Apache-2.0
# The packages carry the project's one version: the newest entry of debian/changelog must
# name the version of project() in CMakeLists.txt (a packaging revision "-N" may follow).
# usage: check_version.sh CHANGELOG CMAKELISTS
set -eu
changelog=$1
cmakelists=$2

project=$(sed -n 's/^project([^ ]* VERSION \([0-9.]*\).*/\1/p' "$cmakelists")
package=$(dpkg-parsechangelog -l "$changelog" -S Version)
upstream=${package%-*}
if [ -z "$project" ]; then
  echo "check_version: no project(NAME VERSION X.Y.Z ...) line in $cmakelists" >&2
  exit 1
fi
if [ "$upstream" != "$project" ]; then
  echo "check_version: $changelog is at $package, $cmakelists at $project; add a changelog entry (dch -v $project)" >&2
  exit 1
fi
echo "check_version: $package"
