"""What users rely on after a key write, checked in a process of its own
through the module with PyKCS11 and apart from it with python3-cryptography.

    keys_client.py MODULE READER PIN

Logs in as the user and prints one line per object and per check:
    object CLASS LABEL ID          every key and certificate listed (ID in hex)
    verified LABEL BY              a private key's signature (SHA-256, PKCS #1
                                   v1.5 or ECDSA) verified with the public key or
                                   certificate BY of its CKA_ID
    alone LABEL                    a private key that signs, with no public key
                                   or certificate of its CKA_ID
    PROBLEM ...                    a key that does not sign, or a signature that
                                   a public key or certificate of its ID refuses
"""
import sys

import PyKCS11
from cryptography import x509
from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa, utils

MESSAGE = b"What users rely on, signed on the card."
CURVES = {
    "06082a8648ce3d030107": ec.SECP256R1,
    "06052b81040022": ec.SECP384R1,
    "06052b8104000a": ec.SECP256K1,
    "06092b2403030208010107": ec.BrainpoolP256R1,
    "06092b240303020801010b": ec.BrainpoolP384R1,
    "06092b240303020801010d": ec.BrainpoolP512R1,
}
CLASSES = {PyKCS11.CKO_PRIVATE_KEY: "private", PyKCS11.CKO_PUBLIC_KEY: "public",
           PyKCS11.CKO_CERTIFICATE: "certificate"}


def slot_of(lib, reader):
    for slot in lib.getSlotList(tokenPresent=True):
        if lib.getSlotInfo(slot).slotDescription.strip() == reader:
            return slot
    raise SystemExit(f"PROBLEM no token in {reader}")


def attribute(session, obj, kind):
    return session.getAttributeValue(obj, [kind])[0]


def public_key(session, obj):
    """The python3-cryptography key of a public-key object or certificate."""
    if attribute(session, obj, PyKCS11.CKA_CLASS) == PyKCS11.CKO_CERTIFICATE:
        return x509.load_der_x509_certificate(bytes(attribute(session, obj, PyKCS11.CKA_VALUE))).public_key()
    if attribute(session, obj, PyKCS11.CKA_KEY_TYPE) == PyKCS11.CKK_RSA:
        n = int.from_bytes(bytes(attribute(session, obj, PyKCS11.CKA_MODULUS)), "big")
        e = int.from_bytes(bytes(attribute(session, obj, PyKCS11.CKA_PUBLIC_EXPONENT)), "big")
        return rsa.RSAPublicNumbers(e, n).public_key()
    params = bytes(attribute(session, obj, PyKCS11.CKA_EC_PARAMS)).hex()
    point = bytes(attribute(session, obj, PyKCS11.CKA_EC_POINT))
    point = point[3:] if point[1] == 0x81 else point[2:]
    return ec.EllipticCurvePublicKey.from_encoded_point(CURVES[params](), point)


def verifies(key, signature, rsa_key):
    try:
        if rsa_key:
            key.verify(signature, MESSAGE, padding.PKCS1v15(), hashes.SHA256())
        else:
            half = len(signature) // 2
            der = utils.encode_dss_signature(int.from_bytes(signature[:half], "big"),
                                             int.from_bytes(signature[half:], "big"))
            key.verify(der, MESSAGE, ec.ECDSA(hashes.SHA256()))
        return True
    except (InvalidSignature, ValueError, TypeError):
        return False


def main(module, reader, pin):
    lib = PyKCS11.PyKCS11Lib()
    lib.load(module)
    session = lib.openSession(slot_of(lib, reader), PyKCS11.CKF_SERIAL_SESSION)
    session.login(pin)
    objects = session.findObjects()
    listed = []
    for obj in objects:
        kind = attribute(session, obj, PyKCS11.CKA_CLASS)
        if kind not in CLASSES:
            continue
        label = attribute(session, obj, PyKCS11.CKA_LABEL)
        label = (label if isinstance(label, str) else bytes(label).decode()).rstrip("\0 ")
        ident = bytes(attribute(session, obj, PyKCS11.CKA_ID))
        listed.append((obj, kind, label, ident))
        print(f"object {CLASSES[kind]} {label} {ident.hex()}")
    for obj, kind, label, ident in listed:
        if kind != PyKCS11.CKO_PRIVATE_KEY:
            continue
        rsa_key = attribute(session, obj, PyKCS11.CKA_KEY_TYPE) == PyKCS11.CKK_RSA
        mechanism = PyKCS11.Mechanism(PyKCS11.CKM_SHA256_RSA_PKCS if rsa_key else PyKCS11.CKM_ECDSA_SHA256)
        try:
            signature = bytes(session.sign(obj, MESSAGE, mechanism))
        except PyKCS11.PyKCS11Error as error:
            print(f"PROBLEM {label} does not sign: {error}")
            continue
        others = [(o, l) for o, k, l, i in listed if k != PyKCS11.CKO_PRIVATE_KEY and i == ident]
        if not others:
            print(f"alone {label}")
        for other, other_label in others:
            if verifies(public_key(session, other), signature, rsa_key):
                print(f"verified {label} {other_label}")
            else:
                print(f"PROBLEM {other_label} does not verify what {label} signs")
    session.logout()


if __name__ == "__main__":
    main(*sys.argv[1:4])
