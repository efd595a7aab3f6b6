#!/usr/bin/env bash
# End-to-end checks with real consumers of the module, through pcscd with the
# vpcd driver and zema-card-sim: pkcs11-tool's own self-test after login on
# every kind that signs or decrypts, OpenSSL with the pkcs11 engine making a
# self-signed certificate and a certificate request with a card key (RSA and
# EC) that openssl then verifies, OpenSSL's TLS server holding a card key in
# TLS 1.2 and TLS 1.3 handshakes, and GnuTLS's p11tool signing with a card key
# and verifying against the token's public key.
#   ZEMA_BUILD_DIR   build directory (default: build)
#   ZEMA_CARD_SIM    path of zema-card-sim (default: in the build directory)
#   ZEMA_SIM_PORT    vpcd port (default: 35963)
#   ZEMA_SIM_READER  its reader (default: "Virtual PCD 00 00")
set -u
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
source "$ROOT/scripts/common.sh"
source "$ROOT/tests/e2e/lib/card.sh"
ENGINE=$(ls /usr/lib/*/engines-3/pkcs11.so 2>/dev/null | head -1)
e2e_card_setup clients "${ENGINE:-the OpenSSL pkcs11 engine}"
# The module sees only the card's reader, as slot 1: clients that pick the
# one token present (p11tool, the engine) find no other.
SLOT=1
settings "\"$READER\"=dword:00000001" '"WhiteList"="true"'

# The PKCS#11 URI of the private key with this label: its CKA_ID, which the
# key shares with its public key and certificate, as GnuTLS lists it.
key_uri() {  # key_uri KIND LABEL
    GNUTLS_PIN=123456 p11tool --provider "$(module_for "$1")" --login --list-all-privkeys 2>/dev/null |
        awk -v label="$2" '/URL:/ { url = $2 } $1 == "Label:" { sub(/^[ \t]*Label: /, ""); if ($0 == label) print url }' |
        grep -o 'id=[^;]*' | head -1 | sed 's/^/pkcs11:/; s/$/;type=private/'
}

# ---- pkcs11-tool's self-test -------------------------------------------------
# It digests, signs, verifies and decrypts with every key the token lists,
# after a login, and ends with "No errors" and exit status 0.
for kind in porvid-z3 porvid-z4 porvid-ecc rvx-z4 vemo-rsa keydir; do
    start_card "$kind"
    out=$(pkcs11-tool --module "$(module_for "$kind")" --slot "$SLOT" --test --login --pin 123456 2>&1)
    status=$?
    check "$kind pkcs11-tool --test" "$status:$(tail -1 <<<"$out")" "0:No errors" || sed 's/^/    /' <<<"$out"
    stop_card
done

# ---- OpenSSL with the pkcs11 engine --------------------------------------------
# A self-signed certificate and a certificate request, each signed on the card.
cat >"$tmp/openssl.cnf" <<EOF
openssl_conf = openssl_init
[openssl_init]
engines = engine_section
[engine_section]
pkcs11 = pkcs11_section
[pkcs11_section]
engine_id = pkcs11
dynamic_path = $ENGINE
MODULE_PATH = $LIB/p11zema3porvid64.so
PIN = 123456
init = 0
[req]
distinguished_name = dn
prompt = no
[dn]
CN = ZEMA card key
EOF
while IFS='|' read -r kind label; do
    start_card "$kind"
    key=$(key_uri "$kind" "$label")
    check "$kind: URI of \"$label\"" "${key:0:10}" "pkcs11:id="
    rm -f "$tmp/cert.pem" "$tmp/req.pem" "$tmp/pub.der"; touch "$tmp/pub.der"
    OPENSSL_CONF=$tmp/openssl.cnf openssl req -engine pkcs11 -keyform engine -key "$key" -new -x509 -days 30 \
        -sha256 -out "$tmp/cert.pem" >/dev/null 2>&1
    check "$kind: self-signed certificate verifies" \
        "$(openssl verify -CAfile "$tmp/cert.pem" "$tmp/cert.pem" 2>&1)" "$tmp/cert.pem: OK"
    OPENSSL_CONF=$tmp/openssl.cnf openssl req -engine pkcs11 -keyform engine -key "$key" -new \
        -sha256 -out "$tmp/req.pem" >/dev/null 2>&1
    check "$kind: certificate request verifies" \
        "$(openssl req -in "$tmp/req.pem" -verify -noout 2>&1)" "Certificate request self-signature verify OK"
    # The certificate's key is the card's: the token's certificate of that key
    # holds the same public key.
    got=$(openssl x509 -in "$tmp/cert.pem" -noout -pubkey 2>/dev/null | openssl pkey -pubin -outform DER 2>/dev/null |
          sha256sum)
    id=${key#pkcs11:id=}; id=${id%;type=private}
    want=$(pkcs11-tool --module "$LIB/p11zema3porvid64.so" --slot "$SLOT" --read-object --type pubkey \
           --id "$(printf '%b' "${id//%/\\x}" | od -An -tx1 | tr -d ' \n')" -o "$tmp/pub.der" >/dev/null 2>&1
           sha256sum <"$tmp/pub.der")
    check "$kind: the certificate holds the card key's public key" "$got" "$want"
    check "$kind: the token's public key was read" "$(wc -c <"$tmp/pub.der" | tr -d ' ' | sed 's/^[1-9][0-9]*$/some/')" some
    stop_card
done <<'KEYS'
porvid-z3|Porvid Private Signature Key
porvid-ecc|Private Signature Key ECC
KEYS

# ---- OpenSSL's TLS server with a card key ---------------------------------------
# s_server holds the key on the card (through the engine) and a self-signed
# certificate of it; s_client handshakes with TLS 1.2 and TLS 1.3 and checks
# the server's signature against that certificate. RSA: PKCS #1 v1.5
# signatures in TLS 1.2, PSS in TLS 1.3 (the engine pads, the card signs the
# raw block); ECDSA on P-256 in both.
tls_handshake() {  # tls_handshake KEY-URI PROTOCOL [S_CLIENT OPTIONS...]: what s_client reports
    local key=$1 protocol=$2
    shift 2
    # The server's input stays open (a sleep of its own, ended with it) so
    # that it does not stop at the end of its input.
    { sleep 300 & echo $! >"$tmp/sleeper"; wait; } |
        OPENSSL_CONF=$tmp/openssl.cnf timeout 300 openssl s_server -engine pkcs11 -keyform engine \
        -key "$key" -cert "$tmp/cert.pem" -accept 44330 -naccept 1 "-$protocol" >"$tmp/server.log" 2>&1 &
    local server=$! i
    for i in $(seq $((${ZEMA_WAIT_SECONDS:-120} * 10))); do grep -q ACCEPT "$tmp/server.log" && break; sleep 0.1; done
    echo Q | timeout 300 openssl s_client -connect 127.0.0.1:44330 "-$protocol" "$@" -CAfile "$tmp/cert.pem" \
        -verify_return_error -brief 2>&1 | grep -E '^(Protocol version|Signature type|Verification):' | paste -sd' ' -
    kill "$server" "$(cat "$tmp/sleeper")" 2>/dev/null
    wait "$server" 2>/dev/null
}
while IFS='|' read -r kind label protocol signature options; do
    start_card "$kind"
    key=$(key_uri "$kind" "$label")
    OPENSSL_CONF=$tmp/openssl.cnf openssl req -engine pkcs11 -keyform engine -key "$key" -new -x509 -days 30 \
        -sha256 -out "$tmp/cert.pem" >/dev/null 2>&1
    # shellcheck disable=SC2086
    check "$kind: TLS handshake ($protocol, $signature) with \"$label\"" \
        "$(tls_handshake "$key" "$protocol" $options)" \
        "Protocol version: ${protocol/tls1_/TLSv1.} Signature type: $signature Verification: OK" ||
        sed 's/^/    /' "$tmp/server.log"
    stop_card
done <<'HANDSHAKES'
porvid-z3|Porvid Private Auth. Key|tls1_2|RSA|-sigalgs RSA+SHA256
porvid-z3|Porvid Private Auth. Key|tls1_3|RSA-PSS|
keydir|Signature Private|tls1_2|ECDSA|
keydir|Signature Private|tls1_3|ECDSA|
HANDSHAKES

# ---- GnuTLS p11tool ------------------------------------------------------------
# --test-sign signs with the key, verifies against the key's parameters and
# against the public key object of the same CKA_ID. GnuTLS knows no brainpool
# curve: the EC keys are the key-directory card's P-256 and P-384 keys.
while IFS='|' read -r kind label; do
    start_card "$kind"
    key=$(key_uri "$kind" "$label")
    out=$(GNUTLS_PIN=123456 p11tool --provider "$(module_for "$kind")" --login --test-sign "$key" 2>&1)
    status=$?
    check "$kind: p11tool --test-sign with \"$label\"" \
        "$status:$(grep -c '\.\.\. ok' <<<"$out"):$(grep -c -i 'cannot\|error\|fail' <<<"$out")" "0:3:0" ||
        sed 's/^/    /' <<<"$out"
    stop_card
done <<'KEYS'
porvid-z3|Porvid Private Signature Key
rvx-z4|Private Authentication Key RSA
keydir|Signature Private
keydir|Qualified Private
KEYS

e2e_summary
