#!/bin/sh
# SPDX-FileCopyrightText: 2026 Halvorn tools team
# SPDX-License-Identifier: Apache-2.0
# usage: package_test.sh wheel|types|reproducible|source SOURCE_DIR SCRATCH
# FileMeta as Python 3 users install it, with Debian's python3 and no network.
#
#   wheel   builds the wheel with python3 -m build into SCRATCH/dist, checks its name (the
#           stable-ABI tag cp311-abi3), contents and License field, checks that its module
#           is linked like CMake's build (exports, imported symbols other than the
#           interpreter's, libraries, relocation and stack flags) and has no debug
#           information, installs it into a new virtual environment SCRATCH/venv and runs
#           the case file filemeta_test.py against it
#   types   in that environment: stubtest of the stubs against the module, mypy --strict
#           over typed_test.py, which must find the installed stubs, then runs that file
#   reproducible  builds the wheel twice, SOURCE_DATE_EPOCH set, from copies of the sources
#           in two folders under umask 022 and 077, and compares the two byte for byte; on
#           a difference, diffoscope shows it where installed, else the list of the
#           members that differ
#   source  pip install --no-build-isolation SOURCE_DIR into a new virtual environment
#           SCRATCH/venv-source and uses what it installed; then the same with a source
#           archive made by python3 -m build --sdist, which builds away from the tree
# Each build must leave SOURCE_DIR as it was.
#
# Environment: FILEMETA_VERSION       the project's version, which the package must carry
#              FILEMETA_CMAKE_MODULE  the module CMake built (wheel)
#              FILEMETA_FAULT_LIB     the fault-injecting library for the case file (wheel)
#              FILEMETA_PEER          passed on to the case file (wheel)
set -eu
mode=$1
src=$(cd "$2" && pwd)
scratch=$3
python=/usr/bin/python3

fail() { echo "package_test: $*"; exit 1; }

# Runs a logged step; shows the log only when it fails.
quiet() {
  log=$1
  shift
  "$@" >"$log" 2>&1 || { cat "$log"; fail "failed: $*"; }
}

need() { # need PACKAGE MODULE: skip without Debian's PACKAGE
  "$python" -c "import $2" 2>/dev/null || { echo "SKIP: $1 is not installed (as root: scripts/bootstrap --check)"; exit 77; }
}
need_packaging() { # what building and installing a package takes
  need python3-setuptools setuptools
  need python3-wheel wheel
  need python3-build build
  need python3-venv ensurepip
}

# The source tree's files, which no build may change.
tree() { (cd "$src" && find . -name __pycache__ -prune -o -print | sort); }
same_tree() {
  tree >"$scratch/tree.after"
  diff "$scratch/tree.before" "$scratch/tree.after" >"$scratch/tree.diff" ||
    { cat "$scratch/tree.diff"; fail "the build changed $src"; }
}

site_of() { "$1" -c 'import sysconfig; print(sysconfig.get_path("platlib"))'; }

new_venv() { # new_venv FOLDER: an environment that also sees Debian's setuptools and mypy
  quiet "$scratch/venv.log" "$python" -m venv --system-site-packages "$1"
}

elf_face() { # what the linker made of a module: imports, libraries, flags, segment rights
  nm -D --undefined-only "$1" | awk '{print "import", $2}'
  readelf -dW "$1" | awk '/\((NEEDED|FLAGS|FLAGS_1)\)/ {$1 = ""; print}'
  readelf -lW "$1" | awk '/GNU_(RELRO|STACK)/ {print $1, $(NF - 1)}'
}

case $mode in
wheel)
  rm -rf "$scratch" # first: a skipped run leaves no older wheel for the tests that use it
  need_packaging
  mkdir -p "$scratch"
  tree >"$scratch/tree.before"
  quiet "$scratch/build.log" "$python" -m build --no-isolation --wheel --outdir "$scratch/dist" "$src"
  same_tree

  # One stable-ABI wheel for every Python from 3.11 on (Debian 12's python3 is 3.11).
  suffix=.abi3.so
  set -- "$scratch"/dist/*.whl
  [ $# -eq 1 ] || fail "expected one wheel, found: $*"
  wheel=$1
  case $(basename "$wheel") in
  "FileMeta-$FILEMETA_VERSION-cp311-abi3-linux_x86_64.whl") ;;
  *) fail "$(basename "$wheel") is not FileMeta-$FILEMETA_VERSION-cp311-abi3-linux_x86_64.whl" ;;
  esac
  "$python" - "$wheel" "FileMeta$suffix" "FileMeta-$FILEMETA_VERSION.dist-info" <<'PY' || fail "wheel contents"
import sys, zipfile
from email.parser import Parser
wheel, module, info = sys.argv[1:]
archive = zipfile.ZipFile(wheel)
names = archive.namelist()
package = sorted(n for n in names if not n.startswith(info + "/"))
expected = sorted([module, "FileMeta-stubs/__init__.pyi", "FileMeta-stubs/py.typed"])
if package != expected:
    sys.exit("wheel holds %s, expected %s" % (package, expected))
fields = Parser().parsestr(archive.read(info + "/METADATA").decode())
if not fields["License"]:
    sys.exit("the wheel's METADATA has no License field")
print("wheel holds %s; License: %s" % (", ".join(package), fields["License"]))
PY

  new_venv "$scratch/venv"
  quiet "$scratch/install.log" "$scratch/venv/bin/python" -m pip install --no-index --no-deps "$wheel"
  site=$(site_of "$scratch/venv/bin/python")
  module=$site/FileMeta$suffix
  [ -f "$module" ] || fail "$module was not installed"

  sh "$src/exports_test.sh" "$module" "$src/exports-py3.map"
  # The interpreter's own imports differ: CMake's build is for Debian's python3 alone, where
  # the wheel's module keeps to the stable ABI, whose calls stand in for some macros.
  elf_face "$FILEMETA_CMAKE_MODULE" | grep -Ev '^import _?Py' >"$scratch/elf.cmake"
  elf_face "$module" | grep -Ev '^import _?Py' >"$scratch/elf.wheel"
  diff "$scratch/elf.cmake" "$scratch/elf.wheel" || fail "the wheel's module is linked unlike CMake's"
  if readelf -SW "$module" | grep -q '\.debug_'; then
    fail "the wheel's module carries debug information"
  fi
  echo "linked like CMake's build: $(grep -c import "$scratch/elf.wheel") imports; $(grep -v import "$scratch/elf.wheel" | tr -s ' ' | paste -sd';')"

  mkdir -p "$scratch/cases"
  # Only the case file runs with the fault library preloaded.
  env FILEMETA_MODULE_DIR="$site" FILEMETA_SCRATCH="$scratch/cases" FILEMETA_REFS=0 \
    PYTHONDONTWRITEBYTECODE=1 LD_PRELOAD="$FILEMETA_FAULT_LIB" \
    "$scratch/venv/bin/python" "$src/filemeta_test.py"
  ;;

types)
  need_packaging
  need python3-mypy mypy
  venv=$scratch/venv
  [ -x "$venv/bin/python" ] || fail "no environment in $venv: run the wheel check first"
  site=$(site_of "$venv/bin/python")
  # Away from the source tree, so that mypy can only find the installed stubs.
  rm -rf "$scratch/typed"
  mkdir -p "$scratch/typed/files"
  cp "$src/typed_test.py" "$scratch/typed/"
  cd "$scratch/typed"
  "$venv/bin/python" -m mypy.stubtest FileMeta
  "$venv/bin/python" -m mypy --strict --cache-dir "$scratch/typed/cache" -v typed_test.py 2>mypy.log ||
    fail "mypy --strict: see above"
  grep -F "Parsing $site/FileMeta-stubs/__init__.pyi (FileMeta)" mypy.log ||
    { grep "(FileMeta)" mypy.log; fail "mypy did not take FileMeta's types from $site"; }
  PYTHONDONTWRITEBYTECODE=1 "$venv/bin/python" typed_test.py "$scratch/typed/files"
  ;;

source)
  need_packaging
  rm -rf "$scratch"
  mkdir -p "$scratch/files"
  tree >"$scratch/tree.before"
  venv=$scratch/venv-source
  new_venv "$venv"
  site=$(site_of "$venv/bin/python")
  cd "$scratch"
  for from in folder archive; do
    if [ $from = folder ]; then
      what=$src
    else
      quiet "$scratch/sdist.log" "$python" -m build --no-isolation --sdist --outdir "$scratch/sdist" "$src"
      set -- "$scratch"/sdist/FileMeta-"$FILEMETA_VERSION".tar.gz
      [ -f "$1" ] || fail "no source archive FileMeta-$FILEMETA_VERSION.tar.gz in $scratch/sdist"
      what=$1
    fi
    quiet "$scratch/install.log" "$venv/bin/python" -m pip install --no-index --no-build-isolation --force-reinstall "$what"
    same_tree
    PYTHONDONTWRITEBYTECODE=1 "$venv/bin/python" - "$site" "$FILEMETA_VERSION" "$what" <<'PY'
import importlib.metadata, os, sys, tempfile
import FileMeta
site, version, what = sys.argv[1:]
assert os.path.dirname(FileMeta.__file__) == site, FileMeta.__file__
assert importlib.metadata.version("FileMeta") == version, importlib.metadata.version("FileMeta")
assert os.path.isfile(os.path.join(site, "FileMeta-stubs", "__init__.pyi"))
with tempfile.NamedTemporaryFile(dir="files") as f:
    FileMeta.fileMetaPut(f.name, "crc", b"1234")
    got = FileMeta.fileMetaGet(f.name, "crc")
    assert got == {"user.crc": b"1234"}, got
print("pip install %s works: %s %s, %r" % (what, FileMeta.__file__, version, got))
PY
  done
  ;;

reproducible)
  need_packaging
  rm -rf "$scratch"
  mkdir -p "$scratch"
  export SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-1704067200}"
  # The same sources in two folders of different depth, with other file times, copied and
  # built under another umask (022, then 077); each folder holds what the build reads from
  # the source tree.
  for copy in one "second/folder"; do
    if [ "$copy" = one ]; then umask 022; else umask 077; fi
    dir=$scratch/$copy/tree
    mkdir -p "$dir/cmake"
    cp "$(dirname "$src")/CMakeLists.txt" "$dir/"
    cp "$(dirname "$src")/cmake/hardening.flags" "$dir/cmake/"
    cp -R "$src" "$dir/filemeta"
    (cd "$dir/filemeta" && rm -rf build dist ./*.so ./*.egg-info && find . -name __pycache__ -prune -exec rm -rf {} +)
    [ "$copy" = one ] || find "$dir" -exec touch -d "2001-02-03 04:05:06" {} +
    quiet "$scratch/build.log" "$python" -m build --no-isolation --wheel --outdir "$scratch/$copy/dist" "$dir/filemeta"
  done
  set -- "$scratch"/one/dist/*.whl "$scratch"/second/folder/dist/*.whl
  [ $# -eq 2 ] && [ "$(basename "$1")" = "$(basename "$2")" ] || fail "expected one wheel from each folder, found: $*"
  if cmp -s "$1" "$2"; then
    echo "the wheel is the same from both folders: $(basename "$1") $(sha256sum <"$1" | cut -c1-64)"
    exit 0
  fi
  if command -v diffoscope >/dev/null; then
    diffoscope "$1" "$2" || true
  else
    "$python" - "$1" "$2" <<'PY'
import sys, zipfile
a, b = (zipfile.ZipFile(path) for path in sys.argv[1:])
infos = [dict((i.filename, i) for i in z.infolist()) for z in (a, b)]
print("members that differ (diffoscope, not installed, would show how):")
for name in sorted(set(infos[0]) | set(infos[1])):
    if name not in infos[0] or name not in infos[1]:
        print("  %s: only in %s" % (name, sys.argv[1 if name in infos[0] else 2]))
        continue
    x, y = infos[0][name], infos[1][name]
    what = [field for field, same in (("bytes", a.read(name) == b.read(name)),
                                      ("time", x.date_time == y.date_time),
                                      ("mode", x.external_attr == y.external_attr)) if not same]
    if what:
        print("  %s: %s" % (name, ", ".join(what)))
PY
  fi
  fail "the wheels built in two folders differ"
  ;;

*)
  fail "unknown check $mode"
  ;;
esac
