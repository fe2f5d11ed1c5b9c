# Convenience targets; everything real lives in CMake.
BUILD ?= build
SANBUILD ?= build-san
CMAKE_ARGS ?=
BENCH_ARGS ?=
TRANSPARENCY_ARGS ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build test test-san demo bench transparency clean

all: build

build:
	cmake -S . -B $(BUILD) $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-san:
	cmake -S . -B $(SANBUILD) -DTVELKOR_SANITIZE=ON $(CMAKE_ARGS)
	cmake --build $(SANBUILD) -j $(JOBS)
	cd $(SANBUILD) && ctest --output-on-failure -j $(JOBS)

demo: build
	$(BUILD)/run-python examples/trace_example.py

bench: build
	$(BUILD)/run-python bench/run_bench.py $(BENCH_ARGS)

transparency: build
	$(BUILD)/run-python transparency/run_transparency.py --jobs $(JOBS) $(TRANSPARENCY_ARGS)

clean:
	rm -rf $(BUILD) $(SANBUILD)
