/*
 * Turns a curve's DER object identifier into a Crypto++ prime-curve group and uses that group in
 * two ways: deriving the uncompressed public point of a private value, and checking that given
 * bytes are an uncompressed point of that curve. Both functions go through NamedCurve first. Every
 * library exception is caught and becomes an empty vector or OffCurve, so none of them escapes.
 */
#include <cryptopp/eccrypto.h>
#include <cryptopp/ecp.h>
#include <cryptopp/filters.h>
#include <cryptopp/oids.h>

#include "hostcrypto/HostCrypto.h"

namespace {

// The named curve of a DER object identifier; false for one Crypto++ does
// not name a prime curve by, or bytes that are no identifier.
bool NamedCurve(const std::uint8_t* curveOid, std::size_t curveOidLength,
                CryptoPP::DL_GroupParameters_EC<CryptoPP::ECP>& group) {
    // The identifier needs tag 06 and a length byte equal to the rest of the input. For example,
    // 06 05 followed by five value bytes needs curveOidLength 7.
    if (curveOid == nullptr || curveOidLength < 3 || curveOid[0] != 0x06 || curveOid[1] != curveOidLength - 2)
        return false;
    try {
        CryptoPP::OID oid;
        CryptoPP::ArraySource source(curveOid, curveOidLength, true);
        oid.BERDecode(source);
        // Initialize throws for an identifier that has no prime-curve parameters, and the catch
        // turns that into false.
        group.Initialize(oid);
    } catch (const CryptoPP::Exception&) {
        return false;
    }
    return true;
}

}  // namespace

std::vector<std::uint8_t> EcPublicPointOf(const std::uint8_t* curveOid, std::size_t curveOidLength,
                                          const std::uint8_t* privateValue, std::size_t valueLength) {
    CryptoPP::DL_GroupParameters_EC<CryptoPP::ECP> group;
    if (privateValue == nullptr || valueLength == 0 || !NamedCurve(curveOid, curveOidLength, group)) return {};
    const CryptoPP::Integer d(privateValue, valueLength);
    // d must lie in 1 to order minus 1, so zero and any value at or above the order are refused
    // before exponentiation.
    if (d.IsZero() || d >= group.GetSubgroupOrder()) return {};
    try {
        const CryptoPP::ECP::Point q = group.ExponentiateBase(d);
        const CryptoPP::ECP& curve = group.GetCurve();
        // The uncompressed size is 1 plus twice the field length, for example 65 bytes on a
        // 256-bit curve.
        std::vector<std::uint8_t> point(curve.EncodedPointSize(false));
        curve.EncodePoint(point.data(), q, false);
        return point;
    } catch (const CryptoPP::Exception&) {
        return {};
    }
}

EcPointCheck CheckEcPoint(const std::uint8_t* curveOid, std::size_t curveOidLength, const std::uint8_t* point,
                          std::size_t pointLength) {
    CryptoPP::DL_GroupParameters_EC<CryptoPP::ECP> group;
    if (!NamedCurve(curveOid, curveOidLength, group)) return EcPointCheck::UnknownCurve;
    const CryptoPP::ECP& curve = group.GetCurve();
    const std::size_t fieldLength = curve.GetField().MaxElementByteLength();
    // Only the uncompressed form is accepted. On a 32-byte field the point must be exactly 65
    // bytes and start with 04, so compressed 02 or 03 points count as off the curve.
    if (point == nullptr || pointLength != 2 * fieldLength + 1 || point[0] != 0x04) return EcPointCheck::OffCurve;
    try {
        CryptoPP::ECP::Point decoded;
        // DecodePoint only parses the coordinates. VerifyPoint checks them against the curve, and
        // the identity is refused here as well.
        if (!curve.DecodePoint(decoded, point, pointLength) || decoded.identity || !curve.VerifyPoint(decoded))
            return EcPointCheck::OffCurve;
    } catch (const CryptoPP::Exception&) {
        return EcPointCheck::OffCurve;
    }
    return EcPointCheck::OnCurve;
}
