"""Key-pair generation and key derivation through the module with PyKCS11,
checked with python3-cryptography. One line per check:
    NAME|GOT|WANT

    keygen_client.py handout MODULE SLOT TRACE
        After login and a search that loads every object, C_GenerateKeyPair
        (RSA) hands out the card's free pair and the card's trace TRACE
        grows by no command; asked again, it hands out the same pair.
    keygen_client.py derive MODULE SLOT KIND
        Every EC private key that derives and whose point the token shows:
        with a peer key on its curve, CKM_ECDH1_DERIVE with CKD_NULL gives Z
        and with each SHA KDF the X9.63 derivation of Z (shared data, the
        default length and 16 bytes), both computed from the peer's private
        key and the card key's public point. The logout takes the derived
        keys: none is found or read after it, nor after a new login. Prints also "key ID OPENSSL-CURVE-NAME" for the first
        such key.
"""
import sys

import PyKCS11
from PyKCS11 import CKR
from PyKCS11.LowLevel import (CKA_CLASS, CKA_DERIVE, CKA_EC_PARAMS, CKA_EC_POINT, CKA_EXTRACTABLE, CKA_ID,
                              CKA_KEY_TYPE, CKA_LABEL, CKA_SENSITIVE, CKA_TOKEN, CKA_VALUE, CKA_VALUE_LEN,
                              CKK_EC, CKK_GENERIC_SECRET, CKM_RSA_PKCS_KEY_PAIR_GEN, CKO_PRIVATE_KEY,
                              CKO_SECRET_KEY)
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.kdf.x963kdf import X963KDF

# (DER object identifier) -> (curve, its openssl name)
CURVES = {
    "06082a8648ce3d030107": (ec.SECP256R1, "prime256v1"),
    "06052b81040022": (ec.SECP384R1, "secp384r1"),
    "06052b8104000a": (ec.SECP256K1, "secp256k1"),
    "06092b2403030208010107": (ec.BrainpoolP256R1, "brainpoolP256r1"),
    "06092b240303020801010b": (ec.BrainpoolP384R1, "brainpoolP384r1"),
    "06092b240303020801010d": (ec.BrainpoolP512R1, "brainpoolP512r1"),
}
# (kdf, its name, its hash and default length)
KDFS = [
    (PyKCS11.CKD_NULL, "CKD_NULL", None, None),
    (PyKCS11.CKD_SHA1_KDF, "CKD_SHA1_KDF", hashes.SHA1, 20),
    (PyKCS11.CKD_SHA256_KDF, "CKD_SHA256_KDF", hashes.SHA256, 32),
    (PyKCS11.CKD_SHA384_KDF, "CKD_SHA384_KDF", hashes.SHA384, 48),
    (PyKCS11.CKD_SHA512_KDF, "CKD_SHA512_KDF", hashes.SHA512, 64),
]
SHARED = b"ECIES shared info"


def check(name, got, want):
    print(f"{name}|{got}|{want}", flush=True)


def open_session(module, slot):
    lib = PyKCS11.PyKCS11Lib()
    lib.load(module)
    session = lib.openSession(slot, PyKCS11.CKF_SERIAL_SESSION | PyKCS11.CKF_RW_SESSION)
    session.login("123456")
    return lib, session


def commands(trace):
    with open(trace) as f:
        return sum(1 for line in f if line.startswith("> "))


def handout(module, slot, trace):
    lib, session = open_session(module, slot)
    session.findObjects([])
    pairs = []
    for call in range(2):
        before = commands(trace)
        try:
            public, private = session.generateKeyPair([(CKA_TOKEN, True)], [(CKA_TOKEN, True)],
                                                      PyKCS11.Mechanism(CKM_RSA_PKCS_KEY_PAIR_GEN, None))
        except PyKCS11.PyKCS11Error as e:
            check(f"C_GenerateKeyPair {call + 1}", CKR[e.value], "CKR_OK")
            return
        check(f"C_GenerateKeyPair {call + 1}: card commands", commands(trace) - before, 0)
        labels = [session.getAttributeValue(o, [CKA_LABEL])[0] for o in (public, private)]
        pairs.append((public.value(), private.value()))
        print("pair " + " / ".join(labels), flush=True)
    check("the same pair twice", pairs[0] == pairs[1], True)


def derive(module, slot, kind):
    lib, session = open_session(module, slot)
    keys = session.findObjects([(CKA_CLASS, CKO_PRIVATE_KEY), (CKA_KEY_TYPE, CKK_EC),
                                (CKA_DERIVE, True)])
    used = 0
    for key in keys:
        params, point, ident = session.getAttributeValue(key, [CKA_EC_PARAMS, CKA_EC_POINT, CKA_ID])
        point = bytes(point)[2:] if bytes(point)[1] < 0x80 else bytes(point)[3:]  # the OCTET STRING's value
        if not any(point[1:]):
            continue  # a key only its description shows: no point to agree with
        curve, openssl_name = CURVES[bytes(params).hex()]
        card_public = ec.EllipticCurvePublicKey.from_encoded_point(curve(), point)
        if used == 0:
            print(f"key {bytes(ident).hex()} {openssl_name}", flush=True)
        used += 1
        peer = ec.generate_private_key(curve())
        peer_point = peer.public_key().public_bytes(serialization.Encoding.X962,
                                                    serialization.PublicFormat.UncompressedPoint)
        z = peer.exchange(ec.ECDH(), card_public)
        label = session.getAttributeValue(key, [CKA_LABEL])[0]
        for kdf, name, hash_type, default in KDFS:
            for length in ([None] if hash_type is None else [None, 16]):
                template = [(CKA_CLASS, CKO_SECRET_KEY), (CKA_KEY_TYPE, CKK_GENERIC_SECRET),
                            (CKA_TOKEN, False), (CKA_SENSITIVE, False), (CKA_EXTRACTABLE, True)]
                if length is not None:
                    template.append((CKA_VALUE_LEN, length))
                shared = SHARED if hash_type is not None else None
                what = f"{kind} {label} {name}" + (f" {length} bytes" if length else "")
                try:
                    derived = session.deriveKey(key, template, PyKCS11.ECDH1_DERIVE_Mechanism(peer_point, kdf, shared))
                    value = bytes(session.getAttributeValue(derived, [CKA_VALUE])[0])
                except PyKCS11.PyKCS11Error as e:
                    check(what, CKR[e.value], "CKR_OK")
                    continue
                if hash_type is None:
                    want = z
                else:
                    want = X963KDF(algorithm=hash_type(), length=length or default, sharedinfo=shared).derive(z)
                check(what, value.hex(), want.hex())
    check(f"{kind} keys that derive", used > 0, True)

    # The derived keys are private session objects: the logout takes them,
    # and a new login finds none.
    secrets = session.findObjects([(CKA_CLASS, CKO_SECRET_KEY)])
    check(f"{kind} derived keys found while logged in", len(secrets) > 0, True)
    session.logout()
    check(f"{kind} derived keys found after logout", len(session.findObjects([(CKA_CLASS, CKO_SECRET_KEY)])), 0)
    try:
        session.getAttributeValue(secrets[0], [CKA_VALUE])
        check(f"{kind} a derived key's value after logout", "CKR_OK", "CKR_OBJECT_HANDLE_INVALID")
    except PyKCS11.PyKCS11Error as e:
        check(f"{kind} a derived key's value after logout", CKR[e.value], "CKR_OBJECT_HANDLE_INVALID")
    session.login("123456")
    check(f"{kind} derived keys found after a new login",
          len(session.findObjects([(CKA_CLASS, CKO_SECRET_KEY)])), 0)


if __name__ == "__main__":
    if sys.argv[1] == "handout":
        handout(sys.argv[2], int(sys.argv[3]), sys.argv[4])
    else:
        derive(sys.argv[2], int(sys.argv[3]), sys.argv[4])
