#!/usr/bin/env bash
# End-to-end checks of the objects of the key-directory card and the Vemo
# cards through real clients: PyKCS11 and pkcs11-tool without login on the
# library of each card's edition list exactly the public objects (handles,
# classes, labels, IDs, key types and sizes), and openssl, reading the
# certificates independently, finds each certificate's subject key
# identifier in the IDs and its public key in the pair's public key object.
# Needs a running pcscd with the vpcd driver and nothing else on the port.
#   ZEMA_SIM_PORT    vpcd port of the reader (default 35963)
#   ZEMA_SIM_READER  its reader name (default "Virtual PCD 00 00")
#   ZEMA_BUILD_DIR   build directory (default: build)
#   ZEMA_CARD_SIM    path of zema-card-sim
set -u
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
source "$ROOT/scripts/common.sh"
LIB=$BUILD/lib
SIM=${ZEMA_CARD_SIM:-$BUILD/bin/zema-card-sim}
PORT=${ZEMA_SIM_PORT:-35963}
READER=${ZEMA_SIM_READER:-Virtual PCD 00 00}
sim_pid=""
tmp=$(mktemp -d)
stop_card() {
    if [ -n "$sim_pid" ]; then
        kill "$sim_pid" 2>/dev/null
        wait "$sim_pid" 2>/dev/null
        sim_pid=""
        wait_for_no_card "$READER"
    fi
}
cleanup() { stop_card; wait_for_readers_empty >/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT
# No registry file: every reader is a slot, from 4096 on in the order PC/SC lists them.
export P11ZEMA_REGISTRY=$tmp/none.reg
SLOT=$(/usr/bin/python3 -c 'import sys
from smartcard.System import readers
print(4096 + [str(r) for r in readers()].index(sys.argv[1]))' "$READER") || { echo "no reader $READER"; exit 1; }

status=0
for entry in keydir:p11zema3porvid64 vemo-rsa:p11zema3vemo64 vemo-ecc:p11zema3vemo64; do
    kind=${entry%%:*}
    module=$LIB/${entry#*:}.so
    "$SIM" --card "$kind" --port "$PORT" >/dev/null 2>&1 &
    sim_pid=$!
    wait_for_card "$READER" >/dev/null
    pkcs11-tool --module "$module" --slot "$SLOT" -O >"$tmp/$kind.objects" 2>&1
    /usr/bin/python3 - "$module" "$SLOT" "$kind" <<'PY' || status=1
import subprocess, sys
import PyKCS11
from PyKCS11.LowLevel import CKA_ID, CKA_LABEL, CKA_VALUE

module, slot, kind = sys.argv[1], int(sys.argv[2]), sys.argv[3]
failures = 0

def check(what, got, want):
    global failures
    ok = got == want
    failures += not ok
    print(f"{'ok  ' if ok else 'FAIL'} {kind} {what}" + ("" if ok else f": got {got!r}, want {want!r}"))

# (handle, class, label, what the ID is, key type and size); the ID is the
# certificate's subject key identifier ("ski CE11"), behind the key's place
# ("1+ski CE11"), or given.
P, C, D, V = "CKO_PUBLIC_KEY", "CKO_CERTIFICATE", "CKO_DATA", "CKO_VENDOR_DEFINED"
EXPECTED = {
    "keydir": [
        (0x7F920201, P, "Signature Public", "1+ski CE11", "EC 06082a8648ce3d030107"),
        (0x7F92CE11, C, "Signature Certificate 1", "1+ski CE11", None),
        (0x7F920202, P, "Encryption Public", "2+ski CE12", "RSA 1024"),
        (0x7F92CE12, C, "Encryption Certificate 1", "2+ski CE12", None),
        (0x7F92CE13, C, "Encryption Certificate 2", "2+ski CE12", None),
        (0x7F920203, P, "Authentication Public", "3+ski CE14", "EC 06092b2403030208010107"),
        (0x7F92CE14, C, "Authentication Certificate 1", "3+ski CE14", None),
        (0x7F920204, P, "Root key Public", "00000004", "RSA 2048"),
        (0x7F920205, P, "Qualified Public", "5+ski CE15", "EC 06052b81040022"),
        (0x7F92CE15, C, "Qualified Certificate 1", "5+ski CE15", None),
        (0xDF000815, V, "p11zema3porvid64.dll", None, None),
    ],
    "vemo-rsa": [
        (0xDF010200, P, "Vemo Public Key", "ski C000", "RSA 2048"),
        (0xDF01C000, C, "Vemo Signature Certificate 1", "ski C000", None),
        (0xDF01C008, C, "Vemo Signature Certificate 2", "ski C000", None),
        (0xDF01B000, D, "Vemo PublicRootKeyInfo", "", None),
        (0xDF000815, V, "p11zema3vemo64.dll", None, None),
    ],
    "vemo-ecc": [
        (0xDF004501, P, "Public eSign Signature Key ECC", "ski C001", "EC 06092b2403030208010107"),
        (0xDF00C001, C, "ECC eSign Signature Certificate", "ski C001", None),
    ],
}[kind]

lib = PyKCS11.PyKCS11Lib()
lib.load(module)
session = lib.openSession(slot)
objects = session.findObjects()
check("handles", [o.value() for o in objects], [e[0] for e in EXPECTED])

def attr(o, t):
    try:
        return session.getAttributeValue(o, [t])[0]
    except PyKCS11.PyKCS11Error:
        return None

def openssl(*args, data):
    return subprocess.run(["openssl", *args], input=data, capture_output=True, check=True).stdout

# Each certificate by its file: its subject key identifier as openssl reads
# it, and its DER value.
certs = {}
for o in objects:
    if session.getAttributeValue(o, [PyKCS11.CKA_CLASS])[0] != PyKCS11.CKO_CERTIFICATE:
        continue
    der = bytes(attr(o, CKA_VALUE))
    text = openssl("x509", "-inform", "DER", "-noout", "-ext", "subjectKeyIdentifier", data=der).decode()
    ski = bytes.fromhex(text.strip().splitlines()[-1].strip().replace(":", ""))
    certs["%04X" % (o.value() & 0xFFFF)] = (ski, der)

def element(data, at):  # (value offset, value length) of the DER element at offset at
    length, at = data[at + 1], at + 2
    if length & 0x80:
        size = length & 0x7F
        length, at = int.from_bytes(data[at:at + size], "big"), at + size
    return at, length

def subject_public_key(spki):  # SEQUENCE { algorithm, BIT STRING 00 key }
    inside, _ = element(spki, 0)
    algorithm, length = element(spki, inside)
    bits, length = element(spki, algorithm + length)
    return spki[bits + 1:bits + length]

def expected_id(form):
    if form is None:
        return None
    if "ski" not in form:
        return bytes.fromhex(form)
    place, _, cert = form.partition("ski ")
    return (bytes([int(place[:-1])]) if place else b"") + certs[cert][0]

for o, (handle, cls, label, id_form, key) in zip(objects, EXPECTED):
    what = "%08X" % handle
    object_class = session.getAttributeValue(o, [PyKCS11.CKA_CLASS])[0]
    check(what + " class", PyKCS11.CKO.get(object_class, "CKO_VENDOR_DEFINED" if object_class == 0x80000000 else None),
          cls)
    got_label = attr(o, CKA_LABEL)
    if got_label is not None and not isinstance(got_label, str):
        got_label = bytes(got_label).decode()
    check(what + " label", got_label, label)
    if cls == V:
        continue
    got_id = attr(o, CKA_ID)
    check(what + " ID", bytes(got_id) if got_id is not None else b"", expected_id(id_form) or b"")
    if cls != P:
        continue
    key_type = PyKCS11.CKK[session.getAttributeValue(o, [PyKCS11.CKA_KEY_TYPE])[0]]
    if key_type == "CKK_RSA":
        size = str(session.getAttributeValue(o, [PyKCS11.CKA_MODULUS_BITS])[0])
    else:
        size = bytes(session.getAttributeValue(o, [PyKCS11.CKA_EC_PARAMS])[0]).hex()
    check(what + " key", key_type[4:] + " " + size, key)
    if "ski" not in id_form:
        continue
    # The pair's certificate holds this public key.
    cert = id_form.split("ski ")[-1]
    der = certs[cert][1]
    if key_type == "CKK_RSA":
        got = bytes(session.getAttributeValue(o, [PyKCS11.CKA_MODULUS])[0])
        text = openssl("x509", "-inform", "DER", "-noout", "-modulus", data=der).decode()
        want = bytes.fromhex(text.strip().split("=")[1])
    else:
        got = bytes(session.getAttributeValue(o, [PyKCS11.CKA_EC_POINT])[0])
        pem = openssl("x509", "-inform", "DER", "-noout", "-pubkey", data=der)
        raw = subject_public_key(openssl("pkey", "-pubin", "-outform", "DER", data=pem))
        want = bytes([0x04, len(raw)]) + raw
    check(what + " public key is the certificate's", got, want)
sys.exit(1 if failures else 0)
PY
    # Nothing private without login; every public object listed.
    check "$kind pkcs11-tool -O lists no private key" "$(grep -c "^Private Key Object" "$tmp/$kind.objects")" 0
    want=$(case $kind in keydir) echo 10 ;; vemo-rsa) echo 4 ;; vemo-ecc) echo 2 ;; esac)
    check "$kind pkcs11-tool -O lists its public objects" \
        "$(grep -cE "^(Public Key Object|Certificate Object|Data object)" "$tmp/$kind.objects")" "$want" ||
        sed 's/^/     | /' "$tmp/$kind.objects"
    stop_card
done
e2e_summary && [ "$status" -eq 0 ]
