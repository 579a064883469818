#!/usr/bin/env bash
# The installed systemd units pass `systemd-analyze verify` (with the ExecStart of
# the install they came with) and keep the settings the daemon relies on: the
# socket at the default path, open to every user, passed to a Type=notify service.
# Usage: check_systemd_units.sh BUILD_DIR
source "$(dirname "$0")/lib.sh"
build=$1
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" ||
    fail "cmake --install failed: $(tail -n 5 "$scratch/install.log")"
units=$prefix/lib/systemd/system
socket=$units/servicemanager.socket
service=$units/servicemanager.service

if ! systemd-analyze verify --man=no "$socket" "$service" >"$scratch/verify.log" 2>&1; then
    fail "systemd-analyze verify: $(cat "$scratch/verify.log")"
fi
[[ ! -s $scratch/verify.log ]] || fail "systemd-analyze verify warns: $(cat "$scratch/verify.log")"

# setting FILE KEY: the value of KEY (the last one, as systemd takes it).
setting() { sed -n "s/^$2=//p" "$1" | tail -n 1; }
expect_eq "ListenStream" /run/orvex/servicemanager "$(setting "$socket" ListenStream)"
expect_eq "SocketMode" 0666 "$(setting "$socket" SocketMode)"
expect_eq "DirectoryMode" 0755 "$(setting "$socket" DirectoryMode)"
expect_eq "Type" notify "$(setting "$service" Type)"
expect_eq "ExecStart" "$prefix/sbin/servicemanager" "$(setting "$service" ExecStart)"
expect_eq "RuntimeDirectory" orvex "$(setting "$service" RuntimeDirectory)"
expect_eq "RestrictAddressFamilies" AF_UNIX "$(setting "$service" RestrictAddressFamilies)"
for key in NoNewPrivileges ProtectHome PrivateTmp PrivateDevices ProtectKernelTunables \
    ProtectControlGroups MemoryDenyWriteExecute LockPersonality RestrictRealtime; do
    expect_eq "$key" yes "$(setting "$service" "$key")"
done
expect_eq "ProtectSystem" strict "$(setting "$service" ProtectSystem)"
expect_eq "SystemCallArchitectures" native "$(setting "$service" SystemCallArchitectures)"
echo "systemd units: ok"
