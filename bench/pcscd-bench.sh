#!/usr/bin/env bash
# The module's calls through a real pcscd against zema-card-sim (porvid-z3 in
# "Virtual PCD 00 00", porvid-z4 in "Virtual PCD 00 01"), each as a ratio to
# its floor, the median of nine rounds, and its work on the host against
# SoftHSMv2 holding the same objects: build/bench/zema_pcscd_bench. Starts
# pcscd with the vpcd readers unless one runs, so run it where no other
# pcscd serves the readers, in the project's PC/SC sandbox (as root):
#   scripts/pcsc-sandbox bash bench/pcscd-bench.sh [BENCHMARK OPTIONS...]
#   ZEMA_BENCH_MODULE   the library to measure (default build/lib/p11zema3porvid64.so)
#   ZEMA_BENCH_SOFTHSM  SoftHSM's library (default /usr/lib/softhsm/libsofthsm2.so)
set -euo pipefail
source "$(dirname "$0")/../scripts/common.sh"
start_pcscd >/dev/null
tmp=$(mktemp -d)
export P11ZEMA_REGISTRY=$tmp/none.reg
export ZEMA_BENCH_TRACE=$tmp/trace.txt
export ZEMA_BENCH_MODULE=${ZEMA_BENCH_MODULE:-$BUILD/lib/p11zema3porvid64.so}
# SoftHSM's token, in a directory of its own.
mkdir -p "$tmp/softhsm"
printf 'directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n' "$tmp/softhsm" >"$tmp/softhsm2.conf"
export SOFTHSM2_CONF=$tmp/softhsm2.conf
softhsm2-util --init-token --free --label zema-bench --pin 123456 --so-pin 12345678 >/dev/null
"$BUILD/bin/zema-card-sim" --card porvid-z3 --port 35963 --trace "$ZEMA_BENCH_TRACE" >/dev/null 2>&1 &
first=$!
"$BUILD/bin/zema-card-sim" --card porvid-z4 --port 35964 >/dev/null 2>&1 &
second=$!
trap 'kill $first $second 2>/dev/null; wait $first $second 2>/dev/null || true; stop_pcscd; rm -rf "$tmp"' EXIT
wait_for_card "Virtual PCD 00 00" >/dev/null
wait_for_card "Virtual PCD 00 01" >/dev/null
"$BUILD/bench/zema_pcscd_bench" "$@"
