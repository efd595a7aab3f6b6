/*
 * Wraps Crypto++ to give the card its RSA and prime-curve EC keys and the raw operations it
 * performs with them. Each static factory sets type_ and hasPrivate_, then fills either rsa_ or
 * group_, ecPrivate_ and ecPublic_, and the operations read only those fields. Curves are known
 * only through kCurves and are matched by comparing DER object identifiers byte for byte, so
 * CurveOid, CurveFromOid, GenerateEc and EcPublic all accept the same nine curves. All randomness
 * comes from one auto-seeded pool per thread.
 */
#include "sim/engine/Keys.h"

#include <stdexcept>

#include <cryptopp/asn.h>
#include <cryptopp/nbtheory.h>
#include <cryptopp/oids.h>
#include <cryptopp/osrng.h>
#include <cryptopp/queue.h>

namespace sim {

using CryptoPP::Integer;
using Group = CryptoPP::DL_GroupParameters_EC<CryptoPP::ECP>;

namespace {

// Being thread_local, each thread has its own pool, so threads share no generator and need no
// lock.
CryptoPP::RandomNumberGenerator& Rng() {
    thread_local CryptoPP::AutoSeededRandomPool rng;
    return rng;
}

// The result includes the 06 tag and length byte, which is the form that callers pass in and
// compare against.
Bytes OidDer(const CryptoPP::OID& oid) {
    std::string der;
    CryptoPP::StringSink sink(der);
    oid.DEREncode(sink);
    return Bytes(der.begin(), der.end());
}

struct NamedCurve {
    const char* name;
    CryptoPP::OID (*oid)();
};

const NamedCurve kCurves[] = {
    {"secp256r1", CryptoPP::ASN1::secp256r1},
    {"secp384r1", CryptoPP::ASN1::secp384r1},
    {"secp521r1", CryptoPP::ASN1::secp521r1},
    {"secp256k1", CryptoPP::ASN1::secp256k1},
    {"brainpoolP224r1", CryptoPP::ASN1::brainpoolP224r1},
    {"brainpoolP256r1", CryptoPP::ASN1::brainpoolP256r1},
    {"brainpoolP320r1", CryptoPP::ASN1::brainpoolP320r1},
    {"brainpoolP384r1", CryptoPP::ASN1::brainpoolP384r1},
    {"brainpoolP512r1", CryptoPP::ASN1::brainpoolP512r1},
};

// Keeps the leftmost bits of the hash when it is longer than the order. For example, a 64-byte
// hash against a 256-bit order is shifted right by 512 - 256 = 256 bits, while against P-521's
// 521-bit order it is not shifted. The result is not reduced modulo the order here.
Integer HashToInteger(const Bytes& hash, const Integer& order) {
    Integer e(hash.data(), hash.size());
    std::size_t hashBits = hash.size() * 8;
    std::size_t orderBits = order.BitCount();
    if (hashBits > orderBits) e >>= (hashBits - orderBits);
    return e;
}

}  // namespace

// Big-endian and left-padded with zeros to the given length.
Bytes IntegerBytes(const Integer& i, std::size_t length) {
    Bytes out(length);
    i.Encode(out.data(), length);
    return out;
}

Bytes RandomBytes(std::size_t n) {
    Bytes out(n);
    // A zero count returns an empty buffer without touching the generator.
    if (n) Rng().GenerateBlock(out.data(), n);
    return out;
}

Bytes CurveOid(const std::string& name) {
    for (const auto& c : kCurves)
        if (name == c.name) return OidDer(c.oid());
    // Unlike CurveFromOid, which returns nothing for an unknown curve, this throws for a name
    // outside kCurves.
    throw std::invalid_argument("unknown curve " + name);
}

std::optional<Group> CurveFromOid(const Bytes& oidDer) {
    for (const auto& c : kCurves) {
        if (OidDer(c.oid()) == oidDer) {
            Group g(c.oid());
            // With this set, later DER encodings of the group write only the object identifier,
            // which CurveOidDer and Pkcs8 expect.
            g.SetEncodeAsOID(true);
            return g;
        }
    }
    return std::nullopt;
}

// Tries RSA first and falls back to EC on a Crypto++ exception. If the EC load also fails, that
// exception reaches the caller. The EC public point is recomputed from the private scalar, not
// read from the encoding.
CardKey CardKey::FromPkcs8(const Bytes& der) {
    CardKey k;
    try {
        CryptoPP::RSA::PrivateKey rsa;
        CryptoPP::ArraySource src(der.data(), der.size(), true);
        rsa.BERDecode(src);
        k.type_ = Type::Rsa;
        k.hasPrivate_ = true;
        k.rsa_ = rsa;
        return k;
    } catch (const CryptoPP::Exception&) {
    }
    CryptoPP::ECDSA<CryptoPP::ECP, CryptoPP::SHA256>::PrivateKey ec;
    CryptoPP::ArraySource src(der.data(), der.size(), true);
    ec.Load(src);
    k.type_ = Type::Ec;
    k.hasPrivate_ = true;
    k.group_ = ec.GetGroupParameters();
    k.group_.SetEncodeAsOID(true);
    k.ecPrivate_ = ec.GetPrivateExponent();
    k.ecPublic_ = k.group_.ExponentiateBase(k.ecPrivate_);
    return k;
}

CardKey CardKey::GenerateRsa(unsigned bits, unsigned long exponent) {
    CardKey k;
    k.type_ = Type::Rsa;
    k.hasPrivate_ = true;
    k.rsa_.Initialize(Rng(), bits, Integer(static_cast<long>(exponent)));
    return k;
}

std::optional<CardKey> CardKey::GenerateEc(const Bytes& curveOidDer) {
    auto group = CurveFromOid(curveOidDer);
    if (!group) return std::nullopt;
    CardKey k;
    k.type_ = Type::Ec;
    k.hasPrivate_ = true;
    k.group_ = *group;
    // The private scalar is drawn uniformly from [1, n-1].
    k.ecPrivate_ = Integer(Rng(), Integer::One(), group->GetSubgroupOrder() - 1);
    k.ecPublic_ = group->ExponentiateBase(k.ecPrivate_);
    return k;
}

CardKey CardKey::RsaPublic(const Bytes& modulus, const Bytes& exponent) {
    CardKey k;
    k.type_ = Type::Rsa;
    k.hasPrivate_ = false;
    k.rsa_.SetModulus(Integer(modulus.data(), modulus.size()));
    k.rsa_.SetPublicExponent(Integer(exponent.data(), exponent.size()));
    return k;
}

std::optional<CardKey> CardKey::EcPublic(const Bytes& curveOidDer, const Bytes& point) {
    auto group = CurveFromOid(curveOidDer);
    if (!group) return std::nullopt;
    CardKey k;
    k.type_ = Type::Ec;
    k.hasPrivate_ = false;
    k.group_ = *group;
    // Rejects a point that does not decode or does not lie on the curve.
    if (!group->GetCurve().DecodePoint(k.ecPublic_, point.data(), point.size()) ||
        !group->GetCurve().VerifyPoint(k.ecPublic_))
        return std::nullopt;
    return k;
}

std::optional<CardKey> CardKey::EcPrivate(const Group& group, const Bytes& privateValue) {
    Integer d(privateValue.data(), privateValue.size());
    // The scalar must be in [1, n-1]. For example, a value of zero or one equal to the order gives
    // nothing.
    if (d.IsZero() || d >= group.GetSubgroupOrder()) return std::nullopt;
    CardKey k;
    k.type_ = Type::Ec;
    k.hasPrivate_ = true;
    k.group_ = group;
    k.ecPrivate_ = d;
    k.ecPublic_ = group.ExponentiateBase(d);
    return k;
}

std::size_t CardKey::ModulusBytes() const { return rsa_.GetModulus().ByteCount(); }
Bytes CardKey::Modulus() const { return IntegerBytes(rsa_.GetModulus(), ModulusBytes()); }
// Uses the minimal length, so 65537 gives the three bytes 01 00 01.
Bytes CardKey::Exponent() const {
    const Integer& e = rsa_.GetPublicExponent();
    return IntegerBytes(e, e.ByteCount());
}

std::optional<Bytes> CardKey::RsaPrivateRaw(const Bytes& x) const {
    if (type_ != Type::Rsa || !hasPrivate_) return std::nullopt;
    Integer in(x.data(), x.size());
    // Inputs of any length are accepted, as long as their value is below the modulus.
    if (in >= rsa_.GetModulus()) return std::nullopt;
    // The private function by the Chinese remainder theorem, without the
    // blinding a host would need against timing: the simulator's answers
    // leak nothing anyone watches, and tests sign a great deal.
    // (ModularRoot wants the inverse of its first prime modulo the second.)
    const Integer out = CryptoPP::ModularRoot(in, rsa_.GetModPrime2PrivateExponent(),
                                              rsa_.GetModPrime1PrivateExponent(), rsa_.GetPrime2(),
                                              rsa_.GetPrime1(), rsa_.GetMultiplicativeInverseOfPrime2ModPrime1());
    // Left-padded to the modulus length, so a small result still fills the whole block.
    return IntegerBytes(out, ModulusBytes());
}

std::optional<Bytes> CardKey::RsaPublicRaw(const Bytes& x) const {
    if (type_ != Type::Rsa) return std::nullopt;
    Integer in(x.data(), x.size());
    if (in >= rsa_.GetModulus()) return std::nullopt;
    CryptoPP::RSAFunction pub;
    pub.Initialize(rsa_.GetModulus(), rsa_.GetPublicExponent());
    return IntegerBytes(pub.ApplyFunction(in), ModulusBytes());
}

// The size of the field prime in bytes, for example 32 for P-256 and 66 for P-521.
std::size_t CardKey::FieldBytes() const { return group_.GetCurve().GetField().MaxElementByteLength(); }
std::size_t CardKey::OrderBytes() const { return group_.GetSubgroupOrder().ByteCount(); }

Bytes CardKey::EcPoint() const {
    std::size_t f = FieldBytes();
    Bytes out{0x04};
    // Each coordinate is padded to the field size, so a P-256 point is 1 + 32 + 32 = 65 bytes.
    Bytes x = IntegerBytes(ecPublic_.x, f), y = IntegerBytes(ecPublic_.y, f);
    out.insert(out.end(), x.begin(), x.end());
    out.insert(out.end(), y.begin(), y.end());
    return out;
}

Bytes CardKey::EcPrivateValue() const { return IntegerBytes(ecPrivate_, OrderBytes()); }

Bytes CardKey::CurveOidDer() const {
    // Named curves encode their parameters as the object identifier alone.
    std::string der;
    CryptoPP::StringSink sink(der);
    Group g = group_;
    g.SetEncodeAsOID(true);
    g.DEREncode(sink);
    sink.MessageEnd();
    // A group that encodes as explicit parameters rather than an OID tag yields an empty result.
    if (der.empty() || std::uint8_t(der[0]) != 0x06) return {};
    return Bytes(der.begin(), der.end());
}

// Each attempt draws a fresh k, computes r = x(kG) mod n and s = k^-1(e + d*r) mod n, and retries
// when either is zero.
Bytes CardKey::EcdsaSign(const Bytes& hash) const {
    const Integer& n = group_.GetSubgroupOrder();
    Integer e = HashToInteger(hash, n);
    for (;;) {
        Integer k(Rng(), Integer::One(), n - 1);
        CryptoPP::ECP::Point q = group_.ExponentiateBase(k);
        Integer r = q.x % n;
        if (r.IsZero()) continue;
        Integer s = (k.InverseMod(n) * (e + ecPrivate_ * r)) % n;
        if (s.IsZero()) continue;
        Bytes out = IntegerBytes(r, OrderBytes());
        Bytes sb = IntegerBytes(s, OrderBytes());
        out.insert(out.end(), sb.begin(), sb.end());
        return out;
    }
}

bool CardKey::EcdsaVerify(const Bytes& hash, const Bytes& signature) const {
    // The signature is split into two equal halves for r and s, so its length need not be twice
    // OrderBytes.
    if (type_ != Type::Ec || signature.empty() || signature.size() % 2) return false;
    const Integer& n = group_.GetSubgroupOrder();
    std::size_t half = signature.size() / 2;
    Integer r(signature.data(), half), s(signature.data() + half, half);
    if (r.IsZero() || s.IsZero() || r >= n || s >= n) return false;
    Integer e = HashToInteger(hash, n);
    Integer w = s.InverseMod(n);
    const CryptoPP::ECP& curve = group_.GetCurve();
    // Computes e*w*G + r*w*Q in one cascaded multiplication. The signature holds when the x
    // coordinate of that point, reduced mod n, equals r.
    CryptoPP::ECP::Point x = curve.CascadeScalarMultiply(group_.GetSubgroupGenerator(), (e * w) % n,
                                                          ecPublic_, (r * w) % n);
    if (x.identity) return false;
    return x.x % n == r;
}

std::optional<Bytes> CardKey::EcdhSharedX(const Bytes& peerPoint) const {
    // Only the uncompressed form of exactly the curve's size is accepted, for example 65 bytes
    // starting with 04 on P-256.
    if (type_ != Type::Ec || !hasPrivate_ || peerPoint.size() != 1 + 2 * FieldBytes() ||
        peerPoint[0] != 0x04)
        return std::nullopt;
    const CryptoPP::ECP& curve = group_.GetCurve();
    CryptoPP::ECP::Point p;
    if (!curve.DecodePoint(p, peerPoint.data(), peerPoint.size())) return std::nullopt;
    if (!curve.VerifyPoint(p) || p.identity) return std::nullopt;
    CryptoPP::ECP::Point s = curve.ScalarMultiply(p, ecPrivate_);
    if (s.identity) return std::nullopt;
    // The shared X is padded to the field length.
    return IntegerBytes(s.x, FieldBytes());
}

Bytes CardKey::SubjectPublicKeyInfo() const {
    std::string der;
    CryptoPP::StringSink sink(der);
    if (type_ == Type::Rsa) {
        CryptoPP::RSA::PublicKey pub;
        pub.Initialize(rsa_.GetModulus(), rsa_.GetPublicExponent());
        pub.DEREncode(sink);
    } else {
        CryptoPP::DL_PublicKey_EC<CryptoPP::ECP> pub;
        pub.Initialize(group_, ecPublic_);
        // Writes the curve as a named OID, not as explicit parameters.
        pub.AccessGroupParameters().SetEncodeAsOID(true);
        pub.DEREncode(sink);
    }
    sink.MessageEnd();
    return Bytes(der.begin(), der.end());
}

Bytes CardKey::Pkcs8() const {
    // A public-only key gives an empty result. An EC key is written through Save, and an RSA key
    // through DEREncode.
    if (!hasPrivate_) return {};
    std::string der;
    CryptoPP::StringSink sink(der);
    if (type_ == Type::Rsa) {
        CryptoPP::RSA::PrivateKey priv(rsa_);
        priv.DEREncode(sink);
    } else {
        CryptoPP::ECDSA<CryptoPP::ECP, CryptoPP::SHA256>::PrivateKey priv;
        priv.Initialize(group_, ecPrivate_);
        priv.AccessGroupParameters().SetEncodeAsOID(true);
        priv.Save(sink);
    }
    sink.MessageEnd();
    return Bytes(der.begin(), der.end());
}

}  // namespace sim
