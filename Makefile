# Thin wrapper over CMake for the common jobs. Each build flavour has its own tree.
#
# Every job that needs packages first runs scripts/install-deps with its profile:
# as root it installs what is missing, otherwise it names the missing packages in
# one line and the job stops. `make configure` installs nothing.
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
FUZZ_SECONDS ?= 60
CTEST = ctest --output-on-failure -j$(JOBS) --timeout 300
DEPS = scripts/install-deps

.PHONY: all configure build demo test sanitize tsan fuzz bench load format format-check tidy package install clean

all: build

# build/ with the tests (make build, make test).
CONFIGURE = cmake -S . -B build -G Ninja -DORVEX_WERROR=ON -DORVEX_TESTS=ON $(CMAKE_FLAGS)
# build/ as it is, for the jobs that build only their own targets in it (demo,
# install, package). A tree they configure first leaves the tests out, so those
# jobs need no test packages; make build turns the tests on.
CONFIGURE_AS_IS = cmake -S . -B build -G Ninja -DORVEX_WERROR=ON \
	$(if $(wildcard build/CMakeCache.txt),,-DORVEX_TESTS=OFF) $(CMAKE_FLAGS)

configure:
	$(CONFIGURE)

build:
	$(DEPS) test
	$(CONFIGURE)
	cmake --build build -j$(JOBS)

# The main job: a freshly started private platform, the sample services and orvex.
# It builds only what it runs (and what those link), not the tests.
DEMO_TARGETS = orvex servicemanager demo-services
demo:
	$(DEPS) build
	$(CONFIGURE_AS_IS)
	cmake --build build -j$(JOBS) --target $(DEMO_TARGETS)
	scripts/demo build

test: build
	cd build && $(CTEST)

sanitize:
	$(DEPS) test
	cmake -S . -B build-asan -G Ninja -DORVEX_WERROR=ON -DORVEX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS)
	cmake --build build-asan -j$(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 $(CTEST)

tsan:
	$(DEPS) test
	cmake -S . -B build-tsan -G Ninja -DORVEX_WERROR=ON -DORVEX_TSAN=ON -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS)
	cmake --build build-tsan -j$(JOBS)
	cd build-tsan && TSAN_OPTIONS=halt_on_error=1 $(CTEST) -L tsan

fuzz:
	$(DEPS) fuzz
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DORVEX_WERROR=ON -DORVEX_FUZZ=ON -DORVEX_SANITIZE=ON -DORVEX_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build build-fuzz -j$(JOBS)
	scripts/run-fuzzers build-fuzz $(FUZZ_SECONDS)

bench:
	$(DEPS) bench
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVEX_BENCH=ON -DORVEX_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build build-bench -j$(JOBS)
	scripts/run-benchmarks build-bench

# The load test: 32 clients, a flooder and a non-reader against one host.
load:
	$(DEPS) bench
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVEX_BENCH=ON -DORVEX_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build build-bench -j$(JOBS) --target orvex-load
	build-bench/bench/load/orvex-load

NEED_CLANG_FORMAT = @command -v clang-format >/dev/null || \
	{ echo "make $@: clang-format is missing (apt-get install clang-format, or scripts/install-deps test as root)" >&2; exit 1; }

format:
	$(NEED_CLANG_FORMAT)
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

format-check:
	$(NEED_CLANG_FORMAT)
	git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror

# clang-tidy (.clang-tidy) over platform/, tool/ and examples/, from build/'s compile
# commands (configured first if need be).
tidy:
	$(DEPS) test
	$(CONFIGURE)
	scripts/run-clang-tidy build $(JOBS)

clean:
	rm -rf build build-asan build-tsan build-fuzz build-bench

# Installs under PREFIX when given (else the configured prefix, /usr/local). Both
# build only what is installed (cmake/install.cmake's orvex_installed), not the tests.
install:
	$(DEPS) build
	$(CONFIGURE_AS_IS)
	cmake --build build -j$(JOBS) --target orvex_installed
	cmake --install build $(if $(PREFIX),--prefix $(PREFIX))

# The Debian package: build/orvex_VERSION_ARCH.deb.
package:
	$(DEPS) build
	$(CONFIGURE_AS_IS)
	cmake --build build -j$(JOBS) --target orvex_installed
	cd build && cpack -G DEB
