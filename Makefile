# make demo | test | build | bench | install  (PYTHON=/path/to/python3.10 overrides the interpreter)
PYTHON ?= $(shell scripts/find_python.sh)
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: setup build test sanitize demo bench install clean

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

demo: build
	PYTHONPATH=$(BUILD) $(PYTHON) examples/demo.py

bench: build
	PYTHONPATH=$(BUILD) $(PYTHON) bench/run_bench.py

install: build
	cmake --install $(BUILD)

clean:
	rm -rf $(BUILD)
