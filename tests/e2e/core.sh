#!/usr/bin/env bash
# End-to-end checks of the module core through real clients: a card is a
# token from the moment the reader shows it, also when another application
# resets or powers it off between the module's calls; pkcs11-tool's fork and
# thread tests; and the vendor-information object found and read by
# pkcs11-tool and PyKCS11. Needs a running pcscd with the vpcd driver and
# nothing else on port 35963.
#   BUILD            build directory (default: build)
#   ZEMA_CARD_SIM    path of zema-card-sim
set -u
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
source "$ROOT/scripts/common.sh"
LIB=$BUILD/lib
SIM=${ZEMA_CARD_SIM:-$BUILD/bin/zema-card-sim}
READER="Virtual PCD 00 00"
PORVID=$LIB/p11zema3porvid64.so
sim_pid=""
tmp=$(mktemp -d)
cleanup() { stop_card; wait_for_readers_empty >/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT
export P11ZEMA_REGISTRY=$tmp/none.reg


stop_card() {
    if [ -n "$sim_pid" ]; then
        kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null
        sim_pid=""
        wait_for_state_flag EMPTY
    fi
}

# Waits until pcscd reports the reader EMPTY or PRESENT, without connecting.
wait_for_state_flag() {  # PRESENT|EMPTY: as the reader state shows it, without connecting
    /usr/bin/python3 - "$READER" "$1" <<'PY'
import os, sys, time
from smartcard.scard import *
reader, want = sys.argv[1], sys.argv[2]
flag = SCARD_STATE_EMPTY if want == "EMPTY" else SCARD_STATE_PRESENT
_, ctx = SCardEstablishContext(SCARD_SCOPE_USER)
end = time.time() + float(os.environ.get("ZEMA_WAIT_SECONDS", "120"))
while time.time() < end:
    rv, states = SCardGetStatusChange(ctx, 0, [(reader, SCARD_STATE_UNAWARE)])
    if rv == 0 and states[0][1] & flag:
        sys.exit(0)
    time.sleep(0.01)
sys.exit("reader not " + want)
PY
}

token_label() {  # the token label pkcs11-tool shows for the first slot, or (empty)
    pkcs11-tool --module "$1" --list-slots 2>&1 | grep -A1 '^Slot 0' | tail -1 | sed 's/^ *//'
}

# 1. Right after an insertion: as soon as the reader shows the card (no one
#    has connected to it yet), every new process finds the token.
"$SIM" --card porvid-z3 --port 35963 >/dev/null 2>&1 &
sim_pid=$!
wait_for_state_flag PRESENT
for i in 1 2 3 4; do
    check "token right after insertion, run $i" "$(token_label "$PORVID")" "token label        : 8949017321102030405"
done

# 2. Another application resets or powers off the card between two calls of
#    one process: the token and its session stay, and the card answers.
got=$(/usr/bin/python3 - "$PORVID" "$READER" <<'PY'
import sys, PyKCS11
from smartcard.scard import *
module, reader = sys.argv[1:3]
lib = PyKCS11.PyKCS11Lib(); lib.load(module)
out = []
session = lib.openSession(4096)
for disposition, name in ((SCARD_UNPOWER_CARD, "unpower"), (SCARD_RESET_CARD, "reset")):
    _, ctx = SCardEstablishContext(SCARD_SCOPE_USER)
    rv, card, _ = SCardConnect(ctx, reader, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1)
    if rv != 0:
        sys.exit("another application could not connect: %x" % (rv & 0xFFFFFFFF))
    SCardDisconnect(card, disposition)
    SCardReleaseContext(ctx)
    flags = lib.getTokenInfo(4096).flags
    out.append((name, bool(flags & PyKCS11.CKF_USER_PIN_INITIALIZED), not flags & PyKCS11.CKF_USER_PIN_LOCKED,
                session.getSessionInfo().slotID))
print(out)
PY
)
check "card reset by another application keeps token and session" "$got" \
    "[('unpower', True, True, 4096), ('reset', True, True, 4096)]"
check "token after another application powered the card off" "$(token_label "$PORVID")" \
    "token label        : 8949017321102030405"

# 3. A card that other applications left stranded: one powered it off while
#    another held it, and that one reconnected leaving the card as it was;
#    pcscd then refuses shared connections to it for a while. Connecting
#    powers it up.
got=$(/usr/bin/python3 - "$READER" <<'PY'
import sys
from smartcard.scard import *
reader = sys.argv[1]
_, a = SCardEstablishContext(SCARD_SCOPE_USER)
_, b = SCardEstablishContext(SCARD_SCOPE_USER)
_, holder, _ = SCardConnect(a, reader, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1)
_, other, _ = SCardConnect(b, reader, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1)
SCardDisconnect(other, SCARD_UNPOWER_CARD)
SCardTransmit(holder, SCARD_PCI_T1, [0x00, 0xA4, 0x00, 0x0C])
SCardReconnect(holder, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, SCARD_LEAVE_CARD)
rv, _, _ = SCardConnect(b, reader, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1)
print("stranded" if rv & 0xFFFFFFFF == 0x80100067 else "not stranded: %x" % (rv & 0xFFFFFFFF))
PY
)
check "other applications left the card stranded" "$got" "stranded"
check "token of a card left stranded by others" "$(token_label "$PORVID")" "token label        : 8949017321102030405"

# 4. pkcs11-tool's fork test (a child initialises and finalises afresh) and
#    thread test (two threads initialising and reading slots and tokens).
# The child forks while the parent's monitor thread starts its first pass;
# a few runs, so that a fork that catches a thread inside pcsc-lite shows.
for run in 1 2 3 4 5; do
    out=$(timeout 300 pkcs11-tool --module "$PORVID" --test-fork 2>&1)
    check "pkcs11-tool --test-fork finishes, run $run" "$?:$(grep -c 'C_Initialize in forked child' <<<"$out")" "0:1"
done
out=$(timeout 300 pkcs11-tool --module "$PORVID" --test-threads ILGISLT0 --test-threads ILGISLT0 2>&1)
check "pkcs11-tool --test-threads finishes" "$?:$(grep -c 'all threads have ended with CKR_OK' <<<"$out")" "0:1"
# Eight threads initialising at once: one builds the module, the others
# find it built; a few runs, for a race to show.
eight=()
for i in 1 2 3 4 5 6 7 8; do eight+=(--test-threads ILGISLT0); done
for run in 1 2 3 4 5; do
    out=$(timeout 300 pkcs11-tool --module "$PORVID" "${eight[@]}" 2>&1)
    check "pkcs11-tool --test-threads with eight initialising threads, run $run" \
        "$?:$(grep -c 'all threads have ended with CKR_OK' <<<"$out")" "0:1"
done

# 5. The vendor-information object: listed without login, read by PyKCS11.
check "pkcs11-tool -O lists the vendor-information object" \
    "$(pkcs11-tool --module "$PORVID" --list-objects 2>&1 | grep -c '^Object 3741321237, type 2147483648')" 1
got=$(/usr/bin/python3 - "$PORVID" <<'PY'
import sys, PyKCS11
lib = PyKCS11.PyKCS11Lib(); lib.load(sys.argv[1])
s = lib.openSession(4096)
objects = s.findObjects([(PyKCS11.CKA_CLASS, PyKCS11.CKO_VENDOR_DEFINED)])
label, ident, subject, value, private = s.getAttributeValue(
    objects[0], [PyKCS11.CKA_LABEL, PyKCS11.CKA_ID, PyKCS11.CKA_SUBJECT, PyKCS11.CKA_VALUE, PyKCS11.CKA_PRIVATE])
text = lambda v: v if isinstance(v, str) else bytes(v).decode()
print(len(objects), objects[0].value(), text(label), text(ident), text(subject), bytes(value).hex(), private)
PY
)
check "PyKCS11 reads the vendor-information object" "$got" \
    "1 3741321237 p11zema3porvid64.dll Veltrix_Vendor_Info 1.19.0.0 00000000 False"

stop_card

# 6. A card swapped for another just before a process loads the library, so
#    quickly that pcscd may still show the old card: the process finds the
#    new card's token (a second later on an idle machine; the bound is for a
#    hang, not for a busy machine's pace).
for run in 1 2 3 4 5; do
    "$SIM" --card keydir --port 35963 >/dev/null 2>&1 &
    sim_pid=$!
    wait_for_card "$READER" >/dev/null
    sleep 0.5
    kill "$sim_pid"; wait "$sim_pid" 2>/dev/null
    "$SIM" --card porvid-z3 --port 35963 >/dev/null 2>&1 &
    sim_pid=$!
    wait_for_card "$READER" >/dev/null
    got=$(/usr/bin/python3 - "$PORVID" <<'PY'
import os, sys, time, PyKCS11
lib = PyKCS11.PyKCS11Lib(); lib.load(sys.argv[1])
end = time.time() + float(os.environ.get("ZEMA_WAIT_SECONDS", "120"))
while True:
    try:
        lib.openSession(4096)
        print("token")
        break
    except PyKCS11.PyKCS11Error as e:
        if time.time() > end:
            print(e)
            break
    time.sleep(0.1)
PY
)
    check "token of a card swapped just before loading, run $run" "$got" "token"
    stop_card
done

# 7. Another application resets the card of a logged-in session: under
#    secure messaging after device authentication (Vemo RSA card), and on
#    the key-directory card's logical channel. The module brings the token
#    back in step: the PIN state reads right, the sessions are public, and
#    after a new login the card signs again.
for kind in vemo-rsa keydir; do
    "$SIM" --card "$kind" --port 35963 >/dev/null 2>&1 &
    sim_pid=$!
    wait_for_card "$READER" >/dev/null
    module=$PORVID
    [ "$kind" == vemo-rsa ] && module=$LIB/p11zema3vemo64.so
    got=$(/usr/bin/python3 - "$module" "$READER" <<'PY'
import sys, PyKCS11
from smartcard.scard import *
module, reader = sys.argv[1:3]
lib = PyKCS11.PyKCS11Lib(); lib.load(module)
session = lib.openSession(4096, PyKCS11.CKF_SERIAL_SESSION | PyKCS11.CKF_RW_SESSION)
session.login("123456")
key = [k for k in session.findObjects([(PyKCS11.CKA_CLASS, PyKCS11.CKO_PRIVATE_KEY)])
       if session.getAttributeValue(k, [PyKCS11.CKA_SIGN])[0]][0]
mechanism = PyKCS11.Mechanism(PyKCS11.CKM_ECDSA_SHA1 if session.getAttributeValue(
    key, [PyKCS11.CKA_KEY_TYPE])[0] == PyKCS11.CKK_EC else PyKCS11.CKM_SHA256_RSA_PKCS, None)
before = len(session.sign(key, b"before", mechanism))
_, ctx = SCardEstablishContext(SCARD_SCOPE_USER)
rv, card, _ = SCardConnect(ctx, reader, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1)
if rv != 0:
    sys.exit("another application could not connect: %x" % (rv & 0xFFFFFFFF))
SCardDisconnect(card, SCARD_RESET_CARD)
SCardReleaseContext(ctx)
flags = lib.getTokenInfo(4096).flags
state = session.getSessionInfo().state
session.login("123456")
after = len(session.sign(key, b"after", mechanism))
print(bool(flags & PyKCS11.CKF_USER_PIN_INITIALIZED), not flags & PyKCS11.CKF_USER_PIN_LOCKED,
      state == PyKCS11.CKS_RW_PUBLIC_SESSION, before == after)
PY
)
    check "$kind: a reset by another application leaves the token in step" "$got" "True True True True"
    stop_card
done

e2e_summary
