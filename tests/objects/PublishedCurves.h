// The published domain parameters of the named curves, as Crypto++ knows
// them: an independent source for the curve table and the key templates.
#pragma once

#include <cryptopp/asn.h>
#include <cryptopp/eccrypto.h>
#include <cryptopp/oids.h>
#include <cryptopp/queue.h>

#include <cstdint>
#include <vector>

#include "objects/EcKeyTemplates.h"

namespace certtest {

struct PublishedCurve {
    std::vector<std::uint8_t> oid;                        // the OID element 06 L value
    std::vector<std::uint8_t> p, a, b, basePoint, order;  // field-size values; G as 04 || x || y
    std::vector<std::uint8_t> cofactor;
};

// Integer::Encode writes the value big-endian, zero-padded on the left to size bytes, so values of
// one curve share a width.
inline std::vector<std::uint8_t> Encode(const CryptoPP::Integer& n, std::size_t size) {
    std::vector<std::uint8_t> out(size);
    n.Encode(out.data(), out.size());
    return out;
}

// Takes the curve's parameters from Crypto++'s group for the OID. size is the byte length of a
// field element, 32 for secp256r1, and fixes the width of p, a, b and both coordinates.
inline PublishedCurve Published(const CryptoPP::OID& oid) {
    const CryptoPP::DL_GroupParameters_EC<CryptoPP::ECP> group(oid);
    const CryptoPP::ECP& curve = group.GetCurve();
    const std::size_t size = curve.GetField().MaxElementByteLength();
    PublishedCurve c;
    // The OID is DER-encoded into a ByteQueue and all of it is drained, so oid holds the complete
    // encoded element.
    CryptoPP::ByteQueue queue;
    oid.DEREncode(queue);
    c.oid.resize(queue.MaxRetrievable());
    queue.Get(c.oid.data(), c.oid.size());
    c.p = Encode(curve.GetField().GetModulus(), size);
    c.a = Encode(curve.GetA(), size);
    c.b = Encode(curve.GetB(), size);
    const CryptoPP::ECPPoint& g = group.GetSubgroupGenerator();
    // The base point is 0x04 followed by x and y at field width: 1 + 2 × 32 = 65 bytes for a
    // 32-byte field.
    c.basePoint = {0x04};
    for (const CryptoPP::Integer* coordinate : {&g.x, &g.y}) {
        const std::vector<std::uint8_t> bytes = Encode(*coordinate, size);
        c.basePoint.insert(c.basePoint.end(), bytes.begin(), bytes.end());
    }
    // Order and cofactor use their own minimal byte counts rather than the field width, so a
    // cofactor of 1 encodes as the single byte 01.
    c.order = Encode(group.GetSubgroupOrder(), group.GetSubgroupOrder().ByteCount());
    c.cofactor = Encode(group.GetCofactor(), group.GetCofactor().ByteCount());
    return c;
}

using PublicTemplateBuilder = bool (*)(const std::uint8_t*, std::uint32_t, std::uint8_t*, std::uint32_t&,
                                       std::uint32_t);
using PrivateTemplateBuilder = bool (*)(std::uint8_t, const std::uint8_t*, std::uint32_t, std::uint8_t*, std::uint32_t&,
                                        std::uint32_t, bool);

// Pairs a curve's name and OID with its two template builders, so a test can loop over
// kTemplateCurves and compare each builder's output with Published(oid).
struct TemplateCurve {
    const char* name;
    CryptoPP::OID oid;
    PublicTemplateBuilder buildPublic;
    PrivateTemplateBuilder buildPrivate;
};

// The template builders of each curve.
inline const TemplateCurve kTemplateCurves[] = {
    {"prime256v1", CryptoPP::ASN1::secp256r1(), BuildEcPublicKeyTemplateP256, BuildEcPrivateKeyTemplateP256},
    {"secp384r1", CryptoPP::ASN1::secp384r1(), BuildEcPublicKeyTemplateSecp384r1, BuildEcPrivateKeyTemplateSecp384r1},
    {"secp256k1", CryptoPP::ASN1::secp256k1(), BuildEcPublicKeyTemplateSecp256k1, BuildEcPrivateKeyTemplateSecp256k1},
    {"brainpoolP256r1", CryptoPP::ASN1::brainpoolP256r1(), BuildEcPublicKeyTemplateBrainpoolP256r1,
     BuildEcPrivateKeyTemplateBrainpoolP256r1},
    {"brainpoolP384r1", CryptoPP::ASN1::brainpoolP384r1(), BuildEcPublicKeyTemplateBrainpoolP384r1,
     BuildEcPrivateKeyTemplateBrainpoolP384r1},
    {"brainpoolP512r1", CryptoPP::ASN1::brainpoolP512r1(), BuildEcPublicKeyTemplateBrainpoolP512r1,
     BuildEcPrivateKeyTemplateBrainpoolP512r1},
};

// An uncompressed point 04 || x || y of the field size, of made-up bytes.
inline std::vector<std::uint8_t> TestPoint(std::size_t fieldSize) {
    // Byte i is i × 7 + 1 truncated to 8 bits, so a 32-byte field gives 65 bytes beginning 04 01
    // 08 0F.
    std::vector<std::uint8_t> point = {0x04};
    for (std::size_t i = 0; i < 2 * fieldSize; ++i) point.push_back(static_cast<std::uint8_t>(i * 7 + 1));
    return point;
}

// The curve's public-key template of the point; empty when the builder
// refuses it.
inline std::vector<std::uint8_t> BuildPublicTemplate(const TemplateCurve& curve,
                                                     const std::vector<std::uint8_t>& point) {
    // The builder receives the 2048-byte buffer and its capacity and reports the bytes it wrote in
    // size. The vector is then cut to that length.
    std::vector<std::uint8_t> keyTemplate(2048);
    std::uint32_t size = 0;
    // A refused point returns an empty vector, which callers test for.
    if (!curve.buildPublic(point.data(), static_cast<std::uint32_t>(point.size()), keyTemplate.data(), size, 2048))
        return {};
    keyTemplate.resize(size);
    return keyTemplate;
}

}  // namespace certtest
