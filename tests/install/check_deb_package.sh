#!/usr/bin/env bash
# Builds the Debian package with CPack into a scratch directory, checks its control
# fields, file list and maintainer scripts, runs lintian on it when lintian is
# installed, extracts it into a scratch root, builds the guide's example against
# the extracted library and runs it, the extracted servicemanager and orvex
# against each other.
# Usage: check_deb_package.sh BUILD_DIR VERSION
# ORVEX_CONSUMER_FLAGS, ORVEX_CXX: as for check_install_tree.sh.
source "$(dirname "$0")/lib.sh"
build=$1 version=$2
cxx=${ORVEX_CXX:-c++}

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
    fail "cpack failed: $(tail -n 20 "$scratch/cpack.log")"
debs=("$scratch"/out/orvex_"$version"_*.deb)
[[ -f ${debs[0]} ]] || fail "no orvex_${version}_*.deb in $(ls "$scratch/out")"
[[ ${#debs[@]} -eq 1 ]] || fail "more than one package: ${debs[*]}"
deb=${debs[0]}
arch=$(dpkg --print-architecture)
expect_eq "package file name" "orvex_${version}_${arch}.deb" "$(basename "$deb")"

field() { dpkg-deb --field "$deb" "$1"; }
expect_eq "Package" orvex "$(field Package)"
expect_eq "Version" "$version" "$(field Version)"
expect_eq "Architecture" "$arch" "$(field Architecture)"
expect_eq "Section" admin "$(field Section)"
[[ $(field Maintainer) == *@* ]] || fail "Maintainer has no address: $(field Maintainer)"
[[ -n $(field Description) ]] || fail "the package has no description"
depends=$(field Depends)
[[ $depends == *libc6* ]] || fail "Depends does not name libc6: [$depends]"
# So that completion works in a new shell right after the install.
[[ $(field Recommends) == *bash-completion* ]] || fail "Recommends lacks bash-completion: [$(field Recommends)]"

# The file list: programs, library, headers, package files, docs, units.
dpkg-deb -c "$deb" | awk '{ print $NF }' | sed 's|^\./|/|' >"$scratch/files"
for path in /usr/bin/orvex /usr/bin/demo-services /usr/bin/orvex-ifgen /usr/sbin/servicemanager \
    /usr/include/platform/ipc.h /usr/include/platform/host.h /usr/include/platform/interface.h \
    /usr/share/man/man1/orvex.1.gz /usr/share/man/man1/demo-services.1.gz \
    /usr/share/man/man1/orvex-ifgen.1.gz /usr/share/doc/orvex/interface-definitions.md \
    /usr/share/man/man8/servicemanager.8.gz /usr/share/man/man7/orvex-services.7.gz \
    /usr/share/bash-completion/completions/orvex /usr/share/zsh/vendor-completions/_orvex \
    /usr/share/fish/vendor_completions.d/orvex.fish \
    /usr/lib/systemd/system/servicemanager.socket /usr/lib/systemd/system/servicemanager.service \
    /usr/share/doc/orvex/writing-a-service.md /usr/share/doc/orvex/copyright \
    /usr/share/doc/orvex/changelog.gz /usr/share/lintian/overrides/orvex \
    /etc/orvex/servicemanager.policy; do
    grep -qx -- "$path" "$scratch/files" || fail "the package does not hold $path"
done
grep -qE '^/usr/lib/(.*/)?liborvex_platform\.a$' "$scratch/files" || fail "the package holds no liborvex_platform.a"
grep -qE '^/usr/lib/(.*/)?pkgconfig/orvex-platform\.pc$' "$scratch/files" || fail "the package holds no orvex-platform.pc"
grep -qE '^/usr/lib/(.*/)?cmake/orvex/orvexConfig\.cmake$' "$scratch/files" || fail "the package holds no orvexConfig.cmake"
# Nothing outside /usr but the name policy, and no build-tree or staging paths.
inside='^/((usr|etc/orvex)(/.*)?|etc/)?$'
if grep -vE "$inside" "$scratch/files" | grep -q .; then
    fail "the package installs outside /usr: $(grep -vE "$inside" "$scratch/files" | head -n 3)"
fi
if grep -q '_CPack_Packages\|/work/\|/tmp/' "$scratch/files"; then
    fail "the package holds staging paths"
fi
# Files are owned by root, as dpkg installs them.
if dpkg-deb -c "$deb" | awk '{ print $2 }' | grep -vqx 'root/root'; then
    fail "the package holds files not owned by root/root"
fi

# lintian, where installed: no error and no warning (the deliberate ones are
# overridden, each with its reason, in cmake/debian/lintian-overrides).
if command -v lintian >/dev/null 2>&1; then
    lintian --fail-on error,warning "$deb" >"$scratch/lintian.log" 2>&1 ||
        fail "lintian: $(grep -v 'running with root privileges' "$scratch/lintian.log")"
else
    echo "lintian is not installed; the package is not checked with it"
fi

# The maintainer scripts; a purge, with stand-ins for the systemd helpers and
# DPKG_ROOT for the file system, asks to remove the units' links and leaves no
# runtime directory behind.
control=$scratch/control
dpkg-deb -e "$deb" "$control"
for script in postinst prerm postrm; do
    [[ -x $control/$script ]] || fail "the package has no executable $script"
    sh -n "$control/$script" || fail "$script is not valid sh"
done
# dpkg keeps an administrator's changes to the policy across upgrades.
expect_eq "conffiles" /etc/orvex/servicemanager.policy "$(cat "$control/conffiles" 2>/dev/null)"
mkdir -p "$scratch/stubs" "$scratch/dpkg-root/run/orvex"
for helper in deb-systemd-helper deb-systemd-invoke systemctl; do
    printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$helper" "$scratch/helper-calls" >"$scratch/stubs/$helper"
    chmod +x "$scratch/stubs/$helper"
done
PATH=$scratch/stubs:$PATH DPKG_ROOT=$scratch/dpkg-root sh "$control/postrm" purge ||
    fail "postrm purge failed"
grep -qx 'deb-systemd-helper purge servicemanager.socket servicemanager.service' \
    "$scratch/helper-calls" || fail "postrm purge does not purge the units: $(cat "$scratch/helper-calls")"
[[ ! -e $scratch/dpkg-root/run/orvex ]] || fail "postrm purge leaves /run/orvex behind"

# Extracted: the unit points at the packaged daemon, and the programs work.
root=$scratch/root
dpkg-deb -x "$deb" "$root"
# Programs without symbols or debug information, a library without debug information.
for program in "$root"/usr/bin/* "$root"/usr/sbin/*; do
    if readelf -S --wide "$program" | grep -qE ' \.(symtab|debug_info) '; then
        fail "$program is not stripped"
    fi
done
library=$(find "$root/usr/lib" -name liborvex_platform.a)
if readelf -S --wide "$library" | grep -q ' \.debug_info '; then
    fail "liborvex_platform.a holds debug information"
fi
changelog_version=$(gzip -dc "$root/usr/share/doc/orvex/changelog.gz" | sed -n '1s/^orvex (\([^)]*\)).*/\1/p')
expect_eq "version of the changelog's latest entry" "$version" "$changelog_version"
for page in "$root"/usr/share/man/man*/*; do
    [[ $page == *.gz ]] || fail "man page $page is not compressed"
done
exec_start=$(sed -n 's/^ExecStart=//p' "$root/usr/lib/systemd/system/servicemanager.service")
expect_eq "ExecStart in the package" /usr/sbin/servicemanager "$exec_start"
[[ -x $root/usr/sbin/servicemanager && -x $root/usr/bin/orvex ]] || fail "extracted programs are not executable"
# With the packaged policy, which must load; it lets the manager's own uid (the
# test's) register the example.
start_manager "$root/usr/sbin/servicemanager" "$root/usr/bin/orvex" \
    --policy "$root/etc/orvex/servicemanager.policy"
out=$("$root/usr/bin/orvex" check nothing-here) || fail "the extracted orvex exited with $?"
expect_eq "extracted orvex against the extracted servicemanager" "Service nothing-here: not found" "$out"

# The stripped library still links and the packaged generator runs: the guide's
# example, built by its Makefile through the package's pkg-config file, serves and
# answers.
PKG_CONFIG_PATH=$(dirname "$(find "$root/usr/lib" -name orvex-platform.pc)")
export PKG_CONFIG_PATH
pkg-config --exists orvex-platform || fail "pkg-config does not find orvex-platform"
cp -r "$root/usr/share/doc/orvex/examples/hello-service" "$scratch/hello"
make -C "$scratch/hello" CXX="$cxx" CXXFLAGS="${ORVEX_CONSUMER_FLAGS:-}" hello-service \
    >"$scratch/hello-build.log" 2>&1 ||
    fail "the example does not build against the package: $(tail -n 20 "$scratch/hello-build.log")"
start_host "$scratch/hello/hello-service"
wait_until bash -c '"$1" check hello | grep -qx "Service hello: found"' _ "$root/usr/bin/orvex"
out=$("$root/usr/bin/orvex" call hello 1 s16 deb) || fail "calling the example failed with $?"
expect_eq "the example built against the package" "Result: Parcel(s16 \"Hello, deb\", i32 $(id -u))" "$out"
echo "debian package: ok ($(basename "$deb"))"
