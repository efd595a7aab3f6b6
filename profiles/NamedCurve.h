// The named curves of the key-directory card, in its own numbering (ids 11
// to 18): a key record names its curve by id, and the card's domain
// records tie an id to a curve. This is not the numbering of the card's
// curve codes (objects/EcCurves.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct NamedCurve {
    int id = 0;
    std::string objectIdentifier;      // dotted, e.g. "1.2.840.10045.3.1.7"
    std::string name;                  // e.g. "secp256r1"
    std::vector<std::uint8_t> derOid;  // the OID element: 06, length, value

    std::size_t DerOidLength() const { return derOid.size(); }
};

// The curve with the id, for 11 to 18; none for any other id.
std::optional<NamedCurve> NamedCurveById(int id);
