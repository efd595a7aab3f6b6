#!/usr/bin/env bash
# End-to-end checks of tokens through real clients: each simulated card kind
# in "Virtual PCD 00 00" seen by pkcs11-tool and PyKCS11 on the library of its
# edition (model, flags, mechanisms), card exchange picked up at the next
# call, and slot events reported by C_WaitForSlotEvent. Needs a running pcscd
# with the vpcd driver and nothing else on port 35963.
#   BUILD            build directory (default: build)
#   ZEMA_CARD_SIM    path of zema-card-sim
set -u
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
source "$ROOT/scripts/common.sh"
LIB=$BUILD/lib
SIM=${ZEMA_CARD_SIM:-$BUILD/bin/zema-card-sim}
READER="Virtual PCD 00 00"
sim_pid=""
tmp=$(mktemp -d)
cleanup() { stop_card; wait_for_readers_empty >/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT
export P11ZEMA_REGISTRY=$tmp/none.reg


start_card() {  # start_card KIND [OPTIONS...]
    "$SIM" --card "$@" --port 35963 >/dev/null 2>&1 &
    sim_pid=$!
    wait_for_card "$READER" >/dev/null
}

stop_card() {
    if [ -n "$sim_pid" ]; then
        kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null
        sim_pid=""
        wait_for_no_card "$READER"
    fi
}

module_for() {
    case "$1" in
        vemo-*) echo "$LIB/p11zema3vemo64.so" ;;
        rvx-*) echo "$LIB/p11zema4rvx64.so" ;;
        *) echo "$LIB/p11zema3porvid64.so" ;;
    esac
}

# (kind, model, number of mechanisms)
while read -r kind model count; do
    model=${model//_/ }
    start_card "$kind"
    module=$(module_for "$kind")
    out=$(pkcs11-tool --module "$module" --list-slots 2>&1)
    check "$kind model" "$(grep -m1 'token model' <<<"$out" | sed 's/.*: //')" "$model" || sed 's/^/     | /' <<<"$out"
    check "$kind PIN initialised" "$(grep -m1 'token flags' <<<"$out" | grep -c 'PIN initialized')" 1
    check "$kind manufacturer" "$(grep -m1 'token manufacturer' <<<"$out" | sed 's/.*: //')" \
        "NORDWALL CHIPWARE SOLUTION AG"
    check "$kind vendor-information object" \
        "$(pkcs11-tool --module "$module" --list-objects 2>&1 | grep -c '^Object 3741321237, type 2147483648$')" 1
    got=$(pkcs11-tool --module "$module" --slot 4096 --list-mechanisms 2>/dev/null | grep -c '^  ')
    check "$kind mechanisms" "$got" "$count"
    stop_card
done <<'TABLE'
porvid-z3 ZEMA_3.0_Porvid 19
porvid-z4 ZEMA_3.0_Porvid 26
porvid-ecc ZEMA_ECC_Card 9
keydir KVD_Sicherheitsk 18
mavik-z3 ZEMA_3.0_Mavik 19
mavik-z4 ZEMA_4.0_Mavik 26
rvx-z4 ZEMA_4.0_PV_Plus 24
vemo-rsa ZEMA_3.0_Vemo 13
TABLE

# A card in its transport state, an unknown card, an empty reader.
start_card porvid-z3 --transport
out=$(pkcs11-tool --module "$LIB/p11zema3porvid64.so" --list-slots 2>&1)
check "transport PIN must be changed" "$(grep -m1 'token flags' <<<"$out" | grep -c 'user PIN to be changed')" 1
stop_card
start_card unknown
check "unknown card: not recognised" "$(/usr/bin/python3 - "$LIB/p11zema3porvid64.so" <<'PY'
import sys, PyKCS11
lib = PyKCS11.PyKCS11Lib(); lib.load(sys.argv[1])
try:
    lib.getTokenInfo(4096); print("recognised")
except PyKCS11.PyKCS11Error as e:
    print(e.value == PyKCS11.CKR_TOKEN_NOT_RECOGNIZED and "not recognised" or e)
PY
)" "not recognised"
stop_card
check "empty reader: no token" "$(pkcs11-tool --module "$LIB/p11zema3porvid64.so" --list-slots 2>&1 | grep -A1 '^Slot 0' | grep -c '(empty)')" 1

# Card exchange between two calls of one process, and slot events.
got=$(/usr/bin/python3 - "$LIB/p11zema3porvid64.so" "$SIM" "$READER" <<'PY'
import subprocess, sys, threading, time, PyKCS11
module, sim, reader = sys.argv[1:4]
lib = PyKCS11.PyKCS11Lib(); lib.load(module)
out = []
def card(kind):
    return subprocess.Popen([sim, "--card", kind, "--port", "35963"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
def wait_event():
    return lib.waitForSlotEvent()  # blocking
p = card("porvid-z3")
out.append(("insert event", wait_event()))
out.append(("model", lib.getTokenInfo(4096).model.strip()))
s = lib.openSession(4096)
p.terminate(); p.wait()
out.append(("remove event", wait_event()))
try:
    s.getSessionInfo(); out.append(("old session", "alive"))
except PyKCS11.PyKCS11Error as e:
    out.append(("old session", "gone" if e.value == PyKCS11.CKR_SESSION_HANDLE_INVALID else e.value))
p = card("keydir")
out.append(("insert event", wait_event()))
out.append(("model", lib.getTokenInfo(4096).model.strip()))
try:
    lib.waitForSlotEvent(PyKCS11.CKF_DONT_BLOCK); out.append(("pending", "event"))
except PyKCS11.PyKCS11Error as e:
    out.append(("pending", "none" if e.value == PyKCS11.CKR_NO_EVENT else e.value))
p.terminate(); p.wait()
print(out)
PY
)
check "insertion, removal and exchange as slot events" "$got" \
    "[('insert event', 4096), ('model', 'ZEMA 3.0 Porvid'), ('remove event', 4096), ('old session', 'gone'), ('insert event', 4096), ('model', 'KVD Sicherheitsk'), ('pending', 'none')]"

e2e_summary
