#include "token/writing/KeyImportValues.h"

#include <algorithm>

namespace key_import {

namespace {

const EcCurve* const kCurves[] = {&kCurveP256,           &kCurveSecp384r1,       &kCurveSecp256k1,
                                  &kCurveBrainpoolP256r1, &kCurveBrainpoolP384r1, &kCurveBrainpoolP512r1};

}  // namespace

bool RightAligned(const SecretBytes& value, std::size_t width, SecretBytes& out) {
    if (value.size() > width) return false;
    out.clear();
    out.reserve(width);
    out.assign(width - value.size(), 0x00);
    out.insert(out.end(), value.begin(), value.end());
    return true;
}

const EcCurve* CurveNamedBy(const Bytes& parameters) {
    for (const EcCurve* curve : kCurves)
        if (MatchCurveOid(parameters.data(), static_cast<std::uint32_t>(parameters.size()), *curve)) return curve;
    return nullptr;
}

std::size_t FieldLength(const EcCurve& curve) { return curve.prime.data[1]; }

bool PrivateValueOf(const SecretBytes& given, std::size_t field, SecretBytes& value) {
    const auto significant = std::find_if(given.begin(), given.end(), [](std::uint8_t b) { return b != 0; });
    const SecretBytes digits(significant, given.end());
    return !digits.empty() && RightAligned(digits, field, value);
}

bool UncompressedPointOf(const Bytes& given, std::size_t field, Bytes& point) {
    const std::size_t size = 2 * field + 1;
    const auto isPoint = [&](const std::uint8_t* bytes, std::size_t length) {
        return length == size && bytes[0] == 0x04;
    };
    if (isPoint(given.data(), given.size())) {
        point = given;
        return true;
    }
    Bytes header = {0x04};
    if (size >= 0x80) header.push_back(0x81);
    header.push_back(static_cast<std::uint8_t>(size));
    if (given.size() != header.size() + size || !std::equal(header.begin(), header.end(), given.begin()) ||
        !isPoint(given.data() + header.size(), size))
        return false;
    point.assign(given.begin() + static_cast<long>(header.size()), given.end());
    return true;
}

}  // namespace key_import
