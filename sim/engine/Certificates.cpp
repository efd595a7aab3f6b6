/*
 * Builds DER-encoded X.509 v3 certificates from small TLV helpers and signs every one with the
 * same test CA key. IssueCertificate assembles the to-be-signed part: version, serial, algorithm,
 * issuer, validity, subject, public key info and four extensions. It signs that part once and
 * keeps the result in a process-wide map keyed by that part, guarded by a mutex, so a repeated
 * request gives identical bytes.
 */
#include "sim/engine/Certificates.h"

#include <cryptopp/osrng.h>
#include <cryptopp/pssr.h>
#include <cryptopp/sha.h>

#include <map>
#include <mutex>

#include "sim/engine/Tlv.h"

namespace sim {
namespace {

// Joins the already-encoded parts and wraps them in one TLV; the tag defaults to SEQUENCE, and
// callers pass 0x31 for a SET.
Bytes Seq(std::initializer_list<Bytes> parts, std::uint32_t tag = 0x30) {
    Bytes v;
    for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    return MakeTlv(tag, v);
}

// Minimal big-endian encoding. The do-while emits one byte even for zero (02 01 00), and a leading
// zero keeps a value with its top bit set positive, e.g. 200 gives 02 02 00 C8.
Bytes Int(unsigned long n) {
    Bytes v;
    do {
        v.insert(v.begin(), std::uint8_t(n & 0xFF));
        n >>= 8;
    } while (n);
    if (v[0] & 0x80) v.insert(v.begin(), 0);
    return MakeTlv(0x02, v);
}

Bytes Oid(std::initializer_list<std::uint8_t> encoded) { return MakeTlv(0x06, Bytes(encoded)); }

// Two relative distinguished names, the organisation first and then the common name, each written
// as a UTF8String.
Bytes Name(const std::string& cn) {
    const std::string organisation = "Nordwall Test";
    Bytes org(organisation.begin(), organisation.end());
    Bytes common(cn.begin(), cn.end());
    return Seq({Seq({Seq({Oid({0x55, 0x04, 0x0A}), MakeTlv(0x0C, org)})}, 0x31),
                Seq({Seq({Oid({0x55, 0x04, 0x03}), MakeTlv(0x0C, common)})}, 0x31)});
}

// UTCTime, or GeneralizedTime for a four-digit year.
Bytes Time(const std::string& t) {
    // A 15-character string (four-digit year) gets tag 18; every other length gets tag 17.
    return MakeTlv(t.size() == 15 ? 0x18 : 0x17, Bytes(t.begin(), t.end()));
}

// An RSA key gives a SEQUENCE of modulus and exponent, each with a zero byte added where its top
// bit would read as negative; an EC key gives its raw point.
Bytes SubjectPublicKeyBits(const CardKey& key) {
    if (key.type() == CardKey::Type::Ec) return key.EcPoint();
    Bytes n = key.Modulus(), e = key.Exponent();
    if (n[0] & 0x80) n.insert(n.begin(), 0);
    if (e[0] & 0x80) e.insert(e.begin(), 0);
    return Seq({MakeTlv(0x02, n), MakeTlv(0x02, e)});
}

Bytes Extension(std::initializer_list<std::uint8_t> oid, bool critical, const Bytes& value) {
    // The critical flag adds a BOOLEAN TRUE between the identifier and the OCTET STRING holding
    // the value.
    if (critical) return Seq({Oid(oid), MakeTlv(0x01, {0xFF}), MakeTlv(0x04, value)});
    return Seq({Oid(oid), MakeTlv(0x04, value)});
}

}  // namespace

Bytes KeyIdentifier(const CardKey& key) {
    Bytes bits = SubjectPublicKeyBits(key);
    Bytes digest(CryptoPP::SHA1::DIGESTSIZE);
    CryptoPP::SHA1().CalculateDigest(digest.data(), bits.data(), bits.size());
    return digest;
}

Bytes IssueCertificate(const CertificateRequest& r) {
    static const CardKey ca = TestKey("rsa2048-ca");
    // Without a subject key the CA key certifies itself, which yields the self-signed root.
    const CardKey& subject = r.subjectKey ? *r.subjectKey : ca;
    const Bytes sigAlg = Seq({Oid({0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B}), Bytes{0x05, 0x00}});

    // Each request flag sets its own bit in the single key-usage byte, which is written as a BIT
    // STRING with one unused bit.
    std::uint8_t usage = 0;
    if (r.digitalSignature) usage |= 0x80;
    if (r.keyEncipherment) usage |= 0x20;
    if (r.keyAgreement) usage |= 0x08;
    if (r.ca) usage |= 0x06;  // keyCertSign, cRLSign
    // The first two extensions hold the subject's and the CA's key identifiers; the last holds a
    // TRUE boolean only for a CA request and is an empty SEQUENCE otherwise.
    Bytes extensions = Seq({
        Extension({0x55, 0x1D, 0x0E}, false, MakeTlv(0x04, KeyIdentifier(subject))),
        Extension({0x55, 0x1D, 0x23}, false, Seq({MakeTlv(0x80, KeyIdentifier(ca))})),
        Extension({0x55, 0x1D, 0x0F}, true, MakeTlv(0x03, {0x01, usage})),
        Extension({0x55, 0x1D, 0x13}, true, r.ca ? Seq({MakeTlv(0x01, {0xFF})}) : Seq({})),
    });
    Bytes spki = subject.SubjectPublicKeyInfo();
    Bytes tbs = Seq({MakeTlv(0xA0, Int(2)), Int(r.serial), sigAlg, Name("Nordwall Test CA"),
                     Seq({Time("250101000000Z"), Time(r.notAfter)}),
                     Name(r.subjectCommonName), spki, MakeTlv(0xA3, extensions)});

    // PKCS #1 v1.5 signatures are deterministic: a certificate once signed
    // is the same certificate every time its content comes again, as it
    // does whenever a card image is built.
    static std::mutex signedLock;
    static std::map<Bytes, Bytes> signedBefore;
    std::lock_guard<std::mutex> hold(signedLock);
    // An empty entry means this content has not been signed yet. The lock stays held while
    // signing, so concurrent callers wait instead of signing twice.
    Bytes& certificate = signedBefore[tbs];
    if (certificate.empty()) {
        CryptoPP::RSASS<CryptoPP::PKCS1v15, CryptoPP::SHA256>::Signer signer(
            CryptoPP::RSA::PrivateKey(ca.rsa()));
        Bytes signature(signer.SignatureLength());
        CryptoPP::AutoSeededRandomPool rng;
        signer.SignMessage(rng, tbs.data(), tbs.size(), signature.data());
        // The leading zero is the BIT STRING's count of unused bits.
        signature.insert(signature.begin(), 0x00);
        certificate = Seq({tbs, sigAlg, MakeTlv(0x03, signature)});
    }
    return certificate;
}

// A CA request with no subject key, so the CA key certifies itself with serial 1 and without the
// digital-signature usage bit.
Bytes TestCaCertificate() {
    CertificateRequest r;
    r.subjectCommonName = "Nordwall Test CA";
    r.ca = true;
    r.digitalSignature = false;
    return IssueCertificate(r);
}

}  // namespace sim
