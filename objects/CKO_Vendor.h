// The vendor-information object of a token: identification data, the
// version text and a flag word describing the card and its connection.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "objects/CKO_Object.h"

class CKO_Vendor : public CKO_Object {
public:
    static constexpr std::size_t kMaxIdentification = 512;
    // Every vendor-information object has this handle.
    static constexpr CK_OBJECT_HANDLE kHandle = 0xDF000815;

    CKO_Vendor(const std::uint8_t* identification, std::size_t identificationLength, const char* label,
               const char* version, std::uint32_t flags, std::uint16_t objectNumber, bool isPrivate);

    bool GetAttribute(CK_ATTRIBUTE_TYPE type, const void** value, CK_ULONG* length) const override;

    std::uint32_t GetFlags() const { return flags_; }

private:
    static const AttributeRule<CKO_Vendor> kAttributes[];

    std::vector<std::uint8_t> identification_;
    std::string version_;
    std::uint32_t flags_;
};
