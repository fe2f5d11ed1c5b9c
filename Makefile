# Convenience targets; everything real lives in CMake.
#
# PYTHON2=/path/to/python builds against that interpreter, in a build folder
# of its own named after the module it gives (build-25pydebugstackless, ...),
# so that builds for different interpreters never clobber each other.
PYTHON2 ?=
ifneq ($(PYTHON2),)
PYNAME := $(shell "$(PYTHON2)" -c "import sys; sys.stdout.write('%d%d%s%s' % (sys.version_info[:2] + (hasattr(sys, 'gettotalrefcount') and 'pydebug' or '', 'Stackless' in sys.version and 'stackless' or '')))" 2>/dev/null)
ifeq ($(PYNAME),)
$(error PYTHON2=$(PYTHON2) does not run)
endif
BUILD ?= build-$(PYNAME)
SANBUILD ?= build-san-$(PYNAME)
override CMAKE_ARGS += -DPYTHON2=$(PYTHON2)
else
BUILD ?= build
SANBUILD ?= build-san
endif
CMAKE_ARGS ?=
BENCH_ARGS ?=
TRANSPARENCY_ARGS ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps-build deps-test build module test test-san demo bench transparency vsix clean

all: build

# What a fresh machine lacks, installed with apt-get when it can be.
deps-build:
	@sh .ci/install-deps build

deps-test:
	@sh .ci/install-deps test

build: deps-test
	cmake -S . -B $(BUILD) $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-san: deps-test
	cmake -S . -B $(SANBUILD) -DTVELKOR_SANITIZE=ON $(CMAKE_ARGS)
	cmake --build $(SANBUILD) -j $(JOBS)
	cd $(SANBUILD) && ctest --output-on-failure -j $(JOBS)

# Only the module: the debugger needs nothing else built.
module: deps-build
	cmake -S . -B $(BUILD) $(CMAKE_ARGS)
	cmake --build $(BUILD) --target tvelkor_module -j $(JOBS)

# A scripted debugging session: the commands of examples/demo.cmds on
# examples/inventory.py, with the interpreter the module was built for.
demo: module
	$(BUILD)/run-python velkordb/__main__.py -x examples/demo.cmds examples/inventory.py < /dev/null

bench: build
	$(BUILD)/run-python bench/run_bench.py $(BENCH_ARGS)

transparency: module
	$(BUILD)/run-python transparency/run_transparency.py --jobs $(JOBS) $(TRANSPARENCY_ARGS)

# The VS Code extension as an installable file: editors/vscode/velkordb-VERSION.vsix.
vsix:
	sh editors/vscode/package-vsix.sh

clean:
	rm -rf $(BUILD) $(SANBUILD)
