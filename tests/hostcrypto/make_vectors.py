#!/usr/bin/python3
"""Writes HostCryptoVectors.h: known answers for the host-side cryptography,
computed with implementations other than the module's (hashlib, the openssl
command line and python3-cryptography, with Python integers for raw RSA).

Run from anywhere:  /usr/bin/python3 tests/hostcrypto/make_vectors.py
Keys and signatures are new at every run; the tests read only this file.
"""

import hashlib
import os
import shutil
import subprocess
import tempfile

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, utils
from cryptography.hazmat.primitives.kdf.x963kdf import X963KDF

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "HostCryptoVectors.h")
WORK = tempfile.mkdtemp(prefix="hostcrypto-vectors-")

MESSAGE = b"Known answers of the host-side cryptography"

# hashlib name, openssl digest name, mechanism, PKCS #1 mechanism, PSS mechanism, ECDSA mechanism, MGF1 id
HASHES = [
    ("sha1", "sha1", "CKM_SHA_1", "CKM_SHA1_RSA_PKCS", "CKM_SHA1_RSA_PKCS_PSS", "CKM_ECDSA_SHA1", "CKG_MGF1_SHA1"),
    ("ripemd160", "ripemd160", "CKM_RIPEMD160", "CKM_RIPEMD160_RSA_PKCS", None, None, None),
    ("sha256", "sha256", "CKM_SHA256", "CKM_SHA256_RSA_PKCS", "CKM_SHA256_RSA_PKCS_PSS", "CKM_ECDSA_SHA256",
     "CKG_MGF1_SHA256"),
    ("sha384", "sha384", "CKM_SHA384", "CKM_SHA384_RSA_PKCS", "CKM_SHA384_RSA_PKCS_PSS", "CKM_ECDSA_SHA384",
     "CKG_MGF1_SHA384"),
    ("sha512", "sha512", "CKM_SHA512", "CKM_SHA512_RSA_PKCS", "CKM_SHA512_RSA_PKCS_PSS", "CKM_ECDSA_SHA512",
     "CKG_MGF1_SHA512"),
]
PSS_HASHES = [h for h in HASHES if h[4]]


def path(name):
    return os.path.join(WORK, name)


def openssl(*args, data=None):
    done = subprocess.run(["openssl", *args], input=data, capture_output=True)
    if done.returncode != 0:
        raise RuntimeError("openssl %s: %s" % (" ".join(args), done.stderr.decode()))
    return done.stdout


def write(name, data):
    with open(path(name), "wb") as f:
        f.write(data)
    return path(name)


def hx(b):
    return b.hex().upper()


def i2b(value, length):
    return value.to_bytes(length, "big")


def c_string(text):
    return '"' + text + '"'


def wrapped(hexstring, indent="     "):
    """A long hex string as adjacent C string literals."""
    if len(hexstring) <= 96:
        return c_string(hexstring)
    parts = [hexstring[i:i + 96] for i in range(0, len(hexstring), 96)]
    return ("\n" + indent).join(c_string(p) for p in parts)


# ---- hashes ----

def hash_cases():
    messages = [b"", b"abc", bytes((7 * i + 1) & 0xFF for i in range(1000))]
    rows = []
    for name, _, mech, *_ in HASHES:
        for m in messages:
            rows.append("    {%s, %s,\n     %s},\n" % (mech, wrapped(hx(m)), c_string(hashlib.new(name, m).hexdigest().upper())))
    return rows


# ---- RSA keys ----

class RsaKey:
    def __init__(self, name, bits):
        self.name = name
        pem = path(name + ".pem")
        openssl("genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:%d" % bits, "-out", pem)
        openssl("pkey", "-in", pem, "-pubout", "-out", path(name + ".pub.pem"))
        self.pem_path = pem
        self.pem = open(pem).read()
        key = serialization.load_pem_private_key(self.pem.encode(), None)
        numbers = key.private_numbers()
        self.n = numbers.public_numbers.n
        self.e = numbers.public_numbers.e
        self.d = numbers.d
        self.bits = self.n.bit_length()
        assert self.bits == bits
        self.k = (self.bits + 7) // 8

    def sign_raw(self, block):
        """The raw private function of a block (Python integers)."""
        return i2b(pow(int.from_bytes(block, "big"), self.d, self.n), self.k)


def rsa_key_row(key):
    return ("    {%s, %d,\n     %s,\n     %s,\n     %s,\n     R\"(%s)\"},\n"
            % (c_string(key.name), key.bits, wrapped(hx(i2b(key.n, key.k))), c_string(hx(i2b(key.e, 3))),
               wrapped(hx(i2b(key.d, key.k))), key.pem))


def pkcs1_signature_cases(keys):
    msg = write("message", MESSAGE)
    rows = []
    for key in keys:
        for _, ossl, _, pkcs, *_ in HASHES:
            sig = openssl("dgst", "-" + ossl, "-sign", key.pem_path, msg)
            rows.append("    {%s, %s, 0, 0, 0,\n     %s},\n" % (c_string(key.name), pkcs, wrapped(hx(sig))))
    return rows


def pss_signature_cases(keys):
    msg = write("message", MESSAGE)
    rows = []
    for key in keys:
        for hname, hossl, hmech, _, pss, _, _ in PSS_HASHES:
            hlen = hashlib.new(hname).digest_size
            for mname, mossl, _, _, _, _, mgf in PSS_HASHES:
                if 2 * hlen + 2 > (key.bits - 1 + 7) // 8:
                    continue
                sig = openssl("dgst", "-" + hossl, "-sign", key.pem_path, "-sigopt", "rsa_padding_mode:pss",
                              "-sigopt", "rsa_pss_saltlen:digest", "-sigopt", "rsa_mgf1_md:" + mossl, msg)
                rows.append("    {%s, %s, %s, %s, %d,\n     %s},\n"
                            % (c_string(key.name), pss, hmech, mgf, hlen, wrapped(hx(sig))))
    return rows


# ---- type-1 block recovery ----

def recover_cases(key):
    """(what, signature, result, payload, mechanism) rows on one key."""
    rows = []

    def row(what, sig, result, payload=b"", mech="CKM_RSA_PKCS"):
        rows.append("    {%s,\n     %s,\n     %s, %s, %s},\n"
                    % (c_string(what), wrapped(hx(sig)), result, wrapped(hx(payload)), mech))

    # Signed by openssl: DigestInfo of each hash, and raw payloads.
    for name, ossl, _, pkcs, *_ in HASHES:
        digest = write("digest", hashlib.new(name, MESSAGE).digest())
        sig = openssl("pkeyutl", "-sign", "-inkey", key.pem_path, "-pkeyopt", "digest:" + ossl, "-in", digest)
        whole = openssl("pkeyutl", "-verifyrecover", "-pubin", "-inkey", path(key.name + ".pub.pem"),
                        "-in", write("sig", sig))
        row("openssl DigestInfo of " + name, sig, "0", whole, pkcs)
    raw_payloads = [
        ("openssl raw 20 bytes", bytes(range(1, 21))),
        ("openssl 9796 block 4A .. BC", b"\x4A" + bytes((3 * i) & 0xFF for i in range(98)) + b"\xBC"),
        ("openssl DER sequence that is no DigestInfo", bytes.fromhex("3003020105")),
        ("openssl DigestInfo prefix of SHA-256 with a 20-byte digest",
         bytes.fromhex("3025300D060960864801650304020105000414") + bytes(20)),
        ("openssl empty payload", b""),
    ]
    for what, payload in raw_payloads:
        # rsautl pads any payload up to k - 11 bytes (pkeyutl only digest-sized ones).
        sig = openssl("rsautl", "-sign", "-inkey", key.pem_path, "-in", write("raw", payload))
        row(what, sig, "0", payload)

    # Blocks made with the raw private function.
    k = key.k

    def block(ff, payload, head=b"\x00\x01"):
        return head + b"\xFF" * ff + b"\x00" + payload

    tail = bytes(range(0x40, 0x54))
    exact8 = block(8, bytes(k - 11))
    row("exactly eight FF", key.sign_raw(exact8), "0", bytes(k - 11))
    row("seven FF", key.sign_raw(block(7, bytes(k - 10))), "kHostInvalidValue")
    row("type 2 block", key.sign_raw(block(k - 3 - 20, tail, b"\x00\x02")), "kHostInvalidValue")
    row("no 00 separator", key.sign_raw(b"\x00\x01" + b"\xFF" * (k - 2)), "kHostInvalidValue")
    row("separator right after 00 01", key.sign_raw(b"\x00\x01\x00" + b"\xFF" * (k - 3)), "kHostInvalidValue")
    row("other byte in the FF run", key.sign_raw(b"\x00\x01" + b"\xFF" * 9 + b"\xFE" + b"\xFF" * (k - 33) + b"\x00" + tail),
        "kHostInvalidValue")
    row("block one byte shorter than the modulus", key.sign_raw(b"\x00" + block(k - 24, tail)),
        "kHostInvalidValue")
    good = openssl("rsautl", "-sign", "-inkey", key.pem_path, "-in", write("raw", tail))
    beyond = int.from_bytes(good, "big") + key.n
    row("signature plus the modulus", i2b(beyond, (beyond.bit_length() + 7) // 8), "kHostInvalidValue")
    row("the modulus itself", i2b(key.n, k), "kHostInvalidValue")
    row("leading zero before a good signature", b"\x00" + good, "0", tail)
    return rows


# ---- raw RSA ----

def raw_rsa_cases(keys):
    rows = []
    for key in keys:
        for what, value in [("small value", 0x0102030405), ("value just below the modulus", key.n - 1),
                            ("large value", int.from_bytes(bytes((5 * i + 3) & 0xFF for i in range(key.k - 1)), "big"))]:
            data = i2b(value, key.k)
            rows.append("    {%s, %s,\n     %s,\n     %s,\n     %s},\n"
                        % (c_string(key.name), c_string(what), wrapped(hx(data)),
                           wrapped(hx(i2b(pow(value, key.e, key.n), key.k))),
                           wrapped(hx(i2b(pow(value, key.d, key.n), key.k)))))
    return rows


# ---- ECDSA ----

PY_CURVES = [("secp256r1", ec.SECP256R1(), 32, "12, 16"), ("secp384r1", ec.SECP384R1(), 48, "15, 17"),
             ("secp256k1", ec.SECP256K1(), 32, "18"), ("brainpoolP256r1", ec.BrainpoolP256R1(), 32, "4, 13"),
             ("brainpoolP384r1", ec.BrainpoolP384R1(), 48, "6"), ("brainpoolP512r1", ec.BrainpoolP512R1(), 64, "7")]
OPENSSL_CURVES = [("brainpoolP224r1", 28, "11"), ("brainpoolP320r1", 40, "14")]
ORDER_LENGTHS = {"secp256r1": 32, "secp384r1": 48, "secp256k1": 32, "brainpoolP256r1": 32, "brainpoolP384r1": 48,
                 "brainpoolP512r1": 64, "brainpoolP224r1": 28, "brainpoolP320r1": 40}
PY_HASHES = {"sha1": hashes.SHA1(), "sha256": hashes.SHA256(), "sha384": hashes.SHA384(), "sha512": hashes.SHA512()}

# Data signed as given under CKM_ECDSA: shorter than the order, a SHA-512
# digest (longer than most orders: only its leftmost bits count) and 100 bytes.
RAW_ECDSA_DATA = [("20 bytes", bytes(range(20))), ("SHA-512 digest", hashlib.sha512(MESSAGE).digest()),
                  ("100 bytes", bytes((11 * i + 5) & 0xFF for i in range(100)))]


def rs(der_signature, order_length):
    r, s = utils.decode_dss_signature(der_signature)
    return i2b(r, order_length) + i2b(s, order_length)


def ec_cases():
    keys, sigs = [], []
    for name, curve, field, ids in PY_CURVES:
        key = ec.generate_private_key(curve)
        pub = key.public_key().public_numbers()
        keys.append("    {%s, {%s},\n     %s,\n     %s},\n"
                    % (c_string(name), ids, c_string(hx(i2b(pub.x, field))), c_string(hx(i2b(pub.y, field)))))
        for hname, _, _, _, _, emech, _ in PSS_HASHES:
            sig = rs(key.sign(MESSAGE, ec.ECDSA(PY_HASHES[hname])), ORDER_LENGTHS[name])
            sigs.append("    {%s, %s, \"\",\n     %s},\n" % (c_string(name), emech, wrapped(hx(sig))))
        for what, data in RAW_ECDSA_DATA:
            # Prehashed signing takes the bytes as the digest, as CKM_ECDSA does.
            sig = rs(key.sign(data, ec.ECDSA(utils.Prehashed(_RawDigest(len(data))))), ORDER_LENGTHS[name])
            sigs.append("    {%s, CKM_ECDSA, %s,\n     %s},\n" % (c_string(name), wrapped(hx(data)), wrapped(hx(sig))))
    msg = write("message", MESSAGE)
    for name, field, ids in OPENSSL_CURVES:
        pem = path(name + ".pem")
        openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:" + name, "-out", pem)
        point = openssl("pkey", "-in", pem, "-pubout", "-outform", "DER")[-(2 * field + 1):]
        assert point[0] == 4
        keys.append("    {%s, {%s},\n     %s,\n     %s},\n"
                    % (c_string(name), ids, c_string(hx(point[1:1 + field])), c_string(hx(point[1 + field:]))))
        for _, hossl, _, _, _, emech, _ in PSS_HASHES:
            sig = rs(openssl("dgst", "-" + hossl, "-sign", pem, msg), ORDER_LENGTHS[name])
            sigs.append("    {%s, %s, \"\",\n     %s},\n" % (c_string(name), emech, wrapped(hx(sig))))
        for what, data in RAW_ECDSA_DATA:
            if len(data) > 64:  # the longest digest that openssl signs as given
                continue
            sig = rs(openssl("pkeyutl", "-sign", "-inkey", pem, "-in", write("raw", data)), ORDER_LENGTHS[name])
            sigs.append("    {%s, CKM_ECDSA, %s,\n     %s},\n" % (c_string(name), wrapped(hx(data)), wrapped(hx(sig))))
    return keys, sigs


class _RawDigest(hashes.HashAlgorithm):
    """A stand-in hash of any length, so that Prehashed signs raw bytes."""
    name = "raw"
    block_size = None

    def __init__(self, size):
        self._size = size

    @property
    def digest_size(self):
        return self._size


# ---- X9.63 key derivation ----

KDF_HASHES = {"HashSha1": (hashes.SHA1(), 20), "HashSha256": (hashes.SHA256(), 32),
              "HashSha384": (hashes.SHA384(), 48), "HashSha512": (hashes.SHA512(), 64)}


def kdf_cases():
    z = bytes((13 * i + 7) & 0xFF for i in range(32))
    info = b"shared info of the derivation"
    cases = [("HashSha1", 16, info), ("HashSha1", 20, b""), ("HashSha1", 21, info), ("HashSha256", 32, b""),
             ("HashSha256", 100, info), ("HashSha384", 48, info), ("HashSha512", 200, info),
             ("HashSha1", 5080, info), ("HashSha512", 254 * 64, b"")]
    rows = []
    for fn, length, si in cases:
        algorithm, hlen = KDF_HASHES[fn]
        derived = X963KDF(algorithm=algorithm, length=length, sharedinfo=si or None).derive(z)
        # Long outputs are kept as their SHA-256.
        expected = derived if length <= 256 else hashlib.sha256(derived).digest()
        rows.append("    {%s, %d, %d, %s,\n     %s,\n     %s, %s},\n"
                    % (fn, hlen, length, "true" if length > 256 else "false", c_string(hx(z)), c_string(hx(si)),
                       wrapped(hx(expected))))
    return rows


def main():
    rsa_keys = [RsaKey("rsa2048", 2048), RsaKey("rsa1025", 1025), RsaKey("rsa1028", 1028)]
    ec_keys, ec_sigs = ec_cases()
    out = []
    out.append("// Generated by make_vectors.py: known answers computed with hashlib, the\n"
               "// openssl command line and python3-cryptography. Do not edit.\n"
               "#pragma once\n\n#include <cstddef>\n#include <cstdint>\n\n#include \"cryptoki/pkcs11.h\"\n"
               "#include \"hostcrypto/HostCrypto.h\"\n\nnamespace hostvectors {\n\n")
    out.append("// The message that every signature below signs (the hashing mechanisms).\n"
               "constexpr char kMessage[] = %s;\n\n" % c_string(MESSAGE.decode()))
    out.append("// Hash, message, digest.\nstruct HashCase {\n    CK_MECHANISM_TYPE hashAlg;\n"
               "    const char* message;\n    const char* digest;\n};\nconst HashCase kHashCases[] = {\n")
    out += hash_cases()
    out.append("};\n\n// RSA keys: modulus, public and private exponent (big-endian hex), and the\n"
               "// private key in PEM for the openssl command line.\n"
               "struct RsaKey {\n    const char* name;\n    unsigned bits;\n    const char* n;\n    const char* e;\n"
               "    const char* d;\n    const char* pem;\n};\nconst RsaKey kRsaKeys[] = {\n")
    out += [rsa_key_row(k) for k in rsa_keys]
    out.append("};\n\n// Signatures over kMessage made by openssl: key, mechanism, PSS hashAlg, mgf\n"
               "// and sLen (0 for PKCS #1 v1.5), signature.\nstruct RsaSignatureCase {\n    const char* key;\n"
               "    CK_MECHANISM_TYPE mechanism;\n    CK_MECHANISM_TYPE hashAlg;\n    CK_RSA_PKCS_MGF_TYPE mgf;\n"
               "    CK_ULONG sLen;\n    const char* signature;\n};\nconst RsaSignatureCase kPkcs1Signatures[] = {\n")
    out += pkcs1_signature_cases(rsa_keys)
    out.append("};\nconst RsaSignatureCase kPssSignatures[] = {\n")
    out += pss_signature_cases(rsa_keys)
    out.append("};\n\n// Type-1 recovery on rsa2048: what, signature, result, payload, mechanism.\n"
               "// The payloads of the openssl rows are what openssl itself recovers.\n"
               "struct RecoverCase {\n    const char* what;\n    const char* signature;\n    std::int32_t result;\n"
               "    const char* payload;\n    CK_MECHANISM_TYPE mechanism;\n};\nconst RecoverCase kRecoverCases[] = {\n")
    out += recover_cases(rsa_keys[0])
    out.append("};\n\n// Raw RSA: key, what, value, value^e mod n, value^d mod n.\nstruct RawRsaCase {\n"
               "    const char* key;\n    const char* what;\n    const char* value;\n    const char* publicResult;\n"
               "    const char* privateResult;\n};\nconst RawRsaCase kRawRsaCases[] = {\n")
    out += raw_rsa_cases(rsa_keys)
    out.append("};\n\n// EC public keys: curve, the curve ids that name it, X, Y.\nstruct EcKey {\n"
               "    const char* curve;\n    std::uint32_t ids[2];\n    const char* x;\n    const char* y;\n};\n"
               "const EcKey kEcKeys[] = {\n")
    out += ec_keys
    out.append("};\n\n// ECDSA signatures r || s: curve, mechanism, data signed as given (CKM_ECDSA;\n"
               "// the hashing mechanisms sign kMessage), signature.\nstruct EcdsaCase {\n    const char* curve;\n"
               "    CK_MECHANISM_TYPE mechanism;\n    const char* data;\n    const char* signature;\n};\n"
               "const EcdsaCase kEcdsaCases[] = {\n")
    out += ec_sigs
    out.append("};\n\n// X9.63 derivations: hash, hash length, output length, whether expected is\n"
               "// the SHA-256 of the output, Z, shared info, expected.\nstruct KdfCase {\n"
               "    HostHashFunction hash;\n    std::size_t hashLength;\n    std::size_t length;\n    bool hashed;\n"
               "    const char* z;\n    const char* sharedInfo;\n    const char* expected;\n};\n"
               "const KdfCase kKdfCases[] = {\n")
    out += kdf_cases()
    out.append("};\n\n}  // namespace hostvectors\n")
    with open(OUT, "w") as f:
        f.write("".join(out))
    shutil.rmtree(WORK)


if __name__ == "__main__":
    main()
