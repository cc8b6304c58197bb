# SPDX-FileCopyrightText: 2026 Halvorn tools team
# SPDX-License-Identifier: Apache-2.0
# Builds FileMeta with setuptools (or plain distutils under Python 2.7), with the same flags,
# hardening and export map as the CMake build: they are read from cmake/hardening.flags and
# filemeta.flags, which CMake reads too, and the version from the project's CMakeLists.txt.
#
# Python 3, through pyproject.toml beside this file, which holds the package's description:
#   pip install ./filemeta                     (offline: pip install --no-build-isolation ./filemeta)
#   python3 -m build --no-isolation --wheel filemeta
# Python 2.7, or Python 3 without pip:
#   python2.7 setup.py build_ext --inplace    or      python3 setup.py build_ext --inplace
# Under Python 3.11 and later the module keeps to the stable ABI (FileMeta.abi3.so, a wheel
# tagged cp311-abi3) and loads into every later Python 3 as well.
#
# Unless a command is told where to build, the build folder and the package metadata are
# made in a temporary folder that goes away at the end, never in the source tree.
import atexit
import os
import re
import shutil
import sys
import tempfile

try:
    from setuptools import setup, Extension
    from setuptools.command.sdist import sdist
except ImportError:
    try:
        from distutils.core import setup, Extension
        from distutils.command.sdist import sdist
    except ImportError:  # Python 3.12 and later have no distutils
        sys.exit("setup.py: Python %d.%d has neither setuptools nor distutils: install setuptools "
                 "for it, or install the FileMeta wheel built for Python 3.11 and later, which "
                 "takes no build" % sys.version_info[:2])

here = os.path.dirname(os.path.abspath(__file__))
top = os.path.dirname(here)
major = 3 if sys.version_info[0] >= 3 else 2
# From 3.11 on (the first with the buffer protocol in the limited API) the module is built for
# the stable ABI: FileMeta.abi3.so in a wheel tagged cp311-abi3, which every later Python 3
# loads. Older interpreters get a build of their own.
# FILEMETA_STABLE_ABI=0 builds for the running interpreter alone instead (perf/filemeta
# --abi3 measures the stable ABI against that).
ABI3_FROM = (3, 11)
abi3 = sys.version_info[:2] >= ABI3_FROM and os.environ.get("FILEMETA_STABLE_ABI", "1") != "0"


# Files of the source tree outside this folder that the build reads. A source archive holds
# this folder only, so it carries copies of them in its folder "tree".
TREE_FILES = [("CMakeLists.txt",), ("cmake", "hardening.flags")]
# Files of this folder that the build reads besides the sources.
BUILD_FILES = ["get_name.h", "filemeta.flags", "exports-py2.map", "exports-py3.map"]


def project_file(*parts):
    for base in (os.path.join(here, "tree"), top):
        path = os.path.join(base, *parts)
        if os.path.isfile(path):
            return path
    sys.exit("setup.py: %s is missing: FileMeta builds from the filemeta folder of the "
             "Halvorn tools source tree, or from a source archive made there" % os.path.join(top, *parts))


class sdist_with_tree(sdist):
    def make_release_tree(self, base_dir, files):
        sdist.make_release_tree(self, base_dir, files)
        for name in BUILD_FILES:
            self.copy_file(os.path.join(here, name), os.path.join(base_dir, name))
        for parts in TREE_FILES:
            target = os.path.join(base_dir, "tree", *parts)
            self.mkpath(os.path.dirname(target))
            self.copy_file(project_file(*parts), target)


def normalize_modes(base):
    """Gives every folder and file below base the mode that umask 022 gives: a wheel records
    each file's mode, which would otherwise follow the umask of whoever built it."""
    for root, folders, files in os.walk(base):
        for name in folders:
            os.chmod(os.path.join(root, name), 0o755)
        for name in files:
            path = os.path.join(root, name)
            os.chmod(path, 0o755 if os.stat(path).st_mode & 0o100 else 0o644)


commands = {"sdist": sdist_with_tree}
try:
    from setuptools.command.bdist_wheel import bdist_wheel
except ImportError:
    try:
        from wheel.bdist_wheel import bdist_wheel
    except ImportError:  # no wheel to build
        bdist_wheel = None
if bdist_wheel is not None:
    class bdist_wheel_normalized(bdist_wheel):
        # Called once everything that goes into the wheel is in place, just before it is
        # zipped.
        def write_wheelfile(self, *args, **kwargs):
            bdist_wheel.write_wheelfile(self, *args, **kwargs)
            normalize_modes(self.bdist_dir)

    commands["bdist_wheel"] = bdist_wheel_normalized


def read_flags(path):
    """{key: [flag, ...]} from a file of "KEY: FLAG..." lines ('#' starts a comment)."""
    flags = {}
    with open(path) as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                key, _, value = line.partition(":")
                flags.setdefault(key.strip(), []).extend(value.split())
    return flags


def project_version():
    with open(project_file("CMakeLists.txt")) as f:
        found = re.search(r"\bproject\s*\(\s*\S+\s+VERSION\s+([0-9][0-9.]*)", f.read())
    if not found:
        sys.exit("setup.py: no project(... VERSION ...) in CMakeLists.txt")
    return found.group(1)


hardening = read_flags(project_file("cmake", "hardening.flags"))
module = read_flags(os.path.join(here, "filemeta.flags"))
compile_args = (module["standalone"] + hardening["compile"] + hardening["optimized"] +
                module["compile"] + module.get("compile-py%d" % major, []) +
                (module["compile-abi3"] if abi3 else []))
link_args = (hardening["link"] +
             ["-Wl,--version-script=" + os.path.join(here, "exports-py%d.map" % major)] +
             module["link"] + module.get("link-py%d" % major, []))

scratch = tempfile.mkdtemp(prefix="filemeta-setup-")
atexit.register(shutil.rmtree, scratch, True)
options = {"build": {"build_base": scratch}, "egg_info": {"egg_base": scratch}}

if major == 3:
    # The rest comes from pyproject.toml. The types ship as a stub package, the form in which
    # type checkers find the types of a module that is one shared library, not a folder.
    metadata = {
        "packages": ["FileMeta-stubs"],
        "package_data": {"FileMeta-stubs": ["__init__.pyi", "py.typed"]},
    }
else:
    metadata = {"name": "FileMeta"}
stable_abi = {}
if abi3:
    stable_abi = {"py_limited_api": True}
    options["bdist_wheel"] = {"py_limited_api": "cp%d%d" % ABI3_FROM}

setup(
    version=project_version(),
    ext_modules=[
        Extension(
            "FileMeta",
            sources=["FileMeta.cc", "get_name.cc"],
            depends=BUILD_FILES,
            language="c++",
            extra_compile_args=compile_args,
            extra_link_args=link_args,
            **stable_abi
        )
    ],
    cmdclass=commands,
    options=options,
    **metadata
)
