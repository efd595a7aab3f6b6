#!/usr/bin/env bash
# The main job: builds the module, starts pcscd with the vpcd virtual readers,
# puts a simulated ZEMA card in "Virtual PCD 00 00" and lets pkcs11-tool use
# the module of the matching edition: what it finds, then after a login a file
# signed on the card and verified by openssl against the card's certificate,
# a message that openssl encrypted to the card's key decrypted on the card,
# and a data object written to the card, read back and deleted. Sets up a
# fresh Debian 12 machine first (as root).
#   scripts/demo.sh [CARD-KIND]    (default porvid-z3; zema-card-sim --help lists them)
set -euo pipefail
source "$(dirname "$0")/common.sh"
KIND=${1:-porvid-z3}

case "$KIND" in
    vemo-*) MODULE=p11zema3vemo64.so ;;
    rvx-*) MODULE=p11zema4rvx64.so ;;
    *) MODULE=p11zema3porvid64.so ;;
esac

ensure_packages
build_main
start_pcscd
SIM_PID=""
cleanup() {
    if [ -n "$SIM_PID" ]; then
        kill "$SIM_PID" 2>/dev/null || true
        wait "$SIM_PID" 2>/dev/null || true
    fi
    stop_pcscd
}
trap cleanup EXIT

log "inserting a simulated $KIND card"
"$BUILD/bin/zema-card-sim" --card "$KIND" --port 35963 &
SIM_PID=$!
wait_for_card "Virtual PCD 00 00"

log "pkcs11-tool with $MODULE"
# --show-info also looks for a token and answers 1 when it finds none.
pkcs11-tool --module "$BUILD/lib/$MODULE" --show-info || true
pkcs11-tool --module "$BUILD/lib/$MODULE" --list-slots
pkcs11-tool --module "$BUILD/lib/$MODULE" --slot 4096 --list-mechanisms
pkcs11-tool --module "$BUILD/lib/$MODULE" --slot 4096 --list-objects

P11="pkcs11-tool --module $BUILD/lib/$MODULE --slot 4096"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"; cleanup' EXIT
log "logging in with the PIN 123456: the private keys"
$P11 --login --pin 123456 --list-objects --type privkey | tee "$WORK/keys.txt"
# The CKA_ID and key type of the first private key whose usage names $1.
first_key() {
    awk -v use="$1" '/^Private Key Object/ { type = $4 } /ID:/ { id = $2 }
        /Usage:/ && index($0, use) { print id, type; exit }' "$WORK/keys.txt"
}
# The public key of that key's certificate, as PEM.
certificate_key() {
    $P11 --read-object --type cert --id "$1" --output-file "$WORK/cert.der" >/dev/null
    openssl x509 -inform DER -in "$WORK/cert.der" -noout -subject
    openssl x509 -inform DER -in "$WORK/cert.der" -noout -pubkey >"$WORK/pub.pem"
}

echo "A message from the ZEMA demo, $(date -u)" >"$WORK/message.txt"
read -r SIGN_ID SIGN_TYPE <<<"$(first_key sign)"
if [ -n "${SIGN_ID:-}" ]; then
    log "signing a file with the card key $SIGN_ID ($SIGN_TYPE) and verifying with openssl"
    certificate_key "$SIGN_ID"
    if [ "$SIGN_TYPE" = EC ]; then
        openssl dgst -sha256 -binary "$WORK/message.txt" >"$WORK/hash.bin"
        $P11 --login --pin 123456 --sign --id "$SIGN_ID" --mechanism ECDSA --signature-format openssl \
            --input-file "$WORK/hash.bin" --output-file "$WORK/message.sig"
    else
        $P11 --login --pin 123456 --sign --id "$SIGN_ID" --mechanism SHA256-RSA-PKCS \
            --input-file "$WORK/message.txt" --output-file "$WORK/message.sig"
    fi
    openssl dgst -sha256 -verify "$WORK/pub.pem" -signature "$WORK/message.sig" "$WORK/message.txt"
fi
read -r DECRYPT_ID DECRYPT_TYPE <<<"$(first_key decrypt)"
if [ -n "${DECRYPT_ID:-}" ] && [ "$DECRYPT_TYPE" = RSA ]; then
    log "decrypting on the card a message openssl encrypted to the card key $DECRYPT_ID"
    certificate_key "$DECRYPT_ID"
    openssl pkeyutl -encrypt -pubin -inkey "$WORK/pub.pem" -pkeyopt rsa_padding_mode:oaep \
        -pkeyopt rsa_oaep_md:sha256 -pkeyopt rsa_mgf1_md:sha256 -in "$WORK/message.txt" -out "$WORK/message.enc"
    $P11 --login --pin 123456 --decrypt --id "$DECRYPT_ID" --mechanism RSA-PKCS-OAEP --hash-algorithm SHA256 \
        --mgf MGF1-SHA256 --input-file "$WORK/message.enc" --output-file "$WORK/decrypted.txt"
    cmp "$WORK/message.txt" "$WORK/decrypted.txt" && echo "decrypted: $(cat "$WORK/decrypted.txt")"
fi
# Data objects live in files of their own on the cards other than the ZEMA
# 4.0 and ECC cards.
case "$KIND" in
    porvid-z3*|mavik-z3)
        log "writing a data object to the card, reading it back in a new process and deleting it"
        echo "A note the demo keeps on the card" >"$WORK/note.txt"
        $P11 --login --pin 123456 --write-object "$WORK/note.txt" --type data --label "demo note" \
            --application-label demo
        $P11 --login --pin 123456 --read-object --type data --label "demo note" --output-file "$WORK/read.txt"
        cmp "$WORK/note.txt" "$WORK/read.txt" && echo "read back: $(cat "$WORK/read.txt")"
        $P11 --login --pin 123456 --delete-object --type data --label "demo note"
        $P11 --login --pin 123456 --list-objects --type data
        ;;
esac
