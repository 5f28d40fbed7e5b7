# Convenience targets around CMake. Every target first makes sure that the
# Debian packages it needs are there (tools/packages.sh): as root it installs
# them, otherwise it stops at once with the install line.

BUILD      ?= build
CHECKBUILD ?= build-check
JOBS       ?= $(shell nproc)

.PHONY: all build check test fuzz demo bench install clean

all: build

PACKAGES = sh tools/packages.sh

build:
	$(PACKAGES) build
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

# Warnings are errors in CI (CI set in the environment, or on the command
# line: make check CI=1), for the tests' build and the fuzz targets' alike.
WERROR = $(if $(CI),ON,OFF)

# Unit and end-to-end tests, built with AddressSanitizer and UBSan.
define run_tests
	cmake -S . -B $(CHECKBUILD) -DCMAKE_BUILD_TYPE=Debug -DZOLVIK_SANITIZE=ON -DZOLVIK_BENCHMARKS=OFF \
	      -DZOLVIK_WERROR=$(WERROR)
	cmake --build $(CHECKBUILD) -j $(JOBS)
	cd $(CHECKBUILD) && ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)
endef

# The libFuzzer targets (clang), FUZZ_SECONDS each.
FUZZ_SECONDS ?= 30
define run_fuzz
	ZOLVIK_WERROR=$(WERROR) tests/fuzz/run.sh $(FUZZ_SECONDS)
endef

# Every test: the unit and end-to-end tests, then the fuzz targets for a
# bounded time. The packages of both are checked once, before anything runs.
check:
	$(PACKAGES) build test fuzz
	$(run_tests)
	$(run_fuzz)

# The tests alone; `make test CTEST_ARGS='-LE slow'` leaves out the slow ones.
test:
	$(PACKAGES) build test
	$(run_tests)

fuzz:
	$(PACKAGES) build fuzz
	$(run_fuzz)

# A dump of the built-in demo tape from the device emulator, without hardware;
# it builds only the tool and the emulator, and leaves $(BUILD)/demo.dmp.
demo:
	$(PACKAGES) build
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS) --target zolvik zolvik-sim zolvik-dmp
	sh tools/demo.sh $(BUILD)

bench:
	$(PACKAGES) build bench
	$(MAKE) build
	sh bench/run.sh $(BUILD)

install: build
	cmake --install $(BUILD)

clean:
	rm -rf $(BUILD) $(CHECKBUILD)
