#!/usr/bin/env bash
# End-to-end checks of key import through PyKCS11 on the Porvid library,
# through pcscd with the vpcd driver and zema-card-sim: an RSA-2048 and a
# P-256 key pair that python3-cryptography made go onto a ZEMA 4.0 card with
# C_CreateObject (private half, then public half); the card signs with each
# imported private key, and python3-cryptography and openssl verify the
# signatures with the imported public keys; a new process (a new detection)
# lists each imported key once, under its position's label
# (import_client.py).
#   ZEMA_BUILD_DIR   build directory (default: build)
#   ZEMA_CARD_SIM    path of zema-card-sim (default: in the build directory)
#   ZEMA_SIM_PORT    vpcd port (default: 35963)
#   ZEMA_SIM_READER  its reader (default: "Virtual PCD 00 00")
set -u
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
source "$ROOT/scripts/common.sh"
source "$ROOT/tests/e2e/lib/card.sh"
CLIENT="/usr/bin/python3 $ROOT/tests/e2e/import_client.py"
e2e_card_setup key_import

kind=porvid-z4
module=$(module_for "$kind")
start_card "$kind"
out=$($CLIENT import "$module" "$READER" 123456 "$tmp" 2>&1)
check "$kind: imported pairs and their positions" "$(grep '^imported ' <<<"$out")" \
    "imported rsa PrK.ICC.EX4.RSA PuK.ICC.EX4.RSA
imported ec PrK.ICC.EX18.ECC PuK.ICC.EX18.ECC"
check "$kind: python3-cryptography verifies the card's signatures" "$(grep -v '^imported ' <<<"$out")" \
    "verified rsa
verified ec"
for name in rsa ec; do
    check "$kind: openssl verifies the $name signature with the imported public key" \
        "$(openssl dgst -sha256 -verify "$tmp/$name.pem" -signature "$tmp/$name.sig" "$tmp/$name.msg" 2>&1)" \
        "Verified OK"
done
listed=$($CLIENT list "$module" "$READER" 123456 2>&1)
for key in "private PrK.ICC.EX4.RSA" "public PuK.ICC.EX4.RSA" "private PrK.ICC.EX18.ECC" "public PuK.ICC.EX18.ECC"; do
    check "$kind: a new detection shows $key once" "$(grep -c -x "key $key" <<<"$listed")" 1
done
stop_card

e2e_summary
