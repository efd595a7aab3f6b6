"""Two applications on one card, each a process of its own that loads the
module through PyKCS11: process A loads the token and keeps it loaded while
another process (this script run again, "other STEP ...") changes the card;
then A acts on the view it loaded. Each case prints one line per answer and
per look a new process takes at the card:

    two_apps_client.py CASE MODULE SLOT PIN DIR

  certificate-place  (ZEMA 4.0) B writes a certificate without label into
                     the free place of PuK.ICC.EX3.RSA; A writes another one
                     for the same key. Prints "A <CKR>", then "place holds
                     B's" or "place holds A's" or "place holds nothing".
  stale-certificate  B destroys EF.C.ICC.EX1.RSA and writes another one under
                     its label; A destroys its old handle. "A <CKR>", then
                     "place holds B's" or "place holds nothing".
  stale-data         (data objects) B destroys Readme and makes a data object
                     that takes its file; A destroys its old Readme handle.
                     "A <CKR>", then "B's data object stays" or "... is gone".
  replaced-key-signs, replaced-key-destroyed
                     an RSA pair imported first; B destroys it and imports
                     another key into its place; A signs with its old
                     private-key handle ("A signs <CKR>"), or destroys it
                     ("A destroys <CKR>"); then "place holds B's key, which
                     signs" (or what else it holds).
  generated-again    (second key generation) A generates an EC pair, B
                     generates again and is handed the same pair; A writes
                     the certificate for the public key it got. "A <CKR>",
                     then "pair has no certificate" or "pair has a
                     certificate".
  shown-alone-signs, shown-alone-destroyed
                     (porvid-z3-ext) A loads the card's Ext. key 4, which
                     shows no public key; B destroys it and imports another
                     key under its label; A signs with its old handle ("A
                     signs <CKR>") or destroys it ("A destroys <CKR>"); then
                     "place holds B's key, which signs" (or what else).
  regenerated-signs, regenerated-derives
                     (second key generation) A loads; B has the card
                     generate the RSA pair (or the P-256 pair) that waits
                     for enrolment anew; A signs (derives) with its old
                     private-key handle: "A signs <CKR>" ("A derives
                     <CKR>"), then "pair works with its new key" or "pair
                     does not work".
  enrolled-meanwhile (second key generation) A loads; B writes a
                     certificate for the RSA pair that waits for enrolment;
                     A generates an RSA pair: "A <CKR>", then "pair keeps
                     B's certificate, which certifies its key" (or what
                     else).
  decryptions-side-by-side
                     A deciphers with one RSA key in a loop (C_DecryptInit,
                     then C_DecryptUpdate of a whole block) while B deciphers
                     with another (C_Decrypt) in a loop of its own, at the
                     same time. Prints "A every block its own key's" (or how
                     many answers were wrong or failed), then the same for B.
"""
import datetime
import os
import subprocess
import sys
import time

import PyKCS11
from cryptography import x509
from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa, utils

P256_OID = bytes.fromhex("06082a8648ce3d030107")
MESSAGE = b"Two applications on one card."


def open_session(module, slot, pin):
    lib = PyKCS11.PyKCS11Lib()
    lib.load(module)
    session = lib.openSession(int(slot), PyKCS11.CKF_SERIAL_SESSION | PyKCS11.CKF_RW_SESSION)
    session.login(pin)
    session.findObjects([])  # every object loaded: the view of this process
    return lib, session


def answer(call):
    """The name of the CK_RV a call gives."""
    try:
        call()
        return "CKR_OK"
    except PyKCS11.PyKCS11Error as e:
        return PyKCS11.CKR[e.value]


def labelled(session, cls, label):
    found = session.findObjects([(PyKCS11.CKA_CLASS, cls), (PyKCS11.CKA_LABEL, label)])
    return found[0] if len(found) == 1 else None


def value(session, obj, attribute):
    return bytes(session.getAttributeValue(obj, [attribute], allAsBinary=True)[0])


def public_key_of(session, obj):
    if session.getAttributeValue(obj, [PyKCS11.CKA_KEY_TYPE])[0] == PyKCS11.CKK_RSA:
        n = int.from_bytes(value(session, obj, PyKCS11.CKA_MODULUS), "big")
        e = int.from_bytes(value(session, obj, PyKCS11.CKA_PUBLIC_EXPONENT), "big")
        return rsa.RSAPublicNumbers(e, n).public_key()
    point = value(session, obj, PyKCS11.CKA_EC_POINT)
    return ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), point[2:] if point[0] == 0x04 else point)


def certificate_for(public_key, name):
    ca_key = ec.generate_private_key(ec.SECP256R1())
    subject = x509.Name([x509.NameAttribute(x509.NameOID.COMMON_NAME, name)])
    issuer = x509.Name([x509.NameAttribute(x509.NameOID.COMMON_NAME, "Throwaway CA")])
    now = datetime.datetime(2026, 1, 1)
    cert = (x509.CertificateBuilder().subject_name(subject).issuer_name(issuer).public_key(public_key)
            .serial_number(x509.random_serial_number()).not_valid_before(now)
            .not_valid_after(now + datetime.timedelta(days=365)).sign(ca_key, hashes.SHA256()))
    return cert.public_bytes(serialization.Encoding.DER)


def certificate_template(der, label=None):
    template = [(PyKCS11.CKA_CLASS, PyKCS11.CKO_CERTIFICATE), (PyKCS11.CKA_CERTIFICATE_TYPE, PyKCS11.CKC_X_509),
                (PyKCS11.CKA_TOKEN, True), (PyKCS11.CKA_VALUE, der)]
    if label:
        template.append((PyKCS11.CKA_LABEL, label))
    return template


def big(number, length=None):
    return number.to_bytes(length or (number.bit_length() + 7) // 8, "big")


def rsa_private_template(key, key_id):
    numbers = key.private_numbers()
    half = key.key_size // 16
    return [(PyKCS11.CKA_CLASS, PyKCS11.CKO_PRIVATE_KEY), (PyKCS11.CKA_KEY_TYPE, PyKCS11.CKK_RSA),
            (PyKCS11.CKA_ID, key_id), (PyKCS11.CKA_MODULUS, big(numbers.public_numbers.n)),
            (PyKCS11.CKA_PUBLIC_EXPONENT, big(numbers.public_numbers.e)), (PyKCS11.CKA_PRIME_1, big(numbers.p, half)),
            (PyKCS11.CKA_PRIME_2, big(numbers.q, half)), (PyKCS11.CKA_EXPONENT_1, big(numbers.dmp1)),
            (PyKCS11.CKA_EXPONENT_2, big(numbers.dmq1)), (PyKCS11.CKA_COEFFICIENT, big(numbers.iqmp))]


def rsa_public_template(key, key_id):
    numbers = key.public_key().public_numbers()
    return [(PyKCS11.CKA_CLASS, PyKCS11.CKO_PUBLIC_KEY), (PyKCS11.CKA_KEY_TYPE, PyKCS11.CKK_RSA),
            (PyKCS11.CKA_ID, key_id), (PyKCS11.CKA_MODULUS, big(numbers.n)),
            (PyKCS11.CKA_PUBLIC_EXPONENT, big(numbers.e))]


def load_key(path):
    return serialization.load_pem_private_key(open(path, "rb").read(), password=None)


def save_key(key, path):
    open(path, "wb").write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                             serialization.NoEncryption()))


def rsa_generation_templates():
    public = [(PyKCS11.CKA_CLASS, PyKCS11.CKO_PUBLIC_KEY), (PyKCS11.CKA_TOKEN, True), (PyKCS11.CKA_VERIFY, True),
              (PyKCS11.CKA_KEY_TYPE, PyKCS11.CKK_RSA), (PyKCS11.CKA_MODULUS_BITS, 2048),
              (PyKCS11.CKA_PUBLIC_EXPONENT, b"\x01\x00\x01")]
    private = [(PyKCS11.CKA_CLASS, PyKCS11.CKO_PRIVATE_KEY), (PyKCS11.CKA_TOKEN, True), (PyKCS11.CKA_SIGN, True),
               (PyKCS11.CKA_KEY_TYPE, PyKCS11.CKK_RSA)]
    return public, private


def signs_for(session, private, public_key):
    """Whether the private key signs and the public key verifies it."""
    rsa_key = isinstance(public_key, rsa.RSAPublicKey)
    mechanism = PyKCS11.Mechanism(PyKCS11.CKM_SHA256_RSA_PKCS if rsa_key else PyKCS11.CKM_ECDSA_SHA256)
    signature = bytes(session.sign(private, MESSAGE, mechanism))
    try:
        if rsa_key:
            public_key.verify(signature, MESSAGE, padding.PKCS1v15(), hashes.SHA256())
        else:
            half = len(signature) // 2
            der = utils.encode_dss_signature(int.from_bytes(signature[:half], "big"),
                                             int.from_bytes(signature[half:], "big"))
            public_key.verify(der, MESSAGE, ec.ECDSA(hashes.SHA256()))
        return True
    except InvalidSignature:
        return False


def ec_templates():
    public = [(PyKCS11.CKA_CLASS, PyKCS11.CKO_PUBLIC_KEY), (PyKCS11.CKA_TOKEN, True), (PyKCS11.CKA_VERIFY, True),
              (PyKCS11.CKA_KEY_TYPE, PyKCS11.CKK_EC), (PyKCS11.CKA_EC_PARAMS, P256_OID)]
    private = [(PyKCS11.CKA_CLASS, PyKCS11.CKO_PRIVATE_KEY), (PyKCS11.CKA_TOKEN, True), (PyKCS11.CKA_SIGN, True),
               (PyKCS11.CKA_KEY_TYPE, PyKCS11.CKK_EC)]
    return public, private


def other(step, *args):
    """Another process: this script run again, on the module of its own (the
    other application, or a new process that looks at the card)."""
    sys.stdout.flush()
    subprocess.run([sys.executable, __file__, "other", step] + list(args), check=True)


# ---- The other application's steps ----

def other_step(step, module, slot, pin, *args):
    lib, s = open_session(module, slot, pin)
    if step == "write-certificate":  # PUBLIC-LABEL DER-PATH [CERT-LABEL]
        public_label, der_path = args[0], args[1]
        der = certificate_for(public_key_of(s, labelled(s, PyKCS11.CKO_PUBLIC_KEY, public_label)), "B's")
        open(der_path, "wb").write(der)
        s.createObject(certificate_template(der, args[2] if len(args) > 2 else None))
    elif step == "destroy":  # CLASS LABEL
        s.destroyObject(labelled(s, int(args[0]), args[1]))
    elif step == "data":  # LABEL VALUE
        s.createObject([(PyKCS11.CKA_CLASS, PyKCS11.CKO_DATA), (PyKCS11.CKA_TOKEN, True),
                        (PyKCS11.CKA_LABEL, args[0]), (PyKCS11.CKA_VALUE, args[1].encode())])
    elif step == "destroy-pair":  # PRIVATE-LABEL
        private = labelled(s, PyKCS11.CKO_PRIVATE_KEY, args[0])
        modulus = value(s, private, PyKCS11.CKA_MODULUS)
        public = s.findObjects([(PyKCS11.CKA_CLASS, PyKCS11.CKO_PUBLIC_KEY), (PyKCS11.CKA_MODULUS, modulus)])[0]
        s.destroyObject(private)
        s.destroyObject(public)
    elif step == "import":  # KEY-PEM ID-HEX
        key = load_key(args[0])
        s.createObject(rsa_private_template(key, bytes.fromhex(args[1])))
    elif step == "generate":
        public, private = ec_templates()
        s.generateKeyPair(public, private, mecha=PyKCS11.Mechanism(PyKCS11.CKM_EC_KEY_PAIR_GEN))
    elif step == "import-pair":  # KEY-PEM ID-HEX
        key = load_key(args[0])
        s.createObject(rsa_private_template(key, bytes.fromhex(args[1])))
        s.createObject(rsa_public_template(key, bytes.fromhex(args[1])))
    elif step == "look-place":  # LABEL THEIRS-DER [MINE-DER]
        theirs = open(args[1], "rb").read()
        mine = open(args[2], "rb").read() if len(args) > 2 else None
        held = [value(s, c, PyKCS11.CKA_VALUE) for c in s.findObjects([(PyKCS11.CKA_CLASS, PyKCS11.CKO_CERTIFICATE)])
                if bytes(value(s, c, PyKCS11.CKA_LABEL)).rstrip(b"\0").decode() == args[0]]
        print("place holds", "B's" if held == [theirs] else "A's" if held == [mine] else "nothing" if not held else "?")
    elif step == "look-data":  # LABEL
        print("B's data object", "stays" if labelled(s, PyKCS11.CKO_DATA, args[0]) is not None else "is gone")
    elif step == "look-key":  # PRIVATE-LABEL KEY-PEM
        key = load_key(args[1])
        held = labelled(s, PyKCS11.CKO_PRIVATE_KEY, args[0])
        if held is None:
            print("place holds no key")
        elif value(s, held, PyKCS11.CKA_MODULUS) != big(key.public_key().public_numbers().n):
            print("place holds another key")
        else:
            signature = bytes(s.sign(held, MESSAGE, PyKCS11.Mechanism(PyKCS11.CKM_SHA256_RSA_PKCS)))
            try:
                key.public_key().verify(signature, MESSAGE, padding.PKCS1v15(), hashes.SHA256())
                print("place holds B's key, which signs")
            except InvalidSignature:
                print("place holds B's key, which does not sign")
    elif step == "import-labelled":  # KEY-PEM ID-HEX LABEL
        key = load_key(args[0])
        s.createObject(rsa_private_template(key, bytes.fromhex(args[1])) + [(PyKCS11.CKA_LABEL, args[2])])
    elif step == "generate-rsa":
        public, private = rsa_generation_templates()
        s.generateKeyPair(public, private, mecha=PyKCS11.Mechanism(PyKCS11.CKM_RSA_PKCS_KEY_PAIR_GEN))
    elif step == "look-generated":  # PRIVATE-LABEL PUBLIC-LABEL
        private = labelled(s, PyKCS11.CKO_PRIVATE_KEY, args[0])
        public = labelled(s, PyKCS11.CKO_PUBLIC_KEY, args[1])
        works = private is not None and public is not None and signs_for(s, private, public_key_of(s, public))
        print("pair works with its new key" if works else "pair does not work")
    elif step == "look-enrolled":  # PRIVATE-LABEL PUBLIC-LABEL THEIRS-DER
        theirs = open(args[2], "rb").read()
        private = labelled(s, PyKCS11.CKO_PRIVATE_KEY, args[0])
        public = labelled(s, PyKCS11.CKO_PUBLIC_KEY, args[1])
        pair_id = value(s, public, PyKCS11.CKA_ID)
        held = [value(s, c, PyKCS11.CKA_VALUE) for c in
                s.findObjects([(PyKCS11.CKA_CLASS, PyKCS11.CKO_CERTIFICATE), (PyKCS11.CKA_ID, pair_id)])]
        certified = x509.load_der_x509_certificate(theirs).public_key()
        if held != [theirs]:
            print("pair lost B's certificate")
        elif not signs_for(s, private, certified):
            print("pair keeps B's certificate beside another key")
        else:
            print("pair keeps B's certificate, which certifies its key")
    elif step == "look-pair":  # PUBLIC-LABEL
        pair_id = value(s, labelled(s, PyKCS11.CKO_PUBLIC_KEY, args[0]), PyKCS11.CKA_ID)
        certificates = s.findObjects([(PyKCS11.CKA_CLASS, PyKCS11.CKO_CERTIFICATE), (PyKCS11.CKA_ID, pair_id)])
        print("pair has", "a certificate" if certificates else "no certificate")


# ---- The cases, as process A ----

def certificate_place(module, slot, pin, d):
    lib, s = open_session(module, slot, pin)
    public = labelled(s, PyKCS11.CKO_PUBLIC_KEY, "PuK.ICC.EX3.RSA")
    mine = certificate_for(public_key_of(s, public), "A's")
    open(d + "/mine.der", "wb").write(mine)
    other("write-certificate", module, slot, pin, "PuK.ICC.EX3.RSA", d + "/theirs.der")
    print("A", answer(lambda: s.createObject(certificate_template(mine))))
    other("look-place", module, slot, pin, "EF.C.ICC.EX3.RSA", d + "/theirs.der", d + "/mine.der")


def stale_certificate(module, slot, pin, d):
    lib, s = open_session(module, slot, pin)
    stale = labelled(s, PyKCS11.CKO_CERTIFICATE, "EF.C.ICC.EX1.RSA")
    other("destroy", module, slot, pin, str(PyKCS11.CKO_CERTIFICATE), "EF.C.ICC.EX1.RSA")
    other("write-certificate", module, slot, pin, "PuK.ICC.EX1.RSA", d + "/theirs.der", "EF.C.ICC.EX1.RSA")
    print("A", answer(lambda: s.destroyObject(stale)))
    other("look-place", module, slot, pin, "EF.C.ICC.EX1.RSA", d + "/theirs.der")


def stale_data(module, slot, pin, d):
    lib, s = open_session(module, slot, pin)
    stale = labelled(s, PyKCS11.CKO_DATA, "Readme")
    other("destroy", module, slot, pin, str(PyKCS11.CKO_DATA), "Readme")
    other("data", module, slot, pin, "B's notes", "written by the other application")
    print("A", answer(lambda: s.destroyObject(stale)))
    other("look-data", module, slot, pin, "B's notes")


def sign_or_destroy(s, stale, signs):
    """A signs with its stale RSA private-key handle, or destroys it."""
    if signs:
        mechanism = PyKCS11.Mechanism(PyKCS11.CKM_SHA256_RSA_PKCS)
        print("A signs", answer(lambda: s.sign(stale, MESSAGE, mechanism)))
    else:
        print("A destroys", answer(lambda: s.destroyObject(stale)))


def replaced_key(module, slot, pin, d, signs=True):
    first = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    save_key(first, d + "/first.pem")
    save_key(rsa.generate_private_key(public_exponent=65537, key_size=2048), d + "/second.pem")
    other("import-pair", module, slot, pin, d + "/first.pem", "01")
    lib, s = open_session(module, slot, pin)
    stale = s.findObjects([(PyKCS11.CKA_CLASS, PyKCS11.CKO_PRIVATE_KEY),
                           (PyKCS11.CKA_MODULUS, big(first.public_key().public_numbers().n))])[0]
    label = bytes(value(s, stale, PyKCS11.CKA_LABEL)).decode()
    other("destroy-pair", module, slot, pin, label)
    other("import", module, slot, pin, d + "/second.pem", "02")
    sign_or_destroy(s, stale, signs)
    other("look-key", module, slot, pin, label, d + "/second.pem")


def generated_again(module, slot, pin, d):
    lib, s = open_session(module, slot, pin)
    public, private = ec_templates()
    mine, _ = s.generateKeyPair(public, private, mecha=PyKCS11.Mechanism(PyKCS11.CKM_EC_KEY_PAIR_GEN))
    label = bytes(value(s, mine, PyKCS11.CKA_LABEL)).decode()
    der = certificate_for(public_key_of(s, mine), "A's")
    other("generate", module, slot, pin)
    print("A", answer(lambda: s.createObject(certificate_template(der))))
    other("look-pair", module, slot, pin, label)


def shown_alone(module, slot, pin, d, signs=True):
    label = "Ext. Private Encryption Key 4"
    save_key(rsa.generate_private_key(public_exponent=65537, key_size=1024), d + "/theirs.pem")
    lib, s = open_session(module, slot, pin)
    stale = labelled(s, PyKCS11.CKO_PRIVATE_KEY, label)
    other("destroy", module, slot, pin, str(PyKCS11.CKO_PRIVATE_KEY), label)
    other("import-labelled", module, slot, pin, d + "/theirs.pem", "0B", label)
    sign_or_destroy(s, stale, signs)
    other("look-key", module, slot, pin, label, d + "/theirs.pem")


def regenerated(module, slot, pin, d, derives=False):
    kind = "ECC" if derives else "RSA"
    number = 8 if derives else 3
    private_label, public_label = f"PrK.ICC.WQ{number}.{kind}", f"PuK.ICC.WQ{number}.{kind}"
    lib, s = open_session(module, slot, pin)
    stale = labelled(s, PyKCS11.CKO_PRIVATE_KEY, private_label)
    other("generate" if derives else "generate-rsa", module, slot, pin)
    if derives:
        peer = ec.generate_private_key(ec.SECP256R1()).public_key().public_bytes(
            serialization.Encoding.X962, serialization.PublicFormat.UncompressedPoint)
        template = [(PyKCS11.CKA_CLASS, PyKCS11.CKO_SECRET_KEY), (PyKCS11.CKA_KEY_TYPE, PyKCS11.CKK_GENERIC_SECRET),
                    (PyKCS11.CKA_TOKEN, False)]
        mechanism = PyKCS11.ECDH1_DERIVE_Mechanism(peer)
        print("A derives", answer(lambda: s.deriveKey(stale, template, mechanism)))
    else:
        mechanism = PyKCS11.Mechanism(PyKCS11.CKM_SHA256_RSA_PKCS)
        print("A signs", answer(lambda: s.sign(stale, MESSAGE, mechanism)))
    other("look-generated", module, slot, pin, private_label, public_label)


def enrolled_meanwhile(module, slot, pin, d):
    lib, s = open_session(module, slot, pin)
    other("write-certificate", module, slot, pin, "PuK.ICC.WQ3.RSA", d + "/theirs.der")
    public, private = rsa_generation_templates()
    print("A", answer(lambda: s.generateKeyPair(public, private,
                                                mecha=PyKCS11.Mechanism(PyKCS11.CKM_RSA_PKCS_KEY_PAIR_GEN))))
    other("look-enrolled", module, slot, pin, "PrK.ICC.WQ3.RSA", "PuK.ICC.WQ3.RSA", d + "/theirs.der")


# ---- Two decryptions side by side ----

# B deciphers for this long, with a pause between its calls, so that its
# transactions begin at all moments of A's calls; A goes on while B does.
SIDE_BY_SIDE_SECONDS = 8
SIDE_BY_SIDE_PAUSE = 0.005
SIDE_BY_SIDE_MOST = 5000    # A's decryptions at most


def decryption_keys(session):
    """The private RSA keys that decrypt and hold a key: (handle, label, n, e)."""
    keys = []
    for key in session.findObjects([(PyKCS11.CKA_CLASS, PyKCS11.CKO_PRIVATE_KEY),
                                    (PyKCS11.CKA_KEY_TYPE, PyKCS11.CKK_RSA), (PyKCS11.CKA_DECRYPT, True)]):
        n = int.from_bytes(value(session, key, PyKCS11.CKA_MODULUS), "big")
        if n:
            e = int.from_bytes(value(session, key, PyKCS11.CKA_PUBLIC_EXPONENT), "big")
            keys.append((key, bytes(value(session, key, PyKCS11.CKA_LABEL)).decode(), n, e))
    return keys


def raw_cryptogram(n, e):
    """A block for CKM_RSA_X_509 and the cryptogram of it under (n, e)."""
    length = (n.bit_length() + 7) // 8
    block = b"\0" + os.urandom(length - 1)
    return block, pow(int.from_bytes(block, "big"), e, n).to_bytes(length, "big")


def verdict(name, wrong, failed, rounds):
    if wrong == 0 and failed == 0:
        return f"{name} every block its own key's"
    return f"{name} {wrong} of {rounds} another key's, {failed} failed"


def decryptions_side_by_side(module, slot, pin, d):
    lib, s = open_session(module, slot, pin)
    keys = decryption_keys(s)
    mine, theirs = keys[0], keys[-1]
    assert mine[2] != theirs[2], "two decryption keys are needed"
    open(d + "/theirs.txt", "w").write(theirs[1])
    if os.path.exists(d + "/ready"):
        os.remove(d + "/ready")
    b = subprocess.Popen([sys.executable, __file__, "decrypt-in-a-loop", module, slot, pin, d],
                         stdout=subprocess.PIPE, text=True)
    for _ in range(600):  # B's login and search first
        if os.path.exists(d + "/ready") or b.poll() is not None:
            break
        time.sleep(0.05)
    block, cryptogram = raw_cryptogram(mine[2], mine[3])
    mechanism = PyKCS11.Mechanism(PyKCS11.CKM_RSA_X_509).to_native()
    wrong = failed = rounds = 0
    while rounds < SIDE_BY_SIDE_MOST and (b.poll() is None or rounds < 50):
        rounds += 1
        out = PyKCS11.ckbytelist()
        rv = s.lib.C_DecryptInit(s.session, mechanism, mine[0])
        if rv == PyKCS11.CKR_OK:
            rv = s.lib.C_DecryptUpdate(s.session, PyKCS11.ckbytelist(cryptogram), out)  # the length
        if rv == PyKCS11.CKR_OK:
            rv = s.lib.C_DecryptUpdate(s.session, PyKCS11.ckbytelist(cryptogram), out)
        if rv != PyKCS11.CKR_OK:
            failed += 1
        elif bytes(out) != block:
            wrong += 1
    theirs_said = b.communicate()[0]
    print(verdict("A", wrong, failed, rounds))
    print(theirs_said, end="")


def decrypt_in_a_loop(module, slot, pin, d):
    """B of decryptions-side-by-side: C_Decrypt with its key in a loop."""
    lib, s = open_session(module, slot, pin)
    label = open(d + "/theirs.txt").read()
    key = next(k for k in decryption_keys(s) if k[1] == label)
    block, cryptogram = raw_cryptogram(key[2], key[3])
    mechanism = PyKCS11.Mechanism(PyKCS11.CKM_RSA_X_509)
    open(d + "/ready", "w").close()
    wrong = failed = rounds = 0
    end = time.monotonic() + SIDE_BY_SIDE_SECONDS
    while time.monotonic() < end:
        time.sleep(SIDE_BY_SIDE_PAUSE)
        rounds += 1
        try:
            if bytes(s.decrypt(key[0], cryptogram, mechanism)) != block:
                wrong += 1
        except PyKCS11.PyKCS11Error:
            failed += 1
    print(verdict("B", wrong, failed, rounds))


CASES = {"certificate-place": certificate_place, "stale-certificate": stale_certificate, "stale-data": stale_data,
         "replaced-key-signs": replaced_key, "replaced-key-destroyed": lambda *a: replaced_key(*a, signs=False),
         "generated-again": generated_again,
         "shown-alone-signs": shown_alone, "shown-alone-destroyed": lambda *a: shown_alone(*a, signs=False),
         "regenerated-signs": regenerated, "regenerated-derives": lambda *a: regenerated(*a, derives=True),
         "enrolled-meanwhile": enrolled_meanwhile}
CASES.update({"decryptions-side-by-side": decryptions_side_by_side, "decrypt-in-a-loop": decrypt_in_a_loop})

if __name__ == "__main__":
    if sys.argv[1] == "other":
        other_step(*sys.argv[2:])
    else:
        CASES[sys.argv[1]](*sys.argv[2:6])
