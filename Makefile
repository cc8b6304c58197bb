# SPDX-FileCopyrightText: 2026 Halvorn tools team
# SPDX-License-Identifier: Apache-2.0
# Thin wrapper around CMake and CTest.
#   make         build everything into build/ (Release)
#   make demo    install what building needs, build, and show the tools at work; what apt
#                and the compiler print goes to build/demo.log
#   make package install what building the Debian packages needs, then build them (debian/)
#                with dpkg-buildpackage into build/deb/
#   make test    the fast tier, on a tree already built: every test of build/ but those that
#                build Debian packages and those that need root
#   make check   install what building and the tests need, build, run every test, then the
#                C++ tests again under AddressSanitizer and UndefinedBehaviorSanitizer;
#                ends with the list of skipped tests and why each was skipped
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=

CTEST    = ctest --output-on-failure -j $(JOBS) --output-junit Testing/results.xml
SAN_ENV  = ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The test runs, shared by test, sanitize and check.
RUN_ALL      = $(CTEST) --test-dir $(BUILD)
RUN_FAST     = $(RUN_ALL) -LE '^(packages|root)$$'
RUN_SANITIZE = $(SAN_ENV) $(CTEST) --test-dir $(ASAN_BUILD) -L cxx

# The targets that write into the tree end with scripts/hand-back, passed or failed: as root
# in a clone that another user owns (sudo make check in one's own clone), what root made there
# goes to that user, who can then build on in it and remove it.
HAND_BACK = status=$$?; scripts/hand-back; exit $$status

.PHONY: all build tools bootstrap demo check test sanitize sanitize-build install package clean

all: build

# Says what is missing rather than leaving it to the shell's "No such file or directory".
tools:
	@missing=""; \
	command -v cmake >/dev/null 2>&1 || missing="$$missing cmake"; \
	command -v $${CXX:-c++} >/dev/null 2>&1 || missing="$$missing $${CXX:-c++} (the C++ compiler, g++)"; \
	if [ -n "$$missing" ]; then \
	  echo "make: missing:$$missing; scripts/bootstrap installs what the build needs (as root)" >&2; \
	  exit 1; \
	fi

build: tools
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_ARGS) && \
	cmake --build $(BUILD) -j $(JOBS); $(HAND_BACK)

bootstrap:
	scripts/bootstrap

# One line a step on the screen; what apt and the compiler print goes to $(DEMO_LOG).
DEMO_LOG = $(BUILD)/demo.log
demo:
	@mkdir -p $(BUILD) && : >$(DEMO_LOG) && \
	echo "demo: what apt and the build print goes to $(DEMO_LOG)" && \
	BOOTSTRAP_LOG="$(abspath $(DEMO_LOG))" scripts/bootstrap && \
	echo "demo: building into $(BUILD)/ (make build, a few minutes)" && \
	{ $(MAKE) --no-print-directory build >>$(DEMO_LOG) 2>&1 || \
	  { tail -n 15 $(DEMO_LOG) >&2; echo "demo: the build failed; all it printed is in $(DEMO_LOG)" >&2; false; }; } && \
	scripts/demo $(BUILD); $(HAND_BACK)

test:
	@$(RUN_FAST); status=$$?; scripts/skipped-tests $(BUILD); scripts/hand-back; exit $$status

# -O1, as AddressSanitizer advises, and -g1: the line numbers its reports print, without the
# full debug information that would double the time the tests take to compile.
SAN_FLAGS = -O1 -g1 -DNDEBUG
sanitize-build: tools
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVORN_SANITIZE=ON \
	  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$(SAN_FLAGS)" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$(SAN_FLAGS)" $(CMAKE_ARGS) && \
	cmake --build $(ASAN_BUILD) -j $(JOBS); $(HAND_BACK)

sanitize: sanitize-build
	@$(RUN_SANITIZE); status=$$?; \
	scripts/skipped-tests $(ASAN_BUILD); scripts/hand-back; exit $$status

# The sanitizer pass runs only after every test passed; the skipped list comes either way.
check:
	scripts/bootstrap --check
	$(MAKE) build
	$(MAKE) sanitize-build
	@ran="$(BUILD)"; status=0; \
	$(RUN_ALL) || status=$$?; \
	if [ $$status -eq 0 ]; then \
	  ran="$$ran $(ASAN_BUILD)"; \
	  $(RUN_SANITIZE) || status=$$?; \
	fi; \
	echo; scripts/skipped-tests $$ran; scripts/hand-back; exit $$status

# PREFIX and DESTDIR work as usual: make install PREFIX=/usr/local DESTDIR=/tmp/stage
PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD) --prefix $(PREFIX); $(HAND_BACK)

# The Debian packages, with dpkg-buildpackage from this checkout into $(BUILD)/deb/;
# DEB_BUILD_OPTIONS=nocheck skips their tests, CMAKE_ARGS reach their CMake build.
package:
	scripts/bootstrap --package
	CMAKE_ARGS="$(CMAKE_ARGS)" JOBS="$(JOBS)" packaging/build_packages.sh $(BUILD)/deb; $(HAND_BACK)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
