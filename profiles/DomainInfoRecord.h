// One record of the key-directory card's domain-parameter file (EF 4F03),
// which ties a curve id to a curve:
//   90: the curve id (required)
//   then one of: 06 an object identifier; 0C or 0D the curve's name; 04
//   raw parameter bytes (one of them required)
// Values longer than their field are cut. The curve the module uses is the
// NamedCurve of the id; the other elements only describe it. Nothing outside
// the record is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "profiles/NamedCurve.h"

class DomainInfoRecord {
public:
    static constexpr std::size_t kMaxName = 21;
    static constexpr std::size_t kMaxValue = 20;

    DomainInfoRecord(const std::uint8_t* record, std::size_t length);

    // 0 when the record names none.
    std::uint8_t GetCurveId() const { return curveId_; }
    const std::string& GetCurveName() const { return curveName_; }
    const std::vector<std::uint8_t>& GetRawParameters() const { return rawParameters_; }
    // The record's object identifier element (06, length, value), empty when
    // it has none.
    const std::vector<std::uint8_t>& GetObjectIdentifier() const { return objectIdentifier_; }
    bool IsValid() const { return valid_; }

    // The named curve of the record's id; none for an unknown id.
    const std::optional<NamedCurve>& GetCurve() const { return curve_; }
    // The DER object identifier of that curve; empty without one.
    std::vector<std::uint8_t> CurveDerOid() const;
    std::size_t CurveDerOidLength() const { return curve_ ? curve_->DerOidLength() : 0; }

private:
    std::uint8_t curveId_ = 0;
    std::string curveName_;
    std::vector<std::uint8_t> rawParameters_;
    std::vector<std::uint8_t> objectIdentifier_;
    bool valid_ = false;
    std::optional<NamedCurve> curve_;
};
