"""Signs through the module with every sign mechanism a token lists and every
private key that allows it, and checks each signature with
python3-cryptography (or the raw RSA public operation for the mechanisms
without a hash) against the key of the certificate with the key's CKA_ID, or
of its public key object when no certificate has that ID.

    sign_client.py MODULE READER PIN

Logs in as the user, then prints one line per result:
    signed MECHANISM SOURCE        a signature that verified (one-shot and in parts)
    no-public-key LABEL RESULT     a key with no certificate or public key: what signing gives
    recovery-keys N                the keys that sign with recovery
    recovered N                    a CKM_RSA_9796 block of N bytes opened with the key
    unsigned MECHANISM             a listed sign mechanism that no key allows
    key MECHANISM ID               the first key that signed with the mechanism (hex ID)
    PROBLEM ...                    anything that went wrong
"""
import ctypes
import hashlib
import struct
import sys

import PyKCS11
from cryptography import x509
from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa, utils

CKM = PyKCS11.CKM
CKA_ALLOWED_MECHANISMS = 0x40000600
CK_ULONG = ctypes.c_ulong
MESSAGE = b"The quick brown fox jumps over the lazy dog, signed on the card."


class Mechanism(ctypes.Structure):
    _fields_ = [("mechanism", CK_ULONG), ("pParameter", ctypes.c_void_p), ("ulParameterLen", CK_ULONG)]


class PssParams(ctypes.Structure):
    _fields_ = [("hashAlg", CK_ULONG), ("mgf", CK_ULONG), ("sLen", CK_ULONG)]


# (mechanism) -> (host hash, PSS (hash mechanism, MGF) or None)
HASHED = {
    CKM["CKM_SHA1_RSA_PKCS"]: (hashes.SHA1, None),
    CKM["CKM_RIPEMD160_RSA_PKCS"]: ("ripemd160", None),
    CKM["CKM_SHA256_RSA_PKCS"]: (hashes.SHA256, None),
    CKM["CKM_SHA384_RSA_PKCS"]: (hashes.SHA384, None),
    CKM["CKM_SHA512_RSA_PKCS"]: (hashes.SHA512, None),
    CKM["CKM_SHA1_RSA_PKCS_PSS"]: (hashes.SHA1, (CKM["CKM_SHA_1"], PyKCS11.CKG_MGF1_SHA1)),
    CKM["CKM_SHA256_RSA_PKCS_PSS"]: (hashes.SHA256, (CKM["CKM_SHA256"], PyKCS11.CKG_MGF1_SHA256)),
    CKM["CKM_SHA384_RSA_PKCS_PSS"]: (hashes.SHA384, (CKM["CKM_SHA384"], PyKCS11.CKG_MGF1_SHA384)),
    CKM["CKM_SHA512_RSA_PKCS_PSS"]: (hashes.SHA512, (CKM["CKM_SHA512"], PyKCS11.CKG_MGF1_SHA512)),
    CKM["CKM_ECDSA_SHA1"]: (hashes.SHA1, None),
    CKM["CKM_ECDSA_SHA256"]: (hashes.SHA256, None),
    CKM["CKM_ECDSA_SHA384"]: (hashes.SHA384, None),
    CKM["CKM_ECDSA_SHA512"]: (hashes.SHA512, None),
}
SHA256_DIGEST_INFO = bytes.fromhex("3031300d060960864801650304020105000420")
RIPEMD160_DIGEST_INFO = bytes.fromhex("3021300906052b2403020105000414")
CURVES = {  # DER of the named curve's OID -> curve
    bytes.fromhex("06082a8648ce3d030107"): ec.SECP256R1(),
    bytes.fromhex("06052b81040022"): ec.SECP384R1(),
    bytes.fromhex("06052b81040023"): ec.SECP521R1(),
}


def name(mechanism):
    return CKM.get(mechanism, "0x%x" % mechanism)


def type1(payload, length):
    """00 01 FF..FF 00 payload, as long as the modulus."""
    return b"\x00\x01" + b"\xff" * (length - len(payload) - 3) + b"\x00" + payload


def recovery_block(data):
    """The CKM_RSA_9796 block of up to 63 bytes, written out."""
    head = b"\x4a" if len(data) == 63 else b"\x4b" + b"\xbb" * (62 - len(data)) + b"\xba"
    return head + data + RIPEMD160_DIGEST_INFO + hashlib.new("ripemd160", data).digest() + b"\xbc"


class Client:
    def __init__(self, module, reader, pin):
        self.pkcs11 = PyKCS11.PyKCS11Lib()
        self.pkcs11.load(module)
        # The same library, loaded once: ctypes reaches the calls PyKCS11
        # does not wrap (the steps of a signature, signing with recovery) on
        # PyKCS11's session.
        self.c = ctypes.CDLL(module)
        self.slot = [s for s in self.pkcs11.getSlotList(tokenPresent=True)
                     if self.pkcs11.getSlotInfo(s).slotDescription.strip() == reader][0]
        self.s = self.pkcs11.openSession(self.slot, PyKCS11.CKF_SERIAL_SESSION | PyKCS11.CKF_RW_SESSION)
        self.s.login(pin)
        self.handle = CK_ULONG(self.s.session.value())

    def find(self, cls):
        return self.s.findObjects([(PyKCS11.CKA_CLASS, cls)])

    def public_key(self, ident):
        """The key of the certificate with the ID, else of the public key object."""
        for cert in self.find(PyKCS11.CKO_CERTIFICATE):
            cid, der = self.s.getAttributeValue(cert, [PyKCS11.CKA_ID, PyKCS11.CKA_VALUE])
            if bytes(cid) == ident:
                return x509.load_der_x509_certificate(bytes(der)).public_key(), "certificate"
        for pub in self.find(PyKCS11.CKO_PUBLIC_KEY):
            pid, kt = self.s.getAttributeValue(pub, [PyKCS11.CKA_ID, PyKCS11.CKA_KEY_TYPE])
            if bytes(pid) != ident:
                continue
            if kt == PyKCS11.CKK_RSA:
                n, e = self.s.getAttributeValue(pub, [PyKCS11.CKA_MODULUS, PyKCS11.CKA_PUBLIC_EXPONENT])
                key = rsa.RSAPublicNumbers(int.from_bytes(bytes(e), "big"), int.from_bytes(bytes(n), "big"))
                return key.public_key(), "public-key"
            params, point = self.s.getAttributeValue(pub, [PyKCS11.CKA_EC_PARAMS, PyKCS11.CKA_EC_POINT])
            point = bytes(point)
            raw = point[2:] if point[1] < 0x80 else point[2 + (point[1] & 0x7F):]  # the OCTET STRING's value
            return ec.EllipticCurvePublicKey.from_encoded_point(CURVES[bytes(params)], raw), "public-key"
        return None, None

    def sign_in_parts(self, mechanism, param, key, data):
        """C_SignInit, two C_SignUpdate, C_SignFinal with the length asked first."""
        m = Mechanism(mechanism, None, 0)
        if param is not None:
            m.pParameter, m.ulParameterLen = ctypes.cast(ctypes.byref(param), ctypes.c_void_p), ctypes.sizeof(param)
        rv = self.c.C_SignInit(self.handle, ctypes.byref(m), CK_ULONG(key.value()))
        half = len(data) // 2
        for part in (data[:half], data[half:]):
            rv = rv or self.c.C_SignUpdate(self.handle, part, CK_ULONG(len(part)))
        length = CK_ULONG(0)
        rv = rv or self.c.C_SignFinal(self.handle, None, ctypes.byref(length))
        out = ctypes.create_string_buffer(length.value)
        rv = rv or self.c.C_SignFinal(self.handle, out, ctypes.byref(length))
        return rv, out.raw[:length.value]

    def sign_recover(self, key, data):
        m = Mechanism(CKM["CKM_RSA_9796"], None, 0)
        rv = self.c.C_SignRecoverInit(self.handle, ctypes.byref(m), CK_ULONG(key.value()))
        length = CK_ULONG(0)
        rv = rv or self.c.C_SignRecover(self.handle, data, CK_ULONG(len(data)), None, ctypes.byref(length))
        out = ctypes.create_string_buffer(length.value)
        rv = rv or self.c.C_SignRecover(self.handle, data, CK_ULONG(len(data)), out, ctypes.byref(length))
        return rv, out.raw[:length.value]


def verifies(pub, mechanism, salt, data, signature):
    """Whether the signature is one of data under the mechanism, by the host."""
    try:
        if isinstance(pub, rsa.RSAPublicKey):
            length = (pub.key_size + 7) // 8
            if len(signature) != length:
                return False
            numbers = pub.public_numbers()
            opened = pow(int.from_bytes(signature, "big"), numbers.e, numbers.n).to_bytes(length, "big")
            if mechanism == CKM["CKM_RSA_X_509"]:
                return opened == data.rjust(length, b"\x00")
            if mechanism == CKM["CKM_RSA_PKCS"]:
                return opened == type1(data, length)
            if mechanism == CKM["CKM_RIPEMD160_RSA_PKCS"]:
                return opened == type1(RIPEMD160_DIGEST_INFO + hashlib.new("ripemd160", data).digest(), length)
            hash_class, pss = HASHED[mechanism]
            scheme = padding.PSS(padding.MGF1(hash_class()), salt) if pss else padding.PKCS1v15()
            pub.verify(signature, data, scheme, hash_class())
            return True
        half = len(signature) // 2
        der = utils.encode_dss_signature(int.from_bytes(signature[:half], "big"),
                                         int.from_bytes(signature[half:], "big"))
        if mechanism == CKM["CKM_ECDSA"]:
            pub.verify(der, data, ec.ECDSA(utils.Prehashed(hashes.SHA256())))
        else:
            pub.verify(der, data, ec.ECDSA(HASHED[mechanism][0]()))
        return True
    except InvalidSignature:
        return False


def data_for(mechanism):
    """What the mechanism signs for MESSAGE: the message itself when it
    hashes, else the DigestInfo of its SHA-256 (CKM_RSA_PKCS), a number
    shorter than the modulus (CKM_RSA_X_509) or its SHA-256 (CKM_ECDSA)."""
    digest = hashlib.sha256(MESSAGE).digest()
    if mechanism == CKM["CKM_RSA_PKCS"]:
        return SHA256_DIGEST_INFO + digest
    if mechanism == CKM["CKM_RSA_X_509"]:
        return b"\x00" + digest[1:]
    if mechanism == CKM["CKM_ECDSA"]:
        return digest
    return MESSAGE


def main(module, reader, pin):
    client = Client(module, reader, pin)
    s = client.s
    listed = {}
    for m in client.pkcs11.getMechanismList(client.slot):  # names, or numbers PyKCS11 has no name for
        info = client.pkcs11.getMechanismInfo(client.slot, m)
        if info.flags & PyKCS11.CKF_SIGN:
            listed[CKM[m] if isinstance(m, str) else m] = (info.ulMinKeySize, info.ulMaxKeySize)
    used, first = set(), {}
    recovery_keys = 0
    for key in client.find(PyKCS11.CKO_PRIVATE_KEY):
        can_sign, can_recover, ident, label = s.getAttributeValue(
            key, [PyKCS11.CKA_SIGN, PyKCS11.CKA_SIGN_RECOVER, PyKCS11.CKA_ID, PyKCS11.CKA_LABEL])
        ident = bytes(ident)
        allowed_raw = bytes(s.getAttributeValue(key, [CKA_ALLOWED_MECHANISMS], allAsBinary=True)[0] or b"")
        width = ctypes.sizeof(CK_ULONG)
        allowed = set(struct.unpack("=%dL" % (len(allowed_raw) // width) if width == 4 else
                                    "=%dQ" % (len(allowed_raw) // width), allowed_raw))
        if not can_sign:
            continue
        pub, source = client.public_key(ident)
        if pub is None:
            # Nothing to verify with: the key is shown by its description
            # only; what signing with it gives is reported.
            mechanism = sorted(allowed & set(listed))[0]
            try:
                s.sign(key, data_for(mechanism), PyKCS11.Mechanism(mechanism, None))
                print("no-public-key %s signed" % label)
            except PyKCS11.PyKCS11Error as error:
                print("no-public-key %s %s" % (label, PyKCS11.CKR[error.value]))
            continue
        bits = pub.key_size
        for mechanism, (low, high) in sorted(listed.items()):
            if mechanism not in allowed or not low <= bits <= high:
                continue
            hash_class, pss = HASHED.get(mechanism, (None, None))
            salt = hash_class.digest_size if pss else 0
            if pss and (bits + 6) // 8 < 2 * salt + 2:
                continue  # the token's salt, as long as the hash, leaves no room (SHA-512 on 1024 bits)
            used.add(mechanism)
            if pss:
                param = PssParams(pss[0], pss[1], salt)
                p11 = PyKCS11.RSA_PSS_Mechanism(mechanism, pss[0], pss[1], salt)
            else:
                param, p11 = None, PyKCS11.Mechanism(mechanism, None)
            data = data_for(mechanism)
            try:
                signature = bytes(s.sign(key, data, p11))
            except PyKCS11.PyKCS11Error as error:
                print("PROBLEM %s with %s: %s" % (name(mechanism), label, error))
                continue
            ok = verifies(pub, mechanism, salt, data, signature)
            rv, parts = client.sign_in_parts(mechanism, param, key, data)
            ok_parts = rv == 0 and verifies(pub, mechanism, salt, data, parts)
            if ok and ok_parts:
                print("signed %s %s" % (name(mechanism), source))
                first.setdefault(mechanism, ident)
            else:
                print("PROBLEM %s with %s: one-shot %s, in parts rv 0x%x %s" %
                      (name(mechanism), label, ok, rv, ok_parts))
        if can_recover and isinstance(pub, rsa.RSAPublicKey):
            recovery_keys += 1
            numbers, length = pub.public_numbers(), (pub.key_size + 7) // 8
            for n in (0, 1, 63):
                data = bytes(range(0x30, 0x30 + n))
                rv, signature = client.sign_recover(key, data)
                opened = pow(int.from_bytes(signature, "big"), numbers.e, numbers.n).to_bytes(length, "big")
                if rv == 0 and len(signature) == length and opened == type1(recovery_block(data), length):
                    print("recovered %d" % n)
                else:
                    print("PROBLEM sign-recover of %d bytes with %s: rv 0x%x, %d bytes" %
                          (n, label, rv, len(signature)))
    print("recovery-keys %d" % recovery_keys)
    for mechanism in sorted(set(listed) - used):
        print("unsigned %s" % name(mechanism))
    for mechanism, ident in first.items():
        print("key %s %s" % (name(mechanism), ident.hex()))
    s.logout()
    s.closeSession()


if __name__ == "__main__":
    main(*sys.argv[1:4])
