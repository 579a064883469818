# Thin wrapper over CMake for the common jobs. Each build flavour has its own tree.
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
FUZZ_SECONDS ?= 60
CTEST = ctest --output-on-failure -j$(JOBS) --timeout 300

.PHONY: all configure build demo test sanitize tsan fuzz bench load format format-check package install clean

all: build

# What a fresh machine lacks is installed first (see scripts/install-deps).
configure:
	scripts/install-deps $(if $(filter demo,$(MAKECMDGOALS)),build,test)
	cmake -S . -B build -G Ninja -DORVEX_WERROR=ON $(CMAKE_FLAGS)

build: configure
	cmake --build build -j$(JOBS)

# The main job: a freshly started private platform, the sample services and orvex.
# It builds only what it runs (and what those link), not the tests.
DEMO_TARGETS = orvex servicemanager demo-services
demo: configure
	cmake --build build -j$(JOBS) --target $(DEMO_TARGETS)
	scripts/demo build

test: build
	cd build && $(CTEST)

sanitize:
	cmake -S . -B build-asan -G Ninja -DORVEX_WERROR=ON -DORVEX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS)
	cmake --build build-asan -j$(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 $(CTEST)

tsan:
	cmake -S . -B build-tsan -G Ninja -DORVEX_WERROR=ON -DORVEX_TSAN=ON -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS)
	cmake --build build-tsan -j$(JOBS)
	cd build-tsan && TSAN_OPTIONS=halt_on_error=1 $(CTEST) -L tsan

fuzz:
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DORVEX_WERROR=ON -DORVEX_FUZZ=ON -DORVEX_SANITIZE=ON -DORVEX_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build build-fuzz -j$(JOBS)
	scripts/run-fuzzers build-fuzz $(FUZZ_SECONDS)

bench:
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVEX_BENCH=ON -DORVEX_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build build-bench -j$(JOBS)
	scripts/run-benchmarks build-bench

# The load test: 32 clients, a flooder and a non-reader against one host.
load:
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVEX_BENCH=ON -DORVEX_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build build-bench -j$(JOBS) --target orvex-load
	build-bench/bench/load/orvex-load

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

format-check:
	git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror

clean:
	rm -rf build build-asan build-tsan build-fuzz build-bench

# Installs under PREFIX when given (else the configured prefix, /usr/local).
install: build
	cmake --install build $(if $(PREFIX),--prefix $(PREFIX))

# The Debian package: build/orvex_VERSION_ARCH.deb.
package: build
	cd build && cpack -G DEB
