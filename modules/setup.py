# Builds FileMeta for the interpreter that runs this file:
#   python2.7 setup.py build_ext --inplace      or      python3 setup.py build_ext --inplace
import os
import sys

try:
    from setuptools import setup, Extension
except ImportError:
    from distutils.core import setup, Extension

here = os.path.dirname(os.path.abspath(__file__))
# Only the entry point and get_name are exported.
exports = os.path.join(here, "exports-py%d.map" % (3 if sys.version_info[0] >= 3 else 2))

setup(
    name="FileMeta",
    version="1.0",
    description="FileMeta accesses file metadata",
    ext_modules=[
        Extension(
            "FileMeta",
            sources=["FileMeta.cc", "get_name.cc"],
            language="c++",
            extra_compile_args=["-std=c++20", "-fno-exceptions", "-fno-rtti"],
            extra_link_args=["-Wl,--version-script=" + exports],
        )
    ],
)
