#!/usr/bin/env bash
# End-to-end checks of encryption, decryption and digesting through real
# clients on the libraries, through pcscd with the vpcd driver and
# zema-card-sim. For every kind, with its edition's library and after login,
# one PyKCS11 process: data encrypted by python3-cryptography (PKCS #1 v1.5,
# OAEP with SHA-1 and SHA-256; OAEP with RIPEMD-160 and raw RSA by hand from
# the public numbers) to the public key of each deciphering key, read from
# the token's certificate or else its public key object, decrypts with
# C_Decrypt; C_Encrypt's output decrypts on the card, and raw encryption
# equals the host's; C_Digest equals hashlib for each digest mechanism, one
# shot and in parts. Then pkcs11-tool --decrypt of a file that openssl
# encrypted to one RSA key.
#   ZEMA_BUILD_DIR   build directory (default: build)
#   ZEMA_CARD_SIM    path of zema-card-sim (default: in the build directory)
#   ZEMA_SIM_PORT    vpcd port (default: 35963)
#   ZEMA_SIM_READER  its reader (default: "Virtual PCD 00 00")
set -u
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
source "$ROOT/scripts/common.sh"
source "$ROOT/tests/e2e/lib/card.sh"
e2e_card_setup ciphering

# The client (MODULE SLOT KIND DIR yes|no: whether the token should list RSA
# decryption): prints one line per check, "name<TAB>got<TAB>want"; the first
# deciphering key's ID and public key go to DIR/key.id and DIR/key.pem.
cat >"$tmp/client.py" <<'PY'
import hashlib, os, sys
import PyKCS11
from PyKCS11 import CKM, CKR
from PyKCS11.LowLevel import *
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa

module, slot, kind, out_dir, expected = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]

def check(what, got, want):
    print(f"{kind} {what}\t{got}\t{want}", flush=True)

def attempt(f):  # (the CK_RV name of a call, its result)
    try:
        return "CKR_OK", f()
    except PyKCS11.PyKCS11Error as e:
        return CKR[e.value], None

def call(f):
    return attempt(f)[0]

lib = PyKCS11.PyKCS11Lib()
lib.load(module)
session = lib.openSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION)
session.login("123456")
listed = {name: lib.getMechanismInfo(slot, name).flags for name in lib.getMechanismList(slot)}
def lists(name, flag):
    return bool(listed.get(name, 0) & flag)

# ---- Digests: one shot and in parts, against hashlib ----
data = os.urandom(5000)
for name, hash_name in [("CKM_SHA_1", "sha1"), ("CKM_SHA256", "sha256"), ("CKM_SHA384", "sha384"),
                        ("CKM_SHA512", "sha512"), ("CKM_RIPEMD160", "ripemd160")]:
    if not lists(name, CKF_DIGEST):
        continue
    want = hashlib.new(hash_name, data).hexdigest()
    mech = PyKCS11.Mechanism(CKM[name], None)
    check(f"{name} digest of 5000 bytes", bytes(session.digest(data, mech)).hex(), want)
    parts = session.digestSession(mech)
    # PyKCS11 refuses empty data itself, before the module sees it.
    for start, end in [(0, 1), (1, 64), (64, 4999), (4999, 5000)]:
        parts.update(data[start:end])
    check(f"{name} digest in parts", bytes(parts.final()).hex(), want)

# ---- Decryption and encryption ----
deciphers = lists("CKM_RSA_PKCS", CKF_DECRYPT)
check(f"RSA decryption listed: {expected}", "yes" if deciphers else "no", expected)
if not deciphers:
    sys.exit(0)

def oaep_by_hand(message, n, e, hash_name):  # EME-OAEP with MGF1 over the same hash, empty label
    k = (n.bit_length() + 7) // 8
    h = lambda b: hashlib.new(hash_name, b).digest()
    h_len = len(h(b""))
    def mgf1(seed, length):
        return b"".join(h(seed + i.to_bytes(4, "big")) for i in range((length + h_len - 1) // h_len))[:length]
    db = h(b"") + bytes(k - len(message) - 2 * h_len - 2) + b"\x01" + message
    seed = os.urandom(h_len)
    masked_db = bytes(a ^ b for a, b in zip(db, mgf1(seed, len(db))))
    masked_seed = bytes(a ^ b for a, b in zip(seed, mgf1(masked_db, h_len)))
    return pow(int.from_bytes(b"\x00" + masked_seed + masked_db, "big"), e, n).to_bytes(k, "big")

def raw(message, n, e):
    return pow(int.from_bytes(message, "big"), e, n).to_bytes((n.bit_length() + 7) // 8, "big")

# (name, listed under, PyKCS11 mechanism, largest message for k bytes, encryption by the host)
OAEP = PyKCS11.RSAOAEPMechanism
schemes = [
    ("PKCS #1 v1.5", "CKM_RSA_PKCS", PyKCS11.MechanismRSAPKCS1, lambda k: k - 11,
     lambda pub, m: pub.encrypt(m, padding.PKCS1v15())),
    ("OAEP SHA-1", "CKM_RSA_PKCS_OAEP", OAEP(CKM_SHA_1, CKG_MGF1_SHA1), lambda k: k - 42,
     lambda pub, m: pub.encrypt(m, padding.OAEP(padding.MGF1(hashes.SHA1()), hashes.SHA1(), None))),
    ("OAEP SHA-256", "CKM_RSA_PKCS_OAEP", OAEP(CKM_SHA256, CKG_MGF1_SHA256), lambda k: k - 66,
     lambda pub, m: pub.encrypt(m, padding.OAEP(padding.MGF1(hashes.SHA256()), hashes.SHA256(), None))),
    ("OAEP RIPEMD-160", "CKM_RSA_PKCS_OAEP", OAEP(CKM_RIPEMD160, CKG_MGF1_SHA1), lambda k: k - 42,
     lambda pub, m: oaep_by_hand(m, pub.public_numbers().n, pub.public_numbers().e, "ripemd160")),
    ("raw X.509", "CKM_RSA_X_509", PyKCS11.Mechanism(CKM_RSA_X_509, None), lambda k: k,
     lambda pub, m: raw(m, pub.public_numbers().n, pub.public_numbers().e)),
]

def objects(*template):
    return session.findObjects(list(template))

def public_key_of(key_id):  # from the certificate with the ID, else the public key object
    for cert in objects((CKA_CLASS, CKO_CERTIFICATE), (CKA_ID, key_id)):
        value = bytes(session.getAttributeValue(cert, [CKA_VALUE])[0])
        return "certificate", x509.load_der_x509_certificate(value).public_key()
    for pub in objects((CKA_CLASS, CKO_PUBLIC_KEY), (CKA_ID, key_id)):
        n, e = session.getAttributeValue(pub, [CKA_MODULUS, CKA_PUBLIC_EXPONENT])
        return "public key", rsa.RSAPublicNumbers(int.from_bytes(bytes(e), "big"),
                                                  int.from_bytes(bytes(n), "big")).public_key()
    return "none", None

keys = objects((CKA_CLASS, CKO_PRIVATE_KEY), (CKA_KEY_TYPE, CKK_RSA), (CKA_DECRYPT, True))
check("has deciphering keys", "yes" if keys else "no", "yes")
written = False
for key in keys:
    key_id, label = session.getAttributeValue(key, [CKA_ID, CKA_LABEL])
    key_id, label = bytes(key_id), (label if isinstance(label, str) else bytes(label).decode(errors="replace")).strip()
    source, pub = public_key_of(key_id)
    if pub is None:  # only a key place without a key has no public part
        empty = not any(bytes(session.getAttributeValue(key, [CKA_MODULUS])[0]))
        check(f"{label} without a public part", "empty key place" if empty else "a key", "empty key place")
        continue
    n = pub.public_numbers().n
    k = (n.bit_length() + 7) // 8
    if not written:
        open(os.path.join(out_dir, "key.id"), "w").write(key_id.hex())
        open(os.path.join(out_dir, "key.pem"), "wb").write(
            pub.public_bytes(serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo))
        written = True
    encryptors = objects((CKA_CLASS, CKO_PUBLIC_KEY), (CKA_ID, key_id), (CKA_ENCRYPT, True))
    for name, listed_as, mech, largest, host_encrypt in schemes:
        if not lists(listed_as, CKF_DECRYPT):
            continue
        what = f"{label} ({source}, {n.bit_length()} bits) {name}"
        lengths = [k] if name == "raw X.509" else [0, 1, largest(k)]
        for length in lengths:
            message = os.urandom(length)
            if name == "raw X.509":
                message = (int.from_bytes(message, "big") % n).to_bytes(k, "big")
            rv, plain = attempt(lambda: bytes(session.decrypt(key, host_encrypt(pub, message), mech)))
            check(f"{what}: host's cryptogram of {length} bytes decrypts",
                  rv + (" same" if plain == message else ""), "CKR_OK same")
        if name == "OAEP SHA-256":
            wrong = bytearray(host_encrypt(pub, os.urandom(3)))
            wrong[-1] ^= 1
            check(f"{what}: a changed cryptogram", call(lambda: session.decrypt(key, bytes(wrong), mech)),
                  "CKR_ENCRYPTED_DATA_INVALID")
        if not lists(listed_as, CKF_ENCRYPT) or not encryptors:
            continue
        for length in [length for length in lengths if length > 0]:
            message = os.urandom(length)
            if name == "raw X.509":
                message = (int.from_bytes(message, "big") % n).to_bytes(k, "big")
            cryptogram = bytes(session.encrypt(encryptors[0], message, mech))
            check(f"{what}: C_Encrypt of {length} bytes decrypts on the card",
                  bytes(session.decrypt(key, cryptogram, mech)) == message, True)
            if name == "raw X.509":
                check(f"{what}: C_Encrypt equals the host's", cryptogram.hex(), raw(message, n, pub.public_numbers().e).hex())
        if name == "raw X.509":
            check(f"{what}: C_Encrypt of the modulus", call(lambda: session.encrypt(encryptors[0], n.to_bytes(k, "big"), mech)),
                  "CKR_DATA_LEN_RANGE")
session.logout()
session.closeSession()
PY

settings
# The kinds whose tokens list RSA decryption (the Vemo RSA token signs only);
# the others check their digests.
deciphering=" porvid-z3 porvid-z3-full porvid-z4 keydir mavik-z3 mavik-z4 rvx-z4 "
for kind in porvid-z3 porvid-z3-full porvid-z4 porvid-ecc keydir mavik-z3 mavik-z4 rvx-z4 vemo-rsa vemo-ecc; do
    start_card "$kind"
    rm -f "$tmp/key.id" "$tmp/key.pem"
    case "$deciphering" in *" $kind "*) expected=yes ;; *) expected=no ;; esac
    /usr/bin/python3 "$tmp/client.py" "$(module_for "$kind")" "$SLOT" "$kind" "$tmp" "$expected" \
        >"$tmp/checks" 2>"$tmp/errors"
    status=$?
    check "$kind client ran" "$status:$(tail -c 400 "$tmp/errors" | tr '\n' ' ')" "0:"
    while IFS=$'\t' read -r name got want; do check "$name" "$got" "$want"; done <"$tmp/checks"
    if [ "$kind" == porvid-z3 ]; then
        # pkcs11-tool decrypts a file that openssl encrypted to the first key.
        head -c 100 /dev/urandom >"$tmp/plain"
        openssl pkeyutl -encrypt -pubin -inkey "$tmp/key.pem" -in "$tmp/plain" -out "$tmp/cryptogram" 2>/dev/null
        pkcs11-tool --module "$(module_for "$kind")" --slot "$SLOT" --login --pin 123456 --decrypt \
            --mechanism RSA-PKCS --id "$(cat "$tmp/key.id")" --input-file "$tmp/cryptogram" \
            --output-file "$tmp/decrypted" >"$tmp/tool" 2>&1
        check "$kind pkcs11-tool --decrypt of openssl's file" "$(cmp -s "$tmp/plain" "$tmp/decrypted" && echo same)" same ||
            sed 's/^/     | /' "$tmp/tool"
    fi
    stop_card
done

e2e_summary
