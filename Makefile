# make demo | test | build | bench | install  (PYTHON=/path/to/python3.10 overrides the interpreter)
PYTHON ?= $(shell scripts/find_python.sh)
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: setup build test demo bench install clean

setup:
	@scripts/setup.sh

$(BUILD)/CMakeCache.txt:
	@scripts/setup.sh
	cmake -S . -B $(BUILD) -DPython_EXECUTABLE=$(PYTHON)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo: build
	PYTHONPATH=$(BUILD) $(PYTHON) examples/demo.py

bench: build
	PYTHONPATH=$(BUILD) $(PYTHON) bench/run_bench.py

install: build
	cmake --install $(BUILD)

clean:
	rm -rf $(BUILD)
