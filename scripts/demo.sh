#!/usr/bin/env bash
# The main job: builds the module, starts pcscd with the vpcd virtual readers,
# puts a simulated ZEMA card in "Virtual PCD 00 00" and lets pkcs11-tool use
# the module of the matching edition. Sets up a fresh Debian 12 machine first
# (as root).
#   scripts/demo.sh [CARD-KIND]    (default porvid-z3; zema-card-sim --help lists them)
set -euo pipefail
source "$(dirname "$0")/common.sh"
KIND=${1:-porvid-z3}

case "$KIND" in
    vemo-*) MODULE=p11zema3vemo64.so ;;
    rvx-*) MODULE=p11zema4rvx64.so ;;
    *) MODULE=p11zema3porvid64.so ;;
esac

ensure_packages
build_main
start_pcscd
SIM_PID=""
cleanup() {
    [ -n "$SIM_PID" ] && kill "$SIM_PID" 2>/dev/null && wait "$SIM_PID" 2>/dev/null
    stop_pcscd
}
trap cleanup EXIT

log "inserting a simulated $KIND card"
"$BUILD/bin/zema-card-sim" --card "$KIND" --port 35963 &
SIM_PID=$!
wait_for_card "Virtual PCD 00 00"

log "pkcs11-tool with $MODULE"
# --show-info also looks for a token and answers 1 when it finds none.
pkcs11-tool --module "$BUILD/lib/$MODULE" --show-info || true
pkcs11-tool --module "$BUILD/lib/$MODULE" --list-slots
pkcs11-tool --module "$BUILD/lib/$MODULE" --slot 4096 --list-mechanisms
pkcs11-tool --module "$BUILD/lib/$MODULE" --slot 4096 --list-objects
