# The two commands of the README:
#   make run   release build, then the demo flow on examples/
#   make test  build with AddressSanitizer and UndefinedBehaviorSanitizer, run every test
# and, for measuring, `make bench` (release build with the benchmarks) and
# `make property` (the property campaign of the checker and the extractor).

JOBS      ?= $(shell nproc 2>/dev/null || echo 2)
GENERATOR := $(if $(shell command -v ninja 2>/dev/null),Ninja,Unix Makefiles)
CMAKE     ?= cmake
# ccache, when the machine has it, lets several work trees share objects.
LAUNCHER  := $(if $(shell command -v ccache 2>/dev/null),-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache,)

.PHONY: all run test bench release asan clean deps fuzz fuzz-build property

all: release

deps:
	@sh tools/setup/check-deps.sh

build/release/CMakeCache.txt: | deps
	$(CMAKE) -S . -B build/release -G "$(GENERATOR)" $(LAUNCHER) -DCMAKE_BUILD_TYPE=Release -DTAVO_TESTS=OFF

release: build/release/CMakeCache.txt
	$(CMAKE) --build build/release -j $(JOBS)

run: release
	sh examples/demo.sh build/release/bin

# Line tables (-g1) are all the sanitizers need for their reports.
build/asan/CMakeCache.txt: | deps
	$(CMAKE) -S . -B build/asan -G "$(GENERATOR)" $(LAUNCHER) -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DTAVO_SANITIZE=ON -DTAVO_WERROR=ON

asan: build/asan/CMakeCache.txt
	$(CMAKE) --build build/asan -j $(JOBS)

test: asan
	cd build/asan && ctest --output-on-failure -j $(JOBS) < /dev/null

build/bench/CMakeCache.txt: | deps
	$(CMAKE) -S . -B build/bench -G "$(GENERATOR)" $(LAUNCHER) -DCMAKE_BUILD_TYPE=Release \
	  -DTAVO_TESTS=OFF -DTAVO_BENCH=ON

bench: build/bench/CMakeCache.txt
	$(CMAKE) --build build/bench -j $(JOBS)
	sh bench/run.sh build/bench

# The property campaign of the verifiers: PROPERTY_SEEDS random layouts
# checked and extracted in every panelling, on a release build with the tests
# in build/property, in two processes.
PROPERTY_SEEDS ?= 2000
property: | deps
	sh bench/property/campaign.sh build/property $(PROPERTY_SEEDS) 1 2

# The readers under libFuzzer (clang), each target for FUZZ_SECONDS (default
# 60): make fuzz FUZZ_SECONDS=3600 is a campaign of an hour per target.
FUZZ_SECONDS ?= 60
build/fuzz/CMakeCache.txt:
	@sh tools/setup/check-deps.sh fuzz
	$(CMAKE) -S . -B build/fuzz -G "$(GENERATOR)" $(LAUNCHER) -DCMAKE_C_COMPILER=clang \
	  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
	  -DTAVO_FUZZ=ON -DTAVO_TESTS=OFF

fuzz-build: build/fuzz/CMakeCache.txt
	$(CMAKE) --build build/fuzz -j $(JOBS)

fuzz: fuzz-build
	sh fuzz/run.sh build/fuzz $(FUZZ_SECONDS)

clean:
	rm -rf build
