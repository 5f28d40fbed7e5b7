# Convenience targets around CMake. Every target works on a fresh machine
# once the packages that .ci/run installs are present.

BUILD      ?= build
CHECKBUILD ?= build-check
JOBS       ?= $(shell nproc)

.PHONY: all build check test fuzz demo bench install clean

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

# Every test: the unit and end-to-end tests, then the fuzz targets for a
# bounded time.
check: test fuzz

# Unit and end-to-end tests, built with AddressSanitizer and UBSan.
test:
	cmake -S . -B $(CHECKBUILD) -DCMAKE_BUILD_TYPE=Debug -DZOLVIK_SANITIZE=ON -DZOLVIK_BENCHMARKS=OFF
	cmake --build $(CHECKBUILD) -j $(JOBS)
	cd $(CHECKBUILD) && ctest --output-on-failure -j $(JOBS)

# The libFuzzer targets (clang), FUZZ_SECONDS each.
FUZZ_SECONDS ?= 30
fuzz:
	tests/fuzz/run.sh $(FUZZ_SECONDS)

# A dump of the built-in demo tape from the device emulator, without hardware.
demo: build
	sh tools/demo.sh $(BUILD)

bench: build
	sh bench/run.sh $(BUILD)

install: build
	cmake --install $(BUILD)

clean:
	rm -rf $(BUILD) $(CHECKBUILD)
