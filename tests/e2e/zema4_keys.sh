#!/usr/bin/env bash
# End-to-end checks of the ZEMA 4.0 key writes through
# pkcs11-tool on the Porvid library, through pcscd with the vpcd driver and
# zema-card-sim (porvid-z4, its files kept in a state file), each judged by a
# new process (keys_client.py: every private key signs, and every public key
# or certificate of its CKA_ID verifies the signature).
# Import in two steps as pkcs11-tool makes it: --write-object of an RSA-2048
# and of a P-256 private key, then of its public key with the same --id, each
# in a process of its own; a new process then lists one pair at the first
# free position of its kind, with that position's CKA_ID, and no key at the
# next; the card signs with it and openssl verifies with the public key.
# Key-pair generation pulled at each of its commands: the card leaves the
# reader before the command (zema-card-sim --pull-after); afterwards a new
# process finds no key that does not sign and no public key that does not
# verify its private key's signature: the old pair, the new private key
# alone, or the new pair.
#   ZEMA_BUILD_DIR   build directory (default: build)
#   ZEMA_CARD_SIM    path of zema-card-sim (default: in the build directory)
#   ZEMA_SIM_PORT    vpcd port (default: 35963)
#   ZEMA_SIM_READER  its reader (default: "Virtual PCD 00 00")
set -u
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
source "$ROOT/scripts/common.sh"
source "$ROOT/tests/e2e/lib/card.sh"
CLIENT="/usr/bin/python3 $ROOT/tests/e2e/keys_client.py"
e2e_card_setup zema4_keys

kind=porvid-z4
module=$(module_for "$kind")
tool() {  # tool ARGS...: pkcs11-tool on porvid-z4's library, logged in
    pkcs11-tool --module "$module" --slot "$SLOT" --login --pin 123456 "$@"
}
# The new process's verdict lines, PROBLEM lines first; "" when it logged in
# and listed nothing.
judge() {
    $CLIENT "$module" "$READER" 123456 >"$tmp/client.log" 2>&1
    [ -n "${SHOW_CLIENT:-}" ] && sed "s/^/     > /" "$tmp/client.log" >&2
    grep '^PROBLEM\|Error\|Traceback' "$tmp/client.log"
}

# ---- pkcs11-tool's two-step import ----
head -c 3000 /dev/urandom >"$tmp/file"
# (key type, position label, its CKA_ID, the next position, sign options)
while read -r name label id next sign; do
    state=$tmp/import-$name.state
    case $name in
        rsa) openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$tmp/$name.pem" 2>/dev/null ;;
        *) openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 -out "$tmp/$name.pem" 2>/dev/null ;;
    esac
    openssl pkey -in "$tmp/$name.pem" -outform DER -out "$tmp/$name-private.der"
    openssl pkey -in "$tmp/$name.pem" -pubout -outform DER -out "$tmp/$name-public.der"
    openssl pkey -in "$tmp/$name.pem" -pubout -out "$tmp/$name-public.pem"
    start_card "$kind" --state "$state"
    for half in private public; do
        type=privkey; [ "$half" = public ] && type=pubkey
        tool --write-object "$tmp/$name-$half.der" --type "$type" --id 01 >"$tmp/tool.log" 2>&1
        check "$kind $name: pkcs11-tool writes the $half key with --id 01" "$?" 0 || sed 's/^/     | /' "$tmp/tool.log"
    done
    stop_card
    start_card "$kind" --state "$state"
    check "$kind $name: a new process finds no key that fails" "$(judge)" ""
    check "$kind $name: it lists one pair at $label with the position's CKA_ID" \
        "$(grep -c -x "object private PrK.ICC.$label $id\|object public PuK.ICC.$label $id" "$tmp/client.log")" 2
    check "$kind $name: the pair's private key signs and its public key verifies" \
        "$(grep -c -x "verified PrK.ICC.$label PuK.ICC.$label" "$tmp/client.log")" 1
    check "$kind $name: no key at the next position, $next" "$(grep -c "\.$next " "$tmp/client.log")" 0
    tool --sign $sign --id "$id" --input-file "$tmp/file" --output-file "$tmp/signature" >"$tmp/tool.log" 2>&1
    check "$kind $name: openssl verifies the card's signature with the imported public key" \
        "$(openssl dgst -sha256 -verify "$tmp/$name-public.pem" -signature "$tmp/signature" "$tmp/file" 2>&1)" \
        "Verified OK" || sed 's/^/     | /' "$tmp/tool.log"
    stop_card
done <<'KEYS'
rsa EX4.RSA df08453104 EX5.RSA -m SHA256-RSA-PKCS
ec EX18.ECC df08453112 EX19.ECC -m ECDSA-SHA256 --signature-format=openssl
KEYS

# ---- Key-pair generation pulled at each of its commands ----
# The generation's commands begin where the module selects the generation
# file's folder (00A4010C02DF09) after the master file (00A4000C).
for type in rsa:2048 EC:prime256v1; do
    base=$tmp/base.state
    rm -f "$base"
    start_card "$kind" --state "$base"
    stop_card
    cp "$base" "$tmp/clean.state"
    start_card "$kind" --state "$tmp/clean.state"
    tool --keypairgen --key-type "$type" >"$tmp/tool.log" 2>&1
    stop_card
    commands=$(grep -c '^> ' "$trace")
    first=$(grep '^> ' "$trace" | grep -n -x -m1 '> 00A4010C02DF09' | cut -d: -f1)
    if [ -z "$first" ]; then
        check "$kind $type: a clean generation selects the generation file's folder" "" 00A4010C02DF09
        continue
    fi
    for pull in $(seq $((first - 2)) $((commands - 1))); do
        cp "$base" "$tmp/pulled.state"
        start_card "$kind" --state "$tmp/pulled.state" --pull-after "$pull"
        tool --keypairgen --key-type "$type" >"$tmp/tool.log" 2>&1
        stop_card
        start_card "$kind" --state "$tmp/pulled.state"
        check "$kind $type pulled before command $((pull + 1)) of $commands: a new process finds no key that fails" \
            "$(judge)" ""
        stop_card
    done
done

e2e_summary
