#!/usr/bin/env bash
# End-to-end checks of the objects each Porvid and RVX card kind shows,
# through pcscd, vpcd and zema-card-sim, on the library of its edition and
# without login: PyKCS11 and pkcs11-tool list exactly the public objects of
# the card's applications (classes, labels, IDs, handles, key types and
# sizes) and nothing private; openssl finds each certificate's subject key
# identifier in its CKA_ID and the public key of its key pair in the public
# key object with that ID.
#   BUILD            build directory (default: build)
#   ZEMA_CARD_SIM    path of zema-card-sim
#   ZEMA_SIM_PORT    vpcd port of the reader (default: 35963)
#   ZEMA_SIM_READER  the reader (default: "Virtual PCD 00 00")
set -u
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
source "$ROOT/scripts/common.sh"
LIB=$BUILD/lib
SIM=${ZEMA_CARD_SIM:-$BUILD/bin/zema-card-sim}
PORT=${ZEMA_SIM_PORT:-35963}
READER=${ZEMA_SIM_READER:-Virtual PCD 00 00}
passed=0
failed=0
sim_pid=""
tmp=$(mktemp -d)
cleanup() { stop_card; wait_for_readers_empty >/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT
export P11ZEMA_REGISTRY=$tmp/none.reg

check() {  # check NAME GOT WANT
    if [ "$2" == "$3" ]; then
        passed=$((passed + 1)); echo "ok   $1"
    else
        failed=$((failed + 1)); echo "FAIL $1"
        diff <(echo "$3") <(echo "$2") | sed 's/^/     | /'
        return 1
    fi
}

start_card() {  # start_card KIND
    "$SIM" --card "$1" --port "$PORT" >/dev/null 2>&1 &
    sim_pid=$!
    wait_for_card "$READER" >/dev/null
}

stop_card() {
    if [ -n "$sim_pid" ]; then
        kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null
        sim_pid=""
        wait_for_no_card "$READER"
    fi
}

module_for() {
    case "$1" in
        rvx-*) echo "$LIB/p11zema4rvx64.so" ;;
        *) echo "$LIB/p11zema3porvid64.so" ;;
    esac
}

# The objects each kind shows without login, one per line: handle, class
# (pub, cert, vendor), key type and size (rsa2048, ec256; - for others),
# label. Private keys and data objects are never among them.
expected() {  # expected KIND
    awk -v kind="$1" '$1 == kind { $1 = ""; sub(/^ /, ""); print }' <<'TABLE' | sort
porvid-z3 DF024531 pub rsa2048 Porvid Public Signature Key
porvid-z3 DF02C000 cert - Porvid Signature Certificate 1
porvid-z3 DF024331 cert - Porvid Signature Certificate 2
porvid-z3 DF0245B1 pub rsa2048 Porvid Public Encryption Key
porvid-z3 DF02C200 cert - Porvid Encryption Certificate 1
porvid-z3 DF024571 pub rsa2048 Porvid Public Auth. Key
porvid-z3 DF02C500 cert - Porvid Authentication Cert. 1
porvid-z3 DF0245B2 pub rsa1024 Porvid Public Enc. Key 1024
porvid-z3 DF02C201 cert - Porvid Enc. Certificate 1024
porvid-z3 DF000815 vendor - p11zema3porvid64.dll
porvid-z3-ext DF084E01 pub rsa1024 Ext. Public Encryption Key 1
porvid-z3-ext DF084331 cert - Ext. Certificate 1
porvid-z3-ext DF084E02 pub rsa1024 Ext. Public Encryption Key 2
porvid-z3-ext DF084332 cert - Ext. Certificate 2
porvid-z3-ext DF084E03 pub rsa1024 Ext. Public Encryption Key 3
porvid-z3-ext DF084333 cert - Ext. Certificate 3
porvid-z3-ext DF084E05 pub rsa1024 Ext. Public Encryption Key 5
porvid-z3-ext DF084335 cert - Ext. Certificate 5
porvid-z3-ext DF000815 vendor - p11zema3porvid64.dll
porvid-z4 DF070201 pub rsa2048 PuK.ICC.WQ1.RSA
porvid-z4 DF070101 cert - EF.C.ICC.WQ1.RSA
porvid-z4 DF070202 pub rsa2048 PuK.ICC.WQ2.RSA
porvid-z4 DF070102 cert - EF.C.ICC.WQ2.RSA
porvid-z4 DF070203 pub rsa2048 PuK.ICC.WQ3.RSA
porvid-z4 DF070205 pub ec256 PuK.ICC.WQ5.ECC
porvid-z4 DF070105 cert - EF.C.ICC.WQ5.ECC
porvid-z4 DF070208 pub ec256 PuK.ICC.WQ8.ECC
porvid-z4 DF080201 pub rsa2048 PuK.ICC.EX1.RSA
porvid-z4 DF080101 cert - EF.C.ICC.EX1.RSA
porvid-z4 DF080202 pub rsa3072 PuK.ICC.EX2.RSA
porvid-z4 DF080102 cert - EF.C.ICC.EX2.RSA
porvid-z4 DF080203 pub rsa1024 PuK.ICC.EX3.RSA
porvid-z4 DF080211 pub ec256 PuK.ICC.EX17.ECC
porvid-z4 DF080111 cert - EF.C.ICC.EX17.ECC
porvid-z4 DF000815 vendor - p11zema3porvid64.dll
mavik-z4 DF070201 pub rsa2048 PuK.ICC.WQ1.RSA
mavik-z4 DF070101 cert - EF.C.ICC.WQ1.RSA
mavik-z4 DF070202 pub rsa2048 PuK.ICC.WQ2.RSA
mavik-z4 DF070102 cert - EF.C.ICC.WQ2.RSA
mavik-z4 DF070205 pub ec256 PuK.ICC.WQ5.ECC
mavik-z4 DF070105 cert - EF.C.ICC.WQ5.ECC
mavik-z4 DF000815 vendor - p11zema3porvid64.dll
porvid-ecc DF024531 pub ec256 Public Signature Key ECC
porvid-ecc DF02C000 cert - ECC Signature Certificate
porvid-ecc DF024331 cert - ECC Reserve Signature Certificate
porvid-ecc DF0245B1 pub ec256 Public Encryption Key ECC
porvid-ecc DF02C200 cert - ECC Encryption Certificate
porvid-ecc DF024571 pub ec256 Public Authentication Key ECC
porvid-ecc DF02C500 cert - ECC Authentication Certificate
porvid-ecc DF0245B2 pub ec256 Public External Key ECC
porvid-ecc DF02C201 cert - ECC External Certificate
porvid-ecc DF02C20E cert - EF.C.CSP.RCA1
porvid-ecc DF02C208 cert - EF.C.CSP.SCA1
porvid-ecc DF000815 vendor - p11zema3porvid64.dll
rvx-z4 DF024531 pub ec256 Advanced Public Signature Key ECC
rvx-z4 DF02C000 cert - ECC Signature Certificate
rvx-z4 DF0245B1 pub ec256 Public Encryption Key ECC
rvx-z4 DF02C200 cert - ECC Encryption Certificate
rvx-z4 DF024571 pub ec256 Public Authentication Key ECC
rvx-z4 DF02C500 cert - ECC Authentication Certificate
rvx-z4 DF024572 pub rsa2048 Public Authentication Key RSA
rvx-z4 DF02C501 cert - Authentication Certificate RSA
rvx-z4 DF0245B2 pub rsa2048 Public Encryption Key RSA
rvx-z4 DF02C201 cert - Encryption Certificate RSA
rvx-z4 DF024532 pub rsa2048 Advanced Public Signature Key RSA
rvx-z4 DF02C001 cert - Advanced Signature Certificate RSA
rvx-z4 DF0245B3 pub rsa2048 Public Encryption Key RSA 2K
rvx-z4 DF02C202 cert - Encryption Certificate RSA 2K
rvx-z4 DF02C20E cert - EF.C.CSP.RCA1
rvx-z4 DF02C208 cert - EF.C.CSP.SCA1
rvx-z4 DF02C10E cert - EF.C.CSP.RCA2
rvx-z4 DF000815 vendor - p11zema4rvx64.dll
TABLE
}

# The same kinds with more applications: what another kind shows, and more.
expected_full() {  # expected_full KIND
    case "$1" in
        porvid-z3-full)
            { expected porvid-z3; cat <<'MORE'; } | sort
DF074E03 pub rsa1024 MSCP Public Encryption Key 1
DF074331 cert - MSCP Encryption Certificate 1
DF074E04 pub rsa1024 MSCP Public Encryption Key 2
41014E03 pub rsa1024 Porvid Public Recovery Key 1
41014352 cert - Porvid KeyRecovery Certificate 1
41014E04 pub rsa1024 Porvid Public Recovery Key 2
41014353 cert - Porvid KeyRecovery Certificate 2
MORE
            ;;
        mavik-z3)
            { expected porvid-z3; cat <<'MORE'; } | sort
DF074E03 pub rsa1024 MSCP Public Encryption Key 1
DF074331 cert - MSCP Encryption Certificate 1
MORE
            ;;
        porvid-ecc2 | porvid-ecc13) expected porvid-ecc ;;
        *) expected "$1" ;;
    esac
}

# PyKCS11: the objects as "handle class type label" lines, after the
# checks that need the objects themselves (nothing private, certificates
# against openssl); problems are printed as "PROBLEM ..." lines.
list_objects() {  # list_objects MODULE
    /usr/bin/python3 - "$1" "$READER" "$tmp" <<'PY'
import binascii, subprocess, sys, PyKCS11
from PyKCS11 import LowLevel as L
module, reader, tmp = sys.argv[1:4]
lib = PyKCS11.PyKCS11Lib(); lib.load(module)
slot = [s for s in lib.getSlotList(tokenPresent=True) if lib.getSlotInfo(s).slotDescription.strip() == reader][0]
s = lib.openSession(slot)
hexs = lambda b: binascii.hexlify(bytes(b)).decode()
def attrs(o, types):
    try:
        return s.getAttributeValue(o, types)
    except PyKCS11.PyKCS11Error:
        return [None] * len(types)
def octets(der):
    # the value of a DER OCTET STRING
    der = bytes(der)
    if der[1] < 0x80: return der[2:]
    n = der[1] & 0x7F
    return der[2 + n:]
def openssl(args, data):
    return subprocess.run(["openssl"] + args, input=data, capture_output=True).stdout.decode()

rows, publics, certificates = [], {}, []
for o in s.findObjects():
    h = o.value()
    cls, label, private = attrs(o, [PyKCS11.CKA_CLASS, PyKCS11.CKA_LABEL, PyKCS11.CKA_PRIVATE])
    label = label if isinstance(label, str) else bytes(label or b"").decode()
    if private:
        print("PROBLEM private object %08X" % h)
    if cls == PyKCS11.CKO_PUBLIC_KEY:
        kt, ident = attrs(o, [PyKCS11.CKA_KEY_TYPE, PyKCS11.CKA_ID])
        if kt == PyKCS11.CKK_RSA:
            bits, modulus = attrs(o, [PyKCS11.CKA_MODULUS_BITS, PyKCS11.CKA_MODULUS])
            kind, value = "rsa%d" % bits, hexs(modulus)
            if bits not in (1024, 2048, 3072) or bits != 8 * len(modulus):
                print("PROBLEM modulus of %08X: %d bits, %d bytes" % (h, bits, len(modulus)))
        else:
            point, = attrs(o, [PyKCS11.CKA_EC_POINT])
            raw = octets(point)
            kind, value = "ec%d" % ((len(raw) - 1) // 2 * 8), hexs(raw)
        publics.setdefault(hexs(ident), []).append((h, value))
        rows.append("%08X pub %s %s" % (h, kind, label))
    elif cls == PyKCS11.CKO_CERTIFICATE:
        ident, der = attrs(o, [PyKCS11.CKA_ID, PyKCS11.CKA_VALUE])
        certificates.append((h, hexs(ident), bytes(der)))
        rows.append("%08X cert - %s" % (h, label))
    elif cls == PyKCS11.CKO_VENDOR_DEFINED:
        rows.append("%08X vendor - %s" % (h, label))
    else:
        rows.append("%08X class%d - %s" % (h, cls, label))

# Each certificate: openssl reads it, its subject key identifier is its
# CKA_ID, and a public key object with that ID carries its key.
for h, ident, der in certificates:
    text = openssl(["x509", "-inform", "DER", "-noout", "-ext", "subjectKeyIdentifier"], der)
    ski = "".join(text.split("\n", 1)[1].split()).replace(":", "").lower() if "\n" in text else ""
    if not ski or ski != ident:
        print("PROBLEM certificate %08X: subject key identifier %r, CKA_ID %s" % (h, ski, ident))
    if ident not in publics:
        continue  # a CA certificate, or a key shown only after login
    modulus = openssl(["x509", "-inform", "DER", "-noout", "-modulus"], der).strip()
    if modulus.startswith("Modulus=") and " " not in modulus:
        key = modulus[len("Modulus="):].lower()
    else:
        pem = openssl(["x509", "-inform", "DER", "-noout", "-pubkey"], der)
        text = openssl(["pkey", "-pubin", "-noout", "-text"], pem.encode())
        lines, take = [], False
        for line in text.splitlines():
            if line.startswith("pub:"): take = True; continue
            if take and line.startswith("    "): lines.append(line.strip())
            elif take: break
        key = "".join(lines).replace(":", "").lower()
    for ph, value in publics[ident]:
        if value != key:
            print("PROBLEM public key %08X does not carry the key of certificate %08X" % (ph, h))
for r in sorted(rows):
    print(r)
PY
}

# pkcs11-tool -O: the objects as "class type label id" lines.
tool_objects() {  # tool_objects MODULE SLOT
    pkcs11-tool --module "$1" --slot "$2" --list-objects 2>/dev/null | awk '
        function flush() { if (cls != "") print cls, type, label "|" id; cls = ""; type = "-"; label = ""; id = "" }
        /^Public Key Object; RSA/ { flush(); cls = "pub"; type = "rsa" $5; next }
        /^Public Key Object; EC/  { flush(); cls = "pub"; type = "ec" $6; next }
        /^Certificate Object/     { flush(); cls = "cert"; type = "-"; next }
        /^Private Key Object/     { flush(); cls = "private"; type = "-"; next }
        /^Data object/            { flush(); cls = "data"; type = "-"; next }
        /^Object [0-9]+, type/    { flush(); cls = "vendor"; type = "-"; next }
        /^  label:/ { sub(/^  label: +/, ""); label = $0; next }
        /^  ID:/    { id = $2; next }
        END { flush() }' | sort
}

slot_of_reader() {
    /usr/bin/python3 - "$1" "$READER" <<'PY'
import sys, PyKCS11
lib = PyKCS11.PyKCS11Lib(); lib.load(sys.argv[1])
print([s for s in lib.getSlotList() if lib.getSlotInfo(s).slotDescription.strip() == sys.argv[2]][0])
PY
}

for kind in porvid-z3 porvid-z3-full porvid-z3-ext porvid-z4 mavik-z3 mavik-z4 porvid-ecc porvid-ecc2 porvid-ecc13 \
    rvx-z4 rvx-z3; do
    start_card "$kind"
    module=$(module_for "$kind")
    out=$(list_objects "$module")
    check "$kind: no private object, certificates and keys agree with openssl" "$(grep PROBLEM <<<"$out")" ""
    check "$kind: objects, handles, key types and sizes" "$(grep -v PROBLEM <<<"$out")" "$(expected_full "$kind")"
    # pkcs11-tool sees the same classes, key types and labels (its vendor
    # object has no label it prints), and the IDs PyKCS11 saw.
    slot=$(slot_of_reader "$module")
    got=$(tool_objects "$module" "$slot" | sed 's/|.*//' | sort)
    want=$(grep -v PROBLEM <<<"$out" | cut -d' ' -f2- | sed 's/^vendor - .*/vendor - /' | sort)
    check "$kind: pkcs11-tool lists the same objects" "$got" "$want"
    ids=$(tool_objects "$module" "$slot" | grep -c '|[0-9a-f]\{10,\}$')
    check "$kind: pkcs11-tool shows an ID for every key and certificate" "$ids" \
        "$(grep -v PROBLEM <<<"$out" | grep -c ' pub \| cert ')"
    stop_card
done

# After login: the private keys, and the data
# object whose value is near the 10240 bytes a data object keeps, whole.
start_card porvid-z3-full
got=$(/usr/bin/python3 - "$LIB/p11zema3porvid64.so" "$READER" <<'PY'
import sys, PyKCS11
lib = PyKCS11.PyKCS11Lib(); lib.load(sys.argv[1])
slot = [s for s in lib.getSlotList(tokenPresent=True) if lib.getSlotInfo(s).slotDescription.strip() == sys.argv[2]][0]
s = lib.openSession(slot)
s.login("123456")
private = s.findObjects([(PyKCS11.CKA_CLASS, PyKCS11.CKO_PRIVATE_KEY)])
value = bytes(s.getAttributeValue(s.findObjects([(PyKCS11.CKA_LABEL, "Large")])[0], [PyKCS11.CKA_VALUE])[0])
whole = value == bytes((i * 7 + 3) & 0xFF for i in range(10230))
print("%d private keys, data object of %d bytes%s" % (len(private), len(value), "" if whole else " (changed)"))
PY
)
check "porvid-z3-full after login: private keys and a data object of 10230 bytes" "$got" \
    "8 private keys, data object of 10230 bytes"
stop_card

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
