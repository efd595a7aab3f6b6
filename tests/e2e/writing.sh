#!/usr/bin/env bash
# End-to-end checks of writing to the card through real clients on the
# libraries, through pcscd with the vpcd driver and zema-card-sim: pkcs11-tool
# writes and deletes data objects and certificates (for a card key whose
# place is open, under the label of a place, on a ZEMA 3.0, a ZEMA 4.0 and an
# RVX card), a C client copies a certificate, and after each step a new
# process (PyKCS11) sees exactly the card's new state; a deleted file is gone
# from the card (its selection fails, read through PC/SC); a Mavik card's
# container files follow.
#   ZEMA_BUILD_DIR   build directory (default: build)
#   ZEMA_CARD_SIM    path of zema-card-sim (default: in the build directory)
#   ZEMA_SIM_PORT    vpcd port (default: 35963)
#   ZEMA_SIM_READER  its reader (default: "Virtual PCD 00 00")
set -u
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
source "$ROOT/scripts/common.sh"
source "$ROOT/tests/e2e/lib/card.sh"
e2e_card_setup writing
PY="/usr/bin/python3 $ROOT/tests/e2e/p11write.py"
PIN=123456

copier=$tmp/p11copy
gcc -I"$ROOT" -o "$copier" "$ROOT/tests/e2e/p11copy.c" -ldl || { echo "writing: p11copy does not build" >&2; exit 1; }

tool() {  # tool KIND ARGS...: pkcs11-tool logged in on the kind's library
    local kind=$1
    shift
    pkcs11-tool --module "$(module_for "$kind")" --slot "$SLOT" --login --pin "$PIN" "$@" >>"$tmp/tool.log" 2>&1
}
labels() {  # labels KIND CLASS: what a new process finds, sorted, on one line
    $PY objects "$(module_for "$1")" "$SLOT" "$PIN" "$2" | sort | paste -sd'|' -
}
has_label() {  # has_label KIND CLASS LABEL: yes or no
    labels "$1" "$2" | tr '|' '\n' | grep -qxF "$3" && echo yes || echo no
}
value() { $PY value "$(module_for "$1")" "$SLOT" "$PIN" "$2" "$3"; }
# Whether the card still has the file: SELECT of the application, then of
# the file, through PC/SC (another connection than the module's).
card_file() {  # card_file AID FID: present or absent
    /usr/bin/python3 - "$READER" "$1" "$2" <<'PY'
import sys
from smartcard.System import readers
reader = [r for r in readers() if str(r) == sys.argv[1]][0]
c = reader.createConnection(); c.connect()
aid, fid = bytes.fromhex(sys.argv[2]), bytes.fromhex(sys.argv[3])
_, s1, s2 = c.transmit([0x00, 0xA4, 0x04, 0x0C, len(aid)] + list(aid))
assert (s1, s2) == (0x90, 0x00), "application %02X%02X" % (s1, s2)
_, s1, s2 = c.transmit([0x00, 0xA4, 0x02, 0x0C, 2] + list(fid))
print("present" if (s1, s2) == (0x90, 0x00) else "absent")
PY
}

# ---- Data objects -------------------------------------------------------------
kind=porvid-z3-full
start_card "$kind"
head -c 700 /dev/urandom >"$tmp/value.bin"
tool "$kind" --write-object "$tmp/value.bin" --type data --label "written notes" --application-label tests
check "$kind: pkcs11-tool writes a data object, a new process reads it" \
    "$(value "$kind" data "written notes")" "$(od -An -tx1 -v "$tmp/value.bin" | tr -d ' \n')"
tool "$kind" --delete-object --type data --label "written notes"
check "$kind: pkcs11-tool deletes it, a new process finds none" "$(has_label "$kind" data "written notes")" no
check "$kind: the card's other data objects stay" "$(has_label "$kind" data Readme)" yes
stop_card

# ---- A certificate for a card key whose place is open --------------------------
kind=porvid-z4
start_card "$kind"
tool "$kind" --read-object --type pubkey --label PuK.ICC.EX3.RSA --output-file "$tmp/ex3.spki"
$PY issue "$tmp/ex3.spki" "$tmp/ex3.der"
tool "$kind" --write-object "$tmp/ex3.der" --type cert
check "$kind: a certificate without label goes into its key's place" \
    "$(value "$kind" cert EF.C.ICC.EX3.RSA)" "$(od -An -tx1 -v "$tmp/ex3.der" | tr -d ' \n')"
check "$kind: the key pair takes the certificate's ID" \
    "$($PY id "$(module_for "$kind")" "$SLOT" "$PIN" pubkey PuK.ICC.EX3.RSA)" "$($PY ski "$tmp/ex3.der")"
tool "$kind" --delete-object --type cert --label EF.C.ICC.EX3.RSA
check "$kind: pkcs11-tool deletes it, a new process finds none" "$(has_label "$kind" cert EF.C.ICC.EX3.RSA)" no
stop_card

# ---- Certificates deleted and written back under their labels --------------------
# (kind, the certificate, its application and file)
while IFS='|' read -r kind label aid fid; do
    start_card "$kind"
    tool "$kind" --read-object --type cert --label "$label" --output-file "$tmp/old.der"
    tool "$kind" --delete-object --type cert --label "$label"
    check "$kind: '$label' deleted" "$(has_label "$kind" cert "$label")" no
    [ -n "$fid" ] && check "$kind: its file is gone from the card" "$(card_file "$aid" "$fid")" absent
    tool "$kind" --write-object "$tmp/old.der" --type cert --label "$label"
    check "$kind: '$label' written back" "$(value "$kind" cert "$label")" \
        "$(od -An -tx1 -v "$tmp/old.der" | tr -d ' \n')"
    stop_card
done <<CASES
porvid-z3|Porvid Signature Certificate 2|D2760000030102|4331
rvx-z4|Encryption Certificate RSA|D2760000030102|
CASES

# ---- A certificate copied into its pair's free place -------------------------------
kind=porvid-z3
start_card "$kind"
tool "$kind" --delete-object --type cert --label "Porvid Signature Certificate 2"
check "$kind: C_CopyObject puts the copy into the pair's free place" \
    "$("$copier" "$(module_for "$kind")" "$SLOT" "$PIN" "Porvid Signature Certificate 1")" \
    "Porvid Signature Certificate 2 0x0"
check "$kind: a new process reads the copy" "$(value "$kind" cert "Porvid Signature Certificate 2")" \
    "$(value "$kind" cert "Porvid Signature Certificate 1")"
stop_card

# ---- The container files of a Mavik card follow -------------------------------------
# What the cards' other middleware reads (the simulator's dump of the state
# the card kept): the certificate deleted takes its link and container along,
# written back it brings both again.
kind=mavik-z3
label="MSCP Encryption Certificate 1"
dump() { "$SIM" --card "$kind" --state "$tmp/mavik.state" --dump-containers; }
start_card "$kind" --state "$tmp/mavik.state"
tool "$kind" --read-object --type cert --label "$label" --output-file "$tmp/mscp.der"
tool "$kind" --delete-object --type cert --label "$label"
stop_card
check "$kind: no container nor link for a deleted certificate" \
    "$(dump | grep -c -E 'link EF|name "[^"]')" 0
start_card "$kind" --state "$tmp/mavik.state"
tool "$kind" --write-object "$tmp/mscp.der" --type cert --label "$label"
stop_card
check "$kind: the certificate written back has its container and link again" \
    "$(dump | grep -c -E 'link EF 1100: .*4331|record 00: flags 03 .* name "[0-9A-F-]{36}"')" 2

e2e_summary
