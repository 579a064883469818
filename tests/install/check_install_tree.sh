#!/usr/bin/env bash
# Installs the build into a scratch prefix and uses it as a service author would:
# checks the installed layout, builds the guide's hello-service from the installed
# copy with find_package(orvex) and again with pkg-config, runs both against the
# installed servicemanager and calls them with the installed orvex.
# Usage: check_install_tree.sh SOURCE_DIR BUILD_DIR LIBDIR VERSION
# ORVEX_CONSUMER_FLAGS: compiler flags the consumer needs to link the library
# (the sanitizer flags of a sanitizer build); ORVEX_CXX: the compiler of the build.
source "$(dirname "$0")/lib.sh"
src=$1 build=$2 libdir=$3 project_version=$4
read -ra consumer_flags <<<"${ORVEX_CONSUMER_FLAGS:-}"
cxx=${ORVEX_CXX:-c++}
prefix=$scratch/prefix

cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" ||
    fail "cmake --install failed: $(tail -n 5 "$scratch/install.log")"

# The layout.
for path in bin/orvex bin/demo-services bin/orvex-ifgen sbin/servicemanager; do
    [[ -x $prefix/$path ]] || fail "$path is not installed as a program"
done
for path in "$libdir/liborvex_platform.a" "$libdir/cmake/orvex/orvexConfig.cmake" \
    "$libdir/cmake/orvex/orvexConfigVersion.cmake" "$libdir/cmake/orvex/orvexTargets.cmake" \
    "$libdir/pkgconfig/orvex-platform.pc" "$libdir/cmake/orvex/OrvexInterfaces.cmake" \
    share/man/man1/orvex.1.gz share/man/man1/orvex-ifgen.1.gz \
    share/doc/orvex/interface-definitions.md \
    share/man/man1/demo-services.1.gz share/man/man8/servicemanager.8.gz \
    share/man/man7/orvex-services.7.gz share/doc/orvex/copyright share/doc/orvex/changelog.gz \
    share/bash-completion/completions/orvex share/zsh/site-functions/_orvex \
    share/fish/vendor_completions.d/orvex.fish lib/systemd/system/servicemanager.socket \
    lib/systemd/system/servicemanager.service share/doc/orvex/writing-a-service.md \
    share/doc/orvex/examples/hello-service/hello_service.cpp \
    share/doc/orvex/examples/hello-service/CMakeLists.txt share/doc/orvex/servicemanager.policy; do
    [[ -f $prefix/$path ]] || fail "$path is not installed"
done
# Outside /usr the name policy goes with the docs, not into /etc.
cmp -s "$src/config/servicemanager.policy" "$prefix/share/doc/orvex/servicemanager.policy" ||
    fail "the name policy is not installed as it is"
grep -q '^/etc/' "$build/install_manifest.txt" && fail "an install into $prefix writes to /etc"
# Every public header, and nothing from the library's private sources.
for header in "$src"/platform/include/platform/*.h; do
    cmp -s "$header" "$prefix/include/platform/$(basename "$header")" ||
        fail "header $(basename "$header") is not installed as it is"
done
if find "$prefix/include" -name wire.h | grep -q .; then
    fail "a private header of the runtime is installed"
fi
# The unit starts the servicemanager of this very install.
exec_start=$(sed -n 's/^ExecStart=//p' "$prefix/lib/systemd/system/servicemanager.service")
expect_eq "ExecStart of the installed unit" "$prefix/sbin/servicemanager" "$exec_start"

# The consumer built with CMake from the installed example.
example=$prefix/share/doc/orvex/examples/hello-service
cmp -s "$example/hello_service.cpp" "$src/docs/examples/hello-service/hello_service.cpp" ||
    fail "the installed example differs from docs/examples"
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S "$example" -B "$scratch/hello-cmake" "${generator[@]}" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="${ORVEX_CONSUMER_FLAGS:-}" \
    >"$scratch/hello-configure.log" 2>&1 ||
    fail "configuring the example failed: $(tail -n 20 "$scratch/hello-configure.log")"
grep -q "orvex_DIR:PATH=$prefix/$libdir/cmake/orvex" "$scratch/hello-cmake/CMakeCache.txt" ||
    fail "find_package(orvex) did not take the package from the scratch prefix"
cmake --build "$scratch/hello-cmake" >"$scratch/hello-build.log" 2>&1 ||
    fail "building the example failed: $(tail -n 20 "$scratch/hello-build.log")"
# The guide's client-side examples build from the install the same way (the guide
# tests run them).
for name in counter key-value frames; do
    installed=$prefix/share/doc/orvex/examples/$name
    diff -r "$installed" "$src/docs/examples/$name" >/dev/null ||
        fail "the installed $name example differs from docs/examples"
    cmake -S "$installed" -B "$scratch/$name-cmake" "${generator[@]}" \
        -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="${ORVEX_CONSUMER_FLAGS:-}" \
        >"$scratch/$name-configure.log" 2>&1 &&
        cmake --build "$scratch/$name-cmake" >"$scratch/$name-build.log" 2>&1 ||
        fail "building the $name example failed: $(tail -n 20 "$scratch/$name-build.log" "$scratch/$name-configure.log")"
done

# A version the package cannot satisfy is refused.
mkdir -p "$scratch/too-new"
printf 'cmake_minimum_required(VERSION 3.20)\nproject(p LANGUAGES CXX)\nfind_package(orvex 9.0 REQUIRED)\n' \
    >"$scratch/too-new/CMakeLists.txt"
if cmake -S "$scratch/too-new" -B "$scratch/too-new/build" -DCMAKE_PREFIX_PATH="$prefix" \
    >"$scratch/too-new.log" 2>&1; then
    fail "find_package(orvex 9.0) succeeded against version $(sed -n 's/^set(PACKAGE_VERSION "\(.*\)")/\1/p' "$prefix/$libdir/cmake/orvex/orvexConfigVersion.cmake")"
fi

# The same source through pkg-config, from a copy of the prefix moved elsewhere:
# the .pc file finds its prefix relative to itself.
moved=$scratch/moved
cp -a "$prefix" "$moved"
export PKG_CONFIG_PATH=$moved/$libdir/pkgconfig
pkg-config --exists orvex-platform || fail "pkg-config does not find orvex-platform"
version=$(pkg-config --modversion orvex-platform)
expect_eq "pkg-config version" "$project_version" "$version"
includedir=$(pkg-config --variable=includedir orvex-platform)
expect_eq "pkg-config includedir, resolved" "$(realpath "$moved/include")" "$(realpath "$includedir")"
read -ra pc_flags < <(pkg-config --cflags --libs orvex-platform)
"$cxx" -std=c++20 "${consumer_flags[@]}" "$example/hello_service.cpp" "${pc_flags[@]}" -o "$scratch/hello-pc" \
    2>"$scratch/hello-pc.log" || fail "building with pkg-config failed: $(cat "$scratch/hello-pc.log")"
# The counter, whose interface is a definition file, as the reference shows it for
# make: the generator named by pkg-config, then the compiler.
counter=$moved/share/doc/orvex/examples/counter
ifgen=$(pkg-config --variable=ifgen orvex-platform)
"$ifgen" -o "$scratch" "$counter/counter.ovi" || fail "$ifgen failed on counter.ovi"
"$cxx" -std=c++20 "${consumer_flags[@]}" -I"$scratch" "$counter/counter_service.cpp" \
    "$scratch/counter.ovi.cpp" "${pc_flags[@]}" -o "$scratch/counter-pc" \
    2>"$scratch/counter-pc.log" || fail "building the counter with pkg-config failed: $(cat "$scratch/counter-pc.log")"

# Both builds serve against the installed manager and answer the installed orvex.
orvex=$prefix/bin/orvex
start_manager "$prefix/sbin/servicemanager" "$orvex"
# One after the other, so the listing's registration order is known.
start_host "$scratch/hello-cmake/hello-service"
wait_until bash -c '"$1" check hello | grep -qx "Service hello: found"' _ "$orvex"
start_host "$scratch/hello-pc" hello-pc
wait_until bash -c '"$1" check hello-pc | grep -qx "Service hello-pc: found"' _ "$orvex"

uid=$(id -u)
for name in hello hello-pc; do
    out=$("$orvex" call "$name" 1 s16 "wide world") || fail "orvex call $name exited with $?"
    expect_eq "reply of $name" "Result: Parcel(s16 \"Hello, wide world\", i32 $uid)" "$out"
done
start_host "$scratch/counter-pc" counter-pc
wait_until bash -c '"$1" check counter-pc | grep -qx "Service counter-pc: found"' _ "$orvex"
listing=$("$orvex" list)
expect_eq "listing" $'Found 3 services:\n0\thello: [example.IHello]\n1\thello-pc: [example.IHello]\n2\tcounter-pc: [example.ICounter]' \
    "$listing"
out=$("$orvex" call counter-pc 1 i32 5) || fail "orvex call counter-pc exited with $?"
expect_eq "reply of counter-pc" "Result: Parcel(i32 5)" "$out"
# A code the service does not know: the call fails with status 30.
set +e
out=$("$orvex" call hello 2 2>"$scratch/call-error")
status=$?
set -e
expect_eq "exit status of an unknown code" 30 "$status"
expect_eq "diagnostic of an unknown code" "orvex: Call to hello failed: unknown call code" \
    "$(cat "$scratch/call-error")"
echo "install tree: ok"
