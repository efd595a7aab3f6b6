#!/usr/bin/env bash
# End-to-end checks of signature verification through real clients on the
# libraries, through pcscd with the vpcd driver and zema-card-sim: on every
# recognised kind with its edition's library, signatures made by
# python3-cryptography with the card's private keys (printed by
# zema-card-keys) are accepted by C_Verify (PyKCS11) under every verify
# mechanism the token lists and refused with one byte changed; the
# key-directory card verifies ECDSA signatures itself; C_VerifyRecover opens
# CKM_RSA_9796 signatures of 0, 1 and 63 bytes; and pkcs11-tool --verify
# takes files for an RSA and an EC key.
#   ZEMA_BUILD_DIR   build directory (default: build)
#   ZEMA_CARD_SIM    path of zema-card-sim (default: in the build directory)
#   ZEMA_SIM_PORT    vpcd port (default: 35963)
#   ZEMA_SIM_READER  its reader (default: "Virtual PCD 00 00")
set -u
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
source "$ROOT/scripts/common.sh"
source "$ROOT/tests/e2e/lib/card.sh"
KEYS=$(dirname "$SIM")/zema-card-keys
e2e_card_setup verification "$KEYS"

# pkcs11-tool --verify of the files that p11verify.py wrote for a key.
tool_verify() {  # tool_verify KIND ID MECHANISM SIGNATURE-FILE DATA-FILE
    pkcs11-tool --module "$(module_for "$1")" --slot "$SLOT" --login --pin 123456 --verify --id "$2" -m "$3" \
        --input-file "$5" --signature-file "$4" 2>&1
}

declare -A done_tool

# (kind) -> the verify mechanisms its token lists that no key of it may use
# (or whose keys are too short for them); every other kind's keys use every
# mechanism listed.
declare -A unused=(
    [porvid-z3-ext]="SHA512_RSA_PKCS_PSS"
    [keydir]="SHA1_RSA_PKCS_PSS SHA256_RSA_PKCS_PSS SHA384_RSA_PKCS SHA384_RSA_PKCS_PSS SHA512_RSA_PKCS SHA512_RSA_PKCS_PSS"
)

# ---- Every verify mechanism on every kind, with recovery where listed ------------------
# Every kind that holds keys (rvx-z3 holds none).
for kind in porvid-z3 porvid-z3-full porvid-z3-ext porvid-z4 porvid-ecc porvid-ecc2 porvid-ecc13 keydir mavik-z3 mavik-z4 \
            rvx-z4 vemo-rsa vemo-ecc; do
    start_card "$kind"
    "$KEYS" --card "$kind" >"$tmp/keys.pem"
    mkdir -p "$tmp/$kind"
    out=$(/usr/bin/python3 "$ROOT/tests/e2e/p11verify.py" "$(module_for "$kind")" "$SLOT" 123456 "$tmp/keys.pem" \
        "$tmp/$kind" 2>&1)
    check "$kind verification client ran" "$(grep -c '^ec-verifications' <<<"$out")" 1 || sed 's/^/     | /' <<<"$out"
    while IFS='|' read -r name got want; do
        check "$kind $name" "$got" "$want"
    done < <(grep "|" <<<"$out")
    check "$kind listed mechanisms no key allows" \
        "$(sed -n 's/^note CKM_\([A-Z0-9_]*\): no key allows it.*/\1/p' <<<"$out" | LC_ALL=C sort | paste -sd' ' -)" \
        "${unused[$kind]:-}"
    ec=$(sed -n 's/^ec-verifications //p' <<<"$out")
    if [ "$kind" == keydir ]; then
        # Each ECDSA verification: SELECT of the key's application, MANAGE
        # SECURITY ENVIRONMENT 81 B6 with its reference, VERIFY DIGITAL
        # SIGNATURE with the signature and the hash; RSA stays on the host.
        check "$kind ECDSA verifications on the card" "$(grep -c '^> 012A00A8' "$trace")" "$ec"
        check "$kind security environments of verification" "$(grep -c '^> 012281B6038301' "$trace")" "$ec"
        check "$kind some ECDSA verifications" "$([ "${ec:-0}" -gt 0 ] && echo yes)" yes
    else
        check "$kind no card verification" "$(grep -c '^> ..2A00A8' "$trace")" 0
    fi
    # pkcs11-tool with files, for the first RSA and EC keys that have them.
    while read -r _ type id mechanism; do
        [ -n "${done_tool[$type]:-}" ] && continue
        done_tool[$type]=1
        m=${mechanism#CKM_}; m=${m//_/-}
        check "pkcs11-tool --verify $type ($kind, $m)" \
            "$(tool_verify "$kind" "$id" "$m" "$tmp/$kind/$type.sig" "$tmp/$kind/$type.data" | grep -c '^Signature is valid')" 1
        check "pkcs11-tool --verify $type with a byte changed" \
            "$(tool_verify "$kind" "$id" "$m" "$tmp/$kind/$type.sig-changed" "$tmp/$kind/$type.data" |
                grep -c -E 'Invalid signature|CKR_SIGNATURE_INVALID')" 1
    done < <(grep '^files ' <<<"$out")
    stop_card
done

e2e_summary
