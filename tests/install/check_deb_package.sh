#!/usr/bin/env bash
# Builds the Debian package with CPack into a scratch directory, checks its control
# fields and file list with dpkg-deb, extracts it into a scratch root and runs the
# extracted servicemanager and orvex against each other.
# Usage: check_deb_package.sh BUILD_DIR VERSION
source "$(dirname "$0")/lib.sh"
build=$1 version=$2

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

# The file list: programs, library, headers, package files, docs, units.
dpkg-deb -c "$deb" | awk '{ print $NF }' | sed 's|^\./|/|' >"$scratch/files"
for path in /usr/bin/orvex /usr/bin/demo-services /usr/sbin/servicemanager \
    /usr/include/platform/ipc.h /usr/include/platform/host.h \
    /usr/share/man/man1/orvex.1 /usr/share/man/man8/servicemanager.8 \
    /usr/share/man/man7/orvex-services.7 /usr/share/bash-completion/completions/orvex \
    /usr/lib/systemd/system/servicemanager.socket /usr/lib/systemd/system/servicemanager.service \
    /usr/share/doc/orvex/writing-a-service.md; do
    grep -qx -- "$path" "$scratch/files" || fail "the package does not hold $path"
done
grep -qE '^/usr/lib/(.*/)?liborvex_platform\.a$' "$scratch/files" || fail "the package holds no liborvex_platform.a"
grep -qE '^/usr/lib/(.*/)?pkgconfig/orvex-platform\.pc$' "$scratch/files" || fail "the package holds no orvex-platform.pc"
grep -qE '^/usr/lib/(.*/)?cmake/orvex/orvexConfig\.cmake$' "$scratch/files" || fail "the package holds no orvexConfig.cmake"
# Nothing outside /usr, and no build-tree or staging paths.
if grep -vE '^/(usr(/.*)?)?$' "$scratch/files" | grep -q .; then
    fail "the package installs outside /usr: $(grep -vE '^/(usr(/.*)?)?$' "$scratch/files" | head -n 3)"
fi
if grep -q '_CPack_Packages\|/work/\|/tmp/' "$scratch/files"; then
    fail "the package holds staging paths"
fi
# Files are owned by root, as dpkg installs them.
if dpkg-deb -c "$deb" | awk '{ print $2 }' | grep -vqx 'root/root'; then
    fail "the package holds files not owned by root/root"
fi

# Extracted: the unit points at the packaged daemon, and the programs work.
root=$scratch/root
dpkg-deb -x "$deb" "$root"
exec_start=$(sed -n 's/^ExecStart=//p' "$root/usr/lib/systemd/system/servicemanager.service")
expect_eq "ExecStart in the package" /usr/sbin/servicemanager "$exec_start"
[[ -x $root/usr/sbin/servicemanager && -x $root/usr/bin/orvex ]] || fail "extracted programs are not executable"
start_manager "$root/usr/sbin/servicemanager" "$root/usr/bin/orvex"
out=$("$root/usr/bin/orvex" check nothing-here) || fail "the extracted orvex exited with $?"
expect_eq "extracted orvex against the extracted servicemanager" "Service nothing-here: not found" "$out"
echo "debian package: ok ($(basename "$deb"))"
