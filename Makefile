# make setup | demo | test | build | bench | install | sanitize | tsan | fuzz | clean
# Builds and tests run in the virtual environment $(VENV), made by `make setup` (run by every
# target that needs it) from PYTHON: CPython 3.10 unless PYTHON=/path/to/python3 says otherwise.
# `make install` puts the package into the environment of python3 on PATH (an active virtual
# environment's, say) unless PYTHON names the interpreter.
INSTALL_PYTHON := $(or $(PYTHON),python3)
PYTHON ?= $(shell scripts/find_python.sh)
VENV ?= .venv
BUILD ?= build
JOBS ?= $(shell nproc)

SETUP_STAMP = $(VENV)/.zelkor-setup
# The module from the build, the package from the source tree.
RUN = PYTHONPATH=$(abspath $(BUILD)):$(CURDIR) $(VENV)/bin/python

.PHONY: setup build module test sanitize tsan fuzz demo bench install clean FORCE

setup: $(SETUP_STAMP)

# Runs every time and is quick when nothing changed: the stamp changes only when the
# environment did, and then every build directory is configured again.
$(SETUP_STAMP): FORCE
	@PYTHON="$(PYTHON)" VENV="$(VENV)" scripts/setup.sh

# Configured from scratch, and marked done only on success: a failed configure leaves no cache
# behind that the next make would trust.
build-asan/configured: CMAKE_ARGS = -DZELKOR_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
build-tsan/configured: CMAKE_ARGS = -DZELKOR_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
%/configured: $(SETUP_STAMP)
	cmake --fresh -S . -B $* -DPython_EXECUTABLE=$(abspath $(VENV))/bin/python $(CMAKE_ARGS)
	@touch $@

build: $(BUILD)/configured
	cmake --build $(BUILD) -j $(JOBS)

# The extension module alone, without the C++ tests.
module: $(BUILD)/configured
	cmake --build $(BUILD) -j $(JOBS) --target _zelkor

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The whole test suite against a build with AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize: build-asan/configured
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ctest --output-on-failure -j $(JOBS)

# The C++ tests under ThreadSanitizer: the divided searches' threads, and the rest on one thread.
tsan: build-tsan/configured
	cmake --build build-tsan -j $(JOBS) --target cpp_tests
	TSAN_OPTIONS=halt_on_error=1 build-tsan/cpp_tests

# Fuzzes the loaders of every engine for FUZZ_SECONDS (longer runs: make fuzz FUZZ_SECONDS=3600).
# Bound its memory with -rss_limit_mb (passed below) or a cgroup (systemd-run --scope -p
# MemoryMax=6G make fuzz), never with ulimit -v: the sanitizer reserves terabytes of address space
# for its shadow memory at start and aborts under any such limit.
FUZZ_SECONDS ?= 60
# Every library source but the binding's, which needs the interpreter's headers.
FUZZ_SOURCES = $(filter-out src/binding/%,$(wildcard src/*/*.cpp))
fuzz:
	@scripts/setup.sh fuzz
	mkdir -p build-fuzz/corpus
	clang++ -std=c++17 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
	  -Isrc $(FUZZ_SOURCES) tests/fuzz/fuzz_loaders.cpp -o build-fuzz/fuzz_loaders
	build-fuzz/fuzz_loaders -max_total_time=$(FUZZ_SECONDS) -max_len=4096 -timeout=20 \
	  -rss_limit_mb=4096 -print_final_stats=1 build-fuzz/corpus tests/fuzz/corpus

demo: module
	$(RUN) examples/demo.py

# Spark's PrefixSpan, the cluster section's peer, comes with the bench group: never the tests'.
bench: module
	$(VENV)/bin/python -m pip install --quiet --group bench
	$(RUN) bench/run_bench.py

install:
	CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) $(INSTALL_PYTHON) -m pip install .

# Build output only; `rm -rf $(VENV)` also drops the environment.
clean:
	rm -rf $(BUILD) build-asan build-tsan build-fuzz
