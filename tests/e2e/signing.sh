#!/usr/bin/env bash
# End-to-end checks of signing through real clients on the libraries, through
# pcscd with the vpcd driver and zema-card-sim: on every kind with its
# edition's library, after login, every sign mechanism the token lists signs
# with every private key that allows it, one-shot and in parts, and
# python3-cryptography verifies each signature against the key of the token's
# certificate or public key object; signing with recovery (CKM_RSA_9796) of
# 0, 1 and 63 bytes gives blocks that the raw RSA public operation opens to
# the recovery layout (sign_client.py, one process per kind). pkcs11-tool
# signs a file with an RSA and an EC key, and openssl verifies it against the
# card's certificate.
#   ZEMA_BUILD_DIR   build directory (default: build)
#   ZEMA_CARD_SIM    path of zema-card-sim (default: in the build directory)
#   ZEMA_SIM_PORT    vpcd port (default: 35963)
#   ZEMA_SIM_READER  its reader (default: "Virtual PCD 00 00")
set -u
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
source "$ROOT/scripts/common.sh"
source "$ROOT/tests/e2e/lib/card.sh"
CLIENT="/usr/bin/python3 $ROOT/tests/e2e/sign_client.py"
e2e_card_setup signing
# No registry values: the readers unnamed, device authentication with the
# built-in values.

# pkcs11-tool signs a file with the key; openssl verifies the signature
# with the public key of the card's certificate with the key's ID.
tool_sign() {  # tool_sign KIND MECHANISM KEY-ID (a SHA-256 mechanism)
    local kind=$1 mechanism=$2 id=$3 format=()
    [[ "$mechanism" == ECDSA* ]] && format=(--signature-format openssl)
    head -c 5000 /dev/urandom >"$tmp/file"
    pkcs11-tool --module "$(module_for "$kind")" --slot "$SLOT" --login --pin 123456 --sign -m "$mechanism" \
        --id "$id" "${format[@]}" --input-file "$tmp/file" --output-file "$tmp/signature" >"$tmp/tool.log" 2>&1
    pkcs11-tool --module "$(module_for "$kind")" --slot "$SLOT" --read-object --type cert --id "$id" \
        --output-file "$tmp/cert.der" >>"$tmp/tool.log" 2>&1
    openssl x509 -inform DER -in "$tmp/cert.der" -noout -pubkey >"$tmp/public.pem" 2>>"$tmp/tool.log"
    openssl dgst -sha256 -verify "$tmp/public.pem" -signature "$tmp/signature" "$tmp/file" 2>&1
}

# (kind) -> (mechanisms that sign with some key of it, listed ones that no
# key allows, whether keys sign with recovery, what signing gives with the
# keys that have no certificate or public key, the mechanism with which
# pkcs11-tool signs a file)
rsa="RSA_PKCS RSA_X_509 SHA1_RSA_PKCS RIPEMD160_RSA_PKCS SHA256_RSA_PKCS SHA384_RSA_PKCS SHA512_RSA_PKCS"
rsa="$rsa SHA1_RSA_PKCS_PSS SHA256_RSA_PKCS_PSS SHA384_RSA_PKCS_PSS SHA512_RSA_PKCS_PSS"
ecc="ECDSA ECDSA_SHA1 ECDSA_SHA256"
ecc_all="ECDSA ECDSA_SHA1 ECDSA_SHA256 ECDSA_SHA384 ECDSA_SHA512"
vemo_rsa="RSA_PKCS SHA1_RSA_PKCS RIPEMD160_RSA_PKCS SHA256_RSA_PKCS SHA384_RSA_PKCS SHA512_RSA_PKCS"
# Keys of the Porvid ZEMA 4.0 card whose public half the token does not
# show: the card holds both keys its descriptions name and signs with them
# (which only the unit tests can check, with the card's own keys).
z4_described="PrK.ICC.WQ4.RSA signed,PrK.ICC.WQ7.ECC signed"
# The key-directory card's RSA key is a public root key only.
keydir_rsa="RSA_PKCS SHA1_RSA_PKCS SHA1_RSA_PKCS_PSS SHA256_RSA_PKCS SHA256_RSA_PKCS_PSS SHA384_RSA_PKCS"
keydir_rsa="$keydir_rsa SHA384_RSA_PKCS_PSS SHA512_RSA_PKCS SHA512_RSA_PKCS_PSS"
while IFS='|' read -r kind signed unsigned recovery unverifiable tool_mechanism; do
    start_card "$kind"
    out=$($CLIENT "$(module_for "$kind")" "$READER" 123456 2>&1)
    check "$kind: every signature verifies" \
        "$(grep -v -E '^(signed|recovered|recovery-keys|unsigned|key|no-public-key) ' <<<"$out")" ""
    want=$(tr ' ' '\n' <<<"$signed" | sed 's/^/CKM_/' | sort | paste -sd' ' -)
    check "$kind: mechanisms that signed" "$(grep '^signed ' <<<"$out" | cut -d' ' -f2 | sort -u | paste -sd' ' -)" \
        "$want"
    check "$kind: listed mechanisms no key allows" \
        "$(grep '^unsigned ' <<<"$out" | cut -d' ' -f2 | sed 's/^CKM_//' | sort | paste -sd' ' -)" "$unsigned"
    check "$kind: keys without a public key" "$(grep '^no-public-key ' <<<"$out" | cut -d' ' -f2- | sort |
        paste -sd, -)" "$unverifiable"
    keys=$(grep '^recovery-keys ' <<<"$out" | cut -d' ' -f2)
    check "$kind: keys that sign with recovery" "$([ "${keys:-0}" -gt 0 ] && echo some || echo none)" "$recovery"
    check "$kind: recovery blocks of 0, 1 and 63 bytes" "$(grep -c '^recovered ' <<<"$out")" $((3 * ${keys:-0}))
    if [ -n "$tool_mechanism" ]; then
        id=$(awk -v m="CKM_${tool_mechanism//-/_}" '$1 == "key" && $2 == m {print $3}' <<<"$out")
        check "$kind: pkcs11-tool signs a file with $tool_mechanism, openssl verifies" \
            "$(tool_sign "$kind" "$tool_mechanism" "$id")" "Verified OK" || sed 's/^/     | /' "$tmp/tool.log"
    fi
    stop_card
done <<CASES
porvid-z3|$rsa||some||SHA256-RSA-PKCS
porvid-z4|$rsa $ecc_all||some|$z4_described|
porvid-ecc|$ecc||none||ECDSA-SHA256
rvx-z4|$rsa $ecc_all||some
vemo-rsa|$vemo_rsa||some
vemo-ecc|$ecc||none
keydir|ECDSA ECDSA_SHA1|$keydir_rsa|none
CASES

e2e_summary
