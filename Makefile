# make demo | test | build | bench | install  (PYTHON=/path/to/python3.10 overrides the interpreter)
PYTHON ?= $(shell scripts/find_python.sh)
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: setup build test sanitize fuzz demo bench install clean

setup:
	@scripts/setup.sh

$(BUILD)/CMakeCache.txt:
	@scripts/setup.sh
	cmake -S . -B $(BUILD) -DPython_EXECUTABLE=$(PYTHON)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The whole test suite against a build with AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize:
	@scripts/setup.sh
	cmake -S . -B build-asan -DPython_EXECUTABLE=$(PYTHON) -DZELKOR_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ctest --output-on-failure -j $(JOBS)

# Fuzzes the loaders of every engine for FUZZ_SECONDS (longer runs: make fuzz FUZZ_SECONDS=3600).
FUZZ_SECONDS ?= 60
fuzz:
	@scripts/setup.sh fuzz
	mkdir -p build-fuzz/corpus
	clang++ -std=c++17 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
	  -Isrc src/*/*.cpp tests/fuzz/fuzz_loaders.cpp -o build-fuzz/fuzz_loaders
	build-fuzz/fuzz_loaders -max_total_time=$(FUZZ_SECONDS) -max_len=4096 -timeout=20 \
	  -rss_limit_mb=4096 -print_final_stats=1 build-fuzz/corpus tests/fuzz/corpus

demo: build
	PYTHONPATH=$(BUILD) $(PYTHON) examples/demo.py

bench: build
	PYTHONPATH=$(BUILD) $(PYTHON) bench/run_bench.py

install: build
	cmake --install $(BUILD)

clean:
	rm -rf $(BUILD)
