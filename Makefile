# KORVANE: the two commands a newcomer needs are `make demo` and `make test`.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD := build
RELEASE_DIR := $(BUILD)/release
TEST_DIR := $(BUILD)/test

.PHONY: all test deps build-deps bench clean demo install package fuzz soak

# The package's maintainer: make package MAINTAINER='Name <address>' (kept for
# later builds of build/release; DEBFULLNAME and DEBEMAIL give the default).
MAINTAINER ?=

all: build-deps
	cmake -S . -B $(RELEASE_DIR) -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_RUNTIME_OUTPUT_DIRECTORY=$(CURDIR)/$(BUILD)/bin \
	  $(if $(MAINTAINER),-DKORVANE_MAINTAINER='$(MAINTAINER)') >/dev/null
	cmake --build $(RELEASE_DIR) -j $(JOBS)

# A staging set-up under build/demo with a feeder of sample requests, and
# korvane in this terminal; Ctrl-C ends both.
demo: all
	@scripts/demo.sh

deps:
	scripts/install-deps.sh

build-deps:
	@scripts/install-deps.sh build

# The test build: sanitizers on, warnings are errors, every test through CTest.
test: deps
	cmake -S . -B $(TEST_DIR) -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=Debug \
	  -DKORVANE_TESTS=ON -DKORVANE_SANITIZE=ON -DKORVANE_WERROR=ON >/dev/null
	cmake --build $(TEST_DIR) -j $(JOBS)
	cd $(TEST_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600

bench: deps
	cmake -S . -B $(BUILD)/bench -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=Release -DKORVANE_BENCH=ON >/dev/null
	cmake --build $(BUILD)/bench -j $(JOBS)
	@for b in $(BUILD)/bench/bench/bench_*; do [ -x "$$b" ] && { echo "== $$b"; "$$b" || exit 1; }; done; true
	@for b in bench/bench_*.sh; do [ -f "$$b" ] && { echo "== $$b"; BUILD_DIR=$(BUILD)/bench bash "$$b" || exit 1; }; done; true

# Fuzzing: the targets of tests/fuzz built with clang and libFuzzer, each run
# for FUZZ_SECONDS; a finding fails the run and stays in build/fuzz/artifacts.
FUZZ_SECONDS ?= 60
fuzz:
	tests/fuzz/need_clang.sh
	cmake -S tests/fuzz -B $(BUILD)/fuzz -G "Unix Makefiles" -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	cmake --build $(BUILD)/fuzz -j $(JOBS)
	FUZZ_SECONDS=$(FUZZ_SECONDS) tests/fuzz/run_fuzzers.sh $(BUILD)/fuzz

# Load: 10,000 requests queued at start, then 50 writers dropping requests
# for 2 minutes (bench/bench_load.cc); prints its figures (among them each
# request's wait against the backlog ahead of it at its arrival) and fails
# when a request was lost or carried out twice.
soak: deps
	cmake -S . -B $(BUILD)/bench -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=Release -DKORVANE_BENCH=ON >/dev/null
	cmake --build $(BUILD)/bench -j $(JOBS) --target bench_load korvane korvane-cmd
	KORVANE_LOAD_QUEUED=10000 KORVANE_LOAD_WRITERS=50 KORVANE_LOAD_SECONDS=120 $(BUILD)/bench/bench/bench_load

# Installs the release build under $(PREFIX) (inside $(DESTDIR) when set).
PREFIX ?= /usr/local
install: all
	DESTDIR="$(DESTDIR)" cmake --install $(RELEASE_DIR) --prefix $(PREFIX)

# The Debian package of the release build, left in build/.
package: all
	cd $(RELEASE_DIR) && cpack -G DEB

clean:
	rm -rf $(BUILD)
