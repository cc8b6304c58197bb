# Thin wrapper around CMake and CTest.
#   make         build everything into build/ (Release)
#   make demo    install what is missing, build, and show the tools at work
#   make check   install what is missing, build, run every test, then the C++ tests
#                again under AddressSanitizer and UndefinedBehaviorSanitizer
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: all build bootstrap demo check test sanitize install package clean

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)

bootstrap:
	scripts/bootstrap

demo: bootstrap
	$(MAKE) build
	scripts/demo $(BUILD)

test:
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

sanitize:
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVORN_SANITIZE=ON $(CMAKE_ARGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) -L cxx

check: bootstrap
	$(MAKE) build
	$(MAKE) test
	$(MAKE) sanitize

# PREFIX and DESTDIR work as usual: make install PREFIX=/usr/local DESTDIR=/tmp/stage
PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

package: build
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
