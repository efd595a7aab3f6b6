#!/usr/bin/env bash
# Builds everything and runs every test: the unit and component tests
# (ctest), then the end-to-end tests through a real pcscd with the vpcd
# virtual readers and zema-card-sim. Sets up a fresh Debian 12 machine first
# (as root). Exits non-zero when any test fails.
set -euo pipefail
source "$(dirname "$0")/common.sh"

ensure_packages
build_main
build_i386

log "unit and component tests"
ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS"

start_pcscd
trap stop_pcscd EXIT
status=0
for t in "$ROOT"/tests/e2e/*.sh; do
    log "end-to-end: $(basename "$t")"
    ZEMA_CARD_SIM="$BUILD/bin/zema-card-sim" BUILD="$BUILD" BUILD32="$BUILD32" bash "$t" || status=1
    # Each script leaves the readers empty, as pcscd sees them, for the next.
    if ! wait_for_readers_empty; then
        echo "FAIL $(basename "$t") left a card in a reader"
        status=1
    fi
done
exit $status
