"""What the end-to-end writing checks need beyond pkcs11-tool, each a
subcommand printing one line:
  issue SPKI-DER OUT-DER          a certificate for the public key, signed by a
                                  throwaway CA (python3-cryptography)
  ski CERT-DER                    the certificate's subject key identifier, hex
  objects MODULE SLOT PIN CLASS   the labels of the token's objects of the class
                                  (cert, pubkey, privkey, data), one per line
  value MODULE SLOT PIN CLASS LABEL   the object's CKA_VALUE, hex
  id MODULE SLOT PIN CLASS LABEL  the object's CKA_ID, hex
  write-marked MODULE SLOT PIN CERT-DER LABEL TRACE
                                  the certificate written (under the label, or
                                  none when it is empty) after every object was
                                  loaded, a line "# write" appended to the card's
                                  trace just before; prints the CK_RV's name
  check MODULE SLOT PIN           every certificate is one DER certificate and
                                  a public key of its CKA_ID holds its key; one
                                  line per problem, "ok" when there is none
"""
import datetime
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec

CLASSES = {"cert": 1, "pubkey": 2, "privkey": 3, "data": 0}


def issue(spki_path, out_path):
    public = serialization.load_der_public_key(open(spki_path, "rb").read())
    ca_key = ec.generate_private_key(ec.SECP256R1())
    name = x509.Name([x509.NameAttribute(x509.NameOID.COMMON_NAME, "Written by the tests")])
    ca = x509.Name([x509.NameAttribute(x509.NameOID.COMMON_NAME, "Throwaway CA")])
    now = datetime.datetime(2026, 1, 1)
    cert = (x509.CertificateBuilder().subject_name(name).issuer_name(ca).public_key(public)
            .serial_number(x509.random_serial_number()).not_valid_before(now)
            .not_valid_after(now + datetime.timedelta(days=3650))
            .add_extension(x509.SubjectKeyIdentifier.from_public_key(public), critical=False)
            .sign(ca_key, hashes.SHA256()))
    open(out_path, "wb").write(cert.public_bytes(serialization.Encoding.DER))


def session(module, slot, pin, rw=False):
    import PyKCS11
    lib = PyKCS11.PyKCS11Lib()
    lib.load(module)
    s = lib.openSession(int(slot), PyKCS11.CKF_SERIAL_SESSION | (PyKCS11.CKF_RW_SESSION if rw else 0))
    s.login(pin)
    return PyKCS11, s


def text(value):
    return value if isinstance(value, str) else bytes(value).decode("latin-1")


def find(module, slot, pin, kind, label=None):
    PyKCS11, s = session(module, slot, pin)
    template = [(PyKCS11.CKA_CLASS, CLASSES[kind])]
    if label is not None:
        template.append((PyKCS11.CKA_LABEL, label))
    return PyKCS11, s, s.findObjects(template)


def write_marked(module, slot, pin, cert_path, label, trace):
    PyKCS11, s = session(module, slot, pin, rw=True)
    s.findObjects([])  # every object loaded, as the write itself would
    template = [(PyKCS11.CKA_CLASS, PyKCS11.CKO_CERTIFICATE), (PyKCS11.CKA_CERTIFICATE_TYPE, PyKCS11.CKC_X_509),
                (PyKCS11.CKA_TOKEN, True), (PyKCS11.CKA_VALUE, open(cert_path, "rb").read())]
    if label:
        template.append((PyKCS11.CKA_LABEL, label))
    with open(trace, "a") as out:
        out.write("# write\n")
    try:
        s.createObject(template)
        print("CKR_OK")
    except PyKCS11.PyKCS11Error as e:
        print(PyKCS11.CKR[e.value])


def key_of(cert):
    """The certificate's public key as the token shows a public key's values."""
    from cryptography.hazmat.primitives.asymmetric import rsa
    public = cert.public_key()
    if isinstance(public, rsa.RSAPublicKey):
        numbers = public.public_numbers()
        return ("rsa", numbers.n)
    return ("ec", public.public_bytes(serialization.Encoding.X962, serialization.PublicFormat.UncompressedPoint))


def check(module, slot, pin):
    PyKCS11, s = session(module, slot, pin)
    keys = {}
    for o in s.findObjects([(PyKCS11.CKA_CLASS, PyKCS11.CKO_PUBLIC_KEY)]):
        ident, kind = s.getAttributeValue(o, [PyKCS11.CKA_ID, PyKCS11.CKA_KEY_TYPE])
        if kind == PyKCS11.CKK_RSA:
            value = ("rsa", int.from_bytes(bytes(s.getAttributeValue(o, [PyKCS11.CKA_MODULUS])[0]), "big"))
        else:
            point = bytes(s.getAttributeValue(o, [PyKCS11.CKA_EC_POINT])[0])
            value = ("ec", point[3:] if point[1] == 0x81 else point[2:])  # inside its OCTET STRING
        keys.setdefault(bytes(ident), []).append(value)
    problems = []
    for o in s.findObjects([(PyKCS11.CKA_CLASS, PyKCS11.CKO_CERTIFICATE)]):
        label, value, ident = s.getAttributeValue(o, [PyKCS11.CKA_LABEL, PyKCS11.CKA_VALUE, PyKCS11.CKA_ID])
        label, value, ident = text(label).rstrip("\0"), bytes(value), bytes(ident)
        try:
            cert = x509.load_der_x509_certificate(value)
            if cert.public_bytes(serialization.Encoding.DER) != value:
                raise ValueError("not exactly one certificate")
        except Exception as e:
            problems.append("%s: no certificate (%s)" % (label, e))
            continue
        if ident in keys and key_of(cert) not in keys[ident]:
            problems.append("%s: the public key of its ID %s is another key" % (label, ident.hex()))
    print("\n".join(problems) if problems else "ok")


def main(argv):
    command = argv[0]
    if command == "issue":
        issue(argv[1], argv[2])
    elif command == "ski":
        cert = x509.load_der_x509_certificate(open(argv[1], "rb").read())
        print(cert.extensions.get_extension_for_class(x509.SubjectKeyIdentifier).value.digest.hex())
    elif command == "objects":
        PyKCS11, s, found = find(*argv[1:5])
        for o in found:
            print(text(s.getAttributeValue(o, [PyKCS11.CKA_LABEL])[0]).rstrip("\0"))
    elif command == "write-marked":
        write_marked(*argv[1:7])
    elif command == "check":
        check(*argv[1:4])
    elif command in ("value", "id"):
        PyKCS11, s, found = find(*argv[1:6])
        attribute = PyKCS11.CKA_VALUE if command == "value" else PyKCS11.CKA_ID
        print(",".join(bytes(s.getAttributeValue(o, [attribute])[0]).hex() for o in found))


main(sys.argv[1:])
