// A data object: application name, object identifier and value, in a
// transparent file of its card application.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "objects/CKO_Object.h"

// What a data object is made from; longer values are cut to the widths of
// the class.
struct DataObjectFields {
    std::string label;
    std::vector<std::uint8_t> aid;
    std::uint16_t fid = 0;
    std::vector<std::uint8_t> application;
    std::vector<std::uint8_t> objectId;
    std::vector<std::uint8_t> value;
    bool isPrivate = false;
};

class CKO_Data : public CKO_Object {
public:
    static constexpr std::size_t kMaxApplication = 255;
    static constexpr std::size_t kMaxObjectId = 255;
    static constexpr std::size_t kMaxValue = 10240;

    // A token object, not modifiable, named by its file identifier.
    explicit CKO_Data(const DataObjectFields& fields);

    bool GetAttribute(CK_ATTRIBUTE_TYPE type, const void** value, CK_ULONG* length) const override;

    std::size_t GetValueLength() const { return value_.size(); }

private:
    static const AttributeRule<CKO_Data> kAttributes[];

    std::vector<std::uint8_t> application_;
    std::vector<std::uint8_t> objectId_;
    std::vector<std::uint8_t> value_;
};
