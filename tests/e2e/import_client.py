"""Imports key pairs that python3-cryptography made into a token with
C_CreateObject, signs with the imported private keys on the card, and leaves
what openssl needs to check each signature; or lists the token's keys.

    import_client.py import MODULE READER PIN DIR
    import_client.py list MODULE READER PIN

import: an RSA-2048 pair and a P-256 pair, each private half then public
half under one CKA_ID. For each pair it writes DIR/NAME.msg (the message),
DIR/NAME.sig (the card's signature, DER for ECDSA) and DIR/NAME.pem (the
public key as the token's imported public key object gives it), and prints
    imported NAME PRIVATE-LABEL PUBLIC-LABEL
    verified NAME                 python3-cryptography accepted the signature
list: one line per key, "key CLASS LABEL".
"""
import os
import sys

import PyKCS11
from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa, utils

MESSAGE = b"A key from outside, signed on the card."
P256_OID = bytes.fromhex("06082a8648ce3d030107")


def open_session(module, reader, pin):
    lib = PyKCS11.PyKCS11Lib()
    lib.load(module)
    slot = [s for s in lib.getSlotList(tokenPresent=True) if lib.getSlotInfo(s).slotDescription.strip() == reader][0]
    session = lib.openSession(slot, PyKCS11.CKF_SERIAL_SESSION | PyKCS11.CKF_RW_SESSION)
    session.login(pin)
    return lib, session


def octet_string(content):
    return bytes([0x04, len(content)]) + content


def big(value, length=None):
    return value.to_bytes(length or (value.bit_length() + 7) // 8, "big")


def rsa_templates(key, key_id):
    numbers = key.private_numbers()
    public = numbers.public_numbers
    half = key.key_size // 16
    common = [(PyKCS11.CKA_KEY_TYPE, PyKCS11.CKK_RSA), (PyKCS11.CKA_ID, key_id),
              (PyKCS11.CKA_MODULUS, big(public.n)), (PyKCS11.CKA_PUBLIC_EXPONENT, big(public.e))]
    private = [(PyKCS11.CKA_CLASS, PyKCS11.CKO_PRIVATE_KEY)] + common + [
        (PyKCS11.CKA_PRIME_1, big(numbers.p, half)), (PyKCS11.CKA_PRIME_2, big(numbers.q, half)),
        (PyKCS11.CKA_EXPONENT_1, big(numbers.dmp1)), (PyKCS11.CKA_EXPONENT_2, big(numbers.dmq1)),
        (PyKCS11.CKA_COEFFICIENT, big(numbers.iqmp))]
    return private, [(PyKCS11.CKA_CLASS, PyKCS11.CKO_PUBLIC_KEY)] + common


def ec_templates(key, key_id):
    point = key.public_key().public_bytes(serialization.Encoding.X962, serialization.PublicFormat.UncompressedPoint)
    common = [(PyKCS11.CKA_KEY_TYPE, PyKCS11.CKK_EC), (PyKCS11.CKA_ID, key_id), (PyKCS11.CKA_EC_PARAMS, P256_OID)]
    private = [(PyKCS11.CKA_CLASS, PyKCS11.CKO_PRIVATE_KEY)] + common + [
        (PyKCS11.CKA_VALUE, big(key.private_numbers().private_value, 32))]
    return private, [(PyKCS11.CKA_CLASS, PyKCS11.CKO_PUBLIC_KEY)] + common + [
        (PyKCS11.CKA_EC_POINT, octet_string(point))]


def label(session, handle):
    return session.getAttributeValue(handle, [PyKCS11.CKA_LABEL])[0]


def public_key_of(session, handle, kind):
    """The public key as the token's object gives it."""
    if kind == "rsa":
        n, e = session.getAttributeValue(handle, [PyKCS11.CKA_MODULUS, PyKCS11.CKA_PUBLIC_EXPONENT])
        return rsa.RSAPublicNumbers(int.from_bytes(bytes(e), "big"), int.from_bytes(bytes(n), "big")).public_key()
    point = bytes(session.getAttributeValue(handle, [PyKCS11.CKA_EC_POINT])[0])
    return ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), point[2:])


def import_pairs(session, out):
    pairs = [("rsa", rsa.generate_private_key(65537, 2048), rsa_templates, PyKCS11.CKM_SHA256_RSA_PKCS),
             ("ec", ec.generate_private_key(ec.SECP256R1()), ec_templates, PyKCS11.CKM_ECDSA_SHA256)]
    for index, (name, key, templates, mechanism) in enumerate(pairs):
        private_template, public_template = templates(key, bytes([0xE2, 0xE0, index]))
        private = session.createObject(private_template)
        public = session.createObject(public_template)
        print("imported", name, label(session, private), label(session, public))
        signature = bytes(session.sign(private, MESSAGE, PyKCS11.Mechanism(mechanism, None)))
        verifier = public_key_of(session, public, name)
        try:
            if name == "rsa":
                verifier.verify(signature, MESSAGE, padding.PKCS1v15(), hashes.SHA256())
            else:
                half = len(signature) // 2
                signature = utils.encode_dss_signature(int.from_bytes(signature[:half], "big"),
                                                       int.from_bytes(signature[half:], "big"))
                verifier.verify(signature, MESSAGE, ec.ECDSA(hashes.SHA256()))
            print("verified", name)
        except InvalidSignature:
            print("PROBLEM", name, "signature does not verify")
        with open(os.path.join(out, name + ".msg"), "wb") as f:
            f.write(MESSAGE)
        with open(os.path.join(out, name + ".sig"), "wb") as f:
            f.write(signature)
        with open(os.path.join(out, name + ".pem"), "wb") as f:
            f.write(verifier.public_bytes(serialization.Encoding.PEM,
                                          serialization.PublicFormat.SubjectPublicKeyInfo))


def list_keys(session):
    for cls, name in ((PyKCS11.CKO_PRIVATE_KEY, "private"), (PyKCS11.CKO_PUBLIC_KEY, "public")):
        for handle in session.findObjects([(PyKCS11.CKA_CLASS, cls)]):
            print("key", name, label(session, handle))


def main():
    mode, module, reader, pin = sys.argv[1:5]
    lib, session = open_session(module, reader, pin)
    try:
        if mode == "import":
            import_pairs(session, sys.argv[5])
        else:
            list_keys(session)
    finally:
        session.logout()
        session.closeSession()


if __name__ == "__main__":
    main()
