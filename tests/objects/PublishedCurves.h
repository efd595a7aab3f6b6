// The published domain parameters of the named curves, as Crypto++ knows
// them: an independent source for the curve table and the key templates.
#pragma once

#include <cryptopp/asn.h>
#include <cryptopp/eccrypto.h>
#include <cryptopp/oids.h>
#include <cryptopp/queue.h>

#include <cstdint>
#include <vector>

namespace certtest {

struct PublishedCurve {
    std::vector<std::uint8_t> oid;  // the OID element 06 L value
    std::vector<std::uint8_t> p, a, b, basePoint, order;  // field-size values; G as 04 || x || y
    std::vector<std::uint8_t> cofactor;
};

inline std::vector<std::uint8_t> Encode(const CryptoPP::Integer& n, std::size_t size) {
    std::vector<std::uint8_t> out(size);
    n.Encode(out.data(), out.size());
    return out;
}

inline PublishedCurve Published(const CryptoPP::OID& oid) {
    const CryptoPP::DL_GroupParameters_EC<CryptoPP::ECP> group(oid);
    const CryptoPP::ECP& curve = group.GetCurve();
    const std::size_t size = curve.GetField().MaxElementByteLength();
    PublishedCurve c;
    CryptoPP::ByteQueue queue;
    oid.DEREncode(queue);
    c.oid.resize(queue.MaxRetrievable());
    queue.Get(c.oid.data(), c.oid.size());
    c.p = Encode(curve.GetField().GetModulus(), size);
    c.a = Encode(curve.GetA(), size);
    c.b = Encode(curve.GetB(), size);
    const CryptoPP::ECPPoint& g = group.GetSubgroupGenerator();
    c.basePoint = {0x04};
    for (const CryptoPP::Integer* coordinate : {&g.x, &g.y}) {
        const std::vector<std::uint8_t> bytes = Encode(*coordinate, size);
        c.basePoint.insert(c.basePoint.end(), bytes.begin(), bytes.end());
    }
    c.order = Encode(group.GetSubgroupOrder(), group.GetSubgroupOrder().ByteCount());
    c.cofactor = Encode(group.GetCofactor(), group.GetCofactor().ByteCount());
    return c;
}

}  // namespace certtest
