/*
 * Builds the two fixed tables of write operations that the fault sweep runs. Each row names a card
 * kind and one Cryptoki write, and carries an `arm` factory: given the token under test, it finds
 * handles and builds templates, then returns a deferred call bound to the current session. Helpers
 * build the templates: RSA and EC key objects from simulated card keys, data objects, and
 * certificates for a public key found by label. Small decorators (Prepared, Import, Other,
 * Destruction, Replacing) fill in the other fields of an Operation: a setup step run through the
 * module, another application's competing call, the objects of the write's place and a call that
 * frees that place. Each table is built once, on its first request, and then returned by
 * reference.
 */
#include "tests/token/writing/sweep/WriteOperations.h"

#include <cryptopp/integer.h>

#include <memory>

#include "sim/engine/Certificates.h"
#include "sim/images/Builder.h"
#include "tests/token/writing/ObjectWriteFixture.h"

namespace sweep {
namespace {

using writetest::Template;

// Both the private and the public template of an import carry this one CKA_ID, so the imported
// objects share an identifier on the token.
const Bytes kImportId = {0xA1, 0xA1};

// The keys the imports write: keys of no card, so that nothing else on the
// card pairs with them; and those another application imports.
const sim::CardKey& ImportedRsa() { return sim::images::Key("derived-rsa2048:imported in a sweep"); }
const sim::CardKey& ImportedEc() { return sim::images::Key("derived-ec:secp256r1:imported in a sweep"); }
// These keys differ from the sweep's own, so another application's import never writes the same
// key material as the sweep's import.
const sim::CardKey& OtherRsa() { return sim::images::Key("derived-rsa2048:imported by another application"); }
const sim::CardKey& OtherEc() { return sim::images::Key("derived-ec:secp256r1:imported by another application"); }

// The serial number of the certificates the sweep writes, and of those
// another application writes.
constexpr unsigned long kSweepSerial = 9100;
// This differs from kSweepSerial, so a certificate the other application writes for the same
// public key can be told apart from the sweep's by its serial number.
constexpr unsigned long kOtherSerial = 9200;

Template RsaKey(const sim::CardKey& key, bool privateKey) {
    const CryptoPP::InvertibleRSAFunction& rsa = key.rsa();
    // Each prime is padded to half the modulus length. For example, a 2048-bit key has a 256-byte
    // modulus, so each prime is written as 128 bytes.
    const std::size_t half = key.ModulusBytes() / 2;
    // A length of 0 means the integer's minimal encoding. The CRT exponents and the coefficient
    // use it, while the primes get the fixed half length.
    auto big = [](const CryptoPP::Integer& i, std::size_t length = 0) {
        return sim::IntegerBytes(i, length != 0 ? length : i.MinEncodedSize());
    };
    Template t;
    // The setters return the template, so the calls chain; class and key type depend only on
    // privateKey and the key kind.
    t.Ulong(CKA_CLASS, privateKey ? CKO_PRIVATE_KEY : CKO_PUBLIC_KEY).Ulong(CKA_KEY_TYPE, CKK_RSA).Add(CKA_ID, kImportId);
    t.Add(CKA_MODULUS, key.Modulus()).Add(CKA_PUBLIC_EXPONENT, key.Exponent());
    // The public template stops at modulus and exponent. The private one adds the two primes and
    // the three CRT values taken from the key's RSA function.
    if (privateKey)
        t.Add(CKA_PRIME_1, big(rsa.GetPrime1(), half))
            .Add(CKA_PRIME_2, big(rsa.GetPrime2(), half))
            .Add(CKA_EXPONENT_1, big(rsa.GetModPrime1PrivateExponent()))
            .Add(CKA_EXPONENT_2, big(rsa.GetModPrime2PrivateExponent()))
            .Add(CKA_COEFFICIENT, big(rsa.GetMultiplicativeInverseOfPrime2ModPrime1()));
    return t;
}

Template EcKey(const sim::CardKey& key, bool privateKey) {
    Template t;
    t.Ulong(CKA_CLASS, privateKey ? CKO_PRIVATE_KEY : CKO_PUBLIC_KEY).Ulong(CKA_KEY_TYPE, CKK_EC).Add(CKA_ID, kImportId);
    // The curve is given by its DER-encoded object identifier, so the module sees named-curve
    // parameters.
    t.Add(CKA_EC_PARAMS, key.CurveOidDer());
    if (privateKey) {
        t.Add(CKA_VALUE, key.EcPrivateValue());
    } else {
        // This wraps the raw point in a DER OCTET STRING, 0x04 followed by a single-byte length.
        // That short-form length is only valid for points under 128 bytes.
        Bytes point = {0x04, static_cast<std::uint8_t>(key.EcPoint().size())};
        const Bytes raw = key.EcPoint();
        point.insert(point.end(), raw.begin(), raw.end());
        t.Add(CKA_EC_POINT, point);
    }
    return t;
}

// Unlike Creating, this creates the object at once and returns the result code. The new handle is
// discarded.
CK_RV Create(OperationToken& token, Template& t) {
    CK_OBJECT_HANDLE made = 0;
    return C_CreateObject(token.Session(), t.Entries(), t.Count(), &made);
}

// A call that creates the object of the template.
Call Creating(OperationToken& token, Template t) {
    // The template sits behind a shared pointer, so copies of the returned call share one template
    // and it outlives this function; Entries() stays valid for every copy.
    auto held = std::make_shared<Template>(std::move(t));
    // The session is captured when the call is armed, so the call runs on the session that was
    // open at arm time.
    const CK_SESSION_HANDLE session = token.Session();
    return [held, session] {
        CK_OBJECT_HANDLE made = 0;
        return C_CreateObject(session, held->Entries(), held->Count(), &made);
    };
}

// A call that destroys the object of the class with the label.
std::function<Call(OperationToken&)> Destroying(CK_OBJECT_CLASS objectClass, const std::string& label) {
    return [objectClass, label](OperationToken& token) -> Call {
        // The handle is looked up by class and label when arm runs, before the fault is set. The
        // deferred call only destroys that handle.
        const CK_OBJECT_HANDLE object = token.Labelled(objectClass, label);
        const CK_SESSION_HANDLE session = token.Session();
        return [session, object] { return C_DestroyObject(session, object); };
    };
}

// A certificate for the public key with the label, under the certificate
// label given (none: the pair's first free place).
Template CertificateFor(OperationToken& token, const std::string& publicKey, const std::string& label,
                        unsigned long serial = kSweepSerial) {
    // The certificate's public key is found by label, its subject text is "Sweep " plus that
    // label, and the serial defaults to the sweep's own.
    return writetest::Certificate(
        token.CertificateFor(token.Labelled(CKO_PUBLIC_KEY, publicKey), "Sweep " + publicKey, serial), label);
}

std::function<Call(OperationToken&)> WritingCertificate(const std::string& publicKey, const std::string& label,
                                                        unsigned long serial = kSweepSerial) {
    return [publicKey, label, serial](OperationToken& token) {
        // The certificate template is built inside arm, because it needs the token's handle for
        // the public key.
        return Creating(token, CertificateFor(token, publicKey, label, serial));
    };
}

std::function<void(OperationToken&)> CertificateWritten(const std::string& publicKey, const std::string& label) {
    return [publicKey, label](OperationToken& token) {
        Template t = CertificateFor(token, publicKey, label);
        // Used as a prepare step: the result of the create is not checked here.
        Create(token, t);
    };
}

std::function<void(OperationToken&)> Imported(bool rsa) {
    return [rsa](OperationToken& token) {
        // The private key is created before the public key, and both carry kImportId from the
        // templates above.
        Template privateKey = rsa ? RsaKey(ImportedRsa(), true) : EcKey(ImportedEc(), true);
        Template publicKey = rsa ? RsaKey(ImportedRsa(), false) : EcKey(ImportedEc(), false);
        Create(token, privateKey);
        Create(token, publicKey);
    };
}

// The two payloads are both 300 bytes but use different fill bytes, so the sweep's data and the
// other application's data never compare equal.
const Bytes kData(300, 0x5D);
const Bytes kOtherData(300, 0xA2);

Template DataObject(const std::string& label = "Sweep data", const Bytes& value = kData) {
    Template t;
    // The object is a token object with the given label and a fixed application name. Its value is
    // set separately below.
    t.Ulong(CKA_CLASS, CKO_DATA).Add(CKA_TOKEN, {CK_TRUE}).Text(CKA_LABEL, label).Text(CKA_APPLICATION, "sweep");
    t.Add(CKA_VALUE, value);
    return t;
}

// Key-pair generation as pkcs11-tool asks for it: RSA of the size, or EC
// on P-256.
std::function<Call(OperationToken&)> Generating(bool rsa, CK_ULONG bits = 2048) {
    return [rsa, bits](OperationToken& token) -> Call {
        Template publicKey, privateKey;
        // The public key is a non-private token object, while the private key is private,
        // sensitive and allowed to sign.
        publicKey.Ulong(CKA_CLASS, CKO_PUBLIC_KEY).Add(CKA_TOKEN, {CK_TRUE}).Add(CKA_PRIVATE, {CK_FALSE});
        privateKey.Ulong(CKA_CLASS, CKO_PRIVATE_KEY).Add(CKA_TOKEN, {CK_TRUE}).Add(CKA_PRIVATE, {CK_TRUE});
        privateKey.Add(CKA_SENSITIVE, {CK_TRUE}).Add(CKA_SIGN, {CK_TRUE});
        if (rsa) {
            // For RSA, the size comes from `bits` and the public exponent is 65537.
            publicKey.Ulong(CKA_MODULUS_BITS, bits).Add(CKA_PUBLIC_EXPONENT, {0x01, 0x00, 0x01});
            publicKey.Add(CKA_VERIFY, {CK_TRUE}).Add(CKA_ENCRYPT, {CK_TRUE}).Ulong(CKA_KEY_TYPE, CKK_RSA);
            privateKey.Add(CKA_DECRYPT, {CK_TRUE}).Ulong(CKA_KEY_TYPE, CKK_RSA);
        } else {
            // For EC, only the public template names the curve. Both halves are marked for
            // derivation.
            publicKey.Add(CKA_VERIFY, {CK_TRUE}).Add(CKA_DERIVE, {CK_TRUE}).Add(CKA_EC_PARAMS, sim::CurveOid("secp256r1"));
            publicKey.Ulong(CKA_KEY_TYPE, CKK_EC);
            privateKey.Add(CKA_DERIVE, {CK_TRUE}).Ulong(CKA_KEY_TYPE, CKK_EC);
        }
        // Both templates are held in one shared pair, so the deferred call can be copied without
        // losing the attribute arrays it points into.
        auto templates = std::make_shared<std::pair<Template, Template>>(std::move(publicKey), std::move(privateKey));
        const CK_SESSION_HANDLE session = token.Session();
        const CK_MECHANISM_TYPE type = rsa ? CKM_RSA_PKCS_KEY_PAIR_GEN : CKM_EC_KEY_PAIR_GEN;
        return [templates, session, type] {
            // Neither generation mechanism takes parameters, so the mechanism has a null parameter
            // and zero length.
            CK_MECHANISM mechanism = {type, nullptr, 0};
            CK_OBJECT_HANDLE publicHandle = 0, privateHandle = 0;
            return C_GenerateKeyPair(session, &mechanism, templates->first.Entries(), templates->first.Count(),
                                     templates->second.Entries(), templates->second.Count(), &publicHandle,
                                     &privateHandle);
        };
    };
}

// A call that destroys the key object of the class that holds the key.
std::function<Call(OperationToken&)> DestroyingKeyOf(CK_OBJECT_CLASS objectClass, const sim::CardKey& key) {
    // The key is captured by reference, so the CardKey must outlive the returned function. The
    // ImportedRsa-style accessors return references for this use.
    return [objectClass, &key](OperationToken& token) -> Call {
        CK_OBJECT_HANDLE object = 0;
        const bool rsa = key.type() == sim::CardKey::Type::Rsa;
        // This scans every object of the class. An RSA key is matched by its modulus and an EC key
        // by its point.
        for (CK_OBJECT_HANDLE candidate : token.All()) {
            if (token.Ulong(candidate, CKA_CLASS) != objectClass) continue;
            const Bytes held = token.Value(candidate, rsa ? CKA_MODULUS : CKA_EC_POINT);
            const Bytes raw = rsa ? key.Modulus() : key.EcPoint();
            // A held value matches when it ends with the raw bytes, so a point stored inside its
            // DER wrapper still matches. The last match wins; with no match the handle stays 0.
            if (!held.empty() && held.size() >= raw.size() && std::equal(raw.rbegin(), raw.rend(), held.rbegin()))
                object = candidate;
        }
        const CK_SESSION_HANDLE session = token.Session();
        return [session, object] { return C_DestroyObject(session, object); };
    };
}

// A place of the ECC card's application made beforehand, empty and open to
// its user: the file the module would make for it is not.
std::function<void(sim::Card&)> OpenPlace(std::uint16_t fid) {
    return [fid](sim::Card& card) {
        // The application is found by its name under the master file. Its child with this fid is
        // removed and then added again empty.
        sim::File* application = card.Mf().FindByName(sim::FromHex("D276000003 0102"));
        application->Remove(application->Child(fid));
        sim::AccessRules open;
        // The two listed instructions are allowed under a condition that always holds, so the new
        // 2048-byte file is open without any PIN.
        open.Allow({0xB0, 0xD6}, sim::Condition::Always());
        sim::images::AddBinary(*application, fid, {}, open, 2048);
    };
}

using Place = std::vector<std::pair<CK_OBJECT_CLASS, std::string>>;

// The name joins kind and description, for example "porvid-z4: certificate destroyed". The place
// lists the (class, label) objects the write occupies.
Operation Op(const std::string& kind, const std::string& what, std::function<Call(OperationToken&)> arm, Place place = {}) {
    Operation op;
    op.name = kind + ": " + what;
    op.kind = kind;
    op.arm = std::move(arm);
    op.place = std::move(place);
    return op;
}

// The prepare step runs through the module and sets up the start state before the operation is
// armed.
Operation Prepared(Operation op, std::function<void(OperationToken&)> prepare) {
    op.prepare = std::move(prepare);
    return op;
}

// The flag marks an import, which takes its CKA_ID from the place it lands in.
Operation Import(Operation op) {
    op.idFromPlace = true;
    return op;
}

// The other application's call of the second view.
Operation Other(Operation op, std::function<Call(OperationToken&)> other) {
    // Sets the competing call that another application makes in the second view.
    op.other = std::move(other);
    return op;
}

// A certificate written for the public key: another application writes
// its own, a certificate of another serial number.
Operation CertificateOp(const std::string& kind, const std::string& what, const std::string& publicKey,
                        const std::string& label) {
    // Both calls write into the same free place of the same public key. Only the serial differs:
    // kSweepSerial for the sweep and kOtherSerial for the other application.
    return Other(Op(kind, what, WritingCertificate(publicKey, label)),
                 WritingCertificate(publicKey, label, kOtherSerial));
}

// A destruction: it frees its place itself.
Operation Destruction(const std::string& kind, const std::string& what, CK_OBJECT_CLASS objectClass,
                      const std::string& label) {
    Operation op = Op(kind, what, Destroying(objectClass, label), {{objectClass, label}});
    // For a destruction, destroying the object is itself what frees its place, so the freeing call
    // is the arm call.
    op.freeing = op.arm;
    // The destroys flag marks an operation whose write removes objects instead of creating them.
    op.destroys = true;
    return op;
}

// A certificate written under the label of one the card holds.
Operation Replacing(const std::string& kind, const std::string& what, const std::string& publicKey,
                    const std::string& certificate) {
    Operation op = Op(kind, what, WritingCertificate(publicKey, certificate), {{CKO_CERTIFICATE, certificate}});
    // The place is taken by an existing certificate under this label. Freeing it means destroying
    // that certificate, while the write puts a new one under the same label.
    op.freeing = Destroying(CKO_CERTIFICATE, certificate);
    op.other = WritingCertificate(publicKey, certificate, kOtherSerial);
    return op;
}

// Operations are pushed in table order, and that order is the order of WriteOperations().
std::vector<Operation> MakeOperations() {
    std::vector<Operation> ops;
    // ---- Certificates
    ops.push_back(CertificateOp("porvid-z3-full", "certificate into a key pair's free place",
                                "Porvid Public Signature Key", ""));
    ops.push_back(Replacing("porvid-z3-full", "certificate replacing the one under its label",
                            "Porvid Public Signature Key", "Porvid Signature Certificate 2"));
    ops.push_back(CertificateOp("porvid-z4", "certificate into a key pair's free place", "PuK.ICC.EX3.RSA", ""));
    {
        // The authentication key's second place, EF 4371.
        Operation pair = CertificateOp("porvid-ecc", "certificate into a key pair's free place",
                                       "Public Authentication Key ECC", "");
        // shapeCard runs on the card image before the module sees it, so this place starts empty
        // and open.
        pair.shapeCard = OpenPlace(0x4371);
        ops.push_back(pair);
        // Another application's certificate there: one for a card key.
        Operation ca = Other(Op("porvid-ecc", "CA certificate into a CA place",
                                [](OperationToken& token) {
                                    // The sweep writes a test CA certificate under the CA label,
                                    // while the other application writes a certificate for a card
                                    // key under that same label.
                                    return Creating(token, writetest::Certificate(sim::TestCaCertificate(),
                                                                                  "EF.C.CSP.RCA2"));
                                }),
                             [](OperationToken& token) {
                                 return Creating(token, CertificateFor(token, "Public Authentication Key ECC",
                                                                       "EF.C.CSP.RCA2", kOtherSerial));
                             });
        // The CA place gets the same treatment as the key pair's place above: an empty, open file.
        ca.shapeCard = OpenPlace(0xC10E);
        ops.push_back(ca);
    }
    ops.push_back(Destruction("porvid-z3-full", "certificate destroyed", CKO_CERTIFICATE, "Porvid Signature Certificate 2"));
    ops.push_back(Destruction("porvid-z4", "certificate destroyed", CKO_CERTIFICATE, "EF.C.ICC.EX1.RSA"));
    ops.push_back(Destruction("porvid-ecc", "certificate destroyed", CKO_CERTIFICATE, "ECC Authentication Certificate"));

    // ---- Data objects
    {
        Operation data = Other(Op("porvid-z3-full", "data object written",
                                  [](OperationToken& token) { return Creating(token, DataObject()); }),
                               [](OperationToken& token) { return Creating(token, DataObject("Other data", kOtherData)); });
        // `written` records the value expected under the label once the write succeeds.
        data.written["Sweep data"] = kData;
        ops.push_back(data);
    }
    ops.push_back(Destruction("porvid-z3-full", "data object destroyed", CKO_DATA, "Readme"));

    // ---- Key import
    const auto otherRsa = [](OperationToken& token) { return Creating(token, RsaKey(OtherRsa(), true)); };
    ops.push_back(Other(Import(Op("porvid-z4", "RSA private key imported",
                                  [](OperationToken& token) { return Creating(token, RsaKey(ImportedRsa(), true)); })),
                        otherRsa));
    ops.push_back(Other(Import(Op("porvid-z4", "EC private key imported",
                                  [](OperationToken& token) { return Creating(token, EcKey(ImportedEc(), true)); })),
                        [](OperationToken& token) { return Creating(token, EcKey(OtherEc(), true)); }));
    // The same RSA import runs on two more card kinds, each with the other application importing
    // OtherRsa.
    for (const char* kind : {"porvid-z3-full", "mavik-z3"})
        ops.push_back(Other(Import(Op(kind, "RSA private key imported",
                                      [](OperationToken& token) { return Creating(token, RsaKey(ImportedRsa(), true)); })),
                            otherRsa));
    for (const bool rsa : {true, false}) {
        const std::string type = rsa ? "RSA" : "EC";
        const std::string n = rsa ? "4" : "18";
        const std::string suffix = rsa ? ".RSA" : ".ECC";
        for (const bool privateKey : {true, false}) {
            // For example, RSA private gives "PrK.ICC.EX4.RSA" and EC public gives
            // "PuK.ICC.EX18.ECC".
            const std::string label = std::string(privateKey ? "PrK" : "PuK") + ".ICC.EX" + n + suffix;
            const CK_OBJECT_CLASS objectClass = privateKey ? CKO_PRIVATE_KEY : CKO_PUBLIC_KEY;
            // Imported(rsa) first creates the pair through the module, so the destruction finds an
            // object under the label.
            ops.push_back(Prepared(Destruction("porvid-z4",
                                               "imported " + type + (privateKey ? " private" : " public") + " key destroyed",
                                               objectClass, label),
                                   Imported(rsa)));
        }
    }
    // These two destroy objects of a pair that the card already holds, with no prepare step.
    ops.push_back(Destruction("porvid-z4", "a stock pair's private key destroyed", CKO_PRIVATE_KEY, "PrK.ICC.EX3.RSA"));
    ops.push_back(Destruction("porvid-z4", "a stock pair's public key destroyed", CKO_PUBLIC_KEY, "PuK.ICC.EX3.RSA"));

    // ---- Key-pair generation
    ops.push_back(Op("porvid-z3-full", "RSA key pair handed out (first generation)", Generating(true, 1024)));
    // Generation lists the labels of the place it fills, one public and one private object.
    ops.push_back(Op("porvid-z4", "RSA key pair generated (second generation)", Generating(true),
                     {{CKO_PUBLIC_KEY, "PuK.ICC.WQ3.RSA"}, {CKO_PRIVATE_KEY, "PrK.ICC.WQ3.RSA"}}));
    ops.push_back(Op("porvid-z4", "EC key pair generated (second generation)", Generating(false),
                     {{CKO_PUBLIC_KEY, "PuK.ICC.WQ8.ECC"}, {CKO_PRIVATE_KEY, "PrK.ICC.WQ8.ECC"}}));

    // ---- Mavik certificates and their container files
    const struct {
        const char* kind;
        const char* publicKey;
        const char* certificate;
    } kMavik[] = {{"mavik-z3", "MSCP Public Encryption Key 1", "MSCP Encryption Certificate 1"},
                  {"mavik-z4", "PuK.ICC.WQ1.RSA", "EF.C.ICC.WQ1.RSA"}};
    // For each Mavik kind there are two operations: a replacement of the certificate and a
    // deletion of it.
    for (const auto& m : kMavik) {
        ops.push_back(Replacing(m.kind, "certificate written with its container", m.publicKey, m.certificate));
        // CertificateWritten writes the certificate first, so the deletion always has one to
        // remove.
        ops.push_back(Prepared(Destruction(m.kind, "certificate deleted with its container", CKO_CERTIFICATE, m.certificate),
                               CertificateWritten(m.publicKey, m.certificate)));
    }
    return ops;
}

// These rows are not swept but run once each without faults, in the order pushed here.
std::vector<Operation> MakeMoreOperations() {
    std::vector<Operation> ops;
    // ---- porvid-z3: the Porvid application's places, data objects, the
    // key-recovery application.
    ops.push_back(Prepared(Op("porvid-z3", "certificate into a key pair's free place",
                              WritingCertificate("Porvid Public Signature Key", "")),
                           [](OperationToken& token) {
                               // This destroys the second certificate beforehand, so the pair has
                               // a free place for the write.
                               C_DestroyObject(token.Session(),
                                               token.Labelled(CKO_CERTIFICATE, "Porvid Signature Certificate 2"));
                           }));
    ops.push_back(Replacing("porvid-z3", "certificate replacing the one under its label", "Porvid Public Signature Key",
                            "Porvid Signature Certificate 1"));
    ops.push_back(Destruction("porvid-z3", "certificate destroyed", CKO_CERTIFICATE, "Porvid Signature Certificate 1"));
    ops.push_back(Op("porvid-z3", "data object written", [](OperationToken& token) { return Creating(token, DataObject()); }));
    // The prepare step creates the sweep's data object, so the destruction can find it by its
    // label.
    ops.push_back(Prepared(Op("porvid-z3", "data object destroyed", Destroying(CKO_DATA, "Sweep data")),
                           [](OperationToken& token) {
                               Template t = DataObject();
                               Create(token, t);
                           }));
    ops.push_back(Import(Op("porvid-z3", "RSA private key imported",
                            [](OperationToken& token) { return Creating(token, RsaKey(ImportedRsa(), true)); })));
    // The imported key's label is not known beforehand, so it is found by matching its modulus.
    for (const char* kind : {"porvid-z3", "porvid-z3-full", "mavik-z3"})
        ops.push_back(Prepared(Op(kind, "imported RSA private key destroyed", DestroyingKeyOf(CKO_PRIVATE_KEY, ImportedRsa())),
                               Imported(true)));
    // ---- The key-directory card.
    // The card's free places show in the process that freed them.
    ops.push_back(Op("keydir", "certificate into a key pair's free place", [](OperationToken& token) {
        // The existing certificate is destroyed inside arm, in the same process as the write that
        // then fills the freed place.
        C_DestroyObject(token.Session(), token.Labelled(CKO_CERTIFICATE, "Encryption Certificate 2"));
        return Creating(token, CertificateFor(token, "Encryption Public", ""));
    }));
    ops.push_back(Replacing("keydir", "certificate replacing the one under its label", "Signature Public",
                            "Signature Certificate 1"));
    ops.push_back(Destruction("keydir", "certificate destroyed", CKO_CERTIFICATE, "Signature Certificate 1"));
    // ---- The other writes of the kinds the sweep has.
    ops.push_back(Replacing("porvid-z4", "certificate replacing the one under its label", "PuK.ICC.EX1.RSA",
                            "EF.C.ICC.EX1.RSA"));
    ops.push_back(Replacing("porvid-ecc", "certificate replacing the one under its label", "Public Signature Key ECC",
                            "ECC Signature Certificate"));
    return ops;
}

}  // namespace

const std::vector<Operation>& WriteOperations() {
    // A function-local static is initialised once, on the first call and thread-safely, and lives
    // until the program exits.
    static const std::vector<Operation> kOperations = MakeOperations();
    return kOperations;
}

const std::vector<Operation>& MoreWriteOperations() {
    // Built the same way, independently of WriteOperations().
    static const std::vector<Operation> kOperations = MakeMoreOperations();
    return kOperations;
}

}  // namespace sweep
