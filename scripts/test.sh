#!/usr/bin/env bash
# Builds everything and runs every test: the unit and component tests
# (ctest), then the end-to-end tests through a real pcscd with the vpcd
# virtual readers and zema-card-sim. Sets up a fresh Debian 12 machine first
# (as root). Exits non-zero when any test fails.
#
# The end-to-end scripts run side by side, each in a PC/SC sandbox of its own
# (scripts/pcsc-sandbox: its own pcscd, readers and simulator ports), E2E_JOBS
# at a time (default JOBS); each script's log is printed when it ends. Where
# no sandbox can be made (not root, no namespaces) they run one after another
# beside one pcscd. Either way each script must leave the readers empty, as
# pcscd sees them.
set -euo pipefail
source "$(dirname "$0")/common.sh"

ensure_packages
build_main
build_i386

# A failure in one tier does not hide the other: both run, and the exit
# status tells whether either failed.
status=0
log "unit and component tests"
ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS" || { status=1; echo "FAIL unit and component tests"; }

scripts=("$ROOT"/tests/e2e/*.sh)
if "$ROOT/scripts/pcsc-sandbox" true 2>/dev/null; then
    parallel=${E2E_JOBS:-$JOBS}
    log "end-to-end tests: ${#scripts[@]} scripts, $parallel at a time, each in a PC/SC sandbox"
    logs=$(mktemp -d)
    trap 'rm -rf "$logs"' EXIT
    declare -A scriptOf=()
    started=0
    finished=0
    start_next() {
        local t=${scripts[$started]}
        ZEMA_BUILD_DIR="$BUILD" ZEMA_BUILD32_DIR="$BUILD32" "$ROOT/scripts/pcsc-sandbox" bash -c \
            'source "$1/scripts/common.sh"; start_pcscd >/dev/null
             rc=0; run_e2e_script "$2" || rc=1; stop_pcscd >/dev/null; exit $rc' \
            _ "$ROOT" "$t" >"$logs/$(basename "$t").log" 2>&1 &
        scriptOf[$!]=$t
        started=$((started + 1))
    }
    while [ "$started" -lt "${#scripts[@]}" ] && [ "$started" -lt "$parallel" ]; do start_next; done
    while [ "$finished" -lt "${#scripts[@]}" ]; do
        pid=""
        rc=0
        wait -n -p pid || rc=$?
        t=${scriptOf[$pid]}
        finished=$((finished + 1))
        log "end-to-end: $(basename "$t") ($finished of ${#scripts[@]} done)"
        cat "$logs/$(basename "$t").log"
        if [ "$rc" -ne 0 ]; then
            echo "FAIL $(basename "$t")"
            status=1
        fi
        if [ "$started" -lt "${#scripts[@]}" ]; then start_next; fi
    done
else
    log "end-to-end tests one after another (no PC/SC sandbox here)"
    start_pcscd
    trap stop_pcscd EXIT
    for t in "${scripts[@]}"; do
        log "end-to-end: $(basename "$t")"
        run_e2e_script "$t" || status=1
    done
fi
exit $status
