"""Signature verification through the module, against signatures made by
python3-cryptography (and Python's own integers for the bare RSA function)
with the private keys of the simulated card (zema-card-keys' PEM): every
verify mechanism the token lists, with every public key that may verify with
it, accepts the signature and refuses it with one byte changed (in the
signature or in the data); CKM_RSA_9796 signatures of 0, 1 and 63 bytes open
to their messages through C_VerifyRecover, and refused when the block's hash
or the signature is changed. One line per check:
    NAME|GOT|WANT
and, for the caller, "note ..." for listed mechanisms no key may use,
"ec-verifications N" (C_Verify calls with EC keys) and, with an output
directory, "files RSA|EC KEY-ID MECHANISM" for pkcs11-tool: KIND.data, its
signature KIND.sig and KIND.sig-changed with one byte changed.

usage: p11verify.py MODULE SLOT PIN KEYS.pem [OUTDIR]
"""
import ctypes
import hashlib
import os
import re
import struct
import sys

import PyKCS11
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa, utils

MESSAGE = b"The quick brown fox jumps over the lazy dog"
INVALID = PyKCS11.CKR_SIGNATURE_INVALID

HASHES = {"SHA1": hashes.SHA1, "SHA256": hashes.SHA256, "SHA384": hashes.SHA384, "SHA512": hashes.SHA512}
# The DigestInfo prefixes of PKCS #1, by hashlib name.
DIGEST_INFO = {
    "ripemd160": "3021300906052b2403020105000414",
    "sha1": "3021300906052b0e03021a05000414",
    "sha256": "3031300d060960864801650304020105000420",
}
# The hash of each hashing mechanism, by name; PSS with MGF1 over it.
HASHED = {
    "CKM_SHA1_RSA_PKCS": "SHA1", "CKM_SHA256_RSA_PKCS": "SHA256", "CKM_SHA384_RSA_PKCS": "SHA384",
    "CKM_SHA512_RSA_PKCS": "SHA512", "CKM_SHA1_RSA_PKCS_PSS": "SHA1", "CKM_SHA256_RSA_PKCS_PSS": "SHA256",
    "CKM_SHA384_RSA_PKCS_PSS": "SHA384", "CKM_SHA512_RSA_PKCS_PSS": "SHA512", "CKM_ECDSA_SHA1": "SHA1",
    "CKM_ECDSA_SHA256": "SHA256", "CKM_ECDSA_SHA384": "SHA384", "CKM_ECDSA_SHA512": "SHA512",
}
PSS_PARAMS = {"SHA1": ("CKM_SHA_1", "CKG_MGF1_SHA1"), "SHA256": ("CKM_SHA256", "CKG_MGF1_SHA256"),
              "SHA384": ("CKM_SHA384", "CKG_MGF1_SHA384"), "SHA512": ("CKM_SHA512", "CKG_MGF1_SHA512")}


class TooSmall(Exception):
    """The key is too short for the mechanism's encoding."""


def load_keys(path):
    text = open(path).read()
    blocks = re.findall(r"(-----BEGIN PRIVATE KEY-----\n[^-]*-----END PRIVATE KEY-----\n)", text)
    return [serialization.load_pem_private_key(b.encode(), None) for b in blocks]


def be(value, length):
    return value.to_bytes(length, "big")


def rsa_raw(key, block):
    n = key.private_numbers().public_numbers.n
    d = key.private_numbers().d
    return be(pow(int.from_bytes(block, "big"), d, n), (n.bit_length() + 7) // 8)


def type1(key, payload):
    k = (key.key_size + 7) // 8
    if len(payload) > k - 11:
        raise TooSmall()
    return b"\x00\x01" + b"\xff" * (k - 3 - len(payload)) + b"\x00" + payload


def rs(key, der):
    r, s = utils.decode_dss_signature(der)
    n = (key.curve.key_size + 7) // 8
    return be(r, n) + be(s, n)


def sign_for(key, name):
    """(data as C_Verify takes it, signature, mechanism) under the mechanism name."""
    if name == "CKM_RSA_PKCS":
        data = bytes.fromhex(DIGEST_INFO["sha256"]) + hashlib.sha256(MESSAGE).digest()
        return data, key.sign(MESSAGE, padding.PKCS1v15(), hashes.SHA256()), PyKCS11.Mechanism(PyKCS11.CKM_RSA_PKCS)
    if name == "CKM_RSA_X_509":
        k = (key.key_size + 7) // 8
        data = b"\x00" + MESSAGE[: k - 1].ljust(k - 1, b"\x5a")
        return data, rsa_raw(key, data), PyKCS11.Mechanism(PyKCS11.CKM_RSA_X_509)
    if name == "CKM_RIPEMD160_RSA_PKCS":
        info = bytes.fromhex(DIGEST_INFO["ripemd160"]) + hashlib.new("ripemd160", MESSAGE).digest()
        return MESSAGE, rsa_raw(key, type1(key, info)), PyKCS11.Mechanism(PyKCS11.CKM[name])
    if name == "CKM_ECDSA":
        digest = hashlib.sha256(MESSAGE).digest()
        der = key.sign(digest, ec.ECDSA(utils.Prehashed(hashes.SHA256())))
        return digest, rs(key, der), PyKCS11.Mechanism(PyKCS11.CKM_ECDSA)
    hash_name = HASHED[name]
    h = HASHES[hash_name]()
    if name.startswith("CKM_ECDSA"):
        return MESSAGE, rs(key, key.sign(MESSAGE, ec.ECDSA(h))), PyKCS11.Mechanism(PyKCS11.CKM[name])
    if name.endswith("_PSS"):
        try:
            signature = key.sign(MESSAGE, padding.PSS(padding.MGF1(h), h.digest_size), h)
        except ValueError:
            raise TooSmall()
        hash_alg, mgf = PSS_PARAMS[hash_name]
        mechanism = PyKCS11.RSA_PSS_Mechanism(PyKCS11.CKM[name], PyKCS11.CKM[hash_alg], PyKCS11.CKG[mgf],
                                              h.digest_size)
        return MESSAGE, signature, mechanism
    return MESSAGE, key.sign(MESSAGE, padding.PKCS1v15(), h), PyKCS11.Mechanism(PyKCS11.CKM[name])


def changed(data, at):
    out = bytearray(data)
    out[at] ^= 0x01
    return bytes(out)


def recovery_block(message):
    """4A and 63 bytes, or 4B, BB up to the message, BA and the message; the
    RIPEMD-160 DigestInfo prefix, the hash of the message, BC."""
    head = b"\x4a" if len(message) == 63 else b"\x4b" + b"\xbb" * (62 - len(message)) + b"\xba"
    return (head + message + bytes.fromhex(DIGEST_INFO["ripemd160"]) +
            hashlib.new("ripemd160", message).digest() + b"\xbc")


class CkMechanism(ctypes.Structure):
    _fields_ = [("mechanism", ctypes.c_ulong), ("pParameter", ctypes.c_void_p), ("ulParameterLen", ctypes.c_ulong)]


def main():
    module, slot, pin, keys_path = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    outdir = sys.argv[5] if len(sys.argv) > 5 else None
    private_keys = load_keys(keys_path)
    lib = PyKCS11.PyKCS11Lib()
    lib.load(module)
    session = lib.openSession(slot, PyKCS11.CKF_SERIAL_SESSION | PyKCS11.CKF_RW_SESSION)
    session.login(pin)
    low = session.lib

    def verify(key, mechanism, data, signature):
        rv = low.C_VerifyInit(session.session, mechanism.to_native(), key)
        if rv != PyKCS11.CKR_OK:
            return rv
        return low.C_Verify(session.session, PyKCS11.ckbytelist(data), PyKCS11.ckbytelist(signature))

    def private_half(key):
        if session.getAttributeValue(key, [PyKCS11.CKA_KEY_TYPE])[0] == PyKCS11.CKK_EC:
            point = bytes(session.getAttributeValue(key, [PyKCS11.CKA_EC_POINT])[0])
            for k in private_keys:
                if isinstance(k, ec.EllipticCurvePrivateKey) and point.endswith(k.public_key().public_bytes(
                        serialization.Encoding.X962, serialization.PublicFormat.UncompressedPoint)):
                    return k
            return None
        modulus = int.from_bytes(bytes(session.getAttributeValue(key, [PyKCS11.CKA_MODULUS])[0]), "big")
        for k in private_keys:
            if isinstance(k, rsa.RSAPrivateKey) and k.private_numbers().public_numbers.n == modulus:
                return k
        return None

    def allowed_mechanisms(key):
        raw = bytes(session.getAttributeValue(key, [PyKCS11.CKA_ALLOWED_MECHANISMS])[0] or b"")
        return set(struct.unpack("=%dL" % (len(raw) // struct.calcsize("=L")), raw))

    public_keys = []
    for key in session.findObjects([(PyKCS11.CKA_CLASS, PyKCS11.CKO_PUBLIC_KEY)]):
        label, key_id, can_verify, can_recover = session.getAttributeValue(
            key, [PyKCS11.CKA_LABEL, PyKCS11.CKA_ID, PyKCS11.CKA_VERIFY, PyKCS11.CKA_VERIFY_RECOVER])
        private = private_half(key)
        public_keys.append((key, label.strip(), bytes(key_id).hex(), can_verify, can_recover, private,
                            allowed_mechanisms(key)))
        print("private half of %s|%s|found" % (label.strip(), "none" if private is None else "found"))

    mechanisms = lib.getMechanismList(slot)
    ec_verifications = 0
    files_written = set()
    for name in mechanisms:
        info = lib.getMechanismInfo(slot, name)
        if not info.flags & PyKCS11.CKF_VERIFY:
            continue
        is_ec = name.startswith("CKM_ECDSA")
        verified, too_small, refused = 0, 0, set()
        for key, label, key_id, can_verify, _, private, allowed in public_keys:
            if not can_verify or private is None or is_ec != isinstance(private, ec.EllipticCurvePrivateKey):
                continue
            bits = private.curve.key_size if is_ec else private.key_size
            try:
                data, signature, mechanism = sign_for(private, name)
            except TooSmall:
                too_small += 1
                continue
            if PyKCS11.CKM[name] not in allowed or not info.ulMinKeySize <= bits <= info.ulMaxKeySize:
                # Not among the key's mechanisms, or not of its size.
                refused.add("%#x" % low.C_VerifyInit(session.session, mechanism.to_native(), key))
                continue
            got = [verify(key, mechanism, data, signature)]
            got += [verify(key, mechanism, data, changed(signature, at))
                    for at in (0, len(signature) // 2, len(signature) - 1)]
            got.append(verify(key, mechanism, changed(data, len(data) - 1), signature))
            if is_ec:
                ec_verifications += len(got)
            print("%s with %s: accepted, then refused with a byte changed|%s|%s" % (
                name, label, " ".join("%#x" % rv for rv in got), " ".join(["0x0"] + ["%#x" % INVALID] * 4)))
            verified += 1
            kind = "EC" if is_ec else "RSA"
            if outdir and kind not in files_written and name in ("CKM_SHA256_RSA_PKCS", "CKM_ECDSA_SHA256"):
                files_written.add(kind)
                for suffix, content in (("data", data), ("sig", signature), ("sig-changed", changed(signature, 5))):
                    open(os.path.join(outdir, "%s.%s" % (kind, suffix)), "wb").write(content)
                print("files %s %s %s" % (kind, key_id, name))
        if refused:
            print("%s refused at init by the keys that do not allow it|%s|%#x" % (
                name, " ".join(sorted(refused)), PyKCS11.CKR_MECHANISM_INVALID))
        if verified == 0:
            # Listed by the token, but no key of this card may use it.
            print("note %s: no key allows it%s" % (name, " (or keys too short)" if too_small else ""))

    # Verification with recovery through the C functions of the same module.
    if "CKM_RSA_9796" in mechanisms:
        info = lib.getMechanismInfo(slot, "CKM_RSA_9796")
        p11 = ctypes.CDLL(module)
        handle = ctypes.c_ulong()
        rv = p11.C_OpenSession(ctypes.c_ulong(slot), ctypes.c_ulong(PyKCS11.CKF_SERIAL_SESSION), None, None,
                               ctypes.byref(handle))
        print("session for recovery|%#x|0x0" % rv)
        opened = 0
        for key, label, _, _, can_recover, private, _ in public_keys:
            if not can_recover or not isinstance(private, rsa.RSAPrivateKey):
                continue
            if not info.ulMinKeySize <= private.key_size <= info.ulMaxKeySize:
                continue
            mechanism = CkMechanism(PyKCS11.CKM_RSA_9796, None, 0)
            for length in (0, 1, 63):
                message = bytes(range(0x30, 0x30 + length))
                block = recovery_block(message)
                signature = rsa_raw(private, type1(private, block))
                # The block with a message byte or the hash changed, signed:
                # its hash does not match. A signature with a byte changed
                # opens to no type-1 block at all: invalid as well.
                forged = rsa_raw(private, type1(private, changed(block, len(block) - 2)))
                results = []
                for sig in (signature, forged, changed(signature, len(signature) // 2)):
                    rv = p11.C_VerifyRecoverInit(handle, ctypes.byref(mechanism), ctypes.c_ulong(key.value()))
                    out = ctypes.create_string_buffer(256)
                    out_len = ctypes.c_ulong(256)
                    if rv == 0:
                        rv = p11.C_VerifyRecover(handle, sig, ctypes.c_ulong(len(sig)), out, ctypes.byref(out_len))
                    results.append("%#x" % rv + (" " + out.raw[: out_len.value].hex() if rv == 0 else ""))
                print("CKM_RSA_9796 recovery of %d bytes with %s, then a changed block and signature|%s|%s" % (
                    length, label, "; ".join(results), "0x0 %s; %#x; %#x" % (
                        message.hex(), INVALID, INVALID)))
            opened += 1
        print("CKM_RSA_9796 recovers with some key|%s|yes" % ("yes" if opened else "no"))
        p11.C_CloseSession(handle)
    print("ec-verifications %d" % ec_verifications)
    session.logout()
    session.closeSession()


main()
