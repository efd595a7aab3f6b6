#!/usr/bin/env bash
# The minidriver card object through a real pcscd on the simulated Mavik
# cards: built on the module's own context and card handle (a card object of
# the card layer, as a token holds it), inside the module's transaction, it
# gathers the card information (type, memory, serial number), and the
# module's transaction is still held afterwards: another connection's command
# waits until it ends. The connection's protocol is the T=1 that the stack's
# exchanges name. Needs a running pcscd with the vpcd driver.
#   ZEMA_SIM_PORT, ZEMA_SIM_READER   the vpcd reader to use (lib/card.sh)
set -u
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
source "$ROOT/scripts/common.sh"
source "$ROOT/tests/e2e/lib/card.sh"
e2e_card_setup minidriver "$BUILD/libzema_minidriver.a" "$BUILD/libzema_card.a"

probe=$tmp/md_gather
if ! g++ -std=c++17 -O1 -DZEMA_BUILDING_MODULE -I"$ROOT" "$ROOT/tests/e2e/md_gather.cpp" -o "$probe" \
    "$BUILD/libzema_minidriver.a" "$BUILD/libzema_card.a" "$BUILD/libzema_hostcrypto.a" \
    "$BUILD/libzema_platform.a" "$BUILD/libzema_pcsc_lite.a" -lcryptopp -lpcsclite -lpthread; then
    echo "minidriver: the probe does not build" >&2
    exit 1
fi

value() { sed -n "s/^$1=//p" <<<"$2"; }

gather() {  # gather KIND TYPE NAME TOTAL SERIAL FCI-PRESENT
    local kind=$1 out
    start_card "$kind"
    out=$(timeout 300 "$probe" "$READER")
    stop_card
    check "$kind: connection protocol" "$(value protocol "$out")" T1
    check "$kind: module transaction begun" "$(value begin "$out")" 00000000
    check "$kind: card information gathered" "$(value gather "$out")" 00000000
    check "$kind: card type" "$(value type "$out")" "$2"
    check "$kind: type name" "$(value name "$out")" "$3"
    check "$kind: total memory" "$(value total "$out")" "$4"
    check "$kind: free memory below total" "$([ "$(value free "$out")" -gt 0 ] && [ "$(value free "$out")" -lt "$4" ] && echo yes)" yes
    check "$kind: serial-number file" "$(value serial "$out")" "$5"
    check "$kind: FCI of path 4753 kept" "$([ "$(value fci "$out")" -gt 0 ] && echo yes || echo no)" "$6"
    check "$kind: list answer 06 kept" "$(value list "$out")" 32
    check "$kind: module transaction still held after the gathering" "$(value held "$out")" yes
    check "$kind: module transaction ended by the module" "$(value end "$out")" 00000000
    check "$kind: the other connection answered afterwards" "$(value other "$out")" 00000000
}

gather mavik-z4 6 "ZEMA 4.0 MAVIK Card (16)" 147456 5A0A89490174651020304050 yes
gather mavik-z3 2 "ZEMA 3.0 Mavik Card" 73728 5A0A89490173661020304050 no

e2e_summary
