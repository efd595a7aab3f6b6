"""What the end-to-end writing checks need beyond pkcs11-tool, each a
subcommand printing one line:
  issue SPKI-DER OUT-DER          a certificate for the public key, signed by a
                                  throwaway CA (python3-cryptography)
  ski CERT-DER                    the certificate's subject key identifier, hex
  objects MODULE SLOT PIN CLASS   the labels of the token's objects of the class
                                  (cert, pubkey, privkey, data), one per line
  value MODULE SLOT PIN CLASS LABEL   the object's CKA_VALUE, hex
  id MODULE SLOT PIN CLASS LABEL  the object's CKA_ID, hex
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


def session(module, slot, pin):
    import PyKCS11
    lib = PyKCS11.PyKCS11Lib()
    lib.load(module)
    s = lib.openSession(int(slot))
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
    elif command in ("value", "id"):
        PyKCS11, s, found = find(*argv[1:6])
        attribute = PyKCS11.CKA_VALUE if command == "value" else PyKCS11.CKA_ID
        print(",".join(bytes(s.getAttributeValue(o, [attribute])[0]).hex() for o in found))


main(sys.argv[1:])
