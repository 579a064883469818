# Shared helpers of the install tests: failing loudly, bounded waiting, and a
# private service manager on a socket in a scratch directory.
#
# Every process a test starts is recorded by pid and ended by that pid on exit.

set -euo pipefail

fail() {
    printf 'FAIL: %s\n' "$*" >&2
    exit 1
}

# A scratch directory removed on exit, with the processes started in it.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/orvex-install-test.XXXXXX")
started_pids=()
cleanup() {
    local pid
    for pid in "${started_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${started_pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$scratch"
}
trap cleanup EXIT

# Runs "$@" until it succeeds, for at most 10 s; fails the test after that.
wait_until() {
    local tries
    for ((tries = 0; tries < 200; tries++)); do
        if "$@" >/dev/null 2>&1; then
            return 0
        fi
        sleep 0.05
    done
    fail "timed out waiting for: $*"
}

# Starts SERVICEMANAGER [OPTION...] on $scratch/sm.sock, exports
# ORVEX_SERVICE_MANAGER and waits until ORVEX lists the (empty) registry.
start_manager() {
    local servicemanager=$1 orvex=$2
    export ORVEX_SERVICE_MANAGER=$scratch/sm.sock
    "$servicemanager" --socket "$ORVEX_SERVICE_MANAGER" "${@:3}" 2>"$scratch/servicemanager.log" &
    started_pids+=($!)
    wait_until "$orvex" list
}

# Starts a service host in the background (its stderr goes to a log).
start_host() {
    local log=$scratch/host-${#started_pids[@]}.log
    "$@" 2>"$log" &
    started_pids+=($!)
}

# expect_eq WHAT EXPECTED ACTUAL
expect_eq() {
    if [[ $2 != "$3" ]]; then
        fail "$1: expected [$2], got [$3]"
    fi
}
