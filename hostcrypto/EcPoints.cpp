#include <cryptopp/eccrypto.h>
#include <cryptopp/ecp.h>
#include <cryptopp/filters.h>
#include <cryptopp/oids.h>

#include "hostcrypto/HostCrypto.h"

EcPointCheck CheckEcPoint(const std::uint8_t* curveOid, std::size_t curveOidLength, const std::uint8_t* point,
                          std::size_t pointLength) {
    if (curveOid == nullptr || curveOidLength < 3 || curveOid[0] != 0x06 || curveOid[1] != curveOidLength - 2)
        return EcPointCheck::UnknownCurve;
    CryptoPP::DL_GroupParameters_EC<CryptoPP::ECP> group;
    try {
        CryptoPP::OID oid;
        CryptoPP::ArraySource source(curveOid, curveOidLength, true);
        oid.BERDecode(source);
        group.Initialize(oid);
    } catch (const CryptoPP::Exception&) {
        return EcPointCheck::UnknownCurve;
    }
    const CryptoPP::ECP& curve = group.GetCurve();
    const std::size_t fieldLength = curve.GetField().MaxElementByteLength();
    if (point == nullptr || pointLength != 2 * fieldLength + 1 || point[0] != 0x04) return EcPointCheck::OffCurve;
    try {
        CryptoPP::ECP::Point decoded;
        if (!curve.DecodePoint(decoded, point, pointLength) || decoded.identity || !curve.VerifyPoint(decoded))
            return EcPointCheck::OffCurve;
    } catch (const CryptoPP::Exception&) {
        return EcPointCheck::OffCurve;
    }
    return EcPointCheck::OnCurve;
}
