#!/usr/bin/env bash
# End-to-end checks of two applications on one card, each a process of its
# own that loads the Porvid library through PyKCS11, through pcscd with the
# vpcd driver and zema-card-sim (two_apps_client.py): one process loads the
# token and keeps it; another one writes to the card meanwhile; then the
# first acts on the view it loaded. What the other process got CKR_OK for
# stays, and a new process shows it. And two processes that decipher at once
# with keys of their own each get what their own key deciphers.
#   ZEMA_BUILD_DIR   build directory (default: build)
#   ZEMA_CARD_SIM    path of zema-card-sim (default: in the build directory)
#   ZEMA_SIM_PORT    vpcd port (default: 35963)
#   ZEMA_SIM_READER  its reader (default: "Virtual PCD 00 00")
set -u
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
source "$ROOT/scripts/common.sh"
source "$ROOT/tests/e2e/lib/card.sh"
CLIENT="/usr/bin/python3 $ROOT/tests/e2e/two_apps_client.py"
PIN=123456
e2e_card_setup two_applications

run_case() {  # run_case KIND CASE: the case's lines
    start_card "$1"
    $CLIENT "$2" "$(module_for "$1")" "$SLOT" "$PIN" "$tmp" 2>&1
    stop_card
}

kind=porvid-z4
check "$kind: a certificate for a place another process filled goes nowhere" \
    "$(run_case "$kind" certificate-place)" "A CKR_ATTRIBUTE_VALUE_INVALID
place holds B's"
check "$kind: a stale certificate handle destroys nothing of the other process's" \
    "$(run_case "$kind" stale-certificate)" "A CKR_OBJECT_HANDLE_INVALID
place holds B's"
check "$kind: a key another process replaced does not sign through a stale handle" \
    "$(run_case "$kind" replaced-key-signs)" "A signs CKR_KEY_HANDLE_INVALID
place holds B's key, which signs"
check "$kind: a key another process replaced is not destroyed through a stale handle" \
    "$(run_case "$kind" replaced-key-destroyed)" "A destroys CKR_OBJECT_HANDLE_INVALID
place holds B's key, which signs"
check "$kind: a certificate for a pair another process generated anew is not written" \
    "$(run_case "$kind" generated-again)" "A CKR_ATTRIBUTE_VALUE_INVALID
pair has no certificate"

kind=porvid-z3-full
check "$kind: a stale data-object handle destroys nothing of the other process's" \
    "$(run_case "$kind" stale-data)" "A CKR_OBJECT_HANDLE_INVALID
B's data object stays"

# Keys that change between the two processes: a key the token shows without
# a public value, pairs the card generates anew, a pair enrolled meanwhile.
kind=porvid-z3-ext
check "$kind: a key shown alone that another process replaced does not sign through a stale handle" \
    "$(run_case "$kind" shown-alone-signs)" "A signs CKR_KEY_HANDLE_INVALID
place holds B's key, which signs"
check "$kind: a key shown alone that another process replaced is not destroyed through a stale handle" \
    "$(run_case "$kind" shown-alone-destroyed)" "A destroys CKR_OBJECT_HANDLE_INVALID
place holds B's key, which signs"

kind=porvid-z4
check "$kind: a pair another process generated anew does not sign through a stale handle" \
    "$(run_case "$kind" regenerated-signs)" "A signs CKR_KEY_HANDLE_INVALID
pair works with its new key"
check "$kind: a pair another process generated anew derives nothing through a stale handle" \
    "$(run_case "$kind" regenerated-derives)" "A derives CKR_KEY_HANDLE_INVALID
pair works with its new key"
check "$kind: a key-pair generation passes over a pair another process enrolled meanwhile" \
    "$(run_case "$kind" enrolled-meanwhile)" "A CKR_ATTRIBUTE_VALUE_INVALID
pair keeps B's certificate, which certifies its key"

# Two decryptions side by side, each with its own key: no command of one
# comes between the SELECT, MANAGE SECURITY ENVIRONMENT and DECIPHER of the
# other (the update step that deciphers a block included).
for kind in porvid-z3-ext porvid-z4; do
    check "$kind: two processes deciphering at once each get their own key's blocks" \
        "$(run_case "$kind" decryptions-side-by-side)" "A every block its own key's
B every block its own key's"
done

e2e_summary
