#!/usr/bin/env bash
# End-to-end checks of key-pair generation and key derivation through real
# clients on the libraries, through pcscd with the vpcd driver and
# zema-card-sim.
# Generation on the ZEMA 4.0 card of the second key generation (porvid-z4,
# its files kept in a state file): pkcs11-tool --keypairgen for RSA 2048 and
# P-256 has the card generate the pair anew; the new public key read through
# the module verifies (openssl) a signature the card makes with the new
# private key, the old public key does not, and after a new detection the
# token shows the same key. GnuTLS's p11tool --generate-privkey names its own
# CKA_ID and label, which no pair of the card has: CKR_ATTRIBUTE_VALUE_INVALID.
# On a card of the first generation (porvid-z3-full) the free pair is handed
# out without a card command; porvid-z3 has none.
# Derivation (CKM_ECDH1_DERIVE) on porvid-ecc, porvid-z4, rvx-z4 and keydir:
# pkcs11-tool --derive (CKD_NULL) gives Z, and PyKCS11 gives Z or its X9.63
# derivation with each SHA KDF, as python3-cryptography computes them from
# the peer's private key and the card key's public point.
#   ZEMA_BUILD_DIR   build directory (default: build)
#   ZEMA_CARD_SIM    path of zema-card-sim (default: in the build directory)
#   ZEMA_SIM_PORT    vpcd port (default: 35963)
#   ZEMA_SIM_READER  its reader (default: "Virtual PCD 00 00")
set -u
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
source "$ROOT/scripts/common.sh"
source "$ROOT/tests/e2e/lib/card.sh"
CLIENT="/usr/bin/python3 $ROOT/tests/e2e/keygen_client.py"
SPY=/usr/lib/x86_64-linux-gnu/pkcs11/pkcs11-spy.so
e2e_card_setup keygen "$SPY"

tool() {  # tool KIND ARGS...: pkcs11-tool on the kind's library, logged in
    local kind=$1
    shift
    pkcs11-tool --module "$(module_for "$kind")" --slot "$SLOT" --login --pin 123456 "$@"
}

# The client's NAME|GOT|WANT lines as checks; other lines are echoed.
client_checks() {
    local name got want
    while IFS='|' read -r name got want; do
        [ -z "$name" ] && continue
        if [ -z "${want+x}" ] || [ -z "$want$got" ]; then echo "     $name"; continue; fi
        check "$name" "$got" "$want"
    done
}

# openssl's verdict on a SHA-256 signature of a file under a public key (DER).
verdict() {  # verdict PUBLIC.der SIGNATURE FILE
    openssl pkey -pubin -inform DER -in "$1" -out "$1.pem" 2>/dev/null
    openssl dgst -sha256 -verify "$1.pem" -signature "$2" "$3" 2>&1 | grep -m1 -o 'Verified OK\|Verification failure'
}

# ---- The card of the second generation ----
state=$tmp/porvid-z4.state
head -c 3000 /dev/urandom >"$tmp/file"
# (key type, pair ID, sign mechanism, pkcs11-tool's signature format)
while read -r type id mechanism format; do
    start_card porvid-z4 --state "$state"
    tool porvid-z4 --read-object --type pubkey --id "$id" --output-file "$tmp/old.der" >"$tmp/tool.log" 2>&1
    : >"$trace"
    out=$(tool porvid-z4 --keypairgen --key-type "$type" 2>&1)
    check "porvid-z4 $type: pkcs11-tool generates the pair" "$(grep -c "ID: *$id" <<<"$out")" 2 ||
        sed 's/^/     | /' <<<"$out"
    check "porvid-z4 $type: the card generated it" "$(grep -c '^> 00478200' "$trace")" 1
    tool porvid-z4 --read-object --type pubkey --id "$id" --output-file "$tmp/new.der" >"$tmp/tool.log" 2>&1
    tool porvid-z4 --sign -m "$mechanism" $format --id "$id" --input-file "$tmp/file" \
        --output-file "$tmp/signature" >>"$tmp/tool.log" 2>&1
    check "porvid-z4 $type: the new public key verifies the card's signature" \
        "$(verdict "$tmp/new.der" "$tmp/signature" "$tmp/file")" "Verified OK" || sed 's/^/     | /' "$tmp/tool.log"
    check "porvid-z4 $type: the old public key does not" \
        "$(verdict "$tmp/old.der" "$tmp/signature" "$tmp/file")" "Verification failure"
    stop_card
    start_card porvid-z4 --state "$state"
    tool porvid-z4 --read-object --type pubkey --id "$id" --output-file "$tmp/again.der" >"$tmp/tool.log" 2>&1
    check "porvid-z4 $type: a new detection shows the same public key" \
        "$(cmp -s "$tmp/new.der" "$tmp/again.der" && echo same)" same
    stop_card
done <<'PAIRS'
rsa:2048 df07453103 SHA256-RSA-PKCS
EC:prime256v1 df07453108 ECDSA-SHA256 --signature-format=openssl
PAIRS

# GnuTLS asks for a pair with its own CKA_ID and label.
start_card porvid-z4
url=$(p11tool --provider "$(module_for porvid-z4)" --list-token-urls 2>/dev/null | head -1)
: >"$trace"
PKCS11SPY=$(module_for porvid-z4) PKCS11SPY_OUTPUT=$tmp/spy.log GNUTLS_PIN=123456 \
    p11tool --provider "$SPY" --login --generate-privkey RSA --bits 2048 --label enrolment "$url" >"$tmp/tool.log" 2>&1
check "porvid-z4: p11tool --generate-privkey" \
    "$(grep -A40 'C_GenerateKeyPair' "$tmp/spy.log" | grep -m1 -o 'Returned: .*' | tr -s ' ')" \
    "Returned: 19 CKR_ATTRIBUTE_VALUE_INVALID"
check "porvid-z4: p11tool --generate-privkey sends no GENERATE" "$(grep -c '^> 00478200' "$trace")" 0
stop_card

# ---- Cards of the first generation ----
start_card porvid-z3-full
out=$($CLIENT handout "$(module_for porvid-z3-full)" "$SLOT" "$trace" 2>&1)
check "porvid-z3-full: the PyKCS11 client ran" $? 0
client_checks <<<"$out"
out=$(tool porvid-z3-full --keypairgen --key-type rsa:1024 2>&1)
check "porvid-z3-full: pkcs11-tool hands out the free pair" "$(grep -c 'label: *MSCP P.* Encryption Key 2' <<<"$out")" 2 ||
    sed 's/^/     | /' <<<"$out"
check "porvid-z3-full: no GENERATE" "$(grep -c '^> 00478200' "$trace")" 0
stop_card
start_card porvid-z3
check "porvid-z3: every pair holds a certificate" \
    "$(tool porvid-z3 --keypairgen --key-type rsa:2048 2>&1 | grep -o 'CKR_[A-Z_]*' | head -1)" CKR_ATTRIBUTE_VALUE_INVALID
stop_card

# ---- Derivation ----
for kind in porvid-ecc porvid-z4 rvx-z4 keydir; do
    start_card "$kind"
    out=$($CLIENT derive "$(module_for "$kind")" "$SLOT" "$kind" 2>&1)
    check "$kind: the PyKCS11 client ran" $? 0
    client_checks <<<"$(grep -v '^key ' <<<"$out")"
    read -r _ id curve <<<"$(grep -m1 '^key ' <<<"$out")"
    openssl ecparam -name "$curve" -genkey -noout -out "$tmp/peer.pem" 2>/dev/null
    openssl ec -in "$tmp/peer.pem" -pubout -outform DER -out "$tmp/peer.der" 2>/dev/null
    rm -f "$tmp/z.bin"
    tool "$kind" --derive -m ECDH1-DERIVE --id "$id" --input-file "$tmp/peer.der" --output-file "$tmp/z.bin" \
        >"$tmp/tool.log" 2>&1
    tool "$kind" --read-object --type pubkey --id "$id" --output-file "$tmp/card.der" >>"$tmp/tool.log" 2>&1
    want=$(/usr/bin/python3 - "$tmp/peer.pem" "$tmp/card.der" <<'PY'
import sys
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec
peer = serialization.load_pem_private_key(open(sys.argv[1], "rb").read(), None)
card = serialization.load_der_public_key(open(sys.argv[2], "rb").read())
print(peer.exchange(ec.ECDH(), card).hex())
PY
) || want="(no Z: $(head -c 300 "$tmp/card.der" | xxd -p | head -2))"
    check "$kind: pkcs11-tool --derive gives Z" "$(xxd -p "$tmp/z.bin" 2>/dev/null | tr -d '\n')" "$want" ||
        sed 's/^/     | /' "$tmp/tool.log"
    stop_card
done

e2e_summary
