#include "profiles/NamedCurve.h"

#include <string_view>

namespace {

using namespace std::string_view_literals;

struct Row {
    int id;
    const char* objectIdentifier;
    const char* name;
    std::string_view derOid;
};

// The key-directory card's curve ids with the curves' object identifiers
// (brainpool curves of RFC 5639, the others of SEC 2) as dotted text and as
// DER elements; any other id names no curve.
const Row kCurves[] = {
    {11, "1.3.36.3.3.2.8.1.1.5", "brainpoolP224r1", "\x06\x09\x2B\x24\x03\x03\x02\x08\x01\x01\x05"sv},
    {12, "1.2.840.10045.3.1.7", "secp256r1", "\x06\x08\x2A\x86\x48\xCE\x3D\x03\x01\x07"sv},
    {13, "1.3.36.3.3.2.8.1.1.7", "brainpoolP256r1", "\x06\x09\x2B\x24\x03\x03\x02\x08\x01\x01\x07"sv},
    {14, "1.3.36.3.3.2.8.1.1.9", "brainpoolP320r1", "\x06\x09\x2B\x24\x03\x03\x02\x08\x01\x01\x09"sv},
    {15, "1.3.132.0.34", "secp384r1", "\x06\x05\x2B\x81\x04\x00\x22"sv},
    {16, "1.3.36.3.3.2.8.1.1.11", "brainpoolP384r1", "\x06\x09\x2B\x24\x03\x03\x02\x08\x01\x01\x0B"sv},
    {17, "1.3.36.3.3.2.8.1.1.13", "brainpoolP512r1", "\x06\x09\x2B\x24\x03\x03\x02\x08\x01\x01\x0D"sv},
    {18, "1.3.132.0.10", "secp256k1", "\x06\x05\x2B\x81\x04\x00\x0A"sv},
};

}  // namespace

std::optional<NamedCurve> NamedCurveById(int id) {
    for (const Row& row : kCurves) {
        if (row.id != id) continue;
        NamedCurve curve;
        curve.id = row.id;
        curve.objectIdentifier = row.objectIdentifier;
        curve.name = row.name;
        curve.derOid.assign(row.derOid.begin(), row.derOid.end());
        return curve;
    }
    return std::nullopt;
}
