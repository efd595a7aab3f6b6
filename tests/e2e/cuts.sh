#!/usr/bin/env bash
# End-to-end: a certificate write pulled at each of its card commands in
# turn, through pcscd with the vpcd driver and zema-card-sim. The card leaves
# the reader before command n + 1 (zema-card-sim --pull-after n, its files
# kept in a state file); it is put back, and a new process checks what users
# rely on: the place holds the old certificate, none, or the new one, never
# part of one; every certificate the token lists is one DER certificate and
# a public key of its CKA_ID holds its key; the container files of a Mavik
# card name nothing the card does not hold. Then the certificate is written
# again under the place's label in another process, which must succeed, and
# the container files must have nothing left part-way. The in-process write
# sweep strikes every command; here about eight of each write's commands are
# struck, spread over it from the first to the last.
#   ZEMA_CUTS_ALL    1: strike every command of each write
#   ZEMA_BUILD_DIR   build directory (default: build)
#   ZEMA_CARD_SIM    path of zema-card-sim (default: in the build directory)
#   ZEMA_SIM_PORT    vpcd port (default: 35963)
#   ZEMA_SIM_READER  its reader (default: "Virtual PCD 00 00")
set -u
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
source "$ROOT/scripts/common.sh"
source "$ROOT/tests/e2e/lib/card.sh"
e2e_card_setup cuts
PY="/usr/bin/python3 $ROOT/tests/e2e/p11write.py"
PIN=123456
state=$tmp/card.state

write() {  # write KIND LABEL: the certificate $tmp/new.der written in a process of its own
    $PY write-marked "$(module_for "$1")" "$SLOT" "$PIN" "$tmp/new.der" "$2" "$trace"
}
value() {  # value KIND LABEL: the certificate's value at the place, hex ("" for none)
    $PY value "$(module_for "$1")" "$SLOT" "$PIN" cert "$2"
}
containers() {  # containers KIND [--step-ended]: what the container files name that is not there
    "$SIM" --card "$1" --state "$state" --check-containers "${@:2}" | paste -sd';' -
}

# (kind, the public key the certificate is for, the label it is written under
# (none: it goes to the key's free place), the label of that place)
while IFS='|' read -r kind key label place; do
    # A new certificate for the key, and the card as it was before the write.
    rm -f "$state"
    start_card "$kind" --state "$state"
    pkcs11-tool --module "$(module_for "$kind")" --slot "$SLOT" --login --pin "$PIN" --read-object --type pubkey \
        --label "$key" --output-file "$tmp/key.spki" >/dev/null 2>&1
    $PY issue "$tmp/key.spki" "$tmp/new.der"
    old=$(value "$kind" "$place")
    new=$(od -An -tx1 -v "$tmp/new.der" | tr -d ' \n')
    stop_card
    cp "$state" "$tmp/before.state"

    # The commands of the write: those after the marker in the trace.
    start_card "$kind" --state "$state"
    check "$kind: the write" "$(write "$kind" "$label")" CKR_OK
    stop_card
    first=$(grep -c '^> ' <(sed '/^# write$/q' "$trace"))
    last=$(grep -c '^> ' "$trace")
    check "$kind: the write sends commands" "$([ "$last" -gt "$first" ] && echo yes)" yes

    step=$(((last - first + 7) / 8))
    [ "${ZEMA_CUTS_ALL:-}" = 1 ] && step=1
    for ((n = first; n < last; n += step)); do
        [ $((n + step)) -ge "$last" ] && n=$((last - 1))
        cp "$tmp/before.state" "$state"
        start_card "$kind" --state "$state" --pull-after "$n"
        write "$kind" "$label" >/dev/null
        stop_card
        start_card "$kind" --state "$state"
        now=$(value "$kind" "$place")
        check "$kind: pulled at command $((n + 1 - first)) of $((last - first)): the place holds a whole certificate or none" \
            "$([ -z "$now" ] || [ "$now" == "$old" ] || [ "$now" == "$new" ] && echo yes)" yes
        check "$kind: pulled at command $((n + 1 - first)): what a new process lists" \
            "$($PY check "$(module_for "$kind")" "$SLOT" "$PIN")" ok
        stop_card
        check "$kind: pulled at command $((n + 1 - first)): the container files" "$(containers "$kind")" ""
        start_card "$kind" --state "$state"
        check "$kind: pulled at command $((n + 1 - first)): written again" "$(write "$kind" "$place")" CKR_OK
        check "$kind: pulled at command $((n + 1 - first)): in its place" "$(value "$kind" "$place")" "$new"
        check "$kind: pulled at command $((n + 1 - first)): then" "$($PY check "$(module_for "$kind")" "$SLOT" "$PIN")" ok
        stop_card
        check "$kind: pulled at command $((n + 1 - first)): nothing left part-way" \
            "$(containers "$kind" --step-ended)" ""
    done
done <<CASES
porvid-z3-full|Porvid Public Signature Key|Porvid Signature Certificate 2|Porvid Signature Certificate 2
mavik-z3|MSCP Public Encryption Key 1|MSCP Encryption Certificate 1|MSCP Encryption Certificate 1
porvid-z4|PuK.ICC.EX3.RSA||EF.C.ICC.EX3.RSA
mavik-z4|PuK.ICC.WQ1.RSA|EF.C.ICC.WQ1.RSA|EF.C.ICC.WQ1.RSA
CASES

e2e_summary
