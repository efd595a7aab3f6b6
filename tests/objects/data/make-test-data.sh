#!/usr/bin/env bash
# Makes the certificates, subjectPublicKeyInfos and RSAPublicKeys the
# certificate-reader tests read, with the openssl CLI, and the expected
# fields of each certificate (NAME.expect), printed by python3-cryptography.
# Run it from anywhere; it rewrites the files next to it. Keys are thrown
# away.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# An end-entity profile whose key identifier is the third extension, after
# two critical ones.
cat >"$tmp/ext.cnf" <<'CNF'
[leaf]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
subjectKeyIdentifier = hash
CNF

# certificate NAME KEYFILE DAYS [EXTENSIONS]: a self-signed certificate.
certificate() {
  local name="$1" key="$2" days="$3" extensions="${4:-leaf}"
  openssl req -new -key "$key" -subj "/C=DE/O=Zema Test/CN=$name" -out "$tmp/$name.csr"
  if [ "$extensions" = none ]; then
    openssl x509 -req -in "$tmp/$name.csr" -key "$key" -days "$days" -outform DER -out "$name.cert.der"
  else
    openssl x509 -req -in "$tmp/$name.csr" -key "$key" -days "$days" -extfile "$tmp/ext.cnf" \
      -extensions "$extensions" -outform DER -out "$name.cert.der"
  fi
}

rsa_key() { openssl genpkey -quiet -algorithm RSA -pkeyopt "rsa_keygen_bits:$2" -out "$tmp/$1.key"; }
ec_key() {
  openssl genpkey -quiet -algorithm EC -pkeyopt "ec_paramgen_curve:$2" -pkeyopt ec_param_enc:named_curve -out "$tmp/$1.key"
}

for bits in 1024 2048 3072; do
  rsa_key "rsa$bits" "$bits"
  certificate "rsa$bits" "$tmp/rsa$bits.key" 3650
done
# 1032 bits: 129 modulus bytes, so the INTEGER's sign byte makes an even
# length of 130.
rsa_key rsa1032 1032
certificate rsa1032 "$tmp/rsa1032.key" 3650
openssl pkey -in "$tmp/rsa2048.key" -pubout -outform DER -out rsa2048.spki.der
openssl rsa -in "$tmp/rsa2048.key" -RSAPublicKey_out -outform DER -out rsa2048.rsapublickey.der 2>/dev/null

for curve in prime256v1 secp384r1 secp256k1 brainpoolP256r1 brainpoolP384r1 brainpoolP512r1; do
  ec_key "$curve" "$curve"
  certificate "$curve" "$tmp/$curve.key" 3650
  openssl pkey -in "$tmp/$curve.key" -pubout -outform DER -out "$curve.spki.der"
done

# Version 1: no [0] version, no extensions, no key identifier.
certificate rsa2048-v1 "$tmp/rsa2048.key" 3650 none
# Valid for 13000 days: notAfter lies past 2049, a GeneralizedTime.
certificate rsa2048-generalizedtime "$tmp/rsa2048.key" 13000
certificate prime256v1-generalizedtime "$tmp/prime256v1.key" 13000
# A compressed point (02 or 03 || x).
openssl ec -in "$tmp/prime256v1.key" -conv_form compressed -out "$tmp/compressed.key" 2>/dev/null
certificate prime256v1-compressed "$tmp/compressed.key" 3650

# The expected fields, as hexadecimal lines "field value"; a field the
# certificate does not have has no line.
/usr/bin/python3 - *.cert.der <<'PY'
import sys
from cryptography import x509
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa

# The curves' object identifiers (values of the OID elements).
CURVE_OIDS = {
    "secp256r1": "2a8648ce3d030107",
    "secp384r1": "2b81040022",
    "secp256k1": "2b8104000a",
    "brainpoolP256r1": "2b2403030208010107",
    "brainpoolP384r1": "2b240303020801010b",
    "brainpoolP512r1": "2b240303020801010d",
}

def element(tag, value):
    assert len(value) < 0x80
    return bytes([tag, len(value)]) + value

for path in sys.argv[1:]:
    cert = x509.load_der_x509_certificate(open(path, "rb").read())
    n = cert.serial_number
    serial = element(0x02, n.to_bytes(n.bit_length() // 8 + 1, "big"))
    fields = {
        "serial": serial,
        "issuer": cert.issuer.public_bytes(),
        "subject": cert.subject.public_bytes(),
        "id": serial,
    }
    try:
        fields["id"] = cert.extensions.get_extension_for_class(x509.SubjectKeyIdentifier).value.digest
    except x509.ExtensionNotFound:
        pass
    key = cert.public_key()
    if isinstance(key, rsa.RSAPublicKey):
        numbers = key.public_numbers()
        fields["modulus"] = numbers.n.to_bytes((key.key_size + 7) // 8, "big")
        fields["exponent"] = numbers.e.to_bytes((numbers.e.bit_length() + 7) // 8, "big")
    else:
        fields["ecparams"] = element(0x06, bytes.fromhex(CURVE_OIDS[key.curve.name]))
        point = key.public_bytes(serialization.Encoding.X962, serialization.PublicFormat.UncompressedPoint)
        spki = key.public_bytes(serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)
        if spki.endswith(point):  # only an uncompressed point is handed out
            fields["ecpoint"] = point
    with open(path.replace(".cert.der", ".expect"), "w") as out:
        for name, value in fields.items():
            out.write(f"{name} {value if isinstance(value, str) else value.hex()}\n")
PY
