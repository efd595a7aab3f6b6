#!/usr/bin/env bash
# The module's calls through a real pcscd against zema-card-sim (porvid-z3 in
# "Virtual PCD 00 00"), each as a ratio to its floor: build/bench/zema_pcscd_bench.
# Starts pcscd with the vpcd readers unless one runs, so run it where no other
# pcscd serves the readers (a PC/SC sandbox):
#   pcsc-sandbox bash bench/pcscd-bench.sh [BENCHMARK OPTIONS...]
#   ZEMA_BENCH_MODULE  the library to measure (default build/lib/p11zema3porvid64.so)
set -euo pipefail
source "$(dirname "$0")/../scripts/common.sh"
start_pcscd >/dev/null
tmp=$(mktemp -d)
export P11ZEMA_REGISTRY=$tmp/none.reg
export ZEMA_BENCH_TRACE=$tmp/trace.txt
export ZEMA_BENCH_MODULE=${ZEMA_BENCH_MODULE:-$BUILD/lib/p11zema3porvid64.so}
"$BUILD/bin/zema-card-sim" --card porvid-z3 --port 35963 --trace "$ZEMA_BENCH_TRACE" >/dev/null 2>&1 &
sim=$!
trap 'kill $sim 2>/dev/null; wait $sim 2>/dev/null; stop_pcscd; rm -rf "$tmp"' EXIT
wait_for_card "Virtual PCD 00 00" >/dev/null
"$BUILD/bench/zema_pcscd_bench" "$@"
