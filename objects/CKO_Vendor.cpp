#include "objects/CKO_Vendor.h"

#include <algorithm>
#include <cstring>

CKO_Vendor::CKO_Vendor(const std::uint8_t* identification, std::size_t identificationLength, const char* label,
                       const char* version, std::uint32_t flags, std::uint16_t, bool isPrivate)
    : CKO_Object(kHandle, CKO_VENDOR_DEFINED, true, isPrivate, false, 0, nullptr, 0, 0xFF),
      version_(version != nullptr ? version : ""),
      flags_(flags) {
    if (identification != nullptr)
        identification_.assign(identification,
                               identification + std::min(identificationLength, kMaxIdentification));
    if (label != nullptr) SetLabel(reinterpret_cast<const std::uint8_t*>(label), std::strlen(label));
}

bool CKO_Vendor::GetAttribute(CK_ATTRIBUTE_TYPE type, const void** value, CK_ULONG* length) const {
    if (CKO_Object::GetAttribute(type, value, length)) return true;
    switch (type) {
        case CKA_VALUE:
            return Answer(&flags_, sizeof flags_, value, length);
        case CKA_SUBJECT:
            return Answer(version_.data(), static_cast<CK_ULONG>(version_.size()), value, length);
        case CKA_ID:
            return Answer(identification_.data(), static_cast<CK_ULONG>(identification_.size()), value, length);
        default:
            return false;
    }
}
